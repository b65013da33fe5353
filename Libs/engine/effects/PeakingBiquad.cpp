/*
 * Computes the peaking biquad's coefficients in the standard cookbook form, all divided by a0,
 * from centre frequency, linear gain and sample rate.
 */
#include "PeakingBiquad.h"

#include <cmath>

namespace Zel::Q2 {

void PeakingBiquad::design(float frequency, float gain, float sampleRate, bool reset)
{
    const float omega = 6.2831855f * frequency / sampleRate;
    // Fixed bandwidth: sin(omega)/(2Q) with Q = 0.8.
    const float alpha = 0.625f * std::sin(omega);
    const float A = std::sqrt(gain);
    const float a0 = 1.0f + alpha / A;
    b0 = (1.0f + alpha * A) / a0;
    b1 = a1 = -2.0f * std::cos(omega) / a0;
    b2 = (1.0f - alpha * A) / a0;
    a2 = (1.0f - alpha / A) / a0;
    if (reset)
        state1 = state2 = 0.0f;
}

} // namespace Zel::Q2
