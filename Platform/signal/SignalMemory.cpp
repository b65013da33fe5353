/*
 * Wraps FFTW's aligned allocator and std::fill; count 0 returns null without allocating, and
 * freeing null is skipped.
 */
#include "SignalMemory.h"

#include <algorithm>
#include <fftw3.h>

namespace zel::signal {

double* allocDoubles(size_t count)
{
    return count == 0 ? nullptr : fftw_alloc_real(count);
}

void freeDoubles(double* data)
{
    if (data)
        fftw_free(data);
}

void fill(double* data, size_t count, double value) { std::fill(data, data + count, value); }

} // namespace zel::signal
