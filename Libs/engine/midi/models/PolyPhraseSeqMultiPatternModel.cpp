/*
 * Maps the multi-pattern interface onto the sequencer host, which holds every phrase, its saved
 * copy, the clipboard and the note snapshot. Each pattern index is checked with validPattern
 * before it reaches a host array; the MIDI import calls check only the upper bound, because a
 * negative pattern means every pattern. Whenever a whole phrase is replaced, phraseReplaced finds
 * the next note and publishes the phrase, and the pattern model is then notified so its cached
 * events and randomize state follow the new content.
 */
#include "PolyPhraseSeqMultiPatternModel.h"

#include "MidiFileReader.h"
#include "PolyPhraseSeqPatternModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

PolyPhraseSeqMultiPatternModel::PolyPhraseSeqMultiPatternModel(PhraseSeqHost& host,
                                                               PolyPhraseSeqPatternModel& patternModel)
    : host(host), patternModel(patternModel)
{
}

int32_t PolyPhraseSeqMultiPatternModel::addListener(PatternListener callback, void* context)
{
    return listeners.add(callback, context);
}

void PolyPhraseSeqMultiPatternModel::removeListener(PatternListener callback, void* context)
{
    listeners.remove(callback, context);
}

// Listeners get 0 for a selection change and 1 for a content change.
void PolyPhraseSeqMultiPatternModel::notifySelectionChanged() { listeners.call(0); }

void PolyPhraseSeqMultiPatternModel::notifyContentChanged() { listeners.call(1); }

const int32_t* PolyPhraseSeqMultiPatternModel::getActivePatterns(int32_t* count)
{
    // Only one pattern is ever active, so the count is always 1. The current pattern is stored in
    // a member so the returned pointer stays valid after the call.
    activePattern = host.getCurrentPattern();
    if (count)
        *count = 1;
    return &activePattern;
}

int32_t PolyPhraseSeqMultiPatternModel::getCurrentPattern() { return host.getCurrentPattern(); }

std::string PolyPhraseSeqMultiPatternModel::getPatternName(int32_t index)
{
    const char* name = validPattern(index) ? host.getPatternName(index) : nullptr;
    return name ? std::string(name) : std::string();
}

// The option argument is ignored. The current pattern is set and held notes are cleared before the
// trigger is requested.
void PolyPhraseSeqMultiPatternModel::selectPattern(int32_t index, int32_t)
{
    if (!validPattern(index))
        return;
    host.setCurrentPattern(index);
    host.clearHeldNotes();
    host.requestPatternTrigger(index);
    notifySelectionChanged();
    host.notifyPatternChanged();
}

void PolyPhraseSeqMultiPatternModel::releasePattern()
{
    // A latched pattern keeps playing when it is released.
    if (!host.isLatched())
        host.requestPatternRelease();
}

void PolyPhraseSeqMultiPatternModel::copyPattern(int32_t index)
{
    if (validPattern(index))
        host.clipboard() = host.phrase(index);
}

void PolyPhraseSeqMultiPatternModel::phraseReplaced(int32_t pattern)
{
    host.findNextNote(pattern);
    host.publishPhrase(pattern);
}

void PolyPhraseSeqMultiPatternModel::pastePattern(int32_t index)
{
    // An empty clipboard (count below 1) is never pasted, so pasting cannot wipe a phrase.
    if (!validPattern(index) || host.clipboard().count < 1)
        return;
    host.phrase(index) = host.clipboard();
    phraseReplaced(index);
    if (host.isPlaying())
        host.resyncPlayPosition();
    patternModel.notifyDataChanged();
    patternModel.resetRandomizeBaseline();
}

void PolyPhraseSeqMultiPatternModel::clearPattern(int32_t index)
{
    if (!validPattern(index))
        return;
    PhraseRecord& phrase = host.phrase(index);
    const float loopStart = phrase.loopStart;
    const float loopEnd = phrase.loopEnd;
    // Zeroing the whole record sets count to 0. The loop bounds were saved above and are restored,
    // so a cleared phrase keeps its loop.
    std::memset(phrase.bytes(), 0, sizeof(PhraseRecord));
    phrase.loopStart = loopStart;
    phrase.loopEnd = loopEnd;
    phraseReplaced(index);
    // Unlike a paste, which resyncs, clearing a phrase stops playback.
    if (host.isPlaying())
        host.stopPlayback();
    patternModel.notifyDataChanged();
    patternModel.resetRandomizeBaseline();
}

