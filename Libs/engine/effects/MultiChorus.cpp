/*
 * A stereo chorus on two backwards delay lines that share one write position. applyParameter turns
 * values into atomic targets. Every 32 samples, tick glides depth, pre-delay and the low-cut
 * coefficient toward those targets, advances the shared LFO phase and re-targets the read heads.
 * process splits each input into a high band written to the lines and a low band added back
 * unchanged, then reads the heads and mixes wet and dry. Requested voices and wave take effect
 * only in applyMode, called from prepare or at the end of a switch fade.
 */
#include "MultiChorus.h"

#include "EffectTail.h"
#include "LfoPhase.h"
#include "LowCutCoefficient.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* multiChorusTable()
{
    using namespace MultiChorusParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Rate, "Rate", 0, 0.5f, "Rate", &RateTypes::effectRate(), nullptr, 0},
        {Depth, "Depth", 0, 0.5f, "Depth", &ModuleTypes::chorusDelay(), nullptr, 0},
        {PreDelay, "PreDelay", 0, 0.5f, "Delay", &ModuleTypes::chorusDelay(), nullptr, 0},
        {Width, "Width", 0, 1.0f, "Width", &EffectTypes::percent(), nullptr, 0},
        {LowCut, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {Mode, "Mode", 0, 0.5f, "Voices", &ModuleTypes::chorusVoices(), nullptr, 0},
        {LfoWave, "LfoWave", 0, 1.0f, "LFO Wave", &ModuleTypes::chorusLfoWave(), nullptr, 0},
        {Mix, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// This wraps once, for a phase from -1 to 1 shifted by up to 2: 1.5 gives -0.5.
inline float wrapOnce(float p) { return p > 1.0f ? p - 2.0f : p; }

} // namespace

MultiChorus::MultiChorus(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace MultiChorusParameters;
    bindParameterTable(multiChorusTable(), Count, Count);
    MultiChorus::prepare(info);
}

qxDSP* MultiChorus::create(qxDSP* parent, qxStreamInfo* info) { return new MultiChorus(parent, info); }

void MultiChorus::applyMix()
{
    using namespace MultiChorusParameters;
    const float x = values[Mix];
    // Mix 0.5 gives b 0.2071 and dry 0.7071; wet is 0.7071 times 0.33 at Width 0, or 0.2333 at
    // Width 1. Mix 0 or 1 makes b 0.
    const float b = 0.8284f * (x - x * x);
    targets[DryTarget] = 1.0f - x + b;
    targets[WetTarget] = (x + b) * (0.33f - 0.09669f * values[Width]);
}

void MultiChorus::applyParameter(int32_t index, float x)
{
    using namespace MultiChorusParameters;
    const qxParameterDescriptor* rows = multiChorusTable();
    switch (index) {
    case Rate: {
        // Hz times 64 / sampleRate is the phase step per 32-sample tick, giving one -1..1 cycle
        // per 1/rate seconds. A non-finite step keeps the old one.
        const float step = rows[Rate].type->getPlainValue(x) * 64.0f * inverseSampleRate;
        if (std::isfinite(step))
            tickIncrement = step;
        return; // at once, no ramp
    }
    case Depth:
        targets[DepthSamples] = rows[Depth].type->getPlainValue(x) * 0.001f * sampleRate;
        break;
    case PreDelay: {
        const float samples = rows[PreDelay].type->getPlainValue(x) * 0.001f * sampleRate;
        targets[PreDelaySamples] = samples > 1.01f ? samples : 1.01f;
        break;
    }
    case Width:
        // Width 1 gives factor 0, full stereo; width 0 gives 0.5, the average of both channels.
        // Wet gain depends on width, so the mix is recomputed.
        targets[WidthTarget] = 0.5f - 0.5f * x;
        applyMix();
        break;
    case LowCut:
        targets[LowCutCoefficient] =
            lowCutCoefficient(lowCutCorner(x, rows[LowCut].type->getPlainValue(x), 2.0f), inverseSampleRate);
        break;
    case Mode:
        modeSet = rows[Mode].type->getIndex(x);
        break;
    case LfoWave:
        sineSet = rows[LfoWave].type->getIndex(x) != 0;
        break;
    case Mix:
        applyMix();
        break;
    }
    smoothing.set();
}

void MultiChorus::applyMode()
{
    mode = modeSet;
    sine = sineSet;
    // Mode 0 plays heads 2 and 3 at half gain with one shared delay; sigma is the LFO phase offset
    // between voices.
    g34 = mode == 0 ? 0.5f : 1.0f;
    if (mode == 0)
        sigma = sine ? 1.0f / 3.0f : 0.5f;
    else if (mode == 1)
        sigma = sine ? 0.4f : 1.0f;
    else
        sigma = sine ? 2.0f / 7.0f : 1.0f;
}

bool MultiChorus::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    // The line holds 55 ms (2640 samples at 48 kHz) plus one slot.
    L = int32_t(0.055f * sampleRate);
    for (BackwardsDelayLine& line : lines)
        line.resize(L + 1, 4);
    // counter 1 makes the first processed sample call tick. tickFactor scales the per-sample step
    // by the tick length, for values updated once per tick.
    counter = 1;
    tickFactor = float(kTick) * smoothingStep;
    for (ReadHead& h : heads)
        h.reset(100);
    phase = 0.0f;
    for (int32_t c = 0; c < 2; ++c)
        s1[c] = s2[c] = state[c] = 0.0f;
    // Current values are snapped to their targets so nothing glides up from zero. Only Fade starts
    // at 0, fading the input into the lines.
    applyAll();
    applyMode();
    depth = targets[DepthSamples];
    preDelay = targets[PreDelaySamples];
    coefficient = targets[LowCutCoefficient];
    ramped[Fade].snap(0.0f);
    ramped[WidthFactor].snap(targets[WidthTarget]);
    ramped[Dry].snap(targets[DryTarget]);
    ramped[Wet].snap(targets[WetTarget]);
    switching = false;
    switchGain = 1.0f;
    switchStep = 1.0f / std::max(1.0f, kSwitchFadeSeconds * sampleRate);
    smoothing.set();
    return true;
}

