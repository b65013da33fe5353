#include "EffectsLibrary.h"

#include "DelayEffects.h"
#include "FilterDynamicsEffects.h"
#include "ReverbEffects.h"

namespace Zel::Q2 {

void registerEffectModules()
{
    registerFilterDynamicsEffects();
    registerReverbEffects();
    registerDelayEffects();
}

} // namespace Zel::Q2
