/*
 * Shows the reverb time in seconds as (x + 0.45) / (1 - x) and inverts that formula for typed
 * seconds, while the plain value stays linear.
 */
#include "qxParameterTypeReverbTime.h"

#include "zelNumberText.h"

#include <cmath>

namespace Zel::Q2 {

void qxParameterTypeW5RevT::getValueText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    if (x > 0.99f) {
        zel::snprintfC(out, size, "%s", "+inf");
        return;
    }
    // In double: 0.45 as a float would show x = 0 as "0.4".
    const double seconds = (double(x) + 0.45) / (1.0 - double(x));
    char text[64];
    zel::snprintfC(text, sizeof text, format ? format : "", seconds);
    zel::snprintfC(out, size, "%s", text);
}

float qxParameterTypeW5RevT::getValueFromText(const char* text, float current) const
{
    float t = 0.0f;
    if (!text || zel::sscanfC(text, "%f", &t) != 1 || std::isnan(t))
        return current;
    // 0.45 s is the time at x = 0, so shorter times clamp there.
    if (t < 0.45f)
        return 0.0f;
    if (t > 144.0f)
        return 1.0f;
    // This inverts the shown formula: 2 s gives x = 1.55 / 3 ≈ 0.517, which shows 2 s again.
    return float((double(t) - 0.45) / (double(t) + 1.0));
}

} // namespace Zel::Q2
