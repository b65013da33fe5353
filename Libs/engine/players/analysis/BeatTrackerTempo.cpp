/*
 * Estimates a bar length and phase from the onset table that process fills and from the analysed
 * length it leaves. estimateTempo clears the candidate list, and collectCandidates fills it with
 * at most 16 bar candidates from three sources: halvings of the whole length, bars from an origin
 * onset to a later one judged by band profiles (scoreBar), and beat grids fitted between early and
 * late onsets. Each candidate's first score is a gridFit value. Long signals then gain a
 * repetition bonus and dense onsets cost score; the highest score plus weight wins, or else a
 * division of the whole length is used.
 */
#include "BeatTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Tempo estimation over the stored onsets: bar candidates from accent
// profiles, onset grids and repetition.

namespace Zel::Q2 {

namespace {

// Walks up from band `from` while the next higher band is larger.
int32_t risingBand(const double* p, int32_t from)
{
    // Lower indices are higher bands, so k moves toward band 0. It stops at 0 or at the first band
    // whose higher neighbour is not larger.
    int32_t k = from;
    while (k > 0 && p[k - 1] > p[k])
        --k;
    return k;
}

int32_t largestBand(const double* p)
{
    double top = 0.0;
    int32_t at = 0;
    for (int32_t i = 0; i < BeatTracker::kDetectors; ++i)
        if (p[i] > top) {
            top = p[i];
            at = i;
        }
    return at;
}

} // namespace

bool BeatTracker::profileAt(int32_t frame, double* out) const
{
    // The nearest onset's bands fade linearly with distance. With profileReach 100 and the onset
    // 25 frames away, every band is scaled by 0.75. At 100 frames or more, or with no onsets, out
    // stays zero.
    std::fill_n(out, kDetectors, 0.0);
    if (onsets == 0)
        return false;
    const TrackerOnset& o = table[nearestOnset(frame)];
    const int64_t distance = std::llabs(int64_t(o.frame) - frame);
    if (distance >= profileReach)
        return false;
    const double scale = double(profileReach - distance) / double(profileReach);
    for (int d = 0; d < kDetectors; ++d)
        out[d] = o.bands[d] * scale;
    return true;
}

double BeatTracker::scoreBar(int32_t a, double bar) const
{
    double p1[kDetectors], p[kDetectors];
    if (!profileAt(a, p1))
        return 0.0;
    // The anchor onset must peak in band 6 or 7 and exceed 0.5 there; anything else scores 0.
    const int32_t k = risingBand(p1, kDetectors - 1);
    if (!(k >= 6 && p1[k] > 0.5))
        return 0.0;
    const double u = p1[k];
    double v = std::min(std::sqrt(u), 4.0);
    // Each present quarter or three-quarter point adds at most 4 + 8 + 4 + 4 + 4 = 24 against 12
    // more in the divisor. With both points present the score therefore reaches at most 52 / 52 =
    // 1, and with neither at most 4 / 28.
    double divisor = 28.0;
    const int32_t at[2] = {a + int32_t(bar / 4.0), a + int32_t(3.0 * bar / 4.0)};
    for (int n = 0; n < 2; ++n) {
        if (!profileAt(at[n], p))
            continue;
        const int32_t f = risingBand(p, k - 1);
        const int32_t m = std::min(f, k - 2);
        // A partner point counts only if its climb from band k − 1 peaks at band 4 or above with a
        // value over 1.0; otherwise it leaves the divisor unchanged.
        if (!(f >= 4 && p[f] > 1.0))
            continue;
        v += std::min(std::sqrt(p[f]), 4.0) + std::min(u / p[k], 8.0) + std::min(u / p1[f], 4.0) +
             std::min(p[f] / p1[m], 4.0) + std::min(p[f] / p[k], 4.0);
        divisor += 12.0;
    }
    return v / divisor;
}

bool BeatTracker::isFourOnFloor(int32_t a, double bar) const
{
    double p[kDetectors];
    // Checks the eight eighth-note positions: even ones need their largest band at 6 or 7, and odd
    // ones must not have it there. A position with no onset within reach fails.
    for (int i = 0; i < 8; ++i) {
        if (!profileAt(a + int32_t(bar * double(i) / 8.0), p))
            return false;
        const bool onBeat = i % 2 == 0;
        const int32_t top = largestBand(p);
        if (onBeat != (top >= 6))
            return false;
    }
    return true;
}

double BeatTracker::gridFit(double period, int32_t origin, int32_t last) const
{
    if (!(period > 0.0))
        return 0.0;
    // Each onset's distance from the nearest grid line (0 to 0.5 periods) is weighted by its
    // strength. A weighted mean of 0.1 gives 1 − 0.4 = 0.6, and a mean of 0.25 or more gives 0.
    double sum = 0.0, total = 0.0;
    for (int32_t i = 0; i <= last; ++i) {
        const double q = double(frameOf(i) - origin) / period;
        const double s = strengthOf(i);
        sum += std::fabs(q - std::floor(q + 0.5)) * s;
        total += s;
    }
    if (!(total > 0.0))
        return 0.0;
    return std::max(0.0, 1.0 - 4.0 * sum / total);
}

double BeatTracker::repetitionScore(int32_t first, int32_t end, int32_t divisor) const
{
    if (divisor <= 0)
        return 0.0;
    const int32_t span = frameOf(end) - frameOf(first);
    double running = 0.0, p[kDetectors], q[kDetectors];
    for (int32_t i = first; i < end; ++i) {
        double f = 0.0;
        // Bands are compared as min / max, so an onset whose profile one span later matches
        // perfectly adds 8. The scan ends at the first point where the running total is below 1.5.
        if (profileAt(frameOf(i), p) && profileAt(frameOf(i) + span, q))
            for (int d = 0; d < kDetectors; ++d) {
                const double hi = std::max(p[d], q[d]);
                if (hi > 0.0)
                    f += std::min(p[d], q[d]) / hi;
            }
        running += f;
        if (running < 1.5)
            break;
    }
    return running / double(divisor) * 0.333;
}

void BeatTracker::addCandidate(double period, double score, double weight, int32_t phase)
{
    // A same-phase candidate within 3% absorbs the new one: it keeps the better score and adds the
    // weights. When 16 are stored and none matches, the new one is dropped.
    for (int32_t i = 0; i < candidates; ++i) {
        BarCandidate& c = bars[i];
        const double ratio = period / double(c.period);
        if (c.phase == phase && ratio > 0.97 && ratio < 1.03) {
            c.score = std::max(c.score, float(score));
            c.weight += float(weight);
            return;
        }
    }
    if (candidates < kMaxCandidates)
        bars[candidates++] = {phase, float(period), float(score), float(weight)};
}

void BeatTracker::addBarCandidates(double score, double weight, double beat, int32_t phase, int32_t e0,
                                   int32_t minBar, int32_t maxBar)
{
    // Here beat is a subdivision period. At 44.1 kHz, a beat of 11025 gives 88200, 132300, 176400
    // and 264600. Only the first two pass the strict bounds 58785 and 176400.
    const double lengths[4] = {8.0 * beat, 12.0 * beat, 16.0 * beat, 24.0 * beat};
    bool matched = false;
    for (int32_t i = 0; i < candidates; ++i) {
        BarCandidate& c = bars[i];
        if (c.phase != phase)
            continue;
        for (double l : lengths) {
            const double ratio = l / double(c.period);
            if (ratio > 0.97 && ratio < 1.03) {
                c.score = std::max(c.score, float(score));
                c.weight += float(weight);
                matched = true;
                break;
            }
        }
    }
    // If any length reinforces an existing same-phase candidate, no new candidate is made.
    if (matched)
        return;
    for (double l : lengths)
        if (l > double(minBar) && l < double(maxBar) && l <= double(e0))
            addCandidate(l, score, weight, phase);
}

void BeatTracker::tryBarDivisions(int32_t origin, double bar, double weight, int32_t last)
{
    double h = 0.0;
    for (double division : {8.0, 12.0, 16.0, 24.0})
        h = std::max(h, gridFit(bar / division, origin, last));
    if (h >= 0.35)
        addCandidate(bar, h, weight, origin);
}

void BeatTracker::collectCandidates(int32_t minBar, int32_t maxBar)
{
    const int32_t b = onsets > 0 ? table[0].frame : 0;
    const int32_t e0 = analysedLength();
    const int64_t sixteenBars = 16 * int64_t(maxBar);
    // Applies only to short signals. The span from the first onset to the end, then its half,
    // quarter and so on, is tried as the bar while it is below maxBar. Four-on-the-floor accents
    // raise the weight from 0.1 to 0.25.
    if (e0 <= sixteenBars) {
        for (int32_t f = e0 - b; f > minBar; f /= 2)
            if (f < maxBar)
                tryBarDivisions(b, f, isFourOnFloor(b, f) ? 0.25 : 0.1, firstOnsetFrom(b + f));
        if (minBar / 8 <= b && b <= maxBar / 4)
            for (int32_t g = e0; g > minBar; g /= 2)
                if (g < maxBar)
                    tryBarDivisions(0, g, 0.1, firstOnsetFrom(b + g));
    }
    if (minBar >= analysedLength())
        return;

    // Bars that start on an onset: full, quarter and three-quarter lengths.
    const int32_t lastOrigin = sixteenBars < e0 ? firstOnsetFrom(minBar + b) : 0;
    for (int32_t i = 0; i <= lastOrigin && i < onsets; ++i) {
        const int32_t u = table[i].frame;
        double w = 0.0, t = 0.0;
        int32_t last = i;
        // Measures bars from u to each later onset in [u + from, u + to], scaled by factor, and
        // keeps the best scoreBar in w and its length in t. last ends as the final onset of the
        // last range searched.
        auto search = [&](int32_t from, int32_t to, double factor) {
            const int32_t hi = lastBefore(u + to);
            for (int32_t j = std::max(firstOnsetFrom(u + from), i + 1); j <= hi; ++j) {
                if (table[j].frame < u + from)
                    continue;
                const double length = factor * double(table[j].frame - u);
                const double s = scoreBar(u, length);
                if (s > w) {
                    w = s;
                    t = length;
                }
            }
            last = hi;
        };
        search(minBar, maxBar, 1.0);
        if (!(w >= 0.6 && e0 >= maxBar))
            search(minBar / 4, maxBar / 4, 4.0);
        if (w < 0.6 || e0 < maxBar)
            search(3 * minBar / 4, 3 * maxBar / 4, 1.333);
        // Only the margin above 0.6 becomes weight, so a score of 0.75 gives 0.15.
        if (w >= 0.6)
            tryBarDivisions(u, t, w - 0.6, last);
    }

    // Beat grids from an origin onset to late target onsets.
    const int32_t m = nearestOnset(8 * maxBar);
    // By default onset 0 is the only origin and onsets m − 1 and m are the targets. A late first
    // onset or a long signal widens this to origins up to minBar and targets m − 3 to m.
    int32_t originEnd = 0, targetFrom = m - 1;
    if (!(b == 0 && e0 <= sixteenBars)) {
        originEnd = firstOnsetFrom(minBar);
        targetFrom = m - 3;
    }
    double w = 0.1;
    for (int32_t k = 0; k <= originEnd && k < onsets; ++k) {
        const int32_t C = table[k].frame;
        double D = 0.0, P = 0.0;
        for (int32_t j = std::max(targetFrom, k + 1); j <= m; ++j) {
            const int32_t G = table[j].frame;
            // At 44.1 kHz an 8 s gap gives q = 352800 × 16 / 176400 = 32, so the periods tried run
            // from 11025 down to 2756.25 frames.
            const int64_t q = std::max<int64_t>(1, (int64_t(G - C) * 16) / maxBar);
            for (int64_t r = q; r <= 4 * q; ++r) {
                const double period = double(G - C) / double(r);
                const double fit = gridFit(period, C, j);
                if (fit > D) {
                    D = fit;
                    P = period;
                }
            }
        }
        const int32_t o = nearestOnset(C);
        const double F = table[o].bands[6] + table[o].bands[7];
        double H = 0.0;
        const int32_t hiEnd = firstOnsetFrom(C + minBar);
        for (int32_t i = o + 1; i < hiEnd; ++i)
            H = std::max(H, table[i].bands[6] + table[i].bands[7]);
        double weight = 0.0;
        // Weight goes only to origins whose low bands F stand out against the strongest later low
        // bands H within minBar, that is F√F / H ≥ 10 (F = H = 100 just passes). Each grant halves
        // the next: 0.1, then 0.05, and so on.
        if (F > 0.0 && std::sqrt(F) * F / H >= 10.0) {
            weight = w;
            w *= 0.5;
        }
        addBarCandidates(D, weight, P, C, e0, minBar, maxBar);
    }
}

void BeatTracker::penaliseDenseOnsets()
{
    for (int32_t c = 0; c < candidates; ++c) {
        // For a period of 88200 the limit is 3150 frames, and onset 0 is left out. The score loses
        // three times the dense onsets' share of strength, so 1.5 when that share is half.
        const int32_t limit = int32_t(double(bars[c].period) * 0.035714287);
        double total = 0.0, close = 0.0;
        for (int32_t i = 1; i < onsets; ++i) {
            total += table[i].strength;
            if (table[i].frame - table[i - 1].frame < limit)
                close += table[i].strength;
        }
        if (total > 0.0)
            bars[c].score -= float(3.0 * close / total);
    }
}

double BeatTracker::chooseCandidate(int32_t& phase, double& period) const
{
    if (candidates == 0)
        return 0.0;
    // Among exact ties only the first and last tied entries are compared, and the one whose period
    // is nearer by ratio to 2.333 s wins. With no candidates, phase and period are left as passed.
    float best = bars[0].score + bars[0].weight;
    for (int32_t i = 1; i < candidates; ++i)
        best = std::max(best, bars[i].score + bars[i].weight);
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < candidates; ++i)
        if (bars[i].score + bars[i].weight == best) {
            if (first < 0)
                first = i;
            last = i;
        }
    int32_t winner = last;
    if (first != last) {
        const double target = double(int32_t(2.333 * rate));
        auto nearness = [target](double p) { return std::max(p, target) / std::min(p, target); };
        if (nearness(bars[first].period) < nearness(bars[last].period))
            winner = first;
    }
    phase = bars[winner].phase;
    period = bars[winner].period;
    return best;
}

