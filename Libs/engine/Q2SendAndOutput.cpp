/*
 * Mixes a block of channels into up to kSends send buses and one output destination, each through
 * its own gain that ramps from a current value towards an atomically stored target. Parameter
 * setters and the owner hooks only recompute targets: post-fader sends and the left, centre and
 * right output gains follow level, pan, trims and bus. process() then snaps or ramps the current
 * gains, mixing sends before the output. A pending output jump or a zero channel count makes the
 * current gains equal the targets without a ramp.
 */
#include "Q2SendAndOutput.h"

#include "Q2StreamManager.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

constexpr float kSqrt2 = 1.4142137f;
constexpr float kPanCurve = 0.8284f;
constexpr int32_t kMaxChannels = Q2StreamManager::kChannels;

// Per-sample step from current towards target. A block never runs past the
// target, whatever the owner's ramp rate.
float rampStep(float target, float current, int32_t frames, float rate)
{
    // Example: with 64 frames a rate of 0.05 gives 3.2, so the fraction becomes 1/64 and the block
    // ends exactly on the target; a rate of 0.01 covers 64% of the gap.
    float fraction = rate;
    if (frames > 0 && float(frames) * rate > 1.0f)
        fraction = 1.0f / float(frames);
    return (target - current) * fraction;
}

float reachedGain(float current, float step, int32_t frames, float target)
{
    // The ramped value is snapped to the target once it is within kSnapDistance, so later blocks
    // see current == target and take the constant path.
    const float reached = current + float(frames) * step;
    return std::fabs(reached - target) < Q2SendAndOutput::kSnapDistance ? target : reached;
}

bool isSet(float value) { return value >= 0.5f; }

} // namespace

Q2SendAndOutput::Q2SendAndOutput()
{
    _computeOutputGains();
    for (int32_t k = 0; k < kSends; ++k)
        _computeSendGain(k);
    jumpToTargets();
}

Q2SendAndOutput::~Q2SendAndOutput() = default;

float Q2SendAndOutput::_effectiveLevel() const
{
    const int32_t bus = outputBus.load(std::memory_order_relaxed);
    // A null owner flag means there is no owner mix: then bus 0, or bus 1 without trimOnFirstOut,
    // is untrimmed; bus -1 and buses 2 and up get both trims.
    if (!ownerMixFlag) {
        if (bus == 0 || (bus == 1 && !trimOnFirstOut))
            return level;
        return level * busTrim * levelTrim;
    }
    if (bus == 0)
        return level;
    if (bus == 1)
        return level * levelTrim;
    return level * busTrim * levelTrim;
}

void Q2SendAndOutput::_computeOutputGains()
{
    if (!outputEnabled) {
        targetLeft.store(0.0f, std::memory_order_relaxed);
        targetCentre.store(0.0f, std::memory_order_relaxed);
        targetRight.store(0.0f, std::memory_order_relaxed);
        return;
    }
    const float l = _effectiveLevel();
    const float p = pan;
    // Example: pan 0.5 gives e = 0.2071, so left and right are both about l; pan 0 gives left l *
    // kSqrt2 and right 0; pan 1 the reverse. Centre is always l.
    const float e = (p - p * p) * kPanCurve;
    targetCentre.store(l, std::memory_order_relaxed);
    targetRight.store((p + e) * l * kSqrt2, std::memory_order_relaxed);
    targetLeft.store(l * kSqrt2 * (1.0f - p + e), std::memory_order_relaxed);
}

void Q2SendAndOutput::_computeSendGain(int32_t k)
{
    float gain = 0.0f;
    if (sendOn[k] && sendsEnabled)
        gain = sendLevel[k] * (sendPre[k] ? 1.0f : level * (ownerMixFlag ? levelTrim : 1.0f));
    targetSend[k].store(gain, std::memory_order_relaxed);
}

void Q2SendAndOutput::_computePostFaderSends()
{
    _computeOutputGains();
    for (int32_t k = 0; k < kSends; ++k)
        if (!sendPre[k])
            _computeSendGain(k);
}

