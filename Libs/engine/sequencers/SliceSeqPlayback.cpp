/*
 * Drives real-time playback of a slice pattern, with position kept in beats. Scheduling queues an
 * EngineNote record whose delivery to onQueuedEvent plays the step through sendStep and then
 * schedules only the following event, so the pattern advances one queued event at a time. resync
 * clears the queue, wraps position into the loop and picks the next event; when none is found it
 * sets waiting, and process calls it again once position passes the pattern end. Quantize, groove
 * and the accent curve shape when each event lands and how loud it is. MIDI input starts,
 * switches, transposes and stops variations, and transport changes resynchronize or stop.
 */
#include "SliceSequencer.h"
#include "PhraseEvents.h"
#include "base/BarLength.h"

#include "Q2Patch.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace SS = SliceSequencerParameters;

namespace {

// Swing amounts indexed by grooveMode 1–4 and passed to swingShape.
constexpr float kSliceSwingUnits[8] = {0.0f, 0.125f, 0.25f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f};
// Each of these 17-value curves repeats its first value at the end so that curveAt can interpolate
// past step 15; they serve groove modes 5 and 6.
constexpr float kSliceLaidBack[17] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f,
                                 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f};
constexpr float kSliceAhead[17] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f,
                              0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f, 0.4f};

// Writes the float's bytes in host order into a step record.
void sliceStoreFloat(uint8_t* at, float v) { std::memcpy(at, &v, 4); }

// A 16-step curve (17 values, the first repeated) interpolated at
// ((x mod bar) × 4) mod 16.
float curveAt(const float* curve, float x, float bar)
{
    // Beat 5.5 with a 4-beat bar gives fmod 1.5 × 4 = 6, so step 6 of the curve.
    float t = std::fmod(std::fmod(x, bar) * 4.0f, 16.0f);
    if (t < 0.0f)
        t += 16.0f;
    const auto i = t >= 0.0f && t < 16.0f ? int32_t(t) : 0;
    const float f = t - float(i);
    // i can reach 15, so curve[i + 1] reads index 16; that is why every curve needs 17 values.
    return curve[i] + (curve[i + 1] - curve[i]) * f;
}

} // namespace

// Leaves the previous timing untouched when stream info is missing or reports a non-positive rate
// or quarters per sample. speedFactor scales beats: a factor of 2 doubles beatsPerSample and
// halves samplesPerBeat. The atomic copy is what the editor side reads.
void SliceSequencer::readTiming()
{
    if (!streamInfo)
        return;
    const double qps = streamInfo->getQuartersPerSample();
    if (!(streamInfo->getSampleRate() > 0.0f) || !(qps > 0.0))
        return;
    sampleRate = streamInfo->getSampleRate();
    beatsPerSample = qps * double(speedFactor);
    samplesPerBeat = streamInfo->getSamplesPerQuarter() / double(speedFactor);
    barLength = float(foldBarLength(streamInfo->getBarLength()));
    shownSamplesPerBeat.store(float(samplesPerBeat), std::memory_order_relaxed);
}

// Each patch curve is used only when it is exactly 64 bytes (16 floats), and index 16 is set from
// index 0 for curveAt. grooveChanged is raised when the groove bytes change or the curve appears
// or disappears; consuming it refreshes the 16 displayed groove values at quarter-beat steps.
void SliceSequencer::readMasterCurves()
{
    Q2Patch* patch = getPatch();
    int32_t size = 0;
    const void* curve = patch ? patch->getProperty(zel::fourCC("mgrv"), &size) : nullptr;
    const bool had = haveMasterGroove;
    haveMasterGroove = curve && size == 64;
    if (haveMasterGroove && std::memcmp(masterGroove, curve, 64) != 0) {
        std::memcpy(masterGroove, curve, 64);
        masterGroove[16] = masterGroove[0];
        grooveChanged.store(true);
    }
    if (had != haveMasterGroove)
        grooveChanged.store(true);
    size = 0;
    curve = patch ? patch->getProperty(zel::fourCC("acnt"), &size) : nullptr;
    haveAccent = curve && size == 64;
    if (haveAccent) {
        std::memcpy(accent, curve, 64);
        accent[16] = accent[0];
    }
    if (grooveChanged.exchange(false))
        for (int32_t j = 0; j < 16; ++j)
            shownGroove[j].store(groove(float(j) * 0.25f) * grooveDepth, std::memory_order_relaxed);
}

