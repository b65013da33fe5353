#pragma once
#include "zelRandom.h"

namespace Zel::Q2 {

// The magnitude of a normal deviate with standard deviation 0.6, folded
// into 0..1 (a value beyond 1 is replaced by a uniform draw), from the
// caller's generator. The random source of humanize and randomize.
float gaussianRandom(zel::Random15& random);

} // namespace Zel::Q2
