#pragma once
// Voice-like test signals and the tests' own pitch measure: glottal-like
// pulse trains through formant resonators, sines, and a period estimate by
// normalised autocorrelation that knows nothing of the code under test.

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace voicetest {

constexpr double kPi = 3.14159265358979323846;

// Two-pole resonator at a centre frequency with a bandwidth, unity gain near
// the centre.
struct Resonator {
    double a1 = 0, a2 = 0, g = 0, y1 = 0, y2 = 0;
    Resonator(double hz, double bandwidth, double rate)
    {
        const double r = std::exp(-kPi * bandwidth / rate);
        a1 = 2.0 * r * std::cos(2.0 * kPi * hz / rate);
        a2 = -r * r;
        g = 1.0 - r;
    }
    double tick(double x)
    {
        const double y = g * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A pulse train at f0 (fractional periods placed by linear split), smoothed
// by two one-pole low-passes like a glottal flow derivative, through
// formants (Hz) in cascade; scaled to a peak of `peak`.
inline std::vector<float> voice(double f0, double rate, int32_t frames, std::vector<double> formants = {700, 1220, 2600},
                                double peak = 0.5)
{
    std::vector<double> x(size_t(frames), 0.0);
    const double period = rate / f0;
    for (double t = 0.0; t < double(frames - 1); t += period) {
        const size_t i = size_t(t);
        const double f = t - double(i);
        x[i] += 1.0 - f;
        x[i + 1] += f;
    }
    double s1 = 0, s2 = 0, prev = 0;
    std::vector<Resonator> bank;
    for (double hz : formants)
        bank.emplace_back(hz, 80.0 + 0.05 * hz, rate);
    double top = 1e-12;
    for (double& v : x) {
        s1 += 0.35 * (v - s1);
        s2 += 0.35 * (s1 - s2);
        double y = s2 - prev; // differentiated: no DC
        prev = s2;
        for (Resonator& r : bank)
            y = r.tick(y) * 4.0;
        v = y;
        top = std::max(top, std::fabs(y));
    }
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = float(peak * x[i] / top);
    return out;
}

inline std::vector<float> tone(double hz, double rate, int32_t frames, double amplitude = 0.5)
{
    std::vector<float> out(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        out[size_t(i)] = float(amplitude * std::sin(2.0 * kPi * hz * double(i) / rate));
    return out;
}

// Period in samples of x[from .. from + length) by normalised autocorrelation:
// the shortest lag whose value reaches 90 % of the best one in minLag..maxLag,
// refined by a parabola. 0 when the stretch is silent.
inline double periodOf(const std::vector<float>& x, size_t from, size_t length, int32_t minLag, int32_t maxLag)
{
    std::vector<double> r(size_t(maxLag) + 2, 0.0);
    double e0 = 0;
    for (size_t k = 0; k < length; ++k)
        e0 += double(x[from + k]) * x[from + k];
    if (e0 <= 0)
        return 0.0;
    for (int32_t lag = std::max(minLag - 1, 1); lag <= maxLag + 1; ++lag) {
        double s = 0, e1 = 0;
        for (size_t k = 0; k < length; ++k) {
            s += double(x[from + k]) * x[from + k + size_t(lag)];
            e1 += double(x[from + k + size_t(lag)]) * x[from + k + size_t(lag)];
        }
        r[size_t(lag)] = s / std::sqrt(e0 * e1 + 1e-30);
    }
    double best = 0;
    for (int32_t lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[size_t(lag)]);
    for (int32_t lag = minLag; lag <= maxLag; ++lag) {
        const double a = r[size_t(lag) - 1], b = r[size_t(lag)], c = r[size_t(lag) + 1];
        if (b >= 0.9 * best && b >= a && b >= c) {
            const double bend = a - 2 * b + c;
            return double(lag) + (bend != 0 ? 0.5 * (a - c) / bend : 0.0);
        }
    }
    return 0.0;
}

// Frequency of x[from .. from + length) in Hz, searched between lo and hi Hz.
inline double frequencyOf(const std::vector<float>& x, double rate, size_t from, size_t length, double lo, double hi)
{
    const double p = periodOf(x, from, length, int32_t(rate / hi), int32_t(rate / lo) + 1);
    return p > 0 ? rate / p : 0.0;
}

} // namespace voicetest
