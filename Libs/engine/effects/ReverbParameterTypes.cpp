/*
 * Builds the shared parameter value types declared in the header, one ZEL_SHARED_TYPE per
 * accessor, each giving a StereoReverb parameter its display format, unit and range.
 */
#include "ReverbParameterTypes.h"

#include "qxSharedTypesBuild.h"

namespace Zel::Q2::ReverbTypes {
// The argument order follows each type: format, unit, then range for the reverb-time and squared
// types; range first, then unit, for the exponential ones.
ZEL_SHARED_TYPE(qxParameterTypeW2RevT, stereoReverbRtMain, "%.1f", "s", 0.45f, 144.0f)
ZEL_SHARED_TYPE(qxParameterTypeSquared, stereoReverbReverbDelay, "%.0f", "ms", 0.0f, 250.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, stereoReverbRtFreqHigh, 2000.0f, 20000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, stereoReverbRtFreqLow, 20.0f, 2000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeString, stereoReverbErType,
                "Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|Large Studio|"
                "Scoring Stage|Philharmonic|Concert Hall|Church|Opera House|Vintage 1|Vintage 2")
} // namespace Zel::Q2::ReverbTypes
