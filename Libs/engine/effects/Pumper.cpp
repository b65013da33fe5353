/*
 * Applies a repeating gain dip ("pumping") to a stereo signal. A trigger can come from a MIDI
 * note, a manual request, or a tempo grid counted down in frames. Each trigger runs the gain
 * through attack (down to the floor set by Depth), hold, and release (back to unity) phases, each
 * ending when a per-sample position reaches 1. setParameter only stores atomics and raises
 * requests; process consumes the restart and trigger requests at the start of each block.
 * getProperty reports a change count and the time since the last trigger.
 */
#include "Pumper.h"

#include "EqDynamicsTypes.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

namespace T {
ZEL_SHARED_TYPE(qxParameterTypeString, autoOn, "By MIDI|Auto")
ZEL_SHARED_TYPE(qxParameterTypeBiSquared, shift, "%.1f", "ms", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, speed, "Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T")
} // namespace T

const qxParameterDescriptor* pumperTable()
{
    using namespace PumperParameters;
    const auto* percent = &EffectTypes::percent();
    static const qxParameterDescriptor rows[Count] = {
        {Depth, "Depth", 0, 0.8f, "Depth", percent, nullptr, 0},
        {AttackTime, "AttackTime", 0, 0.05f, "Attack Time", percent, nullptr, 0},
        {HoldTime, "HoldTime", 0, 0.1f, "Hold Time", percent, nullptr, 0},
        {ReleaseTime, "ReleaseTime", 0, 0.6f, "Release Time", percent, nullptr, 0},
        {ReleaseShape, "ReleaseShape", 0, 0.1f, "Release Shape", percent, nullptr, 0},
        {AutoOn, "AutoOn", 0, 1.0f, "Auto Trigger", &T::autoOn(), nullptr, 2},
        {Shift, "Shift", 0, 0.5f, "Trigger Offset", &T::shift(), nullptr, 0},
        {Speed, "Speed", 0, 0.3f, "Speed", &T::speed(), nullptr, 2},
        {Trigger, "Trigger", 0, 0.0f, "Manual Trigger", &EffectTypes::onOff(), nullptr, 0},
    };
    return rows;
}

// Triggers per quarter note of each "Speed" option.
constexpr float kTriggersPerQuarter[11] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 12.0f};

// Level of u during the hold phase; it equals exp(kLn001), the end point of the attack curve.
constexpr float kHoldValue = 0.01f;
// The natural log of 0.01.
constexpr float kLn001 = -4.6051702f;

} // namespace

Pumper::Pumper(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace PumperParameters;
    bindParameterTable(pumperTable(), Count, Count);
    Pumper::prepare(info);
}

qxDSP* Pumper::create(qxDSP* parent, qxStreamInfo* info) { return new Pumper(parent, info); }