float MultiChorus::headDelay(int32_t k) const { return heads[k].delay(lines[0].write, L + 1, true); }

void MultiChorus::tick()
{
    coefficient += (targets[LowCutCoefficient] - coefficient) * tickFactor;
    preDelay += (targets[PreDelaySamples] - preDelay) * tickFactor;
    depth += (targets[DepthSamples] - depth) * tickFactor;
    phase += tickIncrement;
    if (phase > 1.0f)
        phase -= 2.0f;
    // a = |phase| falls from 1 to 0 and back each cycle; S bends it toward a sine when that wave
    // is chosen.
    const float a = std::fabs(phase);
    auto S = [this](float v) { return sine ? Lfo::sineShape(v) : v; };
    const float P = preDelay;
    const float D = depth;
    const float F5 = 0.005f * sampleRate;
    float target[kHeads];
    int32_t used = kHeads;
    // In the cascade, heads 4 and 5 read line A at half depth plus 5 ms, and heads 0 to 3 read
    // line B. For example, D 480, P 480 and a 0.5 put head 0 at 720 samples.
    if (mode == 2 && !sine) {
        const float a3 = std::fabs(wrapOnce(phase + 1.0f));
        const float a5 = std::fabs(wrapOnce(phase + 2.0f));
        target[0] = D * a + P;
        target[1] = D * (1.0f - a) + P + F5;
        target[2] = D * a3 + 0.5f * P + 1.0f;
        target[3] = D * (1.0f - a3) + 0.5f * P + F5;
        target[4] = 0.5f * D * a5 + F5;
        target[5] = 0.5f * D * (1.0f - a5) + F5;
    } else {
        const float a1 = S(a);
        const float D1 = mode == 1 && sine ? 20.0f / 23.0f * D : D;
        // Outside mode 0, heads 1 and 3 mirror heads 0 and 2 as 1 - a. Mode 0 instead shifts head
        // 1 by 2 sigma and gives head 3 the same value as head 2.
        const float a2 = mode == 0 ? S(std::fabs(wrapOnce(phase + 2.0f * sigma))) : 1.0f - a1;
        const float a3 = S(std::fabs(wrapOnce(phase + sigma)));
        const float a4 = mode == 0 ? a3 : 1.0f - a3;
        const float D3 = mode == 2 && sine ? 19.0f / 23.0f * D : D;
        const float P3 = mode == 1 && !sine ? 0.5f * P + F5 : P;
        const float a5 = S(std::fabs(wrapOnce(phase + 2.0f * sigma)));
        const float D5 = 17.0f / 23.0f * D;
        target[0] = D1 * a1 + P;
        target[1] = D1 * a2 + P;
        target[2] = D3 * a3 + P3;
        target[3] = D3 * a4 + P3;
        target[4] = D5 * a5 + P;
        target[5] = D5 * (1.0f - a5) + P;
        used = mode == 2 ? 6 : 4;
    }
    // Each head in use gets its new delay, its current delay and the tick length.
    for (int32_t k = 0; k < used; ++k)
        heads[k].retarget(target[k], headDelay(k), kTick);
}

