/*
 * Three-voice chorus built around one backwards delay line that all three read heads share.
 * applyParameter turns each normalized value into an atomic target in samples or gain and flags
 * smoothing; only Rate takes effect at once. Every kTick samples, tick moves depth, delay and
 * shimmer toward their targets and advances the LFO. It then gives each head a new delay to glide
 * to over the next kTick samples. Per sample the heads are read with linear interpolation and
 * summed into both outputs. Their difference is added with opposite signs, and the mono input plus
 * 20 % of the sum is written back into the line.
 */
#include "Ensemble.h"

#include "EffectTail.h"
#include "LfoPhase.h"
#include "ModulationEffectTypes.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

// A function-local static, built once and shared by every instance; applyParameter reads the value
// types from the same rows.
const qxParameterDescriptor* ensembleTable()
{
    using namespace EnsembleParameters;
    namespace T = ModulationEffectTypes;
    static const qxParameterDescriptor rows[Count] = {
        {Rate, "Rate", 0, 0.5f, "Rate", &RateTypes::effectRate(), nullptr, 0},
        {Depth, "Depth", 0, 0.5f, "Depth", &T::delayTo24ms(), nullptr, 0},
        {EnsembleParameters::Delay, "Delay", 0, 0.0f, "Delay", &T::delayTo24ms(), nullptr, 0},
        {Shimmer, "Shimmer", 0, 0.5f, "Shimmer", &EffectTypes::percent(), nullptr, 0},
        {Width, "Width", 0, 1.0f, "Width", &EffectTypes::percent(), nullptr, 0},
        {Mix, "Mix", 0, 0.75f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// Per voice: phase offset (and its value once the phase passes the
// threshold), shimmer multiple, depth centre and delay scale.
struct Voice {
    float offset;
    float threshold;
    float shimmerMultiple;
    float centre;
    float delayScale;
};
// Voice 0's threshold of 2.0 is not passed by any phase up to 2, so that voice is not shifted; the
// others are. For voice 1 at phase 0.5: 0.5 > 0.36, so p = 0.5 + 0.64 - 2 = -0.86.
constexpr Voice kVoiceTable[Ensemble::kVoices] = {
    {0.0f, 2.0f, 5.0f, 0.45f, 1.0f},
    {0.64f, 0.36f, 6.0f, 0.40f, 0.9f},
    {1.27f, -0.27f, 7.0f, 0.35f, 1.1f},
};
constexpr float kEnsemblePi = 3.14159265358979f;

} // namespace

Ensemble::Ensemble(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace EnsembleParameters;
    bindParameterTable(ensembleTable(), Count, Count);
    // Qualified call: runs Ensemble's own prepare during construction, sizing the line and
    // snapping the targets.
    Ensemble::prepare(info);
}

qxDSP* Ensemble::create(qxDSP* parent, qxStreamInfo* info) { return new Ensemble(parent, info); }

void Ensemble::applyParameter(int32_t index, float x)
{
    using namespace EnsembleParameters;
    const qxParameterDescriptor* rows = ensembleTable();
    switch (index) {
    case Rate: {
        // The phase advances once per tick, so the per-sample step is multiplied by kTick. A
        // non-finite step leaves the previous increment in place.
        const float step = Lfo::bipolarStep(rows[Rate].type->getPlainValue(x), inverseSampleRate) * float(kTick);
        if (std::isfinite(step))
            tickIncrement = step;
        return; // at once, no ramp
    }
    case Depth:
        // Milliseconds to samples: 12 ms at 48000 Hz gives 12 * 0.001 * 48000 = 576.
        targets[DepthSamples] = rows[Depth].type->getPlainValue(x) * 0.001f * sampleRate;
        break;
    case EnsembleParameters::Delay:
        // The added 0.001 keeps the base delay above zero even at Delay 0.
        targets[DelaySamples] = rows[EnsembleParameters::Delay].type->getPlainValue(x) * 0.001f * sampleRate + 0.001f;
        break;
    case Shimmer:
        targets[ShimmerAmount] = 0.1f * x;
        break;
    case Width:
        targets[WidthTarget] = 1.5f * x;
        break;
    case Mix:
        // Mix = 0.75 gives dry 1 - 0.5625 = 0.4375 and wet 0.225 - 0.084375 = 0.140625; Mix = 1
        // gives dry 0 and wet 0.15.
        targets[DryTarget] = 1.0f - x * x;
        targets[WetTarget] = 0.3f * x - 0.15f * x * x;
        break;
    }
    // Flags a pending change so that process starts the ramps and the tail rule keeps processing.
    smoothing.set();
}

bool Ensemble::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    // The line holds 50 ms: 2400 samples at 48000 Hz.
    line.resize(int32_t(0.05f * sampleRate), 1);
    // A counter of 1 makes the first sample of the first block run tick.
    counter = 1;
    for (ReadHead& h : heads)
        h.reset(100);
    phase = 0.0f;
    applyAll();
    // The per-tick values start at their targets, so the heads do not glide in from zero.
    depth = targets[DepthSamples];
    delay = targets[DelaySamples];
    shimmer = targets[ShimmerAmount];
    ramped[WidthFactor].snap(targets[WidthTarget]);
    ramped[Dry].snap(targets[DryTarget]);
    // Wet starts at 0 while its target stays at the mix value, so the flagged smoothing fades the
    // wet path in over the first blocks.
    ramped[Wet].snap(0.0f);
    smoothing.set();
    return true;
}

void Ensemble::tick()
{
    // One-pole smoothing per tick; the factor is ten times the per-sample step.
    const float k = 10.0f * smoothingStep;
    depth += (targets[DepthSamples] - depth) * k;
    delay += (targets[DelaySamples] - delay) * k;
    shimmer += (targets[ShimmerAmount] - shimmer) * k;
    phase = Lfo::advanceBipolar(phase, tickIncrement);
    for (int32_t v = 0; v < kVoices; ++v) {
        const Voice& voice = kVoiceTable[v];
        float p = phase + voice.offset;
        if (phase > voice.threshold)
            p -= 2.0f;
        // The curve p(1 - |p|) has peaks of 0.25 at p = 0.5 and -0.25 at p = -0.5.
        const float g = p * (1.0f - std::fabs(p));
        // Each voice's delay is depth times (the curve, plus the shimmer term, plus the voice's
        // centre), plus the base delay times the voice's scale.
        const float target =
            depth * (g + shimmer * (1.0f + std::sin(voice.shimmerMultiple * kEnsemblePi * p)) + voice.centre) +
            delay * voice.delayScale;
        // The head glides from its present delay to the new target over the kTick samples until
        // the next tick.
        heads[v].retarget(target, headDelay(v), kTick);
    }
}

int64_t Ensemble::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, smoothing.active()))
        return 0;
    smoothing.take();
    bool ramp = false;
    // start is called before the OR, so every ramp starts even when an earlier one already set
    // ramp.
    ramp = ramped[WidthFactor].start(targets[WidthTarget], smoothingStep) || ramp;
    ramp = ramped[Dry].start(targets[DryTarget], smoothingStep) || ramp;
    ramp = ramped[Wet].start(targets[WetTarget], smoothingStep) || ramp;
    if (ramp)
        smoothing.set();

    const int32_t last = line.length - 1;
    float* b = line.data();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        if (ramp)
            for (SmoothedValue& v : ramped)
                v.advance();
        if (--counter <= 0) {
            counter = kTick;
            tick();
        }
        float R[kVoices];
        for (int32_t v = 0; v < kVoices; ++v) {
            ReadHead& h = heads[v];
            // Linear interpolation between the head's sample and the next one, by the head's
            // fraction.
            R[v] = b[h.position] + (b[h.position + 1] - b[h.position]) * h.fraction;
            h.move(last);
        }
        const float s = R[0] + R[1] + R[2];
        // Only voices 0 and 1 set the stereo difference, scaled by the width factor; it is added
        // to the left output and subtracted from the right.
        const float d = (R[0] - R[1]) * ramped[WidthFactor].current;
        const float l = inL[i];
        const float r = inR[i];
        outL[i] = l * ramped[Dry].current + s + d;
        outR[i] = r * ramped[Dry].current + s - d;
        // The write position steps back before the write. The written sample is the mono input
        // times wet, plus 20 % of the voice sum as recirculation, plus 1e-8.
        line.stepBack(last);
        b[line.write] = (l + r) * ramped[Wet].current + 1e-8f + 0.2f * s;
    }
    return 0;
}

} // namespace Zel::Q2
