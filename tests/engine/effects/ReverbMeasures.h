#pragma once
// Decay and level measures of impulse responses for the reverb tests.

#include <cmath>
#include <cstdint>
#include <vector>

namespace reverb_test {

// Reverberation time from the energy decay curve (backward integration):
// twice the time the curve takes from -5 dB to -35 dB. Negative when the
// curve never gets that low.
inline double t30(const std::vector<float>& response, double sampleRate, size_t from = 0)
{
    std::vector<double> curve(response.size() + 1, 0.0);
    for (size_t i = response.size(); i-- > from;)
        curve[i] = curve[i + 1] + double(response[i]) * double(response[i]);
    const double total = curve[from];
    if (!(total > 0.0))
        return -1.0;
    double t5 = -1.0, t35 = -1.0;
    for (size_t i = from; i < response.size(); ++i) {
        const double db = 10.0 * std::log10(curve[i] / total);
        if (t5 < 0.0 && db <= -5.0)
            t5 = double(i - from);
        if (db <= -35.0) {
            t35 = double(i - from);
            break;
        }
    }
    if (t5 < 0.0 || t35 < 0.0)
        return -1.0;
    return 2.0 * (t35 - t5) / sampleRate;
}

// Energy of x[from, to).
inline double energy(const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        e += double(x[i]) * double(x[i]);
    return e;
}

// Root mean square of x[from, to).
inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    return to > from ? std::sqrt(energy(x, from, to) / double(to - from)) : 0.0;
}

} // namespace reverb_test
