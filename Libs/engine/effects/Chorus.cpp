/*
 * Builds a stereo chorus on one backwards delay line. applyParameter turns normalized values into
 * targets for six smoothed values and into the LFO step. At each block start, process ramps those
 * values; then, per sample, it moves the LFO, reads a left and a right tap at modulated distances,
 * filters both taps, and writes the summed input plus tap feedback back into the line. The
 * SmoothingFlag carries parameter changes into the next block, and prepare sizes the line and
 * snaps the values before any processing.
 */
#include "Chorus.h"

#include "EffectTail.h"
#include "LfoPhase.h"
#include "ModulationEffectTypes.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* chorusTable()
{
    using namespace ChorusParameters;
    namespace T = ModulationEffectTypes;
    static const qxParameterDescriptor rows[Count] = {
        {Rate, "Rate", 0, 0.5f, "Rate", &RateTypes::effectRate(), nullptr, 0},
        {Depth, "Depth", 0, 0.25f, "Depth", &T::delayTo24ms(), nullptr, 0},
        {PreDelay, "PreDelay", 0, 0.5f, "Delay", &T::delayTo24ms(), nullptr, 0},
        {Feedback, "Feedback", 0, 0.0f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {LfoWave, "LfoWave", 0, 1.0f, "LFO Wave", &T::chorusWave(), nullptr, 0},
        {LfoPhase, "LfoPhase", 0, 0.75f, "Offset", &EffectTypes::phase(), nullptr, 0},
        {Mix, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// Fold and shape of a period-two phase.
inline float sweep(float p, bool sine)
{
    const float t = Lfo::periodTwoTriangle(p);
    return sine ? Lfo::sineShape(t) : t;
}

} // namespace

Chorus::Chorus(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace ChorusParameters;
    bindParameterTable(chorusTable(), Count, Count);
    Chorus::prepare(info);
}

qxDSP* Chorus::create(qxDSP* parent, qxStreamInfo* info) { return new Chorus(parent, info); }

void Chorus::applyFeedback()
{
    using namespace ChorusParameters;
    // Feedback is forced to zero while the mix is below 0.01, so a nearly dry setting leaves
    // nothing circulating; a feedback value of 1 gives the coefficient 0.245.
    targets[Fb] = values[Mix] < 0.01f ? 0.0f : 0.245f * values[Feedback];
}

void Chorus::applyParameter(int32_t index, float x)
{
    using namespace ChorusParameters;
    const qxParameterDescriptor* rows = chorusTable();
    switch (index) {
    case Rate: {
        // The rate does not set the smoothing flag, and a non-finite step keeps the previous
        // increment.
        const float step = Lfo::bipolarStep(rows[Rate].type->getPlainValue(x), inverseSampleRate);
        if (std::isfinite(step))
            increment = step;
        return; // applies at once, no ramp
    }
    case Depth:
        // The delay type's plain value is scaled from milliseconds to samples: 5 at 48000 Hz
        // targets 240 samples.
        targets[DepthSamples] = rows[Depth].type->getPlainValue(x) * 0.001f * sampleRate;
        break;
    case PreDelay:
        targets[PreDelaySamples] = rows[PreDelay].type->getPlainValue(x) * 0.001f * sampleRate;
        break;
    case Feedback:
        applyFeedback();
        break;
    case LfoWave:
        sine = rows[LfoWave].type->getIndex(x) != 0;
        break;
    case LfoPhase:
        targets[Offset] = Lfo::offsetOfDegrees(x);
        break;
    case Mix:
        // Dry falls with the square of the mix while wet reaches 0.25 at x = 1; at x = 0.5, dry is
        // 0.75 and wet 0.1875. Feedback depends on the mix, so it is recomputed here as well.
        targets[Dry] = 1.0f - x * x;
        targets[Wet] = 0.5f * x - 0.25f * x * x;
        applyFeedback();
        break;
    }
    smoothing.set();
}

bool Chorus::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    // Fifty milliseconds of line (2400 frames at 48000 Hz) plus three guard slots, which covers
    // the pair read touching up to two slots past its index.
    line.resize(int32_t(0.05f * sampleRate), 3);
    phase = leftPhase = 0.0f;
    applyAll();
    for (int32_t p = 0; p < kPairs; ++p)
        pairs[p].snap(targets[p]);
    // Wet and feedback start from zero while the other values land on their targets, so after
    // prepare the wet path fades in.
    pairs[Wet].snap(0.0f);
    pairs[Fb].snap(0.0f);
    wetL = wetR = 0.0f;
    publishFallingHalf(false);
    smoothing.set();
    return true;
}

void* Chorus::getProperty(uint32_t id, int32_t* size) { return lfoProperty(id, size); }

int64_t Chorus::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool silentIn = inputSilent(flags);
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, smoothing.active()))
        return 0;

    // Clearing the flag here and setting it again below while anything moves means a change
    // arriving mid-block sets it after this point and is picked up by the next block.
    smoothing.take();
    bool ramp = false;
    for (int32_t p = 0; p < kPairs; ++p) {
        // Depth ramps at half the normal step and pre-delay at a quarter. Their own start()
        // results are ignored: they count as moving only while delayStillMoving holds, so a
        // current of 240 samples with target 240.2 (limit 0.34) stops ramping.
        const float scale = p == DepthSamples ? 0.5f : (p == PreDelaySamples ? 0.25f : 1.0f);
        const bool moving = pairs[p].start(targets[p], smoothingStep * scale);
        if (p < DepthSamples)
            ramp = ramp || moving;
    }
    ramp = ramp || delayStillMoving(targets[DepthSamples], pairs[DepthSamples].current) ||
           delayStillMoving(targets[PreDelaySamples], pairs[PreDelaySamples].current);
    if (ramp)
        smoothing.set();

    const float inc = increment;
    const bool shaped = sine;
    float* b = line.data();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        // All six values advance together, but only in blocks where ramp is true.
        if (ramp)
            for (SmoothedValue& v : pairs)
                v.advance();
        const float offsetPhase = pairs[Offset].current;
        phase += inc;
        // Phases have period two; with phase 1.8 and offset 0.5, the left phase 2.3 wraps to 0.3.
        float pL = phase + offsetPhase;
        while (pL > 2.0f)
            pL -= 2.0f;
        while (phase > 2.0f)
            phase -= 2.0f;
        leftPhase = pL;
        const float depth = pairs[DepthSamples].current;
        const float pre = pairs[PreDelaySamples].current;

        const float dL = depth * sweep(pL, shaped) + pre;
        const int32_t nL = int32_t(dL);
        // Taps read relative to the write index before stepBack, so distance 0 is the last written
        // sample, not the slot about to be written.
        const float sL = halfSamplePairRead(b, line.indexAt(nL), dL - float(nL), 1);
        overRelaxed(wetL, sL, 1.46f);

        // The right phase adds the offset once more on top of the left: with master phase 0.2 and
        // offset 0.5, the left tap sits at 0.7 and the right at 1.2.
        float pR = offsetPhase + pL;
        while (pR > 2.0f)
            pR -= 2.0f;
        const float dR = depth * sweep(pR, shaped) + pre;
        const int32_t nR = int32_t(dR);
        const float sR = halfSamplePairRead(b, line.indexAt(nR), dR - float(nR), 1);
        overRelaxed(wetR, sR, 1.46f);

        // Restarting at length - 1 writes each of the length slots once per lap before the guard
        // copy mirrors the first ones.
        line.stepBack(line.length - 1);
        const float l = inL[i];
        const float r = inR[i];
        outL[i] = l * pairs[Dry].current + wetL;
        outR[i] = r * pairs[Dry].current + wetR;
        // The wet gain is applied on the way into the line, so the taps already carry it; the
        // added 1e-8 means no written sample is exactly zero.
        b[line.write] = (sL + sR) * pairs[Fb].current + (l + r) * pairs[Wet].current + 1e-8f;
    }
    // Reports whether the left phase ended the block in the second half of its period.
    publishFallingHalf(leftPhase > 1.0f);
    if (silentIn)
        rescanTail(outL, outR, frames, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
