// The phrase randomizer, over many seeds.

#include "PhraseRandomizeTables.h"
#include "PolyPhraseRandomize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <cmath>
#include <memory>
#include <set>

namespace phraserandomize_test {

using namespace Zel::Q2;

namespace {

// Loops using this bound try seeds 1 to 199.
constexpr uint32_t kSeeds = 200;

// Each note is given as {start, length, key}; velocity 0.6 and a loop from 0 to loopEnd are fixed,
// and count grows by one per note.
std::unique_ptr<PhraseRecord> makePhrase(std::initializer_list<std::array<float, 3>> notes, float loopEnd = 4.0f)
{
    auto r = std::make_unique<PhraseRecord>();
    r->loopStart = 0.0f;
    r->loopEnd = loopEnd;
    for (const auto& n : notes) {
        PhraseNote& note = r->notes[r->count++];
        note.start = n[0];
        note.length = n[1];
        note.key = int32_t(n[2]);
        note.velocity = 0.6f;
    }
    return r;
}

// A phrase of n notes from a seeded generator: chords, lines and odd lengths.
std::unique_ptr<PhraseRecord> randomPhrase(uint32_t seed, int32_t n, float loopEnd)
{
    zel::Random15 g(seed);
    auto r = std::make_unique<PhraseRecord>();
    r->loopEnd = loopEnd;
    for (int32_t i = 0; i < n; ++i) {
        PhraseNote& note = r->notes[r->count++];
        // Starts land on a quarter grid inside the loop: a draw of 0.3 with loopEnd 4 gives
        // floor(4.8)/4 = 1.0.
        note.start = std::floor(g.nextUnit() * loopEnd * 4.0f) / 4.0f;
        note.length = 0.125f + g.nextUnit() * 2.0f;
        // Keys fall from 20 to 59, so chords and same-key overlaps occur often.
        note.key = 20 + g.next() % 40;
        note.velocity = g.nextUnit();
    }
    // stable_sort orders the notes by start and keeps the draw order among equal starts, so a
    // given seed always yields the same record.
    std::stable_sort(r->notes, r->notes + n, [](const PhraseNote& a, const PhraseNote& b) { return a.start < b.start; });
    return r;
}

void expectWellFormed(const PhraseRecord& r, uint32_t seed)
{
    // A failing ASSERT on count ends the helper early, so the loop never reads past kMaxNotes.
    ASSERT_GE(r.count, 0);
    ASSERT_LE(r.count, PhraseRecord::kMaxNotes);
    for (int32_t i = 0; i < r.count; ++i) {
        const PhraseNote& a = r.notes[i];
        EXPECT_GE(a.key, 0) << seed;
        EXPECT_LE(a.key, 127) << seed;
        EXPECT_LE(a.start + a.length, 16.0f) << seed;
        if (i > 0) {
            EXPECT_LE(r.notes[i - 1].start, a.start) << seed << " sorted";
        }
        // Only a later same-key note that starts inside an earlier one's span counts as an
        // overlap; starting exactly at its end is allowed.
        for (int32_t j = i + 1; j < r.count; ++j) {
            const PhraseNote& b = r.notes[j];
            if (a.key == b.key) {
                EXPECT_FALSE(b.start >= a.start && b.start < a.start + a.length)
                    << seed << ": same key " << a.key << " at " << a.start << " and " << b.start;
            }
        }
    }
}

} // namespace

TEST(PhraseRandomize, PresetFeaturesComeFromTheTables)
{
    PolyPhraseRandomize r;
    EXPECT_FLOAT_EQ(r.presetFeatures(0).density, 1.0f);
    EXPECT_FLOAT_EQ(r.presetFeatures(0).meanLength, 0.125f);
    EXPECT_FLOAT_EQ(r.presetFeatures(0).motion, 1.0f);
    EXPECT_FLOAT_EQ(r.presetFeatures(0).range, 0.8f);
    EXPECT_FLOAT_EQ(r.presetFeatures(8).density, 2.0f / 16.0f);
    EXPECT_FLOAT_EQ(r.presetFeatures(8).meanLength, 0.75f * 0.5f);
    // Melody 30 (−5 −5 0 …): motion 5/180, range (0 − −5)/15.
    EXPECT_FLOAT_EQ(r.presetFeatures(30).motion, 5.0f / 180.0f);
    EXPECT_FLOAT_EQ(r.presetFeatures(30).range, 5.0f / 15.0f);
}

TEST(PhraseRandomize, LineFeatures)
{
    PhraseLine line{0.0f, 4.0f, {}};
    for (auto [start, key] : {std::pair{0.0f, 10}, {1.0f, 22}, {2.0f, 16}, {5.0f, 10}}) {
        PhraseNote n;
        n.start = start;
        n.length = 0.5f;
        n.key = key;
        line.notes.push_back(n);
    }
    // Traced: motion sums the key steps 12, 6 and 6 over all four notes, including the one at 5.0
    // past the loop end, then divides by 3 steps and by 12; range is the span 22−10 over 15.
    const auto f = PolyPhraseRandomize::lineFeatures(line);
    EXPECT_FLOAT_EQ(f.density, 3.0f / 4.0f * 0.25f);
    EXPECT_FLOAT_EQ(f.meanLength, 0.25f);
    EXPECT_FLOAT_EQ(f.range, 12.0f / 15.0f);
    EXPECT_FLOAT_EQ(f.motion, (12.0f + 6.0f + 6.0f) / 3.0f / 12.0f);
    line.notes.resize(1);
    // A single note has no key steps and gets motion 1.
    EXPECT_EQ(PolyPhraseRandomize::lineFeatures(line).motion, 1.0f);
}

TEST(PhraseRandomize, EverySwitchOffLeavesThePhrase)
{
    for (uint32_t seed = 1; seed < 20; ++seed) {
        // With reorderPhrase off and the vary switches at their defaults, apply must leave every
        // byte as it was.
        PolyPhraseRandomize r(seed);
        r.reorderPhrase = false;
        auto p = randomPhrase(seed, 30, 8.0f);
        const auto before = *p;
        r.apply(*p);
        EXPECT_EQ(std::memcmp(p.get(), &before, sizeof before), 0) << seed;
    }
}

TEST(PhraseRandomize, DepthZeroKeepsValuesAndDepthOneSpreadsThem)
{
    auto p = randomPhrase(7, 200, 16.0f);
    for (int32_t i = 0; i < p->count; ++i) {
        p->notes[i].velocity = 0.5f;
        p->notes[i].param1 = 0.5f;
    }
    PolyPhraseRandomize r(3);
    r.reorderPhrase = false;
    r.varyLevel = r.varyCutoff = r.varyDecay = r.varyPan = true;
    // Depth 0 leaves the record byte for byte even with all four vary switches on.
    r.depth = 0.0f;
    auto same = std::make_unique<PhraseRecord>(*p);
    r.apply(*same);
    EXPECT_EQ(std::memcmp(same.get(), p.get(), sizeof(PhraseRecord)), 0);

    r.depth = 1.0f;
    float low = 1.0f, high = 0.0f, panLow = 1.0f, panHigh = 0.0f;
    for (uint32_t seed = 1; seed < 20; ++seed) {
        // Reseeding the same randomizer per seed gives 19 draws over one input whose velocity and
        // param1 all start at 0.5.
        r.random().seed(seed);
        auto v = std::make_unique<PhraseRecord>(*p);
        r.apply(*v);
        for (int32_t i = 0; i < v->count; ++i) {
            const PhraseNote& n = v->notes[i];
            ASSERT_GE(n.velocity, 0.0f);
            ASSERT_LE(n.velocity, 1.0f);
            ASSERT_GE(n.param1, 0.0f) << "pan is kept in 0..1";
            ASSERT_LE(n.param1, 1.0f);
            ASSERT_LE(n.param2, 1.0f);
            low = std::min(low, n.velocity);
            high = std::max(high, n.velocity);
            panLow = std::min(panLow, n.param1);
            panHigh = std::max(panHigh, n.param1);
        }
    }
    EXPECT_LT(low, 0.02f);
    EXPECT_GT(high, 0.98f);
    EXPECT_EQ(panLow, 0.0f);
    EXPECT_GT(panHigh, 0.95f);
}

TEST(PhraseRandomize, AMajorTriadAtRootZeroSnapsToScaleTwoOrThree)
{
    for (uint32_t seed = 1; seed < kSeeds; ++seed) {
        // Keys 24, 28, 31, 36 and 40 fall on classes 0, 4 and 7. Every seed must detect scale 2 at
        // root 0, and each result key must pass inScale(3, key).
        auto p = makePhrase({{0, 1, 24}, {1, 1, 28}, {2, 1, 31}, {3, 1, 36}, {4, 1, 40}}, 8.0f);
        PolyPhraseRandomize r(seed);
        r.variation = 0.1f;
        r.apply(*p);
        ASSERT_EQ(r.scaleIndex, 2) << seed;
        ASSERT_EQ(r.scaleRoot, 0) << seed;
        ASSERT_GT(p->count, 0) << seed;
        for (int32_t i = 0; i < p->count; ++i)
            EXPECT_TRUE(PolyPhraseRandomize::inScale(3, p->notes[i].key)) << seed << " key " << p->notes[i].key;
    }
}

TEST(PhraseRandomize, KeyDetectionTakesTheFirstScaleWithFewestMisfits)
{
    const struct {
        std::initializer_list<std::array<float, 3>> notes;
        int32_t scale;
        int32_t root;
    } cases[] = {
        {{{0, 1, 7}}, 0, 7},                              // one key: scale {0} at its class
        {{{0, 1, 2}, {1, 1, 9}}, 1, 2},                   // a fifth
        {{{0, 1, 9}, {1, 1, 12}, {2, 1, 16}}, 4, 9},      // A minor triad
        {{{0, 1, 0}, {1, 1, 2}, {2, 1, 4}, {3, 1, 5}, {4, 1, 7}, {5, 1, 9}, {6, 1, 11}}, 9, 0},
    };
    // Seed 1 is used for every case and only the detected scale and root are checked; the last
    // case's seven classes 0, 2, 4, 5, 7, 9 and 11 must give scale 9 at root 0.
    for (const auto& c : cases) {
        auto p = makePhrase(c.notes);
        PolyPhraseRandomize r(1);
        r.apply(*p);
        EXPECT_EQ(r.scaleIndex, c.scale);
        EXPECT_EQ(r.scaleRoot, c.root);
    }
}

TEST(PhraseRandomize, RhythmPickAtSmallVariationTakesOneOfTheThreeNearest)
{
    std::set<int32_t> positions;
    for (uint32_t seed = 1; seed < kSeeds; ++seed) {
        auto p = makePhrase({{0, 0.5f, 20}, {1, 0.5f, 22}, {2, 0.5f, 24}});
        PolyPhraseRandomize r(seed);
        r.variation = 0.1f;
        r.apply(*p);
        // Across the seeds the rhythm pick stays within positions 0 to 2, and position 0 occurs at
        // least once.
        positions.insert(r.lastRhythmPosition);
        EXPECT_LE(r.lastMelodyPosition, 3) << seed;
    }
    EXPECT_TRUE(std::all_of(positions.begin(), positions.end(), [](int32_t p) { return p >= 0 && p <= 2; }));
    EXPECT_EQ(*positions.begin(), 0);
}

TEST(PhraseRandomize, OneNoteBecomesAtMostSixteenPerBarOverTheLoop)
{
    int32_t spread = 0;
    for (uint32_t seed = 1; seed < kSeeds; ++seed) {
        auto p = makePhrase({{0, 0.25f, 30}}, 16.0f);
        PolyPhraseRandomize r(seed);
        r.variation = 1.0f;
        r.apply(*p);
        expectWellFormed(*p, seed);
        std::set<float> starts[4];
        for (int32_t i = 0; i < p->count; ++i) {
            const float s = p->notes[i].start;
            ASSERT_GE(s, 0.0f) << seed;
            ASSERT_LT(s, 16.0f) << seed;
            // s < 16 was asserted above, so s/4 indexes one of the four 4-beat bars, 0 to 3.
            starts[int32_t(s / 4.0f)].insert(s);
        }
        for (const auto& bar : starts)
            EXPECT_LE(bar.size(), 16u) << seed;
        // The last note has the latest start, since expectWellFormed checked the order, so this
        // counts seeds whose result reaches into a later bar.
        spread += p->notes[p->count - 1].start >= 4.0f;
    }
    EXPECT_GT(spread, 0) << "some results reach past the first bar";
}

TEST(PhraseRandomize, ResultsAreSortedCleanAndBounded)
{
    const struct {
        int32_t notes;
        float loopEnd;
        float variation;
    } cases[] = {{1, 4.0f, 0.1f}, {8, 4.0f, 0.5f}, {40, 8.0f, 1.0f}, {300, 16.0f, 1.0f}, {1024, 16.0f, 1.0f}};
    for (const auto& c : cases) {
        // Phrases over 100 notes try seeds 1 to 3 and the rest 1 to 59; the phrase comes from
        // seed*31, so its draws differ from the randomizer's.
        for (uint32_t seed = 1; seed < (c.notes > 100 ? 4u : 60u); ++seed) {
            auto p = randomPhrase(seed * 31, c.notes, c.loopEnd);
            PolyPhraseRandomize r(seed);
            r.variation = c.variation;
            r.apply(*p);
            expectWellFormed(*p, seed);
            EXPECT_GT(p->count, 0) << seed;
        }
    }
}

TEST(PhraseRandomize, AnEmptyPhraseStaysEmpty)
{
    PolyPhraseRandomize r(5);
    auto p = makePhrase({});
    r.varyLevel = true;
    // Turning varyLevel on does not let apply add notes to an empty phrase.
    r.apply(*p);
    EXPECT_EQ(p->count, 0);
}

TEST(PhraseRandomize, DepthParameterSelectsTheVariation)
{
    PolyPhraseRandomize r;
    const struct {
        float value;
        float variation;
    } cases[] = {{0.0f, 0.1f}, {0.32f, 0.1f}, {0.33f, 0.5f}, {0.65f, 0.5f}, {0.66f, 1.0f}, {1.0f, 1.0f}};
    for (auto c : cases) {
        // Traced: values below 0.33 select variation 0.1, values from 0.33 to below 0.66 select
        // 0.5, and 0.66 or more select 1.0, while depth keeps the raw value.
        r.setDepth(c.value);
        EXPECT_EQ(r.variation, c.variation) << c.value;
        EXPECT_EQ(r.depth, c.value);
    }
}

TEST(PhraseRandomize, CleanUpRemovesTheLaterOfSameKeyOverlapsAndCutsAtSixteen)
{
    std::vector<PhraseNote> notes;
    for (auto [start, length, key] : {std::tuple{0.0f, 2.0f, 5}, {0.00005f, 1.0f, 5}, {1.0f, 1.0f, 5}, {1.0f, 1.0f, 6},
                                      {2.0f, 1.0f, 5}, {15.0f, 3.0f, 7}, {16.0f, 1.0f, 8}}) {
        PhraseNote n;
        n.start = start;
        n.length = length;
        n.key = key;
        notes.push_back(n);
    }
    // Traced: the key-5 notes at 0.00005 and 1.0 start inside the first key-5 note [0, 2) and are
    // removed, while the one at 2.0 stays. The note at 16 is removed and the one at 15 is cut from
    // 3 to 1, leaving starts 0, 1 (key 6), 2 and 15.
    phrase_randomize::cleanUp(notes);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].start, 0.0f);
    EXPECT_EQ(notes[1].key, 6);
    EXPECT_EQ(notes[2].start, 2.0f) << "starts where the first ends";
    EXPECT_EQ(notes[3].length, 1.0f) << "cut to end at 16";
}

TEST(PhraseRandomize, RepeatCopiesTheNotesBeforeTheStep)
{
    PhraseLine line{0.0f, 16.0f, {}};
    for (float s : {0.0f, 0.5f, 1.5f}) {
        PhraseNote n;
        n.start = s;
        line.notes.push_back(n);
    }
    // Traced: the notes before 1.0, at 0 and 0.5, are copied shifted by 1.0 to 1.0 and 1.5, and
    // the result holds a single note at 1.5, not two.
    phrase_randomize::repeatAt(line, 1.0f);
    std::vector<float> starts;
    for (const auto& n : line.notes)
        starts.push_back(n.start);
    EXPECT_EQ(starts, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f}));
    phrase_randomize::repeatAt(line, 0.0f); // nothing before 0
    EXPECT_EQ(line.notes.size(), 4u);
}

} // namespace phraserandomize_test
