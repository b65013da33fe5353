/*
 * Plays the loop on the audio thread by keeping at most one step event in the part's queue and
 * chaining each next step from the moment the previous one fires. Each block, process first takes
 * requests and the latest variation snapshot from other threads, then runs the queue, then
 * advances the beat position. schedule turns a step's swung, quantized position into a due frame
 * relative to position, and onQueuedEvent sends that step to the children before scheduling the
 * one after it. noteOn and noteOff start and stop the loop for keys at or above the split key and
 * play single slices below it.
 */
#include "RexPlayer.h"
#include "PhraseEvents.h"
#include "base/BarLength.h"

#include "zelByteOrder.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

void storeFloat(uint8_t* at, float v) { std::memcpy(at, &v, 4); }

// An engine note record of one key sent at once: float 0 at 8, 1.0 at 12.
void sliceRecord(uint8_t* r, int32_t key, uint8_t velocity, uint8_t byte16)
{
    // Callers must pass 48 writable bytes; both callers here use 48-byte arrays.
    std::memset(r, 0, 48);
    r[0] = QueuedMidiEvent::EngineNote;
    r[1] = uint8_t(key);
    r[2] = velocity;
    storeFloat(r + 12, 1.0f);
    r[16] = byte16;
}

} // namespace

void RexPlayer::readTiming()
{
    if (!streamInfo)
        return;
    const double qps = streamInfo->getQuartersPerSample();
    // The negated comparisons also reject NaN, so bad host values leave the previous timing in
    // place.
    if (!(streamInfo->getSampleRate() > 0.0f) || !(qps > 0.0))
        return;
    sampleRate = streamInfo->getSampleRate();
    // The speed factor scales beats against host quarters: at speed 2, beatsPerSample doubles and
    // samplesPerBeat halves.
    beatsPerSample = qps * double(speedFactor);
    samplesPerBeat = streamInfo->getSamplesPerQuarter() / double(speedFactor);
    barLength = float(foldBarLength(streamInfo->getBarLength()));
    hostRunning = streamInfo->isPlaying();
}

void RexPlayer::refreshLoop()
{
    const RexVariation& v = live();
    // The loop length comes from variation 0's length whichever variation is playing, falling back
    // to the current variation's own length when that is not positive.
    loopLength = loopLengthOf(handover.readable().working[0].length);
    if (!(loopLength > 0.0f))
        loopLength = v.length;
    playableSteps = loopLength > 0.0f ? rexPlayableCount(v, loopLength) : 0;
}

double RexPlayer::hostBarPhase() const
{
    const double beats = streamInfo ? streamInfo->getPosition() * double(speedFactor) : 0.0;
    // Example: beats 10, bar 4 and loop 1.5 give 2, then 2 - 1.5 = 0.5.
    double a = std::fmod(beats, double(barLength));
    if (a > loopLength)
        a -= loopLength;
    return a;
}

float RexPlayer::swungQuantized(float x, bool swing) const
{
    if (swing)
        x += swingShape(x, swingUnit) * swingDepth;
    const float g = quantizeGrid;
    // A grid below 0.1 turns quantizing off. Example: x 0.3, grid 0.25 and depth 0.5 give lower
    // 0.25 and d -0.05, so x becomes 0.275. Ties go to the lower grid line.
    if (g >= 0.1f) {
        const float lower = std::floor(x / g) * g;
        const float upper = lower + g;
        const float d = x - lower <= upper - x ? lower - x : upper - x;
        x += quantizeDepth * d;
    }
    return x;
}

void RexPlayer::resync(double at)
{
    // With no playable steps, nothing can be scheduled, so a running loop stops.
    if (playableSteps <= 0) {
        if (running)
            stop();
        return;
    }
    // Clearing drops the pending step, whose due frame was computed for the old position.
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    const double L = loopLength;
    if (!std::isfinite(at))
        at = 0.0;
    // Wraps into [0, L): at -1 with L 4 becomes 3.
    at = std::fmod(at, L);
    if (at < 0.0)
        at += L;
    const RexVariation& v = live();
    nextStep = -1;
    for (int32_t i = 0; i < playableSteps && nextStep < 0; ++i)
        if (swungQuantized(v.steps[i].position, false) > at - 0.001)
            nextStep = i;
    // Past the last step, position goes negative so that step 0 of the next pass is due after the
    // remainder. With L 4 and at 3.9, position becomes -0.1.
    if (nextStep < 0) {
        at -= L;
        nextStep = 0;
    }
    position = at;
    if (running)
        schedule();
}