// Beats since the host's bar start, scaled by speedFactor so that they match the sequencer's
// position.
double SliceSequencer::hostPhase() const
{
    const double fromBar = streamInfo ? streamInfo->getPosition() - streamInfo->getBarStart() : 0.0;
    return fromBar * double(speedFactor);
}

float SliceSequencer::loopStartOf(const SlicePattern& p) const
{
    // A loop start at or past the end leaves no span: such a pattern loops whole.
    return p.loopStart < p.length ? p.loopStart : 0.0f;
}

double SliceSequencer::startPosition(bool first) const
{
    const SlicePattern& p = live(playing);
    const double start = loopStartOf(p);
    const double p0 = hostPhase();
    switch (int32_t(syncMode)) {
    case 0: {
        const double span = double(p.length) - start;
        const double d = span >= barLength && span <= 16.0 ? span : double(barLength);
        const double c = start + std::fmod(p0, d);
        return c > d - 0.02 ? c - d : c;
    }
    case 1: {
        const double d = barLength;
        if (!first)
            return std::fmod(p0, d) + d * std::trunc(position / d);
        const double c = start + std::fmod(p0, d);
        return c > d - 0.02 ? c - d : c;
    }
    case 2: {
        if (!first)
            return std::fmod(p0, 1.0) + std::trunc(position);
        const double c = start + std::fmod(p0, 1.0);
        return c > 0.98 ? c - 1.0 : c;
    }
    default:
        return first ? start : position;
    }
}

// Grids below 0.1 beat, or NaN, turn quantize off. Otherwise x moves toward the nearer grid line
// by quantizeDepth, with ties going to the lower line: x 1.3 on a 0.5 grid has 1.5 nearer (d 0.2),
// so depth 0.5 gives 1.4.
float SliceSequencer::quantized(float x) const
{
    const float g = quantizeGrid;
    if (!(g >= 0.1f))
        return x;
    const float lower = std::floor(x / g) * g;
    const float upper = lower + g;
    const float d = x - lower <= upper - x ? lower - x : upper - x;
    return x + quantizeDepth * d;
}

// Returns a timing offset in beats that schedule multiplies by grooveDepth; mode 7 draws a fresh
// random value on each call, and other modes use the master groove curve, or 0 when the patch has
// none.
float SliceSequencer::groove(float x)
{
    const int32_t mode = grooveMode;
    switch (mode) {
    case 1: case 2: case 3: case 4:
        return swingShape(x, kSliceSwingUnits[mode]);
    case 5:
        return curveAt(kSliceLaidBack, x, barLength) * 0.2f;
    case 6:
        return curveAt(kSliceAhead, x, barLength) * 0.2f;
    case 7:
        return float(random.next()) * 0.05f / 32767.0f;
    default:
        return haveMasterGroove ? curveAt(masterGroove, x, barLength) : 0.0f;
    }
}

// Index of the first event at or after the loop start, or −1 when there is none or when that event
// lies within 0.05 beat of the pattern end.
int32_t SliceSequencer::firstAfterLoopStart(const SlicePattern& p) const
{
    const float start = loopStartOf(p);
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].position >= start)
            return p.events[i].position < p.length - 0.05f ? i : -1;
    return -1;
}

