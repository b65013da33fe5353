/*
 * Builds a pitch period curve with one point per 256 frames. Above 15 kHz the signal is filtered,
 * decimated and read by a long or a short PitchTracker window. Otherwise a windowed
 * autocorrelation runs on the raw signal. Both paths feed Curve::add, and computePitchAnalysis
 * copies the curve into a fixed-size array.
 */
#include "PitchCurve.h"

#include "PitchTracker.h"
#include "WarpedHalfbandFilter.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Zel::Q2 {

namespace {

using Point = PitchAnalysis::PitchPoint;

constexpr int32_t kStep = 256;

// The curve under construction: jump marks and the repair of single-point
// octave errors look back at the two previous points.
struct Curve {
    std::vector<Point> points;

    float previousPeriod(float first) const { return points.empty() ? first : points.back().period; }

    void add(Point p, float highFactor, bool needsConfidence, bool averageRepair)
    {
        const size_t n = points.size();
        if (n >= 1) {
            Point& prev = points[n - 1];
            // A period jump above 25% up or below 80% down, or a NaN period, flips the sign of the
            // previous confidence and keeps its size.
            if (p.period > 1.25f * prev.period || !(p.period >= 0.8f * prev.period))
                prev.confidence = -prev.confidence;
        }
        if (n >= 2) {
            Point& prev = points[n - 1];
            const float P = points[n - 2].period, L = prev.period, K = p.period;
            // With P = K = 100, L = 40 is a spike and is replaced by 100, either as the earlier
            // point or as the mean of both neighbours.
            const bool spike = (L < 0.55f * P && L < 0.55f * K) || (L > highFactor * P && L > highFactor * K);
            if (spike && (!needsConfidence || std::fabs(prev.confidence) > 0.25f))
                prev.period = averageRepair ? 0.5f * (P + K) : P;
        }
        points.push_back(p);
    }
};

void trackDecimated(Curve& curve, const float* signal, int32_t frames, float rate)
{
    // D is 6 at both 44.1 and 48 kHz. Step d starts at d × 256 / D in the decimated signal.
    const int32_t D = std::max(int32_t(rate / 7200.0f), 1);
    const std::vector<float> y = decimateForPitch(signal, frames, D);
    const int32_t F = int32_t(y.size());
    const float E = 75.0f * float(D);
    PitchTracker longTracker, shortTracker;
    longTracker.resize(270, 240);
    shortTracker.resize(85, 75);
    bool useLong = true;
    for (int32_t d = 0;; ++d) {
        const int32_t q = (kStep * d) / D;
        Point p{0.0f, 0.0f};
        const bool everyEighth = d % 8 == 0;
        // Every eighth step runs the long window and moves to the short one while the period is at
        // most E / 2, 37.5 decimated samples. A step whose window would pass the end stops the
        // curve, so a too-short signal yields the single point E.
        if (everyEighth || useLong) {
            if (q + 510 >= F)
                break;
            p.period = longTracker.analyse(y.data() + q, 240, &p.confidence) * float(D);
            if (everyEighth)
                useLong = p.period > E / 2.0f;
        }
        if (!useLong) {
            if (q + 160 >= F)
                break;
            p.period = shortTracker.analyse(y.data() + q, 75, &p.confidence) * float(D);
        }
        // Below 0.01 confidence, a step repeats the previous period (3 for the first step) with
        // confidence 0.
        if (p.confidence < 0.01f) {
            p.period = curve.previousPeriod(3.0f);
            p.confidence = 0.0f;
        }
        curve.add(p, 1.82f, true, false);
    }
    if (curve.points.empty())
        curve.points.push_back({E, 0.0f});
}

void trackDirect(Curve& curve, const float* x, int32_t frames, float rate)
{
    const int32_t G = int32_t(rate / 1100.0f), Q = int32_t(rate / 70.0f);
    // Lags run from rate / 1100 to rate / 70, 10 to 157 at 11025 Hz. A signal that is too short
    // gives one point at the longest lag.
    if (Q + 512 >= frames) {
        curve.points.push_back({float(Q), 0.0f});
        return;
    }
    float v[512];
    for (int32_t k = 0; k < 512; ++k)
        v[k] = float(1.0 - std::cos(double(k + 1) * 0.012224096));
    std::vector<float> R(size_t(Q) + 1, 0.0f);
    float w[512];
    for (int32_t l = 0;; ++l) {
        const float* frame = x + kStep * l;
        float u = 0.0f;
        for (int32_t k = 0; k < 512; ++k) {
            w[k] = v[k] * frame[k];
            u += w[k] * frame[k];
        }
        bool armed = false;
        int32_t peak = -1;
        float best = 0.0f;
        for (int32_t i = G; i < Q; ++i) {
            float sum = 0.0f;
            for (int32_t k = 0; k < 512; ++k)
                sum += w[k] * frame[k + i];
            // The arming lag's value is kept, so that refining the first
            // candidate reads this step's neighbour.
            R[size_t(i)] = sum;
            // Peaks count only after the correlation first turns negative. Dividing by i + 2000
            // slightly favours shorter lags.
            if (!armed) {
                armed = sum < 0.0f;
                continue;
            }
            const float score = sum / float(i + 2000);
            if (peak < 0 || score > best) {
                best = score;
                peak = i;
            }
        }
        Point p{curve.previousPeriod(float(G)), 0.0f};
        if (peak >= 0) {
            const size_t j = size_t(peak);
            const float a = R[j - 1], b = R[j], c = R[j + 1];
            const float bend = a - 2.0f * b + c;
            // A parabola through the peak and its two neighbours refines the lag to a fraction of
            // a frame. The correlation at the peak, divided by the windowed energy u, gives the
            // confidence.
            p.period = float(peak) + (bend != 0.0f ? 0.5f * (a - c) / bend : 0.0f);
            p.confidence = u > 0.0f ? b / u : u * b;
            curve.add(p, 0.95f, false, true);
        } else {
            curve.points.push_back(p);
        }
        // The next step reads up to index Q + 256(l + 1) + 510, so this test ends the loop before
        // that read would leave the signal.
        if (!(Q + kStep * l + 768 < frames))
            break;
    }
}

} // namespace

std::vector<float> decimateForPitch(const float* signal, int32_t frames, int32_t factor)
{
    const int32_t D = std::max(factor, 1);
    std::vector<float> out;
    // Samples 0, D, 2D and so on are kept, so 1000 frames with D = 6 give 167.
    out.reserve(size_t(std::max(frames, 0) + D - 1) / size_t(D));
    WarpedHalfbandFilter filter;
    filter.init();
    filter.setCutoff(1.0f / float(D));
    for (int32_t i = 0; i < frames; ++i) {
        const float y = filter.tick(signal[i]);
        if (i % D == 0)
            out.push_back(y);
    }
    return out;
}

PitchAnalysis* computePitchAnalysis(const float* signal, int32_t frames, float rate, Sample::Metadata* next)
{
    frames = std::max(frames, 0);
    Curve curve;
    if (rate > 15000.0f)
        trackDecimated(curve, signal, frames, rate);
    else
        trackDirect(curve, signal, frames, rate);
    const int32_t pointCount = frames / kStep + 1;
    // The array holds pointCount + 1 points. A shorter curve repeats its last point and a longer
    // one is cut. The result is created with new and handed to the caller.
    auto points = std::make_unique<Point[]>(size_t(pointCount) + 1);
    for (int32_t i = 0; i <= pointCount; ++i)
        points[size_t(i)] = curve.points[std::min(size_t(i), curve.points.size() - 1)];
    return new PitchAnalysis(std::move(points), pointCount, next);
}

} // namespace Zel::Q2
