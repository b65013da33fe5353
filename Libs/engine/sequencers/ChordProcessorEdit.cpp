/*
 * Edits the chord patterns on the editor thread: placing, deleting and moving notes, repeating the
 * loop to 16 beats, pasting a bar, and reading or writing Standard MIDI Files. Most edits turn the
 * pattern's start/end event pairs into an EditNote list (gatherNotes), fix same-key overlaps
 * (removeOverlaps), write the pairs back (rebuild) and sort them by position. Every edit ends in
 * settle, which publishes the pattern to the audio thread's handover, asks for a play-position
 * resync while playing, and tells the pattern model. Export plays the pattern's commands against
 * the chord notes the audio thread last mirrored.
 */
#include "ChordProcessor.h"

#include "ChordSeqPatternModel.h"
#include "MidiFileReader.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Zel::Q2 {

namespace {
// Notes beyond this count are dropped by export's add.
constexpr int32_t kRendered = 256; // notes the export renders at most

// 'dfvl' of the engine instance when it answers with four bytes, else 127.
int32_t defaultVelocity(qxDSP* part)
{
    // Walks two owners up, part to patch to instance; a missing owner at either step gives 127.
    qxDSP* patch = part->getOwner();
    qxDSP* instance = patch ? patch->getOwner() : nullptr;
    int32_t size = 0;
    const void* answer = instance ? instance->getProperty(zel::fourCC("dfvl"), &size) : nullptr;
    if (!answer || size != 4)
        return 127;
    int32_t v = 0;
    std::memcpy(&v, answer, 4);
    // Clamped to 1..127, so an answer of 0 gives 1 and 200 gives 127.
    return v < 1 ? 1 : (v > 127 ? 127 : v);
}
} // namespace

void ChordProcessor::publishPattern(int32_t index)
{
    // An out-of-range index publishes nothing.
    if (index >= 0 && index < kPatternCount)
        toAudio[index].publish(patterns[index]);
}

void ChordProcessor::notifyPatternChanged() { model->notifyDataChanged(); }

// Shared tail of every edit: publishes patterns[index], asks for a resync only if the transport is
// shown playing, then refreshes the model.
void ChordProcessor::settle(int32_t index)
{
    publishPattern(index);
    if (isPlaying())
        resyncPlayPosition();
    notifyPatternChanged();
}

// Stable bubble sort by position: only a strictly earlier event swaps forward, so a start and end
// at equal positions keep their order. selected follows its event through swaps (3 swapped with 4
// becomes 4); -1 stays -1.
int32_t ChordProcessor::sortEvents(int32_t index, int32_t selected)
{
    ChordRecord& r = patterns[index];
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int32_t i = 0; i + 1 < r.count; ++i)
            if (r.events[i + 1].position < r.events[i].position) {
                std::swap(r.events[i], r.events[i + 1]);
                selected = selected == i ? i + 1 : (selected == i + 1 ? i : selected);
                swapped = true;
            }
    }
    return selected;
}

// Index of the ordinal-th start event, counting from 0; -1 if there are fewer.
int32_t ChordProcessor::nthNoteOn(const ChordRecord& r, int32_t ordinal) const
{
    for (int32_t i = 0, n = 0; i < r.count; ++i)
        if (r.events[i].status == ChordEvent::kStart && n++ == ordinal)
            return i;
    return -1;
}

// First end event after start with the same key; this relies on the events being sorted by
// position.
int32_t ChordProcessor::noteOffOf(const ChordRecord& r, int32_t start) const
{
    for (int32_t j = start + 1; j < r.count; ++j)
        if (r.events[j].status == ChordEvent::kEnd && r.events[j].key == r.events[start].key)
            return j;
    return -1;
}

