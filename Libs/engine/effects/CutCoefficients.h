#pragma once
#include "DelayCurves.h"

#include <cmath>

namespace Zel::Q2 {

// The one-pole cut coefficient of a cut at hz, at most 1: cuts near or above
// the Nyquist frequency at low rates pass everything instead of blowing up.
inline float limitedCutCoefficient(float hz, float sampleRate)
{
    return std::fmin(onePoleCoefficient(hz / sampleRate), 1.0f);
}

// A high cut at hz for the normalised value x, off (1) above 0.99.
inline float highCutCoefficient(float x, float hz, float sampleRate)
{
    return x > 0.99f ? 1.0f : limitedCutCoefficient(hz, sampleRate);
}

} // namespace Zel::Q2
