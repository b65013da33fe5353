/*
 * Runs the ladder filter. applyParameter turns each control into an atomic coefficient or flag.
 * process acts on a control tick every interval samples, about 0.5 ms: it updates the envelope
 * follower, the LFO phase and the smoothed cutoff, then ramps the ladder coefficient g linearly
 * until the next tick. Each sample runs the ladder twice, the second time driven only by resonance
 * feedback. Two all-pass branches reduce the two results to one, and a DC high pass follows.
 * walkResponse moves the chosen tap one neighbour at a time; applyRate and barPhase keep the LFO
 * free-running or locked to the bar.
 */
#include "VintageFilter.h"

#include "EffectTail.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeString, vintageFilterMode, "LP24|LP18|LP12|BP|HP")
ZEL_SHARED_TYPE(qxParameterTypeExp, vintageFilterCutoff, 20.0f, 20000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeFloat, vintageFilterFat, "%.0f", "%", 0.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, vintageFilterTime, 0.01f, 10.0f, "s", nullptr)

const qxParameterDescriptor* vintageFilterTable()
{
    using namespace VintageFilterParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Mode, "Mode", 0, 0.0f, "Mode", &vintageFilterMode(), nullptr, 2},
        {Cutoff, "Cutoff", 0, 0.5f, "Cutoff", &vintageFilterCutoff(), nullptr, 0},
        {Resonance, "Resonance", 0, 0.5f, "Resonance", &EffectTypes::percent(), nullptr, 0},
        {Fat, "Fat", 0, 0.5f, "Fat", &vintageFilterFat(), nullptr, 0},
        {EnvDepth, "EnvDepth", 0, 0.5f, "Env Depth", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Attack, "Attack", 0, 0.1f, "Attack", &vintageFilterTime(), nullptr, 0},
        {Release, "Release", 0, 0.25f, "Release", &vintageFilterTime(), nullptr, 0},
        {LfoDepth, "LfoDepth", 0, 0.0f, "LFO Depth", &EffectTypes::percent(), nullptr, 0},
        {LfoRate, "LfoRate", 0, 0.5f, "LFO Rate", &RateTypes::effectRate(), nullptr, 0},
        {LfoSync, "LfoSync", 0, 0.0f, "LFO Sync", &EffectTypes::onOff(), nullptr, 0},
        {Output, "Output", 0, 1.0f, "Output", &EffectTypes::levelTo0dB(), nullptr, 0},
    };
    return rows;
}

// This equals 2y clipped to ±0.5. q = y - 1.3333 y³ then rounds it, giving 0.3333 at the limit.
inline float clipQuarter(float y) { return std::fabs(y + 0.25f) - std::fabs(y - 0.25f); }

// One half-sample of the ladder: stage k takes stage k-1's new and previous
// values; answers the five taps.
inline void ladder(float* s, float& previousInput, float in, float a, float taps[6])
{
    float previous = previousInput;
    previousInput = in;
    const float x = in;
    for (int32_t k = 0; k < 4; ++k) {
        const float old = s[k];
        // Each stage is a trapezoidal one-pole that averages its new and previous input. previous
        // holds the stage's input from the last call.
        s[k] += a * (in + previous - 2.0f * s[k]);
        previous = old;
        in = s[k];
    }
    // The taps follow the Mode list order LP24, LP18, LP12, BP, HP. taps[5] repeats HP so that
    // taps[current + 1] stays in range when current is 4.
    taps[0] = s[3];
    taps[1] = s[2];
    taps[2] = s[1];
    taps[3] = s[2] - s[0];
    taps[4] = x - 2.0f * s[0] + s[1];
    taps[5] = taps[4];
}

} // namespace

VintageFilter::VintageFilter(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace VintageFilterParameters;
    // A second record with the synced rate list backs getParameterDescriptor while LfoSync is on.
    rateRecords.init(vintageFilterTable()[LfoRate], &ModulationTypes::syncedLfoRate());
    bindParameterTable(vintageFilterTable(), Count, Count);
    VintageFilter::prepare(info);
}

