// The audio side of the phrase sequencer: MIDI input, block processing,
// scheduling and the queued steps. Nothing here allocates or locks.
#include "PolyPhraseSeq.h"
#include "PhraseEvents.h"

#include "PhraseEditing.h"
#include "Q2Patch.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Zel::Q2 {

namespace PE = PhraseEditing;
using zel::fourCC;

namespace {

// Runs the phrase sequencer on the audio thread. Incoming MIDI keys select patterns, transpose,
// start fills or record notes, and each played note becomes a queued engine-note record plus a
// wrapped note-off, both timed in frames from the current beat position. process is the per-block
// entry: it refreshes the master groove, takes phrases the editor published, services requests
// posted from other threads, and lets processQueued fire due events through onQueuedEvent; it then
// advances position and mirrors state into the shown fields. Scheduling is a chain: resync picks
// nextNote, scheduleNextNote queues it, and each fired EngineNote plays it and schedules the
// following note, wrapping position by the loop length at the loop end. playing points at either
// the live phrase of currentPattern or processedPhrase, and recorded or erased notes are written
// back to the editor through toEditor.
constexpr uint8_t kPolyNoteRecordSize = 44;
// Owner values stored in wrapped records. onQueuedEvent tells the fill switch-in and switch-back
// events apart from plain wrapped MIDI, which has owner 0, and fillKey cancels pending ones by
// these owners.
constexpr int32_t kFillIn = 99;
constexpr int32_t kFillOut = 101;
// Groove tables indexed by sixteenth within the bar. Entry 16 repeats entry 0, so grooveOffset can
// interpolate between i and i+1 for i up to 15 without wrapping the index.
constexpr float kPolyLaidBack[17] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f,
                                 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f};
constexpr float kPolyAhead[17] = {0.4f, 0.3f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f,
                              0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f, 0.4f};

// Clamps a 0..1 velocity into [1/126, 1], so dynamics and offset scaling never drive a played note
// down to zero.
float clampVelocity(float x) { return x < 1.0f / 126.0f ? 1.0f / 126.0f : x > 1.0f ? 1.0f : x; }

} // namespace

void PolyPhraseSeq::send3(uint8_t a, uint8_t b, uint8_t c)
{
    const uint8_t m[3] = {a, b, c};
    toChildren(m);
}

// Queues a three-byte control record tagged kQueueControl. code selects the queue action, and k is
// its argument, such as a key or an owner.
void PolyPhraseSeq::queueControl(uint8_t code, uint8_t k)
{
    const uint8_t m[3] = {kQueueControl, code, k};
    queueEvent(m);
}

// The flag is a change marker only; no data is published through it, so relaxed ordering is
// enough.
void PolyPhraseSeq::audioChanged() { patternChanged.store(true, std::memory_order_relaxed); }

// The editor's published phrases, at the start of a block.
void PolyPhraseSeq::takeEdits()
{
    // The published flag is swapped to false with acquire ordering before toAudio is taken, so the
    // editor's write is visible. A pattern whose flag was unset, or whose take fails, keeps its
    // old live phrase. Only a change to the current pattern re-chooses playing and, while running,
    // resyncs, so queued notes match the new phrase.
    bool currentChanged = false;
    for (int32_t p = 0; p < kPatternCount; ++p) {
        if (!published[p].exchange(false, std::memory_order_acquire) || !toAudio[p].take())
            continue;
        live[p] = toAudio[p].readable();
        // Caches the index of the note the loop restarts from. resync, onQueuedEvent and fillKey
        // read this cached index instead of searching the phrase.
        liveLoopStart[p] = PE::loopStartNote(live[p]);
        currentChanged = currentChanged || p == currentPattern;
    }
    if (currentChanged) {
        choosePlaying();
        if (running)
            resync();
    }
}

void PolyPhraseSeq::choosePlaying()
{
    // Values of 100 or more for both maxNoteLength and repeatLength leave the live phrase
    // unchanged. While recording, playing is always the live phrase, so recorded notes are heard
    // at once and event indexes refer to live.
    if (!recording && (maxNoteLength < 100.0f || repeatLength < 100.0f)) {
        buildProcessedPhrase();
        playing = &processedPhrase;
    } else {
        playing = &live[currentPattern];
    }
}

namespace {

// How note repeat splits one note: n copies from s0, g apart (n < 2: the
// note is kept whole).
struct RepeatSplit {
    // s0 and e0 are the note's start and end rounded to the nearest multiple of g.
    float s0;
    float e0;
    // n is 0 for entries keyed at or above kFirstDeletedKey and for notes no longer than g, so
    // those stay whole.
    int32_t n;

    // Example with start 0.3, length 1.0 and g 0.25: s0 = trunc(1.2+0.5)·0.25 = 0.25, e0 =
    // trunc(5.2+0.5)·0.25 = 1.25, and n = trunc(4+0.1) = 4.
    RepeatSplit(const PhraseNote& note, float g)
        : s0(std::trunc(note.start / g + 0.5f) * g), e0(std::trunc((note.start + note.length) / g + 0.5f) * g),
          n(note.key >= PhraseNote::kFirstDeletedKey || note.length <= g ? 0 : saturatedInt(std::trunc((e0 - s0) / g + 0.1f)))
    {
    }
    bool whole() const { return n < 2; }
    float start(const PhraseNote& note, int32_t c, float g) const
    {
        // Copy 0 starts at s0 minus the note's offset from s0, so start 0.3 with s0 0.25 gives
        // 0.2. Copies c ≥ 1 sit on the grid at s0 + c·g.
        return whole() ? note.start : c == 0 ? s0 - (note.start - s0) : s0 + float(c) * g;
    }
    // How many copies start before t.
    int32_t countBefore(const PhraseNote& note, double t, float g) const
    {
        if (whole())
            return note.start < t ? 1 : 0;
        int32_t k = 0; // copies 1 .. n-1 before t
        // Estimates k from the grid, then walks it up and down so that float rounding of s0+k·g
        // agrees with the exact "< t" test. Copy 0 is counted separately because it is off the
        // grid. Example: s0 0.25, g 0.25, n 4, t 1.0 gives a guess of 2; copy 3 at 1.0 is not
        // before t, and copy 0 at 0.2 adds 1, for a result of 3.
        const double guess = std::ceil((t - double(s0)) / double(g)) - 1.0;
        k = guess < 0.0 ? 0 : guess > double(n - 1) ? n - 1 : int32_t(guess);
        while (k < n - 1 && s0 + float(k + 1) * g < t)
            ++k;
        while (k > 0 && !(s0 + float(k) * g < t))
            --k;
        return k + (start(note, 0, g) < t ? 1 : 0);
    }
};

} // namespace