// Adds a note of key at x unless x falls inside a same-key note, and answers its ordinal among the
// start events, or -1.
int32_t ChordProcessor::findOverlap(int32_t index, float x, int32_t key)
{
    ChordRecord& r = patterns[index];
    if (r.count + 2 > ChordRecord::kMaxEvents)
        return -1; // a full pattern takes no note
    float limit = 10000.0f;
    for (int32_t i = 0; i < r.count; ++i) {
        const ChordEvent& e = r.events[i];
        // Starts with key 0, or with no matching end, are not checked.
        if (e.status != ChordEvent::kStart || e.key == 0)
            continue;
        const int32_t off = noteOffOf(r, i);
        if (off < 0)
            continue;
        // The hit window runs from 0.05 before a note's start to 0.01 before its end: for a note
        // 1.0 to 1.5, x = 0.97 is refused and x = 1.495 is taken.
        if (e.key == key && e.position - 0.05f < x && x < r.events[off].position - 0.01f)
            return -1;
        if (e.key == key && e.position > x && e.position < limit)
            limit = e.position;
    }
    // The new note lasts 0.249 beats, or ends 0.001 before the next same-key start: x = 2.0 with a
    // start at 2.1 ends at 2.099.
    const float end = std::fmin(x + 0.249f, limit - 0.001f);
    const uint8_t velocity = uint8_t(defaultVelocity(this));
    ChordEvent on{ChordEvent::kStart, uint8_t(key), velocity, 0, x, 0, {}};
    ChordEvent off{ChordEvent::kEnd, uint8_t(key), 0, 0, end, 0, {}};
    r.events[r.count++] = on;
    r.events[r.count++] = off;
    // The start is tracked through the sort; its ordinal is the number of starts ahead of it.
    const int32_t at = sortEvents(index, r.count - 2);
    int32_t ordinal = 0;
    for (int32_t i = 0; i < at; ++i)
        ordinal += r.events[i].status == ChordEvent::kStart;
    settle(index);
    return ordinal;
}

void ChordProcessor::deleteNote(int32_t index, int32_t ordinal)
{
    ChordRecord& r = patterns[index];
    const int32_t on = nthNoteOn(r, ordinal);
    if (on < 0)
        return;
    const int32_t off = noteOffOf(r, on);
    int32_t w = 0;
    // A note without an end (off = -1) loses only its start; the remaining events keep their
    // order.
    for (int32_t i = 0; i < r.count; ++i)
        if (i != on && i != off)
            r.events[w++] = r.events[i];
    r.count = w;
    settle(index);
}

// Answers one EditNote per start event; a start without an end runs to loopEnd.
int32_t ChordProcessor::gatherNotes(const ChordRecord& r, EditNote* out) const
{
    int32_t n = 0;
    for (int32_t i = 0; i < r.count; ++i) {
        const ChordEvent& e = r.events[i];
        if (e.status != ChordEvent::kStart)
            continue;
        const int32_t off = noteOffOf(r, i);
        const float end = off >= 0 ? r.events[off].position : r.loopEnd;
        out[n++] = {e.position, end - e.position, e.key, e.velocity, e.mode, e.flags};
    }
    return n;
}

// Writes each note as a start/end pair in list order, unsorted; ends past 16 beats become 15.9999.
// Notes that no longer fit as a whole pair are dropped.
void ChordProcessor::rebuild(ChordRecord& r, const EditNote* notes, int32_t count)
{
    int32_t w = 0;
    for (int32_t i = 0; i < count && w + 2 <= ChordRecord::kMaxEvents; ++i) {
        const EditNote& n = notes[i];
        float end = n.start + n.length;
        end = end > 16.0f ? 15.9999f : end;
        r.events[w++] = {ChordEvent::kStart, uint8_t(n.key), uint8_t(n.velocity), uint8_t(n.mode), n.start,
                         uint8_t(n.flags), {}};
        r.events[w++] = {ChordEvent::kEnd, uint8_t(n.key), 0, uint8_t(n.mode), end, uint8_t(n.flags), {}};
    }
    r.count = w;
}

