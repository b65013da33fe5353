#include "ElectricPianoModel.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

using E = ElectricPianoModel;

// Group of each parameter; -1 never varied.
int32_t groupOf(int32_t i)
{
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
    : AbstractRandomizerModel(30, int32_t(sizeof(float)) * E::kParameterCount), _module(module)
{
    _groups = {{"Pickup/Model", 0, 1}, {"Shape", 1, 1}, {"Bell", 2, 1}, {"Noise", 3, 1}, {"Tremolo", 4, 1}};
}

void ElectricPianoRandomizer::set(int32_t index, float value)
{
    _module->setParameter(index, value);
    if (qxDSP* parent = _module->getOwner())
        parent->childParameterChanged(_module, index, value);
}

void ElectricPianoRandomizer::randomize()
{
    float v[E::kParameterCount];
    if (!hasBase()) {
        restartHistory();
        for (int32_t i = 0; i < E::kParameterCount; ++i)
            v[i] = _module->getParameter(i);
        pushSnapshot(reinterpret_cast<const uint8_t*>(v));
        _haveBase.store(true, std::memory_order_relaxed);
    } else if (_history->hasBase()) {
        // Back to the settings the series varies; not re-sent.
        _module->restoreValues(reinterpret_cast<const float*>(_history->getBase()));
    }
    const float k = 0.2f + 0.8f * _random.nextUnit();
    const bool switched = _random.nextUnit() > 0.7f;
    for (int32_t i = 0; i < E::kParameterCount; ++i) {
        const int32_t g = groupOf(i);
        if (g < 0 || !_groups[size_t(g)].enabled)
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
    for (int32_t i = 0; i < E::kParameterCount; ++i)
        v[i] = _module->getParameter(i);
    pushSnapshot(reinterpret_cast<const uint8_t*>(v));
    _haveBase.store(true, std::memory_order_relaxed);
}

void ElectricPianoRandomizer::step(bool back)
{
    float v[E::kParameterCount];
    if (back ? stepBack(reinterpret_cast<uint8_t*>(v)) : stepForward(reinterpret_cast<uint8_t*>(v)))
        for (int32_t i = 0; i < E::kParameterCount; ++i)
            set(i, v[i]);
    _haveBase.store(true, std::memory_order_relaxed);
}

void ElectricPianoRandomizer::undo() { step(true); }

void ElectricPianoRandomizer::redo() { step(false); }

} // namespace Zel::Q2
