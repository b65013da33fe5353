// The piano roll's phrase generator: its template statistics, the rules of
// its pieces, what every result keeps, and its runs through the part.
#include "PianoRollEdit.h"
#include "PianoRollGenerator.h"
#include "PianoRollRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace pianorollgenerator_test {

using namespace pianorollrig;

namespace {

// A base of n notes on the grid `step`, keys walking through an octave.
PianoRollPhrase baseOf(int32_t n, float step, float length = 16.0f)
{
    PianoRollPhrase p;
    p.length = length;
    for (int32_t i = 0; i < n; ++i)
        p.notes[p.noteCount++] = PianoRollNote{float(i) * step, step, 12 + (i * 5) % 12};
    return p;
}

// The ratio is compared to its nearest integer with an absolute tolerance of 1e-4, so 0.375 counts
// as a multiple of 0.125 and 0.3 does not.
bool multipleOf(float x, float unit) { return std::fabs(x / unit - std::round(x / unit)) < 1e-4f; }

TEST(PianoRollGenerator, TemplateStatistics)
{
    const PianoRollGenerator g;
    const struct {
        int32_t row;
        float density, meanLength;
    } rhythms[] = {{0, 1.0f, 0.125f}, {1, 0.5f, 0.25f}, {8, 0.125f, 0.375f}, {21, 0.3125f, 0.325f}};
    for (const auto& c : rhythms) {
        EXPECT_FLOAT_EQ(g.rhythmDensity(c.row), c.density) << c.row;
        EXPECT_FLOAT_EQ(g.rhythmMeanLength(c.row), c.meanLength) << c.row;
    }
    const struct {
        int32_t row;
        float movement, range;
    } contours[] = {{0, 15 * 12 / 180.0f, 12 / 15.0f}, {16, 4 / 180.0f, 4 / 15.0f}, {30, 5 / 180.0f, 5 / 15.0f}};
    for (const auto& c : contours) {
        EXPECT_NEAR(g.contourMovement(c.row), c.movement, 1e-6f) << c.row;
        EXPECT_NEAR(g.contourRange(c.row), c.range, 1e-6f) << c.row;
    }
}

TEST(PianoRollGenerator, BuildSnapsToThirdsOnlyForAnOffGridBase)
{
    const PianoRollGenerator g;
    const PianoRollPhrase onGrid = baseOf(8, 0.25f);
    PianoRollPhrase offGrid = baseOf(8, 1.0f / 3.0f);
    // Every rhythm row is built with every seventh contour row, once from a base on the quarter
    // grid and once from a base in thirds.
    for (int32_t a = 0; a < PianoRollGenerator::kRhythms; ++a)
        for (int32_t b = 0; b < PianoRollGenerator::kContours; b += 7) {
            PianoRollPhrase out;
            g.build(a, b, onGrid, out, 0.25f);
            ASSERT_GT(out.noteCount, 0);
            for (int32_t i = 0; i < out.noteCount; ++i)
                EXPECT_TRUE(multipleOf(out.notes[i].start, 0.125f)) << a << " " << i;
            g.build(a, b, offGrid, out, 0.25f);
            for (int32_t i = 0; i < out.noteCount; ++i)
                EXPECT_TRUE(multipleOf(out.notes[i].start, 1.0f / 3.0f)) << a << " " << i;
        }
    PianoRollPhrase out;
    // Rhythm 13 with contour 0, built from the quarter base, gives 7 notes, two of which share a
    // start.
    g.build(13, 0, onGrid, out, 0.25f);
    ASSERT_EQ(out.noteCount, 7) << "build keeps the row's pairs, the doubled one too";
    EXPECT_EQ(out.notes[1].key, 12) << "the contour key of sixteenth 3";
    EXPECT_EQ(out.notes[5].start, out.notes[6].start);
}

TEST(PianoRollGenerator, RepeatsCutsAndKeyMatching)
{
    PianoRollPhrase p;
    p.length = 16.0f;
    p.notes[p.noteCount++] = PianoRollNote{0.0f, 0.5f, 0};
    p.notes[p.noteCount++] = PianoRollNote{0.5f, 1.0f, 7};
    p.notes[p.noteCount++] = PianoRollNote{2.5f, 0.5f, 3};
    // Repeating from 1.0 shortens the note at 0.5 to end at 1, copies the two notes before 1 to
    // 1.0 and 1.5, and drops the note at 2.5, which leaves 4 notes.
    PianoRollGenerator::repeatFrom(p, 1.0f, 0.25f);
    ASSERT_EQ(p.noteCount, 4);
    EXPECT_EQ(p.notes[1].length, 0.5f) << "cut at 1";
    EXPECT_EQ(p.notes[2].start, 1.0f);
    EXPECT_EQ(p.notes[3].start, 1.5f);

    // The base is in E minor (tonic 4, a minor third present); C is moved onto its tonic and octave.
    auto phraseOf = [](std::initializer_list<int32_t> keys) {
        PianoRollPhrase p;
        for (int32_t k : keys) {
            p.notes[p.noteCount] = PianoRollNote{float(p.noteCount), 1.0f, k};
            ++p.noteCount;
        }
        return p;
    };
    // 28 mod 12 = 4 and 31 lies a minor third above it; the keys 0, 3 and 7 are lifted by 28 to
    // 28, 31 and 35.
    const PianoRollPhrase base = phraseOf({28, 31, 35, 28});
    PianoRollPhrase c = phraseOf({0, 3, 7, 0});
    zel::Random15 random(3);
    PianoRollGenerator::matchKey(base, c, random);
    EXPECT_EQ(c.notes[0].key, 28);
    EXPECT_EQ(c.notes[1].key, 31) << "minor stays";
    EXPECT_EQ(c.notes[2].key, 35);
}

TEST(PianoRollGenerator, EveryResultIsSortedFreeOfOverlapsWithinItsLength)
{
    PianoRollGenerator g;
    // Seeds 1 to 199 vary the depth from 0 to 1 in ninths, turn level and glide on together for
    // odd seeds, and vary the grid, the base size (0 to 64 notes) and the length (4 to 16); seed
    // 7, for instance, gives depth 7/9, both switches on, a quarter grid, 7 notes and length 16.
    for (uint32_t seed = 1; seed < 200; ++seed) {
        zel::Random15 random(seed);
        g.setDepth(float(seed % 10) / 9.0f);
        g.level = g.glide = (seed & 1) != 0;
        const float step = seed % 3 == 0 ? 1.0f / 3.0f : seed % 3 == 1 ? 0.25f : 0.5f;
        const PianoRollPhrase base = baseOf(int32_t(seed % 65), step, float(4 * (1 + seed % 4)));
        PianoRollPhrase out;
        g.run(base, out, random, 0.25f);
        ASSERT_LE(out.noteCount, PianoRollPhrase::kMaxNotes) << seed;
        EXPECT_EQ(out.length, base.length);
        for (int32_t i = 0; i < out.noteCount; ++i) {
            const PianoRollNote& n = out.notes[i];
            EXPECT_LT(n.start, out.length) << seed << " note " << i;
            EXPECT_GE(n.velocity, 0.0f);
            EXPECT_LE(n.velocity, 1.0f);
            if (i + 1 < out.noteCount) {
                EXPECT_LE(n.start, out.notes[i + 1].start) << seed << " sorted at " << i;
                // Each note must end no later than the next one starts, with 0.001 of slack for
                // float sums.
                EXPECT_LE(n.start + n.length, out.notes[i + 1].start + 0.001f) << seed << " overlap at " << i;
            }
        }
        // Only bases on the quarter or half grid are held to the 1/8 grid; a base in thirds may
        // give thirds.
        if (step == 0.25f || step == 0.5f) {
            for (int32_t i = 0; i < out.noteCount; ++i)
                EXPECT_TRUE(multipleOf(out.notes[i].start, 0.125f)) << "a 1/8-grid base gets no thirds, seed " << seed;
        }
    }
}

struct GeneratorRig : Rig {
    GeneratorRig()
    {
        // The editor clock always returns 1000.0, so every run sees the same time.
        roll().setEditorClock([] { return 1000.0; });
        EXPECT_TRUE(loadPhrase(roll(), 0, baseOf(64, 0.25f)));
    }
    // Edit command 18 runs the generator on phrase 0.
    void run() { roll().editCommand(18, 0, 0, 0); }
    int32_t steps()
    {
        int32_t size = 0;
        // Property 92 is read as one int32, the count these tests call steps.
        return *static_cast<const int32_t*>(roll().getProperty(92, &size));
    }
    // Phrase 0 as raw bytes, so equality compares every byte of the record.
    std::vector<uint8_t> phrase() { return {roll().phrase(0).bytes(), roll().phrase(0).bytes() + sizeof(PianoRollPhrase)}; }
};

TEST(MonoPianoRollGenerator, AllSwitchesOffGiveTheBaseAndAHistoryStep)
{
    GeneratorRig r;
    r.roll().setParameter(MP::RandReorder, 0.0f);
    const auto before = r.phrase();
    EXPECT_EQ(r.steps(), 0);
    r.run();
    EXPECT_EQ(r.phrase(), before);
    EXPECT_EQ(r.steps(), 1) << "one step back";
}

TEST(MonoPianoRollGenerator, OnlyGlideAtFullDepthGlidesAboutHalfTheNotes)
{
    GeneratorRig r;
    r.roll().setParameter(MP::RandReorder, 0.0f);
    r.roll().setParameter(MP::RandGlide, 1.0f);
    r.roll().setParameter(MP::RandDepth, 1.0f);
    r.run();
    int32_t gliding = 0;
    for (int32_t i = 0; i < 64; ++i)
        gliding += (r.roll().phrase(0).notes[i].flags & PianoRollNote::kGlide) ? 1 : 0;
    // Over 64 notes, about half gliding is taken to mean more than 16 and fewer than 48.
    EXPECT_GT(gliding, 16);
    EXPECT_LT(gliding, 48);
    EXPECT_EQ(r.roll().phrase(0).notes[5].velocity, 1.0f) << "level is off";
}

TEST(MonoPianoRollGenerator, RunsStartFromOneBaseUntilAnEdit)
{
    GeneratorRig r;
    MonoPianoRoll& roll = r.roll();
    roll.setParameter(MP::RandLevel, 1.0f);
    const PianoRollPhrase base = roll.phrase(0);
    auto expected = [&](const PianoRollPhrase& from) {
        // A twin generator seeded from the editor's current random state predicts what the next
        // run makes from a given base.
        zel::Random15 twin(roll.editorRandom().state());
        PianoRollPhrase out;
        roll.generator().run(from, out, twin, 0.25f);
        return out;
    };
    const PianoRollPhrase first = expected(base);
    r.run();
    EXPECT_EQ(std::memcmp(roll.phrase(0).bytes(), first.bytes(), sizeof first), 0);
    // Computed after the first run, so the twin starts from the random state that run left; it
    // still starts from the original base, not from first.
    const PianoRollPhrase second = expected(base);
    r.run();
    EXPECT_EQ(std::memcmp(roll.phrase(0).bytes(), second.bytes(), sizeof second), 0) << "from the same base";
    EXPECT_EQ(r.steps(), 1);
    roll.editCommand(19, 0, 0, 0);
    EXPECT_EQ(std::memcmp(roll.phrase(0).bytes(), first.bytes(), sizeof first), 0) << "back";
    EXPECT_EQ(r.steps(), 3);
    roll.editCommand(20, 0, 0, 0);
    EXPECT_EQ(std::memcmp(roll.phrase(0).bytes(), second.bytes(), sizeof second), 0) << "forward";
    EXPECT_EQ(r.steps(), 1);

    roll.editCommand(5, 0, 0, 0); // an edit: the muted phrase is the next base
    const PianoRollPhrase edited = roll.phrase(0);
    const PianoRollPhrase third = expected(edited);
    r.run();
    EXPECT_EQ(std::memcmp(roll.phrase(0).bytes(), third.bytes(), sizeof third), 0);
    EXPECT_EQ(r.steps(), 1) << "a new series";
}

} // namespace

} // namespace pianorollgenerator_test
