/*
 * Builds a doubled voice from the mono sum of the input: each sample is written backwards into a
 * one-second ring, and each active copy reads that ring at its own drifting delay and speed. Once
 * per block, updateVoice redraws pitch and delay targets on 0.4 s and 0.2 s timers. For each
 * sample, renderVoice moves the read point, plans whole-period splices with a cross-fade when a
 * copy drifts too near or too far from its delay target, and applies the copy's fade gain.
 * applyParameter fills the targets that process reads, and prepare sizes the ring and resets every
 * copy.
 */
#include "VocalDoubler.h"

#include "SpliceRead.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

// Display ranges: pitch variation up to 250 cents, timing variation up to 800 ms on a squared
// scale, nine voice-count options, and levels from -100 to +6 dB.
ZEL_SHARED_TYPE(qxParameterTypeFloat, doublerPitch, "+/- %.0f Cents", nullptr, 0.0f, 250.0f)
ZEL_SHARED_TYPE(qxParameterTypeSquared, doublerTiming, "%.0f ms", nullptr, 0.0f, 800.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, doublerVoices, "1|2|4|6|8|12|16|24|32")
ZEL_SHARED_TYPE(qxParameterTypedB, doublerLevel, "%+.1f", "dB", -100.0f, 6.0f, "-Inf")

const qxParameterDescriptor* doublerTable()
{
    using namespace VocalDoublerParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Pitch, "Pitch", 0, 0.15f, "Pitch Vari", &doublerPitch(), nullptr, 0},
        {PitchSpeed, "PitchSpeed", 0, 0.75f, "Pitch Vari Speed", &EffectTypes::percent(), nullptr, 0},
        {Delay, "Delay", 0, 0.28f, "Timing Vari", &doublerTiming(), nullptr, 0},
        {Spread, "Spread", 0, 0.7f, "Stereo Spread", &EffectTypes::percent(), nullptr, 0},
        {VoiceNum, "VoiceNum", 0, 0.3f, "Voice Num", &doublerVoices(), nullptr, 0},
        {LeadVol, "LeadVol", 0, 0.7071f, "Lead Vol", &doublerLevel(), nullptr, 0},
        {DoubVol, "DoubVol", 0, 0.7071f, "Doubler Vol", &doublerLevel(), nullptr, 0},
    };
    return rows;
}

// kLevels scales each copy's pan level so that larger counts are not much louder; for 32 copies,
// each gets a quarter of the level a single copy gets.
constexpr int32_t kCounts[] = {1, 2, 4, 6, 8, 12, 16, 24, 32};
constexpr float kLevels[] = {1.0f, 0.9f, 0.7f, 0.6f, 0.5f, 0.4f, 0.35f, 0.3f, 0.25f};
constexpr int32_t kOptions = int32_t(sizeof kCounts / sizeof kCounts[0]);

} // namespace

VocalDoubler::VocalDoubler(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace VocalDoublerParameters;
    // Within every group of four, copies 0 and 3 read faster and copies 1 and 2 read slower, so
    // each mirrored pair (2k, 2k+1) holds one of each.
    for (int32_t i = 0; i < kMaxVoices; ++i)
        voices[i].readsFaster = i % 4 == 0 || i % 4 == 3;
    bindParameterTable(doublerTable(), Count, Count);
    // The class's own prepare is called directly so the ring and copies exist before any block.
    VocalDoubler::prepare(info);
}

qxDSP* VocalDoubler::create(qxDSP* parent, qxStreamInfo* info) { return new VocalDoubler(parent, info); }

void VocalDoubler::applyParameter(int32_t index, float x)
{
    using namespace VocalDoublerParameters;
    const qxParameterDescriptor* rows = doublerTable();
    switch (index) {
    case Pitch: {
        // Cents become a natural-log speed ratio. For 100 cents, k = 0.0578, upTarget = +0.0595
        // and downTarget = -0.0561, which are the read-speed offsets for a semitone up and down.
        const float k = rows[Pitch].type->getPlainValue(x) * 0.01f * 0.6931472f / 12.0f;
        upTarget = std::exp(k) - 1.0f;
        downTarget = std::exp(-k) - 1.0f;
        break;
    }
    case PitchSpeed:
        // At the default 0.75, speedTerm = 0.25 and smoothing = 0.775, the fraction of the way
        // each new random pitch target moves.
        speedTerm = 1.0f - x;
        smoothing = 1.0f - 0.9f * (1.0f - x);
        break;
    case Delay:
        timingTarget = rows[Delay].type->getPlainValue(x) * 0.001f;
        break;
    case Spread:
        // At the default spread of 0.7, shape = 1 - 0.09 = 0.91.
        shape = 1.0f - (1.0f - x) * (1.0f - x);
        computePans(option);
        break;
    case VoiceNum:
        // Pans are recomputed before the count is published, so process sees pans that already
        // match the new count.
        option = std::clamp(rows[VoiceNum].type->getIndex(x), 0, kOptions - 1);
        computePans(option);
        wantedCount = kCounts[option];
        break;
    case LeadVol:
        // Squared and doubled, so the default 0.7071 gives a gain of about 1.0.
        leadTarget = 2.0f * x * x;
        break;
    case DoubVol:
        doublerTarget = 2.0f * x * x;
        break;
    }
}

