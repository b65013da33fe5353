#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace Zel::Q2 {

// Whole seconds of wall-clock time; histories take one so tests can set the time.
using SecondsClock = std::function<double()>;
// Seconds since the epoch, whole.
double wallClockSeconds();

// Undo and redo of one pattern as whole snapshots of its bytes, 30 deep.
// Entries hold the state after each edit, the newest being the current
// state; edits of one action within two seconds of the last new entry
// replace the newest entry instead of adding one. Editor thread.
class PatternUndoHistory {
public:
    static constexpr int32_t kCapacity = 30;

    explicit PatternUndoHistory(int32_t snapshotSize, SecondsClock clock = wallClockSeconds);

    // Records the state after an edit (nothing for a null state). Owners
    // push once with action -2 and timeless set before a pattern's first edit.
    void push(const uint8_t* state, int32_t actionId, int32_t value, bool timeless);
    // Copy the restored snapshot into destination; false (nothing changed)
    // beyond the available steps.
    bool undo(uint8_t* destination);
    bool redo(uint8_t* destination);
    void clear();

    bool canUndo() const { return count >= undone + 2; }
    bool canRedo() const { return undone > 0; }

    int32_t getCount() const { return count; }
    int32_t getUndone() const { return undone; }
    int32_t getSnapshotSize() const { return snapshotSize; }
    // The owner value stored with the entry `back` places before the newest.
    int32_t valueBefore(int32_t back) const { return values[slotBefore(back)]; }

private:
    int32_t slotBefore(int32_t back) const { return ((writeIndex - 1 - back) % kCapacity + kCapacity) % kCapacity; }
    uint8_t* slot(int32_t index);
    bool equalsNewest(const uint8_t* state) const;
    void restore(int32_t index, uint8_t* destination);

    int32_t snapshotSize;
    SecondsClock clock;
    std::unique_ptr<uint8_t[]> slots[kCapacity];
    std::unique_ptr<uint8_t[]> restored;
    bool restoredPending = false;
    int32_t values[kCapacity] = {};
    int32_t writeIndex = 0;
    int32_t count = 0;
    int32_t lastActionId = -1;
    double lastAddTime = 0.0;
    int32_t undone = 0;
};

} // namespace Zel::Q2
