/*
 * Rebuilds a chord record from generated rhythm tracks, and varies its chords' velocities and
 * styles. Every random number comes from the one generator, so the order of draws fixes the
 * result. apply sorts the record's real chords into one input track per class and builds seven
 * generated tracks on a straight or triplet grid. It locks some generated tracks to others, then
 * blends or replaces each input track, and writes the chords back as start and end pairs sorted by
 * position. vary edits the record in place, and both read the variation that setDepth sets.
 */
#include "ChordSeqRandomize.h"

#include "ChordSeqPatternModel.h"
#include "zelCurves.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

// The index is round(7 * draw). A draw of 0.3 gives 2.6, so index 2 and 0.25 beats, and the
// repeats weight the short steps.
constexpr float kStraightSteps[] = {0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.5f};
constexpr float kTripletSteps[] = {1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 3.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
// Voices 3 and 4 use these periods, and the others use kPeriods. A voice emits only on every
// period-th step.
constexpr int32_t kPeriodsWide[] = {2, 3, 4, 6, 8};
constexpr int32_t kPeriods[] = {1, 2, 3, 4, 8};
constexpr int32_t kPhases[] = {0, 1, 2, 3};
// -1 picks code 5 or 14 afresh for each entry.
constexpr int32_t kTrackCodes[] = {8, 10, 12, -1, 8, 10, 12};
constexpr int32_t kVoices = 8;

// Only a chord start with a non-zero key counts. End events and key-0 starts never do.
bool isReal(const ChordEvent& e) { return e.status != ChordEvent::kEnd && !(e.status == ChordEvent::kStart && e.key == 0); }

int32_t endOf(const ChordRecord& r, int32_t from)
{
    // Finds the first later end event with the same key. When there is none, the caller runs the
    // chord to loopEnd.
    for (int32_t j = from + 1; j < r.count; ++j)
        if (r.events[j].status == ChordEvent::kEnd && r.events[j].key == r.events[from].key)
            return j;
    return -1;
}

} // namespace

bool ChordTrack::append(const Entry& e)
{
    if (count >= kCapacity)
        return false;
    entries[count++] = e;
    return true;
}

const ChordTrack::Entry* ChordTrack::nearest(float time) const
{
    const Entry* best = nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (!best || std::fabs(entries[i].time - time) < std::fabs(best->time - time))
            best = &entries[i];
    return best;
}