void VocalDoubler::computePans(int32_t index)
{
    const int32_t n = kCounts[index];
    // half runs from 0.5 at no spread to 0.75 at full spread.
    const float s = shape, half = 0.5f * (0.5f * s + 1.0f);
    // A single copy sits against the dry signal: the lead loses right level and the copy loses
    // left level as the spread grows.
    if (n == 1) {
        leadLeftTarget = 1.0f;
        leadRightTarget = 1.0f - s;
        voices[0].leftTarget = (1.0f - s) * half;
        voices[0].rightTarget = half;
        return;
    }
    leadLeftTarget = leadRightTarget = 1.0f;
    const float b = 16.0f * s * s * s, level = half * kLevels[index];
    // Integer division spaces the pairs; for 4 copies, step = 7, so the pairs have d = 0 and 7/16.
    const int32_t step = 15 / (n / 2);
    for (int32_t k = 0; k < n / 2; ++k) {
        const float d = float(k * step) / 16.0f;
        // h attenuates one side; b = 16 s³ makes it fall fast. With s = 0.3, h is 0.568 for the
        // first pair and 0.757 for the second.
        const float h = std::max(d < 1.0f ? 1.0f - (1.0f - d) * b : d, 0.0f);
        voices[2 * k].leftTarget = level * h;
        voices[2 * k].rightTarget = level;
        voices[2 * k + 1].leftTarget = level;
        voices[2 * k + 1].rightTarget = level * h;
    }
}

void VocalDoubler::resetVoice(Voice& v, bool fadeIn)
{
    v.readDelay = v.spliceTarget = 0.0f;
    v.fadeIncrement = 0.0f;
    v.fadePosition = 1.0f;
    v.upOffset = upTarget;
    v.downOffset = downTarget;
    v.randomTarget = v.readsFaster ? v.upOffset : v.downOffset;
    v.timing = timingTarget;
    v.delayTarget = v.timing * sampleRate;
    v.delayInterval = int32_t(0.2f * sampleRate);
    v.pitchInterval = int32_t(0.4f * sampleRate);
    // Added copies start silent and rise over one splice length, keeping their last pitch and
    // pans.
    if (fadeIn) {
        v.delayCounter = v.pitchCounter = 0;
        v.fadeGain = 0.0f;
        v.fadeRate = fadeRate;
    } else {
        // Counters start at their intervals, so the next block immediately draws fresh pitch and
        // delay targets.
        v.delayCounter = v.delayInterval;
        v.pitchCounter = v.pitchInterval;
        v.fadeGain = 1.0f;
        v.fadeRate = 0.0f;
        v.pitch = 0.0f;
        v.left = v.right = 1.0f;
    }
}

bool VocalDoubler::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    pending = -1;
    reducing = false;
    // The ring, splice lengths and bounds are recomputed only on a rate change. At 48 kHz:
    // ringLength = 48000, splice = 2784 samples, glideLength = delayBound = 1919.
    if (sampleRate != lastRate) {
        ringLength = std::max(int32_t(sampleRate), 8);
        ring.resize(ringLength + 1, 2);
        splice = 0.058f * sampleRate;
        fadeRate = 1.0f / splice;
        glideLength = std::max(0.04f * sampleRate - 1.0f, 1.0f);
        delayBound = 0.04f * sampleRate - 1.0f;
    } else {
        ring.resize(ringLength + 1, 2); // clears
    }
    // Parameter targets are recomputed for the new rate before the gains and counts are copied
    // from them.
    applyAll();
    tailLength = int32_t(0.04f * sampleRate);
    tracker.reset(665.0f / sampleRate, 0.002f * sampleRate);
    lastRate = sampleRate;
    writeIndex = 0;
    lead = leadTarget;
    doubler = doublerTarget;
    leadLeft = leadRight = 1.0f;
    // Gains and count snap to their targets, with no smoothing or fades after prepare.
    count = wantedCount;
    for (Voice& v : voices)
        resetVoice(v, false);
    return true;
}

