#pragma once
// Measures the pitch-correction tests share: the pitch of a stretch of
// output and the centre of its spectral envelope, both by the test's own
// estimators.

#include "../../players/analysis/VoiceSignals.h"
#include "../EffectSignals.h"

#include <cmath>
#include <complex>
#include <vector>

namespace pitchtest {

// Frequency (Hz) of the last `seconds` of x, searched between lo and hi Hz.
inline double tailFrequency(const std::vector<float>& x, double rate, double seconds, double lo = 60.0,
                            double hi = 1200.0)
{
    const size_t length = size_t(seconds * rate);
    const size_t window = length / 2;
    return voicetest::frequencyOf(x, rate, x.size() - length, window, lo, hi);
}

// Power-weighted mean frequency of the harmonics of f0 between lo and hi Hz
// in x[from..]: where the spectral envelope has its weight.
inline double envelopeCentre(const std::vector<float>& x, double f0, double rate, size_t from, double lo, double hi)
{
    double sum = 0.0, weighted = 0.0;
    for (double f = f0; f < hi; f += f0) {
        if (f < lo)
            continue;
        const double a = effecttest::amplitudeAt(x, f, rate, from);
        sum += a * a;
        weighted += a * a * f;
    }
    return sum > 0.0 ? weighted / sum : 0.0;
}

// Gain in dB at hz of a biquad y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
inline double biquadGainDb(double b0, double b1, double b2, double a1, double a2, double hz, double rate)
{
    const std::complex<double> z = std::polar(1.0, -2.0 * voicetest::kPi * hz / rate);
    const std::complex<double> h = (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    return 20.0 * std::log10(std::abs(h));
}

inline double semitones(double ratio) { return 12.0 * std::log2(ratio); }

} // namespace pitchtest
