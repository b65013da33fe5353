#pragma once
// Rules the delay modules share: the one-pole cut coefficient, the ratio
// dead zone and the fitting of tempo-synced delays into a line. Pure
// functions, safe on any thread.

#include <cmath>
#include <cstdint>

namespace Zel::Q2 {

// One-pole coefficient of a cut at f = frequency / sample rate:
// f (2π + 17.7 (f² - f)), a cheap stand-in for 1 - exp(-2π f).
constexpr float onePoleCoefficient(float f) { return f * (6.2831855f + 17.7f * (f * f - f)); }

// Left/right balance with a dead zone at the centre: 0.495..0.505 is 0.5,
// the rest stretched back onto 0..1.
constexpr float delayRatioDeadZone(float r)
{
    if (r < 0.495f)
        return r * 1.010101f;
    if (r >= 0.505f)
        return 1.0f - (1.0f - r) * 1.010101f;
    return 0.5f;
}

// Offsets of an interleaved stereo line (frame k at floats 2k, 2k + 1) for a
// delay of v frames split by a dead-zoned ratio r: left 2 nL, right 2 nR - 1.
// At r = 0 the left delay is half the right one, at r = 1 the reverse.
struct StereoOffsets {
    int32_t left;
    int32_t right;
};
inline StereoOffsets stereoDelayOffsets(float v, float r)
{
    return {2 * int32_t(r > 0.5f ? v : (r + 0.5f) * v), 2 * int32_t(r >= 0.5f ? (1.5f - r) * v : v) - 1};
}

// A synced delay in frames, halved while 2 int(v) exceeds the floats of an
// interleaved line (a line length of 0 fits anything). False, with v left
// alone, when v is no usable delay (a tempo of 0 or not finite).
inline bool fitInterleavedDelay(float& v, int32_t lineFloats)
{
    if (!std::isfinite(v) || !(v > 0.0f))
        return false;
    if (lineFloats > 0)
        while (2.0f * std::trunc(v) > float(lineFloats))
            v *= 0.5f;
    return true;
}

// The same for a mono line that must hold 1.5 times the delay: halved while
// 1.5 d exceeds length - 1.
inline bool fitOneAndAHalfDelay(float& d, int32_t length)
{
    if (!std::isfinite(d) || !(d > 0.0f))
        return false;
    while (d * 1.5f > float(length - 1) && d > 1.0f)
        d *= 0.5f;
    return true;
}

// Per-sample increment towards a target over one block; an increment below
// 1e-6 in magnitude snaps the value to the target.
inline float smoothIncrement(float& current, float target, float step)
{
    const float inc = (target - current) * step;
    if (std::fabs(inc) < 1e-6f) {
        current = target;
        return 0.0f;
    }
    return inc;
}

} // namespace Zel::Q2
