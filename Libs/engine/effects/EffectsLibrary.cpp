#include "EffectsLibrary.h"

#include "ReverbEffects.h"

namespace Zel::Q2 {

void registerEffectModules() { registerReverbEffects(); }

} // namespace Zel::Q2
