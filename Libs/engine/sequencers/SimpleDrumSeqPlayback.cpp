/*
 * Plays the drum sequencer on the audio thread. Each lane keeps a beat position and a next step
 * index. scheduleLaneStep queues one EngineNote event per step with its due frame, and when
 * onQueuedEvent receives it, it sends the note to child parts and schedules that lane's next step;
 * each lane is thus a self-renewing chain of queued events, silent steps included. process runs
 * once per block: it takes the newest published patterns, turns requests posted from other threads
 * into actions in serviceRequests, then advances all positions. Incoming MIDI auditions lanes or
 * starts, switches and chains patterns, and a chained switch waits for the next queued event
 * through switchPending.
 */
#include "SimpleDrumSequencer.h"

#include "SimpleDrumSeqPatternModel.h"
#include "base/BarLength.h"
#include "zelByteOrder.h"
#include "zelStreamInfo.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Lane of each lane key 36..59; -1 for none.
constexpr int8_t kLaneOfKey[24] = {0, 2, 1, 3, 1, 7, 4, 7, 4, 6, 5, 6, 6, 9, 6, 8, -1, -1, -1, -1, -1, -1, -1, -1};

// Groove shape: 0.333333 and 0.08333325 in single precision.
const float kGrooveSlope = std::bit_cast<float>(0x3EAAAA9Fu);
const float kGrooveTop = std::bit_cast<float>(0x3DAAAA9Fu);

// A relaxed atomic store through atomic_ref, so that getChainOrder, which reads through loadInt,
// never sees a torn value.
void storeInt(int32_t& v, int32_t x) { std::atomic_ref<int32_t>(v).store(x, std::memory_order_relaxed); }

} // namespace

// Output

void SimpleDrumSequencer::sendNoteOff(int32_t key)
{
    // A three-byte note-off on the first channel, passed straight to child parts.
    const uint8_t off[3] = {0x80, uint8_t(key), 0x80};
    toChildren(off);
}

// Type 0x60: a sequenced note; 0x10: an audition (byte16 says who asked).
void SimpleDrumSequencer::sendNoteRecord(uint8_t type, int32_t key, int32_t velocity, uint8_t byte16)
{
    // The aggregate initialiser zeroes every byte after the first four, so records differ only in
    // the fields written below.
    uint8_t r[64] = {type, uint8_t(key), uint8_t(velocity), 1};
    const float one = 1.0f;
    std::memcpy(r + 12, &one, 4);
    r[16] = byte16;
    if (type == 0x60) {
        const float tail[3] = {0.5f, 1.0f, 1.0f};
        std::memcpy(r + 32, tail, sizeof tail);
    }
    toChildren(r);
}

// Timing

void SimpleDrumSequencer::readTiming()
{
    // Keeps the previous timing when there is no stream info or when the rate or
    // quarters-per-sample is not positive; the negated tests also reject NaN.
    if (!streamInfo)
        return;
    const double qps = streamInfo->getQuartersPerSample();
    if (!(streamInfo->getSampleRate() > 0.0f) || !(qps > 0.0))
        return;
    sampleRate = streamInfo->getSampleRate();
    secondsPerSample = float(1.0 / sampleRate);
    // Speed scales both values: at Double (factor 2), 24000 samples per quarter become 12000
    // samples per beat, and beatsPerSample doubles.
    beatsPerSample = qps * double(speedFactor);
    samplesPerBeat = streamInfo->getSamplesPerQuarter() / double(speedFactor);
    barLength = float(foldBarLength(streamInfo->getBarLength()));
}

float SimpleDrumSequencer::hostBeats() const
{
    // Beats since the host's bar start, scaled by speed; 0 without stream info.
    const double fromBar = streamInfo ? streamInfo->getPosition() - streamInfo->getBarStart() : 0.0;
    return float(fromBar) * speedFactor;
}

