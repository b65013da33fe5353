/*
 * Drives the chord sequencer's playback from the audio block. process() copies the master groove,
 * runs preRender to act on atomic requests, drains the event queue through processQueued and
 * onQueuedEvent, advances frame timers and publishes shown* mirrors for the editor. resync()
 * places the clock inside the loop and scheduleEvent() queues the next step as a note-on plus its
 * note-off, each tagged with an Owner. When the note-on step fires, onQueuedEvent plays it through
 * playStep and schedules the following start event, wrapping at loop end. Slots record which
 * output notes belong to each step key so releaseSlot can end them.
 */
#include "ChordProcessor.h"

#include "Q2Patch.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace CP = ChordProcessorParameters;
using zel::fourCC;

namespace {
// Frame counts for the timers advanced in process(): a timer at -1 is idle, and counting starts
// once code sets it to 0, as stop() does for forgetTimer.
constexpr int32_t kCaptureFrames = 5000;
constexpr int32_t kForgetFrames = 70000;
constexpr int32_t kStopFrames = 100;
constexpr int32_t kOnsetFrames = 5000;

// Owner tag stored in each queued record; onQueuedEvent dispatches on it and
// queueControl(CancelOwner, ...) drops pending records of one owner.
enum Owner : uint8_t { DirectChord = 0, NoteOnStep = 1, NoteOffStep = 2, StrumNote = 3, DelayedStart = 4 };

// Register cycles by chord size n = 1 … 10: R0 columns 0-3, R1 columns 0-1.
constexpr int8_t kR0[10][4][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}}, {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 3, 3, 3}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 4, 3, 4}}, {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 2, 3}, {4, 5, 4, 5}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 5, 6}}, {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 7, 6}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 4}, {6, 7, 8, 7}}, {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 8}},
};
// Like kR0 above, indexed [n - 1][column][step], with step cycling 0–3 through nextRegister's
// counters. Every entry is below n, so a result is a valid index into the n sorted notes; e.g. kR1
// for n = 4, column 0 yields 1, 2, 1, 2.
constexpr int8_t kR1[10][2][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 1, 1, 1}, {1, 1, 1, 1}}, {{1, 1, 1, 1}, {2, 2, 2, 2}},
    {{1, 2, 1, 2}, {3, 3, 3, 3}}, {{1, 2, 1, 2}, {3, 4, 3, 4}}, {{1, 2, 3, 2}, {4, 5, 4, 5}},
    {{1, 2, 3, 2}, {4, 5, 6, 5}}, {{1, 2, 3, 2}, {4, 5, 6, 7}}, {{1, 2, 3, 4}, {5, 6, 7, 8}},
    {{2, 3, 4, 5}, {6, 7, 8, 9}},
};
// Seventeen entries so grooveOffset can read t[i + 1] for i up to 15; the last entry repeats the
// first, so the interpolation wraps at four quarters.
constexpr float kLaidBack[17] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f,
                                 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f};
constexpr float kAhead[17] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f,
                              0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f, 0.4f};

// Start events with key 0 are skipped when looking for a first event, though onQueuedEvent's
// next-event scan still schedules them.
bool playable(const ChordEvent& e) { return e.status == ChordEvent::kStart && e.key != 0; }

// The first note-off of the key after event i, or -1.
int32_t nextNoteOff(const ChordRecord& r, int32_t i)
{
    for (int32_t j = i + 1; j < r.count; ++j)
        if (r.events[j].status == ChordEvent::kEnd && r.events[j].key == r.events[i].key)
            return j;
    return -1;
}
} // namespace

// ---- the block ----

void ChordProcessor::takePatterns()
{
    // Takes every pattern handed to the audio side, but resyncs only when the current one changed
    // or a resync was requested, and only while playing. If the current pattern changed,
    // short-circuit skips the exchange, so a pending resyncRequest stays set for a later block.
    bool currentChanged = false;
    for (int32_t p = 0; p < kPatternCount; ++p)
        if (toAudio[p].take() && p == currentPattern)
            currentChanged = true;
    if ((currentChanged || resyncRequest.exchange(false)) && playing)
        resync();
}

