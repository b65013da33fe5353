/*
 * Splits a stereo signal at a key high-pass into a high band and the remaining low part, then
 * reshapes the high band's onsets and the whole signal's decay. A peak-held level of the high band
 * feeds two envelope pairs. When the fast attack envelope leads the slow one, the high band is
 * boosted or cut; when the slow sustain envelope lingers above the fast one, both bands are.
 * setParameter edits only the changed field of `control` and publishes a copy, and process takes
 * the newest copy once per block. prepare replays every row and snaps the output gain and the
 * envelopes, so it has to run before the first block.
 */
#include "Transient.h"

#include "EqDynamicsTypes.h"
#include "FilterMath.h"
#include "qxSharedTypes.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* transientTable()
{
    using namespace TransientParameters;
    namespace T = EqDynamicsTypes;
    // Attack and Sustain are bipolar around 0.5, so their defaults leave the signal unshaped.
    static const qxParameterDescriptor rows[Count] = {
        {Attack, "Attack", 0, 0.5f, "Attack", &EffectTypes::bipolarPercent(), nullptr, 0},
        {AttackLength, "AttackLength", 0, 0.5f, "Attack Shape", &EffectTypes::percent(), nullptr, 0},
        {Sustain, "Sustain", 0, 0.5f, "Sustain", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Output, "Output", 0, 0.5f, "Output", &EffectTypes::outputGain(), nullptr, 0},
        {Limit, "Limit", 0, 1.0f, "Limit", &EffectTypes::onOff(), nullptr, 0},
        {FastEnv, "FastEnv", 0, 0.5f, "Fast Env", &T::envelopeTime(), nullptr, 0},
        {SlowEnv, "SlowEnv", 0, 0.8f, "Slow Env", &T::envelopeTime(), nullptr, 0},
        {Smooth, "Smooth", 0, 0.8f, "Smooth", &T::envelopeTime(), nullptr, 0},
        {HPFilterCutoff, "HPFilterCutoff", 0, 0.5f, "HP Filter", &T::transientHighpass(), nullptr, 0},
        {Curve, "Curve", 0, 0.35f, "Curve", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

float envelopeCoefficient(float x, float inverseSampleRate)
{
    // Below 0.001 the coefficient is 1, so the envelope follows its input at once. Otherwise the
    // argument to timeConstant falls from 12 toward 0 as x rises to 1.
    return x < 0.001f ? 1.0f : timeConstant(12.0f - 12.0f * x, inverseSampleRate);
}

// An envelope ratio above 2 scaled by the curve factor, then the amount.
float transientShape(float q, float curve, float amount)
{
    // A ratio of 3 with the default curve 0.415 becomes 2.415; with the full attack amount 2.5 the
    // gain is then 1 + 1.415·2.5 ≈ 4.54. A ratio of 1 or an amount of 0 gives 1.
    if (q > 2.0f)
        q = (q - 2.0f) * curve + 2.0f;
    return (q - 1.0f) * amount + 1.0f;
}

// One sample of the key high-pass on one stage: the state-variable high-pass
// node smoothed toward the new value, at half gain.
float keyHighpass(MultimodeFilter& f, SvfStage& s, float x)
{
    // The state-variable update runs on the sum of this input and the held previous one.
    const float h = x + s.heldInput - s.low - f.damping * s.band;
    s.band = s.band + f.bandGain * h;
    s.low = s.low + f.lowGain * s.band;
    s.highSmoothed = s.highSmoothed + (h - s.highSmoothed) * (1.9f - f.secondGain);
    s.heldInput = x + f.inputOffset;
    // The returned node is whichever one the stage's output pointer selects, and setMode in
    // prepare sets that pointer.
    return 0.5f * *s.output;
}

} // namespace

Transient::Transient(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace TransientParameters;
    key.init();
    bindParameterTable(transientTable(), PublicCount, Count);
    Transient::prepare(info);
}

qxDSP* Transient::create(qxDSP* parent, qxStreamInfo* info) { return new Transient(parent, info); }

void Transient::setParameter(int32_t index, float x)
{
    using namespace TransientParameters;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    Design& d = control;
    const float dt = inverseSampleRate;
    switch (index) {
    case Attack:
        // Below 0.5 the attack gain is inverted later. The amount is 0 at 0.5 and 2.5 at either
        // end.
        d.attackCut = x < 0.5f;
        d.attackAmount = std::fabs(5.0f * (x - 0.5f));
        break;
    case AttackLength:
        d.c1 = timeConstant(6.84f - 1.68f * x, dt);
        d.c2 = timeConstant(5.52f - 1.92f * x, dt);
        break;
    case Sustain:
        d.sustainCut = x < 0.5f;
        // The sustain amount reaches 5 at either end.
        d.sustainAmount = std::fabs(10.0f * (x - 0.5f));
        break;
    case Output:
        // Row values 0, 0.5 and 1 give gains 0.1, 1 and 10.
        d.outputTarget = std::exp((x - 0.5f) * 4.60517f);
        break;
    case Limit:
        d.limit = x > 0.5f;
        break;
    case FastEnv:
        d.fast = envelopeCoefficient(x, dt);
        break;
    case SlowEnv:
        d.slow = envelopeCoefficient(x, dt);
        break;
    case Smooth:
        d.smooth = envelopeCoefficient(x, dt);
        break;
    case HPFilterCutoff:
        // Stored as 200·x Hz times the sample period. process reconfigures key only when this
        // value differs from the one it applied.
        d.cutoff = 200.0f * x * dt;
        break;
    case Curve:
        // Curve spans 0.1 to 1; the default 0.35 gives 0.415.
        d.curve = 0.9f * x + 0.1f;
        break;
    }
    handover.write() = control;
    handover.publish();
}

bool Transient::prepare(qxStreamInfo* info)
{
    using namespace TransientParameters;
    Q2Effect::prepare(info);
    // The tail lasts one second at the current rate.
    tailLength = int32_t(sampleRate);
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    handover.reset(control);
    outputSmoothed = control.outputTarget;
    // Envelopes start at 1e-8 rather than 0, so the ratios fastA/slowA and slowS/fastS begin with
    // non-zero denominators.
    fastS = slowS = fastA = slowA = 1e-8f;
    e0 = 1.0f;
    key.init();
    key.setMode(6);
    key.setCutoffResonance(control.cutoff, 0.0f);
    appliedCutoff = control.cutoff;
    return true;
}

int64_t Transient::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    handover.take();
    const Design& d = handover.read();
    // Without a tail, the sustain envelopes and the peak hold are reset while the attack pair
    // keeps its state, and the block writes nothing.
    if (!runTail(flags, frames)) {
        fastS = slowS = 1e-8f;
        e0 = 1.0f;
        return 0;
    }
    // Key coefficients are recomputed only when a new cutoff arrives.
    if (d.cutoff != appliedCutoff) {
        appliedCutoff = d.cutoff;
        key.setCutoffResonance(appliedCutoff, 0.0f);
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    SvfStage& left = key.channels[0];
    SvfStage& right = key.channels[1];
    for (int32_t i = 0; i < frames; ++i) {
        const float xL = inL[i];
        const float xR = inR[i];
        const float hpL = keyHighpass(key, left, xL);
        const float hpR = keyHighpass(key, right, xR);
        // The low part is the input minus the key output, so low + high rebuilds the input when P
        // and R are 1.
        const float lowL = xL - hpL;
        const float lowR = xR - hpR;
        // The 1e-8 keeps the level above zero.
        const float level = std::max(std::fabs(hpL) + 1e-8f, std::fabs(hpR));
        // Peak hold: e0 jumps to a higher level at once and releases toward a lower level at the
        // Smooth rate.
        e0 = level > e0 ? level : e0 + (level - e0) * d.smooth;
        fastA += (e0 - fastA) * d.c1;
        slowA += (e0 - slowA) * d.c2;
        fastS += (e0 - fastS) * d.fast;
        slowS += (e0 - slowS) * d.slow;
        // P exceeds 1 only while the fast attack envelope leads the slow one; Q exceeds 1 only
        // while the slow sustain envelope stays above the fast one.
        float P = fastA > slowA ? transientShape(fastA / slowA, d.curve, d.attackAmount) : 1.0f;
        float Q = fastS < slowS ? transientShape(slowS / fastS, d.curve, d.sustainAmount) : 1.0f;
        // A cut setting turns the same boost into its reciprocal, so 4.54 becomes about 0.22.
        if (d.attackCut)
            P = 1.0f / P;
        if (d.sustainCut)
            Q = 1.0f / Q;
        outputSmoothed += (d.outputTarget - outputSmoothed) * smoothingStep;
        const float R = outputSmoothed * Q;
        // P scales only the high band, while R, the product of output gain and sustain gain,
        // scales both bands.
        float yL = (lowL + P * hpL) * R;
        float yR = (lowR + P * hpR) * R;
        // Limit is a hard clip at ±1, applied after all gains.
        if (d.limit) {
            yL = std::clamp(yL, -1.0f, 1.0f);
            yR = std::clamp(yR, -1.0f, 1.0f);
        }
        outL[i] = yL;
        outR[i] = yR;
    }
    return 0;
}

} // namespace Zel::Q2