float SimpleDrumSequencer::syncedStartPosition(bool fromStart, bool keep) const
{
    const float global = float(globalPosition);
    // keep skips host sync: start at 0, or stay at the current global position.
    if (keep)
        return fromStart ? 0.0f : global;
    switch (int32_t(syncMode)) {
    case 0: {
        // Beat mode: if the pattern is shorter than a bar or longer than 16 beats, the bar length
        // is used instead, and the host's bar position is wrapped into that length.
        float L = live(currentPattern).length;
        if (L < barLength || L > 16.0f)
            L = barLength;
        const float x = std::fmod(hostBeats(), L);
        // A position within 0.02 beat of the wrap becomes slightly negative so that step 0 is
        // still ahead; with L = 4 and the host at 3.99, the start is -0.01.
        return x > L - 0.02f ? x - L : x;
    }
    case 1: {
        // 1/16 mode keeps the host's phase within the beat. A fresh start near the next beat goes
        // negative in the same way, and a running switch keeps the whole beats already played.
        const float f = std::fmod(hostBeats(), 1.0f);
        if (fromStart)
            return f > 0.98f ? f - 1.0f : f;
        return f + std::trunc(global);
    }
    default:
        return fromStart ? 0.0f : global;
    }
}

void SimpleDrumSequencer::setAllPositions(double x)
{
    globalPosition = x;
    for (double& p : lanePosition)
        p = x;
}

void SimpleDrumSequencer::resync(float offset)
{
    if (!running)
        return;
    // Drops the queued events; the loop below then schedules one new event for each lane.
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    const float step = stepLength;
    const int32_t steps = stepsPerPattern;
    // eps is 0.02 beat measured in steps; with 16ths (0.25 beat) it is 0.08 of a step.
    const float eps = 0.02f / step;
    const double L = live(currentPattern).length;
    // Every lane is realigned from lane 0's position. A position more than 64 pattern lengths away
    // is first folded with fmod, which keeps the wrap loops short.
    double x0 = lanePosition[0];
    if (std::fabs(x0) > 64.0 * L)
        x0 = std::fmod(x0, L);
    for (int32_t l = 0; l < kLanes; ++l) {
        double p = x0;
        // Wraps into [-eps, L), so a position just before 0 still counts as the start.
        while (p < -eps)
            p += L;
        while (p >= L)
            p -= L;
        lanePosition[l] = p;
        // v is the position plus offset, in steps; the lane's next step is the one at v or just
        // after it. With steps of 0.25, p = 1.1 and no offset, v is 4.4, so step 5 comes next.
        const float v = std::fmax(float(p) + offset, 0.0f) / step;
        int32_t s = int32_t(v);
        // Past the last step the lane wraps to step 0, and its position moves back one pattern
        // length so that step 0's time lies ahead of it.
        if (std::fmod(v, 1.0f) > eps && ++s >= steps) {
            s = 0;
            lanePosition[l] -= L;
        }
        laneStep[l] = s;
        scheduleLaneStep(l);
    }
}

void SimpleDrumSequencer::scheduleLaneStep(int32_t l)
{
    if (!running)
        return;
    const int32_t s = laneStep[l];
    // t is the step's beat time within the pattern.
    const float t = float(s) * float(stepLength);
    const float f = std::fmod(t, 0.5f);
    // Groove delays a step according to where it falls in each half-beat. The delay rises with the
    // slope over the first quarter-beat and falls from kGrooveTop over the second, so steps at 0
    // and 0.5 beat are untouched, while the 16th between them is delayed by kGrooveTop times
    // grooveDepth.
    float g = int32_t(f * 4.0f) == 0 ? f * kGrooveSlope : kGrooveTop - (f - 0.25f) * kGrooveSlope;
    g *= grooveDepth;
    // The lanes' positions are doubles so that any block size lands on the same frames.
    const int32_t due = int32_t((double(t + g) - lanePosition[l]) * samplesPerBeat + 1e-6);
    const DrumLane& lane = live(currentPattern).lanes[l];
    // An out-of-range step reads step 0, and a lane whose hasSteps is not 1 plays at level 0.
    const DrumStep& step = lane.steps[s < 0 || s >= DrumLane::kStepCount ? 0 : s];
    const int32_t level = lane.hasSteps == 1 ? step.level : 0;
    // Only lane states 0 and 1 sound: unmuted with no solo active, or soloed and unmuted.
    const bool sounds = (step.flags & DrumStep::kOn) && laneState(l) <= 1;
    // With dynamics at 0.5, level 0 gives 127 - 63 = 64, level 1 gives 127 - 31 = 96, and level 2
    // always gives 127.
    int32_t velocity = 0;
    if (sounds) {
        // Level -1 (the model's lowest value) plays as level 0.
        if (level <= 0)
            velocity = 127 - int32_t(dynamics * 126.0f);
        else if (level == 1)
            velocity = 127 - int32_t(dynamics * 63.0f);
        else
            velocity = 127;
    }
    // Silent steps are queued too, with key 0, so the lane's chain keeps its timing. The step, due
    // frame and lane go little-endian at bytes 20, 32 and 36.
    uint8_t r[44] = {QueuedMidiEvent::EngineNote, uint8_t(sounds ? kFirstSentKey + l : 0), uint8_t(velocity)};
    zel::storeLE32(r + 20, uint32_t(s));
    zel::storeLE32(r + 32, uint32_t(due));
    zel::storeLE32(r + 36, uint32_t(l));
    queueEvent(r);
    // After the last step the index wraps and the position drops by one pattern length, which
    // keeps the position within one pattern.
    if (++laneStep[l] >= stepsPerPattern) {
        laneStep[l] = 0;
        lanePosition[l] -= live(currentPattern).length;
    }
    model->markCursorStale();
    notice(PlayPosition);
}

