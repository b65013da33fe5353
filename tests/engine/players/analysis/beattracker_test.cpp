// The beat tracker: onsets sample by sample, then bar length and tempo.
#include "AllocationCounter.h"
#include "BeatSignals.h"
#include "BeatTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace beattracker_test {

using namespace Zel::Q2;
using namespace beattest;

namespace {

// One onset as track() saw it: frame is what the tracker wrote back, and at is the call index i on
// which process() returned true, so at minus frame is how late the onset was reported.
struct Emitted {
    int32_t frame;     // onset frame
    int32_t at;        // frame index of the call that emitted it
    float strength;
};

// The tracker sits behind a unique_ptr, so a Tracked can be moved out of track() by value while
// the tracker itself keeps one address.
struct Tracked {
    std::vector<Emitted> onsets;
    std::unique_ptr<BeatTracker> tracker = std::make_unique<BeatTracker>();
};

// The onsets after the first 0.1 s (a noise floor's own start is an onset).
std::vector<Emitted> later(const std::vector<Emitted>& all, double rate)
{
    // The cut is strict and truncated, for example int32_t(0.1 * 44100) = 4410, so an onset at
    // frame 4410 is dropped and one at 4411 is kept.
    std::vector<Emitted> out;
    for (const Emitted& e : all)
        if (e.frame > int32_t(0.1 * rate))
            out.push_back(e);
    return out;
}

// Feeds the signal and the flush call, as the analysis does.
Tracked track(const std::vector<float>& x, double rate)
{
    // init() must succeed before any process() call; EXPECT rather than ASSERT lets the helper
    // still return a Tracked.
    Tracked run;
    EXPECT_TRUE(run.tracker->init(rate));
    const int32_t n = int32_t(x.size());
    // The loop makes n + 1 calls. The last one passes 0 with the flush flag set, so onsets still
    // held back at the end are given a chance to come out.
    for (int32_t i = 0; i <= n; ++i) {
        // frame goes in as the current index and comes back as the onset's own frame, which may
        // lie earlier than i.
        int32_t frame = i;
        float strength = 0.0f;
        // Every real sample gets 1e-8 added, so even silent stretches never feed an exact zero.
        if (run.tracker->process(i < n ? x[size_t(i)] + 1e-8f : 0.0f, frame, strength, i == n))
            run.onsets.push_back({frame, i, strength});
    }
    return run;
}

// Writes an 8-sample click of alternating sign that decays linearly (amp, -7/8 amp, 6/8 amp, …,
// -1/8 amp). It adds to what is already there, and at + 8 must not pass the end of x.
void addClick(std::vector<float>& x, int32_t at, float amp)
{
    for (int32_t i = 0; i < 8; ++i)
        x[size_t(at + i)] += (i % 2 ? -amp : amp) * float(8 - i) / 8.0f;
}

// Detection value of an emitted strength (the inverse of the strength scale).
double valueOf(float strength)
{
    // The scale has five segments: strengths 0–0.1 map to values 0–100, 0.1–0.2 to 100–1000,
    // 0.2–0.4 to 1000–10000, 0.4–0.8 to 10000–100000, and above that linearly from 100000. For
    // example, 0.15 gives 0.05 / 0.000111 + 100 = 550.
    const double s = strength;
    if (s < 0.1)
        return s / 0.001;
    if (s < 0.2)
        return (s - 0.1) / 0.00011111111 + 100.0;
    if (s < 0.4)
        return (s - 0.2) / 0.000022222222 + 1000.0;
    if (s < 0.8)
        return (s - 0.4) / 0.0000044444444 + 10000.0;
    return (s - 0.8) / 0.00000022222222 + 100000.0;
}

int32_t largestBand(const BeatTracker::TrackerOnset& o)
{
    // This is the index of the first largest band. On a tie the lower index wins.
    return int32_t(std::max_element(o.bands, o.bands + BeatTracker::kDetectors) - o.bands);
}

} // namespace

// The onset must land within 0.003 s (about 132 frames) of the click. It may only be reported at
// least mergeDistance() calls after its frame, and the stored list must repeat exactly what was
// emitted.
TEST(BeatTracker, OneClickInSilenceGivesOneOnsetOnceTheMergeDistanceHasPassed)
{
    const double rate = 44100.0;
    std::vector<float> x(size_t(rate), 0.0f);
    addClick(x, 20000, 0.8f);
    Tracked run = track(x, rate);
    ASSERT_EQ(run.onsets.size(), 1u);
    const Emitted& o = run.onsets[0];
    EXPECT_NEAR(o.frame, 20000, 0.003 * rate);
    EXPECT_GE(o.at, o.frame + run.tracker->mergeDistance());
    EXPECT_GT(o.strength, 0.009f);
    EXPECT_LE(o.strength, 0.9999f);
    ASSERT_EQ(run.tracker->onsetCount(), 1);
    EXPECT_EQ(run.tracker->onset(0).frame, o.frame);
    EXPECT_EQ(run.tracker->onset(0).strength, o.strength);
}

