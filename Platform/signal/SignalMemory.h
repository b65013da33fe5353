#pragma once
#include <cstddef>

// Aligned arrays of doubles for the transforms, and filling them. Any thread.
namespace zel::signal {

// count doubles aligned for SIMD use, uninitialised; null when memory runs
// out (or count is 0).
double* allocDoubles(size_t count);
// Null does nothing.
void freeDoubles(double* data);
void fill(double* data, size_t count, double value);

} // namespace zel::signal