// The step trigger

void SimpleDrumSequencer::onQueuedEvent(const QueuedMidiEvent& event, int32_t offset)
{
    if (event.type() != QueuedMidiEvent::EngineNote)
        return;
    // A chained switch drops the event that carried it and restarts every lane from the global
    // position. resync turns the event's frame offset into beats, so the new pattern starts on
    // this frame.
    if (switchPending) {
        setAllPositions(globalPosition);
        resync(float(double(offset) * beatsPerSample));
        audioPatternChanged();
        switchPending = false;
        return;
    }
    const int32_t l = int32_t(zel::loadLE32(event.bytes + 36));
    const int32_t s = int32_t(zel::loadLE32(event.bytes + 20));
    if (l < 0 || l >= kLanes)
        return;
    // Published for getLaneStep on the editor thread.
    shownLastStep[l].store(s, std::memory_order_relaxed);
    const int32_t key = event.bytes[1];
    if (key != 0) {
        // The guard gets the time in seconds, an id of l * 100 and the velocity. Only NewTrigger
        // sounds the note; DifferentValue sends a note-off, and any other answer is recorded for
        // idle to report.
        switch (guard.check(float(offset) * secondsPerSample, l * 100, event.bytes[2])) {
        case DoubleTriggerGuard::NewTrigger:
            sendNoteRecord(0x60, key, event.bytes[2], 1);
            laneNotice(l);
            break;
        case DoubleTriggerGuard::DifferentValue:
            sendNoteOff(key);
            break;
        default:
            blockedPattern.store(currentPattern);
            blockedLane.store(l);
            blockedLine.store(true);
            break;
        }
    }
    const int32_t last = stepsPerPattern - 1;
    // A middle step must pass before chainArmed is set, so the last step can trigger at most one
    // switch per pass.
    if (chaining && s > 0 && s < last)
        chainArmed = true;
    if (!running)
        return;
    // The switch is decided once, on the last lane's last step, and takes effect when the next
    // queued event arrives.
    if (chaining && chainArmed && s == last && l == kLanes - 1) {
        const int32_t next = nextChained();
        chainArmed = false;
        if (next != currentPattern) {
            currentPattern = next;
            switchPending = true;
        }
    }
    // Each received step schedules its lane's next step, which is what keeps playback going.
    scheduleLaneStep(l);
}

int32_t SimpleDrumSequencer::nextChained() const
{
    // chainOrder gives each pattern its ordinal, or -1 when the pattern is not chained. The answer
    // is the pattern with the smallest ordinal above the current one, else the one with the
    // smallest ordinal overall, else the current pattern. With ordinals 0, 1 and 2 on patterns 2,
    // 5 and 7, pattern 5 leads to 7 and pattern 7 leads back to 2.
    const int32_t mine = chainOrder[currentPattern];
    int32_t above = -1, first = -1;
    for (int32_t p = 0; p < kPatternCount; ++p) {
        const int32_t o = chainOrder[p];
        if (o < 0)
            continue;
        if (o > mine && (above < 0 || o < chainOrder[above]))
            above = p;
        if (first < 0 || o < chainOrder[first])
            first = p;
    }
    return above >= 0 ? above : (first >= 0 ? first : currentPattern);
}

// Chain (audio thread writes, the editor reads a copy)

void SimpleDrumSequencer::setChain(int32_t p, int32_t ordinal) { storeInt(chainOrder[p], ordinal); }

