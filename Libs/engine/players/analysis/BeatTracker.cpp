/*
 * Detects onsets in a signal fed one frame at a time. process runs each frame through seven filter
 * stages whose band outputs, plus the final residual, feed eight detectors. Each detector compares
 * the energy of a short recent window with the 30 ms before it. Every fourth frame their weighted
 * excess becomes a detection value, and pick runs a candidate/pending state machine that merges
 * nearby peaks and passes confirmed ones to emit, which stores them in the onset table. init must
 * succeed before process is called.
 */
#include "BeatTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace Zel::Q2 {

namespace {

// Each stage's corner is half the one before.
constexpr double kCorner[BeatTracker::kStages] = {8000, 4000, 2000, 1000, 500, 250, 125};
// Delays in frames at 44100 Hz, scaled to the rate in init.
constexpr int32_t kDelayBase[BeatTracker::kStages] = {2, 4, 7, 15, 30, 62, 125};
constexpr double kShortSeconds[BeatTracker::kDetectors] = {0.012,     0.012,     0.012,     0.01186395,
                                                           0.01165987, 0.01118368, 0.0102313, 0.0102313};
constexpr double kWeight[BeatTracker::kDetectors] = {12, 8, 4, 2, 1, 0.5, 0.25, 0.125};
constexpr double kFloor = 1e-7;

// Strength of an onset from its detection value, piecewise linear per decade.
float strengthFromValue(double o)
{
    // Example: 1000 gives 0.2, 5000 gives about 0.289, 100000 gives 0.8; from 1e6 up the strength
    // is 0.9999.
    if (o < 100.0)
        return float(o * 0.001);
    if (o < 1000.0)
        return float((o - 100.0) * 0.00011111111 + 0.1);
    if (o < 10000.0)
        return float((o - 1000.0) * 0.000022222222 + 0.2);
    if (o < 100000.0)
        return float((o - 10000.0) * 0.0000044444444 + 0.4);
    if (o < 1000000.0)
        return float((o - 100000.0) * 0.00000022222222 + 0.8);
    return 0.9999f;
}

} // namespace

bool BeatTracker::init(double sampleRate)
{
    // Also fails when the shortest detector window would be under one frame, which happens below
    // about 98 Hz.
    if (!(sampleRate > 0.0) || sampleRate > kMaxRate || int32_t(kShortSeconds[7] * sampleRate) < 1)
        return false;
    rate = sampleRate;
    for (int i = 0; i < kStages; ++i) {
        const double K = 2.0 * std::tan(3.1415 * kCorner[i] / rate);
        const double D = K * K + 2.0 * K + 4.0;
        const double g = 1.0 / (K + 2.0);
        b0[i] = (K * K + 2.0 * K + 2.0) / D * 0.25;
        b1[i] = (2.0 * K * K - 4.0) / D * 0.25;
        b2[i] = (K * K - 2.0 * K + 2.0) / D * 0.25;
        a1[i] = (2.0 * K * K - 8.0) / D * 0.5;
        a2[i] = (K * K - 2.0 * K + 4.0) / D * 0.5;
        c0[i] = 2.0 * g;
        c1[i] = -2.0 * g;
        d1[i] = (K - 2.0) * g * 0.5;
        // At 44100 Hz the delays are 1, 3, 6, 14, 29, 61 and 124 frames; they are never below 1.
        delay[i] = std::max(int32_t(double(kDelayBase[i]) * rate / 44100.0) - 1, 1);
    }
    reset();
    return true;
}

void BeatTracker::resetFilters()
{
    for (int i = 0; i < kStages; ++i) {
        std::fill(std::begin(ring[i]), std::end(ring[i]), 0.0);
        ringPosition[i] = 0;
        x1[i] = x2[i] = y1[i] = y2[i] = yPrev[i] = zPrev[i] = 0.0;
    }
}

