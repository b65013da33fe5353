/*
 * Tests of the chord sequencer as it plays through a Rig. Most tests set options and a pattern
 * built with makePattern, press a chord with chordAt, run the host to a given frame in fixed-size
 * blocks, and then check the frames and keys of the child's notes. The stepKeys helper skips the
 * transport and calls playStepForTest directly, which isolates the index commands that choose
 * chord notes. The expected keys add kTranspose, and the expected frames imply 4000 frames per
 * quarter: 0.25 quarters is 1000 frames.
 */
#include "ChordRig.h"

#include "DebugCapture.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

namespace chordprocessor_play_test {

using namespace chordrig;
using Notes = std::vector<std::pair<int64_t, int32_t>>;

namespace {

// The default transposition ("0 Oct.") adds 24 to every sequenced note.
constexpr int32_t kTranspose = 24;

// Steps played on given chord notes: the keys the child received, untransposed.
std::vector<int32_t> stepKeys(Rig& r, std::initializer_list<int32_t> steps)
{
    std::vector<int32_t> out;
    for (int32_t k : steps) {
        // The recorded steps are cleared before each step so that notes() holds only what that one
        // step played. A command that plays nothing adds nothing, so the result can be shorter
        // than the step list.
        r.h.state.steps.clear();
        r.part->playStepForTest(k, 90, 0);
        for (const auto& [frame, key] : r.notes())
            out.push_back(key - kTranspose);
    }
    return out;
}

} // namespace

TEST(ChordProcessorPlay, WholeNoteSpeedPlacesANoteAtFourOneQuarterIn)
{
    Rig r;
    r.option(CP::Speed, 0, 5); // "1/1 Note": f = 4
    r.option(CP::Sync, 3, 4);  // Off: start at the loop start
    // With the factor of 4, the event at 4..5 lands 4 / 4 = 1 quarter in and lasts 1 / 4 of a
    // quarter. That is why the off comes kQuarter / 4 after the on.
    ASSERT_TRUE(r.setPattern(0, makePattern({{4.0f, 5.0f, 8}}, 0.0f, 8.0f)));
    r.chordAt(100, {60, 64, 67});
    r.h.run(100 + 3 * Rig::kQuarter, 64);
    EXPECT_EQ(r.notes(), (Notes{{100 + Rig::kQuarter, 36 + kTranspose}})) << "the bass, one quarter after the start";
    const Notes offs = r.offs();
    ASSERT_FALSE(offs.empty());
    EXPECT_EQ(offs.back(), (std::pair<int64_t, int32_t>{100 + Rig::kQuarter + Rig::kQuarter / 4, 36 + kTranspose}))
        << "one unit later";
    EXPECT_TRUE(r.part->isRunning());
}

TEST(ChordProcessorPlay, AnyBlockSizeGivesTheSameOutputWithTempoChangeAndJump)
{
    Received first;
    // The first block size's output becomes the reference, and each later size must match it
    // exactly. With 64-frame blocks, the tempo change at 20000 and the jump at 41000 both fall
    // inside a block.
    for (int32_t blockSize : {1, 64, 1000}) {
        Rig r;
        r.setPattern(0, makePattern({{0.0f, 0.5f, 8},
                                     {0.5f, 1.0f, 10},
                                     {1.0f, 1.5f, 12},
                                     {1.5f, 2.5f, 5, 80, 1},
                                     {2.5f, 3.0f, 14, 100, 2},
                                     {3.0f, 3.5f, 58},
                                     {3.5f, 3.9f, 60}},
                                    0.0f, 4.0f));
        r.option(CP::ChordTime, 0, 2); // 0.002 s strums
        r.chordAt(0, {60, 64, 67});
        r.h.at({HostEvent::Tempo, 20000, 90.0});
        r.h.at({HostEvent::Jump, 41000, 2.5});
        r.h.run(60000, blockSize);
        const Received got = received(r.h);
        // Requiring more than 40 events keeps two empty outputs from passing as equal.
        EXPECT_GT(got.size(), 40u);
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(got, first) << "block size " << blockSize;
    }
}

TEST(ChordProcessorPlay, SyncBarUsesTheBarForShortLoops)
{
    // A 3-quarter loop in 4/4: the start position is taken modulo the bar (4).
    Rig r;
    r.setPattern(0, makePattern({{0.0f, 0.2f, 8}, {1.0f, 1.2f, 8}, {2.0f, 2.2f, 8}}, 0.0f, 3.0f));
    // The jump to 5 comes before the chord, so the start position is taken from 5 and not from 0.
    r.h.at({HostEvent::Jump, 0, 5.0});
    r.chordAt(0, {60, 64, 67});
    r.h.run(Rig::kQuarter / 2, 64);
    // fmod(5, 4) = 1: the note at 1 starts at once (with the loop's 3, at 2).
    ASSERT_FALSE(r.notes().empty());
    EXPECT_EQ(r.notes()[0].first, 0);
    // The position is 1.5 because the pattern started at 1 and the run lasted half a quarter.
    EXPECT_NEAR(r.part->playPosition(), 1.5, 1e-6) << "started at 1, half a quarter ago";
}

TEST(ChordProcessorPlay, AFirstEventTooCloseToTheLoopEndStartsNothing)
{
    Rig r;
    r.option(CP::Sync, 3, 4);
    // Here the gap to the loop end is 0.04 quarters, and in the second rig it is 0.1. The
    // expectations put the cutoff between those two gaps.
    r.setPattern(0, makePattern({{3.96f, 3.99f, 8}}, 0.0f, 4.0f));
    r.chordAt(0, {60, 64, 67});
    r.h.run(5 * Rig::kQuarter, 64);
    EXPECT_FALSE(r.part->isRunning());
    EXPECT_TRUE(r.notes().empty());
    Rig ok;
    ok.option(CP::Sync, 3, 4);
    ok.setPattern(0, makePattern({{3.9f, 3.99f, 8}}, 0.0f, 4.0f));
    ok.chordAt(0, {60, 64, 67});
    ok.h.run(5 * Rig::kQuarter, 64);
    EXPECT_TRUE(ok.part->isRunning());
    EXPECT_EQ(ok.notes().size(), 1u);
}

TEST(ChordProcessorPlay, IndexCommands)
{
    Rig r;
    const int32_t four[4] = {48, 52, 55, 58};
    // All index commands below work on these four notes until the chord is replaced.
    r.part->setNotesForTest(four, 4);
    EXPECT_EQ(stepKeys(r, {38, 60}), (std::vector<int32_t>{58})) << "38 selects the highest";
    EXPECT_EQ(stepKeys(r, {36, 58, 60, 58, 60, 58, 60, 58, 60, 58, 60, 58, 60, 58, 60, 58, 60}),
              (std::vector<int32_t>{52, 55, 58, 55, 52, 48, 52, 55})) << "ping-pong 1 2 3 2 1 0 1 2";
    EXPECT_EQ(stepKeys(r, {36, 42, 60, 44, 60, 46, 60}), (std::vector<int32_t>{58, 52, 58}));
    EXPECT_EQ(stepKeys(r, {37, 8, 62, 64, 70, 72, 74, 86, 95}),
              (std::vector<int32_t>{48, 52, 55, 52, 58, 52, 48, 52, 58, 48, 52, 55, 58, 55}));
    // Register cycles: 10 uses R1 column 0 for n = 4 (1 2 1 2), 12 column 1 (3 3 3 3).
    EXPECT_EQ(stepKeys(r, {10, 10, 10, 12, 12}), (std::vector<int32_t>{52, 55, 52, 58, 58}));
    // 50 shares counter 2 with 10 (now at its fourth entry): R0 column 2 is 1 2 1 2.
    EXPECT_EQ(stepKeys(r, {50, 60, 50, 60, 50, 60}), (std::vector<int32_t>{55, 52, 55}));
    // 49 turns a 0 into 1; 48 and 49 share counter 1.
    EXPECT_EQ(stepKeys(r, {48, 60, 49, 60}), (std::vector<int32_t>{48, 52}));

    const int32_t one[1] = {50};
    r.part->setNotesForTest(one, 1);
    // With a single chord note, keys 0 to 7 play nothing, while 74 and 75 play that note.
    for (int32_t k = 0; k <= 7; ++k)
        EXPECT_TRUE(stepKeys(r, {k}).empty()) << "strum without the bass of one note: key " << k;
    EXPECT_EQ(stepKeys(r, {75}), (std::vector<int32_t>{50}));
    EXPECT_EQ(stepKeys(r, {74}), (std::vector<int32_t>{50}));
    // An index past the chord's notes plays nothing.
    r.part->setNotesForTest(four, 4);
    // This selects the highest of four notes, index 3. The one-note chord that follows has no such
    // index, so nothing plays.
    stepKeys(r, {38});
    r.part->setNotesForTest(one, 1);
    EXPECT_TRUE(stepKeys(r, {60, 84 + 3, 63}).empty());
    // A count of 0 leaves the chord empty, so no command finds a note.
    r.part->setNotesForTest(one, 0);
    EXPECT_TRUE(stepKeys(r, {8, 10, 12, 48, 60, 74, 14}).empty()) << "no chord note";
}

TEST(ChordProcessorPlay, StrumOffsetsOfEvenModes)
{
    Rig r;
    r.option(CP::Sync, 3, 4);
    r.part->setParameter(CP::ChordTime, 0.5f); // 0.1 s: strum time 0.02 s = 160 frames
    r.setPattern(0, makePattern({{0.0f, 3.0f, 14, 90, 1}, {3.0f, 3.5f, 14, 90, 2}}, 0.0f, 4.0f));
    r.chordAt(0, {60, 64, 67});
    r.h.run(Rig::kQuarter, 16);
    // Upward: the seven Wide notes 160 frames apart.
    const Notes up = r.notes();
    ASSERT_EQ(up.size(), 7u);
    // These are the seven Wide notes of C major, expected at frames 0, 160, ... 960 in upward
    // order.
    const int32_t wide[7] = {36, 43, 52, 60, 67, 76, 84};
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(up[size_t(i)], (std::pair<int64_t, int32_t>{160 * i, wide[i] + kTranspose}));
    r.h.state.steps.clear();
    r.h.run(3 * Rig::kQuarter + 2000, 16);
    const Notes down = r.notes();
    ASSERT_EQ(down.size(), 7u);
    // The event at 3 quarters strums downward, so the top note, 84, comes first and the bass comes
    // last, 6 × 160 frames later.
    EXPECT_EQ(down[0], (std::pair<int64_t, int32_t>{3 * Rig::kQuarter, 84 + kTranspose})) << "downward";
    EXPECT_EQ(down[6].first, 3 * Rig::kQuarter + 6 * 160);
}

TEST(ChordProcessorPlay, SixteenthSwingDelaysTheOffbeat)
{
    Rig r;
    r.option(CP::Sync, 3, 4);
    r.option(CP::GrooveMode, 2, 8); // 1/16 Sw
    r.part->setParameter(CP::GrooveDepth, 1.0f);
    r.part->setParameter(CP::HumanizeDepth, 0.0f);
    r.setPattern(0, makePattern({{0.0f, 0.1f, 8}, {0.25f, 0.4f, 8}}, 0.0f, 4.0f));
    r.chordAt(0, {60, 64, 67});
    r.h.run(Rig::kQuarter, 64);
    const Notes n = r.notes();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].first, 0);
    // At full depth, 1/16 swing moves the 0.25 offbeat by 0.0833 quarters, which is 333 of the
    // 4000 frames.
    EXPECT_EQ(n[1].first, 1000 + 333) << "0.25 + 0.0833 quarters";
}