void VocalDoubler::updateVoice(Voice& v, int32_t frames)
{
    v.upOffset = upTarget;
    v.downOffset = downTarget;
    v.timing = timingTarget;
    v.leftGoal = v.leftTarget;
    v.rightGoal = v.rightTarget;
    v.pitchCounter += frames;
    if (v.pitchCounter > v.pitchInterval) {
        v.pitchCounter -= v.pitchInterval;
        const float offset = v.readsFaster ? v.upOffset : v.downOffset;
        if (offset != 0.0f)
            v.randomTarget +=
                (random.nextUnit() * (speedTerm + 1.0f) * offset - v.randomTarget) * float(smoothing);
        else
            v.randomTarget = 0.0f;
    }
    // A copy at zero pitch jumps straight to a new target. Otherwise it glides by frames /
    // glideLength per block; a 256-frame block at 48 kHz covers 13 % of the gap.
    if (v.pitch == 0.0f && v.randomTarget != 0.0f)
        v.pitch = v.randomTarget;
    else
        v.pitch += (v.randomTarget - v.pitch) * std::min(float(frames) / glideLength, 1.0f);
    v.delayCounter += frames;
    if (v.delayCounter > v.delayInterval) {
        v.delayCounter -= v.delayInterval;
        // Zero timing pins the delay target to zero; otherwise the target is a random delay scaled
        // by the timing and the rate.
        v.delayTarget = v.timing > 0.0f ? (float(random.next()) * 3.0213325e-5f + 0.01f) * sampleRate * v.timing : 0.0f;
    }
}

float VocalDoubler::read(float at, float width) const
{
    return spliceRead(std::clamp(at, 0.0f, float(ringLength - 1)), width, writeIndex, ring.data, ringLength);
}

void VocalDoubler::spliceForwards(Voice& v)
{
    // The period is at least one sample, so the jump always moves forward.
    const float p = v.pitch, d = v.readDelay, P = std::max(tracker.period, 1.0f);
    float target = d + p + P;
    for (int32_t k = 0; k < 4 && target < v.delayTarget; ++k)
        target += P;
    // A fast copy loses p samples of delay per sample; when it would reach zero within a splice,
    // the fade is shortened to 90 % of the time left.
    const float s = std::max(p > 0.0f && d < p * splice ? d / p * 0.9f : splice, 1.0f);
    // The target also shrinks by p each sample of the fade, so it is pushed out until it outlasts
    // the fade.
    while (2.0f * s * p > target)
        target += P;
    v.spliceTarget = std::min(target, float(ringLength - 1));
    // The fade position starts at 1/s and reaches 1 after s - 1 more samples.
    v.fadeIncrement = v.fadePosition = 1.0f / s;
}

