#pragma once
#include <cstdint>

namespace zel::signal {

// Multiplies length values in place by the Hann window over length points,
// w[k] = 0.5 - 0.5 cos(2 pi k / (length - 1)); a window of one point is 1.
void applyHann(double* data, int32_t length);

} // namespace zel::signal