TEST(ChordProcessorPlay, MasterGrooveComesFromTheInstance)
{
    struct GrooveInstance : Q2Instance {
        using Q2Instance::Q2Instance;
        void* getProperty(uint32_t id, int32_t* size) override
        {
            // The sequencer reads the master groove from this property as 16 floats (64 bytes).
            // Only cell 4 is nonzero.
            if (id == zel::fourCC("mgrv")) {
                *size = 64;
                return groove;
            }
            return Q2Instance::getProperty(id, size);
        }
        float groove[16] = {0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    };
    Rig r(false, [](qxStreamInfo* info) -> Q2Instance* { return new GrooveInstance(nullptr, info); });
    r.option(CP::Sync, 3, 4);
    r.part->setParameter(CP::HumanizeDepth, 0.0f);
    r.setPattern(0, makePattern({{0.0f, 0.1f, 8}, {1.0f, 1.1f, 8}}, 0.0f, 4.0f));
    r.chordAt(0, {60, 64, 67});
    r.h.run(2 * Rig::kQuarter, 64);
    const Notes n = r.notes();
    ASSERT_EQ(n.size(), 2u);
    // The note at 1.0 quarter falls in sixteenth cell 1.0 / 0.25 = 4, so it is 0.1 × 4000 = 400
    // frames late.
    EXPECT_EQ(n[1].first, Rig::kQuarter + 400) << "cell 4 is 0.1 quarters late";
}

TEST(ChordProcessorPlay, TranspositionAndRetunedChordChanges)
{
    Rig r;
    r.option(CP::Sync, 3, 4);
    r.option(CP::Transpose, 2, 5); // "1 Oct.": 36
    r.option(CP::CorrectMode, 2, 3); // Retuned
    r.setPattern(0, makePattern({{0.0f, 3.9f, 74}}, 0.0f, 4.0f));
    r.chordAt(0, {60, 64, 67});
    r.h.run(1000, 64);
    const Notes n = r.notes();
    ASSERT_EQ(n.size(), 7u);
    // Key 74 plays all seven voices, and the bass, 36, is raised by the 36 of "1 Oct.".
    EXPECT_EQ(n[0].second, 36 + 36);
    r.h.state.steps.clear();
    r.key(0x90, 70); // C7: only the top voice moves (84 -> 82)
    r.h.run(2000, 64);
    const Received got = received(r.h);
    std::vector<std::pair<int32_t, int32_t>> retunes;
    // Only status 0x20 entries are kept: these are the retune messages sent in Retuned mode.
    for (const auto& [frame, status, key] : got)
        if (status == 0x20)
            retunes.emplace_back(int32_t(frame), key);
    EXPECT_EQ(retunes, (std::vector<std::pair<int32_t, int32_t>>{{1000, 84 + 36}}));
}

TEST(ChordProcessorPlay, ReleasingTheKeysStopsAfter100FramesUnlessLatched)
{
    for (bool latched : {false, true}) {
        Rig r;
        r.option(CP::Sync, 3, 4);
        r.part->setParameter(CP::Latch, latched ? 1.0f : 0.0f);
        r.setPattern(0, makePattern({{0.0f, 0.5f, 8}, {1.0f, 1.5f, 8}}, 0.0f, 4.0f));
        r.chordAt(0, {60, 64, 67});
        r.h.run(1000, 64);
        for (uint8_t k : {60, 64, 67})
            r.key(0x80, k);
        // The keys are released at frame 1000, and running to 1128 passes the 100-frame stop.
        // Without latch, only the event at 0 has played, not the one at 1 quarter.
        r.h.run(1128, 64);
        EXPECT_EQ(r.part->isRunning(), latched);
        r.h.run(3 * Rig::kQuarter, 64);
        EXPECT_EQ(r.notes().size(), latched ? 2u : 1u);
    }
}

TEST(ChordProcessorPlay, DebugLinesDisplayDescriptionAndEditorRecord)
{
    zel::test::DebugCapture capture;
    Rig r;
    r.option(CP::Sync, 3, 4);
    ASSERT_TRUE(r.setPattern(0, makePattern({{1.0f, 1.5f, 8}}, 0.0f, 4.0f)));
    r.chordAt(0, {60, 64, 67});
    r.h.run(Rig::kQuarter, 64);
    // idle is called before the capture is read.
    r.part->idle();
    const std::string text = capture.all();
    EXPECT_NE(text.find("PLAY !!!!"), std::string::npos) << text;
    EXPECT_NE(text.find("resync pos = 0.000000, event = 0"), std::string::npos) << text;

    int32_t size = 0;
    // The CADi property returns five int32 values, 20 bytes in all.
    const auto* description = static_cast<const int32_t*>(r.part->getProperty(zel::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(description, description + 5), (std::vector<int32_t>{0, 1, 2, 1, 4}));
    uint8_t record[64] = {1, 2, 3};
    // Property 40 accepts a non-null block of at least 64 bytes. Shorter blocks and null data are
    // rejected.
    EXPECT_TRUE(r.part->setProperty(40, record, 64));
    EXPECT_TRUE(r.part->setProperty(40, record, 80)) << "a longer block keeps its first 64 bytes";
    EXPECT_FALSE(r.part->setProperty(40, record, 63));
    EXPECT_FALSE(r.part->setProperty(40, nullptr, 64));
}

} // namespace chordprocessor_play_test
