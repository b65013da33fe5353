/*
 * Shows and parses envelope times on the curve of envelopeTimeSeconds: seconds from 0.995 up,
 * milliseconds below, and typed seconds mapped back through the inverse curve. Each shared type is
 * a function-local static built on first use.
 */
#include "zelEnvelopeTime.h"

#include "zelEnvelope.h"
#include "zelNumberText.h"
#include "zelOwnedText.h"

#include <cmath>

namespace Zel::Q2 {


float Q2EnvelopeTime::getPlainValue(float x) const { return envelopeTimeSeconds(x, max); }

void Q2EnvelopeTime::getValueText(char* out, size_t size, float x) const
{
    const double t = getPlainValue(x);
    // The unit text tests the same 0.995, so number and unit agree; from 9.995 up one decimal is
    // shown, where two would round to 10.00.
    if (t >= 0.995)
        zel::snprintfC(out, size, t >= 9.995 ? "%.1f" : "%.2f", t);
    else
        zel::snprintfC(out, size, t >= 0.0995 ? "%.0f" : "%.1f", t * 1000.0);
}

void Q2EnvelopeTime::getUnitText(char* out, size_t size, float x) const
{
    zel::copyTextTo(out, size, getPlainValue(x) >= 0.995f ? "s" : "ms");
}

float Q2EnvelopeTime::getValueFromText(const char* text, float current) const
{
    float t = 0.0f;
    if (!text || zel::sscanfC(text, "%f", &t) != 1)
        return current;
    const double m = max;
    if (t >= m)
        return 1.0f;
    // Inverse of the curve: 0.01 M gives about 0.5 and M gives 1, and sqrt(25 t / M) below inverts
    // 0.04 M x^2, so both halves meet at 0.5.
    if (t >= 0.01 * m)
        return float(std::sqrt(std::log(t / m) + 4.7865) * 0.28376 + 0.37918);
    if (t >= 0.0f)
        return float(std::sqrt(25.0 * t / m));
    return 0.0f;
}

const Q2EnvelopeTime& Q2EnvelopeTime::upTo100s()
{
    static const Q2EnvelopeTime type("%.2f", "s", 0.0f, 100.0f);
    return type;
}

const Q2EnvelopeTime& Q2EnvelopeTime::upTo30s()
{
    static const Q2EnvelopeTime type("%.2f", "s", 0.0f, 30.0f);
    return type;
}

void Q2EnvelopeTimeSync::getValueText(char* out, size_t size, float x) const
{
    const double t = getPlainValue(x);
    zel::snprintfC(out, size, t >= 9.995 ? "%.1f" : "%.2f", t);
}

void Q2EnvelopeTimeSync::getUnitText(char* out, size_t size, float) const { zel::copyTextTo(out, size, "/16th"); }

const Q2EnvelopeTimeSync& Q2EnvelopeTimeSync::shared()
{
    static const Q2EnvelopeTimeSync type("%.2f", "s", 0.0f, 800.0f);
    return type;
}

} // namespace Zel::Q2
