#include "ReverbEffects.h"

#include "Q2ModuleFactory.h"
#include "StereoReverb.h"

namespace Zel::Q2 {

void registerReverbEffects() { Q2Factory::provideCreator("StereoReverb", &StereoReverb::create); }

} // namespace Zel::Q2
