/*
 * Computes a Hann window once per size, then finds each frame's pitch period as a strong peak of
 * its window-weighted autocorrelation, normalised by the frame's windowed energy. resize must run
 * before analyse. analyse reuses the windowed and correlation buffers and writes the refined peak
 * heights back into the correlation array.
 */
#include "PitchTracker.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

void PitchTracker::resize(int32_t n, int32_t m)
{
    windowLength = std::max(n, 0);
    lags = std::max(m, 0);
    windowed = std::make_unique<float[]>(size_t(windowLength) + 1);
    window = std::make_unique<float[]>(size_t(windowLength) + 1);
    corr = std::make_unique<float[]>(size_t(lags) + 1);
    // The angle is advanced before use, so index i gets the angle of i + 1 and both ends stay
    // above zero; for example N = 3 gives 0.5, 1, 0.5.
    const float step = 6.2831855f / float(windowLength + 1);
    double angle = 0.0;
    for (int32_t i = 0; i < windowLength; ++i) {
        angle += double(step);
        window[size_t(i)] = float(0.5 - 0.5 * std::cos(angle));
    }
}

float PitchTracker::analyse(const float* x, int32_t lagCount, float* confidence)
{
    const int32_t n = windowLength;
    const int32_t limit = std::min(lagCount, lags + 1);
    float energy = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
        windowed[size_t(k)] = window[size_t(k)] * x[k];
        energy += windowed[size_t(k)] * x[k];
    }
    // The energy is a sum of weighted squares, so it is never negative. When it is zero, scale is
    // 0, every correlation is 0 and the confidence is 0.
    const float scale = energy > 0.0f ? 1.0f / energy : energy;
    float* c = corr.get();
    if (lags >= 2)
        c[2] = 0.0f;
    for (int32_t i = 3; i < limit; ++i) {
        float sum = 0.0f;
        for (int32_t k = 0; k < n; ++k)
            sum += windowed[size_t(k)] * x[k + i];
        c[i] = scale * sum;
    }
    float bestConfidence = 0.0f;
    float bestLag = 0.0f;
    // Peaks count only after the correlation has once gone negative, which skips the lobe around
    // lag 0.
    bool armed = false;
    for (int32_t i = 4; i < limit; ++i) {
        if (!armed) {
            armed = c[i] < 0.0f;
            continue;
        }
        const float a = c[i - 2], e = c[i - 1], d = c[i];
        if (!(e > a && e > d && e > 0.7f * bestConfidence))
            continue;
        // A parabola through the three points refines the peak; for example a = 0.2, e = 0.9, d =
        // 0.6 at i = 10 gives lag 9.2 and height 0.92.
        const float f = 1.0f / (2.0f * e - d - a);
        const float height = e + (d - a) * (d - a) * 0.125f * f;
        c[i - 1] = height;
        const float value = std::min(height, 1.0f);
        const float lag = float(i - 1) + (d - a) * 0.5f * f;
        // A lag longer than the best so far must beat it by more: doubling the lag scales its
        // value by about 0.9. The unbiased value is what gets stored.
        const float bias = bestLag > 0.0f ? 1.0f - 0.15f * std::log(lag / bestLag) : 1.0f;
        if (bestConfidence < bias * value) {
            bestConfidence = value;
            bestLag = lag;
        }
    }
    if (confidence)
        *confidence = bestConfidence;
    return bestLag > 0.0f ? bestLag : float(lagCount);
}

} // namespace Zel::Q2
