#include "EffectsLibrary.h"

#include "FilterDynamicsEffects.h"
#include "ModulationEffects.h"
#include "ReverbEffects.h"

namespace Zel::Q2 {

void registerEffectModules()
{
    registerFilterDynamicsEffects();
    registerReverbEffects();
    registerModulationEffects();
}

} // namespace Zel::Q2
