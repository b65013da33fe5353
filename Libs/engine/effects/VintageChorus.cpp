/*
 * Runs the bucket-brigade chorus. applyParameter maps Depth, Mix and Feedback to targets for seven
 * smoothed pairs: dry, wet and fixed-tap gains, feedback and sweep depth. Rate goes straight into
 * the LFO increment. The smoothing flag passes pending changes from the control thread to the
 * audio thread: applyParameter sets it, process takes it and sets it again while any pair still
 * moves. Only then are the pairs advanced per frame. prepare sizes the line for the sample rate,
 * clears the filter and LFO, and snaps every pair.
 */
#include "VintageChorus.h"

#include "EffectTail.h"
#include "LfoPhase.h"
#include "ModulationEffectTypes.h"
#include "qxSharedTypes.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* vintageChorusTable()
{
    using namespace VintageChorusParameters;
    namespace T = ModulationEffectTypes;
    static const qxParameterDescriptor rows[Count] = {
        {Rate, "Rate", 0, 0.5f, "Rate", &T::vintageChorusRate(), nullptr, 0},
        {Depth, "Depth", 0, 0.5f, "Depth", &T::vintageChorusDepth(), nullptr, 0},
        {Mix, "Mix", 0, 0.5f, "Mix/Width", &EffectTypes::percent(), nullptr, 0},
        {Feedback, "Feedback", 0, 0.0f, "Feedback", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

} // namespace

VintageChorus::VintageChorus(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace VintageChorusParameters;
    bindParameterTable(vintageChorusTable(), 3, Count);
    VintageChorus::prepare(info);
}

qxDSP* VintageChorus::create(qxDSP* parent, qxStreamInfo* info) { return new VintageChorus(parent, info); }

void VintageChorus::applyMix()
{
    using namespace VintageChorusParameters;
    const float a = values[Mix];
    const float f = targets[Fb];
    // Both branches agree at a = 0.5: dry gains 0.71, wet gains 0.2175 (1 - f) and no fixed tap.
    // At a = 1, left is dry only plus 0.5 f of the fixed tap, and right is only wet at 0.325 (1 -
    // f).
    if (a < 0.5f) {
        targets[DL] = targets[DR] = 1.0f - 0.58f * a;
        targets[WL] = targets[WR] = (1.0f - f) * 0.435f * a;
        targets[TL] = 0.0f;
    } else {
        targets[DL] = 0.58f * a + 0.42f;
        targets[DR] = 1.42f * (1.0f - a);
        targets[WL] = (1.0f - f) * 0.3063f * 1.42f * (1.0f - a);
        targets[WR] = (1.0f - f) * (0.215f * a + 0.11f);
        targets[TL] = (a - 0.5f) * f;
    }
}

void VintageChorus::applyParameter(int32_t index, float x)
{
    using namespace VintageChorusParameters;
    switch (index) {
    case Rate: {
        // The rate runs from 0.4 at 0 to 3.2 at 1. A non-finite step leaves the old increment in
        // place. The return skips smoothing.set because the increment is not ramped.
        const float step = Lfo::bipolarStep(0.4f + 2.8f * x, inverseSampleRate);
        if (std::isfinite(step))
            increment = step;
        return; // at once, no ramp
    }
    case Depth:
        // The depth is squared: x = 0.5 gives 2.45 ms worth of samples, about 118 at 48 kHz, and x
        // = 1 gives 9.8 ms.
        targets[DepthSamples] = x * x * 0.0098f * sampleRate;
        break;
    case Mix:
        applyMix();
        break;
    case Feedback:
        // Fb is written before applyMix because applyMix reads it. The curve gives 0.33 at 0.5 and
        // 0.44 at 1.
        targets[Fb] = 0.44f * (2.0f * x - x * x);
        applyMix();
        break;
    }
    smoothing.set();
}

bool VintageChorus::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    applyAll();
    // The coefficient comes from separate fits below and above 64 kHz: about 0.637 at 48 kHz and
    // 0.376 at 96 kHz.
    k = sampleRate > 64000.0f ? 33290.0f * inverseSampleRate + 0.029f : 19051.0f * inverseSampleRate + 0.24f;
    line.resize(int32_t(0.012f * sampleRate), 3);
    phase = lfo = 0.0f;
    for (float& s : y)
        s = 0.0f;
    for (int32_t p = 0; p < kPairs; ++p)
        pairs[p].snap(targets[p]);
    publishFallingHalf(false);
    smoothing.take();
    return true;
}

void* VintageChorus::getProperty(uint32_t id, int32_t* size) { return lfoProperty(id, size); }

int64_t VintageChorus::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, smoothing.active())) {
        // The phase keeps moving while no audio is processed, so the LFO stays where it would have
        // been. It wraps at 2 because the phase has period two.
        phase = std::fmod(phase + float(frames) * increment, 2.0f);
        return 0;
    }
    smoothing.take();
    bool ramp = false;
    for (int32_t p = 0; p < DepthSamples; ++p)
        ramp = pairs[p].start(targets[p], smoothingStep) || ramp;
    pairs[DepthSamples].start(targets[DepthSamples], smoothingStep);
    // The depth pair only counts as moving through delayStillMoving. Any movement keeps the flag
    // set for the next block.
    ramp = ramp || delayStillMoving(targets[DepthSamples], pairs[DepthSamples].current);
    if (ramp)
        smoothing.set();

    const int32_t L = line.length;
    const float inc = increment;
    const float base = 0.00175f * sampleRate;
    const float glide = 200.0f * inverseSampleRate;
    int32_t tap = line.indexAt(int32_t(0.005f * sampleRate));
    float* b = line.data();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        if (ramp)
            for (SmoothedValue& v : pairs)
                v.advance();
        phase = Lfo::advancePeriodTwo(phase, inc);
        const float t = Lfo::periodTwoTriangle(phase);
        // A glide of 200 / sample rate smooths the bent triangle so the read position does not
        // change slope sharply.
        lfo += (t + 0.1f * (t * t - t) - lfo) * glide;
        const float d = lfo * pairs[DepthSamples].current + base;
        const float g = 0.455f + 0.045f * lfo;
        const int32_t n = int32_t(d);
        const float fr = d - float(n);
        const float* x = b + line.indexAt(n);
        const float c1 = 0.5f * (x[2] - x[0]);
        const float c2 = x[0] - 2.5f * x[1] + 2.0f * x[2] - 0.5f * x[3];
        const float c3 = 0.5f * (x[3] - x[0]) + 1.5f * (x[1] - x[2]);
        // A cubic through x[0] to x[3] interpolates between x[1] and x[2] at the fraction fr. The
        // read gain 2g varies slightly with the LFO.
        const float w = 2.0f * (((c3 * fr + c2) * fr + c1) * fr + x[1]) * g;
        line.stepBack(L - 1);
        if (--tap < 0)
            tap = L - 1;
        const float fixedTap = b[tap];
        const float l = inL[i];
        const float r = inR[i];
        const float f = pairs[Fb].current;
        outL[i] = l * pairs[DL].current + w * pairs[WL].current + fixedTap * pairs[TL].current;
        outR[i] = r * pairs[DR].current + w * pairs[WR].current;
        // The line is fed by the mono sum plus the scaled wet tap. The tiny offset keeps the
        // filter states from sitting at exact zero.
        const float s = l + r + w * f + 1e-8f;
        y[0] += (s - y[0]) * k;
        const float y2 = y[1] + (y[0] - y[1]) * k;
        y[2] += k * (y[1] + y2 - y[3] - y[2]);
        y[3] += k * y[2];
        y[1] = y2;
        // Four filter stages, each with coefficient k, turn the sum into the sample that enters
        // the line.
        b[line.write] = y[3];
    }
    // Publishes whether the phase is in the falling half, which is above 1 on the period-two
    // phase.
    publishFallingHalf(phase > 1.0f);
    return 0;
}

} // namespace Zel::Q2