void RexPlayer::schedule()
{
    const RexVariation& v = live();
    // A loop that spans less than a frame (or no finite time) schedules
    // nothing: every pass would come due in the same block.
    if (!(double(loopLength) * samplesPerBeat >= 1.0) || !std::isfinite(double(loopLength) * samplesPerBeat))
        return;
    // Steps of another type are skipped; the sequence goes on after them.
    for (int32_t tries = 0; tries < playableSteps; ++tries) {
        if (nextStep >= playableSteps) {
            nextStep = 0;
            position -= loopLength; // the next step belongs to the next pass
        }
        const RexStep& s = v.steps[nextStep];
        // If no playable step is a note record, the bounded loop ends without queueing anything.
        if (s.record[0] == QueuedMidiEvent::EngineNote) {
            const float x = swungQuantized(s.position, true);
            // A hair over, so that a due time a rounding below a whole frame is not a frame early.
            const int32_t due = dueFrames((double(x) - position) * samplesPerBeat + 1e-6);
            uint8_t r[44] = {};
            std::memcpy(r, s.record, 16);
            r[2] = triggerVelocity;
            storeFloat(r + 8, transposition * keytrack);
            storeFloat(r + 12, 1.0f);
            zel::storeLE32(r + 32, uint32_t(due));
            // onQueuedEvent reads this step index back to find the step and chain the next.
            zel::storeLE32(r + 36, uint32_t(nextStep));
            queueEvent(r);
            // Only one step is queued at a time. The next is queued when this one fires.
            return;
        }
        ++nextStep;
    }
}

void RexPlayer::onQueuedEvent(const QueuedMidiEvent& event, int32_t)
{
    if (event.type() != QueuedMidiEvent::EngineNote)
        return;
    const auto index = int32_t(zel::loadLE32(event.bytes + 36));
    // Indices beyond the current playable count are dropped, since the steps may have changed
    // since queueing.
    if (index < 0 || index >= playableSteps)
        return;
    currentStep = index;
    if (!live().steps[index].muted()) {
        // The previous slice is cut so that slices never overlap.
        if (soundingKey <= 127) {
            const uint8_t off[3] = {0x80, soundingKey, 0};
            toChildren(off);
        }
        toChildren(event.bytes);
        soundingKey = event.bytes[1] & 0x7F;
    }
    // Chaining happens only with an empty queue, so a step queued elsewhere in the meantime is not
    // doubled.
    if (pendingCount() == 0 && running) {
        nextStep = index + 1;
        schedule();
    }
}

void RexPlayer::start()
{
    running = true;
    nextStep = 0;
    resync(hostSync && hostRunning ? hostBarPhase() : 0.0);
}

void RexPlayer::stop()
{
    running = false;
    // All notes off, then the last pitch bend is re-sent with its type replaced.
    stopOnRelease.store(false);
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    const uint8_t allOff[3] = {0xB0, 0x7B, 0};
    toChildren(allOff);
    soundingKey = kNoKey;
    if (haveBend) {
        uint8_t b[20] = {};
        std::memcpy(b, bend, sizeof bend);
        b[0] = QueuedMidiEvent::EngineBend;
        toChildren(b);
    }
}

void RexPlayer::serviceRequests()
{
    // The snapshot is taken first so that refreshLoop and resync read the newly published bank.
    const bool changed = handover.take();
    if (timingRequest.exchange(false)) {
        readTiming();
        refreshLoop();
        resync(position);
    }
    if (resyncRequest.exchange(false) || changed) {
        refreshLoop();
        resync(position);
    }
    if (latchOffRequest.exchange(false) && running && heldKeys.empty())
        stop();
    // With keys held, the stop waits for the last release, which noteOff checks.
    if (stopRequest.exchange(false)) {
        if (heldKeys.empty())
            stop();
        else
            stopOnRelease.store(true);
    }
    if (const int32_t key = auditionKey.exchange(-1); key >= 0 && key <= 127) {
        uint8_t r[48];
        sliceRecord(r, key, 100, 1);
        toChildren(r);
    }
}

