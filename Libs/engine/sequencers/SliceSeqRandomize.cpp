/*
 * Randomizes the edit variation's pattern and steps back and forth through the randomizer's
 * history. A randomize call can reorder slices and then nudge per-event values. Reordering swaps
 * segments within bars, repeats slices and reassigns them, as the current style row selects.
 * Per-event nudges cover level, pitch, filter, decay, pan and reverse, each scaled by the depth
 * parameter. Every result goes through beginEdit and commitEdit, so it becomes an undo step and is
 * published. It is also pushed onto the randomizer history, which randomizeStep reads later. The
 * style moves on to the next of its ten rows on every call.
 */
#include "SliceSequencer.h"
#include "PositionSort.h"

#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace SS = SliceSequencerParameters;

namespace {

// Per style row: segment swap, slice repeat, slice reassign.
constexpr bool kStyles[10][3] = {{0, 0, 1}, {0, 1, 1}, {0, 1, 1}, {1, 0, 0}, {0, 0, 1},
                                 {1, 0, 1}, {0, 1, 1}, {1, 1, 0}, {0, 0, 1}, {1, 1, 1}};
// A swap that never meets its exit test still ends after this many tries.
constexpr int32_t kMaxSwapTries = 256;

// The smallest gap between events, the gap from the last one to the next bar line included.
float smallestGap(const SlicePattern& p)
{
    // An empty pattern reports a gap of 0.
    if (p.count == 0)
        return 0.0f;
    const float last = p.events[p.count - 1].position;
    // The gap to the next bar line is strictly positive: with the last event at 5.5, floor(2.375)
    // = 2 gives 8 − 5.5 = 2.5, and with it at 4.0 the gap is a whole bar, 8 − 4 = 4.
    float gap = 4.0f * std::floor(last / 4.0f + 1.0f) - last;
    for (int32_t i = 1; i < p.count; ++i)
        gap = std::min(gap, p.events[i].position - p.events[i - 1].position);
    return gap;
}

float placeInBar(float x)
{
    // fmod keeps the sign of x, so −1 gives −1, and adding 4 brings it to 3.
    const float q = std::fmod(x, 4.0f);
    return q < 0.0f ? q + 4.0f : q;
}

// Events at the same place as `at` in other bars (within 0.1 beat after at - 0.05, modulo 4).
template <class F>
void atSamePlace(SlicePattern& p, int32_t at, F&& apply)
{
    // Matches any event within ±0.05 beat of `at`'s place in its bar, in any bar including its
    // own. For example, `at` at 1.0 gives place 0.95, and an event at 5.02 gives placeInBar(4.07)
    // = 0.07, which is below 0.1 and so counts.
    const float place = placeInBar(p.events[at].position - 0.05f);
    for (int32_t j = 0; j < p.count; ++j) {
        if (j == at)
            continue;
        const float d = placeInBar(p.events[j].position - place);
        if (d < 0.1f)
            apply(p.events[j]);
    }
}

} // namespace

void SliceSequencer::restartRandomizer()
{
    // The history restarts with the current edit pattern as its first entry, and randomBase marks
    // it valid for this variation. setVariation clears randomBase for the edit variation, which
    // forces a restart.
    randomHistory->restart();
    randomHistory->push(reinterpret_cast<const uint8_t*>(&edit.patterns[editVariation]));
    randomVariation = editVariation;
    randomBase = true;
}

