/*
 * Formats and parses the time rows of the multi-tap delays, in sixteenths when synced and in
 * seconds or milliseconds when free.
 */
#include "MultiTapEngine.h"

#include "zelNumberText.h"

#include <cmath>

namespace Zel::Q2 {

void qxParameterTypeDelay::getValueText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    if (sync) {
        zel::snprintfC(out, size, "%.2f", double(max * x));
        return;
    }
    const float v = freeSeconds(x);
    if (v >= 0.9995f)
        zel::snprintfC(out, size, "%.2f", double(v));
    else
        zel::snprintfC(out, size, "%.0f", double(v * 1000.0f));
}

void qxParameterTypeDelay::getUnitText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    zel::snprintfC(out, size, "%s", sync ? "/16th" : (freeSeconds(x) >= 0.9995f ? "s" : "ms"));
}

float qxParameterTypeDelay::getValueFromText(const char* text, float current) const
{
    float v = min + current * (max - min);
    if (!text || zel::sscanfC(text, "%f", &v) != 1 || !std::isfinite(v))
        return current; // no number: the value stays
    // A number above the maximum counts as milliseconds: "250" with max 4 becomes 0.25 s.
    if (v > max)
        v = std::fmin(v * 0.001f, max);
    if (v < 0.0f)
        v = max < 0.0f ? max : 0.0f;
    const float x = max == min ? 0.0f : (v - min) / (max - min);
    // The square root undoes freeSeconds: "1" with max 4 gives x = 0.25, stored as 0.5.
    return !sync && squared ? std::sqrt(std::fmax(x, 0.0f)) : x;
}

} // namespace Zel::Q2
