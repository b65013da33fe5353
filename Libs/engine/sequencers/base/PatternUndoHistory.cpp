/*
 * Keeps a ring of up to kCapacity whole-pattern snapshots, each with one owner value, and counts
 * undo steps back from the newest entry in undone. push either appends an entry, advancing
 * writeIndex and saturating count, or overwrites the newest entry. undo and redo copy a slot out
 * and also into restored. The next push first writes that restored state over the newest entry, so
 * the history carries on from what was restored. Snapshot buffers are allocated on first write.
 */
#include "PatternUndoHistory.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

double wallClockSeconds()
{
    using namespace std::chrono;
    // Floored to whole seconds, so the two-second test in push compares whole seconds.
    return std::floor(duration<double>(system_clock::now().time_since_epoch()).count());
}

PatternUndoHistory::PatternUndoHistory(int32_t snapshotSize, SecondsClock clock)
    : snapshotSize(snapshotSize > 0 ? snapshotSize : 0), clock(std::move(clock)),
      restored(new uint8_t[size_t(this->snapshotSize)]())
{
}

uint8_t* PatternUndoHistory::slot(int32_t index)
{
    // Allocated zero-filled on first use; a null slot is how equalsNewest tells that nothing was
    // written there.
    if (!slots[index])
        slots[index].reset(new uint8_t[size_t(snapshotSize)]());
    return slots[index].get();
}

bool PatternUndoHistory::equalsNewest(const uint8_t* state) const
{
    const auto& newest = slots[slotBefore(0)];
    return newest && std::memcmp(newest.get(), state, size_t(snapshotSize)) == 0;
}

void PatternUndoHistory::push(const uint8_t* state, int32_t actionId, int32_t value, bool timeless)
{
    if (!state)
        return;
    if (restoredPending) {
        restoredPending = false;
        if (count > 0) {
            if (equalsNewest(restored.get()))
                return;
            std::memcpy(slot(slotBefore(0)), restored.get(), size_t(snapshotSize));
        }
    }
    // Any recorded edit ends the redo run.
    undone = 0;
    if (count > 0 && equalsNewest(state))
        return;
    const double now = clock ? std::floor(clock()) : 0.0;
    // A new entry needs a different action and either two seconds since the last new entry or a
    // non-positive lastAddTime (start, clear, timeless push); otherwise the newest entry is
    // replaced. Example: action 5 at second 100 adds, action 7 at 101 replaces, action 7 at 102
    // adds because lastActionId is still 5.
    if (actionId != lastActionId && (now >= lastAddTime + 2.0 || !(lastAddTime > 0.0))) {
        // A timeless entry stores 0, so the next different action adds an entry whatever the time.
        lastAddTime = timeless ? 0.0 : now;
        lastActionId = actionId;
        values[writeIndex] = value;
        std::memcpy(slot(writeIndex), state, size_t(snapshotSize));
        writeIndex = (writeIndex + 1) % kCapacity;
        count = count + 1 < kCapacity ? count + 1 : kCapacity;
        return;
    }
    // Replacing keeps lastAddTime and lastActionId, so the window runs from the last added entry.
    const int32_t newest = slotBefore(0);
    values[newest] = value;
    std::memcpy(slot(newest), state, size_t(snapshotSize));
}

void PatternUndoHistory::restore(int32_t index, uint8_t* destination)
{
    const uint8_t* from = slot(index);
    if (destination)
        std::memcpy(destination, from, size_t(snapshotSize));
    std::memcpy(restored.get(), from, size_t(snapshotSize));
    restoredPending = true;
}

bool PatternUndoHistory::undo(uint8_t* destination)
{
    if (!canUndo())
        return false;
    ++undone;
    // The newest entry is the current state, so undone 1 restores slotBefore(1), the entry before
    // it.
    restore(slotBefore(undone), destination);
    return true;
}

bool PatternUndoHistory::redo(uint8_t* destination)
{
    if (!canRedo())
        return false;
    // Restores before decrementing: with undone 1 this restores slotBefore(0), the newest entry.
    restore(slotBefore(undone - 1), destination);
    --undone;
    return true;
}

void PatternUndoHistory::clear()
{
    for (auto& s : slots)
        s.reset();
    std::memset(values, 0, sizeof values);
    writeIndex = count = undone = 0;
    lastActionId = -1;
    lastAddTime = 0.0;
    restoredPending = false;
}

} // namespace Zel::Q2