void SimpleDrumSequencer::clearChain()
{
    for (int32_t p = 0; p < kPatternCount; ++p)
        setChain(p, -1);
    // Ordinals start again from 0.
    nextOrdinal = 0;
}

void SimpleDrumSequencer::audioPatternChanged()
{
    // Listener calls are only flagged in deferred here; idle makes them on its own thread.
    model->markEventsStale();
    notice(Content);
    notice(Chain);
    deferred.fetch_or(kContentListeners, std::memory_order_relaxed);
}

void SimpleDrumSequencer::audioChainChanged()
{
    notice(Chain);
    deferred.fetch_or(kChainListeners, std::memory_order_relaxed);
}

// MIDI input

bool SimpleDrumSequencer::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    // While the part is inactive, every message goes to the base part. Otherwise the newest
    // published patterns are taken first, so the handling sees current data.
    if (!bytes)
        return false;
    if (!active)
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    handover.take();
    return handleMidi(bytes);
}

bool SimpleDrumSequencer::handleMidi(const uint8_t* m)
{
    const uint8_t kind = m[0] & 0xF0;
    // Controllers 120 and 123 stop playback before the message is passed on.
    if (kind == 0xB0) {
        if (m[1] == 120 || m[1] == 123)
            stopPlayback();
        return Q2MidiPart::midiEvent(m, 0, 0);
    }
    // Status kinds 0x90 and 0x10 both count as note-on.
    const bool noteOn = kind == 0x90 || kind == 0x10;
    if (!noteOn && kind != 0x80)
        return Q2MidiPart::midiEvent(m, 0, 0);
    const int32_t k = m[1];
    const int32_t v = m[2];
    // Keys outside the lane and pattern ranges are swallowed.
    if (k < kLaneBaseKey || k >= kPatternBaseKey + kPatternCount)
        return true;
    if (k < kPatternBaseKey) {
        const int32_t l = kLaneOfKey[k - kLaneBaseKey];
        // Lanes that are muted or excluded by a solo (state above 1) ignore their keys.
        if (l < 0 || laneState(l) > 1)
            return true;
        // A note-on with velocity 0 counts as a release, and a release sends a note-off only when
        // NoteOff Response is on.
        if (noteOn && v > 0) {
            sendNoteRecord(0x10, kFirstSentKey + l, v, 0);
            laneNotice(l);
        } else if (noteOffResponse) {
            sendNoteOff(kFirstSentKey + l);
        }
        return true;
    }
    if (noteOn && v > 0)
        patternKeyOn(k - kPatternBaseKey, m[0], uint8_t(v));
    else
        patternKeyOff(k - kPatternBaseKey);
    return true;
}

void SimpleDrumSequencer::patternKeyOn(int32_t p, uint8_t status, uint8_t velocity)
{
    lastPatternVelocity = velocity;
    // With chaining on, the pattern joins the chain. If other pattern keys are held, or the play
    // button is running with more than one pattern chained, the pattern only waits in the chain
    // until nextChained reaches it.
    if (chaining) {
        const bool othersHeld = !heldKeys.empty();
        joinChain(p);
        audioChainChanged();
        if (othersHeld || (playButton && running && chainCount() > 1)) {
            if (!playButton)
                heldKeys.addNote(kPatternBaseKey + p);
            return;
        }
    }
    if (!playButton)
        heldKeys.addNote(kPatternBaseKey + p);
    select(p, status);
}

void SimpleDrumSequencer::select(int32_t p, uint8_t status)
{
    const int32_t old = currentPattern;
    currentPattern = p;
    // Pressing the pattern that is already playing only cancels a pending stop.
    if (running && old == p) {
        stopPending = false;
        return;
    }
    float x = 0.0f;
    if (running) {
        // Status 0x91 keeps the global position; any other status resyncs to the host according to
        // the Sync mode.
        x = syncedStartPosition(false, status == 0x91);
    } else {
        running = true;
        stopOnRelease = false;
        // A fresh start follows the host only while the host plays; with the host stopped it
        // begins at 0.
        x = syncedStartPosition(true, !hostPlaying);
    }
    setAllPositions(x);
    resync(0.0f);
    stopPending = false;
    if (p != old)
        audioPatternChanged();
}

