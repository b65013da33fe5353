/*
 * Builds the table behind StepImpulse::table(): a windowed sinc of kSize points is padded,
 * transformed with the local radix-2 FFT, turned into a minimum-phase impulse through its real
 * cepstrum, and then split into kPhases interleaved phases, each scaled to sum to 1. The table is
 * built once, on the first call.
 */
#include "StepImpulse.h"

#include <cmath>
#include <complex>
#include <vector>

namespace Zel::Q2 {

namespace {

using Complex = std::complex<double>;

// In-place radix-2 transform; inverse divides by the size.
void fft(std::vector<Complex>& a, bool inverse)
{
    // n must be a power of two; buildTable passes 8 * 2048 = 16384 points.
    const size_t n = a.size();
    // j walks the bit-reversed counterpart of i (for n = 8: i = 1, 2, 3 gives j = 4, 2, 6), so
    // this loop puts the input into bit-reversed order.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once instead of swapping it back.
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        // The forward transform uses the negative exponent and the inverse the positive one; the
        // inverse's 1/n comes after all stages.
        const double angle = 2.0 * M_PI / double(len) * (inverse ? 1.0 : -1.0);
        const Complex step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            Complex w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k];
                const Complex v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    if (inverse)
        for (Complex& x : a)
            x /= double(n);
}

// A Blackman-windowed sinc below 0.9 of the output Nyquist rate, made
// minimum-phase through its real cepstrum, each phase scaled to sum 1.
std::vector<float> buildTable()
{
    constexpr int32_t n = StepImpulse::kSize;
    // Only the first n points get values and the other 7n stay zero, so the cepstrum is taken on a
    // 16384-point grid.
    constexpr size_t big = 8 * n;
    std::vector<Complex> spectrum(big);
    for (int32_t i = 0; i < n; ++i) {
        // The sinc is centred on point n/2 = 1024, and its zero crossings fall every 64 / 0.9 ≈
        // 71.1 points; at i = 1024, t = 0 and the sinc is 1.
        const double t = double(i - n / 2) / StepImpulse::kPhases * 0.9;
        const double sinc = t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
        const double x = double(i) / double(n - 1);
        const double window = 0.42 - 0.5 * std::cos(2.0 * M_PI * x) + 0.08 * std::cos(4.0 * M_PI * x);
        spectrum[size_t(i)] = sinc * window;
    }
    fft(spectrum, false);
    // The 1e-12 keeps log finite where the magnitude is zero.
    for (Complex& x : spectrum)
        x = std::log(std::abs(x) + 1e-12);
    fft(spectrum, true);
    // Folding the real cepstrum keeps index 0 and index big/2, doubles the causal half and zeroes
    // the anti-causal half, which turns the log spectrum into that of the minimum-phase impulse
    // with the same magnitude.
    for (size_t i = 1; i < big / 2; ++i) {
        spectrum[i] *= 2.0;
        spectrum[big - i] = 0.0;
    }
    fft(spectrum, false);
    for (Complex& x : spectrum)
        x = std::exp(x);
    // After exp and the inverse transform, only the first n real values are read; they are the
    // minimum-phase impulse.
    fft(spectrum, true);

    std::vector<float> table(static_cast<size_t>(n));
    // Phase p owns points p, p + 64, p + 128, ... (32 taps), and dividing by their sum makes each
    // phase's taps total exactly 1.
    for (int32_t p = 0; p < StepImpulse::kPhases; ++p) {
        double sum = 0.0;
        for (int32_t t = 0; t < StepImpulse::kTaps; ++t)
            sum += spectrum[size_t(t * StepImpulse::kPhases + p)].real();
        for (int32_t t = 0; t < StepImpulse::kTaps; ++t) {
            const size_t i = size_t(t * StepImpulse::kPhases + p);
            table[i] = float(spectrum[i].real() / sum);
        }
    }
    return table;
}

} // namespace

const float* StepImpulse::table()
{
    // A function-local static, so the build runs once, and concurrent first callers wait for it
    // under the language's rule for static initialization.
    static const std::vector<float> built = buildTable();
    return built.data();
}

} // namespace Zel::Q2
