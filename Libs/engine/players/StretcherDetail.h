#pragma once
// Value rules the Stretcher's files share.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Zel::Q2::StretcherDetail {

constexpr float kLn2 = 0.69314718f;

// min(steps, trunc(steps x + 0.5)).
inline int32_t stepsOf(float x, int32_t steps)
{
    const int32_t n = int32_t(float(steps) * x + 0.5f);
    return n > steps ? steps : n;
}

// Limits to 0..1; NaN becomes the fallback.
inline double clampUnit(double v, double fallback)
{
    if (std::isnan(v))
        return fallback;
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

inline double swappedDouble(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    bits = __builtin_bswap64(bits);
    std::memcpy(&v, &bits, 8);
    return v;
}

constexpr float kMiddleC = 261.62558f;
constexpr int32_t kControlFrames = 32;
constexpr int32_t kMinLoop = 44;
// Crossfades completed without a frame written before the reader gives up.
constexpr int32_t kMaxEmptyGrains = 64;

// Moves a position below the end by whole loop lengths.
inline double wrapBelow(double p, int32_t end, int32_t loop)
{
    if (loop <= 0 || p < double(end))
        return p;
    p -= std::ceil((p - double(end) + 1e-9) / double(loop)) * double(loop);
    while (p >= double(end))
        p -= double(loop);
    return p;
}

} // namespace Zel::Q2::StretcherDetail