void ChordProcessor::preRender(int32_t flag)
{
    takePatterns();
    if (stopRequest.exchange(false)) {
        editorStarted = false;
        stop();
        updateIndicator();
    }
    if (latchChanged.exchange(false)) {
        if (!latch && playing && held.empty())
            stop();
        updateIndicator();
    }
    if (onsetValuesChanged.exchange(false))
        recomputeOnsetValues();
    // Another thread may request a pass with a different flag; exchange resets the request to -1
    // first, so the nested call sees none and the recursion goes one level deep.
    const int32_t prer = prerRequest.exchange(-1);
    if (prer >= 0 && prer != flag)
        preRender(prer);
    // Flag 0 is the normal per-block pass; any other flag stops playback, drops a pending speed
    // change and clears the editor-started state.
    if (flag == 0) {
        if (playing && speedChanged.exchange(false)) {
            readTiming();
            resync();
        }
        // A start from the editor clears held notes and feeds a note-on for the current pattern's
        // key (kKeyThreshold + pattern) to midiEvent with skipRegistration set.
        if (editorStartRequest.exchange(false)) {
            held.clear();
            pendingPress.store(currentPattern);
            editorStarted = true;
            updateIndicator();
            const int32_t key = kKeyThreshold + currentPattern;
            const uint8_t on[3] = {0x90, uint8_t(key), uint8_t(editorVelocity)};
            pendingPress.store(-1);
            pressedKey = key;
            skipRegistration = true;
            midiEvent(on, 0, 0);
        }
        if (editorTrigger.exchange(false)) {
            editorStarted = true;
            skipRegistration = true;
            updateIndicator();
        }
        // A pattern press from the editor becomes a note-on at kKeyThreshold + press; the key
        // stays in pressedKey so a later pendingRelease sends the matching note-off.
        const int32_t press = pendingPress.exchange(-1);
        if (press >= 0 && press < kPatternCount) {
            pressedKey = kKeyThreshold + press;
            const uint8_t on[3] = {0x90, uint8_t(pressedKey), uint8_t(editorVelocity)};
            midiEvent(on, 0, 0);
        }
        if (pendingRelease.exchange(false) && pressedKey >= 0) {
            const uint8_t off[3] = {0x80, uint8_t(pressedKey), 0};
            midiEvent(off, 0, 0);
        }
    } else {
        if (playing)
            stop();
        speedChanged.store(false);
        if (editorStarted) {
            editorStarted = false;
            updateIndicator();
        }
    }
    // Create mode rebuilds the chord and DetectCorrect redetects it; every mode then restarts the
    // chord, resyncs the schedule and announces the result.
    if (revoiceRequest.exchange(false)) {
        if (chordMode == CP::Create)
            createChord(true);
        else if (chordMode == CP::DetectCorrect)
            detectChord();
        startChord();
        resync();
        announceChord();
    }
}

int64_t ChordProcessor::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        return 0;
    int32_t size = 0;
    Q2Patch* owningPatch = getPatch();
    // The master groove is used only when the patch property is exactly 64 bytes; otherwise
    // haveMasterGroove stays false and groove mode 0 adds no offset.
    const void* groove = owningPatch ? owningPatch->getProperty(fourCC("mgrv"), &size) : nullptr;
    haveMasterGroove = groove && size == 64;
    if (haveMasterGroove)
        std::memcpy(masterGroove, groove, 64);
    // Requests are applied before queued events run, so a stop or resync from them takes effect in
    // this block.
    preRender(0);
    processQueued(context, channels, frames, flags, offset);
    if (onsetCounter >= 0 && onsetCounter < kOnsetFrames)
        onsetCounter += frames;
    // Once captureTimer reaches kCaptureFrames the current voices become the reference, but only
    // when every reference voice is empty (-1).
    if (captureTimer >= 0) {
        captureTimer += frames;
        if (captureTimer >= kCaptureFrames) {
            captureTimer = -1;
            bool empty = true;
            for (int32_t v : referenceVoices)
                empty = empty && v < 0;
            if (empty)
                std::memcpy(referenceVoices, voices, sizeof voices);
        }
    }
    // forgetTimer, started by stop(), clears the reference voices after kForgetFrames.
    if (forgetTimer >= 0) {
        forgetTimer += frames;
        if (forgetTimer >= kForgetFrames) {
            forgetTimer = -1;
            for (int32_t& v : referenceVoices)
                v = -1;
        }
    }
    clock.frames += frames;
    // Past kStopFrames the timer stops playback; onQueuedEvent also refuses note-on steps while it
    // is beyond that limit.
    if (stopTimer >= 0) {
        stopTimer += frames;
        if (stopTimer > kStopFrames) {
            stopTimer = -1;
            if (playing)
                stop();
        }
    }
    if (shownPlaying.load() != playing) {
        shownPlaying.store(playing);
        transportChangedFlag.store(true);
    }
    if (playing) {
        listActiveNotes();
        modelChangedFlag.store(true);
    }
    // Mirrors for the editor's reads.
    const ChordRecord& r = current();
    const float f = speed();
    const double p = playPosition();
    shownPosition.store(float(p));
    shownJustStarted.store(justStarted);
    // Loop length in clock units: record positions are divided by the speed factor, so a 0–8 loop
    // at factor 2 spans 4.
    const double loopLength = double(r.loopEnd - r.loopStart) / f;
    // Before playback has begun the mirror shows where a start would land, and a position before
    // loop start is moved one loop forward. shownCurp is -1 when neither playing nor just started;
    // shownLoopFrames holds the frames left to loop end while playing, else -1.
    double q = justStarted && !playing ? computePlayPosition(true) : p;
    if (q < r.loopStart / f)
        q += loopLength;
    shownCurp.store(playing || justStarted ? float(q - r.loopStart / f) : -1.0f);
    shownLoopFrames.store(playing ? dueFrames((r.loopEnd / f - q) * samplesPerQuarter) : -1);
    return 0;
}

