/*
 * Holds the parameter entry, initialisation pass, 'lfo ' property and block check shared by the
 * modulation effects. setParameter stores a clamped value, then hands it to the subclass's
 * applyParameter.
 */
#include "ModulationEffect.h"

#include "zelFourCC.h"

#include <cmath>

namespace Zel::Q2 {

ModulationEffect::ModulationEffect(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info) {}

void ModulationEffect::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    const float x = std::isnan(value) ? values[index].load() : zel::clamp01(value);
    qxDSP::setParameter(index, x);
    applyParameter(index, x);
}

void ModulationEffect::applyAll()
{
    for (int32_t i = 0; i < totalCount; ++i)
        applyParameter(i, values[i]);
}

void* ModulationEffect::lfoProperty(uint32_t id, int32_t* size)
{
    if (id == zel::fourCC("lfo ")) {
        // The value is copied into a member so that the returned pointer stays valid after the
        // call.
        lfoAnswer = fallingHalf;
        if (size)
            *size = int32_t(sizeof lfoAnswer);
        return &lfoAnswer;
    }
    if (size)
        *size = 0;
    return nullptr;
}

bool ModulationEffect::usableBlock(float** inputs, float** outputs, int32_t frames, int32_t offset)
{
    return inputs && outputs && inputs[0] && inputs[1] && outputs[0] && outputs[1] && frames > 0 && offset >= 0;
}

} // namespace Zel::Q2