void RexPlayer::mirror()
{
    shownRunning.store(running, std::memory_order_relaxed);
    shownPosition.store(float(position), std::memory_order_relaxed);
    // Shows the step before currentStep: 3 shows 2, and 0 wraps to playableSteps - 1.
    const int32_t last = currentStep > 0 ? currentStep - 1 : playableSteps - 1;
    shownStep.store(last, std::memory_order_relaxed);
}

int64_t RexPlayer::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Requests go first so that changes apply within this block. Position advances only after the
    // queue has run against it.
    serviceRequests();
    processQueued(context, channels, frames, flags, offset);
    position += double(frames) * beatsPerSample;
    mirror();
    return 0;
}

void RexPlayer::transportChanged(uint32_t flags, double amount)
{
    Q2MidiPartArp::transportChanged(flags, amount);
    const double before = samplesPerBeat;
    if (streamInfo && streamInfo->getTempo() > 0.0 && streamInfo->getQuartersPerSample() > 0.0)
        readTiming();
    // Flag 2 stops playback and marks the host stopped; flag 4 marks it running.
    if (flags & 2) {
        hostRunning = false;
        stop();
    } else if (flags & 4) {
        hostRunning = true;
    }
    if (!running)
        return;
    const double jump = (flags & 8) ? amount : 0.0;
    // Jumps resync to the host bar phase when synced. A tempo change alone reschedules at the same
    // position, so the due frame is recomputed.
    if (jump > 0.01 || jump < -0.01)
        resync(hostRunning && hostSync ? hostBarPhase() : position);
    else if (samplesPerBeat != before)
        resync(position);
}

void RexPlayer::noteOn(int32_t key, uint8_t velocity)
{
    if (key >= splitKey) {
        heldKeys.addNote(key);
        triggerVelocity = velocity;
        // With split 36, key 60 transposes by 0 and key 48 by -12.
        transposition = float(key - splitKey - 24);
        // A running loop restarts only with retrigger on, and an empty variation never starts.
        if ((running && !retrigger) || live().count == 0)
            return;
        start();
        return;
    }
    if (key >= kFirstKey && key < kFirstKey + live().count) {
        uint8_t r[48];
        sliceRecord(r, key, velocity, 0);
        toChildren(r);
        return;
    }
    const uint8_t on[3] = {0x90, uint8_t(key), velocity};
    toChildren(on);
}

void RexPlayer::noteOff(int32_t key)
{
    if (key >= splitKey) {
        // The last release stops the loop unless latch is on, which a pending stop request
        // overrides.
        if (heldKeys.removeNote(key) == 0 && running && (!latch || stopOnRelease.load()))
            stop();
        return;
    }
    const uint8_t off[3] = {0x80, uint8_t(key), 0};
    toChildren(off);
}

bool RexPlayer::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return false;
    serviceRequests();
    const uint8_t type = bytes[0];
    const uint8_t kind = type & 0xF0;
    // Type 0x10 counts as a note on carrying a key shift in byte 4.
    const bool noteOn = (kind == 0x90 && bytes[2] > 0) || kind == 0x10;
    const bool noteOff = kind == 0x80 || (kind == 0x90 && bytes[2] == 0);
    if (noteOn || noteOff) {
        const int32_t played = bytes[1] & 0x7F;
        if (noteOn)
            keyShift[played] = type == 0x10 ? int8_t(bytes[4]) : 0;
        const int32_t key = played + keyShift[played];
        if (key < 0 || key > 127)
            return true; // keys outside the MIDI range are not sent
        if (noteOn)
            this->noteOn(key, bytes[2]);
        else
            this->noteOff(key);
        return true;
    }
    if (kind == 0x30) {
        // The 12 bend bytes are kept so that stop can re-send them.
        std::memcpy(bend, bytes, sizeof bend);
        haveBend = true;
    }
    return Q2MidiPart::midiEvent(bytes, bus, flag);
}

} // namespace Zel::Q2