void ChordProcessor::readTiming()
{
    // Timing is taken from the stream only when tempo and quarters-per-sample are positive.
    // clock.rebase receives the previous quartersPerSample because it is called before the new
    // rate is stored.
    if (streamInfo && streamInfo->getTempo() > 0.0 && streamInfo->getQuartersPerSample() > 0.0) {
        barLength = PhraseFiles::foldBarLength(streamInfo->getBarLength());
        clock.rebase(quartersPerSample);
        quartersPerSample = streamInfo->getQuartersPerSample();
        samplesPerQuarter = streamInfo->getSamplesPerQuarter();
        shownSamplesPerQuarter.store(samplesPerQuarter);
    }
}

void ChordProcessor::transportChanged(uint32_t flags, double amount)
{
    Q2MidiPartArp::transportChanged(flags, amount);
    readTiming();
    // Flag bit 2 stops playback; bit 8 while playing moves the clock to the synced position and
    // reschedules.
    if (flags & 2) {
        stop();
    } else if ((flags & 8) && playing) {
        clock.reset(computePlayPosition(false));
        resync();
    }
}

void ChordProcessor::updateIndicator()
{
    // Latch takes precedence over an editor start: 2, then 1, else 0.
    shownIndicator.store(latch ? 2 : (editorStarted ? 1 : 0));
    transportChangedFlag.store(true);
}

void ChordProcessor::stop()
{
    // Tells the instance 'play' 0 only if a play message was sent before, starts the forget timer,
    // empties the queue, sends controller 123 (MIDI all notes off), sets every slot byte and
    // sequenced voice to -1 and drops any pending revoice request.
    playing = false;
    if (sentPlay) {
        sentPlay = false;
        const uint8_t zero = 0;
        tellInstance(fourCC("play"), &zero, 1);
    }
    forgetTimer = 0;
    justStarted = false;
    updateIndicator();
    pendingStart = false;
    queueControl(ClearQueue, 0);
    lastSlot = -1;
    createdKey = -1;
    send3(0xB0, 123, 0);
    std::memset(slots, -1, sizeof slots);
    for (int32_t& v : sequencedVoices)
        v = -1;
    revoiceRequest.store(false);
    activeCount.store(0, std::memory_order_release);
    modelChangedFlag.store(true);
    patternChangedFlag.store(true);
}

void ChordProcessor::listActiveNotes()
{
    const ChordRecord& r = current();
    const double f = speed();
    double p = playPosition();
    if (p < r.loopStart / f)
        p += double(r.loopEnd - r.loopStart) / f;
    int32_t n = 0, ordinal = 0;
    // ordinal counts every start event, muted ones too, so published values number start events in
    // record order. A note counts as active from its start until 0.01 past its note-off, at most
    // kActiveCapacity are published, and the count is stored with release after the entries.
    for (int32_t i = 0; i < r.count; ++i) {
        const ChordEvent& e = r.events[i];
        if (e.status != ChordEvent::kStart)
            continue;
        const int32_t off = nextNoteOff(r, i);
        if (!(e.flags & ChordEvent::kMuted) && off >= 0 && e.position / f <= p &&
            p < r.events[off].position / f + 0.01 && n < kActiveCapacity)
            activeNotes[n++].store(int8_t(ordinal), std::memory_order_relaxed);
        ++ordinal;
    }
    activeCount.store(n, std::memory_order_release);
}

// ---- positions and schedule ----

