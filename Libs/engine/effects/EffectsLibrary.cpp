#include "EffectsLibrary.h"

#include "FilterDynamicsEffects.h"

namespace Zel::Q2 {

void registerEffectModules()
{
    registerFilterDynamicsEffects();
}

} // namespace Zel::Q2
