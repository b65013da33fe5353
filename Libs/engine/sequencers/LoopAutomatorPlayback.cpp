/*
 * Plays the lanes on the audio thread by scheduling timed events and reacting when they fall due.
 * Each process call takes the newest published set into live, services stop and resync requests
 * and parameter changes, handles following and restart events from patch properties, and then runs
 * the queue, whose events come back through onQueuedEvent. There a lane's value goes to its patch
 * source assignments, ramps continue through SubStep markers, and advance moves the lane one step
 * and schedules the next. play[] holds per-lane position in beats, step and direction; the shown*
 * fields mirror them for the editor after each block.
 */
#include "LoopAutomator.h"

#include "Q2Patch.h"
#include "base/BarLength.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace AL = AutomatorLanes;
using zel::fourCC;

namespace {

// An owner id apart from the lane owners 0..11 used by cancelLane, so cancelling the restart event
// leaves lane events alone.
constexpr int32_t kRestartOwner = 33;
// Larger than any due frame, so the first restart always passes the earlier-than check.
constexpr int32_t kNoRestart = 1000000;

// Send carries a step's value, SendAndRamp also installs the lane's next ramp, and SubStep is one
// ramp increment that does not advance the step.
enum MarkerKind : int32_t { Send = 0, SendAndRamp = 1, SubStep = 2 };

// Maps -100 to 0, 0 to 0.5 and 100 to 1.
float toUnit(float value) { return value * 0.005f + 0.5f; }

} // namespace

// Audio thread

void LoopAutomator::takeTiming()
{
    // With no stream info, or a tempo or quarters-per-sample that is not positive, the previous
    // timing stays. Speed 2 doubles beatsPerSample and halves samplesPerBeat.
    if (!streamInfo)
        return;
    const double qps = streamInfo->getQuartersPerSample();
    if (!(streamInfo->getTempo() > 0.0) || !(qps > 0.0))
        return;
    const double speed = speedFactor.load();
    sampleRate = streamInfo->getSampleRate();
    beatsPerSample = qps * speed;
    samplesPerBeat = streamInfo->getSamplesPerQuarter() / speed;
    barLength = float(foldBarLength(streamInfo->getBarLength()));
}

// Step length 0.25 and loop 4..12 give start 1.0, end 3.0 and length 2.0 quarters.
void LoopAutomator::updateLoopTimes(int32_t l)
{
    const AutomationLane& lane = live.lanes[l];
    const double len = AL::stepLength(lane.stepLengthIndex);
    LanePlay& p = play[l];
    p.loopStartTime = lane.loopStart * len;
    p.loopEndTime = lane.loopEnd * len;
    p.loopLengthTime = (lane.loopEnd - lane.loopStart) * len;
}

void LoopAutomator::takeEdits()
{
    // Returns at once unless a newer set was published; loop times are recomputed for every lane
    // only then.
    if (!toAudio.take())
        return;
    live = toAudio.readable();
    for (int32_t l = 0; l < kLanes; ++l)
        updateLoopTimes(l);
}

void LoopAutomator::applyParameterChanges()
{
    // Only edges of the active parameter act: turning on starts Constant lanes, turning off stops
    // everything.
    if (activeTouched.exchange(false)) {
        const bool on = active;
        if (on && !appliedActive) {
            appliedActive = true;
            startConstantLanes();
        } else if (!on && appliedActive) {
            appliedActive = false;
            stopAll();
        }
    }
    if (speedTouched.exchange(false) && speedFactor.load() != appliedSpeed) {
        appliedSpeed = speedFactor;
        // With flags 0 and amount 0 this only retakes the timing.
        transportChanged(0, 0.0);
        for (int32_t l = 0; l < kLanes; ++l)
            if (laneConstant(l) && laneActive[l])
                resync(l, true);
    }
    const uint32_t activeMask = laneActiveTouched.exchange(0);
    const uint32_t modeMask = laneModeTouched.exchange(0);
    // Bit l of each touched mask marks lane l; both masks were cleared by the exchanges above.
    for (int32_t l = 0; l < kLanes; ++l) {
        if (activeMask & (1u << l)) {
            if (!laneActive[l] && play[l].running)
                stopLane(l);
            if (laneConstant(l) && !play[l].running && laneActive[l] && active)
                resync(l, true);
        }
        if (modeMask & (1u << l)) {
            if (laneConstant(l) && !play[l].running && laneActive[l] && active)
                resync(l, true);
            else if (!laneConstant(l) && play[l].running)
                stopLane(l);
            else if (laneConstant(l) && !laneActive[l])
                stopLane(l);
        }
    }
}

