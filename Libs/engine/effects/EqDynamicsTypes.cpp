/*
 * Implements the display and text mappings of two curved float types and defines the shared value
 * types of the EQ and dynamics modules. getPlainValue maps a normalized 0..1 value to the shown
 * quantity. getValueText formats it, and getValueFromText inverts the curve, with a typed value
 * beyond the type's min or max mapped to the nearest end.
 */
#include "EqDynamicsTypes.h"

#include "qxSharedTypesBuild.h"
#include "zelNumberText.h"

namespace Zel::Q2 {

// x = 0 gives 0.5, x = 1 gives 1 / 0.1 = 10, x = 0.5 gives 1 / 1.05 ≈ 0.952.
float qxParameterTypeQ::getPlainValue(float x) const { return 1.0f / (2.0f - 1.9f * x); }

void qxParameterTypeQ::getValueText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    // Without a format of its own the type shows two decimals.
    zel::snprintfC(out, size, format ? format : "%.2f", double(getPlainValue(x)));
}

float qxParameterTypeQ::getValueFromText(const char* text, float current) const
{
    // The scan starts from the current value's q, so when nothing is scanned into q the current
    // position comes back.
    float q = getPlainValue(current);
    if (text)
        zel::sscanfC(text, "%f", &q);
    if (q < min)
        return 0.0f;
    if (q > max)
        return 1.0f;
    // Inverse of the curve, since 0.5263158 ≈ 1 / 1.9: q = 2 gives 1.5 * 0.5263158 ≈ 0.789, and 1
    // / (2 - 1.9 * 0.789) ≈ 2.
    return (2.0f - 1.0f / q) * 0.5263158f;
}

// x = 0 gives 1, x = 1 gives 1 / 0.01 = 100, x = 0.5 gives 1 / 0.505 ≈ 1.98.
float qxParameterTypeRatioDyn3::getPlainValue(float x) const { return 1.0f / (1.0f - 0.99f * x); }

void qxParameterTypeRatioDyn3::getValueText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    zel::snprintfC(out, size, format ? format : "%.1f:1", double(getPlainValue(x)));
}

float qxParameterTypeRatioDyn3::getValueFromText(const char* text, float current) const
{
    // The scan starts from the current ratio, so when nothing is scanned into it the current
    // position comes back.
    float a = getPlainValue(current);
    if (text)
        zel::sscanfC(text, "%f", &a);
    if (a < min)
        return 0.0f;
    if (a > max)
        return 1.0f;
    // Inverse of the curve: a ratio of 4 gives 0.75 / 0.99 ≈ 0.758.
    return (1.0f - 1.0f / a) / 0.99f;
}

namespace EqDynamicsTypes {
// Each line defines one accessor declared in the header, built from the listed type and its
// constructor arguments.
ZEL_SHARED_TYPE(qxParameterTypeCutBoost, bandGain15, "%+.1f", "dB", -15.0f, 15.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, threeBandLowFreq, 20.0f, 1000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, threeBandMidFreq, 40.0f, 16000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeQ, threeBandQ, "%.2f", nullptr, 0.5f, 10.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, threeBandHighFreq, 2000.0f, 20000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeCutBoost, graphicEqBand, "%+.1f", "dB", -12.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, killSwitch, "Thru|Kill")
ZEL_SHARED_TYPE(qxParameterTypeExp, killEqLowFreq, 50.0f, 800.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, killEqHighFreq, 500.0f, 8000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeFloat, thresholdTo0dB, "%.1f", "dB", -60.0f, 0.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, gateAttack, 0.00001f, 1.0f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, gateTime, 0.001f, 10.0f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, keyFrequency, 20.0f, 20000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeString, keyFilter, "Out|In|Listen")
ZEL_SHARED_TYPE(qxParameterTypeExp, deEsserTune, 1000.0f, 16000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeFloat, deEsserPressure, "%.1f", "dB", 0.0f, 20.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, envelopeTime, 0.00001f, 0.1f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeFloat, transientHighpass, "%.0f", "Hz", 0.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, maximizerThreshold, "%.1f", "dB", -40.0f, 0.0f)
ZEL_SHARED_TYPE(qxParameterTypeFloat, maximizerCeiling, "%.1f", "dB FS", -20.0f, 0.0f)
ZEL_SHARED_TYPE(qxParameterTypeSquared, maximizerLookAhead, "%.1f", "ms", 0.0f, 20.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, maximizerRelease, 0.01f, 10.0f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeString, maximizerKnee, "Hard|Soft")
ZEL_SHARED_TYPE(qxParameterTypeExp, maximizerLowMono, 10.0f, 1000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeFloat, dyn3Threshold, "%.1f", "dB", 0.0f, -60.0f)
ZEL_SHARED_TYPE(qxParameterTypeRatioDyn3, dyn3Ratio, "%.1f:1", nullptr, 1.0f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeExp, dyn3Attack, 0.00001f, 0.3f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeExp, dyn3Release, 0.005f, 4.0f, "s", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeFloat, dyn3Output, "%.1f", "dB", 0.0f, 30.0f)
} // namespace EqDynamicsTypes

} // namespace Zel::Q2
