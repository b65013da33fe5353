/*
 * Wraps FFTW real-to-complex and complex-to-real plans of power-of-two length behind an opaque
 * spec. createRealFft allocates FFTW-aligned time and bin arrays and plans both directions over
 * them. The transforms copy caller data into those arrays, run a plan and copy the result out.
 * Planning and plan destruction share one mutex, while execution takes no lock.
 */
#include "RealFft.h"

#include <algorithm>
#include <fftw3.h>
#include <mutex>

namespace zel::signal {

namespace {

std::mutex& plannerMutex()
{
    // A function-local static is built on first use, so it exists whatever order other statics
    // start in.
    static std::mutex m;
    return m;
}

} // namespace

// The plans run on the spec's own aligned buffers; callers' arrays are
// copied in and out.
struct RealFftSpec {
    int32_t n = 0;
    double* time = nullptr;
    fftw_complex* bins = nullptr;
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
};

RealFftSpec* createRealFft(int32_t order, size_t* workSize)
{
    if (workSize)
        *workSize = 0;
    if (order < 1 || order > 24)
        return nullptr;
    auto* spec = new RealFftSpec;
    spec->n = 1 << order;
    spec->time = fftw_alloc_real(size_t(spec->n));
    // n/2 + 1 bins: order 10 gives n = 1024 and 513 bins.
    spec->bins = fftw_alloc_complex(size_t(spec->n / 2 + 1));
    if (spec->time && spec->bins) {
        std::lock_guard<std::mutex> lock(plannerMutex());
        // FFTW_ESTIMATE leaves the arrays alone while planning.
        spec->forward = fftw_plan_dft_r2c_1d(spec->n, spec->time, spec->bins, FFTW_ESTIMATE);
        spec->inverse = fftw_plan_dft_c2r_1d(spec->n, spec->bins, spec->time, FFTW_ESTIMATE);
    }
    // Also covers a failed allocation, since planning is then skipped; releaseRealFft destroys
    // only the plans that exist.
    if (!spec->forward || !spec->inverse) {
        releaseRealFft(spec);
        return nullptr;
    }
    return spec;
}

void releaseRealFft(RealFftSpec* spec)
{
    if (!spec)
        return;
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        if (spec->forward)
            fftw_destroy_plan(spec->forward);
        if (spec->inverse)
            fftw_destroy_plan(spec->inverse);
    }
    fftw_free(spec->time);
    fftw_free(spec->bins);
    delete spec;
}

int32_t realFftLength(const RealFftSpec* spec) { return spec ? spec->n : 0; }

void realFftForward(RealFftSpec* spec, const double* src, double* dst, void*)
{
    const int32_t n = spec->n;
    std::copy(src, src + n, spec->time);
    fftw_execute(spec->forward);
    // FFTW's unscaled c2r plan multiplies by n, so scaling the forward by 1/n makes
    // inverse(forward(x)) return x.
    const double scale = 1.0 / double(n);
    for (int32_t k = 0; k <= n / 2; ++k) {
        dst[2 * k] = spec->bins[k][0] * scale;
        dst[2 * k + 1] = spec->bins[k][1] * scale;
    }
}

void realFftInverse(RealFftSpec* spec, const double* src, double* dst, void*)
{
    const int32_t n = spec->n;
    // All n + 2 source values are read before dst is written, which lets src and dst share an
    // array.
    for (int32_t k = 0; k <= n / 2; ++k) {
        spec->bins[k][0] = src[2 * k];
        spec->bins[k][1] = src[2 * k + 1];
    }
    // The complex-to-real plan overwrites bins; they are refilled every call.
    fftw_execute(spec->inverse);
    std::copy(spec->time, spec->time + n, dst);
}

} // namespace zel::signal