void LoopAutomator::serviceRequests()
{
    // Order matters: stop-all, then parameter changes, then queued requests in arrival order, then
    // the start request.
    if (stopAllRequest.exchange(false))
        stopAll();
    applyParameterChanges();
    LaneRequest r;
    while (requests.pop(r)) {
        switch (r.kind) {
        case LaneRequest::Stop:
            if (r.lane < 0)
                stopAll();
            else
                stopLane(r.lane);
            break;
        case LaneRequest::Resync:
            resync(r.lane, r.restart);
            break;
        case LaneRequest::StartConstant:
            startConstantLanes();
            break;
        }
    }
    if (startRequest.exchange(false)) {
        const double p = startPosition.load();
        for (int32_t l = 0; l < kLanes; ++l)
            if (laneActive[l]) {
                play[l].position = p;
                // Restart is false, so a lane that isn't running starts only if it is Constant
                // with Lane Active on.
                resync(l, false);
            }
    }
}

void LoopAutomator::startConstantLanes()
{
    for (int32_t l = 0; l < kLanes; ++l)
        if (laneConstant(l) && !play[l].running && laneActive[l])
            resync(l, true);
}

// Copies only when the property exists and has exactly size bytes; otherwise the answer is left
// untouched.
bool LoopAutomator::askPatch(uint32_t id, void* answer, int32_t size)
{
    int32_t n = 0;
    const void* data = patch ? patch->getProperty(id, &n) : nullptr;
    if (!data || n != size)
        return false;
    std::memcpy(answer, data, size_t(size));
    return true;
}

// The patch's "curp" float takes precedence. Otherwise the bar-relative position scaled by speed
// is wrapped into the bar: 5.0 quarters, speed 1 and bar 4 give 1.0.
double LoopAutomator::currentSequencerPosition()
{
    float z = 0.0f;
    if (askPatch(fourCC("curp"), &z, 4))
        return z;
    if (!streamInfo)
        return 0.0;
    return std::fmod((streamInfo->getPosition() - streamInfo->getBarStart()) * speedFactor.load(), double(barLength));
}

void LoopAutomator::cancelLane(int32_t l)
{
    // Cancels the queued events owned by lane l.
    const uint8_t control[3] = {kQueueControl, CancelOwner, uint8_t(l)};
    queueEvent(control);
}

void LoopAutomator::queueMarker(int32_t due, int32_t owner, int32_t kind, int32_t lane, float value)
{
    // 24-byte record: due frame at 4, owner at 8, kind at 12, lane at 16 and the float value at
    // 20, the offsets onQueuedEvent reads.
    uint8_t r[24] = {QueuedMidiEvent::Marker};
    zel::storeLE32(r + 4, uint32_t(due));
    zel::storeLE32(r + 8, uint32_t(owner));
    zel::storeLE32(r + 12, uint32_t(kind));
    zel::storeLE32(r + 16, uint32_t(lane));
    std::memcpy(r + 20, &value, 4);
    queueEvent(r);
}

void LoopAutomator::sendValue(int32_t l, float value)
{
    if (patch)
        patch->applySourceAssignments(kFirstSource + l, value);
}

void LoopAutomator::enableAssignments(int32_t l, bool on)
{
    if (!patch)
        return;
    // A disabled lane first sends 0.5, which toUnit gives for value 0.
    if (!on)
        patch->applySourceAssignments(kFirstSource + l, 0.5f);
    patch->setSourceAssignmentsActive(kFirstSource + l, on);
}

// Unlike stopAll, the position is kept, so a later resync without restart can continue from it.
void LoopAutomator::stopLane(int32_t l)
{
    LanePlay& p = play[l];
    p.ramp = {};
    p.running = false;
    cancelLane(l);
    enableAssignments(l, false);
    stepsPending = true;
}