double ChordProcessor::computePlayPosition(bool starting) const
{
    const ChordRecord& r = current();
    const double f = speed();
    // h is the stream's distance from the bar start scaled by the speed factor into record units;
    // the result is divided by the factor again for the clock.
    const double h = streamInfo ? (streamInfo->getPosition() - streamInfo->getBarStart()) * f : 0.0;
    const double s = r.loopStart, e = r.loopEnd, l = barLength;
    const double p = playPosition();
    double q;
    switch (syncMode) {
    // Case 0 follows the loop length, falling back to the bar length when the loop is shorter than
    // a bar or longer than 16; e.g. s = 0, e = 8, bar 4, h = 9 gives q = 1. Positions within 0.02
    // of the wrap point are pulled back by one length.
    case 0: {
        double lambda = e - s;
        if (lambda < l || lambda > 16.0)
            lambda = l;
        q = std::fmod(h, lambda) + s;
        if (q > lambda - 0.02)
            q -= lambda;
        break;
    }
    // Case 1 keeps the offset within the bar: when starting it is added to loop start, otherwise
    // it replaces the in-bar part of the current position while keeping its bar number.
    case 1: {
        const double rest = std::fmod(h, l);
        if (starting) {
            q = rest + s;
            if (q > l - 0.02)
                q -= l;
        } else {
            q = rest + std::trunc(p / l) * l;
        }
        break;
    }
    // Case 2 does the same on a one-quarter grid; any other mode starts at loop start or keeps the
    // current position.
    case 2: {
        const double rest = std::fmod(h, 1.0);
        if (starting) {
            q = rest + s;
            if (q > 0.98)
                q -= 1.0;
        } else {
            q = rest + std::trunc(p);
        }
        break;
    }
    default:
        q = starting ? s : p;
        break;
    }
    return q / f;
}

int32_t ChordProcessor::firstPlayableEvent(const ChordRecord& r) const
{
    // Returns the first playable event at or after loop start, or -1 when there is none or that
    // event lies within 0.05 of loop end or beyond it.
    for (int32_t i = 0; i < r.count; ++i) {
        const ChordEvent& e = r.events[i];
        if (!playable(e) || e.position < r.loopStart)
            continue;
        return e.position >= r.loopEnd - 0.05f ? -1 : i;
    }
    return -1;
}

void ChordProcessor::resync()
{
    const ChordRecord& r = current();
    // An empty record, a loop shorter than one quarter or no playable event stops playback instead
    // of scheduling.
    if (r.count <= 0 || r.loopEnd - r.loopStart < 1.0f || firstPlayableEvent(r) < 0) {
        stop();
        return;
    }
    // Only pending note-on steps are cancelled; queued note-offs stay so notes already sounding
    // still end.
    queueControl(CancelOwner, NoteOnStep);
    const double f = speed();
    const double s = r.loopStart / f, e = r.loopEnd / f, length = e - s;
    double p = playPosition();
    while (p < s)
        p += length;
    while (p > e)
        p -= length;
    clock.reset(p);
    nextEvent = -1;
    // The search starts slightly before the current position, by delay frames converted to
    // quarters plus 0.02, so an event falling due right now is not skipped.
    const double from = p - double(delay) * quartersPerSample - 0.02;
    for (int32_t i = 0; i < r.count; ++i) {
        const double at = r.events[i].position / f;
        if (playable(r.events[i]) && from < at && at < e) {
            nextEvent = i;
            break;
        }
    }
    // With no event left before loop end, clock.base is moved back by one loop length, as
    // onQueuedEvent does on wrap, and the first playable event is taken.
    if (nextEvent < 0) {
        if (p >= 0.0) {
            clock.base -= length;
            nextEvent = firstPlayableEvent(r);
        }
    }
    postLine("resync pos = %f, event = %d", playPosition(), nextEvent);
    if (nextEvent >= 0)
        scheduleEvent(nextEvent);
}

