/*
 * Gates one channel's spectrum frame by frame. reset reinitialises the base class and the per-bin
 * state. processSpectrum measures each bin's power and advances the dissolve LFO. It then scales
 * the bin in place by a smoothed gain, or zeroes it.
 */
#include "SpectralOverlapFFT.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Zel::Q2 {

void SpectralOverlapFFT::reset(float sampleRate, zel::Random15* generator)
{
    init();
    // Gains start at 1 so the first frames pass unchanged instead of fading in.
    std::fill(std::begin(power), std::end(power), 1.0f);
    std::fill(std::begin(gains), std::end(gains), 1.0f);
    std::fill(std::begin(dissolveFlags), std::end(dissolveFlags), uint8_t(0));
    lfoPhase = 0.0f;
    inverseSampleRate = 1.0f / sampleRate;
    random = generator;
}

void SpectralOverlapFFT::processSpectrum(float* X, int32_t n)
{
    if (n < 2 * kBins)
        return;
    const Settings& s = settings;
    for (int32_t m = 0; m < kBins; ++m)
        power[m] = X[2 * m] * X[2 * m] + X[2 * m + 1] * X[2 * m + 1];

    lfoPhase += s.increment;
    if (lfoPhase > 1.0f) {
        lfoPhase -= 1.0f;
        // A new mask is drawn at each wrap; without a generator every flag clears.
        for (uint8_t& f : dissolveFlags)
            f = random && random->nextUnit() < s.dissolve ? 1 : 0;
    }

    const float binHz = 2.0f / (4096.0f * inverseSampleRate); // per spectrum index
    for (int32_t m = 0; m < kBins; ++m) {
        const int32_t k = 2 * m;
        // With low > high the range is inverted: only indices strictly between high and low are
        // removed.
        const bool removed = s.low <= s.high ? (k < s.low || k > s.high) : (k > s.high && k < s.low);
        float gain = 0.0f;
        if (!removed) {
            float target = 1.0f;
            if (power[m] < s.minPower)
                target = 1e-8f;
            else if (power[m] > s.maxPower)
                target = s.maxPower / power[m];
            if (dissolveFlags[m])
                target = 1e-8f;
            float& g = gains[m];
            // One-pole smoothing, using the attack coefficient when the gain rises and release
            // when it falls.
            g += (target - g) * (target > g ? s.attack : s.release);
            gain = g;
            if (s.harmonize) {
                const float f = float(k) * 0.5f * binHz;
                float h = 0.0f;
                // Below the root, h counts octaves down. Above it, h is the distance to the
                // nearest harmonic as a fraction of the root, so with root 220, 440 Hz gives 0 and
                // 330 Hz gives 0.5.
                if (f < s.root) {
                    h = std::log2(s.root / std::max(f, 1e-3f));
                } else if (f > s.root) {
                    h = std::fmod(f / s.root, 1.0f);
                    if (h > 0.5f)
                        h = 1.0f - h;
                }
                if (h > s.threshold)
                    gain = 0.0f;
            }
        }
        X[k] *= gain;
        X[k + 1] *= gain;
        X[4094 - k] *= gain;
        X[4095 - k] *= gain;
    }
}

} // namespace Zel::Q2
