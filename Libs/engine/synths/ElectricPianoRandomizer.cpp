/*
 * Randomizes the electric piano by blending each parameter in an enabled group toward a fresh
 * random draw. Calls within a series restart from the stored base settings. Per-parameter rules
 * then keep the switches binary, force the Bell, Noise and Tremolo sections on, and usually keep
 * the pickup on.
 */
#include "ElectricPianoModel.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

using E = ElectricPianoModel;

// Group of each parameter; -1 never varied.
int32_t pianoGroupOf(int32_t i)
{
    // Each bound is the last index of its group, so the groups follow enum order and reordering
    // the enum moves parameters between groups.
    if (i <= E::VeloToCharacter)
        return 0;
    if (i <= E::Release)
        return 1;
    if (i <= E::BellKey2Tune)
        return 2;
    if (i <= E::NoiseAttack)
        return 3;
    if (i <= E::TremoloMode)
        return 4;
    return -1;
}

} // namespace

ElectricPianoRandomizer::ElectricPianoRandomizer(ElectricPianoModel* module)
    : ModuleRandomizer(module, E::kParameterCount,
                       {{"Pickup/Model", 0, 1}, {"Shape", 1, 1}, {"Bell", 2, 1}, {"Noise", 3, 1}, {"Tremolo", 4, 1}}),
      _piano(module)
{
}

void ElectricPianoRandomizer::randomize()
{
    if (!beginSeries() && _history->hasBase()) {
        // Back to the settings the series varies; not re-sent.
        _piano->restoreValues(reinterpret_cast<const float*>(_history->getBase()));
    }
    // k weighs the draw against the current value; with k = 0.5, current 0.4 and draw 0.8, x
    // becomes 0.6.
    const float k = 0.2f + 0.8f * _random.nextUnit();
    const bool switched = _random.nextUnit() > 0.7f;
    for (int32_t i = 0; i < E::kParameterCount; ++i) {
        if (!groupEnabled(pianoGroupOf(i)))
            continue;
        const float r = _random.nextUnit();
        float x = (1.0f - k) * _module->getParameter(i) + k * r;
        if (i == E::TremoloSync || i == E::TremoloMode)
            x = x > 0.5f ? 1.0f : 0.0f;
        else if (i == E::BellKey2Tune) {
            if (switched)
                x = 1.0f;
        } else if (i == E::BellTune) {
            if (switched)
                x = std::trunc(5.0f * x + 0.5f) * 12.0f / 60.0f;
        } else if (i == E::BellOn || i == E::NoiseOn || i == E::TremoloOn)
            x = 1.0f;
        else if (i == E::PickupOn)
            x = x > 0.93f ? 0.0f : 1.0f;
        else if ((i == E::NoiseMix || i == E::NoiseDecay || i == E::NoiseAttack) && x > 0.5f)
            x = x * x;
        set(i, x);
    }
    endSeries();
}

} // namespace Zel::Q2
