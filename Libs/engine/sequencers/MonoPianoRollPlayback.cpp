// The audio side of the mono piano roll: MIDI input, requests, block
// processing, scheduling, queued notes and recording. Nothing here
// allocates, locks or waits.
#include "MonoPianoRoll.h"
#include "PhraseEvents.h"

#include "PianoRollEdit.h"
#include "Q2Patch.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace PR = PianoRoll;
using zel::fourCC;

namespace {

// Byte size of the engine-note records that scheduleNextNote builds for the event queue.
constexpr int32_t kNoteRecordSize = 44;
// Groove curves of "Laid Back" and "Ahead" per sixteenth of a bar (entry 16 closes the bar).
constexpr float kLaidBack[17] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f,
                                 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f};
constexpr float kAhead[17] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f,
                              0.3f, 0.1f,  0.3f, 0.3f, 0.35f, 0.2f, 0.3f, 0.4f};

} // namespace

void MonoPianoRoll::send3(uint8_t a, uint8_t b, uint8_t c)
{
    const uint8_t m[3] = {a, b, c};
    toChildren(m);
}

// Queues a three-byte control record carrying a queue operation code and an optional key.
void MonoPianoRoll::queueControl(uint8_t code, uint8_t k)
{
    const uint8_t m[3] = {kQueueControl, code, k};
    queueEvent(m);
}

// Takes a phrase only when its published flag was set (the acquire pairs with the editor's
// publish) and its buffer yields a new copy. The loop-start note is recomputed with it. A resync
// follows only if the current phrase changed while running, so playback continues from the same
// position with the new notes.
void MonoPianoRoll::takeEdits()
{
    bool currentChanged = false;
    for (int32_t p = 0; p < kPhrases; ++p) {
        if (!published[p].exchange(false, std::memory_order_acquire) || !toAudio[p].take())
            continue;
        live[p] = toAudio[p].readable();
        liveLoopStart[p] = PR::loopStartNote(live[p]);
        currentChanged = currentChanged || p == currentPhrase;
    }
    if (currentChanged && running)
        resync();
}

// Sends the live copy of the current phrase back to the editor, e.g. after recording or an overdub
// deletion changes it.
void MonoPianoRoll::handBack()
{
    toEditor.writable().phrase = currentPhrase;
    toEditor.writable().record = live[currentPhrase];
    toEditor.publish();
    recordedBack = true;
    phraseChanged = true;
}

void MonoPianoRoll::updateButtonState()
{
    shownPlayButton = playButton;
    tranChanged = true;
}

// Copies audio-side state into the shown fields for the interface; tranChanged is raised only when
// the running state differs from what was last shown.
void MonoPianoRoll::mirror()
{
    if (shownRunning.load(std::memory_order_relaxed) != running)
        tranChanged = true;
    shownRunning = running;
    shownPosition = float(position);
    shownLoopStart = live[currentPhrase].loopStart;
    shownLength = live[currentPhrase].length;
    shownPhrase = currentPhrase;
    shownTranspose = transpose;
    shownLastTriggered = lastTriggeredNote;
    shownFirstSounding = soundingKeys.empty() ? -1 : int32_t(soundingKeys.notes[0]);
    shownRecordedNote = lastRecorded;
}

// Returns an offset scaled by grooveDepth. Modes 1..4 use swingShape and mode 7 is random. The
// others interpolate a per-sixteenth curve: for x = 1.125 with barLength 4, b = 4.5, i = 4 and f =
// 0.5, so Laid Back gives (0.5*0.3 + 0.5*0.2)*0.2 = 0.05.
float MonoPianoRoll::grooveOffset(float x)
{
    const int32_t mode = grooveMode;
    float offset = 0.0f;
    if (mode >= 1 && mode <= 4) {
        offset = swingShape(x, swingStep);
    } else if (mode == 7) {
        offset = float(rng.next()) * 1.5259255e-6f;
    } else {
        const float b = std::fmod(std::fmod(x, barLength) * 4.0f, 16.0f);
        // A b outside 0..16 falls back to entry 0.
        const int32_t i = b >= 0.0f && b < 16.0f ? int32_t(b) : 0;
        const float f = b - float(i);
        if (mode == 0)
            offset = haveMasterGroove ? (1.0f - f) * masterGroove[i] + f * masterGroove[(i + 1) & 15] : 0.0f;
        else if (mode == 5 || mode == 6) {
            const float* t = mode == 5 ? kLaidBack : kAhead;
            offset = ((1.0f - f) * t[i] + f * t[i + 1]) * 0.2f;
        }
    }
    return offset * grooveDepth;
}