void SliceSequencer::resync()
{
    const SlicePattern& p = live(playing);
    // An empty pattern leaves nothing to play, so a running sequencer stops.
    if (p.count == 0) {
        if (running)
            stop();
        return;
    }
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    const float start = loopStartOf(p);
    const double span = double(p.length - start);
    if (!std::isfinite(position))
        position = start;
    // Wraps position into the loop: with start 0 and length 8, position 17 loses 8 × ceil(9/8) =
    // 16 and becomes 1.
    if (position >= p.length)
        position -= span * std::ceil((position - p.length + 1e-9) / span);
    if (position < start - 0.02)
        position += span * std::ceil((start - 0.02 - position) / span);
    waiting = false;
    int32_t next = -1;
    // Picks the first event whose quantized position lies no more than 0.02 beats behind position.
    for (int32_t i = 0; i < p.count && next < 0; ++i) {
        const float q = quantized(p.events[i].position);
        if (q > position - 0.02 && q < p.length)
            next = i;
    }
    // With nothing ahead, wraps to the loop's first event and moves position back one span, so
    // that event's due time lies in the future.
    if (next < 0 && position >= 0.0) {
        next = firstAfterLoopStart(p);
        if (next >= 0)
            position -= span;
    }
    if (next < 0) {
        waiting = true;
        return;
    }
    // When not running, position is set but nothing is queued.
    if (running)
        schedule(next);
}

void SliceSequencer::schedule(int32_t index)
{
    const SlicePattern& p = live(playing);
    const float q = quantized(p.events[index].position);
    const double due = (double(groove(q) * grooveDepth + q) - position) * samplesPerBeat + 1e-6;
    uint8_t r[44] = {};
    r[0] = QueuedMidiEvent::EngineNote;
    // Accent velocity comes from the accent curve at the current position over a 4-beat span;
    // without a curve every step gets 127.
    r[2] = haveAccent ? uint8_t(std::clamp(127.0f * curveAt(accent, float(position), 4.0f), 0.0f, 127.0f)) : 127;
    zel::storeLE32(r + 32, uint32_t(dueFrames(due)));
    zel::storeLE32(r + 36, uint32_t(index));
    zel::storeLE32(r + 40, uint32_t(playing));
    queueEvent(r);
}

// Pitch −1..1 becomes semitones over ±24, rounded, plus shift (pitch 0.5 gives trunc(12.5) = 12);
// pan −1..1 maps to 0..1.
void SliceSequencer::fillStepRecord(uint8_t* r, const SliceEvent& e, int32_t note, int32_t velocity, float shift)
{
    std::memset(r, 0, kStepRecordSize);
    r[0] = 0x60;
    r[1] = uint8_t(note);
    r[2] = uint8_t(velocity);
    sliceStoreFloat(r + 8, std::trunc(e.pitch * 24.0f + 0.5f) + shift);
    sliceStoreFloat(r + 12, 1.0f);
    r[16] = 1;
    sliceStoreFloat(r + 32, (e.pan + 1.0f) * 0.5f);
    sliceStoreFloat(r + 36, e.filter);
    sliceStoreFloat(r + 40, e.decay);
    sliceStoreFloat(r + 48, 1.0f);
}

void SliceSequencer::sendStep(const SliceEvent& e, uint8_t velocity, int32_t index, int32_t offset)
{
    if (e.slice < -kFirstSliceNote || e.slice > 127 - kFirstSliceNote)
        return; // slices outside the MIDI range are not sent
    const int32_t note = kFirstSliceNote + e.slice;
    // Velocity is scaled by the event level, and a result of zero or below sends a note-off
    // instead of the step.
    const auto v = saturatedInt(float(velocity) * e.level);
    const uint8_t noteOff[3] = {0x80, uint8_t(note), 0x80};
    if (v <= 0) {
        toChildren(noteOff);
        return;
    }
    uint8_t r[kStepRecordSize];
    fillStepRecord(r, e, note, std::min(v, 127), noteRange == TransposeLoop ? float(transposition) : 0.0f);
    if (e.flags & SliceEvent::Reverse) {
        const SlicePattern& p = live(playing);
        // After the last event, the next one is taken as the first event plus the pattern length.
        const float next = index + 1 < p.count ? p.events[index + 1].position : p.length + p.events[0].position;
        const float at = quantized(next + groove(next) * grooveDepth);
        // Byte 44 holds the beats from this step's actual time (position plus the block offset) to
        // the grooved, quantized next event.
        sliceStoreFloat(r + 44, at - float(position + double(offset) * beatsPerSample));
    }
    // A SameValue verdict drops the step and records which event was blocked; DifferentValue sends
    // a note-off first so that the slice retriggers.
    switch (guard.check(float(double(offset) / sampleRate), index, note)) {
    case DoubleTriggerGuard::SameValue:
        blockedVariation.store(playing);
        blockedEvent.store(index);
        blockedLine.store(true);
        return;
    case DoubleTriggerGuard::DifferentValue:
        toChildren(noteOff);
        break;
    default:
        break;
    }
    toChildren(r);
}

