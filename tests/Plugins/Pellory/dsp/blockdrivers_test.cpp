/*
 * Tests the block drivers renderBlocks and renderSilenceBlocks on a TestVoice writing into Buses.
 * A table of cases checks how many frames one call renders and which control steps it fires, given
 * where the voice sits on its 32-frame grid, how much valid data the reader holds and the
 * increment. Other tests compare the driver with a reference that interpolates and adds frame by
 * frame, check that an increment changed in a control step takes effect at once, and check that a
 * request cut into random slices gives bit-identical output without allocating. Each case builds
 * fresh buses, voice and reader, so no state carries from one case to the next.
 */
#include "AllocationCounter.h"
#include "BlockDrivers.h"
#include "RenderFixtures.h"

#include <gtest/gtest.h>

namespace blockdrivers_test {

using namespace Pellory;
using namespace Pellory::test;

namespace {

constexpr int32_t kFrames = 256;
// Higher than any count at increment 1 in the table (at most 100 frames), so in cases using it
// only the count limits the frames rendered.
constexpr int32_t kPlenty = 120; // within an eight-channel window

// Kind::Segment builds its read arguments from the reader alone; every other kind also takes a
// second value, fixed here at 0.5.
template <Kind K>
ReadArgs<K> argsOn(SegmentReader& r)
{
    if constexpr (K == Kind::Segment)
        return {r};
    else
        return {r, 0.5f};
}

// Fixes the filter family to F0 and the voice type to TestVoice, so callers choose only kind,
// route and channel count; the result is the number of frames rendered.
template <Kind K, Route R, int N>
int32_t drive(const FixedPos& increment, const VoiceRenderContext& context, int32_t start, int32_t count,
              ReadArgs<K>& args)
{
    return renderBlocks<K, F0, R, N, TestVoice>(increment, context, start, count, args);
}

// (frame count & 31, count, available, increment) -> frames, control steps at
// these frame counts.
struct DriverCase {
    const char* what;
    // The voice starts at frame count 64 + placed, which puts it placed frames past a grid point.
    int32_t placed;
    int32_t count;
    int32_t available;
    double increment;
    // Expected return value and expected frame-count advance.
    int32_t frames;
    // Offsets from 64 of the frame counts at which a control step fires. For "lead-in of one
    // frame" the count starts at 95: one frame reaches 96 (step 32), 32 more reach 128 (step 64),
    // then a 7-frame tail, 40 in all.
    std::vector<int32_t> steps;
};

// In "no data left at a grid point" the step at 32 still fires after the 32 valid frames, and then
// the driver stops. With no valid data at all, no frame is rendered and no step fires.
const DriverCase kDriverCases[] = {
    {"lead-in only", 20, 5, kPlenty, 1.0, 5, {}},
    {"three blocks and a tail", 0, 100, kPlenty, 1.0, 100, {32, 64, 96}},
    {"no data left at a grid point", 0, 100, 32, 1.0, 32, {32}},
    {"no data at the first grid point", 0, 64, 0, 1.0, 0, {}},
    {"increment 2.0 with 70 available", 0, 32, 70, 2.0, 32, {32}},
    {"increment 2.9 with 70 available", 0, 32, 70, 2.9, 25, {}},
    {"a checked block of 17", 0, 64, 17, 1.0, 17, {}},
    {"lead-in of one frame", 31, 40, kPlenty, 1.0, 40, {32, 64}},
    {"lead-in cut short by the data", 20, 40, 5, 1.0, 5, {}},
    {"tail only", 0, 20, kPlenty, 1.0, 20, {}},
    {"nothing asked on the grid", 0, 0, kPlenty, 1.0, 0, {}},
    {"nothing asked off the grid", 20, 0, kPlenty, 1.0, 0, {}},
    {"backwards", 0, 40, kPlenty, -1.0, 40, {32}},
    // (whole part + 1) * 32 leaves 32 bits from a whole part of 2^26 - 1 on.
    {"whole part 2^26 - 1", 0, 64, 10, 67108863.0, 1, {}},
    {"whole part 2^26", 0, 64, 10, 67108864.0, 1, {}},
    {"largest whole part", 0, 64, 10, 2147483647.0, 1, {}},
};

// Runs every table case for one kind and channel count. Alongside the count, it checks that the
// last rendered frame was written and that the frames just past the end and just before the start
// were left untouched.
template <Kind K, int N>
void runDriverTable()
{
    for (const DriverCase& c : kDriverCases) {
        SCOPED_TRACE(testing::Message() << c.what << ", kind " << int(K) << ", N " << N);
        Buses buses(kFrames);
        TestVoice voice;
        // The base of 64 keeps every case off frame count 0, and the step offsets in the table are
        // counted from it.
        voice._frameCount = 64 + c.placed;
        voice._gainL = voice._gainR = 1.0f;
        voice._level = 1.0f;
        SegmentReader r;
        fillRampWindow(r, N);
        // A negative increment reads downward, so the reader starts at frame 60 to leave room for
        // the 40 backward frames.
        const int32_t from = c.increment < 0 ? 60 : 0;
        r.phase = fixedFromParts(from, 0);
        // The valid end is counted from the starting frame, so available is the number of frames
        // from there on.
        r.validEnd = from + c.available;
        ReadArgs<K> args = argsOn<K>(r);
        const FixedPos increment = fixedFromDouble(c.increment);
        // Starting at 9 keeps frame start - 1 inside the buses for the check that nothing is
        // written before the start.
        const int32_t start = 9;
        EXPECT_EQ((drive<K, Route::Main, N>(increment, buses.context(voice), start, c.count, args)), c.frames);
        std::vector<int32_t> steps;
        for (int32_t s : c.steps)
            steps.push_back(64 + s);
        EXPECT_EQ(voice.stepLog(), steps);
        EXPECT_EQ(voice._frameCount, 64 + c.placed + c.frames);
        if (c.frames >= 2) {
            EXPECT_NE(buses.main(1)[start + c.frames - 1], 0.0f);
        }
        // Zero here shows the driver writes no further than the count it returns.
        EXPECT_EQ(buses.main(1)[start + c.frames], 0.0f);
        EXPECT_EQ(buses.main(0)[start - 1], 0.0f);
    }
}

// The same table runs for several channel counts of both kinds, so the grid and data rules hold
// for each of these combinations.
TEST(BlockDrivers, LeadInWholeBlocksAndTailFollowTheVoiceGridAndTheValidData)
{
    runDriverTable<Kind::Segment, 1>();
    runDriverTable<Kind::Segment, 2>();
    runDriverTable<Kind::Segment, 5>();
    runDriverTable<Kind::Segment, 8>();
    runDriverTable<Kind::SegmentGain, 1>();
    runDriverTable<Kind::SegmentGain, 7>();
}

// The first call moves the frame count from 20 to 25 and crosses no grid point. The second call
// renders 7 frames to reach 32 (a step), then 32 more to reach 64 (a step), then a 1-frame tail,
// ending at 65 with the phase at 5 + 40 = 45.
TEST(BlockDrivers, AShortLeadInLeavesTheRestOfThePeriodToTheNextCall)
{
    Buses buses(kFrames);
    TestVoice voice;
    voice._frameCount = 20;
    voice._gainL = voice._gainR = voice._level = 1.0f;
    SegmentReader r;
    fillRampWindow(r, 2);
    r.validEnd = kPlenty;
    SegmentReadArgs args{r};
    EXPECT_EQ((drive<Kind::Segment, Route::Main, 2>(kFixedOne, buses.context(voice), 0, 5, args)), 5);
    EXPECT_TRUE(voice.stepLog().empty());
    EXPECT_EQ((drive<Kind::Segment, Route::Main, 2>(kFixedOne, buses.context(voice), 5, 40, args)), 40);
    EXPECT_EQ(voice.stepLog(), (std::vector<int32_t>{32, 64}));
    EXPECT_EQ(voice._frameCount, 65);
    EXPECT_EQ(r.phase, fixedFromParts(45, 0));
}

TEST(BlockDrivers, ANewIncrementFromAControlStepAppliesFromTheNextFrame)
{
    struct PitchVoice : TestVoice {
        // The driver receives the increment as a const reference to the local variable. Writing
        // through this pointer in the control tick therefore changes the step used for the frames
        // that follow.
        void _controlTick()
        {
            TestVoice::_controlTick();
            *increment = fixedFromParts(2, 0);
        }
        FixedPos* increment = nullptr;
    };
    Buses buses(kFrames);
    PitchVoice voice;
    voice._frameCount = 24;
    FixedPos increment = kFixedOne;
    voice.increment = &increment;
    SegmentReader r;
    fillRampWindow(r, 1);
    r.validEnd = 1100;
    SegmentReadArgs args{r};
    const VoiceRenderContext context = buses.context(voice);
    // Called directly because drive fixes the voice type to TestVoice. Starting at frame count 24,
    // the step fires after 8 frames.
    EXPECT_EQ((renderBlocks<Kind::Segment, F0, Route::Main, 1, PitchVoice>(increment, context, 0, 72, args)), 72);
    // 8 frames at 1, then 64 at 2.
    EXPECT_EQ(r.phase, fixedFromParts(8 + 128, 0));
}

TEST(BlockDrivers, UnfilteredStereoEqualsFramesInterpolatedAndWrittenOneByOne)
{
    // A lead-in, whole blocks and a tail at a fractional increment, with
    // ramps, steps and level moved at every grid point: each frame must be
    // s0 + x * (s1 - s0), times its ramp, times the level, added. With the
    // valid end at 190 the last whole blocks have less than their need
    // (64 frames) but all their frames, the last frame reads frame 187.
    for (auto [route, validEnd] : {std::pair{Route::Main, 400}, std::pair{Route::Main, 190},
                                   std::pair{Route::Sends, 400}, std::pair{Route::Sends, 190}}) {
        SCOPED_TRACE(testing::Message() << "route " << int(route) << " valid end " << validEnd);
        Buses buses(kFrames);
        // Nonzero content shows that the driver adds into the buses instead of overwriting them;
        // the reference in out starts from the same values.
        buses.fill(0.0625f);
        TestVoice voice, expected;
        for (TestVoice* v : {&voice, &expected}) {
            v->_frameCount = 64 + 20;
            v->_gainL = 0.61f;
            v->_gainR = -0.27f;
            v->_gainStepL = 0.0031f;
            v->_gainStepR = -0.0017f;
            v->_level = 0.83f;
            v->moveRamps = true;
        }
        SegmentReader r;
        zel::Random15 random{23};
        for (float& v : r.buffer)
            v = random.nextBipolar();
        // A fractional start and increment make every frame interpolate between two samples.
        const FixedPos from = fixedFromParts(3, 0x9E3779B9u);
        r.phase = from;
        r.validEnd = validEnd;
        SegmentReadArgs args{r};
        const FixedPos increment = fixedFromParts(1, 0x3A5C1E37u);
        const int32_t start = 5, count = 150;
        std::vector<float> out[2];
        for (int c = 0; c < 2; ++c)
            out[c].assign(buses.main(c), buses.main(c) + kFrames);
        const int32_t frames = route == Route::Main
                                   ? drive<Kind::Segment, Route::Main, 2>(increment, buses.context(voice), start, count, args)
                                   : drive<Kind::Segment, Route::Sends, 2>(increment, buses.context(voice), start, count, args);
        ASSERT_EQ(frames, count);
        FixedPos at = from;
        // The reference follows the driver's order for each frame: interpolate, apply the ramp,
        // apply the level, add, advance the ramps, then step on each multiple of kBlockFrames. The
        // comparison is exact, so any change to this order or to the bracketing on the next line
        // breaks it.
        for (int32_t f = 0; f < count; ++f, at += increment) {
            const FrameTap tap = frameTap<2>(at);
            const float g[2] = {expected._gainL, expected._gainR};
            for (int c = 0; c < 2; ++c)
                out[c][size_t(start + f)] = (interpolateDifference(r.buffer, tap, c) * g[c]) * expected._level + out[c][size_t(start + f)];
            expected._gainL = expected._gainL + expected._gainStepL;
            expected._gainR = expected._gainR + expected._gainStepR;
            // Uses the same pre-increment test as the driver, so a step fires when the count lands
            // on the grid, not before.
            if (++expected._frameCount % kBlockFrames == 0)
                expected._controlTick();
        }
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrames; ++i)
                ASSERT_EQ(buses.main(c)[i], out[c][size_t(i)]) << "channel " << c << " frame " << i;
        // After the loop, at is the start plus count times the increment, summed the same way the
        // driver must advance its phase.
        EXPECT_EQ(r.phase, at);
        EXPECT_EQ(voice._gainL, expected._gainL);
        EXPECT_EQ(voice._gainR, expected._gainR);
        EXPECT_EQ(voice._frameCount, expected._frameCount);
        EXPECT_EQ(voice.stepLog(), expected.stepLog());
    }
}

// A silence driver writes nothing, yet it still advances the frame count, moves the ramps and
// fires steps on the grid exactly as a reading driver would.
TEST(SilenceDrivers, ZerosForTheWholeRequestWithControlStepsOnTheGrid)
{
    struct Case {
        const char* what;
        int32_t placed;
        int32_t count;
        std::vector<int32_t> steps;
    };
    const Case cases[] = {
        {"lead-in only", 20, 5, {}},
        {"three blocks and a tail", 0, 100, {32, 64, 96}},
        {"lead-in of one frame", 31, 40, {32, 64}},
        {"nothing asked off the grid", 20, 0, {}},
        {"nothing asked on the grid", 0, 0, {}},
    };
    forEachChannelCount([&](auto n) {
        constexpr int N = decltype(n)::value;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", N " << N);
            Buses buses(kFrames);
            // Filled buses together with fed sends make any write show up in the comparison with
            // before.
            buses.fill(0.5f);
            const std::vector<float> before = buses.all();
            TestVoice voice;
            voice._frameCount = c.placed;
            voice._gainL = 1.0f;
            voice._gainStepL = 0.25f;
            buses.feedSends(voice, {1.0f, 1.0f});
            EXPECT_EQ((renderSilenceBlocks<F0, Route::Sends, N, TestVoice>(kFixedOne, buses.context(voice), 3,
                                                                           c.count)),
                      c.count);
            EXPECT_EQ(voice.stepLog(), c.steps);
            EXPECT_EQ(voice._frameCount, c.placed + c.count);
            // A step of 0.25 keeps every sum exact in float, so for 100 frames the gain is exactly
            // 26.
            EXPECT_EQ(voice._gainL, 1.0f + 0.25f * float(c.count));
            EXPECT_EQ(buses.all(), before);
        }
    });
}