void PolyPhraseSeq::buildProcessedPhrase()
{
    // Rebuilds processedPhrase from the current live phrase. Each note is either copied whole or
    // split into repeats whose velocities are shaped by repeatMode and repeatDepth. Every note
    // length is then capped at maxNoteLength, and the result is re-sorted if any split happened.
    const PhraseRecord& src = live[currentPattern];
    PhraseRecord& out = processedPhrase;
    out.count = 0;
    out.loopStart = src.loopStart;
    out.loopEnd = src.loopEnd;
    const float g = repeatLength;
    const int32_t mode = repeatMode;
    const float depth = repeatDepth;
    // More than 1024 notes: only those that start before a limit are kept,
    // then notes on the limit itself in source order up to 1024.
    auto countBefore = [&](double t) {
        // The running total is int64 so that summing copies over many notes cannot overflow before
        // it is compared with kMaxNotes.
        int64_t total = 0;
        for (int32_t i = 0; i < src.count; ++i)
            total += RepeatSplit(src.notes[i], g).countBefore(src.notes[i], t, g);
        return total;
    };
    // Infinite limits mean keep everything: kept() tests start < below, which is true for any
    // finite start, and the tie pass is skipped.
    double below = std::numeric_limits<double>::infinity(), above = below;
    if (countBefore(below) > PhraseRecord::kMaxNotes) {
        // Bisects [-1e6, 1e6] for the largest limit at which countBefore stays within kMaxNotes.
        // It stops after 80 steps or once the midpoint can no longer split the interval in double
        // precision.
        below = -1.0e6;
        above = 1.0e6;
        for (int32_t step = 0; step < 80 && below < above; ++step) {
            const double mid = 0.5 * (below + above);
            if (mid <= below || mid >= above)
                break;
            (countBefore(mid) <= PhraseRecord::kMaxNotes ? below : above) = mid;
        }
    }
    bool copies = false;
    // The first pass keeps starts below the limit. The second adds starts in [below, above), the
    // ones tied at the limit, in source order. The out.count bound stops both passes when the
    // record is full.
    for (const bool ties : {false, true}) {
        for (int32_t i = 0; i < src.count && out.count < PhraseRecord::kMaxNotes; ++i) {
            const PhraseNote& note = src.notes[i];
            const RepeatSplit split(note, g);
            auto kept = [&](float start) { return ties ? start >= below && start < above : start < below; };
            if (split.whole()) {
                if (kept(note.start))
                    out.notes[out.count++] = note;
                continue;
            }
            copies = true;
            const int32_t n = split.n;
            float x = note.velocity;
            for (int32_t c = 0; c < n && out.count < PhraseRecord::kMaxNotes; ++c) {
                PhraseNote copy = note;
                copy.start = split.start(note, c, g);
                // Copy 0 ends exactly at s0+g, where copy 1 begins. The last copy is stretched or
                // shortened by the source end's offset from e0, so it ends where the source note
                // ends.
                copy.length = c == 0 ? g + (note.start - split.s0) : g;
                if (c == n - 1)
                    copy.length = g + (note.start + note.length - split.e0);
                float w = x;
                const float span = float(n - 1);
                // x carries the previous copy's velocity, so shaping compounds. For example, mode
                // 1, depth 1, n 3 and velocity 0.8 give 0.8, 0.4 and 0.0. Depth blends from the
                // unshaped value: depth 0 keeps every copy at the note's velocity.
                switch (mode) {
                case 1: w = c > 0 ? x - float(c) * x / span : x; break;
                case 2: w = c < n - 1 ? x - float(n - 1 - c) * x / span : x; break;
                case 3: w = (c % 2) == 0 ? 0.2f * x : x; break;
                case 4: w = (c % 2) == 1 ? 0.2f * x : x; break;
                default: break;
                }
                copy.velocity = x + (w - x) * depth;
                x = copy.velocity;
                if (kept(copy.start))
                    out.notes[out.count++] = copy;
            }
        }
        // When no limit was needed, the first pass already kept every note, so the tie pass would
        // only duplicate them.
        if (std::isinf(below))
            break;
    }
    const float cap = maxNoteLength;
    // Entries keyed at or above kFirstDeletedKey keep their length, because only real notes are
    // capped.
    for (int32_t i = 0; i < out.count; ++i)
        if (out.notes[i].key < PhraseNote::kFirstDeletedKey && out.notes[i].length > cap)
            out.notes[i].length = cap;
    // Split copies can land after later source notes, so the phrase is re-sorted; without splits,
    // source order is kept.
    if (copies)
        PE::sortNotes(out, -1);
}

float PolyPhraseSeq::syncedStartPosition(bool fromStart, bool keep) const
{
    // With keep, the position is left alone, or reset to 0 when starting. Otherwise h is the
    // host's beats since the bar start, scaled by speedFactor, and each sync mode aligns the
    // phrase to it.
    if (keep)
        return fromStart ? 0.0f : float(position);
    const float L = loopLength();
    const float h = float(streamInfo->getPosition() - streamInfo->getBarStart()) * speedFactor;
    const float start = playing->loopStart;
    switch (int32_t(syncMode)) {
    // Wraps by the loop length when that lies between the bar length and 16, else by the bar
    // length. Results within 0.02 of the wrap point go back one span: with m 8, start 0.5 and h
    // 7.6, c is 8.1, which returns 0.1.
    case 0: {
        float m = barLength;
        if (barLength <= L && L <= 16.0f)
            m = L;
        const float c = std::fmod(h, m) + start;
        return c <= m - 0.02f ? c : c - m;
    }
    case 1: {
        const float m = barLength;
        // Keeps the bar count of the current position and takes only the offset within the bar
        // from the host. With position 9.3, bar 4 and h 1.25, the result is 1.25 + 8 = 9.25.
        if (!fromStart)
            return std::fmod(h, m) + m * std::trunc(float(position) / m);
        const float c = std::fmod(h, m) + start;
        return c <= m - 0.02f ? c : c - m;
    }
    case 2: {
        // Works like the bar mode, but per beat: the whole-beat count of position is kept and the
        // fraction comes from the host.
        if (!fromStart)
            return std::fmod(h, 1.0f) + std::trunc(float(position));
        const float c = std::fmod(h, 1.0f) + start;
        return c > 0.98f ? c - 1.0f : c;
    }
    default:
        // Other modes ignore the host: they start at the loop start or stay where they are.
        return fromStart ? start : float(position);
    }
}

int32_t PolyPhraseSeq::framesUntil(double t) const
{
    // A hair above the exact frame, so that rounding of the running
    // position never truncates a whole frame away.
    return clampedFrames((t - position) * double(samplesPerBeat) + 1e-6);
}

