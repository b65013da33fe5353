#pragma once
#include <cmath>

namespace Zel::Q2 {

// v limited to lo..hi; a value that is not a number gives lo.
inline float clampOrLow(float v, float lo, float hi)
{
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// One-pole coefficient of a frequency over the sample rate b:
// ((b^2 - b) * 17.7 + 2 pi) * b, in float.
inline float warpCoefficient(float b) { return ((b * b - b) * 17.7f + 6.2831855f) * b; }

// Time-constant coefficient 1 - e^(-e^v / sampleRate).
inline float timeConstant(float v, float inverseSampleRate)
{
    return 1.0f - std::exp(-std::exp(v) * inverseSampleRate);
}

} // namespace Zel::Q2
