/*
 * Estimates a period as a lag in decimated samples by scoring candidate lags over the decimated
 * history of a PitchInput. find first clears the cached entries over the adaptive range, then
 * scores a coarse grid of lags and marks local maxima, then scores every lag near each mark, then
 * tries a quarter, third and half of the winner, and finally refines it with peakOffset. evaluate
 * stores each score in entries so the fine scan can reuse the coarse values. resize must run
 * before find, since entry returns null for any lag outside entries and those lags are then
 * neither cached nor marked. setBounds resets the adaptive range that adapt narrows.
 */
#include "PeriodSearch.h"

#include "PitchInput.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

float peakOffset(float left, float centre, float right)
{
    float delta = 0.0f;
    // When the right neighbour is the lower one the peak leans left, and the reverse also holds;
    // for example left 3, centre 4, right 1 gives -0.5 * 2 / 3 = -0.33. Equal neighbours, or a
    // centre not above the lower neighbour, give 0.
    if (left > right && right < centre)
        delta = -0.5f * (left - right) / (centre - right);
    else if (left < right && left < centre)
        delta = 0.5f * (right - left) / (centre - left);
    return std::clamp(delta, -1.0f, 1.0f);
}

void PeriodSearch::resize(float sampleRate)
{
    // At 44100 Hz this gives 20 + 801 = 821 entries, and thresholds of 91, 68, 45, 22 and 13, the
    // header's defaults.
    entries.assign(size_t(20 + int32_t(sampleRate / 55.0f)), Entry{});
    const float divisors[5] = {480.0f, 640.0f, 960.0f, 1920.0f, 3200.0f};
    for (int32_t i = 0; i < 5; ++i)
        thresholds[i] = int32_t(sampleRate / divisors[i]);
}

void PeriodSearch::setBounds(float largestLag, float smallestLag)
{
    largestBound = largestLag;
    smallestBound = smallestLag;
    restartRange();
}

void PeriodSearch::restartRange()
{
    largest = largestBound;
    smallest = smallestBound;
}

void PeriodSearch::adapt(float period)
{
    const float high = period > 0.0f ? 0.375f * period : largestBound;
    const float low = period > 0.0f ? 0.1675f * period : smallestBound;
    // Each call moves the range 2 % of the way; with period 200, high is 75, so largest goes from
    // 100 to 99.5. The min and max keep the range inside the bounds.
    largest = std::min(largest + (high - largest) * 0.02f, largestBound);
    smallest = std::max(smallest + (low - smallest) * 0.02f, smallestBound);
}

float PeriodSearch::similarity(const PitchInput& input, int32_t a, int32_t b, float delay) const
{
    if (a <= 0)
        return 0.0f;
    float c = 1.0f;
    // The hint penalty is the square root of the lag ratio, capped at 1.5; for a = 40 and b = 10
    // it is sqrt(4) = 2, capped to 1.5, which scales the score by 2/3.
    if (b > 0 && float(b) > smallest && float(b) < largest)
        c = std::min(std::sqrt(float(std::max(a, b)) / float(std::min(a, b))), 1.5f);
    const int32_t s = int32_t(0.25f * delay + 0.5f);
    int32_t e = 1;
    // The sample step grows with the lag, so long lags cost fewer reads; lag 100 at 44100 Hz is
    // above 91 and compares every 12th sample.
    if (a > thresholds[0])
        e = 12;
    else if (a > thresholds[1])
        e = 9;
    else if (a > thresholds[2])
        e = 6;
    else if (a > thresholds[3])
        e = 3;
    else if (a > thresholds[4])
        e = 2;
    float diff = 0.0f, sum = 0.0f;
    for (int32_t m = s; m < a + s; m += e) {
        const float o = input.decimatedAt(m), r = input.decimatedAt(m + a);
        diff += std::fabs(o - r);
        sum += std::fabs(o) + std::fabs(r);
    }
    const int32_t count = a / e;
    // g is the difference relative to the mean magnitude; a near-silent window or a zero count
    // gives 1000, so the score becomes 0. Identical windows give g = 0 and a score of 1 / c.
    const float g = count > 0 && 0.5f / float(count) * sum > 5e-5f ? diff / (0.5f * sum) : 1000.0f;
    return (2.0f - std::min(g, 2.0f)) * 0.5f / c;
}

