#pragma once
#include <cmath>

namespace Zel::Q2::Lfo {

// The three phase conventions of the modulation LFOs. Bipolar phases lie in
// (-1, 1] and period-two phases in [0, 2], both stepping 2 f / sr per sample;
// unit phases lie in [0, 1) and step f / sr.
inline float bipolarStep(float hz, float inverseSampleRate) { return 2.0f * hz * inverseSampleRate; }
inline float unitStep(float hz, float inverseSampleRate) { return hz * inverseSampleRate; }

// A step of magnitude below 2; it turns negative while the transport lock
// pulls a synced LFO back, so the phase wraps at either end.
inline float advanceBipolar(float p, float step)
{
    p += step;
    if (p > 1.0f)
        p -= 2.0f;
    else if (p < -1.0f)
        p += 2.0f;
    return p;
}
// A bipolar phase plus an offset of a few cycles, back in (-1, 1]; the sum
// must be finite.
inline float wrapBipolar(float p)
{
    while (p > 1.0f)
        p -= 2.0f;
    while (p < -1.0f)
        p += 2.0f;
    return p;
}
inline float advancePeriodTwo(float p, float step)
{
    p += step;
    while (p > 2.0f)
        p -= 2.0f;
    return p;
}
inline float advanceUnit(float p, float step)
{
    p += step;
    if (p > 1.0f)
        p -= 1.0f;
    return p;
}

// Triangle values, 0 to 1.
inline float bipolarTriangle(float p) { return std::fabs(p); }
inline float periodTwoTriangle(float p) { return p <= 1.0f ? p : 2.0f - p; }

// Smoothstep shaping of a triangle value into a sine-like sweep.
inline float sineShape(float t) { return t * t * (3.0f - 2.0f * t); }

// A phase offset parameter (-180 to +180 degrees) in bipolar and period-two
// phase units: 0.5 gives 2 (no offset), 0 and 1 half a cycle.
inline float offsetOfDegrees(float x) { return 2.0f * x + 1.0f; }

} // namespace Zel::Q2::Lfo