int32_t MonoPianoRoll::framesUntil(double t) const
{
    // A hair above the exact frame, so that rounding of the running
    // position never truncates a whole frame away.
    return clampedFrames((t - position) * samplesPerBeat + 1e-6);
}

float MonoPianoRoll::syncedPosition(bool fromStart, bool keep) const
{
    if (keep)
        return fromStart ? 0.0f : float(position);
    const PianoRollPhrase& P = live[currentPhrase];
    const float h = streamInfo ? float(streamInfo->getPosition() - streamInfo->getBarStart()) * speedFactor : 0.0f;
    const float L = barLength, span = P.length - P.loopStart;
    auto wrap = [](float c, float m) { return c > m - 0.02f ? c - m : c; };
    switch (int32_t(syncMode)) {
    case 0: {
        // Mode 0 loops on the phrase's loop span when it lies between one bar and 16, otherwise on
        // one bar: with barLength 4 and a span of 8, h = 9 gives fmod 1 plus loopStart.
        const float m = L <= span && span <= 16.0f ? span : L;
        return wrap(std::fmod(h, m) + P.loopStart, m);
    }
    case 1:
        // Without fromStart, mode 1 keeps the current bar count and takes only the phase within
        // the bar from the host; mode 2 does the same within one beat.
        if (!fromStart)
            return std::fmod(h, L) + L * std::trunc(float(position) / L);
        return wrap(std::fmod(h, L) + P.loopStart, L);
    case 2: {
        if (!fromStart)
            return std::fmod(h, 1.0f) + std::trunc(float(position));
        const float f = std::fmod(h, 1.0f) + P.loopStart;
        return f > 0.98f ? f - 1.0f : f;
    }
    default:
        return fromStart ? P.loopStart : float(position);
    }
}

// Tells the instance to stop only if it was running, but always clears the queue and sounding
// keys, renews the guard and sends controller 123 (all notes off) to the children, so it is also a
// full silence.
void MonoPianoRoll::stopPlayback()
{
    stopPending = false;
    if (running) {
        running = false;
        const uint8_t off = 0;
        tellInstance(fourCC("play"), &off, 1);
    }
    queueControl(ClearQueue);
    soundingKeys.clear();
    for (int32_t& n : soundingNote)
        n = -1;
    guard = DoubleTriggerGuard(0.05f);
    send3(0xB0, 0x7B, 0);
    updateButtonState();
    mirror();
}

// Brings position into the loop by whole loop lengths (at most 100000 steps each way). It then
// picks the first note that starts after position - 0.02 and before the phrase end, and schedules
// it when running. An empty phrase stops playback unless recording.
void MonoPianoRoll::resync()
{
    const PianoRollPhrase& P = live[currentPhrase];
    if (P.noteCount <= 0) {
        if (!recording)
            stopPlayback();
        return;
    }
    // Pending events from the previous schedule are cancelled before rescheduling.
    queueControl(CancelAllButNoteOffs);
    // A short phrase has fewer than 3 notes and a first note longer than 3.
    shortPhrase = P.noteCount < 3 && P.notes[0].length > 3.0f;
    const double L = loopLength();
    if (L > 0.0) {
        for (int32_t n = 0; position < P.loopStart - 0.02 && n < 100000; ++n)
            position += L;
        for (int32_t n = 0; position > P.length && n < 100000; ++n)
            position -= L;
    }
    nextNote = -1;
    for (int32_t i = 0; i < P.noteCount; ++i)
        if (P.notes[i].start > position - 0.02 && P.notes[i].start < P.length) {
            nextNote = i;
            break;
        }
    const int32_t first = liveLoopStart[currentPhrase];
    // No note remains ahead. For example, with notes at 0 and 2, length 4, loop 4 and position
    // 3.9, it picks the loop-start note 0 and moves position to -0.1, so that note is 0.1 ahead.
    if (nextNote < 0) {
        // A short phrase instead takes its last note inside the phrase, unless a transpose message
        // asked to keep the position once.
        if (shortPhrase && !keepPositionOnce) {
            for (int32_t i = P.noteCount - 1; i >= 0 && i >= first; --i)
                if (P.notes[i].start < P.length) {
                    nextNote = i;
                    break;
                }
        } else if (position >= 0.0 && first >= 0) {
            nextNote = first;
            position -= L;
        }
    }
    if (running)
        scheduleNextNote();
    keepPositionOnce = false;
}