float ChordProcessor::grooveOffset(float x)
{
    // Returns a timing offset in quarters for position x. Modes 0, 5 and 6 interpolate a 16-step
    // table over four quarters: x = 5.3 gives u = 5.2, i = 5, w = 0.2, so Laid Back yields (0.8 *
    // 0.2 + 0.2 * 0.0) * 0.2 = 0.032. The master groove wraps its index with & 15; the built-in
    // tables use their 17th entry instead. Mode 7 scales rng.next() by 0.05 / 32767, and modes 1–4
    // go to swingShape with the grid chosen in setParameter.
    switch (grooveMode) {
    case 0: {
        if (!haveMasterGroove)
            return 0.0f;
        const float u = std::fmod(x, 4.0f) * 4.0f;
        const int32_t i = int32_t(u) & 15;
        const float w = u - float(int32_t(u));
        return (1.0f - w) * masterGroove[i] + w * masterGroove[(i + 1) & 15];
    }
    case 5:
    case 6: {
        const float* t = grooveMode == 5 ? kLaidBack : kAhead;
        const float u = std::fmod(x, 4.0f) * 4.0f;
        const int32_t i = int32_t(u) & 15;
        const float w = u - float(int32_t(u));
        return ((1.0f - w) * t[i] + w * t[i + 1]) * 0.2f;
    }
    case 7:
        return float(rng.next()) * 0.05f / 32767.0f;
    default:
        return swingShape(x, swingGrid);
    }
}

void ChordProcessor::scheduleEvent(int32_t index)
{
    if (!playing)
        return;
    const ChordRecord& r = current();
    if (r.count <= 0) {
        stop();
        return;
    }
    const double f = speed();
    const double p = playPosition();
    // The note-on and its note-off each get their own groove and humanize offsets; a time already
    // past is clamped to 0 so the record fires at once.
    auto queueStep = [&](int32_t i, uint8_t owner) {
        const ChordEvent& e = r.events[i];
        const float at = float(e.position / f);
        double t = at + grooveOffset(at) * grooveDepth + double(rng.next()) * humanizeTiming * 0.1 / 32767.0 - p;
        t = t < 0.0 ? 0.0 : t;
        uint8_t m[16] = {QueuedMidiEvent::WrappedMidi};
        // A muted event still queues a record with zero status, which plays nothing but, as a
        // NoteOnStep, still makes onQueuedEvent schedule the next event.
        if (!(e.flags & ChordEvent::kMuted)) {
            m[1] = e.status;
            m[2] = e.key;
            m[3] = e.velocity;
            m[4] = e.mode;
        }
        // Record layout: byte 0 type, bytes 1–4 status, key, velocity and mode, bytes 8–11 frames
        // until due and bytes 12–15 owner, both little-endian.
        zel::storeLE32(m + 8, uint32_t(framesUntil(t, 0.0, samplesPerQuarter)));
        zel::storeLE32(m + 12, owner);
        queueEvent(m);
    };
    queueStep(index, NoteOnStep);
    const int32_t off = nextNoteOff(r, index);
    if (off >= 0)
        queueStep(off, NoteOffStep);
}

// ---- queued records ----

void ChordProcessor::startPlayback()
{
    // The clock is set to the synced start position; when the record has no playable event,
    // playback stays off and arpeggio state is left untouched.
    clock.reset(computePlayPosition(true));
    nextEvent = firstPlayableEvent(current());
    if (nextEvent < 0)
        return;
    playing = true;
    arpIndex = 0;
    octaveShift = 0;
    for (int32_t& c : counters)
        c = 0;
    upward = true;
    resync();
}

void ChordProcessor::onQueuedEvent(const QueuedMidiEvent& event, int32_t offset)
{
    const uint8_t* b = event.bytes;
    // Engine-note records keep their owner at byte 36 and slot at byte 40, matching playNote's
    // layout. A strum note is registered in its slot only when it fires and is forwarded
    // transposed, dropped if above 127. A direct chord note joins the note list and is forwarded
    // only outside arpeggio mode; in arpeggio mode it starts playback if stopped.
    if (event.type() == QueuedMidiEvent::EngineNote) {
        const int32_t owner = int32_t(zel::loadLE32(b + 36));
        if (owner == StrumNote) {
            const int32_t slot = int32_t(zel::loadLE32(b + 40));
            registerNote(slot, b[1]);
            const int32_t key = b[1] + transposition;
            if (key <= 127) {
                uint8_t r[32];
                std::memcpy(r, b, sizeof r);
                r[1] = uint8_t(key);
                forward(r);
            }
        } else if (owner == DirectChord) {
            addToNoteList(b[1], b[2]);
            if (!arpeggio)
                forward(b);
            else if (!playing)
                startPlayback();
        }
        return;
    }
    if (event.type() != QueuedMidiEvent::WrappedMidi)
        return;
    const int32_t owner = int32_t(zel::loadLE32(b + 12));
    // A delayed start with byte 1 equal to 10 restarts the chord, then during arpeggio playback
    // fixes held notes and reschedules.
    if (owner == DelayedStart) {
        if (b[1] == 10) {
            startChord();
            if (playing && arpeggio) {
                correctWrongNotes();
                resync();
            }
        }
        return;
    }
    if (owner != NoteOnStep && owner != NoteOffStep)
        return;
    // On a note-on step the slot of that step key is released first, so its previous notes end
    // before new ones start.
    if (b[1] == 0x90) {
        justStarted = false;
        if (!(stopTimer > kStopFrames)) {
            releaseSlot(b[2]);
            playStep(b[2], b[3], b[4], offset);
        }
    } else if (b[1] == 0x80) {
        releaseSlot(b[2]);
    }
    if (owner != NoteOnStep || !playing)
        return;
    const ChordRecord& r = current();
    // The next scan takes any start event, not only playable ones; at or past loop end it wraps to
    // the first playable event and moves clock.base back by one loop length in clock units.
    int32_t next = -1;
    for (int32_t i = nextEvent + 1; i < r.count; ++i)
        if (r.events[i].status == ChordEvent::kStart) {
            next = i;
            break;
        }
    if (next < 0 || r.events[next].position >= r.loopEnd) {
        next = firstPlayableEvent(r);
        if (next < 0)
            return;
        clock.base -= double(r.loopEnd - r.loopStart) / speed();
    }
    nextEvent = next;
    scheduleEvent(next);
}