qxDSP* VintageFilter::create(qxDSP* parent, qxStreamInfo* info) { return new VintageFilter(parent, info); }

const qxParameterDescriptor* VintageFilter::getParameterDescriptor(int32_t index)
{
    using namespace VintageFilterParameters;
    if (index == LfoRate && table)
        return rateRecords.record(synced);
    return ModulationEffect::getParameterDescriptor(index);
}

void VintageFilter::transportChanged(uint32_t flags, double)
{
    if (flags & zelPlugin::kTransportTempoChanged)
        applyRate();
}

void VintageFilter::applyRate()
{
    using namespace VintageFilterParameters;
    const float y = values[LfoRate];
    const float r2 = 2.0f * TempoSync::cyclesPerQuarter(TempoSync::noteIndex(y));
    syncRate = r2;
    float f = 0.0f;
    if (synced) {
        // If there is no stream info or no valid synced increment, the increment is left
        // unchanged, but syncRate is already updated.
        if (!streamInfo || !TempoSync::syncedIncrement(streamInfo->getQuartersPerSample(), r2, 1.0f, f))
            return;
    } else {
        f = 2.0f * RateTypes::effectRate().getPlainValue(y) * inverseSampleRate;
    }
    // The phase advances once per tick, so the per-sample step is scaled by interval. Example: 1
    // Hz at 48 kHz gives f = 2 / 48000 and, with interval 24, 0.001 per tick. 2000 ticks a second
    // move the phase 2, one period.
    increment = float(interval) * f;
}

void VintageFilter::applyParameter(int32_t index, float x)
{
    using namespace VintageFilterParameters;
    switch (index) {
    case Mode:
        targetResponse = vintageFilterTable()[Mode].type->getIndex(x);
        break;
    case Cutoff: {
        // 20 * 1000^x spans 20 Hz to 20 kHz, about 632 Hz at 0.5. At 48 kHz and x = 1 the cutoff
        // comes to about 0.42, below kMaxCoefficient.
        const float b = 20.0f * std::pow(1000.0f, x) * inverseSampleRate * 0.87271f;
        cutoff = (0.426f * b + 1.0f) * b;
        break;
    }
    case Resonance:
        resonance = 0.9f * x + 0.05f;
        break;
    case Fat:
        fat = 8.0f * x * x * x;
        break;
    case EnvDepth:
        // A signed square: x = 0 gives -2, 0.5 gives 0 and 1 gives +2.
        envDepth = 8.0f * std::fabs(x - 0.5f) * (x - 0.5f);
        break;
    case Attack:
    case Release: {
        // This is a per-tick coefficient: about 0.053 at x = 0 and about 0.000135 at x = 1.
        const float c = 1.0f - std::exp(-0.001f * std::exp(4.0f - 6.0f * x));
        (index == Attack ? attack : release) = c;
        break;
    }
    case LfoDepth:
        lfoDepth = 16.0f * x * x;
        break;
    case LfoSync:
        synced = x >= 0.5f;
        applyRate();
        break;
    case LfoRate:
        applyRate();
        break;
    case Output:
        outputTarget = x * x;
        break;
    default:
        break;
    }
}

bool VintageFilter::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    for (Channel& c : channels)
        c = Channel{};
    envelope = accumulator = 1e-4f;
    detector = 0.0f;
    phase = 0.0f;
    countdown = 1;
    // 48 kHz gives 24 and 44.1 kHz gives 22. The max keeps the interval at least 1.
    interval = std::max(int32_t(0.0005f * sampleRate + 0.5f), 1);
    inverseInterval = 1.0f / float(interval);
    // Both are one-pole coefficients: about 150 Hz for the output DC high pass and 3 kHz for the
    // detector's low pass.
    highPassCoefficient = 150.0f * inverseSampleRate;
    detectorCoefficient = 3000.0f * inverseSampleRate;
    applyAll();
    // Starting on the target response and cutoff means the first blocks do no walk and no cutoff
    // glide.
    current = targetResponse;
    smoothedCutoff = cutoff;
    output.snap(outputTarget);
    crossfade = 0.0f;
    crossfadeStep = 0.0f;
    g = 0.45f;
    gStep = 0.0f;
    return true;
}