// Queues exactly one engine-note record for nextNote. For a sounding note it also queues a wrapped
// note-off. onQueuedEvent then advances and calls back here, so only one note is scheduled at a
// time.
void MonoPianoRoll::scheduleNextNote()
{
    const PianoRollPhrase& P = live[currentPhrase];
    if (P.noteCount <= 0) {
        if (!recording)
            stopPlayback();
        return;
    }
    if (nextNote < 0 || nextNote >= P.noteCount) {
        // With no valid next note, process wraps the position itself while waitingForNote is set.
        waitingForNote = true;
        return;
    }
    waitingForNote = false;
    const int32_t k = nextNote;
    scheduledNote = k;
    const PianoRollNote& note = P.notes[k];
    double t = note.start + grooveOffset(note.start);
    lateness = 0.0f;
    // A groove-shifted time that has already passed is played now, and the negative lateness is
    // kept for playNote and the note record.
    if (t < position) {
        lateness = float(t - position);
        t = position;
    }
    const int32_t tr = transpose, type = scaleType, root = scaleRoot;
    int32_t key = PR::mapKey(note.key, tr, type, root) + PianoRollNote::kKeyOffset;
    const int32_t n = k + 1 < P.noteCount ? k + 1 : 0;
    const PianoRollNote& next = P.notes[n];
    const bool nextGlides = (next.flags & PianoRollNote::kGlide) != 0;
    const int32_t nextKey = PR::mapKey(next.key, tr, type, root) + PianoRollNote::kKeyOffset;
    float gap = 0.0f;
    // The gap to a gliding next note adds the loop span when the next note wraps to index 0.
    if (nextGlides)
        gap = next.start - (note.start + note.length) + (n == 0 ? P.length - P.loopStart : 0.0f);
    int32_t velocity = 0;
    if (!(note.flags & PianoRollNote::kMuted)) {
        float v = note.velocity;
        const float h = humanizeVelocity;
        if (h > 0.0f) {
            const float r1 = float(rng.next()) / 32767.0f;
            const float r2 = float(rng.next()) * h / 32767.0f;
            // Humanizing blends velocity toward a random value by a random weight up to h: v =
            // 0.8, r1 = 0.2 and r2 = 0.5 give 0.5.
            v = (1.0f - r2) * v + r2 * r1;
        }
        velocity = saturatedInt(v * 127.0f);
        velocity = velocity < 0 ? 0 : velocity > 127 ? 127 : velocity;
    }
    if (key < 0 || key > 127) {
        key = 0; // no key to send: the note is skipped
        velocity = 0;
    }
    uint8_t rec[kNoteRecordSize] = {};
    rec[0] = QueuedMidiEvent::EngineNote;
    rec[1] = uint8_t(key);
    rec[2] = uint8_t(velocity);
    // The record is still queued when velocity is 0, so onQueuedEvent advances the chain even for
    // muted or out-of-range notes.
    zel::storeLE32(rec + QueuedMidiEvent::dueOffset(QueuedMidiEvent::EngineNote), uint32_t(framesUntil(t)));
    zel::storeLE32(rec + QueuedMidiEvent::ownerOffset(QueuedMidiEvent::EngineNote), uint32_t(k));
    queueEvent(rec);
    if (velocity == 0)
        return;
    float end = note.start + note.length;
    const int32_t first = liveLoopStart[currentPhrase];
    // A note ending past the phrase end is cut at the end when its overhang would reach past where
    // the loop-start note begins after wrapping.
    if (end > P.length && first >= 0 && end - P.length > P.notes[first].start - P.loopStart)
        end = P.length;
    end += grooveOffset(end);
    const bool legato = nextGlides && nextKey != key && gap == 0.0f;
    // A legato step into a different gliding key lets the note-off land 10 frames late so it
    // overlaps the next note; otherwise it lands 5 frames early.
    int32_t due = framesUntil(end) + (legato ? 10 : -5);
    due = due < 0 ? 0 : due;
    queueControl(CancelLaterNoteOffsOfKey, uint8_t(key));
    uint8_t off[16] = {};
    off[0] = QueuedMidiEvent::WrappedMidi;
    off[1] = 0x80;
    off[2] = uint8_t(key);
    zel::storeLE32(off + QueuedMidiEvent::dueOffset(QueuedMidiEvent::WrappedMidi), uint32_t(due));
    queueEvent(off);
}

