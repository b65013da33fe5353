// The chord sequencer's randomizer, over many seeds.

#include "ChordSeqPatternModel.h"
#include "ChordSeqRandomize.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <tuple>

namespace chordrandomize_test {

using namespace Zel::Q2;

namespace {

// Most tests run seeds 1 to 149.
constexpr uint32_t kSeeds = 150;

// Appends a start and an end for each tuple, then sorts by position with strict swaps, so events
// that are already in order keep their places.
ChordRecord chords(std::initializer_list<std::tuple<int, float, float, int>> list, float loopEnd = 16.0f)
{
    ChordRecord r;
    r.loopEnd = loopEnd;
    for (auto [code, start, end, velocity] : list) {
        r.events[r.count++] = {ChordEvent::kStart, uint8_t(code), uint8_t(velocity), 1, start, 0, {}};
        r.events[r.count++] = {ChordEvent::kEnd, uint8_t(code), 0, 0, end, 0, {}};
    }
    for (int32_t i = 0; i + 1 < r.count; ++i)
        for (int32_t j = i + 1; j < r.count; ++j)
            if (r.events[j].position < r.events[i].position)
                std::swap(r.events[i], r.events[j]);
    return r;
}

// Sorted; every start has a later end of its code; in bounds.
void expectWellFormed(const ChordRecord& r, uint32_t seed)
{
    ASSERT_GE(r.count, 0);
    ASSERT_LE(r.count, ChordRecord::kMaxEvents);
    int32_t starts = 0, ends = 0;
    for (int32_t i = 0; i < r.count; ++i) {
        const ChordEvent& e = r.events[i];
        if (i > 0) {
            EXPECT_LE(r.events[i - 1].position, e.position) << seed;
        }
        if (e.status == ChordEvent::kStart) {
            ++starts;
            bool ended = false;
            // Looks for the first later end with the same key; ends are not consumed, so the start
            // and end totals are compared separately below.
            for (int32_t j = i + 1; j < r.count && !ended; ++j)
                ended = r.events[j].status == ChordEvent::kEnd && r.events[j].key == e.key;
            EXPECT_TRUE(ended) << seed << " start at " << e.position;
            EXPECT_GE(e.velocity, 1);
            EXPECT_LE(e.velocity, 127);
        } else {
            ++ends;
        }
    }
    EXPECT_EQ(starts, ends) << seed;
}

} // namespace

TEST(ChordRandomize, AnEmptyPatternIsFilledFromGeneratedTracksAroundItsVelocity)
{
    // Counts seeds that produced any event; the final check needs more than 75 of the 149 seeds,
    // since 150 / 2 is 75.
    int32_t filled = 0;
    for (uint32_t seed = 1; seed < kSeeds; ++seed) {
        ChordRecord r;
        r.loopStart = 0.0f;
        r.loopEnd = 8.0f;
        ChordSeqRandomize rz(seed);
        rz.variation = 0.1f;
        rz.apply(r);
        expectWellFormed(r, seed);
        filled += r.count > 0;
        for (int32_t i = 0; i < r.count; ++i) {
            if (r.events[i].status != ChordEvent::kStart)
                continue;
            // Generated chords take the empty record's default velocity, which the test expects to
            // be 100.
            EXPECT_EQ(r.events[i].velocity, 100) << seed;
            EXPECT_LT(r.events[i].position, 8.0f) << seed;
            const int32_t c = ChordSeqPatternModel::classOf(r.events[i].key);
            // Codes 23 and 24, whose class is -1, must never be generated.
            EXPECT_TRUE(c >= 0 && c <= 4) << seed;
        }
    }
    EXPECT_GT(filled, int32_t(kSeeds) / 2);
}

TEST(ChordRandomize, VariationOneReplacesTheInputChords)
{
    for (uint32_t seed = 1; seed < kSeeds; ++seed) {
        // Codes 8, 10 and 5 start at 0.1, 1.05 and 2.3, with different velocities.
        ChordRecord r = chords({{8, 0.1f, 0.6f, 90}, {10, 1.05f, 1.9f, 70}, {5, 2.3f, 2.5f, 60}});
        ChordSeqRandomize rz(seed);
        rz.variation = 1.0f;
        rz.apply(r);
        expectWellFormed(r, seed);
        for (int32_t i = 0; i < r.count; ++i) {
            const float t = r.events[i].position;
            if (r.events[i].status == ChordEvent::kStart) {
                // Compared exactly: a generated start lands on an input position only if it
                // reproduces that float exactly.
                EXPECT_TRUE(t != 0.1f && t != 1.05f && t != 2.3f) << seed << ": an input chord survived at " << t;
                EXPECT_EQ(r.events[i].mode, 0);
            }
        }
    }
}

TEST(ChordRandomize, RangeComesFromTheFirstAndLastEvents)
{
    const struct {
        float first;
        float last;
        float loopStart;
        float loopEnd;
    } cases[] = {{5.2f, 7.5f, 4.0f, 8.0f}, {0.0f, 12.5f, 0.0f, 16.0f}, {1.0f, 3.0f, 0.0f, 4.0f}, {9.0f, 12.0f, 8.0f, 16.0f}};
    for (auto c : cases) {
        // The second chord starts 0.3 before last, so its end falls exactly on last and the first
        // start sits on first.
        ChordRecord r = chords({{8, c.first, c.first + 0.2f, 100}, {10, c.last - 0.3f, c.last, 100}});
        // variation keeps its default here; only the range is under test.
        ChordSeqRandomize rz(3);
        rz.apply(r);
        EXPECT_EQ(rz.loopStart, c.loopStart) << c.first;
        EXPECT_EQ(rz.loopEnd, c.loopEnd) << c.last;
        for (int32_t i = 0; i < r.count; ++i) {
            if (r.events[i].status == ChordEvent::kStart) {
                EXPECT_LT(r.events[i].position, rz.loopEnd) << "entries at or after the loop end are dropped";
            }
        }
    }
}

TEST(ChordRandomize, ResultsAreSortedPairedAndBounded)
{
    for (float variation : {0.1f, 0.5f, 1.0f}) {
        for (uint32_t seed = 1; seed < 60; ++seed) {
            ChordRecord r;
            r.loopEnd = 16.0f;
            zel::Random15 g(seed);
            for (int32_t i = 0; i < 60; ++i) {
                // Sixty chords 0.5 long at positions in quarter steps from 0 to 15.75, with codes
                // 0 to 24 (23 and 24 have no class) and velocities 0 to 127, including 0.
                const float t = float(g.next() % 64) / 4.0f;
                const uint8_t code = uint8_t(g.next() % 25);
                r.events[r.count++] = {ChordEvent::kStart, code, uint8_t(g.next() % 128), 1, t, 0, {}};
                r.events[r.count++] = {ChordEvent::kEnd, code, 0, 0, t + 0.5f, 0, {}};
            }
            ChordSeqRandomize rz(seed);
            rz.variation = variation;
            rz.varyVelocity = rz.varyStyle = true;
            rz.apply(r);
            // apply and then vary run on the same record, so vary receives apply's output.
            rz.vary(r);
            expectWellFormed(r, seed);
            for (int32_t t = 0; t < ChordSeqRandomize::kInputTracks; ++t) {
                // Each input track must stay within its capacity even though sixty chords went in.
                EXPECT_LE(rz.inputTrack(t).count, ChordTrack::kCapacity);
            }
        }
    }
}

TEST(ChordRandomize, StylesStayAtSmallVariationAndVelocitiesStayInRange)
{
    for (uint32_t seed = 1; seed < 40; ++seed) {
        // Velocities at both ends of the range and in the middle; codes 5, 14 and 8 fall into
        // classes 3, 4 and 0.
        ChordRecord r = chords({{5, 0.0f, 1.0f, 1}, {14, 1.0f, 2.0f, 127}, {8, 2.0f, 3.0f, 64}});
        const ChordRecord before = r;
        ChordSeqRandomize rz(seed);
        rz.varyStyle = true;
        rz.variation = 0.1f;
        rz.vary(r);
        // At variation 0.1 with only style varying, the record must come back identical byte for
        // byte.
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << seed;
        rz.variation = 1.0f;
        rz.varyVelocity = true;
        rz.vary(r);
        for (int32_t i = 0; i < r.count; ++i) {
            if (r.events[i].status == ChordEvent::kStart) {
                EXPECT_GE(r.events[i].velocity, 1);
                EXPECT_LE(r.events[i].velocity, 127);
                EXPECT_LE(r.events[i].mode, 2);
            }
        }
        // The input is already in order, so index 4 is the code-8 start, which is class 0.
        EXPECT_EQ(r.events[4].mode, 1) << "class 0 keeps its style";
    }
}

TEST(ChordRandomize, TrackCleanUpDropsSameCodeOverlaps)
{
    ChordTrack t;
    t.append({0.0f, 1.0f, 8, 100, 0, 0});
    t.append({0.5f, 1.0f, 8, 100, 0, 0});
    t.append({0.5f, 1.0f, 10, 100, 0, 0});
    t.append({1.0f, 1.0f, 8, 100, 0, 0});
    t.append({0.00005f, 1.0f, 10, 100, 0, 0});
    t.cleanUp();
    // 0.5 lies inside the first code-8 entry, and inside the later-listed
    // code-10 entry that starts just after 0; 1.0 is where the first ends.
    ASSERT_EQ(t.count, 3);
    // Survivors keep their append order rather than being sorted by time, which is why the 0.00005
    // entry comes last.
    EXPECT_EQ(t.entries[0].time, 0.0f);
    EXPECT_EQ(t.entries[1].time, 1.0f);
    EXPECT_EQ(t.entries[2].code, 10);
    EXPECT_EQ(t.entries[2].time, 0.00005f);
    ChordTrack full;
    // append succeeds kCapacity times and fails on the next entry.
    for (int32_t i = 0; i < ChordTrack::kCapacity; ++i)
        EXPECT_TRUE(full.append({float(i), 0.5f, 8, 1, 0, 0}));
    EXPECT_FALSE(full.append({0.0f, 0.5f, 8, 1, 0, 0}));
}

} // namespace chordrandomize_test
