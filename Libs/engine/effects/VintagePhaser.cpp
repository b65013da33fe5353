/*
 * Stereo phaser with four models, each channel swept by its own triangle LFO. applyParameter turns
 * normalized host values into atomic targets, and prepare resets all filter state. Each process
 * block reads those targets once and reruns applySweep from the stored Depth. Every kTick samples
 * it recomputes each channel's target all-pass coefficients from the shaped LFO, and the live
 * coefficients ramp linearly towards them over the next kTick samples. Per sample, each channel
 * runs its all-pass chain with feedback and is blended with the dry input through wet and dry
 * curves of Mix.
 */
#include "VintagePhaser.h"

#include "EffectTail.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeExp, vintagePhaserRate, 0.1f, 10.0f, "Hz", "%.2f")
ZEL_SHARED_TYPE(qxParameterTypeExp, vintagePhaserRateRatio, 25.0f, 400.0f, "%", "%.0f")
ZEL_SHARED_TYPE(qxParameterTypeString, vintagePhaserOffsetType, "Phase|Rate")
ZEL_SHARED_TYPE(qxParameterTypeString, vintagePhaserModel, "Vibe|Stone|Ninety|Tron")

const qxParameterDescriptor* vintagePhaserTable()
{
    using namespace VintagePhaserParameters;
    // Rows are indexed by VintagePhaserParameters::Index, so their order must match that enum.
    static const qxParameterDescriptor rows[Count] = {
        {Rate, "Rate", 0, 0.5f, "Rate", &vintagePhaserRate(), nullptr, 0},
        {Depth, "Depth", 0, 0.5f, "Depth", &EffectTypes::percent(), nullptr, 0},
        {Feedback, "Feedback", 0, 0.0f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {Offset, "Offset", 0, 0.5f, "Offset", &EffectTypes::phase(), nullptr, 0},
        {OffsetType, "OffsetType", 0, 0.0f, "Offset Type", &vintagePhaserOffsetType(), nullptr, 0},
        {Model, "Model", 0, 0.67f, "Model", &vintagePhaserModel(), nullptr, 0},
        {Mix, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// First-order all-pass y = g x + st, st = x - g y.
inline float stage(float& st, float g, float x)
{
    // Transposed first-order all-pass; st carries this stage's single state between samples, so
    // every stage needs its own slot in stages.
    const float y = g * x + st;
    st = x - g * y;
    return y;
}

// Indexed by model; Tron has no entry, which is why process uses k = 0 for it instead of reading
// index 3.
constexpr float kSecondSet[3] = {0.03f, 1.0f, 0.39f}; // d = k w - 1 of Vibe, Stone, Ninety

} // namespace

VintagePhaser::VintagePhaser(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace VintagePhaserParameters;
    // Lets getParameterDescriptor swap the Offset row for one using the rate-ratio type while
    // Offset Type is Rate.
    offsetRecords.init(vintagePhaserTable()[Offset], &vintagePhaserRateRatio());
    bindParameterTable(vintagePhaserTable(), Count, Count);
    // Qualified call binds statically to this class's prepare, so all state and derived values are
    // set before the first block.
    VintagePhaser::prepare(info);
}

qxDSP* VintagePhaser::create(qxDSP* parent, qxStreamInfo* info) { return new VintagePhaser(parent, info); }

// Sweep ends of the model from the stored Depth; audio thread, so Depth and
// Model are always taken as a pair.
void VintagePhaser::applySweep(int32_t m)
{
    using namespace VintagePhaserParameters;
    const float x = values[Depth];
    float low, high;
    switch (m) {
    case Vibe:
        low = 0.69f - 0.44f * x;
        high = 0.69f + 0.287f * x + 0.1148f * (x - x * x);
        break;
    case Stone:
        low = 0.34f - 0.34f * x;
        high = 0.34f + 0.58f * x;
        break;
    case Ninety:
        low = 0.5f - 0.4f * x;
        high = 0.5f + 0.42f * x;
        break;
    default:
        low = 0.77f - 0.56f * x;
        high = 0.77f + 0.14f * (2.0f * x - x * x);
        break;
    }
    // Example Stone at Depth 0.5: low 0.17, high 0.63, range 0.46, span about 2.118. Since shape
    // gives 0 at the LFO centre and 1 at its ends, the exponent top - span * shape moves between
    // 4.605 * high and 4.605 * low above the same base.
    range = high - low;
    span = 4.605f * range;
    top = logTwoPiOverRate + 4.605f + 4.605f * high;
}

void VintagePhaser::applyParameter(int32_t index, float x)
{
    using namespace VintagePhaserParameters;
    const qxParameterDescriptor* rows = vintagePhaserTable();
    switch (index) {
    case Rate: {
        // Phase runs from -1 to 1, a span of 2, and moves once per kTick samples: at 1 Hz and 48
        // kHz the step is 2 * 64 / 48000, about 0.00267, and 750 ticks a second add up to exactly
        // 2. A non-finite step keeps the old increment.
        const float step = rows[Rate].type->getPlainValue(x) * 2.0f * float(kTick) * inverseSampleRate;
        if (std::isfinite(step))
            increment = step;
        // incrementR is derived from increment, so it must be recomputed whenever the rate
        // changes.
        applyParameter(Offset, values[Offset]);
        break;
    }
    case Feedback:
        // Feedback 1 gives A = -0.9 and B = 0.8; Feedback 0.5 gives -0.675 and 0.3. A drives the
        // four-stage models and B drives Tron.
        targetA = -0.9f * (2.0f * x - x * x);
        targetB = 0.4f * (x + x * x);
        break;
    case Offset:
        // Offset is in phase units where 2 is a whole cycle. x = 0 or 1 gives 1, half a cycle; x =
        // 0.5 gives 2, in phase; x = 0.25 gives 1.5, a quarter cycle after wrapping.
        offsetTarget = 2.0f * x + 1.0f;
        // Right-channel rate ratio: 0.25 at x = 0, 1 at x = 0.5, 4 at x = 1.
        incrementR = increment * 0.25f * std::pow(16.0f, x);
        break;
    case OffsetType:
        rateMode = rows[OffsetType].type->getIndex(x) != 0;
        break;
    case Model:
        model = rows[Model].type->getIndex(x);
        break;
    case Mix:
        mixValue = x;
        break;
    default: // Depth: taken at the next block
        break;
    }
}

const qxParameterDescriptor* VintagePhaser::getParameterDescriptor(int32_t index)
{
    using namespace VintagePhaserParameters;
    if (index == Offset && table)
        return offsetRecords.record(rateMode);
    return ModulationEffect::getParameterDescriptor(index);
}

bool VintagePhaser::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    logTwoPiOverRate = std::log(2.0f * 3.14159265f * inverseSampleRate);
    applyAll();
    // applySweep reads model and the stored Depth, so it must follow applyAll.
    applySweep(model);
    // One-pole coefficient of Tron's feedback low cut.
    lowCut = 750.0f * inverseSampleRate;
    amountA.snap(targetA);
    amountB.snap(targetB);
    offsetCurrent = offsetTarget;
    // Counter 1 makes the first sample of the next block compute fresh coefficient targets.
    counter = 1;
    phase = phaseR = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
        coefC[c] = coefD[c] = stepC[c] = stepD[c] = 0.0f;
        feedbackState[c] = lowCutState[c] = 0.0f;
        for (float& s : stages[c])
            s = 0.0f;
    }
    const float m = mixValue;
    // Mix curves: m = 0.5 gives wet 0.75 and dry 0.75; m = 1 gives wet 1 and dry 0.
    wet.snap(2.0f * m - m * m);
    dry.snap(1.0f - m * m);
    return true;
}

float VintagePhaser::shape(float p, int32_t m) const
{
    using namespace VintagePhaserParameters;
    // The absolute value folds the -1..1 phase into a triangle. Every branch maps a = 0 to 0 and a
    // = 1 to 1, differing only in the curve between.
    const float a = std::fabs(p);
    switch (m) {
    case Vibe:
        return a + 0.3f * (a * a - a);
    case Tron:
        // Tron's bend grows with the current sweep range, so deeper sweeps bend more.
        return a + range * (a * a - a);
    default: {
        const float a2 = a * a;
        return 2.0f * a2 - a2 * a2;
    }
    }
}

int64_t VintagePhaser::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    using namespace VintagePhaserParameters;
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const int32_t m = model;
    const float A = targetA;
    // The non-Stone four-stage models scale and offset the feedback: Feedback 0 still gives -0.1,
    // Feedback 1 gives -0.64.
    const float aTarget = m == Stone ? A : 0.6f * A - 0.1f;
    const float mix = mixValue;
    // When the tail marks the block idle, smoothed values jump to their targets so the next active
    // block starts settled, and no output is written.
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, false)) {
        amountA.snap(m == Tron ? A : aTarget);
        amountB.snap(targetB);
        offsetCurrent = offsetTarget;
        wet.snap(2.0f * mix - mix * mix);
        dry.snap(1.0f - mix * mix);
        return 0;
    }
    applySweep(m);
    wet.start(2.0f * mix - mix * mix, smoothingStep);
    dry.start(1.0f - mix * mix, smoothingStep);
    // Only the active model's feedback glides. Zeroing the other's delta freezes it for the block,
    // and it is snapped after the loop.
    if (m == Tron) {
        amountB.start(targetB, smoothingStep);
        amountA.delta = 0.0f;
    } else {
        amountA.start(aTarget, smoothingStep);
        amountB.delta = 0.0f;
    }

    const float inc = increment;
    const float incR = incrementR;
    const bool byRate = rateMode;
    const float target = offsetTarget;
    const float k = m == Tron ? 0.0f : kSecondSet[m];
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        if (--counter <= 0) {
            counter = kTick;
            phase += inc;
            if (phase > 1.0f)
                phase -= 2.0f;
            if (byRate) {
                phaseR += incR;
            } else {
                // In phase mode the offset glides towards its target, moving by the LFO
                // increment's fraction each tick instead of jumping.
                offsetCurrent += (target - offsetCurrent) * inc;
                phaseR = phase + offsetCurrent;
            }
            // A loop because phase plus an offset of up to 3 can pass 1 by more than 2.
            while (phaseR > 1.0f)
                phaseR -= 2.0f;
            const float p[2] = {phase, phaseR};
            for (int32_t c = 0; c < 2; ++c) {
                const float w = std::exp(top - span * shape(p[c], m));
                // Ramp so coefC reaches w - 1 exactly at the next tick, instead of stepping once
                // every kTick samples.
                stepC[c] = (w - 1.0f - coefC[c]) * (1.0f / float(kTick));
                stepD[c] = m == Tron ? 0.0f : (k * w - 1.0f - coefD[c]) * (1.0f / float(kTick));
            }
        }
        for (int32_t c = 0; c < 2; ++c) {
            const float gc = (coefC[c] += stepC[c]);
            const float gd = (coefD[c] += stepD[c]);
            float* st = stages[c];
            const float x = in[c][i];
            float y;
            if (m == Tron) {
                // Tron: positive feedback enters ahead of all six stages, which share coefficient
                // gc.
                y = x + amountB.current * feedbackState[c] + 1e-8f;
                for (int32_t s = 0; s < 6; ++s)
                    y = stage(st[s], gc, y);
                // Subtracting a one-pole low pass of y leaves a high-passed signal for the
                // feedback.
                const float h = y - lowCutState[c];
                feedbackState[c] = h;
                lowCutState[c] += h * lowCut;
            } else {
                y = stage(st[0], gc, x + 1e-8f);
                // Feedback is injected after the second stage, between the two pairs that
                // alternate gc and gd.
                y = stage(st[1], gd, y) + amountA.current * feedbackState[c];
                y = stage(st[2], gc, y);
                y = stage(st[3], gd, y);
                feedbackState[c] = y;
            }
            out[c][i] = x * dry.current + y * wet.current;
        }
        wet.advance();
        dry.advance();
        amountA.advance();
        amountB.advance();
    }
    // The feedback amount this model does not use is set to its raw target. Non-Tron blocks clear
    // the low-cut state, so a later switch to Tron starts it from zero.
    if (m == Tron) {
        amountA.snap(A);
    } else {
        amountB.snap(targetB);
        lowCutState[0] = lowCutState[1] = 0.0f;
    }
    return 0;
}

} // namespace Zel::Q2