// Builds the note message in lastSound, which serviceRequests also uses for auditions. Pan is
// mapped from -1..1 to 0..1, e.g. -1 gives 0 and 0 gives 0.5.
void MonoPianoRoll::sendNoteRecord(int32_t key, int32_t velocity, const PianoRollNote& sound, float late)
{
    uint8_t* msg = lastSound;
    std::memset(msg, 0, sizeof lastSound);
    msg[0] = 0x60;
    msg[1] = uint8_t(key);
    msg[2] = uint8_t(velocity);
    msg[3] = 1;
    const float one = 1.0f, pan = (sound.pan + 1.0f) * 0.5f;
    std::memcpy(msg + 12, &one, 4);
    std::memcpy(msg + 32, &pan, 4);
    std::memcpy(msg + 36, &sound.filter, 4);
    std::memcpy(msg + 40, &sound.decay, 4);
    std::memcpy(msg + 44, &late, 4);
    toChildren(msg);
}

void MonoPianoRoll::playNote(const QueuedMidiEvent& event, int32_t offset)
{
    const int32_t k = int32_t(zel::loadLE32(event.bytes + QueuedMidiEvent::ownerOffset(QueuedMidiEvent::EngineNote)));
    const PianoRollPhrase& P = live[currentPhrase];
    const int32_t key = event.bytes[1], velocity = event.bytes[2];
    // An index outside the current phrase means the phrase changed since scheduling.
    if (k < 0 || k >= P.noteCount || velocity == 0)
        return; // muted or skipped: nothing sounds
    const PianoRollNote& note = P.notes[k];
    if (note.flags & PianoRollNote::kGlide)
        send3(0xB0, 0x54, 0x80);
    // Notes more than half a beat late get a separate guard id, so the guard does not treat them
    // as the same trigger as an on-time note of that index.
    const int32_t id = lateness < -0.5f ? k + 1000 : k;
    const int32_t result = guard.check(float(offset) * secondsPerSample, id, key);
    // A trigger the guard sees as a repeat is only recorded as blocked and not sounded.
    if (result == DoubleTriggerGuard::SameValue) {
        blockedPhrase = currentPhrase;
        blockedNote = k;
        blockedLine = true;
        return;
    }
    // Ends any sound of the same key before the new note record, so each key sounds once.
    send3(0x80, uint8_t(key), result == DoubleTriggerGuard::DifferentValue ? 0x80 : 0);
    sendNoteRecord(key, velocity, note, lateness);
    soundingKeys.addNote(key);
    soundingNote[key] = k;
}