bool Pumper::prepare(qxStreamInfo* info)
{
    using namespace PumperParameters;
    Q2Effect::prepare(info);
    const double tempo = streamInfo ? streamInfo->getTempo() : 120.0;
    if (std::isfinite(tempo) && tempo > 0.0)
        samplesPerQuarter = double(sampleRate) * 60.0 / tempo;
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    capturedFloor = floorTarget.load(std::memory_order_relaxed);
    g = 1.0f;
    // Idle gain is u * span + floor = 1.
    span = 1.0f - capturedFloor;
    u = 1.0f;
    phaseIndex = Idle;
    position = 1.0;
    curveA = curveW = kHoldValue;
    curveV = 1.0f;
    samplesSince = 10000000;
    secondsSince.store(0.0f, std::memory_order_relaxed);
    triggerRequest.store(false, std::memory_order_relaxed);
    // The grid starts from the first block's song position.
    countdownFrames = autoOn.load(std::memory_order_relaxed) ? 1 : -1;
    restartRequest.store(autoOn.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return true;
}

void Pumper::setParameter(int32_t index, float x)
{
    using namespace PumperParameters;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    const float sr = sampleRate;
    switch (index) {
    case Depth:
        // A squared inverse: Depth 0.8 gives a floor of 0.04, and Depth 0 gives 1 (no dip).
        floorTarget.store((1.0f - x) * (1.0f - x), std::memory_order_relaxed);
        break;
    case AttackTime:
        // Each rate is the per-sample step of a phase's position from 0 to 1. Attack lasts (x +
        // 0.01) / 10 seconds, so the default 0.05 gives 6 ms.
        rates[Attack].store(10.0f / ((x + 0.01f) * sr), std::memory_order_relaxed);
        break;
    case HoldTime:
        // Hold lasts (x*x + 0.001) / 2 seconds, so the default gives 5.5 ms.
        rates[Hold].store(2.0f / ((x * x + 0.001f) * sr), std::memory_order_relaxed);
        break;
    case ReleaseTime:
        // Release lasts x*x + 0.01 seconds, so the default 0.6 gives 0.37 s.
        rates[Release].store(1.0f / ((x * x + 0.01f) * sr), std::memory_order_relaxed);
        break;
    case ReleaseShape:
        // The release shape exponent runs from 1 to 100.
        shape.store(std::pow(100.0f, x), std::memory_order_relaxed);
        break;
    case AutoOn:
        autoOn.store(x > 0.5f, std::memory_order_relaxed);
        restartRequest.store(true, std::memory_order_release);
        // The grid is rebuilt by the audio thread at its next block start. These cases return
        // early, so they do not bump changeCounter.
        return;
    case Shift:
        offsetMs.store(T::shift().getPlainValue(x), std::memory_order_relaxed);
        return;
    case Speed:
        triggerRate.store(kTriggersPerQuarter[std::clamp(T::speed().getIndex(x), 0, 10)], std::memory_order_relaxed);
        return;
    case Trigger:
        if (x > 0.0f) {
            triggerRequest.store(true, std::memory_order_release);
            // Resetting the stored value makes Trigger a one-shot: each nonzero value fires once.
            values[Trigger] = 0.0f;
        }
        return;
    }
    changeCounter.fetch_add(1, std::memory_order_relaxed);
}

int32_t Pumper::nextTriggerDistance(int32_t offset) const
{
    const float rate = triggerRate.load(std::memory_order_relaxed);
    const double step = 1.0 / double(rate);
    double q = 0.0;
    if (streamInfo) {
        // b is the number of quarter notes since the bar start at the given frame. A negative b is
        // folded into the bar.
        double b = (streamInfo->getPosition() - streamInfo->getBarStart()) +
                   double(offset) * streamInfo->getQuartersPerSample();
        const double bar = streamInfo->getBarLength();
        if (b < 0.0 && std::isfinite(b) && bar > 0.0)
            b = std::fmod(b, bar) + bar;
        if (b >= 1e-6 && std::isfinite(b))
            q = step - std::fmod(b, step);
    }
    double frames = std::trunc(q * samplesPerQuarter) +
                    std::trunc(double(offsetMs.load(std::memory_order_relaxed)) * double(sampleRate) / 1000.0);
    // An early trigger whose grid point is still ahead aims at the next
    // grid point's early trigger (not again at once).
    const double stepFrames = std::trunc(step * samplesPerQuarter);
    if (frames < 1.0 && q > 0.0 && stepFrames >= 1.0 && std::isfinite(frames))
        frames += std::ceil((1.0 - frames) / stepFrames) * stepFrames;
    // Any result below 1 or out of range falls back to 1 frame.
    return frames >= 1.0 && frames < 2.0e9 ? int32_t(frames) : 1;
}

void Pumper::restartGrid()
{
    if (autoOn.load(std::memory_order_relaxed)) {
        // A large count makes the first grid trigger pass the minimum-spacing check in process.
        samplesSince = 1000000;
        countdownFrames = nextTriggerDistance(0);
    } else {
        countdownFrames = -1;
    }
}

void Pumper::transportChanged(uint32_t flags, double amount)
{
    const double tempo = streamInfo ? streamInfo->getTempo() : 0.0;
    if (std::isfinite(tempo) && tempo > 0.0)
        samplesPerQuarter = double(sampleRate) * 60.0 / tempo;
    // The grid is rebuilt when either of flag bits 1 or 2 is set or the amount lies outside ±0.01.
    if ((flags & 6u) != 0 || !(amount >= -0.01 && amount <= 0.01))
        restartGrid();
}

bool Pumper::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return false;
    const uint8_t kind = bytes[0] & 0xf0;
    if ((kind == 0x90 || kind == 0x10) && bytes[2] != 0) {
        trigger();
        return true;
    }
    return false;
}

