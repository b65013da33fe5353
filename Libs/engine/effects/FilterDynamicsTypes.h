#pragma once
#include "qxParameterType.h"

namespace Zel::Q2 {

// Compressor ratios: x shows as 1 / (1 - 0.99 x) ("%.0f:1" above x = 0.906,
// the format otherwise); a typed ratio r (C locale) maps to 0 below 1, to 1
// above 100, else to (1 - 1/r) * 1.010101.
class qxParameterTypeCompressorRatio : public qxParameterTypeFloat {
public:
    constexpr qxParameterTypeCompressorRatio(const char* format, const char* unit, float min, float max)
        : qxParameterTypeFloat(format, unit, min, max)
    {
    }

    void getValueText(char* out, size_t size, float x) const override;
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;
};

// The value types of the EQ and dynamics modules that no other module shares
// (built at load time, never changed). Shared ones come from EffectTypes.
namespace FilterDynamicsTypes {
// ParametricEQ
const qxParameterTypeExp& lowCutFrequency();   // 20..8000 Hz
const qxParameterTypeExp& lowFrequency();      // 20..1000 Hz
const qxParameterTypeExp& lowMidFrequency();   // 40..8000 Hz
const qxParameterTypeExp& highMidFrequency();  // 120..16000 Hz
const qxParameterTypeExp& highFrequency();     // 1200..20000 Hz
const qxParameterTypeExp& highCutFrequency();  // 120..20000 Hz
const qxParameterTypeCutBoost& shelfGain();    // -12..+12 dB
const qxParameterTypeExp& shelfQ();            // 0.4..2
const qxParameterTypeCutBoost& bellGain();     // -18..+18 dB, also the mid bands
const qxParameterTypeExp& bellQ();             // 0.4..10, also the mid bands
const qxParameterTypeString& cutSlope();       // "6 dB|12 dB|18 dB|24 dB"
const qxParameterTypeString& bandSwitch();     // "Out|In"
const qxParameterTypeString& bandType();       // "Shelf|Bell"
// Enhancer
const qxParameterTypeFloat& enhancerAmount();  // 0..12 "dB"
const qxParameterTypeExp& enhancerLowFrequency();  // 40..640 Hz
const qxParameterTypeExp& enhancerHighFrequency(); // 1000..10000 Hz
const qxParameterTypeString& harmonicsPhase(); // "+|-"
// Compressor
const qxParameterTypeString& compressorMode();      // "Peak|RMS|Opto"
const qxParameterTypeFloat& compressorThreshold();  // -40..0 dB
const qxParameterTypeCompressorRatio& compressorRatio(); // 1..100
const qxParameterTypeExp& compressorAttack();       // 0.00001..0.1 s
const qxParameterTypeExp& compressorRelease();      // 0.01..10 s
const qxParameterTypeCutBoost& sidechainSensitivity(); // -12..+12 dB
} // namespace FilterDynamicsTypes

} // namespace Zel::Q2