// Running lanes are parked at -100, below the -99 that resyncOne accepts as a phase source; one
// ClearQueue replaces per-lane cancels.
void LoopAutomator::stopAll()
{
    for (int32_t l = 0; l < kLanes; ++l) {
        LanePlay& p = play[l];
        p.ramp = {};
        if (p.running) {
            p.running = false;
            p.position = -100.0;
            enableAssignments(l, false);
        }
    }
    const uint8_t control[3] = {kQueueControl, ClearQueue, 0};
    queueEvent(control);
    stepsPending = true;
}

// Does nothing while inactive; a negative lane means every lane.
void LoopAutomator::resync(int32_t lane, bool restart)
{
    if (!active)
        return;
    for (int32_t l = lane < 0 ? 0 : lane; l < (lane < 0 ? kLanes : lane + 1); ++l)
        resyncOne(l, restart);
}

// Cancels the lane's pending events and ramp, picks a start position, folds it into the loop, and
// schedules the step found there.
void LoopAutomator::resyncOne(int32_t l, bool restart)
{
    LanePlay& pl = play[l];
    const AutomationLane& lane = live.lanes[l];
    cancelLane(l);
    pl.ramp = {};
    // An empty lane is parked and left not running.
    if (!lane.hasPoints) {
        pl.position = -100.0;
        return;
    }
    // A Constant lane starts without restart only while its Lane Active is on.
    if (!pl.running && !restart && !(laneConstant(l) && laneActive[l]))
        return;
    double p = pl.position;
    // A lane that isn't running takes its phase from the first other running lane with points and
    // an unparked position, otherwise from the sequencer position.
    if (!pl.running) {
        int32_t from = -1;
        for (int32_t i = 0; i < kLanes && from < 0; ++i)
            if (i != l && live.lanes[i].hasPoints && play[i].running && play[i].position > -99.0)
                from = i;
        p = from >= 0 ? play[from].position : currentSequencerPosition();
    }
    if (!std::isfinite(p))
        p = 0.0;
    const double len = AL::stepLength(lane.stepLengthIndex);
    // Adding 0.99 of a step before truncating picks the step starting at or just after q: with len
    // 0.25, q = 0 gives 0, q = 0.01 gives 1 and q = 0.25 gives 1.
    auto stepAt = [len](double q) { return int32_t(std::trunc((0.99 * len + q) / len)); };
    int32_t s = stepAt(p);
    // One loop length is taken off or added first; positions further out are folded with fmod
    // below.
    if (s >= lane.loopEnd) {
        p -= pl.loopLengthTime;
        s = stepAt(p);
    }
    if (s < lane.loopStart) {
        p += pl.loopLengthTime;
        s = stepAt(p);
    }
    if (s < lane.loopStart || s >= lane.loopEnd) {
        // Far outside the loop: folded into it.
        double r = std::fmod(p - pl.loopStartTime, pl.loopLengthTime);
        // fmod keeps the sign of p - loopStartTime, so a negative remainder is moved up by one
        // loop length.
        p = pl.loopStartTime + (r < 0.0 ? r + pl.loopLengthTime : r);
        s = stepAt(p);
        if (s >= lane.loopEnd) {
            p -= pl.loopLengthTime;
            s = stepAt(p);
        }
    }
    pl.position = p;
    pl.backward = false;
    pl.currentStep = s;
    pl.running = true;
    enableAssignments(l, true);
    // A negative step stops every lane.
    if (s < 0) {
        stopAll();
        return;
    }
    shownStep[l] = s;
    scheduleLaneStep(l);
    enterRamp(l, s);
}