void MonoPianoRoll::onQueuedEvent(const QueuedMidiEvent& event, int32_t offset)
{
    const uint8_t type = event.type();
    if (type == QueuedMidiEvent::EngineNote) {
        const int32_t k =
            int32_t(zel::loadLE32(event.bytes + QueuedMidiEvent::ownerOffset(QueuedMidiEvent::EngineNote)));
        PianoRollPhrase& P = live[currentPhrase];
        // While recording with a key held, a passed note not marked as being recorded is deleted;
        // resync then reschedules from the same position without advancing nextNote.
        if (recording && recordActive != 0 && k >= 0 && k < P.noteCount) {
            if (!(P.notes[k].flags & PianoRollNote::kRecording)) {
                // Overdub erases what it passes.
                PR::deleteNote(P, k);
                liveLoopStart[currentPhrase] = PR::loopStartNote(P);
                handBack();
                resync();
                return;
            }
        } else {
            playNote(event, offset);
        }
        crevChanged = true;
        if (!running)
            return;
        lastTriggeredNote = nextNote;
        ++nextNote;
        // At the last note, or at one starting past the phrase end, position moves back one loop
        // and the loop-start note follows. When recording, the recording marks are also cleared
        // and the phrase is handed back.
        if (nextNote >= P.noteCount || P.notes[nextNote].start >= P.length) {
            position -= loopLength();
            nextNote = liveLoopStart[currentPhrase];
            if (recording) {
                for (int32_t i = 0; i < P.noteCount; ++i)
                    P.notes[i].flags &= ~PianoRollNote::kRecording;
                handBack();
            }
        }
        scheduleNextNote();
    } else if (type == QueuedMidiEvent::WrappedMidi) {
        const int32_t key = event.bytes[2];
        // While recording, queued events of the key being recorded are dropped, so a scheduled
        // note-off cannot cut the key still held.
        if (recordActive != 0 && key == recordedKey)
            return;
        toChildren(event.bytes + 1);
        if (event.isWrappedNoteOff()) {
            soundingKeys.removeNote(key);
            soundingNote[key & 0x7F] = -1;
        }
        crevChanged = true;
    }
}

// MIDI input.

void MonoPianoRoll::noteOn(const uint8_t* m, int32_t k, int32_t v)
{
    // Keys kTriggerKey..kTriggerKey+11 select one of twelve phrases, higher keys are note-range
    // keys, and lower keys are ignored.
    if (k < kTriggerKey)
        return;
    // A request press keeps pendingPress non-negative, so it bypasses recording and plays like a
    // normal trigger.
    if (recording && pendingPress.load(std::memory_order_relaxed) < 0) {
        recordNote(k, v);
        if (k >= kTriggerKey + 12) {
            // Only one note-range key passes through while recording; a new one releases the
            // previous one.
            if (passKey >= 0)
                send3(0x80, uint8_t(passKey), 0);
            passKey = k;
            toChildren(m);
        }
        return;
    }
    const int32_t range = noteRange;
    if (k >= kTriggerKey + 12 && range == 2) {
        toChildren(m);
        return;
    }
    const int32_t before = currentPhrase;
    if (k < kTriggerKey + 12) {
        currentPhrase = k - kTriggerKey;
        generatorFreshRequest = true;
    } else if (range == 1) {
        const int32_t old = transpose;
        // Transpose is relative to key 60: key 63 gives +3.
        transpose = k - 60;
        if (transpose != old && running) {
            // A short phrase gets a transpose message and keeps its position once, instead of a
            // cancel and reschedule.
            if (shortPhrase) {
                uint8_t msg[12] = {0x20};
                const float change = float(transpose - old);
                std::memcpy(msg + 4, &change, 4);
                msg[8] = 1;
                toChildren(msg);
                keepPositionOnce = true;
            } else {
                queueControl(CancelAllButNoteOffs);
            }
        } else if (transpose == old && running) {
            // Pressing the key of the current transpose again only cancels a pending stop and
            // skips the resync.
            stopPending = false;
            return;
        }
    }
    if (k >= kTriggerKey + 12)
        phraseChanged = true;
    if (keyFollow && viewPhrase.load(std::memory_order_relaxed) != currentPhrase)
        followPhrase = currentPhrase;
    if (!playButton)
        heldKeys.addNote(k);
    lastVelocity = uint8_t(v);
    if (!running) {
        running = true;
        // While sendingStart is set, transportChanged does not reposition, so telling the instance
        // to play cannot move the start computed next.
        sendingStart = true;
        const uint8_t on = 1;
        tellInstance(fourCC("play"), &on, 1);
        position = syncedPosition(true, false);
        sendingStart = false;
        if (patch) {
            const float start = float(position);
            patch->setProperty(fourCC("strt"), &start, 4);
        }
    } else if (currentPhrase != before) {
        // A phrase switch with status byte 0x91 keeps the current position; any other status syncs
        // to the host without starting over.
        position = syncedPosition(false, m[0] == 0x91);
    }
    resync();
    stopPending = false;
}

