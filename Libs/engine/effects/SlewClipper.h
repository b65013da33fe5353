#pragma once
#include <bit>
#include <cstdint>

namespace Zel::Q2 {

// A hard clip at the threshold that outputs the mean of the clipped signal
// over the straight segment from the previous sample to this one, which
// removes most of the aliasing of a plain clip. The output lags the input
// by half a sample. A plain record, owned and stepped by one thread.
struct SlewClipper {
    float sign = 1.0f;      // polarity being clipped
    float previous = -0.0f; // previous rectified input
    float threshold = 0.375f;

    float process(float x)
    {
        const float T = threshold;
        if (sign * x < 0.0f) {
            const bool clipped = previous > T;
            sign = -sign;
            previous = clipped ? -T : -previous;
        }
        const float u = sign * x;
        const float p = previous;
        float y;
        if (u < T)
            y = p < T ? 0.5f * (p + u) : T + 0.5f * (u - T) * (T - u) / (p - u);
        else
            y = p < T ? T + 0.5f * (p - T) * (T - p) / (u - p) : T;
        previous = u;
        return sign * y;
    }
};

// The saturating stages' input limit: a magnitude of 2 or more, or a value
// that is not a number, becomes 2 with the value's sign.
// The float's top exponent bit tells both.
inline float clamp2(float v)
{
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    if (bits & 0x40000000u)
        return std::bit_cast<float>((bits & 0x80000000u) | 0x40000000u);
    return v;
}

} // namespace Zel::Q2