void Q2SendAndOutput::setParameter(int32_t index, float value)
{
    switch (index) {
    case kLevel:
        level = value;
        break;
    case kPan:
        pan = value;
        break;
    case kOutputBus: {
        // A patch on bus -1 keeps its bus whatever this parameter asks.
        if (outputBus.load(std::memory_order_relaxed) == -1)
            return;
        // "Patch", "Out 1" ... "Out 32"
        const int32_t bus = std::clamp(int32_t(32.0f * value + 0.5f), 0, 32);
        outputBus.store(bus, std::memory_order_relaxed);
        _computePostFaderSends();
        // The release store pairs with the acquire exchange in process(), which then moves the
        // output gains straight to the new targets instead of ramping from the old bus level.
        _jumpOutput.store(true, std::memory_order_release);
        return;
    }
    case kSendsEnabled:
        sendsEnabled = isSet(value);
        for (int32_t k = 0; k < kSends; ++k)
            _computeSendGain(k);
        return;
    case kOutputEnabled:
        outputEnabled = isSet(value);
        break;
    case kLevelTrim:
        levelTrim = value;
        break;
    case kBusTrim:
        busTrim = value;
        break;
    default: {
        // Each send has three consecutive parameters: on, pre and level. Example: kSend1On + 4
        // gives k = 1 and remainder 1, the pre flag of the second send.
        if (index < kSend1On || index >= kSend1On + 3 * kSends)
            return;
        const int32_t k = (index - kSend1On) / 3;
        switch ((index - kSend1On) % 3) {
        case 0:
            sendOn[k] = isSet(value);
            break;
        case 1:
            sendPre[k] = isSet(value);
            break;
        default:
            sendLevel[k] = value;
            break;
        }
        _computeSendGain(k);
        return;
    }
    }
    _computePostFaderSends();
}

void Q2SendAndOutput::setOwnerMixFlag(bool* flag)
{
    ownerMixFlag = flag;
    _computePostFaderSends();
}

void Q2SendAndOutput::setTrimOnFirstOut(bool on)
{
    trimOnFirstOut = on;
    _computePostFaderSends();
}

void Q2SendAndOutput::setOutputBus(int32_t bus)
{
    // Unlike the bus parameter this accepts -1 and does not request an output jump.
    outputBus.store(std::clamp(bus, -1, 32), std::memory_order_relaxed);
    _computePostFaderSends();
}

void Q2SendAndOutput::jumpToTargets()
{
    _jumpOutput.store(false, std::memory_order_relaxed);
    currentLeft = targetLeft.load(std::memory_order_relaxed);
    currentCentre = targetCentre.load(std::memory_order_relaxed);
    currentRight = targetRight.load(std::memory_order_relaxed);
    for (int32_t k = 0; k < kSends; ++k)
        currentSend[k] = targetSend[k].load(std::memory_order_relaxed);
}

void Q2SendAndOutput::process(float** channels, int32_t frames, int32_t offset, int32_t channelCount,
                              float** destination)
{
    // With no channels nothing is mixed, and the gains, sends included, land on their targets.
    if (channelCount == 0) {
        jumpToTargets();
        return;
    }
    if (_jumpOutput.exchange(false, std::memory_order_acquire)) {
        currentLeft = targetLeft.load(std::memory_order_relaxed);
        currentCentre = targetCentre.load(std::memory_order_relaxed);
        currentRight = targetRight.load(std::memory_order_relaxed);
    }
    // Send gains are taken from the targets on their own ramps; the output jump above never
    // affects them.
    _mixSends(channels, frames, offset, channelCount);
    _mixOutput(channels, frames, offset, channelCount, destination);
}