double BeatTracker::foldBar(double bar, double minBar, double maxBar)
{
    if (bar > 0.0 && std::isfinite(bar)) {
        while (bar > maxBar)
            bar *= 0.5;
        while (bar < minBar)
            bar *= 2.0;
    }
    return bar;
}

void BeatTracker::estimateTempo(int32_t& phase, double& beatsPerSecond, double& confidence, int32_t& beatsPerBar,
                                int32_t& beatUnit)
{
    const int32_t e0 = analysedLength();
    // e starts as the whole length. A signal no longer than minBar, or one with fewer than two
    // onsets, gives four beats over that length with confidence 0.
    const int32_t minBar = int32_t(1.333 * rate), maxBar = int32_t(4.0 * rate);
    double e = double(e0);
    phase = 0;
    confidence = 0.0;
    if (minBar < e0 && onsets > 1) {
        candidates = 0;
        collectCandidates(minBar, maxBar);
        if (e0 >= maxBar) {
            for (int32_t c = 0; c < candidates; ++c) {
                BarCandidate& cand = bars[c];
                double p = cand.period;
                // A period over half the length plus 30 ms is halved. If an onset lies within 5%
                // of one period after the phase, the profile match across that period, divided by
                // the onset count over two periods, adds at most 1.
                if (2.0 * p > double(analysedLength() + int32_t(0.03 * rate)))
                    p *= 0.5;
                const int32_t o = nearestOnset(cand.phase);
                const int32_t j = nearestOnset(cand.phase + int32_t(p));
                const double ratio = double(table[j].frame - cand.phase) / p;
                if (table[j].frame > cand.phase && ratio > 0.95 && ratio < 1.05) {
                    const int32_t divisor = nearestOnset(int32_t(p) + table[j].frame) - o;
                    cand.score += float(std::min(1.0, 0.3 * repetitionScore(o, j, divisor)));
                }
            }
        }
        penaliseDenseOnsets();
        int32_t chosenPhase = 0;
        double chosenPeriod = e;
        const double best = chooseCandidate(chosenPhase, chosenPeriod);
        const int32_t l = int32_t(3.333 * rate);
        // If no candidate exists in this branch, the bar stays the whole length with confidence 0.
        if (best >= 0.51 || int64_t(e0) > 16 * int64_t(l)) {
            e = chosenPeriod;
            phase = chosenPhase;
            confidence = best;
        } else {
            if (e0 >= l)
                e *= e0 < 2 * l ? 0.5 : e0 < 4 * l ? 0.25 : e0 < 8 * int64_t(l) ? 0.125 : 0.0625;
            phase = table[0].frame;
            confidence = 0.51;
        }
        e = foldBar(e, minBar, maxBar);
        confidence = std::min(confidence, 1.0);
    }
    beatsPerSecond = e > 0.0 ? 4.0 * rate / e : 0.0;
    beatsPerBar = 4;
    beatUnit = 4;
}

} // namespace Zel::Q2