void SimpleDrumSequencer::patternKeyOff(int32_t p)
{
    heldKeys.removeNote(kPatternBaseKey + p);
    if (chaining) {
        setChain(p, -1);
        audioChainChanged();
    }
    // Playback stops at the next block once no keys are held and neither latch nor the play button
    // holds it, or when a Q2zz request has set stopOnRelease.
    if (heldKeys.empty() && running && ((!latch && !playButton) || stopOnRelease))
        stopPending = true;
}

// Requests and state

void SimpleDrumSequencer::serviceRequests(bool reset)
{
    // Runs at the start of each block and turns values posted by other threads into actions, in
    // this order: reset, stop, latch-off, play, timing, resync, pending stop, then synthesised
    // pattern presses, releases, selections and auditions.
    guard.window = window;
    if (reset) {
        // A reset stops playback, drops every pending request and clears the play button.
        if (stopPending || running)
            stopPlayback();
        pendingPress = pendingRelease = pendingSelect = pendingAudition = -1;
        timingRefresh = false;
        if (playButton) {
            playButton = false;
            updateButtonState();
        }
        return;
    }
    if (stopRequest.exchange(false)) {
        playButton = false;
        updateButtonState();
        if (running)
            stopPlayback();
    }
    if (latchOffRequest.exchange(false)) {
        // When latch is off and playback runs, this stops playback if no key is held and releases
        // the play button; the button display refreshes in every case.
        if (running && !latch) {
            if (heldKeys.empty())
                stopPlayback();
            playButton = false;
        }
        updateButtonState();
    }
    if (q2zzRequest.exchange(false)) {
        if (!heldKeys.empty())
            stopOnRelease = true;
        stopPlayback();
    }
    // playRequest 1 comes from the Play parameter and starts playback only when stopped. Values 2
    // and 3 always press the current pattern, and 4 only clears held keys. Values 1 and 2 also
    // light the play button.
    if (const int32_t play = playRequest.exchange(0)) {
        heldKeys.clear();
        if ((play == 1 && !running) || play == 2 || play == 3)
            pendingPress = currentPattern;
        if (play <= 2) {
            playButton = true;
            updateButtonState();
        }
    }
    if (timingRefresh.exchange(false)) {
        readTiming();
        resync(0.0f);
    }
    if (resyncRequest.exchange(false))
        resync(0.0f);
    // A stop decided by a release runs before any new press below.
    if (stopPending)
        stopPlayback();
    // Pattern presses and releases go through handleMidi as if they were MIDI keys; the pressed
    // pattern is remembered for a later -2 release.
    if (const int32_t p = pendingPress.exchange(-1); p >= 0 && p < kPatternCount) {
        const uint8_t press[3] = {0x92, uint8_t(kPatternBaseKey + p), lastPatternVelocity};
        handleMidi(press);
        pressedByRequest = p;
    }
    int32_t release = pendingRelease.exchange(-1);
    // -2 releases the pattern pressed by request, unless the play button keeps it playing.
    if (release == -2)
        release = playButton ? -1 : pressedByRequest.load();
    if (release >= 0 && release < kPatternCount) {
        const uint8_t up[3] = {0x80, uint8_t(kPatternBaseKey + release), 0};
        handleMidi(up);
    }
    // Values below kPatternCount select a pattern; the next kPatternCount values toggle the chain
    // membership of v - kPatternCount. With 16 patterns, 18 toggles pattern 2.
    if (const int32_t v = pendingSelect.exchange(-1); v >= 0 && v < 2 * kPatternCount) {
        const int32_t old = currentPattern;
        const bool toggle = v >= kPatternCount;
        const int32_t p = v % kPatternCount;
        // A plain select clears the chain and, while playback runs, realigns all lanes to the
        // global position.
        if (!toggle)
            clearChain();
        currentPattern = p;
        if (!toggle) {
            if (running && p != old) {
                for (double& x : lanePosition)
                    x = globalPosition;
                resync(0.0f);
            }
            if (chaining)
                joinChain(p);
        } else if (chaining) {
            if (chainCount() == 0 || chainOrder[p] < 0)
                joinChain(p);
            else
                setChain(p, -1);
            // While a chain remains, a toggle does not change the playing pattern.
            if (chainCount() > 0)
                currentPattern = old;
        }
        audioChainChanged();
        audioPatternChanged();
    }
    // Loaded rather than exchanged: the compare-exchange clears the request only if no newer
    // audition has arrived in the meantime.
    const int32_t audition = pendingAudition.load();
    if (audition >= 0 && audition < kLanes) {
        if (laneState(audition) < 2)
            sendNoteRecord(0x10, kFirstSentKey + audition, 127 - int32_t(dynamics * 63.0f), 1);
        int32_t expected = audition;
        pendingAudition.compare_exchange_strong(expected, -1);
    }
}