TEST(SilenceDrivers, TheWriterFormChosenByTheIncrementGivesTheSameResult)
{
    // Whole parts up to 2047 take the 32-frame writer, from 2048 the counting
    // one; a filterless voice shows the same ramps, count and steps.
    TestVoice a, b;
    Buses busesA(kFrames), busesB(kFrames);
    for (TestVoice* v : {&a, &b}) {
        v->_frameCount = 7;
        v->moveRamps = true;
    }
    // 7 + 200 = 207 frames, crossing grid points 32 through 192. Both writer forms must reach the
    // same six steps and the same ramps.
    EXPECT_EQ((renderSilenceBlocks<F0, Route::Main, 2, TestVoice>(fixedFromParts(2047, 0), busesA.context(a), 0, 200)),
              200);
    EXPECT_EQ((renderSilenceBlocks<F0, Route::Main, 2, TestVoice>(fixedFromParts(2048, 0), busesB.context(b), 0, 200)),
              200);
    EXPECT_EQ(a.stepLog(), b.stepLog());
    EXPECT_EQ(a._gainL, b._gainL);
    EXPECT_EQ(a._gainR, b._gainR);
    EXPECT_EQ(a._frameCount, 207);
    EXPECT_EQ(b._frameCount, 207);
    EXPECT_EQ(busesA.all(), busesB.all());
}

