#pragma once
#include "qxParameterType.h"
#include "qxParameterTypeReverbTime.h"

// Shared value types of the reverb modules' parameter tables, built at load
// time in the way of qxSharedTypes.h; one object per role.
namespace Zel::Q2 {

// Reverb time of the stereo reverb: the same display as the surround
// reverb's, "+inf" above 0.99 and the linear plain value.
using qxParameterTypeW2RevT = qxParameterTypeW5RevT;

namespace ReverbTypes {
// StereoReverb "RTimeMain": 0.45 to 144 s
const qxParameterTypeW2RevT& stereoReverbRtMain();
// StereoReverb "ReverbDelay": 0 to 250 ms, squared
const qxParameterTypeSquared& stereoReverbReverbDelay();
// StereoReverb "RTFreqHigh": 2000 to 20000 Hz
const qxParameterTypeExp& stereoReverbRtFreqHigh();
// StereoReverb "RTFreqLow": 20 to 2000 Hz
const qxParameterTypeExp& stereoReverbRtFreqLow();
// StereoReverb "ERType" (16 options, "Off" first)
const qxParameterTypeString& stereoReverbErType();
} // namespace ReverbTypes

} // namespace Zel::Q2