// Compares every ordered pair of same-key notes. The selected note is never removed: a note
// starting with it is removed, and one running into it is cut to end 0.0001 before it (1.5 long
// 1.0, selected at 2.0, becomes 0.4999 long). Without a selection, a later note starting inside or
// with an earlier one is removed.
int32_t ChordProcessor::removeOverlaps(EditNote* notes, int32_t count, int32_t selected)
{
    std::vector<bool> removed(size_t(count), false);
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = 0; j < count; ++j) {
            if (i == j || removed[size_t(i)] || removed[size_t(j)] || notes[i].key != notes[j].key)
                continue;
            EditNote& a = notes[i];
            const EditNote& b = notes[j];
            const bool together = std::fabs(a.start - b.start) < 0.0001f;
            if (j == selected) {
                if (together)
                    removed[size_t(i)] = true;
                else if (a.start <= b.start && a.start + a.length > b.start)
                    a.length = b.start - 0.0001f - a.start;
            } else if (together || (b.start >= a.start && b.start < a.start + a.length)) {
                removed[size_t(j)] = true;
            }
        }
    int32_t w = 0;
    for (int32_t i = 0; i < count; ++i)
        if (!removed[size_t(i)])
            notes[w++] = notes[i];
    return w;
}

void ChordProcessor::collectNotes(int32_t index, int32_t ordinal, float x, int32_t key)
{
    ChordRecord& r = patterns[index];
    int32_t n = gatherNotes(r, editBuffer);
    // An out-of-range ordinal moves nothing, but the overlap clean-up still runs.
    if (ordinal >= 0 && ordinal < n) {
        editBuffer[ordinal].start = x;
        editBuffer[ordinal].key = key;
    }
    n = removeOverlaps(editBuffer, n, ordinal);
    rebuild(r, editBuffer, n);
    sortEvents(index, -1);
    settle(index);
}

void ChordProcessor::fillLoopTo16(int32_t index)
{
    ChordRecord& r = patterns[index];
    const float length = r.loopEnd - r.loopStart;
    // A loop shorter than one beat, or a NaN length, leaves the pattern as it is.
    if (!(length >= 1.0f))
        return;
    EditNote inLoop[ChordRecord::kMaxEvents];
    const int32_t all = gatherNotes(r, inLoop);
    int32_t m = 0;
    for (int32_t i = 0; i < all; ++i)
        if (inLoop[i].start >= r.loopStart && inLoop[i].start < r.loopEnd)
            inLoop[m++] = inLoop[i];
    // Enough copies to reach 16 beats: a loop of 4 gives 1 + 3 = 4 copies, and a loop of 3 gives
    // 6, at 0, 3, … 15.
    const int32_t repeats = 1 + int32_t(16.0f / length - 0.01f);
    int32_t n = 0;
    for (int32_t k = 0; k < repeats; ++k)
        for (int32_t i = 0; i < m && n < ChordRecord::kMaxEvents / 2; ++i) {
            EditNote e = inLoop[i];
            e.start = e.start - r.loopStart + float(k) * length;
            // Copies starting at 16 or later are dropped; overlong ends are clamped by rebuild.
            if (e.start < 16.0f)
                editBuffer[n++] = e;
        }
    n = removeOverlaps(editBuffer, n, -1);
    rebuild(r, editBuffer, n);
    r.loopStart = 0.0f;
    r.loopEnd = 16.0f;
    sortEvents(index, -1);
    settle(index);
}

// Replaces the notes that start in bar `bar`, counted as 4 beats each, with the clipboard notes
// shifted to that bar. The pasted notes go where the first replaced note stood, or at the end if
// there was none. An empty clipboard changes nothing.
void ChordProcessor::pasteBar(int32_t index, int32_t bar)
{
    if (bars.count <= 0)
        return;
    ChordRecord& r = patterns[index];
    EditNote old[ChordRecord::kMaxEvents];
    const int32_t all = gatherNotes(r, old);
    const float from = 4.0f * float(bar), to = from + 4.0f;
    int32_t n = 0;
    bool pasted = false;
    auto paste = [&] {
        for (int32_t i = 0; i < bars.count && i < ChordBarClipboard::kCapacity && n < ChordRecord::kMaxEvents / 2; ++i) {
            const ChordClipNote& c = bars.notes[i];
            editBuffer[n++] = {c.start + from, c.length, c.key, c.velocity, c.mode, c.flags};
        }
        pasted = true;
    };
    for (int32_t i = 0; i < all; ++i) {
        const bool inside = old[i].start >= from && old[i].start < to;
        if (inside) {
            if (!pasted)
                paste();
            continue;
        }
        if (n < ChordRecord::kMaxEvents / 2)
            editBuffer[n++] = old[i];
    }
    if (!pasted)
        paste();
    rebuild(r, editBuffer, n);
    settle(index);
}