// One request of 1536 frames and the same request cut into seeded random
// slices of 1 to 1024 frames give the same output bit for bit, with control
// steps at the same multiples of 32, without allocating. The window is
// refilled before every driver call, as the oscillator does. Where a block
// is read fast or checked depends on the refills, so fractional positions
// show any reader that rounds differently. A filtered voice starts in
// `mode` with its cutoff moving and prepares its filter before every driver
// call.
template <Kind K, Route R, int N, class Family = F0>
void expectSlicingChangesNothing(double increment, uint32_t seed, double from = 3.3, int32_t mode = 0)
{
    SCOPED_TRACE(testing::Message() << "kind " << int(K) << " route " << int(R) << " N " << N << " increment "
                                    << increment << " mode " << mode);
    // Longer than the largest slice of 1024, so the sliced run always takes at least two calls.
    constexpr int32_t kRequest = 1536;
    const StreamedSample sample = StreamedSample::noise(N, 4200, seed);
    const FixedPos step = fixedFromDouble(increment);
    struct Run {
        Buses buses{kRequest};
        TestVoice voice;
        StreamedSample::Window window;
    };
    Run whole, sliced;
    for (Run* run : {&whole, &sliced}) {
        run->voice._frameCount = 13;
        run->voice._gainL = 0.5f;
        run->voice._gainR = 0.75f;
        run->voice._level = 0.9f;
        run->voice.moveRamps = true;
        run->buses.feedSends(run->voice, {0.5f, 0.3f});
        sample.start(run->window, fixedFromDouble(from));
        startFilters<Family>(run->voice, mode, 0.05f, 0.5f);
        run->voice._ladder.cutoffTarget = 0.3f;
        run->voice.svfCutoff = 0.3f;
    }
    auto render = [&](Run& run, int32_t start, int32_t count) {
        const VoiceRenderContext context = run.buses.context(run.voice);
        // Silence reads no sample, so the ladder is prepared once per call. The sample kinds
        // instead go through renderWithRefills, which prepares the ladder before each inner driver
        // call.
        if constexpr (K == Kind::Silence) {
            run.voice._ladder.prepareBlock();
            return renderSilenceBlocks<Family, R, N, TestVoice>(step, context, start, count);
        } else {
            return renderWithRefills(sample, run.window, start, count, [&](int32_t s, int32_t c) {
                ReadArgs<K> args = argsOn<K>(run.window.reader);
                run.voice._ladder.prepareBlock();
                return renderBlocks<K, Family, R, N, TestVoice>(step, context, s, c, args);
            });
        }
    };
    {
        zel::test::NoAllocationScope noAllocation("whole request");
        EXPECT_EQ(render(whole, 0, kRequest), kRequest);
    }
    zel::Random15 slices{seed};
    {
        zel::test::NoAllocationScope noAllocation("sliced request");
        int32_t done = 0;
        while (done < kRequest) {
            // next() % 1024 gives 0 to 1023, so lengths run from 1 to 1024, cut to what remains of
            // the request.
            const int32_t length = std::min(1 + slices.next() % 1024, kRequest - done);
            ASSERT_EQ(render(sliced, done, length), length);
            done += length;
        }
    }
    EXPECT_TRUE(whole.buses.all() == sliced.buses.all());
    EXPECT_EQ(whole.voice.stepLog(), sliced.voice.stepLog());
    // Starting at frame count 13 and ending at 1549, the grid points from 32 to 1536 give 48
    // steps, which is 1549 / 32 rounded down.
    EXPECT_EQ(whole.voice.stepCount, (13 + kRequest) / 32);
    for (int32_t s : whole.voice.stepLog())
        EXPECT_EQ(s % 32, 0) << s;
    EXPECT_EQ(whole.voice._frameCount, 13 + kRequest);
    EXPECT_EQ(whole.voice._gainL, sliced.voice._gainL);
    // Equal window positions show that both runs consumed the sample identically, not only that
    // they produced the same output.
    EXPECT_EQ(whole.window.absolute(), sliced.window.absolute());
}

