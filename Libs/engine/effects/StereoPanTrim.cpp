/*
 * Implements a 2x2 gain matrix whose four gains are computed on the control thread and handed to
 * the audio thread through a LatestValue. setParameter recomputes only the pair of gains that
 * belongs to the edited input, then copies and publishes the whole design. process takes the
 * newest design; while one has arrived or a ramp is still running, it moves each current gain
 * toward its target in per-sample steps. prepare applies every stored value, resets the handover
 * and copies the gains into current, so the first block starts without a ramp.
 */
#include "StereoPanTrim.h"

#include "EqDynamicsTypes.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <algorithm>

namespace Zel::Q2 {

namespace {

namespace T {
ZEL_SHARED_TYPE(qxParameterTypeString, polarity, "+|-")
} // namespace T

const qxParameterDescriptor* panTrimTable()
{
    using namespace PanTrimParameters;
    const auto* level = &EffectTypes::levelTo12dB();
    const auto* percent = &EffectTypes::percent();
    static const qxParameterDescriptor rows[Count] = {
        {LevelL, "LevelL", 0, 0.5f, "Left Level", level, nullptr, 0},
        {PanL, "PanL", 0, 0.0f, "Left Pan", percent, nullptr, 0},
        {PhaseLL, "PhaseLL", 0, 0.0f, "L>L Phase", &T::polarity(), nullptr, 0},
        {PhaseLR, "PhaseLR", 0, 0.0f, "L>R Phase", &T::polarity(), nullptr, 0},
        {LevelR, "LevelR", 0, 0.5f, "Right Level", level, nullptr, 0},
        {PanR, "PanR", 0, 1.0f, "Right Pan", percent, nullptr, 0},
        {PhaseRL, "PhaseRL", 0, 0.0f, "R>L Phase", &T::polarity(), nullptr, 0},
        {PhaseRR, "PhaseRR", 0, 0.0f, "R>R Phase", &T::polarity(), nullptr, 0},
    };
    return rows;
}

} // namespace

StereoPanTrim::StereoPanTrim(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    using namespace PanTrimParameters;
    bindParameterTable(panTrimTable(), Count, Count);
    StereoPanTrim::prepare(info);
}

qxDSP* StereoPanTrim::create(qxDSP* parent, qxStreamInfo* info) { return new StereoPanTrim(parent, info); }

void StereoPanTrim::setParameter(int32_t index, float x)
{
    using namespace PanTrimParameters;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    // One input's pair of gains: level squared times 4, split by the pan,
    // each with its polarity.
    const auto input = [this](int32_t first, float* toLeft, float* toRight) {
        const float level = values[first];
        // Level 0.5, the default, gives 4 × 0.25 = 1, unity gain; level 1 gives 4. A polarity
        // value below 0.5 keeps the sign. Pan 0 sends everything to the left output, so the
        // defaults PanL 0 and PanR 1 pass each input straight through.
        const float a = 4.0f * level * level;
        const float pan = values[first + 1];
        *toLeft = (1.0f - pan) * (values[first + 2] < 0.5f ? a : -a);
        *toRight = pan * (values[first + 3] < 0.5f ? a : -a);
    };
    float* g = control.gains;
    // Indices below LevelR belong to the left input and the rest to the right one; the index was
    // already range-checked above.
    if (index < LevelR)
        input(LevelL, &g[LL], &g[LR]);
    else
        input(LevelR, &g[RL], &g[RR]);
    // The whole design is copied, so the audio thread always receives all four gains together,
    // including the pair that did not change.
    handover.write() = control;
    handover.publish();
}

bool StereoPanTrim::prepare(qxStreamInfo* info)
{
    using namespace PanTrimParameters;
    Q2Effect::prepare(info);
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // After the reset the design is readable at once, with nothing left to take, and the copy
    // below makes current equal to it.
    handover.reset(control);
    std::copy(control.gains, control.gains + kGains, current);
    changed = false;
    return true;
}

int64_t StereoPanTrim::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    if (handover.take())
        changed = true;
    // When runTail does not ask for processing, the block still runs while a gain change is in
    // flight, so a ramp is not left halfway.
    if (!runTail(flags, frames)) {
        if (!changed)
            return 0;
    }
    const Design& d = handover.read();
    float step[kGains] = {};
    if (changed) {
        // changed stays set only if some step is nonzero, so the next block works out new steps
        // from where this one ended.
        changed = false;
        for (int32_t k = 0; k < kGains; ++k) {
            step[k] = rampStep(current[k], d.gains[k], smoothingStep);
            changed = changed || step[k] != 0.0f;
        }
    }
    float* g = current;
    for (int32_t i = offset; i < offset + frames; ++i) {
        // Each gain is stepped before it is used, so the block's first sample already carries one
        // step.
        for (int32_t k = 0; k < kGains; ++k)
            g[k] += step[k];
        const float L = inputs[0][i];
        const float R = inputs[1][i];
        outputs[0][i] = L * g[LL] + R * g[RL];
        outputs[1][i] = R * g[RR] + L * g[LR];
    }
    return 0;
}

} // namespace Zel::Q2
