#include "ReverbEffects.h"

#include "EconomyReverb.h"
#include "Q2ModuleFactory.h"
#include "StereoReverb.h"

namespace Zel::Q2 {

void registerReverbEffects()
{
    Q2Factory::provideCreator("StereoReverb", &StereoReverb::create);
    Q2Factory::provideCreator("EconomyReverb", &EconomyReverb::create);
}

} // namespace Zel::Q2