TEST(BlockDrivers, OneRequestEqualsTheSameRequestInRandomSlices)
{
    expectSlicingChangesNothing<Kind::Segment, Route::Main, 1>(1.5, 1);
    expectSlicingChangesNothing<Kind::Segment, Route::Sends, 2>(1.0594631, 2);
    expectSlicingChangesNothing<Kind::Segment, Route::Main, 2>(2.2345, 3);
    expectSlicingChangesNothing<Kind::SegmentGain, Route::Main, 2>(1.0594631, 10);
    expectSlicingChangesNothing<Kind::Segment, Route::Main, 3>(0.77, 4);
    expectSlicingChangesNothing<Kind::Segment, Route::Sends, 8>(1.0594631, 5);
    expectSlicingChangesNothing<Kind::SegmentGain, Route::Sends, 6>(0.9438743, 6);
    expectSlicingChangesNothing<Kind::SegmentGain, Route::Main, 1>(2.5, 7);
    expectSlicingChangesNothing<Kind::Silence, Route::Sends, 2>(1.0, 8);
    // An increment of 3000 has a whole part above 2047, so it exercises the counting writer. The
    // other silence case at 1.0 exercises the 32-frame writer.
    expectSlicingChangesNothing<Kind::Silence, Route::Main, 1>(3000.0, 9);
}

