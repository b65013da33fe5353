#pragma once
// The undo and randomize bookkeeping of a pattern model whose sequencer
// keeps twelve fixed-size pattern records: one undo history per pattern
// with its one-time baseline, the gesture counter that groups edits into
// undo steps, and the history of a randomize series. Editor thread.

#include "PatternUndoHistory.h"
#include "RandomizerHistory.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace Zel::Q2 {

class PatternEditHistory {
public:
    static constexpr int32_t kPatternCount = 12;
    static constexpr int32_t kBaselineAction = -2;
    static constexpr int32_t kRandomizeDepth = 30;

    PatternEditHistory(int32_t recordSize, SecondsClock clock = wallClockSeconds);

    static bool validPattern(int32_t pattern) { return pattern >= 0 && pattern < kPatternCount; }

    // Before a pattern's first edit: its state as it was (once per pattern).
    void recordBaseline(int32_t pattern, const uint8_t* record);
    // After an edit: its state under the current gesture.
    void recordStep(int32_t pattern, const uint8_t* record);
    void newGesture() { ++gestureId; }
    int32_t getGesture() const { return gestureId; }

    bool canUndo(int32_t pattern) const { return validPattern(pattern) && undoHistory[pattern]->canUndo(); }
    bool canRedo(int32_t pattern) const { return validPattern(pattern) && undoHistory[pattern]->canRedo(); }
    // Copy the step before (after) the one shown into the record; false
    // when there is none.
    bool undo(int32_t pattern, uint8_t* record);
    bool redo(int32_t pattern, uint8_t* record);
    const PatternUndoHistory& history(int32_t pattern) const { return *undoHistory[pattern]; }

    // One randomization of the record. A closed series opens with the
    // record as its baseline; every randomization of a series starts from
    // that baseline. apply changes the record, update brings the sequencer
    // up to date.
    template <class Apply, class Update>
    void randomize(int32_t pattern, uint8_t* record, bool& seriesOpen, Apply&& apply, Update&& update)
    {
        if (!seriesOpen) {
            randomHistory = std::make_unique<RandomizerHistory>(kRandomizeDepth, recordSize);
            randomHistory->push(record);
            seriesOpen = true;
        }
        recordBaseline(pattern, record);
        if (randomHistory->hasBase())
            std::memcpy(record, randomHistory->getBase(), size_t(recordSize));
        apply();
        update();
        randomHistory->push(record);
        recordStep(pattern, record);
    }
    // Steps the randomize history back (forward); answers the stored
    // result, or null when there is no step or the slot is empty.
    const uint8_t* stepRandomize(bool forward);
    int32_t getRandomizeSteps(bool forward) const
    {
        return forward ? randomHistory->getForwardSteps() : randomHistory->getBackSteps();
    }

private:
    int32_t recordSize;
    std::unique_ptr<PatternUndoHistory> undoHistory[kPatternCount];
    bool baselineTaken[kPatternCount] = {};
    int32_t gestureId = 0;
    std::unique_ptr<RandomizerHistory> randomHistory;
    std::unique_ptr<uint8_t[]> stepped;
};

} // namespace Zel::Q2
