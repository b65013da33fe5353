#pragma once
#include <cstddef>
#include <cstdint>

namespace zel::signal {

// A real double-precision FFT of n = 2^order points. The spectrum holds the
// n/2 + 1 complex bins with real and imaginary parts interleaved (n + 2
// doubles). The forward transform is scaled by 1/n, the inverse is not.
//
// Setting up and releasing run under one process-wide lock (the planner is
// not thread-safe) and never touch caller arrays; a spec may then be used
// by one thread at a time, which may differ from the one that made it.
struct RealFftSpec;

// Null for an order outside 1..24 or when the plan cannot be made.
// workSize (when given) receives the bytes of work buffer the transforms
// take; this implementation needs none and answers 0.
RealFftSpec* createRealFft(int32_t order, size_t* workSize = nullptr);
// Null does nothing.
void releaseRealFft(RealFftSpec* spec);
int32_t realFftLength(const RealFftSpec* spec);

// n values -> n + 2. src and dst may be the same array (dst then holds
// n + 2 values). work may be null.
void realFftForward(RealFftSpec* spec, const double* src, double* dst, void* work = nullptr);
// n + 2 values -> n.
void realFftInverse(RealFftSpec* spec, const double* src, double* dst, void* work = nullptr);

} // namespace zel::signal