float PolyPhraseSeq::grooveOffset(float t)
{
    // Modes 1 to 4 use swing and mode 7 is random. Mode 0 interpolates the host's master groove,
    // mode 5 reads the laid-back table, and any other mode reads the ahead table.
    const int32_t mode = grooveMode;
    if (mode >= 1 && mode <= 4)
        return swingShape(t, swingUnit);
    if (mode == 7)
        return float(rng.next()) * 1.5259255e-6f;
    // b is the sixteenth position within the bar. With barLength 4 and t 5.3: fmod gives 1.3,
    // times 4 gives 5.2, so i is 5 and f is 0.2. A negative b uses index 0.
    const float b = std::fmod(std::fmod(t, barLength) * 4.0f, 16.0f);
    const int32_t i = b >= 0.0f ? int32_t(b) : 0;
    const float f = b - float(i);
    if (mode == 0)
        return haveMasterGroove ? (1.0f - f) * masterGroove[i & 15] + f * masterGroove[(i + 1) & 15] : 0.0f;
    const float* T = mode == 5 ? kPolyLaidBack : kPolyAhead;
    // Table values are scaled by 0.2, so the largest entry, 0.4, shifts a note by 0.08 beats
    // before grooveDepth is applied.
    return 0.2f * ((1.0f - f) * T[i] + f * T[i + 1]);
}

int32_t PolyPhraseSeq::scaleKeyAudio(int32_t m) const
{
    return PE::scaleCorrect(m, m + transpose, activeScaleType, activeScaleRoot);
}

void PolyPhraseSeq::setActiveScale(int32_t keyIndex)
{
    // An odd scale code selects type 1 and an even code selects type 2; the root is (c-1)/2. For
    // example, 5 gives type 1 with root 2, and 6 gives type 2 with root 2. An index outside the
    // table, or a code of 0 or less, leaves the active scale unchanged.
    const int32_t c = keyIndex >= 0 && keyIndex < kKeys ? keyField(keyTable[keyIndex].scaleCode) : 0;
    if (c > 0) {
        activeScaleType = (c & 1) ? 1 : 2;
        activeScaleRoot = (c - 1) / 2;
    }
}

void PolyPhraseSeq::updateButtonState()
{
    // Copies audio-side state into the shown field and raises the change flag the UI polls.
    shownSustained = sustained;
    stateChanged = true;
}

void PolyPhraseSeq::updateTransposeText()
{
    shownTranspose = transpose;
    shownTransposeKey = transposeKey;
    transposeChanged = true;
}

void PolyPhraseSeq::publishPhraseName() { nameChanged = true; }

void PolyPhraseSeq::stopNow()
{
    // Clears fill and stop state, and tells the instance "play" off only if it was running. It
    // then empties the queue, forgets sounding keys, and sends All Notes Off (CC 123) to the
    // children.
    fillState = 0;
    stopPending = false;
    if (running) {
        running = false;
        const uint8_t off = 0;
        tellInstance(fourCC("play"), &off, 1);
    }
    queueControl(ClearQueue);
    soundingKeys.clear();
    for (int32_t& n : soundingNoteIndex)
        n = -1;
    // A fresh guard means no trigger from before the stop can block the next start.
    guard = DoubleTriggerGuard(0.05f);
    send3(0xB0, 0x7B, 0);
    updateButtonState();
    audioChanged();
    mirror();
}

void PolyPhraseSeq::resync()
{
    // An empty phrase stops playback, except while recording, which keeps running so notes can
    // still be entered.
    const PhraseRecord& P = *playing;
    if (P.count == 0) {
        if (!recording)
            stopNow();
        return;
    }
    // Wrapped events stay queued, so note-offs and fill switches already scheduled still fire.
    queueControl(CancelAllButWrapped);
    // A short phrase is fewer than three entries with the first longer than 3 beats. For such
    // phrases, noteOn shifts sounding notes on transpose instead of restarting them.
    shortPhrase = P.count < 3 && P.notes[0].length > 3.0f;
    const float L = loopLength();
    if (L > 0.0f) {
        // Brings position into [loopStart-0.02, loopEnd] by whole loop lengths; with a 0..4 loop,
        // 9.5 becomes 5.5 and then 1.5. The step counter bounds the loop for huge positions.
        for (int32_t guardSteps = 0; position < P.loopStart - 0.02f && guardSteps < 100000; ++guardSteps)
            position += L;
        for (int32_t guardSteps = 0; position > P.loopEnd && guardSteps < 100000; ++guardSteps)
            position -= L;
    }
    nextNote = -1;
    // Picks the first note at or after position, with 0.02 beats of tolerance, that still lies
    // inside the loop.
    for (int32_t i = 0; i < P.count; ++i)
        if (position - 0.02f < P.notes[i].start && P.notes[i].start < P.loopEnd) {
            nextNote = i;
            break;
        }
    // When no note is ahead, a short phrase that isn't keeping its sound replays its last in-loop
    // note. Otherwise the loop-start note is taken and position moves back by L. For example, loop
    // 0..4 at position 3.9 becomes -0.1, so the note at 0 falls 0.1 beats ahead.
    if (nextNote < 0) {
        const int32_t first = liveLoopStart[currentPattern];
        if (shortPhrase && !keepSounding) {
            for (int32_t i = P.count - 1; i >= 0 && i >= first; --i)
                if (P.notes[i].start < P.loopEnd) {
                    nextNote = i;
                    break;
                }
        } else if (position >= 0.0f && first != -1) {
            nextNote = first;
            position -= L;
        }
    }
    if (running)
        scheduleNextNote();
    // keepSounding affects only one resync after a short-phrase transpose.
    keepSounding = false;
}

