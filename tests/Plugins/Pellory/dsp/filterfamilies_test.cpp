/*
 * Checks the frame writers of each filter family, channel count and route against each other and
 * against the family's own steps run by hand. readyVoice puts a TestVoice mid-run, with a moving
 * cutoff and ramping gains. filterFloats and channelFloats snapshot the filter records as float
 * vectors, and for most tests equality of those vectors and of the Buses contents is the measure.
 * Further tests cover the start coefficients, the control-step grid, each family's tail test and
 * ring-out, the response shape of every filter option measured with sines, and rendering through
 * the drivers without allocating.
 */
#include "AllocationCounter.h"
#include "BlockDrivers.h"
#include "RenderFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace filterfamilies_test {

using namespace Pellory;
using namespace Pellory::test;

namespace {

// Buses hold 64 frames. That leaves room for a 32-frame block written at offset 7 or 3, and for
// the two control periods rendered from frame 0.
constexpr int32_t kFrames = 64;

// fn(family, n, route) for every family, channel count and route.
template <class Fn>
void forEveryWriter(Fn&& fn)
{
    // SCOPED_TRACE names the family, channel count and route, so a failure inside the nested loops
    // says which combination failed.
    forEachFamily([&](auto family) {
        forEachChannelCount([&](auto n) {
            forEachRoute([&](auto route) {
                SCOPED_TRACE(testing::Message() << family.name << " N " << decltype(n)::value << " route "
                                                << int(decltype(route)::value));
                fn(family, n, route);
            });
        });
    });
}

template <int N>
void fillNoise(FrameBlock<N>& block, uint32_t seed, float amplitude = 1.0f)
{
    // A fixed seed gives the same noise to every block filled with it, which the
    // whole-versus-split and main-versus-sends comparisons depend on.
    zel::Random15 random{seed};
    for (float& v : block.samples)
        v = random.nextBipolar() * amplitude;
}

// A voice of the family some control periods after its start, with its
// cutoff still moving and ramps that move.
template <class F>
void readyVoice(TestVoice& v, int32_t mode, float resonance = 0.5f)
{
    // The voice starts at cutoff 0.1 and is retargeted to 0.2, so after three control steps the
    // cutoff is still between start and target.
    startFilters<F>(v, mode, 0.1f, resonance);
    v._ladder.cutoffTarget = 0.2f;
    v.svfCutoff = 0.2f;
    for (int i = 0; i < 3; ++i)
        F::controlStep(v);
    // Starting from 96, one more 32-frame block gives the 128 the split test expects.
    v._frameCount = 96;
    v._gainL = 0.31f;
    v._gainR = 0.77f;
    // Unequal gains with steps of opposite sign make a swapped side or a skipped ramp show up in
    // the output.
    v._gainStepL = 0.0123f;
    v._gainStepR = -0.0071f;
    v._level = 0.93f;
}

// Every float of both filter records: coefficients and channel states.
std::vector<float> filterFloats(const TestVoice& v)
{
    const LadderFilter& l = v._ladder;
    // The coefficients come first, then the scalar fields, the taps, every ladder channel and
    // every SVF stage. The fixed order lets two voices be compared with one vector equality.
    std::vector<float> out(std::begin(l.coef), std::end(l.coef));
    for (float x : {l.offset, l.feedback, l.drive, l.cutoffTarget, l.cutoff, l.resonance, l.inputGain})
        out.push_back(x);
    out.insert(out.end(), std::begin(l.taps), std::end(l.taps));
    for (const LadderFilter::Channel& ch : l.channels)
        out.insert(out.end(), {ch.u, ch.s1, ch.s2, ch.s3, ch.s4, ch.dc, ch.f1, ch.f2, ch.level});
    const MultimodeFilter& m = v._multimodeFilter;
    out.insert(out.end(), {m.dampingFloor, m.bandGain, m.lowGain, m.damping, m.secondGain, m.inputOffset});
    for (const SvfStage& s : m.channels)
        out.insert(out.end(),
                   {s.heldInput, s.low, s.band, s.highSmoothed, s.lowMinusBand, s.low2, s.band2, s.high2});
    return out;
}

// The states of one sample channel in both records.
std::vector<float> channelFloats(const TestVoice& v, int c)
{
    // Holds one channel's nine ladder floats followed by its eight SVF floats, the same fields
    // fillChannel sets.
    const LadderFilter::Channel& ch = v._ladder.channels[c];
    const SvfStage& s = v._multimodeFilter.channels[c];
    return {ch.u,  ch.s1,          ch.s2,          ch.s3,  ch.s4,       ch.dc,       ch.f1,      ch.f2,   ch.level,
            s.heldInput, s.low, s.band, s.highSmoothed, s.lowMinusBand, s.low2, s.band2, s.high2};
}

void fillChannel(TestVoice& v, int c, float value)
{
    // Aggregate initialization with nine values sets every ladder channel field; the SVF stage
    // fields are set through the pointer list.
    v._ladder.channels[c] = {value, value, value, value, value, value, value, value, value};
    SvfStage& s = v._multimodeFilter.channels[c];
    for (float* x : {&s.heldInput, &s.low, &s.band, &s.highSmoothed, &s.lowMinusBand, &s.low2, &s.band2, &s.high2})
        *x = value;
}

TEST(FilterFamilies, SplitWritesEqualOneBlockAndAnEmptyCountChangesNothing)
{
    forEveryWriter([](auto family, auto n, auto route) {
        using F = typename decltype(family)::Type;
        constexpr int N = decltype(n)::value;
        constexpr Route R = decltype(route)::value;
        using Writer = FrameWriter<F, R, N>;
        FrameBlock<N> block;
        fillNoise(block, 5);
        Buses whole(kFrames), split(kFrames);
        TestVoice a, b;
        readyVoice<F>(a, family.mode);
        readyVoice<F>(b, family.mode);
        whole.fill(0.125f);
        split.fill(0.125f);
        whole.feedSends(a, {0.6f, 0.35f});
        split.feedSends(b, {0.6f, 0.35f});
        // The whole buses get one 32-frame write at offset 7. The split buses get 12 frames at
        // offset 7 and then the remaining 20 at 7 + 12 = 19.
        Writer::block32(block, whole.context(a), 7);
        Writer::count(block, split.context(b), 7, 12);
        FrameBlock<N> rest;
        // Samples are interleaved N per frame, so frames 12 to 31 start at sample 12 * N; they are
        // moved to the front of rest.
        std::copy(block.samples + 12 * N, block.samples + 32 * N, rest.samples);
        Writer::count(rest, split.context(b), 19, 20);
        EXPECT_TRUE(whole.all() == split.all());
        EXPECT_EQ(filterFloats(a), filterFloats(b));
        EXPECT_EQ(a._gainL, b._gainL);
        EXPECT_EQ(a._gainR, b._gainR);
        // The count is 96 from readyVoice plus 12 + 20 frames.
        EXPECT_EQ(a._frameCount, 128);
        EXPECT_EQ(b._frameCount, 128);

        const std::vector<float> outputs = whole.all(), states = filterFloats(a);
        // A count of 0 or -3 must leave the buses, filter state, frame count and gain as they
        // were.
        for (int32_t empty : {0, -3})
            Writer::count(block, whole.context(a), 7, empty);
        EXPECT_TRUE(whole.all() == outputs);
        EXPECT_EQ(filterFloats(a), states);
        EXPECT_EQ(a._frameCount, 128);
        EXPECT_EQ(a._gainL, b._gainL);
    });
}

TEST(FilterFamilies, SendsWithoutASendEqualMainButForTheStereoDrivenCoefficientUpdate)
{
    forEachFamily([](auto family) {
        using F = typename decltype(family)::Type;
        forEachChannelCount([&](auto n) {
            constexpr int N = decltype(n)::value;
            SCOPED_TRACE(testing::Message() << family.name << " N " << N);
            FrameBlock<N> block;
            fillNoise(block, 11);
            Buses main(kFrames), sends(kFrames);
            TestVoice a, b;
            readyVoice<F>(a, family.mode);
            readyVoice<F>(b, family.mode);
            // There is no feedSends call, so the Sends route has no send to feed.
            FrameWriter<F, Route::Main, N>::block32(block, main.context(a), 0);
            FrameWriter<F, Route::Sends, N>::block32(block, sends.context(b), 0);
            // The stereo F1 main writer updates driven coefficients after each frame, as tested
            // below. That is the only case where the two routes are expected to diverge after
            // frame 0.
            if constexpr (std::is_same_v<F, F1> && N == 2) {
                // The same first frame, then the main route's coefficients move.
                EXPECT_EQ(main.main(0)[0], sends.main(0)[0]);
                EXPECT_NE(a._ladder.cutoff, b._ladder.cutoff);
                EXPECT_FALSE(main.all() == sends.all());
            } else {
                EXPECT_TRUE(main.all() == sends.all());
                EXPECT_EQ(filterFloats(a), filterFloats(b));
            }
        });
    });
}

TEST(FilterFamilies, MonoFiltersOnceOnStateZeroAndFeedsBothSidesOfEveryBus)
{
    forEachFamily([](auto family) {
        using F = typename decltype(family)::Type;
        forEachRoute([&](auto route) {
            constexpr Route R = decltype(route)::value;
            SCOPED_TRACE(testing::Message() << family.name << " route " << int(R));
            FrameBlock<1> block;
            fillNoise(block, 21);
            Buses buses(kFrames), reference(kFrames);
            TestVoice voice, expected;
            readyVoice<F>(voice, family.mode);
            readyVoice<F>(expected, family.mode);
            buses.feedSends(voice, {0.5f});
            FrameWriter<F, R, 1>::block32(block, buses.context(voice), 3);
            // The family's step run once per frame by hand on a twin voice.
            typename F::template Filter<R, 1> filter(reference.context(expected));
            float gL = expected._gainL, gR = expected._gainR;
            for (int i = 0; i < kBlockFrames; ++i) {
                // Only state 0 is used: one filter call per frame, then endFrame, in this order.
                const float y = filter(0, block.samples[i]);
                filter.endFrame();
                // The products are grouped as (y * g) * level. EXPECT_EQ compares floats exactly,
                // so the grouping decides the expected bits.
                EXPECT_EQ(buses.main(0)[3 + i], (y * gL) * expected._level) << i;
                EXPECT_EQ(buses.main(1)[3 + i], (y * gR) * expected._level) << i;
                // On the Sends route, send 0 gets y times each side's gain times the 0.5 fed
                // above. On Main, both send sides stay 0.
                EXPECT_EQ(buses.send(0, 0)[3 + i], R == Route::Sends ? (y * gL) * 0.5f : 0.0f) << i;
                EXPECT_EQ(buses.send(0, 1)[3 + i], R == Route::Sends ? (y * gR) * 0.5f : 0.0f) << i;
                // Gains advance after each frame, so frame 0 uses the readyVoice gains 0.31 and
                // 0.77 unchanged.
                gL = gL + expected._gainStepL;
                gR = gR + expected._gainStepR;
            }
            EXPECT_EQ(filterFloats(voice), filterFloats(expected));
            // Only bus channels 0 and 1 take mono output; the others must still be 0 at frame 3,
            // the first frame written.
            for (int c = 2; c < kMaxChannels; ++c)
                EXPECT_EQ(buses.main(c)[3], 0.0f);
        });
    });
}

TEST(FilterFamilies, AVoiceOfNChannelsNeverTouchesStatesNToSeven)
{
    forEveryWriter([](auto family, auto n, auto route) {
        using F = typename decltype(family)::Type;
        constexpr int N = decltype(n)::value;
        constexpr Route R = decltype(route)::value;
        TestVoice voice;
        readyVoice<F>(voice, family.mode);
        // Channels N to kMaxChannels - 1 get a marker value. The writer must leave them unchanged
        // while changing every channel below N.
        for (int c = N; c < kMaxChannels; ++c)
            fillChannel(voice, c, 0.375f);
        std::vector<std::vector<float>> before;
        for (int c = 0; c < kMaxChannels; ++c)
            before.push_back(channelFloats(voice, c));
        Buses buses(kFrames);
        buses.feedSends(voice, {0.5f, 0.25f});
        FrameBlock<N> block;
        fillNoise(block, 31);
        FrameWriter<F, R, N>::block32(block, buses.context(voice), 0);
        for (int c = 0; c < kMaxChannels; ++c) {
            if (c < N)
                EXPECT_NE(channelFloats(voice, c), before[c]) << c;
            else
                EXPECT_EQ(channelFloats(voice, c), before[c]) << c;
        }
    });
}

TEST(FilterFamilies, TheStereoDrivenMainWriterMovesTheCutoffAfterEveryFrameAndNoOtherWriterDoes)
{
    TestVoice reference;
    readyVoice<F1>(reference, 0);
    const float start = reference._ladder.cutoff;
    // kBlockFrames updates, one per frame of a block, give the cutoff and drive scale the stereo
    // main writer is expected to reach.
    for (int i = 0; i < kBlockFrames; ++i)
        reference._ladder.updateDrivenCoefficients();
    ASSERT_NE(reference._ladder.cutoff, start);

    FrameBlock<2> stereo;
    fillNoise(stereo, 41);
    FrameBlock<1> mono;
    fillNoise(mono, 42);
    auto cutoffAfter = [&](auto write) {
        TestVoice v;
        readyVoice<F1>(v, 0);
        Buses buses(kFrames);
        write(buses.context(v));
        // Both the cutoff and the drive-scale coefficient are compared, so an update that moved
        // only one of them fails.
        return std::pair{v._ladder.cutoff, v._ladder.coef[LadderFilter::kDriveScale]};
    };
    EXPECT_EQ(cutoffAfter([&](auto c) { FrameWriter<F1, Route::Main, 2>::block32(stereo, c, 0); }),
              std::pair(reference._ladder.cutoff, reference._ladder.coef[LadderFilter::kDriveScale]));
    // A count write of 5 frames is expected to perform exactly 5 updates.
    EXPECT_EQ(cutoffAfter([&](auto c) { FrameWriter<F1, Route::Main, 2>::count(stereo, c, 0, 5); }).first,
              [&] {
                  TestVoice v;
                  readyVoice<F1>(v, 0);
                  for (int i = 0; i < 5; ++i)
                      v._ladder.updateDrivenCoefficients();
                  return v._ladder.cutoff;
              }());
    // The Sends route and the mono main writer are expected to leave the cutoff where readyVoice
    // left it.
    EXPECT_EQ(cutoffAfter([&](auto c) { FrameWriter<F1, Route::Sends, 2>::block32(stereo, c, 0); }).first, start);
    EXPECT_EQ(cutoffAfter([&](auto c) { FrameWriter<F1, Route::Main, 1>::block32(mono, c, 0); }).first, start);
}

TEST(FilterFamilies, DrivenAndOnePoleVoicesFilterTheirFirstFramesAtTheStartCutoff)
{
    // DC 1 into a fresh voice: the one-pole's first output is
    // (1 + offset) * g of its start cutoff, not the 0 of a cleared record.
    TestVoice onePole;
    startFilters<F2>(onePole, 3, 0.1f, 0.0f);
    // Unit gains and level make the bus value equal to the filter output itself.
    onePole._gainL = onePole._gainR = 1.0f;
    onePole._level = 1.0f;
    Buses buses(kFrames);
    FrameBlock<1> ones;
    std::fill(std::begin(ones.samples), std::end(ones.samples), 1.0f);
    // Only one frame is written, so main(0)[0] holds the very first output.
    FrameWriter<F2, Route::Main, 1>::count(ones, buses.context(onePole), 0, 1);
    EXPECT_EQ(buses.main(0)[0], (1.0f - 1e-10f) * 0.136804074f);

    TestVoice driven;
    startFilters<F1>(driven, 0, 0.25f, 0.0f);
    // EXPECT_FLOAT_EQ allows a few ulps here, while the stage gain below must match exactly.
    EXPECT_FLOAT_EQ(driven._ladder.coef[LadderFilter::kDriveScale], 0.4142136f);
    EXPECT_EQ(driven._ladder.coef[LadderFilter::kStageGain], 0.292893231f);

    // The other families compute no ladder coefficients at the start.
    TestVoice plain;
    // FV is started with the same arguments as F1, yet its stage gain and feedback must stay 0.
    startFilters<FV>(plain, 0, 0.25f, 0.0f);
    EXPECT_EQ(plain._ladder.coef[LadderFilter::kStageGain], 0.0f);
    EXPECT_EQ(plain._ladder.feedback, 0.0f);
}

TEST(FilterFamilies, ControlStepsUpdateTheFamilysCoefficientsOnTheGridBeforeTheVoiceTick)
{
    // 64 frames of Silence from frame count 0: control steps at 32 and 64.
    forEachFamily([](auto family) {
        using F = typename decltype(family)::Type;
        SCOPED_TRACE(family.name);
        TestVoice voice;
        startFilters<F>(voice, family.mode, 0.1f, 0.5f);
        voice._ladder.cutoffTarget = 0.3f;
        voice.svfCutoff = 0.3f;
        // The copy is taken before rendering, so applying the family's update twice reproduces the
        // control steps at 32 and 64.
        TestVoice expected = voice;
        Buses buses(kFrames);
        renderSilenceBlocks<F, Route::Main, 1, TestVoice>(kFixedOne, buses.context(voice), 0, 64);
        EXPECT_EQ(voice.stepLog(), (std::vector<int32_t>{32, 64}));
        for (int i = 0; i < 2; ++i) {
            // F1 gets the driven update, F2 the one-pole update and FV the plain one. Any other
            // family leaves the copy's ladder untouched.
            if constexpr (std::is_same_v<F, F1>)
                expected._ladder.updateDrivenCoefficients();
            else if constexpr (std::is_same_v<F, F2>)
                expected._ladder.updateOnePoleCoefficients();
            else if constexpr (std::is_same_v<F, FV>)
                expected._ladder.updateCoefficients();
        }
        if constexpr (decltype(family)::kLadder) {
            EXPECT_EQ(voice._ladder.cutoff, expected._ladder.cutoff);
            EXPECT_EQ(voice._ladder.offset, expected._ladder.offset); // flipped twice
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(voice._ladder.coef[i], expected._ladder.coef[i]) << i;
        } else {
            // For the other families the SVF is expected to sit at cutoff 0.3 and resonance 0.5,
            // while the ladder cutoff stays at the start value 0.1.
            expected._multimodeFilter.setCutoffResonance(0.3f, 0.5f);
            EXPECT_EQ(voice._multimodeFilter.bandGain, expected._multimodeFilter.bandGain);
            EXPECT_NE(voice._multimodeFilter.bandGain, 0.0f);
            EXPECT_EQ(voice._ladder.cutoff, 0.1f);
        }
    });
}

TEST(FilterFamilies, EachFamilyAsksTheTailTestOfItsOwnFilter)
{
    TestVoice voice;
    startFilters<F0>(voice, 0, 0.1f, 0.0f);
    // A nonzero s3 in ladder channel 1 is seen only by a tail test that reads the ladder and
    // checks two channels.
    voice._ladder.channels[1].s3 = 1.0f;
    EXPECT_TRUE(F1::tailActive(voice, 2));
    EXPECT_TRUE(F2::tailActive(voice, 2));
    EXPECT_TRUE(FV::tailActive(voice, 2));
    // With one channel, F1 checks only channel 0, which is still clear; F3 does not read the
    // ladder at all.
    EXPECT_FALSE(F1::tailActive(voice, 1));
    EXPECT_FALSE(F3::tailActive(voice, 2));
    // The band state of SVF channel 0 is seen by F3, F4 and F5 even with one channel.
    voice._multimodeFilter.channels[0].band = 1.0f;
    EXPECT_TRUE(F3::tailActive(voice, 1));
    EXPECT_TRUE(F4::tailActive(voice, 1));
    EXPECT_TRUE(F5::tailActive(voice, 1));
    EXPECT_FALSE(F0::tailActive(voice, 8)); // no filter, no tail
}

TEST(FilterFamilies, SilenceCarriesTheTailAndAResonantVoiceRingsOutThenEnds)
{
    // The dispatch of an ended voice, in host blocks of 16 frames: prepare
    // the block, ask the family's tail test, render Silence while it holds.
    forEachFamily([](auto family) {
        using F = typename decltype(family)::Type;
        SCOPED_TRACE(family.name);
        constexpr int32_t kHost = 16;
        constexpr int kMaxBlocks = 4000;
        TestVoice voice;
        readyVoice<F>(voice, family.mode, 0.4f);
        // Zero gain steps hold the gain fixed, so the measured decay comes from the filter alone.
        voice._gainStepL = voice._gainStepR = 0.0f;
        Buses buses(kFrames);
        FrameBlock<2> noise;
        fillNoise(noise, 51, 0.5f);
        FrameWriter<F, Route::Main, 2>::block32(noise, buses.context(voice), 0);
        // The noise burst excites the filter, and a control step follows it as after any block.
        F::controlStep(voice);
        float peaks[kMaxBlocks] = {};
        int blocks = 0;
        {
            zel::test::NoAllocationScope noAllocation("ringing out");
            for (; blocks < kMaxBlocks; ++blocks) {
                // prepareBlock runs before the tail test, in the order of the dispatch described
                // above.
                voice._ladder.prepareBlock();
                if (!F::tailActive(voice, 2))
                    break;
                // The buses are cleared every host block, so each peak holds only that block's
                // output.
                buses.fill(0.0f);
                renderSilenceBlocks<F, Route::Main, 2, TestVoice>(kFixedOne, buses.context(voice), 0, kHost);
                for (int32_t i = 0; i < kHost; ++i)
                    peaks[blocks] = std::max({peaks[blocks], std::fabs(buses.main(0)[i]), std::fabs(buses.main(1)[i])});
            }
        }
        // The voice must ring past the first block, end before 4000 blocks, start above 1e-3 and
        // fall below 1% of its first peak.
        EXPECT_GT(blocks, 1);
        EXPECT_LT(blocks, kMaxBlocks);
        EXPECT_GT(peaks[0], 1e-3f);
        EXPECT_LT(peaks[blocks - 1], peaks[0] * 0.01f);
    });
}

// Gain of a mono voice at a sine of `cycles` per frame, from the last 2048
// of 8192 frames, control steps on the grid.
template <class F>
double sineGain(int32_t mode, float cutoff, double cycles)
{
    TestVoice voice;
    startFilters<F>(voice, mode, cutoff, 0.2f);
    voice._gainL = voice._gainR = 1.0f;
    voice._level = 1.0f;
    Buses buses(kBlockFrames);
    double in = 0.0, out = 0.0;
    // 256 blocks of kBlockFrames make the 8192 frames; blocks 192 to 255 are the last 2048.
    for (int32_t b = 0; b < 256; ++b) {
        FrameBlock<1> block;
        for (int32_t i = 0; i < kBlockFrames; ++i)
            block.samples[i] = float(0.25 * std::sin(2.0 * M_PI * cycles * (b * kBlockFrames + i)));
        // The bus holds one block and is cleared before each write, so main(0) holds only this
        // block's output.
        buses.fill(0.0f);
        voice._ladder.prepareBlock();
        FrameWriter<F, Route::Main, 1>::block32(block, buses.context(voice), 0);
        F::controlStep(voice);
        if (b >= 192) {
            for (int32_t i = 0; i < kBlockFrames; ++i) {
                in += double(block.samples[i]) * block.samples[i];
                out += double(buses.main(0)[i]) * buses.main(0)[i];
            }
        }
    }
    // The square root of output energy over input energy gives the RMS gain.
    return std::sqrt(out / in);
}

enum class Shape { LowPass, BandPass, HighPass, BandReject };

TEST(FilterFamilies, EveryFilterOptionHasTheResponseShapeOfItsName)
{
    // The cutoff fraction 0.1 puts the corner at 0.05 cycles per frame.
    // Measured there and an octave either side.
    struct Row {
        std::string name;
        double (*gain)(int32_t, float, double);
        int32_t mode;
        Shape shape;
    };
    std::vector<Row> rows = {
        {"LP24", sineGain<F5>, 0, Shape::LowPass},      {"LP12", sineGain<F4>, 1, Shape::LowPass},
        {"LP6", sineGain<F4>, 2, Shape::LowPass},       {"BP24", sineGain<F3>, 3, Shape::BandPass},
        {"BP12", sineGain<F4>, 4, Shape::BandPass},     {"HP24", sineGain<F3>, 5, Shape::HighPass},
        {"HP12", sineGain<F3>, 6, Shape::HighPass},     {"ECO LP6", sineGain<F2>, 3, Shape::LowPass},
    };
    // Each kind is run on both F1 and FV, expecting the shape it is listed with.
    const std::pair<int32_t, Shape> kinds[] = {
        {0, Shape::LowPass},    {1, Shape::LowPass},   {2, Shape::LowPass},    {3, Shape::LowPass},
        {5, Shape::BandPass},   {4, Shape::BandPass},  {8, Shape::HighPass},   {9, Shape::HighPass},
        {10, Shape::HighPass},  {11, Shape::HighPass}, {13, Shape::BandReject}, {12, Shape::BandReject},
    };
    for (const auto& [kind, shape] : kinds) {
        rows.push_back({"HQ kind " + std::to_string(kind), sineGain<F1>, kind, shape});
        rows.push_back({"version 2 kind " + std::to_string(kind), sineGain<FV>, kind, shape});
    }
    for (const Row& r : rows) {
        // The three frequencies are an octave below the corner, the corner itself, and an octave
        // above.
        const double below = r.gain(r.mode, 0.1f, 0.025);
        const double at = r.gain(r.mode, 0.1f, 0.05);
        const double above = r.gain(r.mode, 0.1f, 0.1);
        SCOPED_TRACE(testing::Message() << r.name << ": " << below << " " << at << " " << above);
        switch (r.shape) {
        case Shape::LowPass:
            // A low pass must pass the octave below at more than 1.4 times the octave above and
            // more than half of the input; the high pass case mirrors this.
            EXPECT_GT(below, 1.4 * above);
            EXPECT_GT(below, 0.5);
            break;
        case Shape::HighPass:
            EXPECT_GT(above, 1.4 * below);
            EXPECT_GT(above, 0.5);
            break;
        case Shape::BandPass:
            // A band pass must exceed either side by 20% at the corner; a band reject must dip
            // below 80% of either side there.
            EXPECT_GT(at, 1.2 * below);
            EXPECT_GT(at, 1.2 * above);
            break;
        case Shape::BandReject:
            EXPECT_LT(at, 0.8 * below);
            EXPECT_LT(at, 0.8 * above);
            break;
        }
    }
}

TEST(FilterFamilies, DriversRenderEveryFamilyWithoutAllocating)
{
    forEachFamily([](auto family) {
        using F = typename decltype(family)::Type;
        SCOPED_TRACE(family.name);
        const StreamedSample sample = StreamedSample::noise(2, 600, 61);
        TestVoice voice;
        readyVoice<F>(voice, family.mode);
        voice._frameCount = 5;
        // 256 frames fit the 200 frames rendered through refills plus the 56 frames of Silence
        // that follow.
        Buses buses(256);
        buses.feedSends(voice, {0.5f});
        StreamedSample::Window window;
        sample.start(window, fixedFromDouble(1.25));
        // The scope covers the construction of the context and both renders below.
        zel::test::NoAllocationScope noAllocation("filtered drivers");
        const VoiceRenderContext context = buses.context(voice);
        // The refill driver is expected to report all 200 frames. Its callback gets a start and
        // count, prepares the ladder's block and renders Sends-route stereo segment blocks with
        // the fixed-point value 1.5 where Silence passes kFixedOne.
        EXPECT_EQ(renderWithRefills(sample, window, 0, 200,
                                    [&](int32_t s, int32_t c) {
                                        SegmentReadArgs args{window.reader};
                                        voice._ladder.prepareBlock();
                                        return renderBlocks<Kind::Segment, F, Route::Sends, 2, TestVoice>(
                                            fixedFromDouble(1.5), context, s, c, args);
                                    }),
                  200);
        // Silence continues from frame 200 for 56 frames and must report all 56.
        EXPECT_EQ((renderSilenceBlocks<F, Route::Main, 1, TestVoice>(kFixedOne, context, 200, 56)), 56);
    });
}

} // namespace

} // namespace filterfamilies_test