float VocalDoubler::renderVoice(Voice& v)
{
    const float p = v.pitch, width = 0.5f * (p + 1.0f), D = v.delayTarget;
    const float last = float(ringLength - 1);
    v.readDelay -= p;
    v.fadePosition += v.fadeIncrement;
    // The read point moves to the splice target when the fade completes, or at once when it has
    // passed the write point or the ring's end.
    const bool reached = v.fadeIncrement > 0.0f && v.fadePosition >= 1.0f;
    if (reached || (v.readsFaster ? v.readDelay < 0.0f : v.readDelay > last)) {
        v.readDelay = v.spliceTarget - p;
        v.fadeIncrement = 0.0f;
        v.fadePosition = 1.0f;
    }
    const bool idle = !(v.fadeIncrement > 0.0f && v.fadePosition < 1.0f);
    const float d = v.readDelay;
    float value = read(d, width);
    if (idle && v.readsFaster) {
        // A fast copy splices forwards when its delay will run out within about a splice, or when
        // it is below its target. It splices back by whole periods when it lags more than a
        // period, or 10 ms, beyond the target.
        if ((p > 0.0f && d < (p + 0.01f) * splice) || d < D) {
            spliceForwards(v);
        } else {
            const float h = std::max(tracker.counter, tracker.period);
            const float limit = std::max(h, 0.01f * sampleRate) + D;
            if (d > limit) {
                float target = d + p - h;
                for (int32_t k = 0; k < 4 && target - h > limit; ++k)
                    target -= h;
                v.spliceTarget = target;
                v.fadeIncrement = v.fadePosition = 1.0f / splice;
            }
        }
    } else if (idle) {
        // A slow copy's delay grows. Near delayBound it jumps back by up to five periods without
        // going below D; a non-positive target falls back to the tracker's minimum period.
        if (d >= delayBound - splice && d >= D) {
            const float P = std::max(tracker.period, 1.0f);
            float target = d + p - P;
            for (int32_t k = 0; k < 4 && target - P >= D; ++k)
                target -= P;
            v.spliceTarget = target <= 0.0f ? tracker.minimumPeriod : target;
            v.fadeIncrement = v.fadePosition = 1.0f / splice;
        } else if (d < D) {
            spliceForwards(v);
        }
    }
    if (v.fadeIncrement > 0.0f && v.fadePosition < 1.0f) {
        v.spliceTarget -= p;
        const float other = read(v.spliceTarget, width);
        const float u = 1.0f - v.fadePosition;
        // A smoothstep blend goes from the old read at u = 1 to the splice target at u = 0.
        value = (3.0f - 2.0f * u) * u * u * (value - other) + other;
    }
    if (v.fadeRate != 0.0f) {
        v.fadeGain += v.fadeRate;
        // The fade stops at either bound by clearing fadeRate; process uses that to detect a
        // finished fade-out.
        if (v.fadeGain > 1.0f) {
            v.fadeGain = 1.0f;
            v.fadeRate = 0.0f;
        } else if (v.fadeGain < 0.0f) {
            v.fadeGain = 0.0f;
            v.fadeRate = 0.0f;
        }
    }
    return value * v.fadeGain;
}

int64_t VocalDoubler::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    // When the tail has run out, the gains snap to their targets so a later block starts without a
    // ramp.
    if (!runTail(flags, frames)) {
        lead = leadTarget;
        doubler = doublerTarget;
        return 0;
    }
    // Count changes wait while a reduction is fading, so a new wanted count is taken only after
    // the count has dropped.
    if (!reducing) {
        const int32_t wanted = std::clamp(int32_t(wantedCount), 1, kMaxVoices);
        if (wanted > count) {
            for (int32_t i = count; i < wanted; ++i)
                resetVoice(voices[i], true);
            count = wanted;
        } else if (wanted < count) {
            // Removed copies keep playing until they fade out; pending holds the count to switch
            // to.
            for (int32_t i = wanted; i < count; ++i)
                voices[i].fadeRate = -fadeRate;
            pending = wanted;
            reducing = true;
        }
    }
    SmoothedValue leadGain{lead}, doublerGain{doubler};
    leadGain.start(leadTarget, smoothingStep);
    doublerGain.start(doublerTarget, smoothingStep);
    for (int32_t i = 0; i < count; ++i)
        updateVoice(voices[i], frames);
    const float leadLeftGoal = leadLeftTarget, leadRightGoal = leadRightTarget;

    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        const float l = in[0][i], r = in[1][i];
        const float x = 0.5f * (l + r);
        tracker.tick(x);
        // Writes run downwards; at the wrap, index ringLength is used and refreshSpliceGuards is
        // called on the ring.
        if (--writeIndex < 0) {
            writeIndex = ringLength;
            refreshSpliceGuards(ring.data, ringLength);
        }
        ring.data[writeIndex] = x;

        float sumLeft = 0.0f, sumRight = 0.0f;
        for (int32_t k = 0; k < count; ++k) {
            Voice& v = voices[k];
            const float value = renderVoice(v);
            // Each sample, pans move 10 % of the way to the block's goals.
            v.left += (v.leftGoal - v.left) * 0.1f;
            v.right += (v.rightGoal - v.right) * 0.1f;
            sumLeft += v.left * value;
            sumRight += v.right * value;
        }
        leadLeft += (leadLeftGoal - leadLeft) * 0.1f;
        leadRight += (leadRightGoal - leadRight) * 0.1f;
        // The dry input stays per channel; the copies add only the mono ring's reads.
        out[0][i] = leadLeft * leadGain.current * l + doublerGain.current * sumLeft;
        out[1][i] = leadRight * leadGain.current * r + doublerGain.current * sumRight;
        leadGain.advance();
        doublerGain.advance();
    }
    lead = leadGain.current;
    doubler = doublerGain.current;
    // The reduction ends when the last copy's fade-out has stopped.
    if (reducing && voices[count - 1].fadeRate == 0.0f) {
        count = pending;
        pending = -1;
        reducing = false;
    }
    return 0;
}

} // namespace Zel::Q2