void MonoPianoRoll::noteOff(int32_t k)
{
    if (k < kTriggerKey)
        return;
    if (recording && pendingRelease.load(std::memory_order_relaxed) < 0) {
        recordNote(k, 0);
        if (k >= kTriggerKey + 12) {
            if (k == passKey)
                passKey = -1;
            send3(0x80, uint8_t(k), 0);
        }
        return;
    }
    if (k >= kTriggerKey + 12 && noteRange == 2) {
        send3(0x80, uint8_t(k), 0);
        return;
    }
    heldKeys.removeNote(k);
    // A stop only becomes pending once the last held key is released; serviceRequests performs it.
    if (heldKeys.empty() && ((!latch && !playButton) || stopOnRelease))
        stopPending = true;
    // A key released while others are held (or with Latch or Play): nothing
    // is cancelled, the phrase plays on.
}

bool MonoPianoRoll::handleMidi(const uint8_t* m)
{
    const int32_t status = m[0] & 0xF0, k = m[1] & 0x7F, v = m[2];
    switch (status) {
    case 0xB0:
        // Controllers 120 and 123 stop playback and are still passed on to the children.
        if (k == 120 || k == 123)
            stopPlayback();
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

bool MonoPianoRoll::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!active)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    takeEdits(); // a key plays the newest phrases
    return handleMidi(bytes);
}

void MonoPianoRoll::transportChanged(uint32_t flags, double amount)
{
    // Timing is re-read only when the host reports a positive tempo and rate.
    qxDSP::transportChanged(flags, amount);
    if (streamInfo && streamInfo->getTempo() > 0.0 && streamInfo->getQuartersPerSample() > 0.0)
        takeTiming();
    if (flags & 2) {
        hostPlaying = false;
        playButton = false;
        stopPlayback();
    } else if (flags & 4) {
        hostPlaying = true;
    }
    // While running, a jump of more than 0.01 or a flag-4 start resyncs to the host;
    // serviceRequests calls this with flag 4 to force re-timing.
    if (running && !sendingStart && (amount > 0.01 || amount < -0.01 || (flags & 4))) {
        position = syncedPosition(false, false);
        resync();
    }
}

// Requests.