void Pumper::trigger()
{
    // The floor is captured per trigger, so a Depth change takes effect at the next trigger.
    capturedFloor = floorTarget.load(std::memory_order_relaxed);
    g = std::max(g, capturedFloor);
    phaseIndex = Attack;
    position = 0.0;
    samplesSince = 0;
    secondsSince.store(0.0f, std::memory_order_relaxed);
    // Starting the attack with span = g - floor and u = 1 reproduces the current gain. g is raised
    // to at least the floor first.
    span = g - capturedFloor;
}

void* Pumper::getProperty(uint32_t id, int32_t* size)
{
    int32_t ignored = 0;
    // A null size pointer is tolerated. The returned pointers refer to members that are
    // overwritten by the next call.
    if (!size)
        size = &ignored;
    *size = 0;
    if (id == 10 || id == zel::fourCC("chgd")) {
        answerCount = changeCounter.load(std::memory_order_relaxed);
        *size = 4;
        return &answerCount;
    }
    if (id == 11 || id == zel::fourCC("crps")) {
        answer = secondsSince.load(std::memory_order_relaxed);
        *size = 4;
        return &answer;
    }
    return nullptr;
}

int64_t Pumper::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    if (flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    // The restart is handled before the trigger, so a manual trigger in the same block is kept.
    if (restartRequest.exchange(false, std::memory_order_acquire))
        restartGrid();
    if (triggerRequest.exchange(false, std::memory_order_acquire))
        trigger();
    const bool automatic = autoOn.load(std::memory_order_relaxed);
    const float rate = triggerRate.load(std::memory_order_relaxed);
    const double quartersPerSample = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
    const float phaseRates[4] = {rates[Attack].load(std::memory_order_relaxed),
                                 rates[Hold].load(std::memory_order_relaxed),
                                 rates[Release].load(std::memory_order_relaxed), 0.0f};
    const float exponent = shape.load(std::memory_order_relaxed);
    for (int32_t i = offset; i < offset + frames; ++i) {
        if (countdownFrames == 0) {
            countdownFrames = automatic ? nextTriggerDistance(i - offset) : -1;
            // A grid trigger fires only if more than a tenth of a grid step has passed since the
            // last trigger. At one per quarter, 120 BPM and 48 kHz that is 2400 samples.
            if (double(samplesSince) * quartersPerSample > 0.1 / double(rate))
                trigger();
        }
        switch (phaseIndex) {
        case Attack:
            // The attack curve falls from 1 to 0.01. The min stops u from rising if the attack
            // began below 1.
            u = std::min(std::exp(kLn001 * float(position)), u);
            break;
        case Hold:
            u = kHoldValue;
            break;
        case Release:
            // Every 20 samples (curveV steps by 0.05) a new curve point is computed for the
            // position 20 samples ahead. u is interpolated linearly towards it, so pow and exp run
            // once per segment.
            if (curveV >= 1.0f) {
                curveA = curveW;
                const float rest = std::max(0.0f, 1.0f - (float(position) + 20.0f * phaseRates[Release]));
                // At rest = 0 the point is exp(0) = 1, so the release ends at unity gain.
                curveW = std::exp(kLn001 * std::pow(rest, exponent));
                curveV = 0.0f;
            }
            curveV += 0.05f;
            u = (1.0f - curveV) * curveA + curveV * curveW;
            break;
        default:
            u = 1.0f;
            break;
        }
        g = u * span + capturedFloor;
        const float l = inputs[0][i], r = inputs[1][i];
        outputs[0][i] = g * l;
        outputs[1][i] = g * r;
        if (position < 1.0) {
            position += double(phaseRates[phaseIndex]);
        } else if (phaseIndex != Idle) {
            position = 0.0;
            if (phaseIndex == Attack) {
                phaseIndex = Hold;
                span = 1.0f - g;
            } else if (phaseIndex == Hold) {
                phaseIndex = Release;
                curveA = curveW = kHoldValue;
                curveV = 1.0f;
                span = 1.0f - capturedFloor;
            } else {
                phaseIndex = Idle;
                span = 1.0f - capturedFloor;
            }
        }
        if (countdownFrames > 0)
            --countdownFrames;
        // The count is capped so it cannot overflow int32.
        if (samplesSince < 2000000000)
            ++samplesSince;
    }
    // The elapsed time is accumulated per block, so getProperty id 11 has block resolution.
    secondsSince.store(secondsSince.load(std::memory_order_relaxed) + float(frames) * inverseSampleRate,
                       std::memory_order_relaxed);
    return 0;
}

} // namespace Zel::Q2
