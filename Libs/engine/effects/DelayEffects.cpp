/*
 * Registers the creators of the ten delay module types with the module factory, each under its
 * type name. Each entry pairs that name with a static create function, which takes the parent and
 * the stream info and returns a new module.
 */
#include "DelayEffects.h"

#include "Delay.h"
#include "DiffuserDelay.h"
#include "DiffusorDelayMKII.h"
#include "DovrinDelay.h"
#include "DynamicDelay.h"
#include "FilterTapDelay.h"
#include "FinalDelay.h"
#include "MultiTapDelay.h"
#include "MultiTapSurround.h"
#include "TapeDelay.h"
#include "Q2ModuleFactory.h"

namespace Zel::Q2 {

void registerDelayEffects()
{
    Q2Factory::provideCreator("Delay", &Delay::create);
    Q2Factory::provideCreator("DynamicDelay", &DynamicDelay::create);
    Q2Factory::provideCreator("FinalDelay", &FinalDelay::create);
    Q2Factory::provideCreator("DiffuserDelay", &DiffuserDelay::create);
    Q2Factory::provideCreator("DiffusorDelayMKII", &DiffusorDelayMKII::create);
    Q2Factory::provideCreator("DovrinDelay", &DovrinDelay::create);
    Q2Factory::provideCreator("MultiTapDelay", &MultiTapDelay::create);
    Q2Factory::provideCreator("MultiTapSurround", &MultiTapSurround::create);
    Q2Factory::provideCreator("FilterTapDelay", &FilterTapDelay::create);
    Q2Factory::provideCreator("TapeDelay", &TapeDelay::create);
}

} // namespace Zel::Q2