void MonoPianoRoll::serviceRequests(bool reset)
{
    // The reset path stops playback, drops pending presses and auditions and the play button, and
    // serves no other request in that call.
    if (reset) {
        if (stopPending || running)
            stopPlayback();
        pendingPress = -1;
        pendingAudition = -1;
        timingRefresh = false;
        if (playButton) {
            playButton = false;
            updateButtonState();
        }
        return;
    }
    if (clearHeldRequest.exchange(false))
        heldKeys.clear();
    if (playButtonRequest.exchange(false)) {
        playButton = true;
        updateButtonState();
    }
    if (stopRequest.exchange(false)) {
        playButton = false;
        if (recording)
            recordSwitch(false);
        updateButtonState();
        stopPlayback();
    }
    if (q2zzRequest.exchange(false)) {
        if (!heldKeys.empty())
            stopOnRelease = true;
        stopPlayback();
    }
    if (const int32_t r = recordRequest.exchange(-1); r >= 0)
        recordSwitch(r == 1);
    if (latchReleased.exchange(false)) {
        if (running && heldKeys.empty())
            stopPlayback();
        playButton = false;
        updateButtonState();
    }
    if (transposeReset.exchange(false) && noteRange != 1)
        transpose = 0;
    if (bakedTranspose.exchange(false))
        transpose = 0;
    if (playNotesChosen.exchange(false) && running && !latch && !playButton && !heldKeys.empty()) {
        bool allNoteRange = true;
        for (int32_t i = 0; i < heldKeys.count; ++i)
            allNoteRange = allNoteRange && heldKeys.notes[i] >= kTriggerKey + 12;
        if (allNoteRange) {
            heldKeys.clear();
            stopPlayback();
        }
    }
    // While stopped, the phrase to play follows the phrase shown in the editor.
    if (!running)
        currentPhrase = viewPhrase.load(std::memory_order_relaxed);
    if (timingRefresh.exchange(false) && running) {
        transportChanged(4, 0.0);
        resync();
    }
    if (resyncRequest.exchange(false) && running)
        resync();
    // Pending stops run after the other requests and before request presses, so a request press in
    // the same block can start afresh.
    if (stopPending)
        stopPlayback();
    // pendingPress is cleared only after handleMidi, because noteOn skips recording while it is
    // non-negative; the release below relies on pendingRelease the same way.
    if (const int32_t p = pendingPress.load(); p >= 0) {
        const uint8_t m[3] = {0x90, uint8_t(kTriggerKey + (p < kPhrases ? p : 0)), lastVelocity};
        handleMidi(m); // a request press is not recorded
        pendingPress = -1;
        pressedByRequest = p;
    }
    if (const int32_t p = pendingRelease.load(); p >= 0) {
        const uint8_t m[3] = {0x80, uint8_t(kTriggerKey + (p < kPhrases ? p : 0)), 0};
        handleMidi(m);
        pendingRelease = -1;
    }
    // An audition reuses lastSound with only its first three bytes rewritten, and only for keys
    // that stay within 0..127 after the offset.
    if (const int32_t a = pendingAudition.exchange(-1); a >= 0 && a + PianoRollNote::kKeyOffset <= 127) {
        lastSound[0] = 0x60;
        lastSound[1] = uint8_t(a + PianoRollNote::kKeyOffset);
        lastSound[2] = 100;
        toChildren(lastSound);
        auditionKey = a;
    }
    if (pendingAuditionRelease.exchange(false))
        send3(0x80, uint8_t(auditionKey + PianoRollNote::kKeyOffset), 100);
}

// Recording.

float MonoPianoRoll::recordPosition() const
{
    // A negative position (just after a loop wrap) is moved forward by one loop.
    float p = running ? float(position) : syncedPosition(true, false);
    if (p < 0.0f)
        p += float(loopLength());
    return p;
}

void MonoPianoRoll::recordSwitch(bool on)
{
    recording = on;
    recordActive = 0;
    recordedNote = lastRecorded = -1;
    recordedKey = -1;
    PianoRollPhrase& P = live[currentPhrase];
    for (int32_t i = 0; i < P.noteCount; ++i)
        P.notes[i].flags &= ~PianoRollNote::kRecording;
    // Turning recording off stops playback unless latch or the play button keeps it going.
    if (!on && running && !latch && !playButton)
        stopPlayback();
    handBack();
    tranChanged = true;
}