// When a resync lands on an empty step of an interpolating lane, this works out how far the ramp
// from the previous point j to the next point k has come and sends that value now. Example: m = 4
// sub-steps, j at value 0 (0.5), k three steps on at value 100 (1.0), s one step after j:
// increment 0.5 / 12, giving value 0.6667 with 8 sub-steps left.
void LoopAutomator::enterRamp(int32_t l, int32_t s)
{
    const AutomationLane& lane = live.lanes[l];
    if (lane.holds(s) || !lane.interpolation)
        return;
    auto back = [&](int32_t j) { return j - 1 < lane.loopStart ? lane.loopEnd - 1 : j - 1; };
    auto forward = [&](int32_t j) { return j + 1 >= lane.loopEnd ? lane.loopStart : j + 1; };
    int32_t j = back(s);
    while (j != s && !lane.holds(j))
        j = back(j);
    // Walking back from the empty step s came round to s, so the loop holds no point.
    if (j == s)
        return;
    int32_t k = forward(j);
    int32_t n = 1;
    // If j is the only point, k walks back round to j and n becomes the loop length.
    while (k != j && !lane.holds(k)) {
        k = forward(k);
        ++n;
    }
    const float len = AL::stepLength(lane.stepLengthIndex);
    const int32_t m = AL::subSteps(len);
    LaneRamp& r = play[l].ramp;
    const float y = toUnit(lane.points[j].value);
    r.value = y;
    r.remaining = m * n;
    r.framesPerSubStep = int32_t(len * samplesPerBeat / m);
    r.increment = (toUnit(lane.points[k].value) - y) / float(m * n);
    for (int32_t i = forward(j);; i = forward(i)) {
        r.remaining -= m;
        r.value += float(m) * r.increment;
        if (i == s)
            break;
    }
    queueMarker(0, l, SubStep, l, r.value);
}

void LoopAutomator::scheduleLaneStep(int32_t l)
{
    LanePlay& pl = play[l];
    const AutomationLane& lane = live.lanes[l];
    const int32_t s = pl.currentStep;
    // Out-of-range, stopped or empty lanes get nothing scheduled.
    if (l < 0 || !pl.running || !lane.hasPoints || s < 0 || s >= kSteps)
        return;
    const float len = AL::stepLength(lane.stepLengthIndex);
    double t = s * double(len);
    const bool point = lane.holds(s);
    float groove[16];
    // For a point step, a 16-float "grve" table shifts the time by interpolating between
    // neighbouring entries at its sixteenth in the bar: t = 1.125 with bar 4 gives q = 4.5, the
    // average of entries 4 and 5.
    if (point && askPatch(fourCC("grve"), groove, 64)) {
        const double q = std::fmod(std::fmod(t, double(barLength)) * 4.0, 16.0);
        const int32_t i = int32_t(q);
        const double f = q - i;
        const double shift = (1.0 - f) * groove[i & 15] + f * groove[(i + 1) & 15];
        if (std::isfinite(shift))
            t += shift;
    }
    const double ahead = pl.backward ? pl.position - t : t - pl.position;
    // The due frame is the distance to the step's time, reversed when playing backward, in frames,
    // clamped to -1e6..1e8.
    const int32_t d = int32_t(std::fmax(-1e6, std::fmin(1e8, std::trunc(ahead * samplesPerBeat))));
    // An empty step queues a WrappedMidi event with byte 1 equal to 0, which only advances the
    // lane when it falls due.
    if (!point) {
        uint8_t r[16] = {QueuedMidiEvent::WrappedMidi, 0};
        zel::storeLE32(r + 8, uint32_t(d));
        zel::storeLE32(r + 12, uint32_t(l));
        queueEvent(r);
    } else if (!lane.interpolation) {
        queueMarker(d, l, Send, l, toUnit(lane.points[s].value));
    } else {
        // The ramp of this point starts when its value goes out, so the
        // running one reaches its end first.
        const float y = toUnit(lane.points[s].value);
        bool backward = pl.backward;
        int32_t j = s;
        int32_t n = 0;
        // Walks in play direction to the next point, counting steps; a ping-pong turn counts a
        // step without moving, and 4 * kSteps bounds the walk.
        do {
            if (!backward) {
                if (j + 1 < lane.loopEnd)
                    ++j;
                else if (lane.pingPong())
                    backward = true;
                else
                    j = lane.loopStart;
            } else if (j - 1 >= lane.loopStart) {
                --j;
            } else {
                backward = false;
            }
            ++n;
        } while (!lane.holds(j) && n < 4 * kSteps);
        const int32_t m = AL::subSteps(len);
        // Kept in nextRamp until the SendAndRamp marker fires, so the ramp already running isn't
        // replaced early.
        LaneRamp& r = pl.nextRamp;
        r.value = y;
        r.remaining = m * n;
        r.framesPerSubStep = int32_t(len * samplesPerBeat / m);
        r.increment = (toUnit(lane.points[j].value) - y) / float(m * n);
        queueMarker(d, l, SendAndRamp, l, y);
    }
    stepsPending = true;
}

