/*
 * Carries the editor's pattern-slot commands to the chord sequencer host. Paste and clear rewrite
 * a host record and then go through replaced, which publishes the record, notifies the sequencer
 * and resets the pattern model's randomize baseline. Selecting and releasing only request
 * triggers, and MIDI import does nothing.
 */
#include "ChordSeqMultiPatternModel.h"

#include "ChordSeqPatternModel.h"

namespace Zel::Q2 {

namespace {

bool validPattern(int32_t index) { return index >= 0 && index < ChordSeqHost::kPatternCount; }

} // namespace

ChordSeqMultiPatternModel::ChordSeqMultiPatternModel(ChordSeqHost& host, ChordSeqPatternModel& patternModel)
    : host(host), patternModel(patternModel)
{
}

int32_t ChordSeqMultiPatternModel::addListener(PatternListener callback, void* context)
{
    return listeners.add(callback, context);
}

void ChordSeqMultiPatternModel::removeListener(PatternListener callback, void* context)
{
    listeners.remove(callback, context);
}

const int32_t* ChordSeqMultiPatternModel::getActivePatterns(int32_t* count)
{
    // Kept in a member so the returned pointer stays valid after the call; only the current
    // pattern is reported, with count 1.
    activePattern = host.getCurrentPattern();
    if (count)
        *count = 1;
    return &activePattern;
}

void ChordSeqMultiPatternModel::selectPattern(int32_t index, int32_t)
{
    if (!validPattern(index))
        return;
    host.requestPatternTrigger(index);
    if (host.isLatched())
        host.setEditorTrigger();
}

void ChordSeqMultiPatternModel::releasePattern()
{
    // With latch on, release requests are dropped.
    if (!host.isLatched())
        host.requestPatternRelease();
}

void ChordSeqMultiPatternModel::copyPattern(int32_t index)
{
    if (validPattern(index))
        host.clipboard() = host.pattern(index);
}

void ChordSeqMultiPatternModel::replaced(int32_t index)
{
    host.publishPattern(index);
    host.notifyPatternChanged();
    patternModel.resetRandomizeBaseline();
}

void ChordSeqMultiPatternModel::pastePattern(int32_t index)
{
    if (!validPattern(index))
        return;
    host.pattern(index) = host.clipboard();
    replaced(index);
}

void ChordSeqMultiPatternModel::clearPattern(int32_t index)
{
    if (!validPattern(index))
        return;
    host.pattern(index).count = 0;
    replaced(index);
}

const uint8_t* ChordSeqMultiPatternModel::exportMidi(int32_t pattern, int32_t* size)
{
    if (size)
        *size = 0;
    return validPattern(pattern) ? host.exportMidiFile(pattern, size) : nullptr;
}

const uint8_t* ChordSeqMultiPatternModel::exportNoteExtras(int32_t, int32_t* size)
{
    if (size)
        *size = 0;
    // No note extras are exported; size stays 0.
    return nullptr;
}

} // namespace Zel::Q2