void MonoPianoRoll::recordNote(int32_t k, int32_t v)
{
    PianoRollPhrase& P = live[currentPhrase];
    const float g = grid;
    const uint8_t on = 1;
    if (k < kTriggerKey + 12) {
        // Trigger keys only set or clear bit 2 of recordActive; bit 1 means a recorded note key is
        // held.
        recordActive = v > 0 ? recordActive | 2 : recordActive & ~2;
        return;
    }
    if (!running)
        tellInstance(fourCC("play"), &on, 1);
    const float p = recordPosition();
    if (v > 0) {
        // The start is quantized down to the grid: g = 0.25 and p = 1.37 give 1.25.
        const float start = g * std::floor(p / g);
        PianoRollNote note = PR::noteTemplate(g);
        note.start = start;
        note.key = k - PianoRollNote::kKeyOffset;
        note.velocity = float(v) / 127.0f;
        note.flags = PianoRollNote::kRecording;
        // A new key pressed while the previous recorded key is still held is recorded as a glide.
        if ((recordActive & 1) && recordedKey >= 0 && recordedKey != k)
            note.flags |= PianoRollNote::kGlide; // legato
        const int32_t i = PR::addNote(P, note, g);
        if (i < 0)
            return; // a full phrase takes no more notes
        recordedNote = lastRecorded = i;
        recordedKey = k;
        if (!running) {
            position = start;
            running = true;
            playButton = true;
            tellInstance(fourCC("play"), &on, 1);
        }
        recordActive |= 1;
    } else {
        int32_t i = -1;
        for (int32_t j = 0; j < P.noteCount && i < 0; ++j)
            if ((P.notes[j].flags & PianoRollNote::kRecording) && P.notes[j].key == k - PianoRollNote::kKeyOffset)
                i = j;
        if (recordedNote < 0 || k != recordedKey || i < 0) {
            phraseChanged = true;
            return;
        }
        // The end rounds to the nearest grid line and the length is at least one grid step. With g
        // = 0.25, p = 2.1 gives end 2.0, so a note started at 1.25 gets length 0.75.
        const float end = g * std::floor((g / 2.0f + p) / g);
        PianoRollNote& note = P.notes[i];
        note.length = end - note.start >= g ? end - note.start : g;
        note.flags &= ~PianoRollNote::kRecording;
        PR::removeOverlaps(P, i, g);
        recordedNote = -1;
        if (!running) {
            position = p;
            running = true;
            tellInstance(fourCC("play"), &on, 1);
        }
        recordActive &= ~1;
    }
    liveLoopStart[currentPhrase] = PR::loopStartNote(P);
    handBack();
    resync();
}

// Called each block while recording; the held note grows to the current position, rounded as on
// release, and is handed back only when its length changes.
void MonoPianoRoll::growRecordedNote(float q)
{
    if (recordedNote < 0)
        return;
    PianoRollPhrase& P = live[currentPhrase];
    const float g = grid;
    for (int32_t i = 0; i < P.noteCount; ++i) {
        PianoRollNote& note = P.notes[i];
        if (!(note.flags & PianoRollNote::kRecording) || note.key != recordedKey - PianoRollNote::kKeyOffset)
            continue;
        const float end = g * std::floor((g / 2.0f + q) / g);
        const float length = end - note.start >= g ? end - note.start : g;
        if (length != note.length) {
            note.length = length;
            handBack();
        }
        return;
    }
}

int64_t MonoPianoRoll::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames <= 0)
        return 0;
    int32_t size = 0;
    const void* groove = patch ? patch->getProperty(fourCC("mgrv"), &size) : nullptr;
    // The master groove counts only when the patch property has exactly 64 bytes (16 floats).
    haveMasterGroove = groove && size == 64;
    if (haveMasterGroove)
        std::memcpy(masterGroove, groove, 64);
    for (int32_t j = 0; j < 16; ++j)
        shownGroove[j].store(grooveOffset(float(j) * 0.25f), std::memory_order_relaxed);
    // Edits and requests are taken before the queued events of this block, and position advances
    // only after them.
    takeEdits();
    if (resetRequest.exchange(false))
        serviceRequests(true);
    serviceRequests(false);
    processQueued(context, channels, frames, flags, offset);
    if (running) {
        const PianoRollPhrase& P = live[currentPhrase];
        float q = float(position < 0.0 ? position + loopLength() : position);
        q = std::fmod(q, 16.0f);
        if (recording || positionFollow) {
            const float bar = viewBarOffset;
            // The two thresholds around 8 leave a band where no bar change is requested, so the
            // view does not flip back and forth near the bar boundary.
            if (q > 8.25f && bar < 8.0f)
                viewBarRequest = 1;
            else if (q < 7.75f && bar > 0.0f)
                viewBarRequest = 0;
        }
        if (recording)
            growRecordedNote(q);
        position += double(frames) * beatsPerSample;
        // With no note scheduled, no queued event wraps the position, so it is wrapped here.
        if ((waitingForNote || P.noteCount == 0) && position >= P.length && loopLength() > 0.0)
            position -= loopLength();
    }
    guard.advance(float(frames) * secondsPerSample);
    mirror();
    return 0;
}

} // namespace Zel::Q2