void PolyPhraseSeqMultiPatternModel::importMidi(int32_t pattern, const uint8_t* bytes, int32_t size)
{
    if (pattern >= PhraseSeqHost::kPatternCount || !bytes || size <= 0)
        return;
    host.importMidiPhrase(pattern, bytes, size);
}

void PolyPhraseSeqMultiPatternModel::setNoteExtras(const uint8_t* bytes, int32_t size)
{
    // Only whole snapshots are counted and any trailing bytes are ignored. A size smaller than one
    // snapshot passes null and 0 to the host.
    const int32_t count = bytes && size > 0 ? size / PhraseSeqHost::kNoteSnapshotSize : 0;
    host.setNoteSnapshot(count > 0 ? bytes : nullptr, count);
}

void PolyPhraseSeqMultiPatternModel::importMidiFile(int32_t pattern, const char* path)
{
    if (pattern >= PhraseSeqHost::kPatternCount)
        return;
    MidiFileReader reader;
    if (!reader.load(path))
        return;
    reader.mergeTracks();
    // A negative pattern loads into pattern 0, and the loop below then copies that phrase to every
    // other pattern.
    const int32_t q = std::max(pattern, 0);
    PhraseRecord& phrase = host.phrase(q);
    host.setLengthFromMidi(phrase, reader);
    // The saved copy is updated too, so restoring the saved pattern brings back the imported
    // phrase.
    host.savedPhrase(q) = phrase;
    phraseReplaced(q);
    if (pattern < 0) {
        for (int32_t p = 0; p < PhraseSeqHost::kPatternCount; ++p) {
            if (p == q)
                continue;
            host.phrase(p) = phrase;
            host.savedPhrase(p) = phrase;
            phraseReplaced(p);
        }
    }
    patternModel.notifyDataChanged();
    if (host.isPlaying())
        host.resyncPlayPosition();
}

const uint8_t* PolyPhraseSeqMultiPatternModel::exportMidi(int32_t pattern, int32_t* size)
{
    // Every early return leaves the size at 0.
    if (size)
        *size = 0;
    if (!validPattern(pattern) || host.phrase(pattern).count <= 0)
        return nullptr;
    int32_t written = 0;
    const uint8_t* bytes = host.exportMidiFile(pattern, &written);
    if (size)
        *size = bytes ? written : 0;
    return bytes;
}

const uint8_t* PolyPhraseSeqMultiPatternModel::exportNoteExtras(int32_t pattern, int32_t* size)
{
    if (size)
        *size = 0;
    if (!validPattern(pattern))
        return nullptr;
    // The host counts the loop's notes before the snapshot is read.
    host.countNotesInLoop(pattern);
    int32_t count = 0;
    const uint8_t* records = host.getNoteSnapshot(&count);
    if (size)
        *size = records ? count * PhraseSeqHost::kNoteSnapshotSize : 0;
    return records;
}

void PolyPhraseSeqMultiPatternModel::setPatternData(int32_t pattern, const uint8_t* record, int32_t size,
                                                    const char* name, int32_t keyOffset, float levelScale)
{
    if (!validPattern(pattern))
        return;
    PhraseRecord& phrase = host.phrase(pattern);
    constexpr int32_t kSmallestRecord = 41;
    // The record is parsed only when it is at least kSmallestRecord bytes and levelScale is
    // finite. When parsing is skipped or fails, the phrase keeps its notes, but the steps after
    // this block still run.
    if (size >= kSmallestRecord && std::isfinite(levelScale) && phrase.readWireForm(record, size)) {
        for (int32_t i = 0; i < phrase.count; ++i) {
            PhraseNote& note = phrase.notes[i];
            // Adding in 64 bits keeps key plus keyOffset from overflowing. For example, key 60
            // with offset −72 gives −12, which is marked deleted and then removed by
            // purgeDeletedNotes.
            const int64_t key = int64_t(note.key) + keyOffset;
            // A key moved below 0 or past the deleted range is dropped with them.
            note.key = key >= 0 && key < INT32_MAX ? int32_t(key) : PhraseNote::kFirstDeletedKey;
            note.velocity *= levelScale;
        }
    }
    host.purgeDeletedNotes(pattern);
    host.savedPhrase(pattern) = phrase;
    host.findNextNote(pattern);
    host.setPatternLoaded(pattern);
    host.publishPhrase(pattern);
    // A null name is stored as an empty name.
    const char* text = name ? name : "";
    host.setPatternName(pattern, text, int32_t(std::strlen(text)));
}

} // namespace Zel::Q2