// ---- steps ----

int32_t ChordProcessor::stepVelocity(int32_t vp)
{
    // Scales the step velocity so 90 maps to maxVelocity, capped at 127, then blends toward a
    // random value by humanizeVelocity; e.g. vp 90 with maxVelocity 100 gives 100, and with hv 0.5
    // and a random draw of 0 it gives 50.
    int32_t v = int32_t(float(vp) * float(maxVelocity) / 90.0f);
    v = v > 127 ? 127 : v;
    const float hv = humanizeVelocity;
    return int32_t((1.0f - hv) * float(v) + hv * float(rng.next()) * 127.0f / 32767.0f);
}

int32_t ChordProcessor::registerEntry(int32_t table, int32_t n, int32_t column, int32_t step)
{
    // Table 0 reads kR0 with columns 0–3, any other table kR1 with columns 0–1. n must be 1–10
    // since n - 1 picks one of ten rows; playStep returns before this when there are no notes.
    return table == 0 ? kR0[n - 1][column & 3][step & 3] : kR1[n - 1][column & 1][step & 3];
}

int32_t ChordProcessor::nextRegister(int32_t table, int32_t column, int32_t counter)
{
    // Uses the counter's current step, then advances it modulo 4, so a counter at 3 reads step 3
    // and wraps to 0. Counters 2 and 3 are shared by table-1 keys 10–13 and table-0 keys 50–51.
    const int32_t step = counters[counter];
    counters[counter] = (step + 1) & 3;
    return registerEntry(table, noteCountSorted, column, step);
}

void ChordProcessor::registerNote(int32_t slot, int32_t note)
{
    if (slot < 0 || slot >= kSlotKeys)
        return; // key 127 has no slot
    int8_t* s = slots[slot];
    // When the slot is full the last entry is overwritten.
    int32_t free = kSlotNotes - 1;
    for (int32_t i = 0; i < kSlotNotes; ++i)
        if (s[i] < 0) {
            free = i;
            break;
        }
    s[free] = int8_t(note);
    // Voices matching the note are marked as sequenced, which correctWrongNotes later compares
    // with the chord's voices.
    for (int32_t v = 0; v < Chords::kVoices; ++v)
        if (voices[v] == note)
            sequencedVoices[v] = note;
}

void ChordProcessor::releaseSlot(int32_t key)
{
    if (key < 0 || key >= kSlotKeys)
        return;
    // Releasing the most recently played slot also cancels pending strum notes, so delayed notes
    // of the released step never start.
    if (key == lastSlot)
        queueControl(CancelOwner, StrumNote);
    for (int8_t& n : slots[key]) {
        if (n < 0)
            continue;
        // Slots hold untransposed notes; transposition is added when sending the note-off, and
        // keys above 127 are skipped.
        const int32_t out = n + transposition;
        if (out <= 127)
            send3(0x80, uint8_t(out), 0);
        for (int32_t& v : sequencedVoices)
            if (v == n)
                v = -1;
        n = -1;
    }
}

