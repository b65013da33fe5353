/*
 * Defines the accessors declared for ModulationEffectTypes; each builds one value type from the
 * range, unit and format given.
 */
#include "ModulationEffectTypes.h"

#include "qxSharedTypesBuild.h"

namespace Zel::Q2::ModulationEffectTypes {
// Argument order differs per type: Exp takes its range before unit and format, the others take the
// format first.
ZEL_SHARED_TYPE(qxParameterTypeSquared, delayTo24ms, "%.2f", "ms", 0.0f, 24.0f)
ZEL_SHARED_TYPE(qxParameterTypeSquared, delayTo12ms, "%.2f", "ms", 0.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, chorusWave, "Tri|Sine")
ZEL_SHARED_TYPE(qxParameterTypeFloat, vintageChorusRate, "%.2f", "Hz", 0.4f, 3.2f)
ZEL_SHARED_TYPE(qxParameterTypeSquared, vintageChorusDepth, "%.2f", "ms", 0.0f, 10.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, vintageFlangerRate, 0.016f, 10.0f, "Hz", "%.2f")
ZEL_SHARED_TYPE(qxParameterTypeFloat, headroom, "%.1f", "dB FS", -20.0f, 0.0f)
} // namespace Zel::Q2::ModulationEffectTypes
