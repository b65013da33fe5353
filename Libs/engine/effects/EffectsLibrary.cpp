#include "EffectsLibrary.h"

#include "FilterDynamicsEffects.h"
#include "ReverbEffects.h"

namespace Zel::Q2 {

void registerEffectModules()
{
    registerFilterDynamicsEffects();
    registerReverbEffects();
}

} // namespace Zel::Q2
