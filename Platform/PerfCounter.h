#pragma once
#include <cstdint>

namespace zel::platform {

// Monotonic high-resolution counter and its ticks per second.
int64_t perfCounter();
int64_t perfFrequency();

// Tests replace the counter with their own clock; pass nullptr to restore.
using PerfCounterFn = int64_t (*)();
void setPerfCounterOverride(PerfCounterFn counter, int64_t frequency);

// Milliseconds since an arbitrary start, wrapping like a 32-bit tick count.
uint32_t tickCountMs();

} // namespace zel::platform