// The two hits are 0.03 s (1323 frames) apart, inside the merge distance. Case one is weak then
// strong and must keep the second; case two is strong then weaker and must keep the first.
TEST(BeatTracker, HitsCloserThanTheMergeDistanceGiveTheStrongerOne)
{
    const double rate = 44100.0;
    const int32_t first = 20000, second = first + int32_t(0.03 * rate);
    struct Case {
        float a, b;
        int32_t expected;
    };
    for (const Case& c : {Case{0.02f, 0.9f, second}, Case{0.9f, 0.3f, first}}) {
        SCOPED_TRACE(c.a);
        std::vector<float> x(size_t(rate), 0.0f);
        addNoise(x, rate, 0, 0.002, 100.0, 1.0, false, 3); // a floor, so the ratios stay finite
        addNoise(x, rate, first, c.a, 0.004, 0.02, false, 5);
        addNoise(x, rate, second, c.b, 0.004, 0.02, false, 6);
        // later() removes the onset of the noise floor's own start at frame 0.
        const std::vector<Emitted> onsets = later(track(x, rate).onsets, rate);
        ASSERT_EQ(onsets.size(), 1u);
        EXPECT_NEAR(onsets[0].frame, c.expected, 0.003 * rate);
    }
}

// The hits are 0.06 s (2646 frames) apart. The second hit's value, measured alone, is scaled by
// 0.6 for being close to the first, and it survives only if that stays above 9. So 0.009 (about
// 32, giving about 19) yields two onsets, and 0.006 (about 14, giving about 8.4) yields one.
TEST(BeatTracker, HitsSixtyMillisecondsApartGiveTwoWhenTheSecondScaledForClosenessStillExceedsNine)
{
    const double rate = 44100.0;
    const int32_t first = 20000, second = first + int32_t(0.06 * rate);
    struct Case {
        double amp;
        size_t onsets;
    };
    // Alone, the hits of 0.006 reach a value of about 14, of 0.009 about 32.
    for (const Case& c : {Case{0.3, 2}, Case{0.009, 2}, Case{0.006, 1}}) {
        SCOPED_TRACE(c.amp);
        std::vector<float> pair(size_t(rate), 0.0f);
        addNoise(pair, rate, 0, 0.002, 100.0, 1.0, false, 3);
        // Copying before the hits go in gives single the same floor as pair, so the lone
        // measurement matches the second hit of the pair.
        std::vector<float> single = pair;
        addNoise(pair, rate, first, c.amp, 0.004, 0.02, false, 5);
        addNoise(pair, rate, second, c.amp, 0.004, 0.02, false, 5);
        addNoise(single, rate, second, c.amp, 0.004, 0.02, false, 5);
        const std::vector<Emitted> lone = later(track(single, rate).onsets, rate);
        ASSERT_EQ(lone.size(), 1u);
        // A strength at the top of the range would make valueOf meaningless, so the lone value
        // must stay below it.
        ASSERT_LT(lone[0].strength, 0.9999f);
        const double alone = valueOf(lone[0].strength);
        ASSERT_GT(alone, 9.0);
        // This checks that each case's expected count agrees with the 0.6 rule on the measured
        // value.
        ASSERT_EQ(0.6 * alone > 9.0, c.onsets == 2);

        const std::vector<Emitted> onsets = later(track(pair, rate).onsets, rate);
        ASSERT_EQ(onsets.size(), c.onsets);
        EXPECT_NEAR(onsets[0].frame, first, 0.003 * rate);
        if (c.onsets == 2) {
            EXPECT_NEAR(onsets[1].frame, second, 0.003 * rate);
            // The second onset's value is expected to be 0.6 times its lone value, to within 1%.
            EXPECT_NEAR(valueOf(onsets[1].strength), 0.6 * alone, 0.01 * alone);
        }
    }
}

// At 48 kHz the click starts at frame 384 (8 ms). That is inside the first 15 ms (720 frames), so
// it must be reported at frame 0.
TEST(BeatTracker, HitInTheFirstFifteenMillisecondsIsReportedAtFrameZero)
{
    const double rate = 48000.0;
    std::vector<float> x(size_t(rate / 2), 0.0f);
    addClick(x, int32_t(0.008 * rate), 0.8f);
    Tracked run = track(x, rate);
    ASSERT_EQ(run.onsets.size(), 1u);
    EXPECT_EQ(run.onsets[0].frame, 0);
}

