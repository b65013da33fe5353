#pragma once
#include "qxParameterType.h"

namespace Zel::Q2 {

// Left/right balance of a stereo delay, shown as a ratio: 0 is "50:100",
// 0.5 "100:100", 1 "100:50". The plain value is the Float one (min to max).
class qxParameterTypeDelayRatio : public qxParameterTypeFloat {
public:
    constexpr qxParameterTypeDelayRatio(const char* format, const char* unit, float min, float max)
        : qxParameterTypeFloat(format, unit, min, max)
    {
    }

    void getValueText(char* out, size_t size, float x) const override;
    // "a:b" (or "a" for a:100); current when the text holds no number.
    float getValueFromText(const char* text, float current) const override;
};

// Modulation rates and times: linear from min at x = 0 to 1 at x = 0.5,
// cubic from there to max at x = 1.
class qxParameterTypeLfoRate : public qxParameterTypeFloat {
public:
    constexpr qxParameterTypeLfoRate(const char* format, const char* unit, float min, float max)
        : qxParameterTypeFloat(format, unit, min, max), linearSlope(2.0f * (1.0f - min)),
          cubicCoefficient(8.0f * (max - 2.0f + min))
    {
    }

    // "%.2f", or "%.1f" from 9.95 on; no unit.
    void getValueText(char* out, size_t size, float x) const override;
    // Inverts the curve (four Newton steps on the cubic half); current when
    // the text holds no number.
    float getValueFromText(const char* text, float current) const override;
    float getPlainValue(float x) const override;

    float linearSlope;      // s = 2 (1 - min)
    float cubicCoefficient; // k = 8 (max - 2 + min)
};

// The instances that parameter tables point at, built at load time.
namespace RateTypes {
// "Rate", "LfoRate", "CutoffRate" of chorus, flanger, phaser, ensemble, ...: 0.01 to 10 Hz
const qxParameterTypeLfoRate& effectRate();
// tape delay "WowRate": 0.1 to 20 Hz
const qxParameterTypeLfoRate& wowRate();
// "Mod1Rate" to "Mod4Rate": 0.01 to 20 Hz
const qxParameterTypeLfoRate& modulatorRate();
// "Mod1Delay", "Mod1Fade" to "Mod4Fade": 0 to 10 s
const qxParameterTypeLfoRate& modulatorTime();
// rates up to 100 Hz
const qxParameterTypeLfoRate& fastRate();
// "Ratio" of the stereo delays: 0 to 100
const qxParameterTypeDelayRatio& delayRatio();
} // namespace RateTypes

} // namespace Zel::Q2
