#pragma once
#include <algorithm>
#include <cstdint>

namespace Zel::Q2::StepMath {

// Option index of a normalised value on a list of steps + 1 options:
// min(int(x * steps + 0.5), steps).
inline int32_t optionIndex(float x, int32_t steps) { return std::min(int32_t(x * float(steps) + 0.5f), steps); }

// k mod n in 0..n-1 for any k (song positions before the bar are negative).
inline int32_t wrap(int64_t k, int32_t n) { return int32_t(((k % n) + n) % n); }

} // namespace Zel::Q2::StepMath
