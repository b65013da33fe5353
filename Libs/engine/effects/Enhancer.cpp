/*
 * Stereo enhancer whose control side and audio side meet through one published Targets struct.
 * setParameter turns each normalized value into a gain or coefficient in `control` and publishes
 * the whole struct. process takes the latest copy at each block start. It applies a treble
 * frequency change only when the change counter moved, and ramps the four amounts linearly within
 * the block. Per sample it then adds a low-passed mono bass, rectified band-limited harmonics and
 * a treble emphasis to the input. prepare resets every filter state, replays the stored values and
 * snaps the amounts, so the first block does not ramp.
 */
#include "Enhancer.h"

#include "FilterDynamicsTypes.h"
#include "FilterMath.h"
#include "qxSharedTypes.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

// A function-local static, so the rows are built once and every instance binds the same table, in
// EnhancerParameters order.
const qxParameterDescriptor* enhancerTable()
{
    using namespace EnhancerParameters;
    namespace T = FilterDynamicsTypes;
    static const qxParameterDescriptor rows[Count] = {
        {LowGain, "LowGain", 0, 0.0f, "Low Gain", &T::enhancerAmount(), nullptr, 0},
        {LowFreq, "LowFreq", 0, 0.5f, "Low Freq", &T::enhancerLowFrequency(), nullptr, 0},
        {HighGain, "HighGain", 0, 0.0f, "High Gain", &T::enhancerAmount(), nullptr, 0},
        {HighFreq, "HighFreq", 0, 0.5f, "High Freq", &T::enhancerHighFrequency(), nullptr, 0},
        {Harmonics, "Harmonics", 0, 0.0f, "Harmonics", &T::enhancerAmount(), nullptr, 0},
        {HarmPhase, "HarmPhase", 0, 0.0f, "Harm. Phase", &T::harmonicsPhase(), nullptr, 0},
        {Output, "Output", 0, 1.0f, "Output", &EffectTypes::levelTo0dB(), nullptr, 0},
    };
    return rows;
}

} // namespace

Enhancer::Enhancer(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace EnhancerParameters;
    bindParameterTable(enhancerTable(), Count, Count);
    // Qualified call: the constructor runs Enhancer's own prepare, which resets the filters,
    // replays the stored values and snaps the amounts.
    Enhancer::prepare(info);
}

qxDSP* Enhancer::create(qxDSP* parent, qxStreamInfo* info) { return new Enhancer(parent, info); }

void Enhancer::publish()
{
    // The whole struct is copied before it is published, so the audio thread reads one complete
    // set of targets, never a half-updated one.
    handover.write() = control;
    handover.publish();
}

void Enhancer::setParameter(int32_t index, float x)
{
    using namespace EnhancerParameters;
    namespace T = FilterDynamicsTypes;
    if (index < 0 || index >= totalCount)
        return;
    // The base stores the value first; the cases below that read values[] therefore see the new
    // value, and Harmonics/HarmPhase can combine both stored values.
    qxDSP::setParameter(index, x);
    switch (index) {
    case LowGain:
        // Squared taper: x = 0.5 gives 2 * 0.25 = 0.5; x = 1 gives 2.
        control.low = 2.0f * x * x;
        break;
    case LowFreq:
        control.lowCoefficient = warpCoefficient(T::enhancerLowFrequency().getPlainValue(x) * inverseSampleRate);
        break;
    case HighGain:
        control.high = 0.75f * values[HighGain] * values[HighGain];
        break;
    case HighFreq:
        control.highFrequency = T::enhancerHighFrequency().getPlainValue(x) * inverseSampleRate;
        // The counter, not the frequency, tells process to recompute the treble coefficients, so
        // even a repeated value is applied once.
        ++control.highChanges;
        break;
    case Harmonics:
    case HarmPhase: {
        const float H = values[Harmonics];
        // Both parameters feed one amount; the phase only picks the sign. H = 0.5 with phase 0.2
        // gives 2 * 0.25 * 2 = 1.0; with phase 0.7 it gives -1.0.
        control.harmonics = 2.0f * H * H * (values[HarmPhase] < 0.5f ? 2.0f : -2.0f);
        break;
    }
    case Output:
        control.output = x * x;
        break;
    }
    // Every accepted index republishes, even one that matched no case.
    publish();
}

void Enhancer::applyHighFrequency(float h)
{
    for (Channel& c : channels)
        c.post.setCutoff(2.0f * h);
    g = warpCoefficient(h);
    a = 2.16f - 0.9f * g * g;
}