int64_t MultiChorus::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    // A refused block writes nothing, but the phase still advances by frames / 32 ticks so the LFO
    // keeps time: 64 frames add two steps.
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, smoothing.active())) {
        phase += float(frames) / float(kTick) * tickIncrement;
        while (phase > 1.0f)
            phase -= 2.0f;
        return 0;
    }
    smoothing.take();
    bool ramp = false;
    // A voices or wave change fades the wet path out first (the old voices
    // keep playing meanwhile), then applies the change with the wet path at
    // 0 and ramps it back in.
    if (modeSet != mode || sineSet != sine) {
        switching = true;
        ramp = true;
    }
    ramp = ramped[Fade].start(1.0f, smoothingStep) || ramp;
    ramp = ramped[WidthFactor].start(targets[WidthTarget], smoothingStep) || ramp;
    ramp = ramped[Dry].start(targets[DryTarget], smoothingStep) || ramp;
    ramp = ramped[Wet].start(targets[WetTarget], smoothingStep) || ramp;
    if (ramp)
        smoothing.set();

    bool cascade = mode == 2 && !sine;
    int32_t used = mode == 2 ? 6 : 4;
    float* A = lines[0].data();
    float* B = lines[1].data();
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        if (ramp)
            for (SmoothedValue& v : ramped)
                v.advance();
        // switchGain falls by switchStep per sample; at zero the mode is adopted and Wet restarts
        // from 0. Until then, modeSet differing from mode keeps ramp true in every block.
        float switchFade = 1.0f;
        if (switching) {
            switchGain -= switchStep;
            if (switchGain > 0.0f) {
                switchFade = switchGain;
            } else {
                switching = false;
                switchGain = 1.0f;
                applyMode();
                cascade = mode == 2 && !sine;
                used = mode == 2 ? 6 : 4;
                ramped[Wet].snap(0.0f);
                ramped[Wet].start(targets[WetTarget], smoothingStep);
            }
        }
        if (--counter <= 0) {
            counter = kTick;
            tick();
        }
        const float x[2] = {in[0][i], in[1][i]};
        float h[2];
        for (int32_t c = 0; c < 2; ++c) {
            // h is the high band fed to the lines and s2 the low band, which is added back at
            // unity at the output.
            h[c] = x[c] - 2.0f * s1[c] - s2[c] + 1e-8f;
            s1[c] += coefficient * h[c];
            s2[c] += coefficient * s1[c];
        }
        const int32_t W = lines[0].write;
        const float fade = ramped[Fade].current;
        float R[kHeads] = {};
        if (cascade) {
            // Line A takes the mono high band, which heads 4 and 5 read; line B takes both high
            // bands plus those reads.
            A[W] = 0.5f * fade * (h[0] + h[1]);
            for (int32_t k = 4; k < 6; ++k) {
                heads[k].move(L);
                R[k] = halfSamplePairRead(A, heads[k].position, heads[k].fraction, 1);
            }
            B[W] = 0.3535f * fade * (h[0] + h[1] + R[4] + R[5]);
        } else {
            A[W] = h[0] * fade;
            B[W] = h[1] * fade;
        }
        lines[0].stepBack(L);
        lines[1].stepBack(L);
        float left, right;
        if (cascade) {
            for (int32_t k = 0; k < 4; ++k) {
                heads[k].move(L);
                R[k] = halfSamplePairRead(B, heads[k].position, heads[k].fraction, 1);
            }
            left = R[0] + R[2];
            right = R[1] + R[3];
        } else {
            for (int32_t k = 0; k < used; ++k) {
                heads[k].move(L);
                // Even heads read A (the left input) and odd heads read B (the right).
                R[k] = halfSamplePairRead((k & 1) ? B : A, heads[k].position, heads[k].fraction, 1);
            }
            left = R[0] + g34 * R[2] + R[4];
            right = R[1] + g34 * R[3] + R[5];
        }
        overRelaxed(state[0], left + 1e-8f, 1.45f);
        overRelaxed(state[1], right + 1e-8f, 1.45f);
        // Factor 0.5 averages the channels, so 1 and 0 become 0.5 each.
        const float d = (state[0] - state[1]) * ramped[WidthFactor].current;
        const float wet = ramped[Wet].current * switchFade;
        const float dry = ramped[Dry].current;
        // The output is the wet voices, plus the high band times dry, plus the low band, so Mix
        // leaves the bass below the cut untouched.
        out[0][i] = (state[0] - d) * wet + (x[0] - s2[0]) * dry + s2[0];
        out[1][i] = (state[1] + d) * wet + (x[1] - s2[1]) * dry + s2[1];
    }
    return 0;
}

} // namespace Zel::Q2
