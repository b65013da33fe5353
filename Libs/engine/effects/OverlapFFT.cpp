#include "OverlapFFT.h"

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
    float angle = (re == 0.0f && im == 0.0f) ? 0.0f : std::atan2(im, re);
    angle += delta;
    if (angle > kPiF)
        angle -= 2.0f * kPiF;
    if (angle < -kPiF)
        angle += 2.0f * kPiF;
    point[0] = magnitude * std::cos(angle);
    point[1] = magnitude * std::sin(angle);
}

} // namespace

void fftInPlace(float* data, int32_t n, bool inverse, const float* offsets, float amount, int32_t startIndex)
{
    if (!data || n < 1)
        return;
    if (inverse && offsets && amount > 0.0f) {
        for (int32_t k = 1; k < n / 2; ++k) {
            if (2 * k <= startIndex)
                continue;
            const float delta = amount * offsets[2 * k];
            turn(data + 2 * k, delta);
            turn(data + 2 * (n - k), -delta);
        }
    }

    // Bit reversal on the real parts' indices.
    const int32_t size = 2 * n;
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

    const double sign = inverse ? 1.0 : -1.0;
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
    delete[] windowValues;
    for (float* b : buffers)
        delete[] b;
}

void OverlapFFT::init()
{
    if (length != kLength) {
        length = kLength;
        delete[] windowValues;
        windowValues = new float[size_t(length)];
        const double scale = double(0.7071f) / std::sqrt(double(length));
        for (int32_t t = 0; t < length; ++t)
            windowValues[t] =
                float((1.0 - std::cos(2.0 * 3.14159265358979323846 * double(t) / double(length))) * scale);
        for (float*& b : buffers) {
            delete[] b;
            b = new float[size_t(2 * length)];
        }
    }
    count = 3;
    for (int32_t k = 0; k < kMaxFrames; ++k) {
        std::memset(buffers[k], 0, sizeof(float) * size_t(2 * length));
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
            const float y = frame[2 * j];
            frame[2 * j] = w[j] * x;
            frame[2 * j + 1] = 0.0f;
            total += w[j] * y;
            if (++j == length) {
                fftInPlace(frame, length, false);
                processSpectrum(frame, length);
                fftInPlace(frame, length, true, phaseOffsets, phaseAmount, phaseStartIndex);
                j = 0;
            }
            positions[f] = j;
        }
        outA[i] = total;
        outB[i] = total;
    }
}

} // namespace Zel::Q2