void PolyPhraseSeq::scheduleNextNote()
{
    const PhraseRecord& P = *playing;
    if (P.count == 0) {
        if (!recording)
            stopNow();
        return;
    }
    const int32_t i = nextNote;
    // With nothing to schedule, noNextNote lets process wrap position at loopEnd by itself.
    if (i < 0 || i >= P.count) {
        noNextNote = true;
        return;
    }
    noNextNote = false;
    lastScheduledNote = i;
    const PhraseNote& note = P.notes[i];
    const bool isNote = note.key < PhraseNote::kFirstDeletedKey;
    float t = note.start;
    if (isNote)
        t += grooveOffset(t) * grooveDepth;
    lateness = 0.0f;
    // A note whose grooved time is already past is played now; the negative lateness in beats
    // travels with it to playQueuedNote.
    if (t < position) {
        lateness = float(t - position);
        t = float(position);
    }
    int32_t key = note.key;
    if (isNote) {
        // The stored key is shifted to a MIDI key, scaled and transposed. Results outside 0..127
        // become -1, which queues key 0 with velocity 0.
        key = scaleKeyAudio(note.key + PhraseNote::kMidiKeyOffset);
        if (key < 0 || key > 127)
            key = -1; // never taken as a controller event
    }
    const int32_t j = i + 1 < P.count ? i + 1 : 0;
    const bool tied = (P.notes[j].flags & PhraseNote::kTied) && isNote;
    const float L = loopLength();
    // gap is the distance from this note's end to the next note's start, adding L when the next
    // note wraps to index 0. Untied notes use 100, so the zero-gap test below never matches.
    const float gap = tied ? (j == 0 ? P.notes[j].start + L : P.notes[j].start) - (note.start + note.length) : 100.0f;
    int32_t velocity = 0;
    // Muted notes and notes still being recorded get velocity 0. They are still queued, so the
    // chain continues, but nothing sounds and no note-off is queued.
    if (!(note.flags & (PhraseNote::kMuted | PhraseNote::kRecording))) {
        if (!isNote || humanizeVelocity == 0.0f) {
            velocity = saturatedInt(note.velocity * 127.0f);
        } else {
            // Blends the stored velocity toward the random value r1/32767 by a random weight h,
            // which grows with humanizeVelocity.
            const float r1 = float(rng.next()), r2 = float(rng.next());
            const float h = r2 * humanizeVelocity / 32767.0f;
            velocity = saturatedInt(((1.0f - h) * note.velocity + h * r1 / 32767.0f) * 127.0f);
        }
    }
    velocity = velocity < 0 ? 0 : velocity > 127 ? 127 : velocity;
    // Engine-note record: type, key, velocity and a 1 in byte 3. The due frame count and the note
    // index i are stored little-endian at the offsets QueuedMidiEvent defines.
    uint8_t rec[kPolyNoteRecordSize] = {};
    rec[0] = QueuedMidiEvent::EngineNote;
    rec[1] = uint8_t(key < 0 ? 0 : key);
    rec[2] = uint8_t(key < 0 ? 0 : velocity);
    rec[3] = 1;
    zel::storeLE32(rec + QueuedMidiEvent::dueOffset(QueuedMidiEvent::EngineNote),
                   uint32_t(framesUntil(t)));
    zel::storeLE32(rec + QueuedMidiEvent::ownerOffset(QueuedMidiEvent::EngineNote), uint32_t(i));
    queueEvent(rec);
    if (velocity == 0 || !isNote || key < 0)
        return;
    float e = note.start + note.length;
    const int32_t first = liveLoopStart[currentPattern];
    // A note running past loopEnd is cut there when the loop-start note begins sooner after
    // loopStart than the overhang. With loop 0..4, an end at 4.5 and a first note at 0.25, the
    // note ends at 4.
    if (e > P.loopEnd && first >= 0 && first < P.count && P.notes[first].start - P.loopStart < e - P.loopEnd)
        e = P.loopEnd;
    e += grooveOffset(e) * grooveDepth;
    // Note-offs go 5 frames early. A tie to a different key with no gap ends 10 frames late
    // instead, so the two notes overlap.
    int32_t due = framesUntil(e) - 5;
    if (tied && P.notes[j].key != note.key && gap == 0.0f)
        due += 15;
    due = due < 0 ? 0 : due;
    // The cancel control is queued before the new note-off, so it acts only on note-offs of this
    // key that are already pending.
    queueControl(CancelLaterNoteOffsOfKey, uint8_t(key));
    // The zero-filled record leaves the owner at 0, so onQueuedEvent forwards the note-off and
    // clears the sounding state for the key.
    uint8_t off[16] = {};
    off[0] = QueuedMidiEvent::WrappedMidi;
    off[1] = 0x80;
    off[2] = uint8_t(key);
    zel::storeLE32(off + QueuedMidiEvent::dueOffset(QueuedMidiEvent::WrappedMidi), uint32_t(due));
    queueEvent(off);
}

void PolyPhraseSeq::playQueuedNote(const QueuedMidiEvent& event, int32_t offset)
{
    // The owner field holds the phrase index. An index that is out of range for the current
    // playing phrase, for example after a phrase change, plays nothing.
    const int32_t i = int32_t(zel::loadLE32(event.bytes + QueuedMidiEvent::ownerOffset(QueuedMidiEvent::EngineNote)));
    PhraseRecord& P = *playing;
    if (i < 0 || i >= P.count)
        return;
    const PhraseNote& note = P.notes[i];
    const int32_t k = event.bytes[1], v = event.bytes[2];
    // Keys 128, 129 and 130 are controller entries: modulation (CC 1), sustain (CC 64) and pitch
    // bend. For these, velocity and param1 hold values masked to 7 bits.
    if (note.key == 128) {
        send3(0xB0, 1, uint8_t(saturatedInt(note.velocity) & 0x7F));
    } else if (note.key == 129) {
        send3(0xB0, 64, uint8_t(saturatedInt(note.velocity) & 0x7F));
    } else if (note.key == 130) {
        send3(0xE0, uint8_t(saturatedInt(note.velocity) & 0x7F), uint8_t(saturatedInt(note.param1) & 0x7F));
    } else if (note.key < 128 && v > 0) {
        if (note.flags & PhraseNote::kTied)
            send3(0xB0, 0x53, 0x80);
        // Dynamics scales the velocity around 0.5: v 100 with dynamics 0.5 gives
        // (0.787-0.5)·0.5+0.5 ≈ 0.644. velocityOffset is then added, and each result is clamped.
        float x = clampVelocity((float(v) / 127.0f - 0.5f) * dynamics + 0.5f);
        x = clampVelocity(x + velocityOffset);
        const float amount = accentAmount;
        if (amount > 0.0f) {
            const float u = accentUnit;
            // r is the note's distance from the nearest multiple of accentUnit. On-grid notes (r <
            // 0.01) are multiplied by 1+0.9·amount, which is 1.45 for amount 0.5, unless
            // alternation skips even indexes. All other notes are divided by that factor.
            float r = std::fmod(note.start, u);
            if (r > u / 2.0f)
                r = std::fabs(r - u);
            const bool even = (int64_t(std::trunc(note.start / u + 0.5f)) % 2) == 0;
            if (r < 0.01f && !(accentAlternate && even))
                x = std::fmin(1.0f, x * (1.0f + 0.9f * amount));
            else
                x = std::fmax(1.0f / 127.0f, x / (1.0f + 0.9f * amount));
        }
        // The byte layout carries the key, the accented velocity, a float 1 at offset 12, the
        // three note parameters at 32 to 43 and the lateness at 44.
        uint8_t msg[48] = {};
        msg[0] = 0x60;
        msg[1] = uint8_t(k);
        msg[2] = uint8_t(int32_t(x * 127.0f + 0.01f));
        msg[3] = 1;
        const float one = 1.0f;
        std::memcpy(msg + 12, &one, 4);
        std::memcpy(msg + 32, &note.param1, 4);
        std::memcpy(msg + 36, &note.param2, 4);
        std::memcpy(msg + 40, &note.param3, 4);
        std::memcpy(msg + 44, &lateness, 4);
        // The guard compares this trigger's time within the block, in seconds, with recent ones.
        // Only a new trigger or a changed value sends a note-off for the key and then the note. A
        // blocked trigger is recorded for display.
        const int32_t result = guard.check(float(offset) * secondsPerSample, i, k);
        if (result == DoubleTriggerGuard::NewTrigger || result == DoubleTriggerGuard::DifferentValue) {
            send3(0x80, uint8_t(k), result == DoubleTriggerGuard::NewTrigger ? 0 : 0x80);
            toChildren(msg);
            soundingKeys.addNote(k);
            soundingNoteIndex[k] = i;
        } else {
            blockedPattern = currentPattern;
            blockedNote = i;
            blockedLine = true;
        }
    }
}

