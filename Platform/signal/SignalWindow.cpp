/*
 * Scales data in place by a symmetric Hann window: length 5 gives weights 0, 0.5, 1, 0.5, 0.
 */
#include "SignalWindow.h"

#include <cmath>
#include <numbers>

namespace zel::signal {

void applyHann(double* data, int32_t length)
{
    if (length < 2)
        return;
    const double step = 2.0 * std::numbers::pi / double(length - 1);
    for (int32_t k = 0; k < length; ++k)
        data[k] *= 0.5 - 0.5 * std::cos(step * double(k));
}

} // namespace zel::signal
