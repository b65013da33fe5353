// The editor-side edit steps of the phrase sequencer and its MIDI files.
#include "PolyPhraseSeq.h"
#include "PhraseEvents.h"

#include "PhraseEditing.h"
#include "base/MidiFileReader.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Zel::Q2 {

namespace PE = PhraseEditing;

// Out-of-range patterns are ignored. The loop start note is refreshed first, then a copy goes into
// the handover, and only after that is the flag set with release order. An audio thread that reads
// the flag with acquire is then sure to find the new snapshot.
void PolyPhraseSeq::publishPhrase(int32_t p)
{
    if (p < 0 || p >= kPatternCount)
        return;
    editLoopStart[p] = PE::loopStartNote(phrases[p]);
    toAudio[p].publish(phrases[p]);
    published[p].store(true, std::memory_order_release);
}

// Shared tail of most edits: refresh the loop start note, publish the phrase, and ask the audio
// thread to resync only while it plays. The model is notified last, so that it sees the published
// state.
void PolyPhraseSeq::settle(int32_t p)
{
    findNextNote(p);
    publishPhrase(p);
    if (isPlaying())
        resyncPlayPosition();
    notifyPatternChanged();
}

int32_t PolyPhraseSeq::sortPhraseNotes(PhraseRecord& r, int32_t tracked) { return PE::sortNotes(r, tracked); }

// A negative pattern refreshes the loop start note of every phrase. A pattern at or above
// kPatternCount does nothing.
void PolyPhraseSeq::findNextNote(int32_t p)
{
    if (p < 0) {
        for (int32_t q = 0; q < kPatternCount; ++q)
            findNextNote(q);
        return;
    }
    if (p < kPatternCount)
        editLoopStart[p] = PE::loopStartNote(phrases[p]);
}

// Publishes but does not call settle: no resync and no change notice.
int32_t PolyPhraseSeq::removeOverlappingNotes(int32_t p, int32_t tracked)
{
    const int32_t b = PE::removeOverlapping(phrases[p], tracked);
    publishPhrase(p);
    return b;
}

void PolyPhraseSeq::deleteNote(int32_t p, int32_t index)
{
    PE::removeNote(phrases[p], index);
    settle(p);
}

// Returns -1 without a change when the phrase already holds kMaxNotes notes, and otherwise returns
// the note's final index.
int32_t PolyPhraseSeq::insertNote(int32_t p, int32_t key, float start, float velocity, bool sorted, float length,
                                  bool notify)
{
    PhraseRecord& r = phrases[p];
    if (r.count >= PhraseRecord::kMaxNotes)
        return -1;
    // A negative velocity asks the host link for a default value. It is used only when the answer
    // is exactly 4 bytes: for example 100 gives 100/127 ≈ 0.787. Any other answer gives 1.0.
    if (velocity < 0.0f) {
        int32_t v = 0;
        velocity = askHostLink(zel::fourCC("dfvl"), &v, 4) == 4 ? float(v) / 127.0f : 1.0f;
    }
    // A length of zero or less takes the edit grid, for example 0.25 quarters.
    int32_t i = PE::appendNote(r, key, start, velocity, length > 0.0f ? length : float(editGrid));
    // Sorting and overlap removal both track the new note's index, so the index returned still
    // points at it. Unsorted inserts are only marked kUnchecked.
    if (sorted) {
        i = PE::sortNotes(r, i);
        i = PE::removeOverlapping(r, i);
    } else {
        r.notes[i].flags |= PhraseNote::kUnchecked;
    }
    publishPhrase(p);
    if (notify)
        settle(p);
    return i;
}

void PolyPhraseSeq::transposeOctave(int32_t p, bool down)
{
    PE::transposeOctave(phrases[p], down);
    settle(p);
}

void PolyPhraseSeq::rearrangeOctaves(int32_t p, bool major)
{
    PE::voiceToTriad(phrases[p], major);
    PE::removeOverlapping(phrases[p], -1);
    settle(p);
}

void PolyPhraseSeq::snapNotesToScale(PhraseRecord& r, int32_t amount, bool useScale)
{
    // The packed scale keeps the type above bit 8 and the root in the low byte. With useScale,
    // each key is corrected as heard, that is key plus transposition. Otherwise it is shifted by
    // amount.
    const int32_t s = shownActiveScale.load();
    const int32_t t = getTransposition();
    for (int32_t i = 0; i < r.count; ++i) {
        const int32_t c = r.notes[i].key;
        const int32_t n = useScale ? PE::scaleCorrect(c, c + t, s >> 8, s & 0xFF) : c + amount;
        // A result outside 0..kTopKey leaves that note unchanged instead of clamping it.
        if (n >= 0 && n <= PhraseNote::kTopKey)
            r.notes[i].key = n;
    }
    // Only the editor phrases are published. The scratch record and the clipboard pass through
    // here unpublished, and no settle follows.
    for (int32_t p = 0; p < kPatternCount; ++p)
        if (&r == &phrases[p])
            publishPhrase(p);
}