void ChordProcessor::playNote(int32_t slot, int32_t note, int32_t velocity, int32_t offset)
{
    if (note < 0 || note > 127)
        return;
    lastSlot = slot;
    // An offset below 1 plays at once: the transposed note is forwarded and registered now.
    // Otherwise an untransposed StrumNote record is queued with the offset at byte 32, and
    // onQueuedEvent transposes and registers it when it fires.
    if (offset < 1) {
        const int32_t key = note + transposition;
        if (key <= 127) {
            uint8_t r[32] = {QueuedMidiEvent::EngineNote, uint8_t(key), uint8_t(velocity)};
            const float level = 1.0f;
            std::memcpy(r + 12, &level, 4);
            forward(r);
        }
        registerNote(slot, note);
        return;
    }
    uint8_t r[44] = {QueuedMidiEvent::EngineNote, uint8_t(note), uint8_t(velocity)};
    const float level = 1.0f;
    std::memcpy(r + 12, &level, 4);
    zel::storeLE32(r + 32, uint32_t(offset));
    zel::storeLE32(r + 36, StrumNote);
    zel::storeLE32(r + 40, uint32_t(slot));
    queueEvent(r);
}

void ChordProcessor::strum(int32_t key, int32_t velocity, int32_t mode, int32_t from, int32_t offset)
{
    // Pending strum notes are cancelled so a new strum replaces any unfinished one. from = 1
    // leaves out sorted[0]; mode 0 or 1 plays upward, higher modes downward.
    queueControl(CancelOwner, StrumNote);
    const int32_t n = noteCountSorted;
    const float rate = sampleRate;
    const float time = strumTime;
    int32_t running = 0;
    bool rootMoved = false;
    for (int32_t i = 0; i < n - from; ++i) {
        const int32_t at = mode <= 1 ? from + i : n - 1 - i;
        const int32_t note = sorted[at].key + 12 * octaveShift;
        int32_t delayFrames;
        // Mode 0 accumulates random gaps of rate * time * 0.5 scaled by rng.next() / 32767, except
        // that the first note in the chord's root pitch class plays at offset 0 and restarts the
        // accumulation. Other modes space notes evenly, e.g. rate 48000 and time 0.02 give notes
        // 960 frames apart.
        if (mode == 0) {
            running += int32_t(rate * float(rng.next()) * 0.5f / 32767.0f * time);
            delayFrames = running;
            if (!rootMoved && note % 12 == chordRoot) {
                rootMoved = true;
                delayFrames = 0;
                running = 0;
            }
        } else {
            delayFrames = int32_t(float(i) * rate * time);
        }
        playNote(key, note, stepVelocity(velocity), offset + delayFrames);
    }
}