void BeatTracker::initDetectors()
{
    longLength = int32_t(0.03 * rate);
    longPosition = 0;
    for (int d = 0; d < kDetectors; ++d) {
        Detector& t = det[d];
        t.shortLength = int32_t(kShortSeconds[d] * rate);
        t.shortPosition = 0;
        // A steady signal makes shortSum/longSum approach this ratio, so only energy above it
        // counts as detection.
        t.expectedRatio = double(t.shortLength) / double(longLength);
        t.weight = kWeight[d];
        // Windows start full of kFloor, so the sums are never zero and the first ratios equal
        // expectedRatio.
        std::fill_n(t.longWindow, longLength, kFloor);
        std::fill_n(t.shortWindow, t.shortLength, kFloor);
        t.longSum = double(longLength) * kFloor;
        t.shortSum = double(t.shortLength) * kFloor;
    }
}

void BeatTracker::reset()
{
    resetFilters();
    state = 0;
    cand = {-1, 0.0, {}};
    pend = {-1, 0.0, {}};
    // At 44100 Hz these are 1102, 2205, 661, 4410 and 3528 frames.
    confirmDelay = int32_t(0.025 * rate);
    mergeFrames = int32_t(0.05 * rate);
    // Starting 50 ms before frame 0 means an onset at frame 0 counts as only halfway through the
    // closeness span.
    lastEmitted = int32_t(-0.05 * rate);
    snapLimit = int32_t(0.015 * rate);
    closenessSpan = std::max(int32_t(0.1 * rate), 1);
    profileReach = std::max(int32_t(0.08 * rate), 1);
    detection = 0.0;
    initDetectors();
    onsets = 0;
    candidates = 0;
    counter = 0;
}

void BeatTracker::feed(int d, double v)
{
    Detector& t = det[d];
    // The value leaving the short window enters the long one, so the long window holds the frames
    // just before the short one.
    const double leaving = t.shortWindow[t.shortPosition];
    t.shortWindow[t.shortPosition] = v;
    t.shortSum += v - leaving;
    if (++t.shortPosition >= t.shortLength)
        t.shortPosition = 0;
    // longPosition is shared by all detectors and advanced once per frame in process, after all
    // eight feeds.
    const double old = t.longWindow[longPosition];
    t.longWindow[longPosition] = leaving;
    t.longSum += leaving - old;
}

bool BeatTracker::emit(const Peak& p, int32_t& frame, float& strength)
{
    int32_t f = p.frame;
    double o = p.value;
    if (f < snapLimit)
        f = 0;
    // Peaks close after the last emission are damped linearly: 50 ms after it at 44100 Hz the
    // value is halved.
    if (f - lastEmitted < closenessSpan)
        o *= double(f - lastEmitted) / double(closenessSpan);
    if (!(o > 9.0))
        return false;
    const float s = strengthFromValue(o);
    // With the table full the onset is still reported, just not stored.
    if (onsets < kMaxOnsets) {
        TrackerOnset& t = table[onsets++];
        t.frame = f;
        std::copy(std::begin(p.bands), std::end(p.bands), t.bands);
        t.strength = s;
    }
    lastEmitted = f;
    frame = f;
    strength = s;
    return true;
}