void SliceSequencer::randomize()
{
    const int32_t v = editVariation;
    // A history built for another variation, or made stale by setVariation, is restarted before
    // use.
    if (!randomBase || randomVariation != v)
        restartRandomizer();
    beginEdit(v);
    SlicePattern& p = edit.patterns[v];
    SlicePattern base;
    std::memcpy(&base, randomHistory->getBase(), sizeof base);
    zel::Random15& rnd = editRandom;
    const float d = getParameter(SS::RandParamDepth);
    // Squaring the depth keeps the probabilities small at low depth: d = 0.5 gives e = 0.25.
    const float e = d * d;
    const bool* row = kStyles[style];
    if (getParameter(SS::RandParamReorder) > 0.5f && d > 0.0f) {
        // Styles 0, 3, 6 and 9 keep the current edit pattern, so their repeats and reassignments
        // pile onto the previous result. The others start again from the base. The swap loop below
        // resets to the base on each try either way.
        if (style % 3 != 0)
            p = base;
        // The small tolerance rounds lengths just under a bar count up to it: 7.98 gives 1.995 +
        // 0.025 = 2.02, so 2 bars.
        const auto bars = int32_t(p.length * 0.25f + 0.025f);
        // Shorter loops have no whole bar to move: the swap is skipped.
        if (row[0] && bars >= 1 && base.count > 0) {
            const float baseGap = smallestGap(base);
            for (int32_t attempt = 0; attempt < kMaxSwapTries; ++attempt) {
                p = base;
                float shift = 0.0f;
                const auto times = 1 + int32_t(float(rnd.next()) * (e * 7.629627e-5f + 1.5259255e-5f));
                for (int32_t t = 0; t < times; ++t) {
                    const float o = float(rnd.next()) * 2.0f / 32767.0f;
                    for (int32_t j = 0; j < bars; ++j) {
                        const float u = 4.0f * float(j) + 2.0f * float(rnd.next()) / 32767.0f;
                        const float w = 4.0f * float(j) + 2.0f + 2.0f * float(rnd.next()) / 32767.0f;
                        // Shift is the distance between u and w, rounded down to a half beat: u =
                        // 4.3 and w = 6.9 give floor(5.2) · 0.5 = 2.5.
                        shift = std::floor((w - u) * 2.0f) * 0.5f;
                        for (int32_t i = 0; i < p.count; ++i) {
                            float& x = p.events[i].position;
                            // Events in [u, u+o] move forward by shift, while events in [w, w+o]
                            // move back by the same amount.
                            if (x >= u && x <= u + o)
                                x += shift;
                            else if (x >= w && x <= w + o)
                                x -= shift;
                        }
                    }
                }
                // A segment moved past the loop's end comes round to its start.
                for (int32_t i = 0; i < p.count; ++i) {
                    float& x = p.events[i].position;
                    if (x >= p.length)
                        x = std::fmod(x, p.length);
                }
                // The moves leave positions out of order, so the events are sorted again before
                // being renumbered.
                sortByPosition(p.events, p.count);
                // Each event has an 80% chance of taking the slice number of its new index.
                for (int32_t i = 0; i < p.count; ++i)
                    if (rnd.nextUnit() < 0.8f)
                        p.events[i].slice = i;
                // This holds when the base's first event lies within the first beat, or when the
                // new first event stays within one beat of it.
                const bool firstKept = !(base.events[0].position > 1.0f) ||
                                       std::fabs(p.events[0].position - base.events[0].position) <= 1.0f;
                // A try is kept only if it moved by at least 0.6 beat, kept the smallest gap at
                // 70% of the base's or more, and kept the first event. Otherwise the last of the
                // 256 tries stands.
                if (shift >= 0.6f && smallestGap(p) >= 0.7f * baseGap && firstKept)
                    break;
            }
        }
        if (row[1])
            for (int32_t i = 1; i < p.count; ++i)
                if (rnd.nextUnit() < 0.01f + 0.4f * e) {
                    p.events[i].slice = p.events[i - 1].slice;
                    if (rnd.nextUnit() < 0.01f + 0.15f * e && i + 1 < p.count)
                        p.events[i + 1].slice = p.events[i].slice;
                }
        if (row[2])
            for (int32_t i = 0; i < p.count; ++i) {
                if (!(rnd.nextUnit() < 0.05f + 0.3f * e))
                    continue;
                const float r = rnd.nextUnit();
                // Scaling by count − 0.1 keeps r = 1 inside the range: with 8 events it gives 7.9,
                // which truncates to 7.
                const auto slice = int32_t((float(p.count) - 0.1f) * r);
                p.events[i].slice = slice;
                // A high r spreads the new slice to events at the same place in other bars. The
                // threshold rises from 0.85 to 0.92 for events in the bar's last 0.7 beat.
                if (r > (placeInBar(p.events[i].position) > 3.3f ? 0.92f : 0.85f))
                    atSamePlace(p, i, [&](SliceEvent& o) { o.slice = slice; });
            }
    }
    const auto move = [&](float x) {
        const float r = rnd.nextBipolar();
        // A negative r scales x toward 0 and a positive r moves it toward 1. For x = 0.6 and d =
        // 0.5, r = −0.4 gives 0.48 and r = 0.4 gives 0.68.
        return r < 0.0f ? x * (1.0f + r * d) : x + (1.0f - x) * r * d;
    };
    if (getParameter(SS::RandParamLev) > 0.5f)
        for (int32_t i = 0; i < p.count; ++i)
            p.events[i].level = std::clamp(move(p.events[i].level), 0.0f, 1.0f);
    if (getParameter(SS::RandParamPit) > 0.5f)
        for (int32_t i = 0; i < p.count; ++i)
            p.events[i].pitch = std::clamp(move((p.events[i].pitch + 1.0f) * 0.5f) * 2.0f - 1.0f, -1.0f, 1.0f);
    if (getParameter(SS::RandParamFil) > 0.5f)
        for (int32_t i = 0; i < p.count; ++i)
            p.events[i].filter = std::clamp(move(p.events[i].filter), 0.0f, 1.0f);
    if (getParameter(SS::RandParamDec) > 0.5f)
        for (int32_t i = 0; i < p.count; ++i)
            p.events[i].decay = std::clamp(move(p.events[i].decay), 0.0f, 1.0f);
    if (getParameter(SS::RandParamPan) > 0.5f)
        for (int32_t i = 0; i < p.count; ++i)
            p.events[i].pan = std::clamp(move((p.events[i].pan + 1.0f) * 0.5f) * 2.0f - 1.0f, -1.0f, 1.0f);
    if (getParameter(SS::RandParamRev) > 0.5f)
        for (int32_t i = 0; i < p.count; ++i) {
            const float r = rnd.nextBipolar();
            // Reversal needs r above 1 − d, so higher depth reverses more events. A later event's
            // decision can overwrite an earlier one through atSamePlace.
            const bool reverse = r > 1.0f - d;
            const auto decide = [&](SliceEvent& o) {
                o.flags = reverse ? (o.flags | SliceEvent::Reverse) : (o.flags & ~SliceEvent::Reverse);
            };
            decide(p.events[i]);
            if (r > -0.6f)
                atSamePlace(p, i, decide);
        }
    style = (style + 1) % 10;
    commitEdit(v);
    randomHistory->push(reinterpret_cast<const uint8_t*>(&p));
    if (qxObserver* o = getObserver())
        o->notify(this, 5, int32_t(zel::fourCC("rand")), 0.0f, nullptr, 0);
}

void SliceSequencer::randomizeStep(bool back)
{
    RandomizerHistory& h = *randomHistory;
    // If there is no step in that direction, the call returns at once and the undo history is left
    // untouched.
    if ((back ? h.getBackSteps() : h.getForwardSteps()) <= 0)
        return;
    const int32_t v = editVariation;
    SlicePattern p;
    if (!(back ? h.back(reinterpret_cast<uint8_t*>(&p)) : h.forward(reinterpret_cast<uint8_t*>(&p))))
        return;
    // The step is applied as an ordinary edit so that undo can revert it; the randomizer's style
    // and base stay as they are.
    beginEdit(v);
    edit.patterns[v] = p;
    commitEdit(v);
}

} // namespace Zel::Q2