void PolyPhraseSeq::quantizePhrase(int32_t p)
{
    // Settles only when fillLoop reports a change.
    if (PE::fillLoop(phrases[p]))
        settle(p);
}

void PolyPhraseSeq::purgeDeletedNotes(int32_t p)
{
    PhraseRecord& r = phrases[p];
    bool any = false;
    // Walks backwards, so each removal leaves the indices still to be visited unchanged. Keys from
    // kFirstDeletedKey upwards mark deleted notes.
    for (int32_t i = r.count - 1; i >= 0; --i)
        if (r.notes[i].key >= PhraseNote::kFirstDeletedKey) {
            PE::removeNote(r, i);
            any = true;
        }
    if (any)
        settle(p);
}

void PolyPhraseSeq::importMidiPhrase(int32_t p, const uint8_t* bytes, int32_t size)
{
    if (!bytes || size <= 0)
        return;
    std::vector<uint8_t> copy(bytes, bytes + size);
    MidiFileReader reader;
    if (!reader.parse(copy.data(), size))
        return;
    reader.mergeTracks();
    // Patterns 1 to 11 import into themselves. Zero, negative and too-large values all import into
    // phrase 0. A negative pattern then copies the result into every phrase and saved slot and
    // settles all of them.
    const int32_t q = p > 0 && p < kPatternCount ? p : 0;
    setLengthFromMidi(phrases[q], reader);
    PE::removeOverlapping(phrases[q], -1);
    // The import also becomes the saved state, so it does not count as an unsaved edit.
    saved[q] = phrases[q];
    if (p < 0)
        for (int32_t i = 0; i < kPatternCount; ++i) {
            phrases[i] = phrases[q];
            saved[i] = phrases[q];
        }
    for (int32_t i = 0; i < kPatternCount; ++i)
        if (p < 0 || i == q)
            settle(i);
}

void PolyPhraseSeq::setLengthFromMidi(PhraseRecord& r, const MidiFileReader& reader)
{
    // First pass: the loop end comes from the latest note event at or before 16 quarters. A
    // zero-velocity note-on just past 16 (below 16.01) counts as 15.999. With no such event, a
    // stays -1 when it reaches loopEndFor.
    const std::vector<MidiFileEvent>& events = reader.track(0);
    double a = -1.0;
    int32_t notesOn = 0;
    for (const MidiFileEvent& e : events) {
        const int32_t kind = e.status & 0xF0;
        if (kind == 0x90) {
            ++notesOn;
            if (e.time <= 16.0)
                a = std::max(a, e.time);
            else if (e.data2 == 0 && e.time < 16.01)
                a = 15.999;
        } else if (kind == 0x80 && e.time <= 16.0) {
            a = std::max(a, e.time);
        }
    }
    r.loopEnd = PE::loopEndFor(float(a));
    // Snapshot records are applied only when their count equals the number of note-on events, so
    // the i-th sounding note-on takes the i-th record.
    const bool useSnapshot = !snapshot.empty() && int32_t(snapshot.size()) / kNoteSnapshotSize == notesOn;
    int32_t nextRecord = 0;
    int32_t noteOf[128];
    for (int32_t& n : noteOf)
        n = -1;
    const float grid = editGrid;
    r.count = 0;
    for (const MidiFileEvent& e : events) {
        const int32_t kind = e.status & 0xF0;
        const int32_t key = e.data1 & 0x7F;
        float t = float(e.time);
        if (kind == 0x90 && e.data2 > 0) {
            const uint8_t* rec = useSnapshot ? snapshot.data() + size_t(nextRecord) * kNoteSnapshotSize : nullptr;
            // Advanced before the skip test, so a skipped note still uses up its record and the
            // later notes stay aligned.
            ++nextRecord;
            if (key < PhraseNote::kMidiKeyOffset || r.count >= PhraseRecord::kMaxNotes || !(t < r.loopEnd))
                continue;
            const int32_t i = PE::appendNote(r, key - PhraseNote::kMidiKeyOffset, t, float(e.data2) / 127.0f, grid);
            if (rec) {
                // Byte offsets 4, 8 and 16 match those written by countNotesInLoop.
                std::memcpy(&r.notes[i].param3, rec + 4, 4);
                std::memcpy(&r.notes[i].param2, rec + 8, 4);
                std::memcpy(&r.notes[i].param1, rec + 16, 4);
            } else {
                r.notes[i].param1 = 0.5f;
                r.notes[i].param2 = r.notes[i].param3 = 1.0f;
            }
            // Remembers the latest note on each MIDI key, so the next off for that key sets its
            // length.
            noteOf[key] = i;
        } else if (kind == 0x80 || kind == 0x90) {
            // An off that lands up to 0.01 after the loop end is pulled to just inside it, so the
            // note keeps a length.
            if (t >= r.loopEnd && t <= r.loopEnd + 0.01f && e.data2 == 0)
                t = r.loopEnd - 0.001f;
            if (t <= r.loopEnd && noteOf[key] >= 0)
                r.notes[noteOf[key]].length = t - r.notes[noteOf[key]].start;
        }
    }
    // Cleared so that a snapshot applies to one import only.
    snapshot.clear();
}