// Clicks 0.03 s and 0.045 s before the end are never emitted. One at 0.056 s (2469 frames) comes
// out only on the flush call, where at equals x.size(). One at 0.3 s is emitted during ordinary
// processing.
TEST(BeatTracker, FlushEmitsOnlyOnsetsBeforeTheLastFiftyMilliseconds)
{
    const double rate = 44100.0;
    struct Case {
        double fromEnd; // seconds before the end
        bool emitted;
        bool byFlush;
    };
    for (const Case& c : {Case{0.03, false, false}, Case{0.045, false, false}, Case{0.056, true, true},
                          Case{0.3, true, false}}) {
        SCOPED_TRACE(c.fromEnd);
        std::vector<float> x(size_t(rate), 0.0f);
        addClick(x, int32_t(x.size()) - int32_t(c.fromEnd * rate), 0.8f);
        Tracked run = track(x, rate);
        ASSERT_EQ(run.onsets.size(), c.emitted ? 1u : 0u);
        if (c.emitted) {
            EXPECT_EQ(run.onsets[0].at == int32_t(x.size()), c.byFlush);
        }
    }
}

// A 12 kHz tone must peak in band 0 and a kick in band 7 at every rate, so the band order runs
// from high to low and kDetectors is at least 8.
TEST(BeatTracker, HighBurstsPeakInTheTopDetectorAndKicksInTheLowest)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        std::vector<float> burst(size_t(rate), 0.0f), kick(size_t(rate), 0.0f);
        addTone(burst, rate, int32_t(0.4 * rate), 12000.0, 0.7, 0.02, 0.06);
        addKick(kick, rate, int32_t(0.4 * rate));
        Tracked high = track(burst, rate), low = track(kick, rate);
        ASSERT_EQ(high.tracker->onsetCount(), 1);
        ASSERT_EQ(low.tracker->onsetCount(), 1);
        EXPECT_EQ(largestBand(high.tracker->onset(0)), 0);
        EXPECT_EQ(largestBand(low.tracker->onset(0)), 7);
    }
}

// One tracker is re-initialised for every rate, so init() can be called again. Zero, negative and
// anything above 192000 are refused.
TEST(BeatTracker, RatesTheWindowsCannotHoldAreRefused)
{
    auto tracker = std::make_unique<BeatTracker>();
    for (double rate : {0.0, -44100.0, 192001.0, 384000.0})
        EXPECT_FALSE(tracker->init(rate)) << rate;
    for (double rate : {22050.0, 44100.0, 192000.0}) {
        ASSERT_TRUE(tracker->init(rate)) << rate;
        // The window lengths scale with the rate. For example, at 22050 shortLength(0) = 264 and
        // delayLength(6) = int32_t(62.5) - 1 = 61; at 44100 they are 529 and 124.
        EXPECT_EQ(tracker->shortLength(0), int32_t(0.012 * rate));
        EXPECT_EQ(tracker->delayLength(6), int32_t(125.0 * rate / 44100.0) - 1);
    }
}

// All of process() and estimateTempo() runs inside a no-allocation scope. The loops must give the
// tempo within 1% (120 bpm is 2 beats per second) with phase 0, four beats per bar and unit 4.
TEST(BeatTracker, RockPatternsGiveTheirTempoWithoutAllocating)
{
    struct Case {
        double bpm;
        int bars;
    };
    for (const Case& c : {Case{120.0, 4}, Case{100.0, 3}}) {
        SCOPED_TRACE(c.bpm);
        const double rate = 44100.0;
        const std::vector<float> x = rockLoop(rate, c.bpm, c.bars);
        auto tracker = std::make_unique<BeatTracker>();
        ASSERT_TRUE(tracker->init(rate));
        // These start values differ from the expected results, so each output has to be written to
        // pass.
        int32_t phase = -1, perBar = 0, unit = 0;
        double beatsPerSecond = 0.0, confidence = 0.0;
        {
            zel::test::NoAllocationScope scope("tracker");
            const int32_t n = int32_t(x.size());
            for (int32_t i = 0; i <= n; ++i) {
                int32_t frame = i;
                float strength = 0.0f;
                tracker->process(i < n ? x[size_t(i)] : 0.0f, frame, strength, i == n);
            }
            tracker->estimateTempo(phase, beatsPerSecond, confidence, perBar, unit);
        }
        EXPECT_NEAR(beatsPerSecond, c.bpm / 60.0, 0.01 * c.bpm / 60.0);
        EXPECT_GT(confidence, 0.5);
        EXPECT_LE(confidence, 1.0);
        EXPECT_EQ(phase, 0);
        EXPECT_EQ(perBar, 4);
        EXPECT_EQ(unit, 4);
        // At least two onsets per beat less one, for example 31 for four bars at 120 bpm.
        EXPECT_GE(tracker->onsetCount(), 2 * 4 * c.bars - 1);
    }
}

