/*
 * Formats the delay's plain milliseconds as a whole number, or from 999.5 ms on as seconds with
 * two decimals, and picks the unit to match.
 */
#include "qxParameterTypeDelayTime.h"

#include "zelNumberText.h"

#include <cstring>

namespace Zel::Q2 {

namespace {
// From 999.5 on, %.0f would print "1000", so such values switch to seconds: 999.6 shows "1.00"
// "s".
bool inSeconds(float ms) { return ms >= 999.5f; }
} // namespace

void qxParameterTypeDelayTime::getValueText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    const float v = getPlainValue(x);
    if (inSeconds(v))
        zel::snprintfC(out, size, "%.2f", double(v * 0.001f));
    else
        zel::snprintfC(out, size, "%.0f", double(v));
}

void qxParameterTypeDelayTime::getUnitText(char* out, size_t size, float x) const
{
    if (inSeconds(getPlainValue(x)))
        zel::snprintfC(out, size, "%s", "s");
    else
        qxParameterTypeSquared::getUnitText(out, size, x);
}

} // namespace Zel::Q2
