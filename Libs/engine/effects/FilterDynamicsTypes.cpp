/*
 * Defines a value type that maps a normalized 0..1 control onto a compressor ratio of 1:1 to
 * 100:1, both for display and for typed entry. It also builds the parameter types shared by the
 * EQ, enhancer and compressor modules.
 */
#include "FilterDynamicsTypes.h"

#include "qxSharedTypesBuild.h"
#include "zelNumberText.h"

#include <cstdio>

namespace Zel::Q2 {

// x = 0 gives 1:1, x = 0.5 gives 1/0.505 ≈ 1.98:1, and x = 1 gives 1/0.01 = 100:1, so most of the
// travel covers low ratios.
float qxParameterTypeCompressorRatio::getPlainValue(float x) const { return 1.0f / (1.0f - 0.99f * x); }

void qxParameterTypeCompressorRatio::getValueText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    // Above x = 0.906, which is a ratio of about 9.7:1, the ratio prints with no decimals. Below
    // that the type's own format is used, or "%.1f:1" when none was given.
    zel::snprintfC(out, size, x > 0.906f ? "%.0f:1" : (format ? format : "%.1f:1"), double(getPlainValue(x)));
}

float qxParameterTypeCompressorRatio::getValueFromText(const char* text, float current) const
{
    // Starting from the current ratio means text that holds no number leaves the value where it
    // was.
    float r = getPlainValue(current);
    if (text)
        zel::sscanfC(text, "%f", &r);
    // min and max are the plain-value bounds passed at construction; for compressorRatio they are
    // 1 and 100.
    if (r < min)
        return 0.0f;
    if (r > max)
        return 1.0f;
    // This inverts getPlainValue, with 1.010101 ≈ 1/0.99: r = 2 gives 0.5 × 1.010101 ≈ 0.505, and
    // getPlainValue(0.505) = 2.
    return (1.0f - 1.0f / r) * 1.010101f;
}

namespace FilterDynamicsTypes {
// Each entry pairs a type class with a name and that class's constructor arguments. Exp types take
// min, max, unit and format; Float, CutBoost and CompressorRatio take format, unit, min and max;
// String types take a '|'-separated option list.
ZEL_SHARED_TYPE(qxParameterTypeExp, lowCutFrequency, 20.0f, 8000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, lowFrequency, 20.0f, 1000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, lowMidFrequency, 40.0f, 8000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, highMidFrequency, 120.0f, 16000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, highFrequency, 1200.0f, 20000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, highCutFrequency, 120.0f, 20000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeCutBoost, shelfGain, "%+.1f", "dB", -12.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, shelfQ, 0.4f, 2.0f, nullptr, "%.2f")
ZEL_SHARED_TYPE(qxParameterTypeCutBoost, bellGain, "%+.1f", "dB", -18.0f, 18.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, bellQ, 0.4f, 10.0f, nullptr, "%.2f")
ZEL_SHARED_TYPE(qxParameterTypeString, cutSlope, "6 dB|12 dB|18 dB|24 dB")
ZEL_SHARED_TYPE(qxParameterTypeString, bandSwitch, "Out|In")
ZEL_SHARED_TYPE(qxParameterTypeString, bandType, "Shelf|Bell")
ZEL_SHARED_TYPE(qxParameterTypeFloat, enhancerAmount, "%.1f", "dB", 0.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, enhancerLowFrequency, 40.0f, 640.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, enhancerHighFrequency, 1000.0f, 10000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeString, harmonicsPhase, "+|-")
ZEL_SHARED_TYPE(qxParameterTypeString, compressorMode, "Peak|RMS|Opto")
ZEL_SHARED_TYPE(qxParameterTypeFloat, compressorThreshold, "%.1f", "dB", -40.0f, 0.0f)
ZEL_SHARED_TYPE(qxParameterTypeCompressorRatio, compressorRatio, "%.1f:1", nullptr, 1.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, compressorAttack, 0.00001f, 0.1f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, compressorRelease, 0.01f, 10.0f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeCutBoost, sidechainSensitivity, "%+.1f", "dB", -12.0f, 12.0f)
} // namespace FilterDynamicsTypes

} // namespace Zel::Q2
