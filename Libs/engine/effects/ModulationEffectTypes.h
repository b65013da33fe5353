#pragma once
#include "qxParameterType.h"

namespace Zel::Q2 {

// The value types of the modulation effects that no other module shares
// (built at load time, never changed). Shared ones come from EffectTypes,
// RateTypes and ModuleTypes.
namespace ModulationEffectTypes {
const qxParameterTypeSquared& delayTo24ms();     // Chorus, Ensemble "Depth", delays
const qxParameterTypeSquared& delayTo12ms();     // Flanger "Depth", "PreDelay"
const qxParameterTypeString& chorusWave();       // Chorus "LfoWave": "Tri|Sine"
const qxParameterTypeFloat& vintageChorusRate(); // 0.4..3.2 Hz
const qxParameterTypeSquared& vintageChorusDepth(); // 0..10 ms
const qxParameterTypeExp& vintageFlangerRate();  // 0.016..10 Hz
const qxParameterTypeFloat& headroom();          // -20..0 dB FS
} // namespace ModulationEffectTypes

} // namespace Zel::Q2