void LoopAutomator::onQueuedEvent(const QueuedMidiEvent& event, int32_t x)
{
    int32_t l = -1;
    bool moves = true;
    if (event.type() == QueuedMidiEvent::WrappedMidi) {
        l = int32_t(zel::loadLE32(event.bytes + 12));
        // Byte 1 equal to 1 marks the restart event queued by process: each follow lane with
        // points is moved to loopStart and resynced, and the next restart may then be scheduled.
        if (event.bytes[1] == 1) {
            for (int32_t i = 0; i < kLanes; ++i)
                if ((live.lanes[i].laneFlags & AutomationLane::kFollow) && live.lanes[i].hasPoints) {
                    // At loopStart at frame x (positions are block-start ones).
                    play[i].backward = false;
                    play[i].position = play[i].loopStartTime - x * beatsPerSample;
                    resync(i, false);
                }
            lastRestartDue = kNoRestart;
            return;
        }
    } else if (event.type() == QueuedMidiEvent::Marker) {
        l = int32_t(zel::loadLE32(event.bytes + 8));
        const int32_t kind = int32_t(zel::loadLE32(event.bytes + 12));
        const int32_t lane = int32_t(zel::loadLE32(event.bytes + 16));
        float value = 0.0f;
        std::memcpy(&value, event.bytes + 20, 4);
        if (lane < 0 || lane >= kLanes)
            return;
        // Only value-sending markers restart refreshCountdown.
        if (kind < SubStep)
            refreshCountdown = 10;
        LaneRamp& r = play[lane].ramp;
        if (kind == SendAndRamp) {
            cancelLane(lane); // what is left of the ramp before
            r = play[lane].nextRamp;
        }
        sendValue(lane, value);
        // Each SubStep queues the next one framesPerSubStep frames on, until remaining reaches 0.
        if ((kind == SendAndRamp || kind == SubStep) && r.remaining > 0) {
            --r.remaining;
            r.value += r.increment;
            queueMarker(x + r.framesPerSubStep, l, SubStep, lane, r.value);
        }
        // Only Send, SendAndRamp and empty-step events advance the lane.
        moves = kind != SubStep;
    } else {
        return;
    }
    if (l < 0 || l >= kLanes || !moves || !play[l].running || !active || !live.lanes[l].hasPoints)
        return;
    advance(l, x);
}

// Records the step just played as shown, then moves one step in play direction. At the loop end a
// lane in mode 2 stops, a ping-pong lane turns and repeats its end step, and others wrap, moving
// back one loop length so step times stay inside the loop. Going backward below loopStart turns
// forward at loopStart.
void LoopAutomator::advance(int32_t l, int32_t x)
{
    LanePlay& pl = play[l];
    const AutomationLane& lane = live.lanes[l];
    const double len = AL::stepLength(lane.stepLengthIndex);
    // A turn mirrors the lane's time about frame x, so that the end step
    // plays once more one step later in any block size.
    const double turn = len + 2.0 * x * beatsPerSample;
    const int32_t s = pl.currentStep;
    shownStep[l] = s;
    if (!pl.backward) {
        pl.currentStep = s + 1;
        if (s + 1 < lane.loopEnd) {
        } else if (laneMode[l] == 2) {
            stopLane(l);
            return;
        } else if (lane.pingPong()) {
            pl.backward = true;
            pl.currentStep = s;
            pl.position += turn;
        } else {
            pl.position -= pl.loopLengthTime;
            pl.currentStep = lane.loopStart;
        }
    } else {
        pl.currentStep = s - 1;
        if (s - 1 < lane.loopStart) {
            pl.backward = false;
            pl.position -= turn;
            pl.currentStep = lane.loopStart;
        }
    }
    scheduleLaneStep(l);
}

