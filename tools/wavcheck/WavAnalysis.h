#pragma once
// Level and pitch of recorded audio, for the host's end-to-end checks.
#include <algorithm>
#include <cmath>
#include <vector>

namespace wavcheck {

inline float peak(const float* x, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max(p, std::abs(x[i]));
    return p;
}

// Fundamental frequency of x by normalised autocorrelation between 50 and
// 2000 Hz: the shortest lag within 10 % of the best, refined by a parabola.
// 0 when the signal is silent.
inline double pitch(const float* x, int n, double rate)
{
    const int minLag = std::max(2, int(rate / 2000.0)), maxLag = std::min(n / 2, int(rate / 50.0));
    if (maxLag <= minLag + 2 || peak(x, n) < 1e-4f)
        return 0.0;
    std::vector<double> r(size_t(maxLag + 2), 0.0);
    const int len = n - maxLag - 1;
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0.0, e0 = 0.0, e1 = 0.0;
        for (int i = 0; i < len; ++i) {
            s += double(x[i]) * x[i + lag];
            e0 += double(x[i]) * x[i];
            e1 += double(x[i + lag]) * x[i + lag];
        }
        r[size_t(lag)] = e0 > 0 && e1 > 0 ? s / std::sqrt(e0 * e1) : 0.0;
    }
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[size_t(lag)]);
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double a = r[size_t(lag - 1)], b = r[size_t(lag)], c = r[size_t(lag + 1)];
        if (b >= 0.9 * best && b >= a && b >= c) {
            const double d = a - 2.0 * b + c;
            const double shift = d != 0.0 ? 0.5 * (a - c) / d : 0.0;
            return rate / (lag + shift);
        }
    }
    return 0.0;
}

} // namespace wavcheck
