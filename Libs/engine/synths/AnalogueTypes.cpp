/*
 * Text and value mapping for two parameter types. The oscillator-shape type turns a 0..300
 * position into a label. The warped exponential type bends the normalised axis with a signed
 * square, so that values near the centre change slowly, and inverts that bend when parsing text.
 */
#include "AnalogueTypes.h"

#include "zelNumberText.h"

#include <cmath>

namespace Zel::Q2 {

void qxParameterTypeDovrinWave::getValueText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    // The position is rounded to an integer, and NaN or infinity counts as 0. For example, x =
    // 0.75 gives a = 225, which prints "38% Pulse" because (225 − 200)/2 truncates to 12.
    const int a = int(300.0f * (std::isfinite(x) ? x : 0.0f) + 0.5f);
    if (a <= 0)
        zel::snprintfC(out, size, "%s", format ? format : "");
    else if (a < 100)
        zel::snprintfC(out, size, "%d%% Saw", a);
    else if (a == 100)
        zel::snprintfC(out, size, "%s", "Saw");
    else if (a < 200)
        zel::snprintfC(out, size, "%d%% Sqr", a - 100);
    else if (a == 200)
        zel::snprintfC(out, size, "%s", "Square");
    else if (a < 300)
        zel::snprintfC(out, size, "%d%% Pulse", 50 - (a - 200) / 2);
    else
        zel::snprintfC(out, size, "%s", "1% Pulse");
}

float qxParameterTypeWarpedExp::getPlainValue(float x) const
{
    const float w = 2.0f * x - 1.0f;
    // w·|w| flattens the curve at the centre, and x = 0.5 gives min · exp(lnRatio/2). The ends are
    // unchanged: x = 0 gives min and x = 1 gives min · exp(lnRatio).
    return min * std::exp((w * std::fabs(w) + 1.0f) * 0.5f * lnRatio);
}

float qxParameterTypeWarpedExp::getValueFromText(const char* text, float current) const
{
    const float a = qxParameterTypeExp::getValueFromText(text, current);
    // If the base parse hands back current unchanged, it is returned as is without being unwarped.
    if (a == current)
        return a;
    const float u = 2.0f * a - 1.0f;
    // This inverts w·|w|. For example, a base value of 0.75 gives u = 0.5 and 0.5 + 0.707 · 0.5 ≈
    // 0.854, and getPlainValue(0.854) maps back to the same exponent fraction.
    return 0.5f + std::copysign(std::sqrt(std::fabs(u)), u) * 0.5f;
}

} // namespace Zel::Q2