void PolyPhraseSeq::onQueuedEvent(const QueuedMidiEvent& event, int32_t offset)
{
    const uint8_t type = event.type();
    if (type == QueuedMidiEvent::EngineNote) {
        const int32_t i =
            int32_t(zel::loadLE32(event.bytes + QueuedMidiEvent::ownerOffset(QueuedMidiEvent::EngineNote)));
        PhraseRecord& P = *playing;
        bool erased = false;
        // While recording with erase held, each note that fires is removed from live instead of
        // played, except notes still being recorded. Since recording makes playing the live
        // phrase, i indexes live as well.
        if (recording && eraseHeld && i >= 0 && i < P.count) {
            if (!(P.notes[i].flags & PhraseNote::kRecording)) {
                PE::removeNote(live[currentPattern], i);
                liveLoopStart[currentPattern] = PE::loopStartNote(live[currentPattern]);
                erased = true;
            }
        } else {
            playQueuedNote(event, offset);
        }
        // An erase sends a copy to the editor and resyncs, because indexes after the removed note
        // have shifted.
        if (erased) {
            toEditor.writable().pattern = currentPattern;
            toEditor.writable().record = live[currentPattern];
            toEditor.publish();
            recordedBack = true;
            resync();
        } else if (running) {
            lastPlayedNote = nextNote;
            ++nextNote;
            // Past the last note, or past loopEnd, the schedule wraps: position drops by one loop
            // length and continues from the loop-start note.
            if (nextNote >= P.count || P.notes[nextNote].start >= P.loopEnd) {
                position -= loopLength();
                nextNote = liveLoopStart[currentPattern];
            }
            scheduleNextNote();
        }
    } else if (type == QueuedMidiEvent::WrappedMidi) {
        const int32_t owner =
            int32_t(zel::loadLE32(event.bytes + QueuedMidiEvent::ownerOffset(QueuedMidiEvent::WrappedMidi)));
        // Owner 0 carries plain MIDI from byte 1 on. Its note-offs also clear the key from the
        // sounding set.
        if (owner == 0) {
            toChildren(event.bytes + 1);
            if (event.isWrappedNoteOff()) {
                soundingKeys.removeNote(event.bytes[2]);
                soundingNoteIndex[event.bytes[2] & 0x7F] = -1;
            }
        } else if ((owner == kFillIn || owner == kFillOut) && running) {
            if (owner == kFillIn) {
                queueControl(FlushWrapped);
                currentPattern = fillPattern;
                fillState = 2;
            } else {
                currentPattern = returnPattern;
                fillState = 0;
            }
            choosePlaying();
            publishPhraseName();
            patternSwitched = true;
            // After switching in, position drops by loop lengths until it is no more than 7.5,
            // with at most 1000 steps.
            if (owner == kFillIn)
                for (int32_t n = 0; position > 7.5f && loopLength() > 0.0f && n < 1000; ++n)
                    position -= loopLength();
            resync();
            stopPending = false;
        }
    }
    audioChanged();
}

void PolyPhraseSeq::fillKey(int32_t n)
{
    // Schedules the switch into fill pattern n for when position next reaches the start s of its
    // loop-start note, modulo its loop length L. The switch back is scheduled L-s beats after
    // that.
    const PhraseRecord& F = live[n];
    const float L = F.loopEnd - F.loopStart;
    const int32_t first = liveLoopStart[n];
    const float s = first >= 0 ? F.notes[first].start : F.loopStart;
    // fillState 1 means a fill is scheduled but not started. Pressing a fill again cancels both
    // pending events before re-queuing them.
    if (fillState == 1) {
        queueControl(CancelWrappedOfOwner, kFillIn);
        queueControl(CancelWrappedOfOwner, kFillOut);
    }
    fillPattern = n;
    float p = float(position < 0.0 ? position + L : position);
    float d = s - p;
    // Brings d into [0, L]. With L 4, s 0 and position 5, d goes from -5 to 3 and ends at 2.999,
    // so switch-in is due in 2.999 beats and switch-back in 6.999.
    for (int32_t k = 0; d < 0.0f && L > 0.0f && k < 1000; ++k)
        d += L;
    for (int32_t k = 0; d > L && L > 0.0f && k < 1000; ++k)
        d -= L;
    if (d > 0.0f)
        d -= 0.001f;
    uint8_t rec[16] = {};
    rec[0] = QueuedMidiEvent::WrappedMidi;
    const int32_t dueAt = QueuedMidiEvent::dueOffset(QueuedMidiEvent::WrappedMidi);
    const int32_t ownerAt = QueuedMidiEvent::ownerOffset(QueuedMidiEvent::WrappedMidi);
    zel::storeLE32(rec + dueAt, uint32_t(clampedFrames(d * samplesPerBeat)));
    zel::storeLE32(rec + ownerAt, kFillIn);
    queueEvent(rec);
    zel::storeLE32(rec + dueAt, uint32_t(clampedFrames((L - s + d) * samplesPerBeat)));
    zel::storeLE32(rec + ownerAt, kFillOut);
    queueEvent(rec);
    fillState = 1;
}

