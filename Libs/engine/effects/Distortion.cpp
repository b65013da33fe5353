/*
 * Runs a driven clipper chain with smoothed parameters. applyParameter maps each normalised value
 * to a target in an atomic array and raises the smoothing flag. process takes that flag once per
 * block, copies the targets, and starts ramps on the SmoothedValue pairs, which advance once per
 * sample. Each active channel then runs the pre-shape filter, drive and bias, the slope limiter,
 * the clipper, the optional shaper, DC removal, gain, the high cut and the mix. prepare recomputes
 * coefficients, resets channels, replays stored values and snaps every pair to its target.
 */
#include "Distortion.h"

#include "FilterMath.h"
#include "RampLanding.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeString, distortionMode, "Hard|Soft|Wrap")
ZEL_SHARED_TYPE(qxParameterTypeSquared, distortionDrive, "%.0f", "dB", 0.0f, 60.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, distortionThreshold, "%.1f", "dB FS", -20.0f, 0.0f)

const qxParameterDescriptor* distortionTable()
{
    using namespace DistortionParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Mode, "Mode", 0, 0.0f, "Mode", &distortionMode(), nullptr, 2},
        {PreShape, "PreShape", 0, 0.5f, "Pre-Shape", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Drive, "Drive", 0, 0.5f, "Drive", &distortionDrive(), nullptr, 0},
        {Headroom, "Headroom", 0, 0.5f, "Threshold", &distortionThreshold(), nullptr, 0},
        {Bias, "Bias", 0, 0.0f, "Edge", &EffectTypes::percent(), "Adjust dc bias for asymetric clipping", 0},
        {HighCut, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {Output, "Output", 0, 1.0f, "Output", &EffectTypes::percent(), nullptr, 0},
        {Stereo, "Stereo", 0, 0.0f, "Stereo", &EffectTypes::onOff(), nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

constexpr float kThreshold = 0.25f;

} // namespace

Distortion::Distortion(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace DistortionParameters;
    bindParameterTable(distortionTable(), Count, Count);
    Distortion::prepare(info);
}

qxDSP* Distortion::create(qxDSP* parent, qxStreamInfo* info) { return new Distortion(parent, info); }

void Distortion::applyGains()
{
    using namespace DistortionParameters;
    // t runs from −2.3 at Headroom 0 to 0 at Headroom 1. Lowering the threshold raises drive by
    // exp(−t) and lowers output by exp(t), so the two factors cancel. Example: Drive 0.5 and
    // Headroom 0.5 give t = −1.15 and a drive of exp(1.725 + 1.15) ≈ 17.7.
    const float t = (values[Headroom] - 1.0f) * 2.3f;
    const float d = values[Drive];
    const float o = values[Output];
    // With Output 1 and t = −1.15, output gain is 2·exp(−1.15) ≈ 0.63; the 1e-5 keeps it above
    // zero.
    targets[DrivePair] = std::exp(6.9f * d * d - t);
    targets[OutputPair] = std::exp(t) * 2.0f * o * o + 1e-5f;
}

void Distortion::applyParameter(int32_t index, float x)
{
    using namespace DistortionParameters;
    switch (index) {
    case Mode:
        // The first mode, at x = 0, gives m = 0, which turns the shaper off.
        targets[ModePair] = 220.0f * x;
        break;
    case PreShape:
        targets[PreShapePair] = x;
        break;
    case Bias:
        // Bias runs from 1e-8 down to about −0.25 at x = 1.
        targets[BiasPair] = 1e-8f - 0.25f * x;
        break;
    case HighCut: {
        // The corner runs from 1 kHz at x = 0 to 20 kHz at x = 1. Above x = 0.75 the coefficient
        // is blended linearly toward 1.5, which it reaches at x = 1.
        const float b = warpCoefficient(1000.0f * std::pow(20.0f, x) * inverseSampleRate);
        targets[HighCutPair] = x > 0.75f ? b + (x - 0.75f) * 4.0f * (1.5f - b) : b;
        break;
    }
    case Stereo:
        stereo = distortionTable()[Stereo].type->getIndex(x) != 0;
        break;
    case Mix:
        targets[MixPair] = x * x;
        break;
    case Drive:
    case Headroom:
    case Output:
        applyGains();
        break;
    default:
        break;
    }
    // Every parameter change sets the flag, including Stereo, which has no pair.
    smoothing.set();
}

bool Distortion::prepare(qxStreamInfo* info)
{
    using namespace DistortionParameters;
    Q2Effect::prepare(info);
    // 600 Hz corner for the pre-shape filter.
    preCoefficient = warpCoefficient(600.0f * inverseSampleRate);
    slopeCoefficient = 300.0f * inverseSampleRate;
    // Scales the per-sample slope so the limit holds across sample rates; the factor is 6.24 at 48
    // kHz.
    slopeScale = 1.3e-4f * sampleRate;
    dcCoefficient = 100.0f * inverseSampleRate;
    for (Channel& c : channels)
        c = Channel{};
    channels[0].clipper = {1.0f, 0.0f, kThreshold};
    channels[1].clipper = {1.0f, -0.0f, kThreshold};
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // Snapping means there is no audible ramp right after prepare; take then clears the flag
    // raised by the replay.
    for (int32_t p = 0; p < kPairs; ++p)
        pairs[p].snap(targets[p]);
    firstBlock = true;
    smoothing.take();
    return true;
}

// The shaper of "Soft" and "Wrap" at mode value m.
float Distortion::shaped(float q, float m) const
{
    // With m = 0 the value passes through unchanged. Example with q = 0.25 and m = 220: the first
    // line gives 0.25 − 0.236 ≈ 0.0137, and the second scales that by 2.32, giving ≈ 0.032.
    q = q + (q * q * 0.5f - 0.1f) * q * q * q * m;
    return q + q * 0.006f * m;
}

int64_t Distortion::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    // A change restarts the tail, so a ramp is still processed while the input is silent.
    const bool changed = smoothing.take();
    if (changed)
        tailCounter = tailLength;
    if (!runTail(flags, frames))
        return 0;
    float t[kPairs];
    for (int32_t p = 0; p < kPairs; ++p)
        t[p] = targets[p];
    // Mode values are never negative, so shaping stays on until both the current and target mode
    // reach zero, including during a ramp down to zero.
    const bool shaping = pairs[ModePair].current + t[ModePair] != 0.0f;
    // On the first block, bias snaps, and the clipper history and DC state are seeded with the
    // bias as it comes out of the shaper, so the output starts without a DC step.
    if (firstBlock) {
        firstBlock = false;
        pairs[BiasPair].snap(t[BiasPair]);
        const float dc = shaping ? shaped(t[BiasPair], pairs[ModePair].current) : t[BiasPair];
        for (Channel& c : channels) {
            c.clipper.previous = t[BiasPair];
            c.dc = dc;
        }
    }
    if (changed) {
        bool still = false;
        for (int32_t p = 0; p < kPairs; ++p)
            startRamp(pairs[p], t[p], smoothingStep);
        SmoothedValue& drive = pairs[DrivePair];
        // Drive snaps once it is within 0.1% of its target.
        if (std::fabs(drive.current - t[DrivePair]) < t[DrivePair] * 0.001f)
            drive.snap(t[DrivePair]);
        for (const SmoothedValue& p : pairs)
            still |= p.delta != 0.0f;
        // If any ramp is still running, the flag is raised again, so the next block restarts ramps
        // toward the same targets.
        if (still)
            smoothing.set();
    } else {
        // Without a change, deltas are cleared so advance holds every value.
        for (SmoothedValue& p : pairs)
            p.delta = 0.0f;
    }

    const bool twoChains = stereo;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const int32_t chains = twoChains ? 2 : 1;
    for (int32_t i = 0; i < frames; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        const float mix = pairs[MixPair].current;
        const float pre = pairs[PreShapePair].current;
        const float bias = pairs[BiasPair].current;
        const float drive = pairs[DrivePair].current;
        const float m = pairs[ModePair].current;
        const float gain = pairs[OutputPair].current;
        const float cut = pairs[HighCutPair].current;
        float wet[2];
        for (int32_t c = 0; c < chains; ++c) {
            Channel& s = channels[c];
            // In mono only channel 0 runs, on the average of left and right.
            const float x = twoChains ? (c == 0 ? l : r) : (l + r) * 0.5f;
            // band and low form a two-state filter at preCoefficient; pre blends between the plain
            // input and the filtered mix.
            const float n = x - s.band + 1e-8f;
            s.band += preCoefficient * (n - s.low);
            s.low += preCoefficient * s.band;
            float p = (n + pre * (s.low + s.band - n) - 0.5f * s.low) * drive + bias;
            // The envelope settles at 0.5 plus the scaled slope. It exceeds 1 only when the driven
            // signal changes fast, and p is then divided by it.
            s.envelope += slopeCoefficient * (std::fabs(p - s.previousP) * slopeScale + 0.5f - s.envelope);
            s.previousP = p;
            if (s.envelope > 1.0f)
                p = p / s.envelope;
            float q = s.clipper.process(p);
            if (shaping)
                q = shaped(q, m);
            s.dc += dcCoefficient * (q - s.dc);
            // One-pole high cut applied to the DC-free, gained signal.
            s.highCut += cut * ((q - s.dc) * gain - s.highCut);
            wet[c] = s.highCut;
        }
        if (!twoChains)
            wet[1] = wet[0];
        // Linear crossfade: mix 0 gives only the dry input and mix 1 gives only the wet signal.
        outL[i] = l + (wet[0] - l) * mix;
        outR[i] = r + (wet[1] - r) * mix;
        for (SmoothedValue& p : pairs)
            p.advance();
    }
    // The idle right chain is kept reset, with its DC state at the bias, so switching to stereo
    // starts it from rest.
    if (!twoChains) {
        Channel& right = channels[1];
        right.band = right.low = right.envelope = right.previousP = right.highCut = 0.0f;
        right.dc = t[BiasPair];
    }
    return 0;
}

} // namespace Zel::Q2