const uint8_t* PolyPhraseSeq::exportMidiFile(int32_t p, int32_t* size)
{
    // The size is zeroed first, so every early return reports 0.
    if (size)
        *size = 0;
    if (p < 0 || p >= kPatternCount)
        return nullptr;
    const PhraseRecord& r = phrases[p];
    writer.begin("Fennick", "Phrase exported by the phrase sequencer");
    writer.setTempo(streamInfo ? streamInfo->getTempo() : 120.0);
    if (writer.getLength() < writer.getLimit())
        writer.finish("PhraseSequencer exported MIDI");
    // Events by time: the lower note first, a note's on before its off.
    bool onTaken[PhraseRecord::kMaxNotes] = {}, offTaken[PhraseRecord::kMaxNotes] = {};
    double last = 0.0;
    // Each pass takes the earliest event not yet written. The strict less-than keeps the first one
    // found on a tie, and a note's on is tested before its off. The cost is quadratic in the note
    // count.
    for (;;) {
        int32_t best = -1;
        bool bestOn = false;
        float bestTime = 10000.0f;
        for (int32_t i = 0; i < r.count; ++i) {
            const float on = r.notes[i].start, off = r.notes[i].start + r.notes[i].length;
            if (!onTaken[i] && on < bestTime) {
                best = i, bestOn = true, bestTime = on;
            }
            if (!offTaken[i] && off < bestTime) {
                best = i, bestOn = false, bestTime = off;
            }
        }
        if (best < 0)
            break;
        (bestOn ? onTaken : offTaken)[best] = true;
        const PhraseNote& n = r.notes[best];
        // Muted notes and notes starting outside the loop are marked taken but not written.
        if (n.muted() || !(n.start >= r.loopStart && n.start < r.loopEnd))
            continue;
        if (bestTime > last) {
            // Deltas are in ticks at 480 per quarter, so a gap of 0.25 quarters adds 120. last
            // only moves forward.
            writer.tickFraction += (double(bestTime) - last) * 480.0;
            last = bestTime;
        }
        if (bestOn)
            writer.addEvent(0x90, n.key + PhraseNote::kMidiKeyOffset, saturatedInt(n.velocity * 127.0f));
        else
            writer.addEvent(0x80, n.key + PhraseNote::kMidiKeyOffset, 0);
    }
    int32_t length = 0;
    // The buffer belongs to the writer and is rebuilt by the next export.
    const uint8_t* data = writer.getData(&length);
    if (!data || length <= 0)
        return nullptr;
    if (size)
        *size = length;
    return data;
}

void PolyPhraseSeq::countNotesInLoop(int32_t p)
{
    const PhraseRecord& r = phrases[p];
    snapshot.clear();
    // Fills one kNoteSnapshotSize record, in note order, for each unmuted note that starts inside
    // the loop. Offsets 4, 8 and 16 hold param3, param2 and param1. Offset 12 holds 1.0 and offset
    // 32 the edit grid; the other bytes stay zero.
    const float one = 1.0f, grid = editGrid;
    for (int32_t i = 0; i < r.count; ++i) {
        const PhraseNote& n = r.notes[i];
        if (n.muted() || !(n.start >= r.loopStart && n.start < r.loopEnd))
            continue;
        uint8_t record[kNoteSnapshotSize] = {};
        std::memcpy(record + 4, &n.param3, 4);
        std::memcpy(record + 8, &n.param2, 4);
        std::memcpy(record + 12, &one, 4);
        std::memcpy(record + 16, &n.param1, 4);
        std::memcpy(record + 32, &grid, 4);
        snapshot.insert(snapshot.end(), record, record + kNoteSnapshotSize);
    }
}

const uint8_t* PolyPhraseSeq::getNoteSnapshot(int32_t* count) const
{
    *count = int32_t(snapshot.size()) / kNoteSnapshotSize;
    return snapshot.empty() ? nullptr : snapshot.data();
}

void PolyPhraseSeq::setNoteSnapshot(const uint8_t* records, int32_t count)
{
    snapshot.clear();
    // A null pointer or a count of zero or less leaves the snapshot empty.
    if (records && count > 0)
        snapshot.assign(records, records + size_t(count) * kNoteSnapshotSize);
}

} // namespace Zel::Q2