void ChordTrack::cleanUp()
{
    // A removed entry never removes others, so earlier survivors win: with same-code entries at 0
    // (length 1) and 0.5, the one at 0.5 goes.
    bool removed[kCapacity] = {};
    for (int32_t i = 0; i < count; ++i) {
        if (removed[i])
            continue;
        const Entry& a = entries[i];
        for (int32_t j = 0; j < count; ++j) {
            if (j == i || removed[j] || entries[j].code != a.code)
                continue;
            const float t = entries[j].time;
            if (std::fabs(t - a.time) < 0.0001f || (t >= a.time && t < a.time + a.length))
                removed[j] = true;
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (!removed[i])
            entries[kept++] = entries[i];
    count = kept;
}

ChordSeqRandomize::ChordSeqRandomize(uint32_t seed) : generator(seed) {}

void ChordSeqRandomize::setDepth(float value)
{
    depth = zel::clamp01(value);
    // Variation comes from the unclamped value: 0.2 gives 0.1, 0.5 gives 0.5, and 0.7 gives 1.0,
    // which makes apply replace every class outright.
    variation = value < 0.33f ? 0.1f : value < 0.66f ? 0.5f : 1.0f;
}

void ChordSeqRandomize::apply(ChordRecord& r)
{
    const int32_t n = std::clamp(r.count, 0, ChordRecord::kMaxEvents);
    r.count = n;
    if (n > 0) {
        // The loop runs in whole four-beat bars up to one bar past the last event, capped at 16. A
        // last event at 9.5 gives b = 8 and loopEnd 12.
        loopStart = 4.0f * std::trunc(r.events[0].position / 4.0f);
        const float b = 4.0f * std::trunc(r.events[n - 1].position / 4.0f);
        loopEnd = b > 12.0f ? 16.0f : b < 0.0f ? 4.0f : b + 4.0f;
    } else {
        loopStart = r.loopStart;
        loopEnd = r.loopEnd;
    }

    int32_t real = 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        if (isReal(r.events[i])) {
            ++real;
            sum += r.events[i].velocity;
        }
    // With no real chords the mean is 100 and the spread 0, so every generated velocity is 100.
    const int32_t mean = real > 0 ? sum / real : 100;
    int32_t spread = 0;
    for (int32_t i = 0; i < n; ++i)
        if (isReal(r.events[i]))
            spread += std::abs(r.events[i].velocity - mean);
    spread = real > 0 ? spread / real : 0;

    for (ChordTrack& t : input)
        t.count = 0;
    int32_t vote = 0;
    for (int32_t i = 0; i < n; ++i) {
        const ChordEvent& e = r.events[i];
        const int32_t c = isReal(e) ? ChordSeqPatternModel::classOf(e.key) : -1;
        if (c < 0)
            continue;
        const int32_t end = endOf(r, i);
        const float length = (end >= 0 ? r.events[end].position : loopEnd) - e.position;
        input[c].append({e.position, length, e.key, e.velocity, e.mode, e.flags});
        // A chord at beat 1.0 votes -1. A total below 1, ties included, picks the straight steps.
        vote += std::fmod(e.position, 0.25f) > std::fmod(e.position, 0.166667f) ? 1 : -1;
    }

    float step[kVoices], noteLength[kVoices];
    int32_t period[kVoices], phase[kVoices];
    for (int32_t v = 0; v < kVoices; ++v) {
        step[v] = vote < 1 ? kStraightSteps[int32_t(7.0f * draw() + 0.5f)] : kTripletSteps[int32_t(5.0f * draw() + 0.5f)];
        const int32_t* periods = v == 3 || v == 4 ? kPeriodsWide : kPeriods;
        period[v] = periods[int32_t(4.0f * draw() + 0.5f)];
        phase[v] = kPhases[int32_t(3.0f * draw() + 0.5f)];
        const float w = draw();
        float length = step[v];
        // Half the time the length is halved up to round(4 * w) times while above 0.3. Step 1.0
        // with w 0.5 ends at 0.25.
        if (draw() > 0.5f)
            for (int32_t h = 0; h < int32_t(4.0f * w + 0.5f) && length > 0.3f; ++h)
                length /= 2.0f;
        noteLength[v] = length - 0.0001f;
    }

    for (int32_t t = 0; t < kGeneratedTracks; ++t) {
        ChordTrack& track = generated[t];
        track.count = 0;
        int32_t k = phase[t];
        // Starts stay below 16 - step, so with step 0.25 the last start is 15.5. k begins at the
        // phase, and only steps where k is a multiple of the period emit.
        for (float time = 0.0f; time < 16.0f - step[t]; time += step[t], ++k) {
            if (k % period[t] != 0)
                continue;
            const int32_t code = kTrackCodes[t] >= 0 ? kTrackCodes[t] : draw() > 0.5f ? 5 : 14;
            // Offset spans ±0.25 spread. Mean 100, spread 20 and draw 0 give offset 5 and velocity
            // 95.
            const float offset = (0.25f - draw() / 2.0f) * float(spread);
            const int32_t velocity = std::clamp(mean - int32_t(offset), 1, 127);
            track.append({time, noteLength[t], code, velocity, 0, 0});
        }
    }

    // Tracks 0..2 may each take entries from track t + 4.
    for (int32_t t = 0; t < 3; ++t)
        if (draw() > 0.5f)
            lock(generated[t], generated[t + 4]);
    // Only the first five generated tracks reach the input classes.
    for (int32_t t = 0; t < kInputTracks; ++t)
        generated[t].cleanUp();

    if (n > 0 && variation < 1.0f) {
        for (int32_t c = 0; c < kInputTracks; ++c) {
            // At variation 0.1, x lies in 0.4..0.54. An empty record or variation 1 takes the
            // generated tracks whole.
            blend(input[c], generated[c], 0.4f + draw() * (0.4f * variation + 0.1f));
            input[c].cleanUp();
        }
    } else {
        for (int32_t c = 0; c < kInputTracks; ++c)
            input[c] = generated[c];
    }

    // Write back start and end together, in bounds.
    int32_t count = 0;
    for (const ChordTrack& t : input) {
        for (int32_t i = 0; i < t.count; ++i) {
            const ChordTrack::Entry& e = t.entries[i];
            // No pair is written past loopEnd or unless both events fit.
            if (!(e.time < loopEnd) || count + 2 > ChordRecord::kMaxEvents)
                continue;
            r.events[count++] = {ChordEvent::kStart, uint8_t(e.code), uint8_t(std::clamp(e.velocity, 0, 127)),
                                 uint8_t(std::clamp(e.mode, 0, 2)), e.time, uint8_t(e.flags), {}};
            r.events[count++] = {ChordEvent::kEnd, uint8_t(e.code), 0, 0, e.time + e.length, 0, {}};
        }
    }
    r.count = count;
    // Each pass leaves the smallest remaining position at i, so starts and ends end up in time
    // order.
    for (int32_t i = 0; i + 1 < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            if (r.events[j].position < r.events[i].position)
                std::swap(r.events[i], r.events[j]);
}

void ChordSeqRandomize::lock(ChordTrack& a, const ChordTrack& b)
{
    draw();
    // Both draws happen before the empty check.
    const int32_t o = int32_t(5.0f * draw() + 0.5f);
    if (b.count == 0)
        return;
    for (int32_t i = 0; i < a.count; ++i)
        if ((o + i) % 5 == 0)
            a.entries[i] = *b.nearest(a.entries[i].time);
}

void ChordSeqRandomize::blend(ChordTrack& a, const ChordTrack& b, float x)
{
    // Only x above 0.5 can replace the whole track, with chance 1 - 0.5 / x, about 0.29 at x 0.7.
    if (draw() * x > 0.5f) {
        a = b;
        return;
    }
    if (x <= 0.5f) {
        for (int32_t i = 0; i < a.count; ++i)
            if (draw() < x && b.count > 0)
                a.entries[i] = *b.nearest(a.entries[i].time);
        return;
    }
    // The walk over the generated entries leaves the input as it is; its
    // draws still count.
    for (int32_t i = 0; i < b.count; ++i)
        draw();
}

void ChordSeqRandomize::vary(ChordRecord& r)
{
    const int32_t n = std::clamp(r.count, 0, ChordRecord::kMaxEvents);
    for (int32_t i = 0; i < n; ++i) {
        ChordEvent& e = r.events[i];
        if (!isReal(e))
            continue;
        if (varyVelocity) {
            // A positive amount moves the velocity toward 127 by that fraction of the gap, and a
            // negative one scales it down: 100 with amount 0.2 becomes 105.
            const float amount = (draw() - 0.5f) * variation;
            const float v = float(e.velocity);
            const float varied = amount >= 0.0f ? v + (127.0f - v) * amount : v * (1.0f + amount);
            e.velocity = uint8_t(std::clamp(int32_t(varied), 1, 127));
        }
        // Styles change only above variation 0.2 (depth 0.33 or more), and only for classes 3 and
        // 4, to round(2 * draw), which is 0..2.
        if (varyStyle && variation > 0.2f) {
            const int32_t c = ChordSeqPatternModel::classOf(e.key);
            if (c == 3 || c == 4)
                e.mode = uint8_t(int32_t(2.0f * draw() + 0.5f));
        }
    }
}

} // namespace Zel::Q2