void PolyPhraseSeq::noteOn(const uint8_t* m, int32_t k, int32_t v)
{
    // Keys below kBaseKey are ignored. The next 12 keys select patterns, and higher keys transpose
    // or are passed through, depending on keyMode.
    if (k < kBaseKey)
        return;
    // While recording, key presses are recorded. Presses replayed by serviceRequests set
    // servicingPress, so they still select patterns instead.
    if (recording && !servicingPress) {
        recordNote(k, v);
        if (k >= kBaseKey + 12)
            toChildren(m);
        return;
    }
    if (k >= kBaseKey + 12 && keyMode == 2) {
        toChildren(m);
        return;
    }
    // The active scale is reset to the base scale, then overridden by the current transpose key's
    // scale code, if it has one.
    activeScaleType = scaleType;
    activeScaleRoot = scaleRoot;
    setActiveScale(transposeKey);
    scaleAnnounce = true;
    const int32_t oldPattern = currentPattern;
    const bool wasRunning = running;
    bool fillStart = false;
    float fillEnd = 0.0f, fillFirst = 0.0f;
    if (k < kBaseKey + 12) {
        const int32_t n = k - kBaseKey;
        // Fill mode: an empty fill is ignored. While running, the fill is scheduled unless one is
        // already playing. When stopped, playback starts directly in the fill pattern, and a
        // switch-back is queued for the end of its loop.
        if (fillMode[n] == 1) {
            if (live[n].count == 0)
                return;
            if (running) {
                if (fillState < 2)
                    fillKey(n);
                return;
            }
            fillState = 2;
            fillPattern = n;
            currentPattern = n;
            playing = &live[n];
            const float L = live[n].loopEnd - live[n].loopStart;
            fillEnd = L > 0.0f ? L - 0.001f : 0.0f;
            const int32_t first = liveLoopStart[n];
            fillFirst = first >= 0 ? live[n].notes[first].start : 0.0f;
            fillStart = true;
        } else if (fillState > 0) {
            returnPattern = n;
            return;
        } else {
            currentPattern = n;
            choosePlaying();
            publishPhraseName();
            audioChanged();
            patternSwitched = true;
        }
    } else {
        const int32_t i = k - kBaseKey - 12;
        int32_t t = k;
        if (i < kKeys) {
            // The target pitch comes from the key table, as pitchClass + 12·octave above kBaseKey.
            // transpose is its offset from kBaseKey+24, so pitch class 2 in octave 2 gives
            // transpose 2. Indexes of kKeys or more use the raw key.
            t = keyField(keyTable[i].pitchClass) + 12 * keyField(keyTable[i].octave) + kBaseKey;
            setActiveScale(i);
        }
        if (keyMode == 1) {
            const int32_t old = transpose;
            transposeKey = i;
            transpose = t - kBaseKey - 24;
            updateTransposeText();
            if (wasRunning) {
                if (transpose == old)
                    return;
                // A changed transpose while running cancels queued notes so that resync
                // reschedules them transposed. Short phrases instead send the semitone difference
                // as a float, so sounding notes shift in place.
                if (!shortPhrase) {
                    queueControl(CancelAllButWrapped);
                } else {
                    uint8_t msg[8] = {};
                    zel::storeLE32(msg, 32);
                    const float diff = float(transpose - old);
                    std::memcpy(msg + 4, &diff, 4);
                    toChildren(msg);
                    keepSounding = true;
                }
                audioChanged();
            }
        }
    }
    // While sustained, keys are not tracked, so their release cannot stop playback.
    if (!sustained)
        heldKeys.addNote(k);
    lastTriggerVelocity = uint8_t(v);
    if (!running) {
        if (!fillStart)
            choosePlaying();
        running = true;
        // "play" is sent to the instance only while sendingPlay is set. For a fill start, it is
        // preceded by "wish" with the fill's first note time.
        if (sendingPlay) {
            if (fillStart)
                tellInstance(fourCC("wish"), &fillFirst, 4);
            const uint8_t on = 1;
            tellInstance(fourCC("play"), &on, 1);
        }
        if (fillStart) {
            // If the host is already at fillFirst within the bar, the switch-back time is
            // shortened by fillFirst.
            const double h = streamInfo->getPosition() - streamInfo->getBarStart();
            if (std::fabs(h - double(fillFirst)) < 0.001)
                fillEnd -= fillFirst;
            uint8_t rec[16] = {};
            rec[0] = QueuedMidiEvent::WrappedMidi;
            zel::storeLE32(rec + QueuedMidiEvent::dueOffset(QueuedMidiEvent::WrappedMidi),
                           uint32_t(clampedFrames(fillEnd * samplesPerBeat)));
            zel::storeLE32(rec + QueuedMidiEvent::ownerOffset(QueuedMidiEvent::WrappedMidi), kFillOut);
            queueEvent(rec);
        }
        position = syncedStartPosition(true, false);
        if (patch) {
            const float start = float(position);
            patch->setProperty(fourCC("strt"), &start, 4);
        }
    } else if (currentPattern != oldPattern) {
        // A pattern switch while running re-syncs to the host. A note-on on the second MIDI
        // channel (0x91) keeps the current position instead.
        position = syncedStartPosition(false, m[0] == 0x91);
    }
    resync();
    if (running)
        stopPending = false;
}

void PolyPhraseSeq::noteOff(int32_t k)
{
    if (k < kBaseKey)
        return;
    if (recording && !servicingRelease) {
        recordNote(k, 0);
        if (k >= kBaseKey + 12) {
            const uint8_t m[3] = {0x80, uint8_t(k), 0};
            toChildren(m);
        }
        return;
    }
    if (k >= kBaseKey + 12 && keyMode == 2) {
        const uint8_t m[3] = {0x80, uint8_t(k), 0};
        toChildren(m);
        return;
    }
    heldKeys.removeNote(k);
    // Releasing the last key requests a stop unless latch or sustain holds playback; stopOnRelease
    // forces the stop. The actual stop happens in serviceRequests.
    if (heldKeys.empty() && ((!latch && !sustained) || stopOnRelease)) {
        stopPending = true;
    } else if (latch) {
        return;
    }
    // A released key while others are held: nothing is cancelled, the
    // phrase plays on for the keys still down.
}

bool PolyPhraseSeq::handleMidi(const uint8_t* m)
{
    // Dispatches on the status nibble and returns true for every message. A velocity-0 note-on
    // counts as a release, as MIDI defines.
    const int32_t status = m[0] & 0xF0, k = m[1] & 0x7F, v = m[2];
    switch (status) {
    case 0x30:
        toChildren(m);
        return true;
    case 0xB0:
        if (k == 64) {
            // Sustain counts as down above 100. Releasing it stops playback when nothing is
            // latched and no keys are held.
            sustained = v > 100;
            if (running && v <= 100 && !latch && heldKeys.empty())
                stopNow();
            updateButtonState();
            return true;
        }
        // All Sound Off (CC 120) and All Notes Off (CC 123) also stop the sequencer, and are still
        // forwarded to the children.
        if (k == 120 || k == 123)
            stopNow();
        toChildren(m);
        return true;
    case 0x10:
    case 0x90:
        if (v > 0)
            noteOn(m, k, v);
        else
            noteOff(k);
        return true;
    case 0x80:
        noteOff(k);
        return true;
    default:
        toChildren(m);
        return true;
    }
}

bool PolyPhraseSeq::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!active)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    takeEdits(); // a key plays the newest phrases
    return handleMidi(bytes);
}

void PolyPhraseSeq::transportChanged(uint32_t flags, double amount)
{
    qxDSP::transportChanged(flags, amount);
    // Timing is re-read only when the host reports a positive tempo and rate.
    if (streamInfo && streamInfo->getTempo() > 0.0 && streamInfo->getQuartersPerSample() > 0.0)
        takeTiming();
    // Flag 2 means the host stopped, which stops playback here too; flag 4 means the host started.
    if (flags & 2) {
        hostPlaying = false;
        stopNow();
    } else if (flags & 4) {
        hostPlaying = true;
    }
    // When playback is not driven by the play message, a host jump of more than 0.01 or a host
    // start re-aligns position and reschedules.
    if (!sendingPlay && running && (amount > 0.01 || amount < -0.01 || (flags & 4))) {
        position = syncedStartPosition(false, false);
        resync();
    }
}