void Q2SendAndOutput::_mixSends(float** channels, int32_t frames, int32_t offset, int32_t channelCount)
{
    const bool valid = channels && channelCount >= 1 && channelCount <= kMaxChannels && frames > 0;
    for (int32_t k = 0; k < kSends; ++k) {
        const float target = targetSend[k].load(std::memory_order_relaxed);
        const float current = currentSend[k];
        // A send that is silent and stays silent costs nothing.
        if (target == 0.0f && current == 0.0f)
            continue;
        const float step = target == current ? 0.0f : rampStep(target, current, frames, rampRate);
        // Without a bus buffer the gain still advances below, so the ramp keeps pace with time.
        float** bus = (valid && streamManager) ? streamManager->getSendBusBuffers(k, channelCount) : nullptr;
        if (bus) {
            for (int32_t j = 0; j < channelCount; ++j) {
                if (!channels[j] || !bus[j])
                    continue;
                if (step == 0.0f)
                    mixAdd(bus[j] + offset, channels[j] + offset, frames, current);
                else
                    addRampedBuffer(bus[j] + offset, channels[j] + offset, frames, current, step);
            }
        }
        if (target != current)
            currentSend[k] = reachedGain(current, step, frames, target);
    }
}

void Q2SendAndOutput::_mixOutput(float** channels, int32_t frames, int32_t offset, int32_t channelCount,
                                 float** destination)
{
    const int32_t bus = outputBus.load(std::memory_order_relaxed);
    const bool valid = channels && channelCount >= 1 && channelCount <= kMaxChannels && frames > 0;
    // Bus 0 mixes into the owner's destination or, when none is given, into the stream manager's
    // scratchA; any other bus uses the stream manager's bus bus - 1.
    const bool toOwner = bus == 0;
    // Bus -1 (a patch that renders the master effects in the captured main
    // mix) adds its result into the main output itself: the stream manager
    // answers every bus below 0 with the main bus, never with the capture.
    if (!toOwner) {
        if (!streamManager)
            return;
    } else if (!ownerMixFlag || (!destination && !streamManager)) {
        return;
    }

    const float tl = targetLeft.load(std::memory_order_relaxed);
    const float tc = targetCentre.load(std::memory_order_relaxed);
    const float tr = targetRight.load(std::memory_order_relaxed);
    const bool constant = currentLeft == tl && currentCentre == tc && currentRight == tr;
    // Silent output with no ramp pending is skipped; the test looks at left and right only.
    if (constant && tl + tr == 0.0f)
        return;

    const float stepL = rampStep(tl, currentLeft, frames, rampRate);
    const float stepC = rampStep(tc, currentCentre, frames, rampRate);
    const float stepR = rampStep(tr, currentRight, frames, rampRate);

    if (valid) {
        float** out = nullptr;
        if (!toOwner)
            out = streamManager->getBusBuffers(bus - 1, channelCount);
        else
            out = destination ? destination : streamManager->scratchA.channels;
        // Logical channel order: L R Ls Rs C LFE Lc Rc.
        const float gain[kMaxChannels] = {currentLeft, currentRight, currentLeft,   currentRight,
                                          currentCentre, currentCentre, currentLeft, currentRight};
        const float step[kMaxChannels] = {stepL, stepR, stepL, stepR, stepC, stepC, stepL, stepR};
        // A mono block goes to channel 0 with the left gain only.
        bool wrote = false;
        for (int32_t j = 0; j < channelCount; ++j) {
            if (!channels[j] || !out[j])
                continue;
            if (constant)
                mixAdd(out[j] + offset, channels[j] + offset, frames, gain[j]);
            else
                addRampedBuffer(out[j] + offset, channels[j] + offset, frames, gain[j], step[j]);
            wrote = true;
        }
        // Tells the owner that this block has written into its mix.
        if (wrote && toOwner)
            *ownerMixFlag = true;
    }
    // As with the sends, the current gains advance even when nothing could be written.
    if (!constant) {
        currentLeft = reachedGain(currentLeft, stepL, frames, tl);
        currentCentre = reachedGain(currentCentre, stepC, frames, tc);
        currentRight = reachedGain(currentRight, stepR, frames, tr);
    }
}

} // namespace Zel::Q2