TEST(BeatTracker, ChosenBarsFoldIntoOneAndAThirdToFourSeconds)
{
    // minBar is truncated to 58785 frames and maxBar is 176400 frames.
    const double rate = 44100.0, minBar = int32_t(1.333 * rate), maxBar = 4.0 * rate;
    struct Case {
        double seconds, folded;
    };
    // Bars are doubled or halved until they fit. 1.0 s doubles to 2.0 s. 0.3 s doubles three times
    // to 2.4 s, because 1.2 s is still under minBar. 17 s halves three times to 2.125 s, because
    // 4.25 s is still over maxBar. 3 s stays as it is.
    for (const Case& c : {Case{1.0, 2.0}, Case{5.0, 2.5}, Case{0.3, 2.4}, Case{3.0, 3.0}, Case{17.0, 2.125}}) {
        const double bar = BeatTracker::foldBar(c.seconds * rate, minBar, maxBar);
        EXPECT_DOUBLE_EQ(bar, c.folded * rate) << c.seconds;
        // With four beats per bar, the folded bar gives 240 / seconds bpm, for example 2.0 s gives
        // 120 bpm.
        EXPECT_NEAR(4.0 * rate / bar * 60.0, 240.0 / c.folded, 1e-9);
    }
}

// Each case falls back to one bar spanning the whole signal. A 3 s signal gives 4 / 3 beats per
// second (80 bpm), with phase 0 and confidence 0.
TEST(BeatTracker, ShortSignalsAndSingleOnsetsGiveTheWholeLength)
{
    const double rate = 44100.0;
    struct Case {
        int32_t frames;
        std::vector<int32_t> clicks;
    };
    const Case cases[] = {
        {int32_t(1.333 * rate), {2000, 20000, 40000}}, // no longer than the shortest bar
        {int32_t(3.0 * rate), {30000}},                // one stored onset
        {int32_t(3.0 * rate), {}},                     // none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<float> x(size_t(c.frames), 0.0f);
        for (int32_t at : c.clicks)
            addClick(x, at, 0.8f);
        Tracked run = track(x, rate);
        int32_t phase = -1, perBar = 0, unit = 0;
        double beatsPerSecond = 0.0, confidence = -1.0;
        run.tracker->estimateTempo(phase, beatsPerSecond, confidence, perBar, unit);
        // track() makes n + 1 calls, yet analysedLength() must equal n, so the flush call adds no
        // frame.
        EXPECT_EQ(run.tracker->analysedLength(), c.frames);
        EXPECT_DOUBLE_EQ(beatsPerSecond, 4.0 * rate / double(c.frames));
        EXPECT_EQ(phase, 0);
        EXPECT_EQ(confidence, 0.0);
    }
}

// Three clicks 10000 frames apart give three stored onsets a, b and c.
TEST(BeatTracker, OnsetLookupsFollowTheirTieRules)
{
    const double rate = 44100.0;
    std::vector<float> x(size_t(rate), 0.0f);
    for (int32_t at : {5000, 15000, 25000})
        addClick(x, at, 0.8f);
    Tracked run = track(x, rate);
    ASSERT_EQ(run.tracker->onsetCount(), 3);
    const int32_t a = run.tracker->onset(0).frame, b = run.tracker->onset(1).frame;
    // firstOnsetFrom includes an onset exactly at the frame given; past the last onset it answers
    // the last index rather than a count.
    EXPECT_EQ(run.tracker->firstOnsetFrom(a), 0);
    EXPECT_EQ(run.tracker->firstOnsetFrom(a + 1), 1);
    EXPECT_EQ(run.tracker->firstOnsetFrom(1000000), 2); // none after: the last index
    // When a + b is odd the midpoint falls between frames, and rounding up lands one frame nearer
    // b. For example, a = 5000 and b = 15001 give 10001, which is 5001 from a and 5000 from b.
    EXPECT_EQ(run.tracker->nearestOnset((a + b) / 2 + ((a + b) % 2 ? 1 : 0)), 1);
    if ((a + b) % 2 == 0) {
        EXPECT_EQ(run.tracker->nearestOnset((a + b) / 2), 1); // equally near: the later
    }
    // Frames before the first onset or after the last clamp to the end indices.
    EXPECT_EQ(run.tracker->nearestOnset(-100), 0);
    EXPECT_EQ(run.tracker->nearestOnset(1000000), 2);
}

} // namespace beattracker_test