float PeriodSearch::evaluate(const PitchInput& input, int32_t lag, int32_t hint, float delay)
{
    const float v = similarity(input, lag, hint, delay);
    // Lags outside entries are scored but not cached.
    if (Entry* slot = entry(lag))
        slot->similarity = v;
    return v;
}

PeriodSearch::Result PeriodSearch::find(const PitchInput& input, float delay, int32_t hint, const Rule& rule)
{
    const int32_t lo = int32_t(smallest), hi = int32_t(largest);
    const int32_t span = hi - lo;
    // The coarse step widens with the span of the range: 2, 4, 6 or 8 lags.
    const int32_t d = span > thresholds[0] ? 8 : span > thresholds[1] ? 6 : span > thresholds[2] ? 4 : 2;
    // The clear covers the margin d on both sides, so no peak flag or score from an earlier call
    // survives into the scans.
    for (int32_t lag = lo - d; lag <= hi + d; ++lag)
        if (Entry* slot = entry(lag))
            *slot = Entry{};

    // Coarse scan: a peak is marked one step behind the new value.
    float before = 0.0f, previous = 0.0f;
    for (int32_t lag = lo - d; lag < hi + d; lag += d) {
        const float value = evaluate(input, lag, hint, delay);
        // A mark lands on lag - d, one step behind; the lag > lo test makes the first possible
        // mark lo, so the marks lie on the same lo + k d grid that the fine scan walks.
        if (lag > lo && previous > before && previous > value && previous > rule.peakFloor)
            if (Entry* slot = entry(lag - d))
                slot->peak = true;
        before = previous;
        previous = value;
    }

    // Fine scan around every peak.
    int32_t best = 0;
    float v = 0.0f;
    for (int32_t p = lo; p < hi; p += d) {
        const Entry* mark = entry(p);
        if (!mark || !mark->peak)
            continue;
        // Each lag within d - 1 of a mark is scored, and the mark itself reuses its cached score.
        for (int32_t lag = p - d + 1; lag <= p + d - 1; ++lag) {
            const float value = lag == p ? mark->similarity : evaluate(input, lag, hint, delay);
            if (value > v) {
                v = value;
                best = lag;
            }
        }
    }
    // A lag of 0 is the Result for nothing found.
    if (best <= 0 || v <= 0.0f)
        return {};

    // Octave check: a quarter, third or half of the best lag that is nearly
    // as similar wins.
    int32_t winner = best;
    float weight = v;
    // The smallest fraction is tried first, so the shortest submultiple that scores above 0.8 of v
    // wins; for best 120 and divisor 4 the lags 29 to 31 are scored.
    for (int32_t divisor : {4, 3, 2}) {
        const int32_t c = best / divisor;
        if (c <= lo)
            continue;
        int32_t around = c;
        float top = -1.0f;
        for (int32_t lag = c - 1; lag <= c + 1; ++lag) {
            const float value = evaluate(input, lag, hint, delay);
            if (value > top) {
                top = value;
                around = lag;
            }
        }
        if (top / v > 0.8f) {
            winner = around;
            // The confidence then becomes this ratio, between 0.8 and 1 or above, rather than the
            // absolute score.
            weight = top / v;
            break;
        }
    }

    // The peak offset comes from the values without the hint's penalty,
    // which would pull the lag towards the last one found.
    float lag = float(winner);
    const float centre = similarity(input, winner, 0, delay);
    if (rule.offset != Rule::Whole && centre > 0.0f) {
        const float delta = peakOffset(similarity(input, winner - 1, 0, delay) + 10.0f, centre + 10.0f,
                                       similarity(input, winner + 1, 0, delay) + 10.0f);
        // With winner 50 and delta 0.6, Rounded gives int(51.1) = 51 and Fractional gives 50.6.
        lag = rule.offset == Rule::Rounded ? float(int32_t(float(winner) + delta + 0.5f)) : float(winner) + delta;
    }
    float confidence = weight;
    if (rule.weightByLag && largestBound > smallestBound)
        confidence *= (lag - smallestBound) / (largestBound - smallestBound) + 1.0f;
    return {lag, confidence};
}

} // namespace Zel::Q2
