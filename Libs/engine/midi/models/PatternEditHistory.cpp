/*
 * Keeps one undo history per pattern and one replaceable randomize history, all over records of
 * one fixed size. stepped is a single buffer reused by every randomize step.
 */
#include "PatternEditHistory.h"

namespace Zel::Q2 {

PatternEditHistory::PatternEditHistory(int32_t recordSize, SecondsClock clock)
    : recordSize(recordSize), randomHistory(std::make_unique<RandomizerHistory>(kRandomizeDepth, recordSize)),
      stepped(new uint8_t[size_t(recordSize)]())
{
    for (auto& h : undoHistory)
        h = std::make_unique<PatternUndoHistory>(recordSize, clock);
}

void PatternEditHistory::recordBaseline(int32_t pattern, const uint8_t* record)
{
    // Only the first call per pattern stores a baseline. Later calls change nothing, even after
    // undos.
    if (!validPattern(pattern) || baselineTaken[pattern])
        return;
    baselineTaken[pattern] = true;
    undoHistory[pattern]->push(record, kBaselineAction, pattern, true);
}

void PatternEditHistory::recordStep(int32_t pattern, const uint8_t* record)
{
    // Out-of-range patterns are ignored here, as in undo and redo through canUndo and canRedo.
    if (validPattern(pattern))
        undoHistory[pattern]->push(record, gestureId, pattern, false);
}

bool PatternEditHistory::undo(int32_t pattern, uint8_t* record)
{
    return canUndo(pattern) && undoHistory[pattern]->undo(record);
}

bool PatternEditHistory::redo(int32_t pattern, uint8_t* record)
{
    return canRedo(pattern) && undoHistory[pattern]->redo(record);
}

const uint8_t* PatternEditHistory::stepRandomize(bool forward)
{
    if (getRandomizeSteps(forward) <= 0 || !randomHistory->hasBase())
        return nullptr;
    const bool got = forward ? randomHistory->forward(stepped.get()) : randomHistory->back(stepped.get());
    // The answer points into stepped, so the next step overwrites it.
    return got ? stepped.get() : nullptr;
}

} // namespace Zel::Q2
