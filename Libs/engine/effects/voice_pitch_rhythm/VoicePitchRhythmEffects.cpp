#include "VoicePitchRhythmEffects.h"

#include "PitchShifter.h"
#include "Q2ModuleFactory.h"

namespace Zel::Q2 {

void registerVoicePitchRhythmEffects()
{
    Q2Factory::provideCreator("PitchShifter", &PitchShifter::create);
}

} // namespace Zel::Q2
