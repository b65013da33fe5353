/*
 * Runs one channel through overlapped, windowed frames whose spectra a subclass may change.
 * process feeds each input sample into every active frame while reading back that frame's
 * previous, already transformed content. When a frame fills, transformFrame takes it to the
 * spectrum, calls processSpectrum, optionally spreads the phases and transforms back, so the
 * buffer then holds the next output. fftInPlace is the standalone radix-2 path. init must run
 * before process, because it allocates the window and buffers.
 */
#include "OverlapFFT.h"

#include "RealFft.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kPiF = 3.1415927f;

// One point turned by `delta` in polar form (single precision).
inline void turn(float* point, float delta)
{
    const float re = point[0];
    const float im = point[1];
    const float magnitude = std::sqrt(re * re + im * im);
    // A zero point skips atan2 and stays at zero.
    float angle = (re == 0.0f && im == 0.0f) ? 0.0f : std::atan2(im, re);
    angle += delta;
    if (angle > kPiF)
        angle -= 2.0f * kPiF;
    if (angle < -kPiF)
        angle += 2.0f * kPiF;
    point[0] = magnitude * std::cos(angle);
    point[1] = magnitude * std::sin(angle);
}

// The phase spread before an inverse transform.
void advancePhases(float* data, int32_t n, const float* offsets, float amount, int32_t startIndex)
{
    // !(amount > 0) also returns for a NaN amount.
    if (!offsets || !(amount > 0.0f))
        return;
    // Bins 0 and n/2 are never turned, so DC and Nyquist stay real. offsets is read at even
    // indices, following the interleaved layout.
    for (int32_t k = 1; k < n / 2; ++k) {
        // For example, startIndex 10 leaves bins 1 to 5 alone and starts at bin 6.
        if (2 * k <= startIndex)
            continue;
        const float delta = amount * offsets[2 * k];
        turn(data + 2 * k, delta);
        turn(data + 2 * (n - k), -delta);
    }
}

} // namespace