void LoopAutomator::transportChanged(uint32_t flags, double amount)
{
    takeTiming();
    // Timing is always retaken; active lanes restart only on a jump of more than 0.01 or with flag
    // bit 4 set.
    if ((amount > 0.01 || amount < -0.01 || (flags & 4)) && active)
        for (int32_t l = 0; l < kLanes; ++l)
            if (laneActive[l])
                resync(l, true);
}

int64_t LoopAutomator::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Edits and requests are taken before any event of this block is handled.
    takeEdits();
    serviceRequests();
    if (patch)
        patch->setProperty(fourCC("prer"), nullptr, 0);
    float z = 0.0f;
    if (askPatch(fourCC("curp"), &z, 4)) {
        // Only on the block where following begins are follow lanes snapped: loop start 1.0,
        // length 2.0 and z = 2.5 give 3.5, past the end, so 1.0 + fmod(2.5, 2.0) = 1.5.
        if (!following && std::isfinite(z)) {
            for (int32_t l = 0; l < kLanes; ++l) {
                const AutomationLane& lane = live.lanes[l];
                LanePlay& pl = play[l];
                if (!(lane.laneFlags & AutomationLane::kFollow) || !lane.hasPoints || !laneActive[l])
                    continue;
                double p = pl.loopStartTime + z;
                if (p > pl.loopStartTime + pl.loopLengthTime)
                    p = pl.loopStartTime + std::fmod(p - pl.loopStartTime, pl.loopLengthTime);
                pl.position = p;
                pl.backward = false;
                resync(l, false);
            }
        }
        following = true;
    } else {
        following = false;
    }
    const uint8_t cancelRestart[3] = {kQueueControl, CancelOwner, kRestartOwner};
    if (!following) {
        queueEvent(cancelRestart);
        lastRestartDue = kNoRestart;
    } else if (int32_t r = 0; askPatch(fourCC("lpfr"), &r, 4)) {
        const int32_t f = r - 5 > 0 ? r - 5 : 0;
        if (f < lastRestartDue && (f < 5 * frames || f < 20000)) {
            queueEvent(cancelRestart);
            uint8_t m[16] = {QueuedMidiEvent::WrappedMidi, 1};
            zel::storeLE32(m + 8, uint32_t(f));
            zel::storeLE32(m + 12, uint32_t(kRestartOwner));
            queueEvent(m);
            lastRestartDue = f;
        }
    }
    processQueued(context, channels, frames, flags, offset);
    if (active) {
        // Lanes with points advance by the block's beats, downward when backward, whether running
        // or not.
        for (int32_t l = 0; l < kLanes; ++l)
            if (live.lanes[l].hasPoints)
                play[l].position += (play[l].backward ? -frames : frames) * beatsPerSample;
    }
    if (scrollCountdown.load() > 0)
        scrollCountdown.fetch_sub(frames);
    // Mirrors running state and position for the editor, which reads shownRunning before
    // resyncing.
    for (int32_t l = 0; l < kLanes; ++l) {
        shownRunning[l] = play[l].running;
        shownPosition[l] = float(play[l].position);
    }
    return 0;
}

bool LoopAutomator::midiEvent(const uint8_t* m, int32_t bus, uint8_t flag)
{
    // Lane l listens to key laneKey + 12. A note-on starts a stopped lane in any mode but 0; a
    // note-off, or a note-on with velocity 0, stops only mode-1 lanes. The event is always passed
    // on.
    if (active && m) {
        const uint8_t status = m[0] & 0xF0;
        const int32_t k = m[1];
        const bool on = (status == 0x90 || status == 0x10) && m[2] > 0;
        const bool off = status == 0x80 || ((status == 0x90 || status == 0x10) && m[2] == 0);
        for (int32_t l = 0; l < kLanes; ++l) {
            if (laneKey[l] + 12 != k)
                continue;
            if (on && laneMode[l] != 0 && !play[l].running)
                resync(l, true);
            else if (off && laneMode[l] == 1)
                stopLane(l);
        }
    }
    return Q2MidiPart::midiEvent(m, bus, flag);
}

} // namespace Zel::Q2
