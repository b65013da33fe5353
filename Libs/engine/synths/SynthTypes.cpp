/*
 * Defines the SynthTypes accessors declared in the header, one ZEL_SHARED_TYPE line each, pairing
 * a qxParameterType class with an accessor name and its display arguments.
 */
#include "SynthTypes.h"

#include "qxSharedTypesBuild.h"

namespace Zel::Q2::SynthTypes {

// Each line names the type class, the accessor, a printf-style format and a unit (nullptr for
// none), followed by the range and any further arguments that the class takes.
ZEL_SHARED_TYPE(qxParameterTypedB, levelTo12dB, "%+.1f", "dB", -100.0f, 12.0f, "-Inf")
ZEL_SHARED_TYPE(qxParameterTypeInt, audioInputPitch, "%+d", "semi", -24, 48, 12)
ZEL_SHARED_TYPE(qxParameterTypeFloat, audioInputFine, "%+.0f", "cents", -100.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeInt, audioInputPolyphony, "%d", "voices", 1, 7, 1)
ZEL_SHARED_TYPE(qxParameterTypeString, audioInputSource, "Stereo|Left|Right|Noise")
ZEL_SHARED_TYPE(qxParameterTypeString, audioInputMode, "Gate|Ring|Reso")
ZEL_SHARED_TYPE(qxParameterTypeSquared, audioInputHold, "%.0f", "ms", 0.0f, 500.0f)
ZEL_SHARED_TYPE(qxParameterTypePercent, percent, "%.0f", "%", 0.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeInt, drawbar, "%d", nullptr, 0, 8, 1)
ZEL_SHARED_TYPE(qxParameterTypePercent, leakage, "%.0f", "%", 0.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeOnOff, onOff, "%d", nullptr, 0, 1, 1)

} // namespace Zel::Q2::SynthTypes