void fftInPlace(float* data, int32_t n, bool inverse, const float* offsets, float amount, int32_t startIndex)
{
    if (!data || n < 1)
        return;
    if (inverse)
        advancePhases(data, n, offsets, amount, startIndex);

    // Bit reversal on the real parts' indices.
    const int32_t size = 2 * n;
    // i and j count floats, two per point, and j is i's point index bit-reversed, times 2. For n =
    // 8, point 1 (float 2) swaps with point 4 (float 8). Only j > i swaps, so each pair swaps
    // once.
    for (int32_t i = 0, j = 0; i < size; i += 2) {
        if (j > i) {
            std::swap(data[i], data[j]);
            std::swap(data[i + 1], data[j + 1]);
        }
        int32_t m = n;
        while (m >= 2 && j >= m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }

    // Forward uses e^(−iθ) and inverse e^(+iθ). Neither divides by n, so forward then inverse
    // multiplies by n.
    const double sign = inverse ? 1.0 : -1.0;
    // s is half the butterfly span (1, 2, 4 … n/2), and the twiddle advances by π/s per m.
    for (int32_t s = 1; s < n; s *= 2) {
        const double theta = sign * 3.14159265358979323846 / double(s);
        const double stepRe = std::cos(theta);
        const double stepIm = std::sin(theta);
        double wRe = 1.0, wIm = 0.0;
        for (int32_t m = 0; m < s; ++m) {
            for (int32_t p = m; p < n; p += 2 * s) {
                float* a = data + 2 * p;
                float* b = data + 2 * (p + s);
                const double bRe = double(b[0]) * wRe - double(b[1]) * wIm;
                const double bIm = double(b[0]) * wIm + double(b[1]) * wRe;
                const double aRe = a[0];
                const double aIm = a[1];
                a[0] = float(aRe + bRe);
                a[1] = float(aIm + bIm);
                b[0] = float(aRe - bRe);
                b[1] = float(aIm - bIm);
            }
            const double t = wRe * stepRe - wIm * stepIm;
            wIm = wRe * stepIm + wIm * stepRe;
            wRe = t;
        }
    }
}

OverlapFFT::~OverlapFFT()
{
    zel::signal::releaseRealFft(spec);
    delete[] work;
    delete[] spectrum;
    delete[] windowValues;
    for (float* b : buffers)
        delete[] b;
}

void OverlapFFT::init()
{
    // Allocation happens only on the first init; later calls just clear the buffers and reset
    // positions.
    if (length != kLength) {
        length = kLength;
        delete[] windowValues;
        windowValues = new float[size_t(length)];
        // Both transforms are unscaled, together multiplying by n. The window is applied on input
        // and on output, and its 1/√n in each place cancels that. For the rest, 1 − cos squared
        // averages 1.5, three overlaps sum to 4.5, and 0.7071² halves that to about 2.25.
        const double scale = double(0.7071f) / std::sqrt(double(length));
        for (int32_t t = 0; t < length; ++t)
            windowValues[t] =
                float((1.0 - std::cos(2.0 * 3.14159265358979323846 * double(t) / double(length))) * scale);
        // All kMaxFrames buffers are allocated although init sets count to 3. Each holds 2 ×
        // length floats of interleaved complex points.
        for (float*& b : buffers) {
            delete[] b;
            b = new float[size_t(2 * length)];
        }
        // Only Kit plans the kit transform. Radix2 leaves spec null, which sends transformFrame to
        // fftInPlace.
        if (transform == Transform::Kit && !spec) {
            spec = zel::signal::createRealFft(11); // 2048 points
            work = new double[size_t(length)];
            spectrum = new double[size_t(length + 2)];
        }
    }
    count = 3;
    for (int32_t k = 0; k < kMaxFrames; ++k) {
        std::memset(buffers[k], 0, sizeof(float) * size_t(2 * length));
        // Frames start a third apart, at positions 0, 682 and 1365 for 2048; the unused fourth
        // starts at 0.
        positions[k] = k < count ? k * length / count : 0;
    }
}

void OverlapFFT::process(float** inputs, float** outputs, int32_t frames)
{
    if (frames <= 0)
        return;
    const float* in = inputs[0];
    float* outA = outputs[0];
    float* outB = outputs[1];
    const float* w = windowValues;
    for (int32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        float total = 0.0f;
        for (int32_t f = 0; f < count; ++f) {
            float* frame = buffers[f];
            int32_t j = positions[f];
            // y is the frame's output from its last transform, read before the slot takes new
            // windowed input. A frame's samples come back out one full length after they went in.
            const float y = frame[2 * j];
            frame[2 * j] = w[j] * x;
            frame[2 * j + 1] = 0.0f;
            total += w[j] * y;
            if (++j == length) {
                transformFrame(frame);
                j = 0;
            }
            positions[f] = j;
        }
        outA[i] = total;
        outB[i] = total;
    }
}

void OverlapFFT::transformFrame(float* frame)
{
    const int32_t n = length;
    if (!spec) {
        fftInPlace(frame, n, false);
        processSpectrum(frame, n);
        fftInPlace(frame, n, true, phaseOffsets, phaseAmount, phaseStartIndex);
        return;
    }
    // Forward: the kit scales by 1/n; the hook sees the unscaled bins.
    for (int32_t t = 0; t < n; ++t)
        work[t] = frame[2 * t];
    zel::signal::realFftForward(spec, work, spectrum);
    const double scale = double(n);
    // Multiplying by n gives the unscaled bins fftInPlace would produce.
    for (int32_t k = 0; k <= n / 2; ++k) {
        frame[2 * k] = float(spectrum[2 * k] * scale);
        frame[2 * k + 1] = float(spectrum[2 * k + 1] * scale);
    }
    // The upper half is filled with conjugates of the lower half, as a real input's spectrum is,
    // so processSpectrum sees all n bins on either path.
    for (int32_t k = n / 2 + 1; k < n; ++k) {
        frame[2 * k] = frame[2 * (n - k)];
        frame[2 * k + 1] = -frame[2 * (n - k) + 1];
    }
    processSpectrum(frame, n);
    advancePhases(frame, n, phaseOffsets, phaseAmount, phaseStartIndex);
    // The real part of the full inverse is the inverse of the Hermitian part.
    for (int32_t k = 0; k <= n / 2; ++k) {
        // Bins 0 and n/2 pair with themselves, so their imaginary parts average to zero, as the
        // real inverse needs.
        const int32_t m = k == 0 ? 0 : n - k;
        spectrum[2 * k] = 0.5 * (double(frame[2 * k]) + double(frame[2 * m]));
        spectrum[2 * k + 1] = 0.5 * (double(frame[2 * k + 1]) - double(frame[2 * m + 1]));
    }
    zel::signal::realFftInverse(spec, spectrum, work);
    for (int32_t t = 0; t < n; ++t) {
        frame[2 * t] = float(work[t]);
        frame[2 * t + 1] = 0.0f;
    }
}

} // namespace Zel::Q2