void PolyPhraseSeq::serviceRequests(bool reset)
{
    // Reset stops playback and drops pending press, audition and timing-refresh requests before
    // any other request is looked at.
    if (reset) {
        if (stopPending || running)
            stopNow();
        pendingPress = -1;
        pendingAudition = -1;
        timingRefresh = false;
        if (sustained) {
            sustained = false;
            updateButtonState();
        }
        return;
    }
    // Each request from another thread is consumed by an atomic exchange, so it is handled exactly
    // once, in the fixed order below.
    if (clearHeld.exchange(false))
        heldKeys.clear();
    if (const int32_t p = selectRequest.exchange(-1); p >= 0 && p < kPatternCount) {
        heldKeys.clear();
        currentPattern = p;
        choosePlaying();
        if (running)
            resync();
    }
    if (const int32_t t = transposeRequest.exchange(INT32_MIN); t != INT32_MIN) {
        transpose = t;
        updateTransposeText();
        if (running)
            resync();
    }
    if (const int32_t r = recordRequest.exchange(-1); r >= 0)
        recordOn(r == 1);
    // A play request becomes a pending press of the current pattern with sustain on, which is
    // replayed further down in this same call.
    if (playRequest.exchange(false)) {
        heldKeys.clear();
        pendingPress = currentPattern;
        sustained = true;
        updateButtonState();
    }
    if (stopPropertyRequest.exchange(false)) {
        sustained = false;
        if (recording)
            recordOn(false);
        updateButtonState();
        stopNow();
    }
    // If keys are still held, stopOnRelease is set before stopping.
    if (q2zzRequest.exchange(false)) {
        if (!heldKeys.empty())
            stopOnRelease = true;
        stopNow();
    }
    if (stopRequest.exchange(false))
        stopNow();
    if (activeOff.exchange(false) && running)
        stopPending = true;
    if (latchReleased.exchange(false)) {
        if (running && heldKeys.empty())
            stopNow();
        sustained = false;
        updateButtonState();
    }
    // Resets transpose. When only transpose keys are held, and neither latch nor sustain holds
    // playback, it clears the held keys and stops.
    if (playNotesChosen.exchange(false)) {
        transpose = 0;
        bool triggerHeld = false;
        for (int32_t i = 0; i < heldKeys.count; ++i)
            triggerHeld = triggerHeld || heldKeys.notes[i] < kBaseKey + 12;
        if (running && !latch && !sustained && !heldKeys.empty() && !triggerHeld) {
            heldKeys.clear();
            stopNow();
        }
        updateTransposeText();
    }
    // An outdated processed phrase is rebuilt while running. A timing refresh then re-runs the
    // host-start path of transportChanged and resyncs.
    if (running && processedOutdated && !stopPending) {
        choosePlaying();
        timingRefresh = true;
    }
    processedOutdated = false;
    if (running && timingRefresh.exchange(false)) {
        transportChanged(4, 0.0);
        resync();
    }
    if (resyncRequest.exchange(false) && running)
        resync();
    // Pending stops are carried out after the other requests and before the replayed press, so a
    // press in the same block starts playback again.
    if (stopPending)
        stopNow();
    // Replayed presses and releases go through handleMidi with the servicing flags set, so
    // recording mode does not capture them.
    if (const int32_t n = pendingPress.exchange(-1); n >= 0 && n < kPatternCount) {
        const uint8_t m[3] = {0x90, uint8_t(kBaseKey + n), lastTriggerVelocity};
        servicingPress = true;
        handleMidi(m);
        servicingPress = false;
        pressedByRequest = n;
    }
    if (const int32_t n = pendingRelease.exchange(-1); n >= 0 && n < kPatternCount) {
        const uint8_t m[3] = {0x80, uint8_t(kBaseKey + n), 0};
        servicingRelease = true;
        handleMidi(m);
        servicingRelease = false;
    }
    // Auditions key i+48 at velocity 100, with parameters 0.5, 1 and 1. The note sounds until an
    // audition-off request sends its note-off.
    if (const int32_t i = pendingAudition.exchange(-1); i >= 0 && i < kKeys) {
        uint8_t msg[48] = {};
        msg[0] = 0x60;
        msg[1] = uint8_t(i + 48);
        msg[2] = 100;
        msg[3] = 1;
        const float one = 1.0f, half = 0.5f;
        std::memcpy(msg + 12, &one, 4);
        std::memcpy(msg + 32, &half, 4);
        std::memcpy(msg + 36, &one, 4);
        std::memcpy(msg + 40, &one, 4);
        toChildren(msg);
        auditionKey = i;
    }
    if (pendingAuditionOff.exchange(-1) >= 0)
        send3(0x80, uint8_t(auditionKey + 48), 100);
}

float PolyPhraseSeq::recordPosition() const
{
    // When stopped, the position is the synced start. A negative value is wrapped forward by one
    // loop length.
    float p = running ? float(position) : syncedStartPosition(true, false);
    if (p < 0.0f)
        p += loopLength();
    return p;
}

void PolyPhraseSeq::recordOn(bool on)
{
    // Clears the recording flag on every note, so no note stays open across a mode change.
    recording = on;
    shownRecording = on;
    eraseHeld = false;
    PhraseRecord& P = live[currentPattern];
    for (int32_t i = 0; i < P.count; ++i)
        P.notes[i].flags &= ~PhraseNote::kRecording;
    stateChanged = true;
    if (!on && running && !latch && !sustained)
        stopNow();
    // The record grid is 1/64 beat by default. When the instance's "auqu" property is a nonzero
    // single byte, editGrid is halved until it is 0.4 or less: 1 becomes 0.5, then 0.25.
    recordGrid = 1.0f / 64.0f;
    int32_t size = 0;
    qxDSP* instance = patch ? patch->getOwner() : nullptr;
    const auto* answer = instance && on ? static_cast<const uint8_t*>(instance->getProperty(fourCC("auqu"), &size))
                                        : nullptr;
    if (answer && size == 1 && answer[0]) {
        float g = editGrid;
        while (g > 0.4f)
            g *= 0.5f;
        recordGrid = g;
    }
    choosePlaying();
}