void BeatTracker::pick(int32_t frame, bool flush, bool& emitted, int32_t& outFrame, float& outStrength)
{
    const Peak none{-1, 0.0, {}};
    // The peak is placed a short window plus two frames earlier than the current frame; t is taken
    // before outFrame, which can alias frame, is written.
    const int32_t t = frame - (det[0].shortLength + 2);
    const bool late = flush; // emissions on the flush call need room before the end
    auto mayEmit = [&](const Peak& p) { return !late || p.frame < counter - mergeFrames; };

    // States: 0 nothing held, 1 candidate only, 2 pending only, 3 both.
    if (detection > 9.0 && detection >= cand.value) {
        cand.frame = t < 1 ? 0 : t;
        cand.value = detection;
        for (int d = 0; d < kDetectors; ++d)
            cand.bands[d] = det[d].shortSum;
        if (state == 0)
            state = 1;
        else if (state == 2)
            state = 3;
    }

    // A candidate unchanged for confirmDelay becomes pending; if it is within mergeFrames of the
    // pending peak, the larger of the two is kept.
    if (cand.frame != -1 && (t >= cand.frame + confirmDelay || flush)) {
        if (state == 1) {
            pend = cand;
            cand = none;
            state = 2;
        } else if (state == 3) {
            if (cand.frame - pend.frame < mergeFrames) {
                if (cand.value >= pend.value)
                    pend = cand;
                cand = none;
                state = 2;
            } else {
                const Peak old = pend;
                pend = cand;
                cand = none;
                state = 2;
                if (mayEmit(old) && emit(old, outFrame, outStrength)) {
                    emitted = true;
                    return;
                }
            }
        }
    }

    // A pending peak is emitted once mergeFrames pass without a larger candidate replacing it.
    if (pend.frame != -1 && (t >= pend.frame + mergeFrames || flush)) {
        if (state == 3 && cand.value > pend.value) {
            pend = cand;
            cand = none;
            state = 2;
            return;
        }
        const Peak old = pend;
        pend = none;
        if (state == 3)
            cand = none;
        state = cand.frame != -1 ? 1 : 0;
        if (mayEmit(old) && emit(old, outFrame, outStrength))
            emitted = true;
    }
}

bool BeatTracker::process(float value, int32_t& frame, float& strength, bool flush)
{
    double u = value;
    for (int i = 0; i < kStages; ++i) {
        // Biquad per stage, followed by a first-order section z; E = u + 4z is passed to the next
        // stage.
        const double y = 2.0 * (b0[i] * u + b1[i] * x1[i] + b2[i] * x2[i] - a1[i] * y1[i] - a2[i] * y2[i]);
        x2[i] = x1[i];
        x1[i] = u;
        y2[i] = y1[i];
        y1[i] = y;
        const double z = c0[i] * yPrev[i] + c1[i] * y - d1[i] * (2.0 * zPrev[i]);
        yPrev[i] = y;
        zPrev[i] = z;
        double E = u + 4.0 * z;
        if (std::fabs(E) < 1e-10)
            E = 0.0;
        // F is the stage input from delay[i] frames ago; its squared difference from E is this
        // stage's band energy.
        double& slot = ring[i][ringPosition[i]];
        const double F = slot;
        slot = u;
        if (++ringPosition[i] >= delay[i])
            ringPosition[i] = 0;
        feed(i, std::max((F - E) * (F - E), kFloor));
        u = E;
    }
    feed(7, std::max(u * u, kFloor));
    if (++longPosition >= longLength)
        longPosition = 0;

    bool emitted = false;
    // Detection is computed every fourth frame, and on flush.
    if (counter % 4 == 0 || flush) {
        double D = 0.0;
        for (const Detector& t : det)
            D += t.weight * std::max(0.0, t.shortSum / t.longSum - t.expectedRatio);
        detection = D;
        // frame is both the input frame and the output onset frame.
        pick(frame, flush, emitted, frame, strength);
    }
    ++counter;
    return emitted;
}

int32_t BeatTracker::firstOnsetFrom(int32_t frame) const
{
    // Answers the index of the last onset when none is at or after frame, and -1 when the table is
    // empty.
    for (int32_t i = 0; i < onsets; ++i)
        if (table[i].frame >= frame)
            return i;
    return onsets - 1;
}

int32_t BeatTracker::lastBefore(int32_t frame) const
{
    int32_t i = 0;
    while (i < onsets && table[i].frame < frame)
        ++i;
    // -1 when no onset lies before frame.
    return i - 1;
}

int32_t BeatTracker::nearestOnset(int32_t frame) const
{
    if (onsets == 0)
        return 0;
    int32_t best = 0;
    int64_t bestDistance = std::llabs(int64_t(table[0].frame) - frame);
    for (int32_t i = 1; i < onsets; ++i) {
        const int64_t d = std::llabs(int64_t(table[i].frame) - frame);
        // On equal distance the later onset wins.
        if (d <= bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace Zel::Q2