// ---- MIDI files ----

bool ChordProcessor::importMidiFile(const uint8_t* bytes, int32_t size)
{
    // Replaces the current pattern; false on no bytes or a parse failure, leaving the pattern
    // untouched.
    if (!bytes || size <= 0)
        return false;
    std::vector<uint8_t> copy(bytes, bytes + size);
    MidiFileReader reader;
    if (!reader.parse(copy.data(), size))
        return false;
    // Tracks are merged so that one pass over track 0 sees all events.
    reader.mergeTracks();
    const std::vector<MidiFileEvent>& track = reader.track(0);
    bool lowKeys = false;
    double last = 0.0;
    // First pass: notes whether any playable note event has a key below 14, and keeps the time of
    // the last one as the loop end's base.
    for (const MidiFileEvent& m : track) {
        const uint8_t kind = m.status & 0xF0;
        if ((kind == 0x80 || kind == 0x90) && playableTime(m.time)) {
            lowKeys = lowKeys || m.data1 < 14;
            last = m.time;
        }
    }
    const int32_t p = getCurrentPattern();
    ChordRecord& r = patterns[p];
    int32_t count = 0;
    for (const MidiFileEvent& m : track) {
        const uint8_t kind = m.status & 0xF0;
        if ((kind != 0x80 && kind != 0x90) || !playableTime(m.time) || count >= ChordRecord::kMaxEvents)
            continue; // a time beyond kMaxBeats cannot be played: left out
        // A note-on with velocity 0 counts as a note-off.
        const bool off = kind == 0x80 || m.data2 == 0;
        const float at = float(m.time);
        // When low keys are present, a low-key note-off is skipped unless it lies before the
        // previous event's position.
        if (off && lowKeys && m.data1 < 14 && count > 0 && !(at < r.events[count - 1].position))
            continue;
        r.events[count++] = {off ? ChordEvent::kEnd : ChordEvent::kStart, uint8_t(m.data1 & 0x7F),
                             uint8_t(m.data2 & 0x7F), 0, at, 0, {}};
    }
    // A start of key 6, 7, 19 or 20 that is directly followed by its own end is made 0.03 beats
    // long at a third of its velocity (90 becomes 30).
    for (int32_t i = 0; i + 1 < count; ++i) {
        ChordEvent& e = r.events[i];
        ChordEvent& next = r.events[i + 1];
        const bool shortKey = e.key == 6 || e.key == 7 || e.key == 19 || e.key == 20;
        if (e.status == ChordEvent::kStart && shortKey && next.status == ChordEvent::kEnd && next.key == e.key) {
            next.position = e.position + 0.03f;
            e.velocity = uint8_t(e.velocity / 3);
        }
    }
    const float bar = barLength;
    r.count = count;
    r.loopStart = 0.0f;
    // The loop ends at the next whole bar after the last note: last 7.5 with bar 4 gives 8, and
    // the -0.01 keeps a note at exactly 8.0 at 8 instead of 12.
    r.loopEnd = (std::trunc(float((last - 0.01) / bar)) + 1.0f) * bar;
    settle(p);
    return true;
}

