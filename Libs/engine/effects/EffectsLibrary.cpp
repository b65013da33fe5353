#include "EffectsLibrary.h"

#include "DelayEffects.h"
#include "FilterDynamicsEffects.h"
#include "ModulationEffects.h"
#include "ReverbEffects.h"

namespace Zel::Q2 {

void registerEffectModules()
{
    registerFilterDynamicsEffects();
    registerReverbEffects();
    registerModulationEffects();
    registerDelayEffects();
}

} // namespace Zel::Q2
