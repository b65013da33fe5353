/*
 * Gives the module factory a creator for each of the five reverb modules under its string name, so
 * the factory can build a module from that name.
 */
#include "ReverbEffects.h"

#include "EconomyReverb.h"
#include "NonLinearReverb.h"
#include "Q2ModuleFactory.h"
#include "SpringReverb.h"
#include "StereoReverb.h"
#include "SurroundReverb.h"

namespace Zel::Q2 {

void registerReverbEffects()
{
    Q2Factory::provideCreator("StereoReverb", &StereoReverb::create);
    Q2Factory::provideCreator("EconomyReverb", &EconomyReverb::create);
    Q2Factory::provideCreator("NonLinearReverb", &NonLinearReverb::create);
    Q2Factory::provideCreator("SpringReverb", &SpringReverb::create);
    Q2Factory::provideCreator("SurroundReverb", &SurroundReverb::create);
}

} // namespace Zel::Q2