// Renders the loop's unmuted commands that have an end: key 5 strums from the second chord note,
// 14 strums all, 8 plays the first, and 10 and 12 step through column 2 or 3 of register table 0
// with their own 0-3 counter. Other keys render nothing.
const uint8_t* ChordProcessor::exportMidiFile(int32_t index, int32_t* size)
{
    struct Rendered {
        double start, end;
        int32_t key, velocity;
    };
    // Kept static per thread to keep this buffer off the stack.
    static thread_local Rendered notes[kRendered]; // editor thread
    const ChordRecord& r = patterns[index];
    // The chord's notes as the audio thread last listed them.
    const int32_t n = shownNoteCount.load(std::memory_order_acquire);
    int32_t chordNotes[Chords::kVoices];
    for (int32_t i = 0; i < n; ++i)
        chordNotes[i] = shownNotes[i].load(std::memory_order_relaxed);
    const int32_t velocityScale = shownMaxVelocity.load(std::memory_order_relaxed);
    const float hv = humanizeVelocity;
    // Velocity scaled by the mirrored maximum over 90 and capped at 127 (vp 90 at scale 120 gives
    // 120), then blended with a random 0..127 by the humanize amount.
    auto stepVelocity = [&](int32_t vp) {
        int32_t v = int32_t(float(vp) * float(velocityScale) / 90.0f);
        v = v > 127 ? 127 : v;
        return int32_t((1.0f - hv) * float(v) + hv * float(editorRng.next()) * 127.0f / 32767.0f);
    };
    int32_t counters2 = 0, counters3 = 0, count = 0;
    const double rate = sampleRate, time = strumTime, perQuarter = shownSamplesPerQuarter.load();
    auto add = [&](double start, double end, int32_t key, int32_t velocity) {
        if (count < kRendered && key >= 0 && key <= 127)
            notes[count++] = {start, end, key, velocity};
    };
    for (int32_t i = 0; i < r.count; ++i) {
        const ChordEvent& e = r.events[i];
        if (e.status != ChordEvent::kStart || e.key == 0 || (e.flags & ChordEvent::kMuted) ||
            e.position < r.loopStart || e.position >= r.loopEnd)
            continue;
        const int32_t off = noteOffOf(r, i);
        if (off < 0)
            continue;
        const double start = e.position - r.loopStart, end = r.events[off].position - r.loopStart;
        const int32_t velocity = stepVelocity(e.velocity);
        auto strumNotes = [&](int32_t from) {
            for (int32_t k = 0; k < n - from; ++k) {
                // Modes 0 and 1 strum upward from `from`; other modes strum down from the last
                // note.
                const int32_t at = e.mode <= 1 ? from + k : n - 1 - k;
                // The shift is k strum times in samples over samples per quarter, cut to whole
                // beats: at 44100 Hz, 0.002 s and 22050 it is 0.
                const double shift = std::trunc(double(k) * rate * time / perQuarter);
                add(start + shift, end, chordNotes[at], velocity);
            }
        };
        switch (e.key) {
        case 5:
            strumNotes(1);
            break;
        case 8:
            if (n > 0)
                add(start, end, chordNotes[0], velocity);
            break;
        case 10:
        case 12:
            if (n > 0) {
                int32_t& c = e.key == 10 ? counters2 : counters3;
                const int32_t idx = registerEntry(0, n, e.key == 10 ? 2 : 3, c);
                c = (c + 1) & 3;
                add(start, end, chordNotes[idx], velocity);
            }
            break;
        case 14:
            strumNotes(0);
            break;
        default:
            break;
        }
    }
    writer.begin("Fennick", nullptr);
    writer.setTempo(streamInfo ? streamInfo->getTempo() : 120.0);
    // The text is only added while the writer has room.
    if (writer.getLength() < writer.getLimit())
        writer.addMetaText("Chord-Sequencer exported MIDI", 1);
    bool started[kRendered] = {}, ended[kRendered] = {};
    double now = 0.0;
    // Repeatedly emits the earliest pending event; a note's end only becomes pending once its
    // start is written, and ties go to the lower index. Deltas accumulate in tickFraction at 480
    // ticks per beat.
    for (;;) {
        int32_t best = -1;
        bool bestIsEnd = false;
        double bestTime = 0.0;
        for (int32_t i = 0; i < count; ++i) {
            if (ended[i])
                continue;
            const bool isEnd = started[i];
            const double t = isEnd ? notes[i].end : notes[i].start;
            if (best < 0 || t < bestTime) {
                best = i, bestTime = t, bestIsEnd = isEnd;
            }
        }
        if (best < 0)
            break;
        writer.tickFraction += (bestTime - now) * 480.0;
        now = bestTime;
        if (bestIsEnd) {
            writer.addEvent(0x80, notes[best].key, 0);
            ended[best] = true;
        } else {
            writer.addEvent(0x90, notes[best].key, notes[best].velocity);
            started[best] = true;
        }
    }
    int32_t length = 0;
    const uint8_t* data = writer.getData(&length);
    // size may be null; it is set to 0 when the writer gives no data.
    if (size)
        *size = data ? length : 0;
    return data;
}

} // namespace Zel::Q2