// Each call pairs a filter family with a mode, a channel count and a route, so that slicing is
// checked with filter state carried across calls.
TEST(BlockDrivers, FilteredVoicesGiveTheSameOutputInAnySlices)
{
    // The stereo driven writers of the main route move the coefficients
    // after every frame, every family moves them on the grid.
    expectSlicingChangesNothing<Kind::Segment, Route::Main, 2, F1>(1.0594631, 21, 3.3, 0);
    expectSlicingChangesNothing<Kind::Segment, Route::Sends, 2, F1>(1.4142135, 22, 3.3, 10);
    expectSlicingChangesNothing<Kind::SegmentGain, Route::Main, 3, F1>(0.77, 23, 3.3, 13);
    expectSlicingChangesNothing<Kind::Segment, Route::Main, 1, F2>(1.0594631, 24, 3.3, 3);
    expectSlicingChangesNothing<Kind::Segment, Route::Sends, 2, F3>(0.9438743, 25, 3.3, 5);
    expectSlicingChangesNothing<Kind::SegmentGain, Route::Main, 4, F4>(0.9438743, 26, 3.3, 4);
    expectSlicingChangesNothing<Kind::Segment, Route::Main, 2, F5>(2.2345, 27, 3.3, 0);
    expectSlicingChangesNothing<Kind::Segment, Route::Sends, 8, FV>(1.0594631, 28, 3.3, 8);
    expectSlicingChangesNothing<Kind::Silence, Route::Main, 2, FV>(1.0, 29, 3.3, 1);
    expectSlicingChangesNothing<Kind::Silence, Route::Sends, 7, F3>(1.0, 30, 3.3, 6);
}

} // namespace

} // namespace blockdrivers_test