float VintageFilter::barPhase() const
{
    if (!streamInfo)
        return phase;
    const double position = std::fabs(streamInfo->getPosition() - streamInfo->getBarStart());
    // The +1, mod 2, -1 maps position × syncRate into [-1, 1). Example: syncRate 2 at position
    // 0.25 gives 1.5 mod 2 - 1 = 0.5.
    const float t = float(std::fmod(position * double(syncRate.load()) + 1.0, 2.0)) - 1.0f;
    return std::isfinite(t) ? t : phase;
}

void VintageFilter::walkResponse(int32_t frames)
{
    const int32_t target = targetResponse;
    crossfadeStep = 0.0f;
    // The blend reads taps[current] at crossfade 0 and taps[current + 1] at crossfade 1.
    if (current == target && crossfade <= 0.0f)
        return;
    float step;
    if (target > current) {
        if (crossfade > 0.97f) {
            crossfade = 0.0f;
            // Near 1 the blend already equals the next tap, so current moves up and crossfade
            // restarts at 0 with almost no jump.
            ++current;
        }
        step = target > current ? smoothingStep : -smoothingStep;
    } else {
        if (crossfade < 0.03f && target < current) {
            crossfade = 1.0f;
            // Going down mirrors this: near 0, current drops and crossfade restarts at 1, which
            // again reads the same tap.
            --current;
        }
        // When current already equals the target but crossfade is above 0, this branch runs the
        // crossfade back to 0.
        step = -smoothingStep;
    }
    const float end = crossfade + step * float(frames);
    // The step is cut so the crossfade ends the block exactly at 1 or 0 and never leaves that
    // range.
    if (end > 1.0f)
        step = (1.0f - crossfade) / float(frames);
    else if (end < 0.0f)
        step = -crossfade / float(frames);
    crossfadeStep = step;
}

