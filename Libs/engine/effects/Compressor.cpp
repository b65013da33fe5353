/*
 * Implements a stereo-linked compressor whose parameters become a Design only on the audio thread.
 * setParameter stores a value and marks a change, and process rebuilds the design from all stored
 * values at its next block. Per sample, an optional side-chain tilt, a squared-level detector, an
 * adaptive release follower and a table lookup yield a target gain, which is smoothed with attack
 * or release coefficients. Each block's lowest gain is merged into an atomic minimum that the
 * meter property reads and resets.
 */
#include "Compressor.h"

#include "FilterDynamicsTypes.h"
#include "FilterMath.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* compressorTable()
{
    using namespace CompressorParameters;
    namespace T = FilterDynamicsTypes;
    static const qxParameterDescriptor rows[Count] = {
        {Mode, "Mode", 0, 0.0f, "Mode", &T::compressorMode(), nullptr, 2},
        {Knee, "Knee", 0, 0.5f, "Knee", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Threshold, "Threshold", 0, 0.5f, "Threshold", &T::compressorThreshold(), nullptr, 0},
        {Ratio, "Ratio", 0, 0.505f, "Ratio", &T::compressorRatio(), nullptr, 0},
        {Attack, "Attack", 0, 0.5f, "Attack", &T::compressorAttack(), nullptr, 0},
        {Release, "Release", 0, 0.5f, "Release", &T::compressorRelease(), nullptr, 0},
        {LowSens, "LowSens", 0, 0.5f, "Low Sens", &T::sidechainSensitivity(), nullptr, 0},
        {HighSens, "HighSens", 0, 0.5f, "High Sens", &T::sidechainSensitivity(), nullptr, 0},
        {Output, "Output", 0, 0.5f, "Output", &EffectTypes::outputGain(), nullptr, 0},
        {Punch, "Punch", 0, 0.5f, "Punch", &EffectTypes::percent(), nullptr, 0},
        {Adapt, "Adapt", 0, 0.0f, "Adapt", &EffectTypes::percent(), nullptr, 0},
        {AdaptRate, "AdaptRate", 0, 0.33f, "Adapt Rate", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// Output levels in dB of the five knees at the input levels -18, -15, ... +30 dB.
constexpr float kKnees[5][Compressor::kCurvePoints] = {
    {-18, -15.5f, -13.1f, -11.1f, -9, -7.3f, -5.6f, -4.2f, -3, -2, -1.3f, -0.7f, -0.4f, -0.2f, 0, 0, 0},
    {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 2.2f, 3.2f, 3, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9, 12, 15},
};

// min(current, v) without losing a concurrent reader's reset.
void lowerTo(std::atomic<float>& minimum, float v)
{
    float old = minimum.load(std::memory_order_relaxed);
    // A failed exchange reloads old, and the loop retries only while v is still lower, so a
    // reader's reset to 2 between load and exchange is replaced by v instead of being kept.
    while (v < old && !minimum.compare_exchange_weak(old, v, std::memory_order_relaxed))
        ;
}

} // namespace

Compressor::Compressor(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace CompressorParameters;
    // Nine parameters are public, but Punch, Adapt and AdaptRate still count toward totalCount.
    // Knee is applied here because prepare's loop skips it.
    bindParameterTable(compressorTable(), PublicCount, Count);
    setParameter(Knee, values[Knee]);
    meterReading = 1.0f;
    Compressor::prepare(info);
}

qxDSP* Compressor::create(qxDSP* parent, qxStreamInfo* info) { return new Compressor(parent, info); }

void Compressor::buildCurve(float knee, float ratio, float* curveDb, float* G)
{
    // A knee value outside 0..1 would pick a row beyond the family.
    const float g = 3.999f * clampOrLow(knee, 0.0f, 1.0f);
    const int32_t row = int32_t(g);
    const float fraction = g - float(row);
    for (int32_t i = 0; i < kCurvePoints; ++i) {
        const float input = -18.0f + 3.0f * float(i);
        const float q = kKnees[row][i] + (kKnees[row + 1][i] - kKnees[row][i]) * fraction;
        // Ratio 0 keeps output equal to input (unity gain at every point); ratio 1 follows the
        // interpolated knee fully.
        const float output = input + (q - input) * ratio;
        if (curveDb)
            curveDb[i] = output;
        G[i] = std::exp((output - input) * 0.1155245f); // about 10^(dB / 20)
    }
    // The 15 entries past the curve continue geometrically with the ratio of the last two gains.
    // With knee row 2 and ratio 1, the last points are -27 and -30 dB of gain, so each further
    // entry is 3 dB lower.
    const float step = G[16] / G[15];
    for (int32_t j = 0; j < kGainTable - kCurvePoints; ++j)
        G[kCurvePoints + j] = G[16] * std::pow(step, float(j + 1));
}

Compressor::Design Compressor::design() const
{
    using namespace CompressorParameters;
    namespace T = FilterDynamicsTypes;
    Design d;
    const int32_t mode = T::compressorMode().getIndex(values[Mode]);
    d.opto = mode == Opto;
    // RMS smooths the squared level at 1000 / rate per sample; Peak and Opto use 1, so the
    // detector equals each sample's squared level.
    d.detectorCoefficient = mode == Rms ? 1000.0f * inverseSampleRate : 1.0f;
    buildCurve(values[Knee], values[Ratio], nullptr, d.gains);
    d.thresholdFactor = float(std::exp((1.45 - double(values[Threshold])) * 9.21034) * (d.opto ? 4.0 : 2.0));
    const float attack = values[Attack];
    // An attack below 0.01 gives coefficient 1, and the gain drops to its target in one sample.
    d.attackCoefficient = attack < 0.01f ? 1.0f : timeConstant(12.0f - 10.0f * attack, inverseSampleRate);
    d.releaseCoefficient = timeConstant(4.5f - 6.7f * values[Release], inverseSampleRate);
    const float low = values[LowSens];
    // Sensitivity 0.5 gives amount 0, 0 gives -1 and 1 gives 3; the corner frequency also switches
    // at 0.5.
    d.lowAmount = 4.0f * low * low - 1.0f;
    d.lowCoefficient = warpCoefficient((low > 0.5f ? 100.0f : 250.0f) * inverseSampleRate);
    const float high = values[HighSens];
    d.highAmount = 4.0f * high * high - 1.0f;
    d.highCoefficient = warpCoefficient((high > 0.5f ? 2500.0f : 800.0f) * inverseSampleRate);
    // The filter runs only when the two amounts together exceed 0.05, so sensitivities at 0.5 skip
    // it; output 0.5 below gives a target of exactly 1.
    d.sidechainFilter = std::fabs(d.lowAmount) + std::fabs(d.highAmount) > 0.05f;
    d.outputTarget = std::exp((values[Output] - 0.5f) * 4.60517f);
    d.punchCoefficient = timeConstant(8.0f - 8.0f * values[Punch], inverseSampleRate);
    d.adaptAmount = values[Adapt];
    d.adaptRateCoefficient = timeConstant(10.0f - 12.0f * values[AdaptRate], inverseSampleRate);
    return d;
}

const float* Compressor::curveDb()
{
    using namespace CompressorParameters;
    // The gain table is scratch here; only the dB curve is kept, in the editor's buffer.
    float gains[kGainTable];
    buildCurve(values[Knee], values[Ratio], curve, gains);
    return curve;
}

void Compressor::setParameter(int32_t index, float x)
{
    using namespace CompressorParameters;
    namespace T = FilterDynamicsTypes;
    if (index < 0 || index >= totalCount)
        return;
    qxDSP::setParameter(index, x);
    if (index == Mode) {
        const int32_t mode = T::compressorMode().getIndex(x);
        // Choosing a mode overwrites the hidden Punch and Adapt with the mode's values: Peak 0 and
        // 0.75, RMS 0.4 and 0, Opto 0.1 and 0.25.
        setParameter(Punch, mode == Peak ? 0.0f : (mode == Rms ? 0.4f : 0.1f));
        setParameter(Adapt, mode == Peak ? 0.75f : (mode == Rms ? 0.0f : 0.25f));
    }
    changes.mark(1);
}

bool Compressor::prepare(qxStreamInfo* info)
{
    using namespace CompressorParameters;
    Q2Effect::prepare(info);
    lowLeft = lowRight = highLeft = highRight = 0.0f;
    // Mode is index 0, so its call resets Punch and Adapt before the loop reaches them; after
    // prepare they hold the stored mode's values.
    for (int32_t i = 0; i < Count; ++i)
        if (i != Knee)
            setParameter(i, values[i]);
    // The design is built directly below, so the marks left by the loop are dropped.
    changes.take();
    active = design();
    outputCurrent = active.outputTarget;
    adaptLevel = level = detector = 0.0f;
    gain = 1.0f;
    meterMinimum.store(1.0f, std::memory_order_relaxed);
    meterReading = 1.0f;
    return true;
}

void* Compressor::getProperty(uint32_t id, int32_t* size)
{
    int32_t ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    if (id == kCurveProperty || id == zel::fourCC("KNEE")) {
        curveDb();
        *size = int32_t(sizeof curve);
        return curve;
    }
    if (id == zel::fourCC("metr")) {
        // Taking 2 out means no block lowered the minimum since the last read, and the previous
        // reading is returned again.
        const float minimum = meterMinimum.exchange(2.0f, std::memory_order_relaxed);
        if (minimum < 2.0f)
            meterReading = minimum;
        *size = int32_t(sizeof meterReading);
        return &meterReading;
    }
    return nullptr;
}

float Compressor::targetGain(const float* G, float w)
{
    if (w <= 2.0f)
        return 1.0f;
    int32_t k = 30;
    float E = 0.0f;
    if (std::isfinite(w)) {
        // w = (1 + f) 2^n with n >= 1.
        int exponent = 0;
        // frexp gives w = mantissa · 2^exponent with mantissa in [0.5, 1), so 2·mantissa is the 1
        // + f above, and E = 1 - f runs from 1 at a power of two toward 0 just below the next.
        const float mantissa = std::frexp(w, &exponent);
        const int32_t n = exponent - 1;
        // Each doubling of w moves one entry, and k is capped at 30 so k + 1 stays in the table. A
        // non-finite w keeps k = 30 and E = 0, giving G[31].
        k = std::min(n - 1, 30);
        E = 1.0f - (2.0f * mantissa - 1.0f);
    }
    // The weight (E + 1)·E / 2 is 1 at E = 1 and 0 at E = 0. For w = 4, n is 2, k 1 and E 1,
    // giving G[1]; for w = 2.5, k is 0 and E 0.75, so the weight is 0.65625 from G[1] toward G[0].
    return G[k + 1] + (G[k] - G[k + 1]) * (E + 1.0f) * E * 0.5f;
}

int64_t Compressor::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    if (changes.take())
        active = design();
    const Design& d = active;
    if (!runTail(flags, frames)) {
        adaptLevel = level = detector = 0.0f;
        // The gain recovers toward 1 as if the release step ran frames times, in closed form, and
        // lands on 1 above 0.99; the meter minimum is overwritten with it, not merged.
        gain = gain > 0.99f ? 1.0f : 1.0f - std::pow(1.0f - d.releaseCoefficient, float(frames)) * (1.0f - gain);
        meterMinimum.store(gain, std::memory_order_relaxed);
        return 0;
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float lowest = 2.0f;
    for (int32_t i = 0; i < frames; ++i) {
        const float L = inL[i];
        const float R = inR[i];
        float a = L;
        float b = R;
        if (d.sidechainFilter) {
            const float l = L + 1e-8f;
            const float r = R + 1e-8f;
            lowLeft = lowLeft + d.lowCoefficient * (l - lowLeft);
            lowRight = lowRight + d.lowCoefficient * (r - lowRight);
            highLeft = highLeft + d.highCoefficient * (l - highLeft);
            highRight = highRight + d.highCoefficient * (r - highRight);
            // l - highLeft is what the high one-pole leaves above its corner, and lowLeft is what
            // passes below the low corner; with both amounts 0, a equals l.
            a = l + d.highAmount * (l - highLeft) + d.lowAmount * lowLeft;
            b = r + d.highAmount * (r - highRight) + d.lowAmount * lowRight;
        }
        // Taking the larger squared channel links both channels to one detector.
        detector = detector + d.detectorCoefficient * (std::max(a * a, b * b) - detector);
        adaptLevel = adaptLevel + d.adaptRateCoefficient * (detector * d.adaptAmount + 1e-8f - adaptLevel);
        // Level jumps up to the detector at once; otherwise it falls at the punch rate toward
        // adaptLevel, a slow fraction of the detector set by Adapt, so with Adapt 0 it falls
        // toward zero.
        if (detector > level)
            level = detector;
        else
            level = level + d.punchCoefficient * (adaptLevel - level);
        float w = level * d.thresholdFactor;
        // In opto mode, gain reduction already applied lowers the measured level.
        if (d.opto)
            w *= gain;
        const float target = targetGain(d.gains, w);
        // Moving up toward the target uses the release coefficient, and moving down uses attack.
        gain = gain + (target - gain) * (target >= gain ? d.releaseCoefficient : d.attackCoefficient);
        lowest = std::min(lowest, gain);
        outputCurrent = outputCurrent + smoothingStep * (d.outputTarget - outputCurrent);
        const float g = gain * outputCurrent;
        outL[i] = g * L;
        outR[i] = g * R;
    }
    lowerTo(meterMinimum, lowest);
    // With the filter off, its states rest at 1e-8, so enabling it later starts from near zero.
    if (!d.sidechainFilter)
        lowLeft = lowRight = highLeft = highRight = 1e-8f;
    return 0;
}

} // namespace Zel::Q2