void SimpleDrumSequencer::stopPlayback()
{
    // Resets all playback state: the guard starts fresh, the chain is emptied, the lanes park at
    // -100 beats and the queue is cleared.
    switchPending = stopPending = running = false;
    guard = DoubleTriggerGuard(window);
    clearChain();
    for (double& x : lanePosition)
        x = -100.0;
    globalPosition = 0.0;
    const uint8_t clear[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(clear);
    // Controller 123 (All Notes Off) silences the child parts.
    const uint8_t allOff[3] = {0xB0, 0x7B, 0};
    toChildren(allOff);
    setTransport(1, 0);
    updateButtonState();
    model->markCursorStale();
    notice(PlayPosition);
}

void SimpleDrumSequencer::updateButtonState()
{
    // Transport element 3 shows 2 for latch, else 1 for the play button, else 0.
    setTransport(3, latch ? 2 : (playButton ? 1 : 0));
    notice(Transport);
}

void SimpleDrumSequencer::setTransport(int32_t element, int32_t value)
{
    std::atomic_ref<int32_t> slot(transportBlock[element]);
    // Sends a notice only when the stored value actually changes.
    if (slot.exchange(value, std::memory_order_relaxed) != value)
        notice(Transport);
}

void SimpleDrumSequencer::mirror()
{
    shownRunning.store(running, std::memory_order_relaxed);
    shownPattern.store(currentPattern, std::memory_order_relaxed);
    if (running) {
        // Adding 4 keeps the modulo non-negative for a start up to 4 beats early; -0.01 gives beat
        // 3.
        shownBeat.store(int32_t(std::fmod(globalPosition + 4.0, 4.0)), std::memory_order_relaxed);
        // The shown values freeze while stopped; getProperty checks shownRunning before using
        // them.
        shownLanePosition.store(float(lanePosition[0]), std::memory_order_relaxed);
    }
}

// Host calls

void SimpleDrumSequencer::transportChanged(uint32_t flags, double amount)
{
    // The flags used here are 2 for host stop, 4 for host start and 8 for a position jump, whose
    // size is in amount.
    Q2MidiPartArp::transportChanged(flags, amount);
    // Timing is re-read only when the host reports a positive tempo and positive quarters per
    // sample.
    if (streamInfo && streamInfo->getTempo() > 0.0 && streamInfo->getQuartersPerSample() > 0.0)
        readTiming();
    if (flags & 2) {
        hostPlaying = false;
        stopPlayback();
    } else if (flags & 4) {
        hostPlaying = true;
    }
    // Only a position jump carries a distance in amount.
    const double jump = (flags & 8) ? amount : 0.0;
    // A jump of more than 0.01 beat, or a host start, realigns running playback. Beat mode resyncs
    // fully, 1/16 mode keeps the whole beats already played and takes the host's phase, and Off
    // keeps the global position.
    if (running && (jump > 0.01 || jump < -0.01 || (flags & 4))) {
        float x = float(globalPosition);
        if (syncMode == 0)
            x = syncedStartPosition(false, false);
        else if (syncMode == 1)
            x = std::fmod(hostBeats(), 1.0f) + std::trunc(float(globalPosition));
        setAllPositions(x);
        resync(0.0f);
    }
    mirror();
}

int64_t SimpleDrumSequencer::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Requests are serviced and processQueued runs before the positions advance, so events
    // scheduled during this block count their due frames from the block's start position.
    handover.take();
    serviceRequests(resetRequest.exchange(false));
    processQueued(context, channels, frames, flags, offset);
    if (running) {
        const double d = beatsPerSample * double(frames);
        for (double& x : lanePosition)
            x += d;
        globalPosition += d;
        setTransport(1, 1);
    } else {
        setTransport(1, 0);
    }
    // The guard's clock moves on by the block's length in seconds.
    guard.advance(float(frames) * secondsPerSample);
    mirror();
    return 0;
}

} // namespace Zel::Q2
