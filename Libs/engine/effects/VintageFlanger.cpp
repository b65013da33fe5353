/*
 * Runs the flanger. applyParameter turns the controls into delay range, feedback amount, clip
 * threshold and mix and gain targets. process writes both channels interleaved into one line,
 * reads them at a delay that glides toward a triangle sweep, and feeds a band-passed sum of the
 * two reads back into both channels. setProperty with 'Q2zz' caps the feedback amount at 0.85.
 * prepare sizes the line, resets the filters and snaps mix and gain.
 */
#include "VintageFlanger.h"

#include "EffectTail.h"
#include "LfoPhase.h"
#include "ModulationEffectTypes.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* vintageFlangerTable()
{
    using namespace VintageFlangerParameters;
    namespace T = ModulationEffectTypes;
    static const qxParameterDescriptor rows[Count] = {
        {Rate, "Rate", 0, 0.5f, "Rate", &T::vintageFlangerRate(), nullptr, 0},
        {Depth, "Depth", 0, 0.5f, "Depth", &EffectTypes::percent(), nullptr, 0},
        {Feedback, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {Headroom, "Headroom", 0, 0.5f, "Headroom", &T::headroom(), nullptr, 0},
        {Mix, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// Triangle of a unit phase, 0 to 0.5.
inline float unitTriangle(float p) { return p <= 0.5f ? p : 1.0f - p; }

constexpr float kAmountLimit = 0.85f;

} // namespace

VintageFlanger::VintageFlanger(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace VintageFlangerParameters;
    bindParameterTable(vintageFlangerTable(), Count, Count);
    VintageFlanger::prepare(info);
}

qxDSP* VintageFlanger::create(qxDSP* parent, qxStreamInfo* info) { return new VintageFlanger(parent, info); }

void VintageFlanger::applyParameter(int32_t index, float x)
{
    using namespace VintageFlangerParameters;
    switch (index) {
    case Rate: {
        const float step =
            Lfo::unitStep(vintageFlangerTable()[Rate].type->getPlainValue(x), inverseSampleRate);
        // A non-finite step leaves the old increment in place.
        if (std::isfinite(step))
            increment = step;
        break;
    }
    case Depth: {
        const float q = (1.0f - x) * (1.0f - x);
        minimumDelay = (0.0007f * q + 0.0001f) * sampleRate;
        // Depth 1 gives a 0.1 ms minimum and a 13.5 ms span; Depth 0 gives 0.8 ms and 0.1 ms. The
        // triangle peaks at 0.5, so the delay reaches at most minimumDelay plus half the span.
        span = (0.0135f - 0.0134f * q) * sampleRate;
        break;
    }
    case Feedback:
        // Feedback 0.91 gives about 1.0 and Feedback 1 gives 1.135.
        amount = x > 0.91f ? 1.0f + 1.5f * (x - 0.91f) : 1.1f * x;
        // From 0.6 up, the input gain drops to 0.5 at Feedback 1 to make room for the feedback.
        gainTarget = x >= 0.6f ? 1.0f - 3.125f * (x - 0.6f) * (x - 0.6f) : 1.0f;
        break;
    case Headroom:
        // The threshold is negative, from about -0.016 at 0 to about -0.19 at 1. It is the lowest
        // value the band state may take.
        threshold = -std::exp(2.5f * x - 4.15f);
        break;
    case Mix:
        mixTarget = x;
        break;
    }
}

bool VintageFlanger::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != zel::fourCC("Q2zz"))
        return false;
    // This only lowers the amount; a smaller one is kept.
    if (amount > kAmountLimit)
        amount = kAmountLimit;
    return true;
}

bool VintageFlanger::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    applyAll();
    // Two slots per frame, because left and right are stored interleaved.
    line.resize(2 * int32_t(0.015f * sampleRate), 2);
    // Each frame writes at write and write - 1, so write starts at 1 to keep the left slot inside
    // the buffer.
    line.write = 1;
    band = low = dc = 0.0f;
    delay = minimumDelay;
    mix.snap(mixTarget);
    gain.snap(gainTarget);
    phase = 0.0f;
    return true;
}

int64_t VintageFlanger::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool silentIn = inputSilent(flags);
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, false)) {
        // The phase and delay follow the sweep while nothing is processed, so the next block
        // continues from where the sweep would be.
        phase = std::fmod(phase + float(frames) * increment, 1.0f);
        mix.snap(mixTarget);
        gain.snap(gainTarget);
        delay = unitTriangle(phase) * span + minimumDelay;
        return 0;
    }
    mix.start(mixTarget, smoothingStep);
    gain.start(gainTarget, smoothingStep);

    const int32_t L2 = line.length;
    const float inc = increment;
    const float fb = amount;
    const float clip = threshold;
    const float minimum = minimumDelay;
    const float sweep = span;
    const float glide = 25.0f * inverseSampleRate;
    const float bandCoefficient = 16000.0f * inverseSampleRate;
    float* b = line.data();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        const float e = band * fb;
        dc += (e - dc) * glide;
        // A slow one-pole at 25 / sample rate tracks DC in the feedback, which is then removed.
        const float fed = e - dc;
        b[line.write] = r * gain.current + fed;
        b[line.write - 1] = l * gain.current + fed;
        --line.write;
        gain.advance();

        phase = Lfo::advanceUnit(phase, inc);
        // The same slow glide keeps the delay from jumping when Depth or the triangle's turn
        // changes its target.
        delay += (unitTriangle(phase) * sweep + minimum - delay) * glide;
        const int32_t n = int32_t(delay);
        const float f = delay - float(n);
        int32_t at = line.write + 2 * n;
        if (at >= L2)
            at -= L2;
        // A delay of n frames is 2n slots away. Left and right each interpolate linearly toward
        // the next frame, 2 slots on.
        const float left = b[at] + (b[at + 2] - b[at]) * f;
        const float right = b[at + 1] + (b[at + 3] - b[at + 1]) * f;
        line.stepBack(L2 - 1);

        const float held = band > clip ? band : clip;
        const float x = left + right + 1e-8f;
        // The band value is floored at the threshold before a state-variable step with coefficient
        // 16000 / sample rate.
        band = held + (x - low - 2.0f * held) * bandCoefficient;
        low += band * bandCoefficient;

        // Mix crossfades each channel from dry to its own delayed read.
        outL[i] = l + (left - l) * mix.current;
        outR[i] = r + (right - r) * mix.current;
        mix.advance();
    }
    if (silentIn)
        rescanTail(outL, outR, frames, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
