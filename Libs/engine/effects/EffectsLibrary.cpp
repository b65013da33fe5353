/*
 * Calls the registration of six effect families in turn, so one call from start-up or a test hands
 * their creators to the module factory.
 */
#include "EffectsLibrary.h"

#include "DelayEffects.h"
#include "DriveEffects.h"
#include "FilterDynamicsEffects.h"
#include "ModulationEffects.h"
#include "ReverbEffects.h"
#include "UtilityEffects.h"

namespace Zel::Q2 {

void registerEffectModules()
{
    registerFilterDynamicsEffects();
    registerReverbEffects();
    registerModulationEffects();
    registerDelayEffects();
    registerDriveEffects();
    registerUtilityEffects();
}

} // namespace Zel::Q2