void SliceSequencer::onQueuedEvent(const QueuedMidiEvent& event, int32_t offset)
{
    if (event.type() != QueuedMidiEvent::EngineNote)
        return;
    const auto index = int32_t(zel::loadLE32(event.bytes + 36));
    const auto v = int32_t(zel::loadLE32(event.bytes + 40));
    // Events queued for another variation before a switch are ignored.
    if (v != playing)
        return;
    SlicePattern& p = live(v);
    if (index < 0 || index >= p.count)
        return;
    currentEvent = index;
    eventNotice.store(true, std::memory_order_relaxed);
    const SliceEvent& e = p.events[index];
    if (!(e.flags & SliceEvent::Muted)) {
        // While recording with the erase key held, each event is deleted as it plays, the edit is
        // sent back, and resync reschedules from the current position.
        if (recording.load(std::memory_order_relaxed) && erase) {
            std::memmove(p.events + index, p.events + index + 1, size_t(p.count - index - 1) * sizeof(SliceEvent));
            --p.count;
            sendBack();
            resync();
            return;
        }
        sendStep(e, event.bytes[2], index, offset);
    }
    if (!running)
        return;
    int32_t next = index + 1;
    // After the last event, or at an event past the end, wraps to the loop start and moves
    // position back by the loop span so the next due time stays ahead.
    if (next >= p.count || p.events[next].position >= p.length) {
        next = firstAfterLoopStart(p);
        if (next < 0) {
            waiting = true;
            return;
        }
        position -= double(p.length - loopStartOf(p));
    }
    schedule(next);
}

void SliceSequencer::tellPlay(bool on)
{
    Q2Patch* patch = getPatch();
    qxDSP* instance = patch ? patch->getOwner() : nullptr;
    const uint8_t b = on ? 1 : 0;
    // The flag is set around setProperty so that a transportChanged call reached from it skips the
    // sequencer's own handling.
    sendingPlay = true;
    if (instance)
        instance->setProperty(zel::fourCC("play"), &b, 1);
    sendingPlay = false;
    runNotice.store(true, std::memory_order_relaxed);
}

// Marks the sequencer running and stores its start beat in the patch's strt property; it queues
// nothing, so callers follow it with resync.
void SliceSequencer::start()
{
    running = true;
    tellPlay(true);
    position = startPosition(true);
    if (Q2Patch* patch = getPatch()) {
        const float at = float(position);
        patch->setProperty(zel::fourCC("strt"), &at, 4);
    }
}

void SliceSequencer::startOrSwitch(int32_t variation, uint8_t status)
{
    const bool changed = variation != playing;
    playing = variation;
    if (changed)
        variationNotice.store(true, std::memory_order_relaxed);
    if (!running) {
        start();
        resync();
    } else if (changed) {
        // A switch keeps the current position for status 0x91 (note-on on the second channel) and
        // recomputes it for any other status.
        if (status != 0x91)
            position = startPosition(false);
        resync();
    }
}

// Clears the queue, sends All Notes Off (controller 123) to children and resets the double-trigger
// guard with the same window; the host is told only if the sequencer was running.
void SliceSequencer::stop()
{
    const bool was = running;
    running = false;
    stopPending = false;
    waiting = false;
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    const uint8_t allOff[3] = {0xB0, 0x7B, 0};
    toChildren(allOff);
    guard = DoubleTriggerGuard(guard.window);
    if (was)
        tellPlay(false);
    runNotice.store(true, std::memory_order_relaxed);
}

int64_t SliceSequencer::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Requests are serviced before queued events are delivered, and position advances only after
    // delivery, because schedule measures due times from the position at block start.
    serviceRequests();
    preStep();
    processQueued(context, channels, frames, flags, offset);
    position += double(frames) * beatsPerSample;
    if (running && waiting) {
        const SlicePattern& p = live(playing);
        if (position >= p.length)
            resync();
    }
    followPosition();
    guard.advance(float(double(frames) / sampleRate));
    mirror();
    return 0;
}