int64_t VintageFilter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool silentInput = inputSilent(flags);
    if (!runTail(flags, frames)) {
        current = targetResponse;
        smoothedCutoff = cutoff;
        output.snap(outputTarget);
        crossfade = 0.0f;
        if (synced) {
            phase = barPhase();
        } else {
            // increment is per tick, so it is divided by interval for a per-sample advance. The
            // phase wraps into (-1, 1].
            phase += float(frames) * increment * inverseInterval;
            while (phase > 1.0f)
                phase -= 2.0f;
        }
        return 0;
    }
    float inc = increment;
    if (synced && streamInfo) {
        float t = barPhase();
        if (t > phase + 1.0f)
            t -= 2.0f;
        else if (t < phase - 1.0f)
            t += 2.0f;
        // t is unwrapped to within 1 of phase, and the per-tick correction is added. Over sample
        // rate / interval ticks a second, this closes the gap at 4 × (t - phase) per second.
        inc += (t - phase) * 4.0f * float(interval) * inverseSampleRate;
    }
    output.start(outputTarget, smoothingStep);
    walkResponse(frames);

    const float res = resonance;
    const float offsetIn = 1e-8f + (res > 0.9f ? res * 1e-4f : 0.0f);
    const float fatNow = fat;
    const float envAmount = envDepth;
    const float lfoAmount = lfoDepth;
    const float up = attack;
    const float down = release;
    const float target = cutoff;
    const float n = float(interval);
    for (int32_t i = 0; i < frames; ++i) {
        if (--countdown <= 0) {
            countdown = interval;
            // The accumulator restarts at interval × 1e-4, so the mean never drops below 1e-4.
            const float mean = accumulator * inverseInterval;
            envelope += (mean - envelope) * (mean > envelope ? up : down);
            accumulator = n * 1e-4f;
            phase += inc;
            if (phase > 1.0f)
                phase -= 2.0f;
            smoothedCutoff += (target - smoothedCutoff) * 0.03f;
            // ln(1e-4) ≈ -9.21, so a floor-level envelope adds nothing. (1 - |phase|) × phase
            // peaks at ±0.25 at phase ±0.5.
            const float u = std::exp((1.0f - std::fabs(phase)) * phase * lfoAmount +
                                     (std::log(std::max(envelope, 1e-30f)) + 9.21f) * envAmount);
            // gStep spreads the move toward the capped coefficient evenly over the next interval
            // samples.
            gStep = (std::min(u * smoothedCutoff, kMaxCoefficient) - g) * inverseInterval;
        }
        g += gStep;
        float x[2] = {inputs[0][offset + i] + offsetIn, inputs[1][offset + i] + offsetIn};
        const float v = x[0] + x[1] - detector;
        accumulator += v * v;
        // detector is a low pass of the summed input, so v is its high part, squared into the
        // accumulator.
        detector += v * detectorCoefficient;

        float q[2];
        for (int32_t c = 0; c < 2; ++c) {
            // q is the saturated feedback of the last stage, less fat times the input.
            const float y = clipQuarter(channels[c].s[3] - fatNow * x[c]);
            q[c] = y - 1.3333f * y * y * y;
        }
        // Below 0.2 the coefficient is bent by the feedback signal, which colors low cutoffs.
        float a = g >= 0.2f ? g : g * (1.0f - (q[0] + q[1]) * (0.2f - g));
        a = a * ((1.0f - a) * 0.8f + 1.0f);
        const float w = (0.6f - g) * (0.6f - g);
        // The feedback gain rises as g falls: about 0.75 res at g = 0.45 and about 2.22 res at g =
        // 0.
        const float k = ((w * 3.5f + 3.02f) * w + 0.68f) * res;
        const float fadeFirst = crossfade;
        const float fadeSecond = crossfade + crossfadeStep;
        const float gain = output.current;
        for (int32_t c = 0; c < 2; ++c) {
            Channel& s = channels[c];
            float taps[6];
            ladder(s.s, s.previousInput, x[c] - k * q[c], a, taps);
            const float y1 = taps[current] + (taps[current + 1] - taps[current]) * fadeFirst;
            const float q2 = clipQuarter(s.s[3]);
            // The second half-sample has no input except the saturated feedback. Each half-sample
            // reads its own crossfade.
            ladder(s.s, s.previousInput, -k * (q2 - 1.3333f * q2 * q2 * q2), a, taps);
            const float y2 = taps[current] + (taps[current + 1] - taps[current]) * fadeSecond;
            float value = 0.0f;
            // The two half-samples alternate through the 0.6092 branch, which gets a one-sample
            // delay through m, and the 0.155 branch. After the second pass their sum is the output
            // sample.
            for (const float y : {y1, y2}) {
                const float bOut = 0.6092f * s.m + s.b2;
                const float mOld = s.m;
                s.m = y;
                s.b2 = s.b1;
                s.b1 = mOld - 0.6092f * bOut;
                const float aOut = 0.155f * y + s.a2;
                s.a2 = s.a1;
                s.a1 = y - 0.155f * aOut;
                value = aOut + bOut;
            }
            s.highPass += (value - s.highPass) * highPassCoefficient;
            // Subtracting the slow low pass removes DC before the smoothed output gain is applied.
            outputs[c][offset + i] = (value - s.highPass) * gain;
        }
        crossfade = fadeSecond;
        output.advance();
    }
    if (silentInput && flags)
        rescanTail(outputs[0] + offset, outputs[1] + offset, frames, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
