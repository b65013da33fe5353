/*
 * Draws a normal deviate with the polar method from pairs of uniform draws scaled to −1..1, then
 * returns its magnitude times 0.6.
 */
#include "GaussianRandom.h"

#include <cmath>

namespace Zel::Q2 {

float gaussianRandom(zel::Random15& random)
{
    constexpr float kScale = 1.0f / float(zel::Random15::kMax);
    float a = 0.0f;
    float s = 0.0f;
    do {
        a = float(2 * random.next()) * kScale - 1.0f;
        const float b = float(2 * random.next()) * kScale - 1.0f;
        s = a * a + b * b;
    } while (s >= 1.0f || s <= 0.0f);
    const double g = std::fabs(double(a) * std::sqrt(-2.0 * std::log(double(s)) / double(s)) * 0.6);
    if (g > 1.0)
        return float(random.next()) * kScale;
    return float(g);
}

} // namespace Zel::Q2