void SliceSequencer::transportChanged(uint32_t flags, double amount)
{
    // A tempo change resyncs because due frames depend on samplesPerBeat; flag 2 stops, and flag 4
    // or a jump of more than 0.01 beats under flag 8 relocates the running sequencer.
    Q2MidiPartArp::transportChanged(flags, amount);
    if (sendingPlay)
        return;
    if (streamInfo && streamInfo->getTempo() > 0.0 && streamInfo->getQuartersPerSample() > 0.0) {
        const double before = samplesPerBeat;
        readTiming();
        if (running && before != samplesPerBeat && !(flags & 2))
            resync();
    }
    if (flags & 2) {
        stop();
        return;
    }
    const double jump = (flags & 8) ? amount : 0.0;
    if (running && (jump > 0.01 || jump < -0.01 || (flags & 4))) {
        position = startPosition(false);
        resync();
    }
}

void SliceSequencer::noteOn(int32_t key, uint8_t status, uint8_t velocity)
{
    // While recording with no variation request pending, keys record steps instead of playing, and
    // the erase key arms erase until it is released.
    if (recording.load(std::memory_order_relaxed) && variationRequest.load(std::memory_order_relaxed) < 0) {
        if (key == kEraseKey)
            erase = true;
        else
            recordStep(key);
        return;
    }
    // Keys below kBaseKey + kVariations select variation key − kBaseKey.
    if (key < kBaseKey + kVariations) {
        if (keyFollow)
            followRequest.store(key - kBaseKey);
        heldKeys.addNote(key);
        triggerVelocity = velocity;
        startOrSwitch(key - kBaseKey, status);
        return;
    }
    heldKeys.addNote(key);
    // Higher keys transpose relative to kBaseKey + 24, so kBaseKey + 26 gives +2, and they start
    // the current variation when stopped.
    transposition = key - (kBaseKey + 24);
    if (!running)
        startOrSwitch(playing, status);
}

bool SliceSequencer::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return false;
    if (!active)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    serviceRequests();
    const uint8_t type = bytes[0];
    const uint8_t kind = type & 0xF0;
    // Status kind 0x10 counts as a note-on whose shift is in bytes[4]; the shift is stored per
    // played key so that the matching note-off maps to the same key.
    const bool noteOn = (kind == 0x90 && bytes[2] > 0) || kind == 0x10;
    const bool noteOff = kind == 0x80 || (kind == 0x90 && bytes[2] == 0);
    if (noteOn || noteOff) {
        const int32_t played = bytes[1] & 0x7F;
        if (noteOn)
            keyShift[played] = type == 0x10 ? int8_t(bytes[4]) : 0;
        const int32_t key = played + keyShift[played];
        // Keys below kBaseKey or shifted past 127 are consumed without effect.
        if (key < kBaseKey || key > 127)
            return true;
        const bool slices = noteRange == PlaySlices && key >= kFirstSliceNote;
        if (noteOn) {
            if (slices && !recording.load(std::memory_order_relaxed))
                return Q2MidiPart::midiEvent(bytes, bus, flag);
            this->noteOn(key, type, bytes[2]);
            return true;
        }
        if (key == kEraseKey)
            erase = false;
        heldKeys.removeNote(key);
        // Releasing the last held key ends playback at the next chance when a stop-on-release was
        // requested, or when neither latch nor editor playback holds it.
        if (heldKeys.empty() && running && (stopOnRelease || (!latch && !editorPlayback.load(std::memory_order_relaxed)))) {
            stopPending = true;
            stopOnRelease = false;
        }
        if (slices)
            return Q2MidiPart::midiEvent(bytes, bus, flag);
        return true;
    }
    // Controllers 120 and 123 stop the sequencer and are still passed on.
    if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
        stop();
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    }
    if (kind == 0x30) {
        std::memcpy(bend, bytes, sizeof bend);
        haveBend = true;
    }
    return Q2MidiPart::midiEvent(bytes, bus, flag);
}

} // namespace Zel::Q2
