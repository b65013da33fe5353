#pragma once
// Measurements for the modulation effect tests: the delay of an output
// against its input by cross-correlating short windows, a delay curve over
// time, the period of such a curve, and a transfer estimate from noise.

#include "EffectSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace modtest {

using effecttest::kPi;

// Delay in samples (parabolic peak) of out around `at` against in: the lag
// in minLag..maxLag whose window of in best matches out[at..at+window).
inline double delayAt(const std::vector<float>& in, const std::vector<float>& out, int32_t at, int32_t window,
                      int32_t minLag, int32_t maxLag)
{
    std::vector<double> score(size_t(maxLag - minLag + 1), 0.0);
    for (int32_t lag = minLag; lag <= maxLag; ++lag) {
        double s = 0.0, e = 0.0;
        for (int32_t i = 0; i < window; ++i) {
            const double x = in[size_t(at + i - lag)];
            s += x * out[size_t(at + i)];
            e += x * x;
        }
        score[size_t(lag - minLag)] = e > 0.0 ? s / std::sqrt(e) : 0.0;
    }
    const size_t best = size_t(std::max_element(score.begin(), score.end()) - score.begin());
    double lag = double(minLag) + double(best);
    if (best > 0 && best + 1 < score.size()) {
        const double a = score[best - 1], b = score[best], c = score[best + 1];
        const double d = a - 2.0 * b + c;
        if (d < 0.0)
            lag += 0.5 * (a - c) / d;
    }
    return lag;
}

// Delay measured every `step` samples from `from` to `to` (window centred).
inline std::vector<double> delayCurve(const std::vector<float>& in, const std::vector<float>& out, int32_t from,
                                      int32_t to, int32_t step, int32_t minLag, int32_t maxLag, int32_t window = 256)
{
    std::vector<double> curve;
    for (int32_t at = from; at + window <= to; at += step)
        curve.push_back(delayAt(in, out, at, window, minLag, maxLag));
    return curve;
}

// Mean distance in curve points between upward crossings of the middle of
// the curve's range (linearly placed); 0 with fewer than two.
inline double curvePeriod(const std::vector<double>& curve)
{
    const auto [lo, hi] = std::minmax_element(curve.begin(), curve.end());
    const double mid = 0.5 * (*lo + *hi);
    std::vector<double> ups;
    for (size_t i = 1; i < curve.size(); ++i)
        if (curve[i - 1] < mid && curve[i] >= mid)
            ups.push_back(double(i - 1) + (mid - curve[i - 1]) / (curve[i] - curve[i - 1]));
    return ups.size() < 2 ? 0.0 : (ups.back() - ups.front()) / double(ups.size() - 1);
}

// |H(f)| of an LTI path from noise: segment-averaged cross spectrum over
// input power, Hann windows of 4096.
inline double transferAt(const std::vector<float>& in, const std::vector<float>& out, double f, double rate,
                         size_t from = 0)
{
    constexpr size_t n = 4096;
    std::complex<double> cross = 0.0;
    double power = 0.0;
    for (size_t start = from; start + n <= in.size(); start += n / 2) {
        std::complex<double> X = 0.0, Y = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n));
            const std::complex<double> e = std::polar(w, -2.0 * kPi * f * double(i) / rate);
            X += double(in[start + i]) * e;
            Y += double(out[start + i]) * e;
        }
        cross += Y * std::conj(X);
        power += std::norm(X);
    }
    return power > 0.0 ? std::abs(cross) / power : 0.0;
}

// The frequency in lo..hi (1 Hz steps) where |H| is lowest (or highest).
inline double extremeFrequency(const std::vector<float>& in, const std::vector<float>& out, double lo, double hi,
                               double rate, bool lowest)
{
    double best = lo, bestValue = lowest ? 1e30 : -1e30;
    for (double f = lo; f <= hi; f += 1.0) {
        const double h = transferAt(in, out, f, rate);
        if (lowest ? h < bestValue : h > bestValue) {
            bestValue = h;
            best = f;
        }
    }
    return best;
}

// Song positions (in quarters, bar start 0) of a stopped transport that set
// the lock target fmod(position x c2 + k, 2) - 1 of a synced LFO to t0, then
// each time 0.6 of a phase behind the last: every relocation makes the
// transport lock pull the LFO backwards.
inline std::vector<double> lockPullingBack(double c2, double k, double t0 = -0.5, int32_t count = 6)
{
    std::vector<double> positions;
    for (int32_t i = 0; i < count; ++i) {
        const double t = t0 - 0.6 * double(i);
        positions.push_back(std::fmod(std::fmod(t + 1.0 - k, 2.0) + 2.0, 2.0) / c2);
    }
    return positions;
}

} // namespace modtest