void PolyPhraseSeq::recordNote(int32_t k, int32_t v)
{
    PhraseRecord& P = live[currentPattern];
    const float g = recordGrid;
    const uint8_t on = 1;
    // Pattern keys held while recording act as erase and silence the children with All Notes Off.
    if (v > 0) {
        if (k < kBaseKey + 12) {
            eraseHeld = true;
            send3(0xB0, 0x7B, 0);
            return;
        }
        if (P.count >= PhraseRecord::kMaxNotes)
            return;
        if (!running) {
            sendingPlay = true;
            tellInstance(fourCC("play"), &on, 1);
            sendingPlay = false;
        }
        const float p = recordPosition();
        // Rounds to the nearest grid line: p 1.03 with g 0.25 gives floor(4.62)·0.25 = 1.0. A
        // start within one grid step of loopEnd goes to loopStart.
        float q = std::floor((p + g / 2.0f) / g) * g;
        if (q > P.loopEnd - g)
            q = P.loopStart;
        int32_t i = PE::appendNote(P, k - PhraseNote::kMidiKeyOffset, q, float(v) / 127.0f, g);
        P.notes[i].flags |= PhraseNote::kRecording;
        // A first recorded note starts playback at its own position with sustain on, so recording
        // continues after the key is released.
        if (!running) {
            position = q;
            running = true;
            sustained = true;
            tellInstance(fourCC("play"), &on, 1);
        }
        // sortNotes returns the note's new index. removeOverlapping returns the index kept as
        // lastInsertedNote for the matching release.
        i = PE::sortNotes(P, i);
        lastInsertedNote = PE::removeOverlapping(P, i);
    } else {
        if (k < kBaseKey + 12) {
            eraseHeld = false;
            return;
        }
        if (!running)
            tellInstance(fourCC("play"), &on, 1);
        int32_t i = 0;
        // The release is matched to the open recording note with key k - 48. If no such note
        // exists, nothing is changed.
        while (i < P.count && !((P.notes[i].flags & PhraseNote::kRecording) && P.notes[i].key == k - 48))
            ++i;
        if (i == P.count) {
            audioChanged();
            return;
        }
        PhraseNote& note = P.notes[i];
        // Flags are cleared before the length checks, so even a rejected release closes the note
        // at its current length.
        note.flags = 0;
        const float p = recordPosition();
        float q = std::floor((p + g / 2.0f) / g) * g;
        q = q > P.loopEnd ? P.loopEnd : q;
        const float length = q - note.start;
        // The length runs from the start to the rounded release, capped at loopEnd. It is kept
        // only if it is at least one grid step and grows no more than recordGrowthLimit past the
        // current length.
        if (!(length > 0.0f && length >= g && length <= note.length + recordGrowthLimit))
            return;
        note.length = length;
        if (!running) {
            position = p;
            running = true;
            tellInstance(fourCC("play"), &on, 1);
        }
        PE::sortNotes(P, -1);
        PE::removeOverlapping(P, lastInsertedNote);
    }
    // After every accepted edit, the loop start is recached, a copy goes to the editor, and the
    // schedule is rebuilt.
    liveLoopStart[currentPattern] = PE::loopStartNote(P);
    toEditor.writable().pattern = currentPattern;
    toEditor.writable().record = P;
    toEditor.publish();
    recordedBack = true;
    resync();
    audioChanged();
}

void PolyPhraseSeq::growRecordedNotes(int32_t frames)
{
    PhraseRecord& P = live[currentPattern];
    const float g = recordGrid;
    // Allows growth of two blocks' worth of beats, and always more than one grid step.
    recordGrowthLimit = 2.0f * float(frames) / samplesPerBeat;
    if (recordGrowthLimit < g)
        recordGrowthLimit = g + 0.01f;
    const float p = recordPosition();
    const float q = std::floor((p + g / 2.0f) / g) * g;
    bool changed = false;
    for (int32_t i = 0; i < P.count; ++i) {
        PhraseNote& note = P.notes[i];
        if (!(note.flags & PhraseNote::kRecording))
            continue;
        const float s = note.start;
        // Each open note is extended to the rounded current position, or to loopEnd once that
        // position has wrapped before the note's start.
        const float e = q >= s ? q : P.loopEnd;
        const float length = e - s;
        if (length >= g && length - note.length <= recordGrowthLimit && length != note.length) {
            note.length = length;
            changed = true;
        }
        // Notes that start after the current position are closed, which ends their recording.
        if (s > q)
            note.flags = 0;
    }
    if (changed) {
        PE::removeOverlapping(P, -1);
        toEditor.writable().pattern = currentPattern;
        toEditor.writable().record = P;
        toEditor.publish();
        recordedBack = true;
        audioChanged();
    }
}

void PolyPhraseSeq::mirror()
{
    shownRunning = running;
    shownPosition = float(position);
    shownLoopStart = playing->loopStart;
    shownLoopEnd = playing->loopEnd;
    shownPattern = currentPattern;
    shownLastPlayed = lastPlayedNote;
    // shownActiveScale packs the scale type above the root in the low byte.
    shownBeat = saturatedInt(std::fmod(position + 4.0, 4.0));
    shownActiveScale = (activeScaleType << 8) | activeScaleRoot;
    uint32_t words[4] = {};
    // Sounding keys become a 128-bit mask: key k sets bit k&31 of word k>>5, so key 60 sets bit 28
    // of word 1.
    for (int32_t i = 0; i < soundingKeys.count; ++i) {
        const int32_t k = soundingKeys.notes[i] & 0x7F;
        words[k >> 5] |= 1u << (k & 31);
    }
    for (int32_t w = 0; w < 4; ++w)
        shownSounding[w] = words[w];
}

int64_t PolyPhraseSeq::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames <= 0)
        return 0;
    int32_t size = 0;
    // The master groove is accepted only as 64 bytes, 16 floats, and is copied only when it
    // differs from the stored one.
    const void* groove = patch ? patch->getProperty(fourCC("mgrv"), &size) : nullptr;
    const bool had = haveMasterGroove;
    haveMasterGroove = groove && size == 64;
    if (haveMasterGroove && std::memcmp(masterGroove, groove, 64) != 0) {
        std::memcpy(masterGroove, groove, 64);
        grooveChanged = true;
    }
    // The shown groove is recomputed at each of the 16 sixteenths only when the groove or its
    // presence changed.
    if (grooveChanged.exchange(false) || had != haveMasterGroove)
        for (int32_t j = 0; j < 16; ++j)
            shownGroove[j] = grooveOffset(float(j) * 0.25f) * grooveDepth;
    // Order matters: edits and requests are applied before queued events fire, and position
    // advances only after events were timed against the old position.
    takeEdits();
    if (resetRequest.exchange(false))
        serviceRequests(true);
    serviceRequests(false);
    processQueued(context, channels, frames, flags, offset);
    if (running) {
        position += double(frames) * double(beatsPerSample);
        // With no note to wait for, or an empty phrase, position wraps here, because no EngineNote
        // event will wrap it.
        if (noNextNote && position >= playing->loopEnd)
            position -= loopLength();
        if (playing->count == 0 && position > playing->loopEnd)
            position -= loopLength();
    }
    if (shownRunning.load(std::memory_order_relaxed) != running)
        stateChanged = true;
    // The guard's clock moves on by the block length, so trigger times checked in the next block
    // are relative to that block's start.
    guard.advance(float(frames) * secondsPerSample);
    if (recording)
        growRecordedNotes(frames);
    mirror();
    return 0;
}

} // namespace Zel::Q2
