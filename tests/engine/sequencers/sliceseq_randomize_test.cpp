// The slice sequencer's randomizer ("Zirbel", property 69) and its history.

#include "SliceSeqRig.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace sliceseq_randomize_test {

using namespace slicerig;

namespace {

// Property 69 randomizes the edit variation, and 70 and 71 step back and forward through its
// history. Property 72 reports that history as bits: 1 when a step back exists and 2 when a step
// forward exists, which gives the values 1, 3 and 2 in the history test.
constexpr int32_t kRandomize = 69;
constexpr int32_t kBack = 70;
constexpr int32_t kForward = 71;
constexpr int32_t kHistoryState = 72;

// Sets the depth, the reorder switch, and all the value switches from Level through Reverse, on or
// off together.
void switchesOn(Slice& s, bool reorder, bool values, float depth)
{
    s.part->setParameter(SS::RandParamDepth, depth);
    s.part->setParameter(SS::RandParamReorder, reorder ? 1.0f : 0.0f);
    for (int32_t i = SS::RandParamLev; i <= SS::RandParamRev; ++i)
        s.part->setParameter(i, values ? 1.0f : 0.0f);
}

// Builds events `step` beats apart on slices 0 to n-1, with level 0.6 and nonzero pitch and pan so
// that changed values can show; the default step gives sixteenths.
std::vector<SliceEvent> sixteenths(int32_t n, float step = 0.25f)
{
    std::vector<SliceEvent> e;
    for (int32_t i = 0; i < n; ++i) {
        e.push_back(event(step * float(i), i, 0.6f));
        e.back().pitch = 0.2f;
        e.back().pan = -0.3f;
    }
    return e;
}

bool same(const SlicePattern& a, const SlicePattern& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(SliceSequencerRandomize, EveryCallEndsWithSortedEventsAndValuesInRange)
{
    struct Case {
        const char* what;
        std::vector<SliceEvent> events;
        float length;
    } cases[] = {
        {"a 16-beat loop", sixteenths(64), 16.0f},
        {"a 2-beat loop: no whole bar to swap", sixteenths(8), 2.0f},
        {"a 3.875-beat loop", sixteenths(15), 3.875f},
        {"one event", {event(0.5f, 0)}, 4.0f},
        {"a full variation", sixteenths(208, 0.075f), 16.0f},
    };
    // Each case runs at a shallow depth and at full depth, with a fixed seed.
    for (const Case& c : cases)
        for (const float depth : {0.3f, 1.0f}) {
            Slice s;
            s.part->seedRandomizer(7);
            switchesOn(s, true, true, depth);
            ASSERT_TRUE(s.variation(0, c.events, c.length)) << c.what;
            for (int32_t call = 0; call < 20; ++call) { // every style row twice
                s.property(kRandomize);
                const SlicePattern& p = s.part->pattern(0);
                // Randomizing moves positions and changes values, but it never changes the event
                // count.
                ASSERT_EQ(p.count, int32_t(c.events.size())) << c.what;
                for (int32_t i = 0; i < p.count; ++i) {
                    const SliceEvent& e = p.events[i];
                    EXPECT_TRUE(e.position >= 0.0f && e.position < c.length) << c.what << " " << e.position;
                    if (i > 0) {
                        EXPECT_LE(p.events[i - 1].position, e.position) << c.what;
                    }
                    // Reordered slices stay below the event count, because the events use slices 0
                    // to count-1.
                    EXPECT_TRUE(e.slice >= 0 && e.slice < p.count) << c.what;
                    EXPECT_TRUE(e.level >= 0.0f && e.level <= 1.0f && e.filter >= 0.0f && e.filter <= 1.0f &&
                                e.decay >= 0.0f && e.decay <= 1.0f)
                        << c.what;
                    EXPECT_TRUE(e.pitch >= -1.0f && e.pitch <= 1.0f && e.pan >= -1.0f && e.pan <= 1.0f) << c.what;
                }
            }
            // The style counter moves on once per call (it reads 1 after the first call in the
            // next test), and it must be back at 0 after these twenty calls.
            EXPECT_EQ(s.part->randomizerStyle(), 0);
        }
}

TEST(SliceSequencerRandomize, NothingSwitchedLeavesThePatternAndStillPushesAStep)
{
    Slice s;
    switchesOn(s, false, false, 1.0f);
    ASSERT_TRUE(s.variation(0, sixteenths(16), 4.0f));
    const SlicePattern before = s.part->pattern(0);
    // A fresh variation has no history, so the state is 0.
    EXPECT_EQ(s.answer<int32_t>(kHistoryState), 0);
    s.property(kRandomize);
    EXPECT_TRUE(same(s.part->pattern(0), before));
    EXPECT_EQ(s.answer<int32_t>(kHistoryState), 1) << "one step back";
    EXPECT_EQ(s.part->randomizerStyle(), 1);
    switchesOn(s, true, false, 0.0f); // depth 0 does not reorder either
    s.property(kRandomize);
    EXPECT_TRUE(same(s.part->pattern(0), before));
}

TEST(SliceSequencerRandomize, SeededResultsRepeatAndTheHistoryStepsBackAndForth)
{
    // Two runs with seed 11 must match step for step, seed 12 must differ at the end, and
    // consecutive results must differ.
    auto run = [](uint32_t seed) {
        Slice s;
        s.part->seedRandomizer(seed);
        switchesOn(s, true, true, 0.8f);
        EXPECT_TRUE(s.variation(0, sixteenths(32), 8.0f));
        std::vector<SlicePattern> results;
        for (int32_t i = 0; i < 4; ++i) {
            s.property(kRandomize);
            results.push_back(s.part->pattern(0));
        }
        return results;
    };
    const std::vector<SlicePattern> a = run(11), b = run(11), c = run(12);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(same(a[i], b[i])) << i;
    EXPECT_FALSE(same(a[3], c[3]));
    EXPECT_FALSE(same(a[0], a[1]));

    Slice s;
    double now = 0.0;
    s.part->setEditorClock([&] { return now += 10.0; }); // every edit an undo step of its own
    s.part->seedRandomizer(11);
    switchesOn(s, true, true, 0.8f);
    ASSERT_TRUE(s.variation(0, sixteenths(32), 8.0f));
    const SlicePattern base = s.part->pattern(0);
    for (int32_t i = 0; i < 3; ++i)
        s.property(kRandomize);
    // After three randomizations, only a step back exists.
    EXPECT_EQ(s.answer<int32_t>(kHistoryState), 1);
    // One step back gives the second result, a[1]; both directions now exist, so the state is 3.
    s.property(kBack);
    EXPECT_TRUE(same(s.part->pattern(0), a[1]));
    EXPECT_EQ(s.answer<int32_t>(kHistoryState), 3);
    s.property(kBack);
    s.property(kBack);
    EXPECT_TRUE(same(s.part->pattern(0), base));
    EXPECT_EQ(s.answer<int32_t>(kHistoryState), 2) << "nothing further back";
    s.property(kBack); // does nothing
    EXPECT_TRUE(same(s.part->pattern(0), base));
    // Three steps forward pass through a[0] and a[1] and end at a[2], the latest result; a fourth
    // step forward does nothing.
    for (int32_t i = 0; i < 3; ++i)
        s.property(kForward);
    EXPECT_TRUE(same(s.part->pattern(0), a[2]));
    s.property(kForward);
    EXPECT_TRUE(same(s.part->pattern(0), a[2]));
    // Every randomization starts from the base, also after a new edit variation and back.
    s.part->setParameter(SS::ViewVari, 1.0f / 11.0f);
    s.part->setParameter(SS::ViewVari, 0.0f);
    s.property(kRandomize);
    EXPECT_EQ(s.answer<int32_t>(kHistoryState), 1) << "a new history";
    // Undo through the model returns to the state before.
    s.part->patternModel().undo();
    EXPECT_TRUE(same(s.part->pattern(0), a[2]));
}

} // namespace sliceseq_randomize_test