void ChordProcessor::playStep(int32_t key, int32_t velocity, int32_t mode, int32_t offset)
{
    // The octave shift is reset on every step, and play ignores indices outside 0..n-1.
    octaveShift = 0;
    const int32_t n = noteCountSorted;
    auto play = [&](int32_t i) {
        if (i >= 0 && i < n)
            playNote(key, sorted[i].key + 12 * octaveShift, stepVelocity(velocity), 0);
    };
    auto wrapUp = [n](int32_t i) { return i > n - 1 ? i - n : i; };
    auto wrapDown = [n](int32_t i) { return i < 0 ? i + n : i; };
    // Keys up to 7 strum without the lowest note and need two notes; keys 14–22 strum all notes.
    if (key <= 7) {
        if (n > 1)
            strum(key, velocity, mode, 1, offset);
        return;
    }
    if (key >= 14 && key <= 22) {
        if (n > 0)
            strum(key, velocity, mode, 0, offset);
        return;
    }
    if (n == 0)
        return; // no chord note: nothing to index
    // Keys 10–13 and 48–51 cycle through register tables; 36–58 set or move arpIndex without
    // playing; 60–75 and 96–101 play from arpIndex; 84–94 play a fixed index.
    switch (key) {
    case 8:
    case 9:
        play(0);
        break;
    case 10:
    case 11:
        arpIndex = nextRegister(1, 0, 2);
        play(arpIndex);
        break;
    case 12:
    case 13:
        arpIndex = nextRegister(1, 1, 3);
        play(arpIndex);
        break;
    case 36:
        arpIndex = 0;
        break;
    case 37:
        arpIndex = n < 2 ? n - 1 : 1;
        break;
    case 38:
        arpIndex = n - 1;
        break;
    case 39:
        arpIndex = n - 2 < 0 ? 0 : n - 2;
        break;
    case 40:
    case 41:
        // Keys 40/41 step up by 1 or 2 and 42/43 down by 1 or 2, wrapping once past either end.
        arpIndex = wrapUp(arpIndex + key - 39);
        break;
    case 42:
    case 43:
        arpIndex = wrapDown(arpIndex - (key - 41));
        break;
    case 44:
    case 45:
        arpIndex = wrapUp(arpIndex + key - 43);
        // Keys 44/45 skip index 0 and stop at the top; 46/47 turn index 0 into the top.
        arpIndex = arpIndex == 0 ? 1 : arpIndex;
        arpIndex = arpIndex > n - 1 ? n - 1 : arpIndex;
        break;
    case 46:
    case 47:
        arpIndex = wrapDown(arpIndex - (key - 45));
        arpIndex = arpIndex == 0 ? n - 1 : arpIndex;
        break;
    case 48:
    case 49:
    case 50:
    case 51: {
        // Keys 48 and 49 share counter 1, while 50 and 51 use counters 2 and 3; the column is key
        // - 48.
        const int32_t counter = key <= 49 ? 1 : key - 48;
        arpIndex = nextRegister(0, key - 48, counter);
        if (key == 49 && arpIndex == 0 && n > 1)
            arpIndex = 1;
        break;
    }
    case 52:
        // Random index 0..n-1; the 0.1 margin keeps a draw of 32767 below n. Key 53 draws from
        // 1..n-1 instead.
        arpIndex = int32_t(float(rng.next()) / 32767.0f * (float(n) - 0.1f));
        break;
    case 53:
        arpIndex = n == 1 ? 0 : 1 + int32_t(float(rng.next()) / 32767.0f * (float(n) - 1.1f));
        break;
    case 54:
        octaveShift = 1;
        break;
    case 55:
        octaveShift = -1;
        break;
    case 58:
        // Ping-pong: at the top it turns to n - 2 and at the bottom to 1, so the end notes are not
        // repeated.
        if (upward) {
            ++arpIndex;
            if (arpIndex > n - 1) {
                arpIndex = n - 2 < 0 ? 0 : n - 2;
                upward = false;
            }
        } else {
            --arpIndex;
            if (arpIndex < 0) {
                arpIndex = n < 2 ? 0 : 1;
                upward = true;
            }
        }
        break;
    case 60:
    case 61:
    case 96:
    case 97:
    case 98:
    case 99:
    case 100:
    case 101:
        play(arpIndex);
        break;
    case 62:
    case 63:
        play(arpIndex);
        if (n >= 2)
            play(arpIndex + 1 > n - 1 ? 0 : arpIndex + 1);
        break;
    case 64:
    case 65:
        play(arpIndex);
        // The modulo covers small chords where one wrap is not enough, e.g. n = 1.
        if (n >= 2)
            play(wrapUp(arpIndex + 2) % n);
        break;
    case 66:
    case 67:
    case 68:
    case 69: {
        play(arpIndex);
        if (n >= 2) {
            // The partner is one or two above, never index 0.
            int32_t other = wrapUp(arpIndex + (key <= 67 ? 1 : 2)) % n;
            play(other == 0 ? 1 : other);
        }
        break;
    }
    case 70:
    case 71:
        play(arpIndex);
        if (n >= 2 && arpIndex >= 1)
            play(0);
        break;
    case 72:
    case 73:
        play(arpIndex);
        if (n >= 2 && arpIndex < n - 1)
            play(n - 1);
        break;
    case 74:
        for (int32_t i = 0; i < n; ++i)
            play(i);
        break;
    case 75:
        for (int32_t i = n == 1 ? 0 : 1; i < n; ++i)
            play(i);
        break;
    default:
        if (key >= 84 && key <= 94)
            play(key - 84);
        break;
    }
}

void ChordProcessor::correctWrongNotes()
{
    // Compares each sequenced voice with the chord's current voice. Kept does nothing; Choked
    // sends a note-off for the old transposed key. Retuned forwards a 0x20 record with the key, a
    // float shift of c - s semitones at byte 4 and 1 at byte 8, only when the new voice is above
    // 0. Keys above 127 are skipped.
    const int32_t mode = correctMode;
    if (mode == CP::Kept)
        return;
    for (int32_t v = 0; v < Chords::kVoices; ++v) {
        const int32_t s = sequencedVoices[v], c = voices[v];
        if (s < 0 || c < 0 || c == s)
            continue;
        const int32_t key = s + transposition;
        if (key > 127)
            continue;
        if (mode == CP::Choked) {
            send3(0x80, uint8_t(key), 0);
        } else if (c > 0) {
            uint8_t r[12] = {0x20, uint8_t(key)};
            const float shift = float(c - s);
            std::memcpy(r + 4, &shift, 4);
            r[8] = 1;
            forward(r);
        }
    }
}

} // namespace Zel::Q2
