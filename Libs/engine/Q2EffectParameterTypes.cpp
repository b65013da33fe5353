/*
 * Text conversion for the delay-ratio and LFO-rate parameter types, plus their shared instances.
 * The delay ratio maps 0 to 1 onto a balance text and back. The LFO rate follows a curve that is
 * linear below 0.5 and cubic above, and text is inverted with Newton steps. writeText fills caller
 * buffers of any size, cutting the text cleanly.
 */
#include "Q2EffectParameterTypes.h"

#include "qxSharedTypesBuild.h"

#include "zelNumberText.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {
void writeText(char* out, size_t size, const char* format, double value)
{
    if (!out || size == 0)
        return;
    // Formatted in full first, so that a cut text is a prefix of the whole one.
    char text[64];
    zel::snprintfC(text, sizeof text, format, value);
    size_t n = std::strlen(text);
    // The text is cut to fit, leaving room for the terminator.
    if (n >= size)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}
} // namespace

// --- delay ratio ---------------------------------------------------------------

void qxParameterTypeDelayRatio::getValueText(char* out, size_t size, float x) const
{
    // For example, x = 0.75 gives 150 - 75 = 75, so "100:75"; x = 0.25 gives 75, so "75:100".
    if (x > 0.5f)
        writeText(out, size, "100:%.0f", double(150.0f - 100.0f * x));
    else
        writeText(out, size, "%.0f:100", double(100.0f * x + 50.0f));
}

float qxParameterTypeDelayRatio::getValueFromText(const char* text, float current) const
{
    float a = 100.0f;
    float b = 100.0f;
    // "nan" parses as a number: it counts as none, as in the other types.
    if (!text || zel::sscanfC(text, "%f:%f", &a, &b) < 1 || std::isnan(a) || std::isnan(b))
        return current;
    float r;
    if (a >= b)
        r = a > 0.1f ? 1.5f - b / a : a;
    else
        r = b > 0.1f ? a / b - 0.5f : a;
    if (r < 0.0f)
        return 0.0f;
    if (r > 1.0f)
        return 1.0f;
    return r;
}

// --- LFO rate ------------------------------------------------------------------

float qxParameterTypeLfoRate::getPlainValue(float x) const
{
    const float d = x - 0.5f;
    if (d >= 0.0f)
        return ((cubicCoefficient * d * d + linearSlope) * d) + 1.0f;
    return linearSlope * d + 1.0f;
}

void qxParameterTypeLfoRate::getValueText(char* out, size_t size, float x) const
{
    const float v = getPlainValue(x);
    writeText(out, size, v >= 9.95f ? "%.1f" : "%.2f", double(v));
}

float qxParameterTypeLfoRate::getValueFromText(const char* text, float current) const
{
    float v = current;
    if (!text || zel::sscanfC(text, "%f", &v) < 1 || std::isnan(v))
        return current;
    if (v < 1.0f) {
        // This inverts the linear half v = s·d + 1, clamped at 0 for text below min.
        const float r = (v - 1.0f) / linearSlope + 0.5f;
        return r < 0.0f ? 0.0f : r;
    }
    if (v > max)
        return 1.0f;
    const float k = cubicCoefficient;
    const float s = linearSlope;
    float e = 0.25f;
    // Starting in the middle of the cubic half (d = 0.25), four steps refine d in k·d³ + s·d + 1 =
    // v.
    for (int i = 0; i < 4; ++i)
        e = e - (k * e * e * e + s * e + 1.0f - v) / (3.0f * k * e * e + s);
    return e + 0.5f;
}

// --- shared instances ------------------------------------------------------------

namespace RateTypes {
// The range sets the curve constants; for example, 0.01 to 10 Hz gives s = 1.98 and k = 64.08.
ZEL_SHARED_TYPE(qxParameterTypeLfoRate, effectRate, "%.2f", "Hz", 0.01f, 10.0f)
ZEL_SHARED_TYPE(qxParameterTypeLfoRate, wowRate, "%.2f", "Hz", 0.1f, 20.0f)
ZEL_SHARED_TYPE(qxParameterTypeLfoRate, modulatorRate, "%.2f", "Hz", 0.01f, 20.0f)
ZEL_SHARED_TYPE(qxParameterTypeLfoRate, modulatorTime, "%.2f", "s", 0.0f, 10.0f)
ZEL_SHARED_TYPE(qxParameterTypeLfoRate, fastRate, "%.2f", "Hz", 0.01f, 100.0f)
ZEL_SHARED_TYPE(qxParameterTypeDelayRatio, delayRatio, "%.2f", nullptr, 0.0f, 100.0f)
} // namespace RateTypes

#undef ZEL_RATE_TYPE

} // namespace Zel::Q2
