#pragma once
#include <cmath>

// Curves shared by the reverbs: the balance law, the stereo width matrix and
// the one-pole coefficient of their filters. Pure functions, any thread.
namespace Zel::Q2 {

// Balance law S(x) = 1 - 1.35 x^2 + 0.35 x^3: S(0) = 1, S(0.5) = 0.70625,
// S(x)^2 + S(1 - x)^2 within 0.25 % of 1. In float S(1) is -2.98e-8, not 0;
// callers rely on that value.
inline float reverbFadeLaw(float x)
{
    const float x2 = x * x;
    return 1.0f - 1.35f * x2 + 0.35f * x2 * x;
}

// Stereo width matrix: left' = direct * left + cross * right, right' =
// cross * left + direct * right.
struct WidthCoefficients {
    float direct;
    float cross;
};

// v normalised: 0 sums to mono, 0.5 passes the pair at about -1.2 dB, 1 widens.
inline WidthCoefficients reverbWidth(float v)
{
    const float x = v - 0.49558f * (v - v * v * v);
    const float b = 0.730056f * x + 0.269944f;
    const float a = 1.0f - 0.404402f * x;
    const float sb = reverbFadeLaw(b);
    const float sc = reverbFadeLaw(1.0f - b);
    return {(1.0f - sb + sc) * a, (sb - sc) * a};
}

// Pole of the one-pole filters tuned by w = 2 f / rate (w limited to
// 0.0004..0.999): (cos t - sin t) / (cos t + sin t), t = w pi / 2. A NaN
// counts as the lowest w.
inline float reverbOnePolePole(double w)
{
    if (!(w >= 0.0004))
        w = 0.0004;
    else if (w > 0.999)
        w = 0.999;
    const double theta = w * 1.5707963267948966;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return float((c - s) / (c + s));
}

// Normalised values mapped onto a network stay in 0..1 (NaN gives 0), so a
// stray value from a patch cannot make a loop unstable or a delay
// conversion overflow.
inline float reverbUnit(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

} // namespace Zel::Q2