float Enhancer::targetOf(int32_t amount) const
{
    switch (amount) {
    case AmountLow:
        return targets->low;
    case AmountOutput:
        return targets->output;
    case AmountHigh:
        return targets->high;
    default:
        // Any index other than the three above, AmountHarmonics included, reads the harmonics
        // amount.
        return targets->harmonics;
    }
}

// Jumps every amount to its target with no ramp; used by prepare and when the tail rule skips a
// block, so a resumed block starts from the targets.
void Enhancer::snapAmounts()
{
    for (int32_t n = 0; n < kAmounts; ++n) {
        current[n] = targetOf(n);
        increment[n] = 0.0f;
    }
    changed = false;
}

bool Enhancer::prepare(qxStreamInfo* info)
{
    using namespace EnhancerParameters;
    Q2Effect::prepare(info);
    for (Channel& c : channels) {
        c.pre.init();
        // The cutoff is a fraction of the sample rate: at 48000 Hz this is 1500 / 48000 = 0.03125.
        c.pre.setCutoff(1500.0f * inverseSampleRate);
        c.post.init();
        c.S = c.Q = 0.0f;
    }
    t1 = t2 = 0.0f;
    // Replaying every stored value recomputes the rate-dependent coefficients; each call
    // republishes.
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // The targets just published are taken at once, so the treble coefficients and the snapped
    // amounts below start from them.
    handover.take();
    targets = &handover.read();
    applyHighFrequency(targets->highFrequency);
    // The applied change count is recorded so that the first block does not apply the same
    // frequency again.
    appliedHighChanges = targets->highChanges;
    snapAmounts();
    return true;
}

int64_t Enhancer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    const bool fresh = handover.take();
    targets = &handover.read();
    // OR-ed with the earlier flag, so a ramp still running from the last block is recomputed even
    // without new targets.
    changed = changed || fresh;
    if (!runTail(flags, frames)) {
        snapAmounts();
        return 0;
    }
    // The treble coefficients change only at a block start.
    if (targets->highChanges != appliedHighChanges) {
        appliedHighChanges = targets->highChanges;
        applyHighFrequency(targets->highFrequency);
    }
    if (changed) {
        changed = false;
        for (int32_t n = 0; n < kAmounts; ++n) {
            const float target = targetOf(n);
            // The per-sample step covers smoothingStep of the gap per sample: with a gap of 1, a
            // step of 0.001 and 256 frames, the block closes 0.256 of it. Steps under 1e-6 snap;
            // changed stays true while any amount still moves, so the next block recomputes from
            // where this one ended.
            increment[n] = (target - current[n]) * smoothingStep;
            if (std::fabs(increment[n]) < 1e-6f) {
                current[n] = target;
                increment[n] = 0.0f;
            } else {
                changed = true;
            }
        }
    }
    const bool ramping = changed;
    const float cL = targets->lowCoefficient;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        if (ramping)
            for (int32_t n = 0; n < kAmounts; ++n)
                current[n] += increment[n];
        // The tiny offset is added to both channels and carried through every path, output
        // included.
        const float x[2] = {in[0][i] + 1e-8f, in[1][i] + 1e-8f};
        // Two cascaded one-pole low-passes run on the mono sum, already scaled by the low amount;
        // the bass is the second stage minus 0.15 of the first.
        t1 = t1 + cL * ((x[0] + x[1]) * current[AmountLow] - t1);
        t2 = t2 + cL * (t1 - t2);
        const float bass = t2 - 0.15f * t1;
        for (int32_t side = 0; side < 2; ++side) {
            Channel& c = channels[side];
            const float hp = c.pre.tickPair(x[side]).difference;
            // Half-wave rectification: only a positive high-passed sample is scaled by the
            // harmonics amount, anything else becomes 1e-8. A negative amount (phase at or above
            // 0.5) inverts the added harmonics.
            const float u = hp > 1e-8f ? hp * current[AmountHarmonics] : 1e-8f;
            const float harmonics = c.post.tickPair(u).difference;
            // The two integrators S and Q track the input scaled by a; v is what they do not
            // follow, and v - S, scaled by the high amount, is the treble emphasis.
            const float v = a * (a * x[side] - c.S) - c.Q;
            c.S = c.S + g * v;
            c.Q = c.Q + g * c.S;
            const float emphasis = (v - c.S) * current[AmountHigh];
            // The dry input and the three added components are summed before the output gain, so
            // Output also scales the dry signal.
            out[side][i] = (x[side] + bass + emphasis + harmonics) * current[AmountOutput];
        }
    }
    return 0;
}

} // namespace Zel::Q2
