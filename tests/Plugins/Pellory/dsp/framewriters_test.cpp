/*
 * Tests the frame writers that pan a block of frames into a voice's main buses and, on the Sends
 * route, into its send buses too. Channel c takes the left gain ramp if even and the right if odd,
 * then the voice level for main or each send amount for sends, and adds onto what the buses hold.
 * Tests check the order of the products, ramps advancing by repeated addition and written back to
 * the voice, the frame count growing by what is written, and bit-exact agreement between split
 * writes, whole blocks and the four-frame stereo path.
 */
#include "FrameWriters.h"
#include "RenderFixtures.h"

#include <gtest/gtest.h>

namespace framewriters_test {

using namespace Pellory;
using namespace Pellory::test;

namespace {

// Writes count frames of the block into the buses from bus index start.
template <Route R, int N>
void writeCount(const FrameBlock<N>& block, const VoiceRenderContext& context, int32_t start, int32_t count)
{
    FrameWriter<F0, R, N>::count(block, context, start, count);
}

// Writes all 32 frames of the block from bus index start.
template <Route R, int N>
void writeBlock32(const FrameBlock<N>& block, const VoiceRenderContext& context, int32_t start)
{
    FrameWriter<F0, R, N>::block32(block, context, start);
}

template <class F>
void forEachRoute(F&& f)
{
    f(std::integral_constant<Route, Route::Main>{});
    f(std::integral_constant<Route, Route::Sends>{});
}

template <int N>
void fillNoise(FrameBlock<N>& block, uint32_t seed)
{
    zel::Random15 random{seed};
    for (float& v : block.samples)
        v = random.nextBipolar();
}

// Bus length; every start plus count in these tests stays below it (at most 7 + 32).
constexpr int32_t kFrames = 64;

TEST(FrameWriters, MonoFeedsChannelZeroOnTheLeftRampAndOneOnTheRightAsSampleTimesGainThenLevel)
{
    const float x = 0.1f, gL = 0.3f, gR = 0.9f, level = 0.7f, send = 0.3f;
    // With these values the two groupings round differently, so the expectations require sample
    // times gain first, then times level.
    ASSERT_NE((x * gL) * level, x * (gL * level)); // the order shows
    ASSERT_NE((x * gR) * level, x * (gR * level));
    forEachRoute([&](auto route) {
        constexpr Route R = decltype(route)::value;
        Buses buses(kFrames);
        // 0.25 already in every bus shows that the writer adds rather than stores.
        buses.fill(0.25f);
        TestVoice voice;
        voice._gainL = gL;
        voice._gainR = gR;
        voice._level = level;
        buses.feedSends(voice, {send});
        FrameBlock<1> block;
        block.samples[0] = x;
        writeCount<R, 1>(block, buses.context(voice), 5, 1);
        EXPECT_EQ(buses.main(0)[5], (x * gL) * level + 0.25f);
        EXPECT_EQ(buses.main(1)[5], (x * gR) * level + 0.25f);
        // Mono feeds only channels 0 and 1.
        EXPECT_EQ(buses.main(2)[5], 0.25f);
        const bool sends = R == Route::Sends;
        // Sends take sample times gain times the send amount, without the voice level.
        EXPECT_EQ(buses.send(0, 0)[5], sends ? (x * gL) * send + 0.25f : 0.25f);
        EXPECT_EQ(buses.send(0, 1)[5], sends ? (x * gR) * send + 0.25f : 0.25f);
        EXPECT_EQ(buses.send(0, 2)[5], 0.25f);
        // Neighbouring frames keep 0.25, since exactly one frame is written at index 5.
        EXPECT_EQ(buses.main(0)[4], 0.25f);
        EXPECT_EQ(buses.main(0)[6], 0.25f);
    });
}

TEST(FrameWriters, EvenChannelsTakeTheLeftRampOddOnesTheRightIntoTheirOwnChannelOfEveryBus)
{
    // Sends at 0.5 and 0.25, without the voice level; the main output at 2.
    forEachChannelCount([](auto n) {
        constexpr int N = decltype(n)::value;
        // Mono is left out because it feeds two channels from one.
        if constexpr (N >= 2) {
            forEachRoute([&](auto route) {
                constexpr Route R = decltype(route)::value;
                SCOPED_TRACE(testing::Message() << "N " << N << " route " << int(R));
                Buses buses(kFrames);
                TestVoice voice;
                voice._gainL = 0.5f;
                voice._gainR = 0.25f;
                voice._level = 2.0f;
                buses.feedSends(voice, {0.5f, 0.25f});
                FrameBlock<N> block;
                for (int c = 0; c < N; ++c)
                    block.samples[c] = float(1 + c);
                writeCount<R, N>(block, buses.context(voice), 3, 1);
                const bool sends = R == Route::Sends;
                // Channels at or past N stay 0 on every bus, and send 2, never fed, stays 0
                // throughout.
                for (int c = 0; c < kMaxChannels; ++c) {
                    const float g = c % 2 == 0 ? 0.5f : 0.25f;
                    const float v = c < N ? float(1 + c) * g : 0.0f;
                    EXPECT_EQ(buses.main(c)[3], v * 2.0f) << c;
                    EXPECT_EQ(buses.send(0, c)[3], sends ? v * 0.5f : 0.0f) << c;
                    EXPECT_EQ(buses.send(1, c)[3], sends ? v * 0.25f : 0.0f) << c;
                    EXPECT_EQ(buses.send(2, c)[3], 0.0f) << c;
                }
            });
        }
    });
}

TEST(FrameWriters, RampsAdvanceByRepeatedAdditionOfTheirSteps)
{
    const float g0 = 0.1f, stepL = 0.01f, stepR = -0.003f;
    float expectedL[32], expectedR[32];
    float gL = g0, gR = g0;
    for (int i = 0; i < 32; ++i) {
        expectedL[i] = gL;
        expectedR[i] = gR;
        gL = gL + stepL;
        gR = gR + stepR;
    }
    // Shows the sum drifts from the product, so the checks below show which one the writer uses.
    ASSERT_NE(gL, g0 + 32.0f * stepL);
    forEachRoute([&](auto route) {
        constexpr Route R = decltype(route)::value;
        Buses buses(kFrames);
        TestVoice voice;
        voice._gainL = voice._gainR = g0;
        voice._gainStepL = stepL;
        voice._gainStepR = stepR;
        voice._level = 1.0f;
        FrameBlock<2> ones;
        std::fill(std::begin(ones.samples), std::end(ones.samples), 1.0f);
        // Inputs of 1 and level 1 make each output equal the gain at that frame.
        writeBlock32<R, 2>(ones, buses.context(voice), 0);
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(buses.main(0)[i], expectedL[i]) << i;
            EXPECT_EQ(buses.main(1)[i], expectedR[i]) << i;
        }
        // The ramps are written back at their values after 32 additions, and the frame count rises
        // by 32.
        EXPECT_EQ(voice._gainL, gL);
        EXPECT_EQ(voice._gainR, gR);
        EXPECT_EQ(voice._frameCount, 32);
    });
}

TEST(FrameWriters, CountTenThenTwentyTwoEqualsOneBlockOf32BitForBit)
{
    forEachChannelCount([](auto n) {
        constexpr int N = decltype(n)::value;
        forEachRoute([&](auto route) {
            constexpr Route R = decltype(route)::value;
            SCOPED_TRACE(testing::Message() << "N " << N << " route " << int(R));
            FrameBlock<N> block;
            fillNoise(block, 5);
            Buses whole(kFrames), split(kFrames);
            TestVoice a, b;
            for (TestVoice* v : {&a, &b}) {
                // Both voices start at 64, so each must end at 96 after 32 frames.
                v->_frameCount = 64;
                v->_gainL = 0.31f;
                v->_gainR = 0.77f;
                v->_gainStepL = 0.0123f;
                v->_gainStepR = -0.0071f;
                v->_level = 0.93f;
            }
            whole.fill(0.125f);
            split.fill(0.125f);
            whole.feedSends(a, {0.6f, 0.35f});
            split.feedSends(b, {0.6f, 0.35f});
            writeBlock32<R, N>(block, whole.context(a), 7);
            writeCount<R, N>(block, split.context(b), 7, 10);
            FrameBlock<N> rest;
            // The second write takes frames 10 to 31 as its frames 0 to 21, at bus start 7 + 10 =
            // 17.
            std::copy(block.samples + 10 * N, block.samples + 32 * N, rest.samples);
            writeCount<R, N>(rest, split.context(b), 17, 22);
            // Equal buses prove that the second write resumes the ramps exactly where the first
            // left them.
            EXPECT_EQ(whole.all(), split.all());
            EXPECT_EQ(a._gainL, b._gainL);
            EXPECT_EQ(a._gainR, b._gainR);
            EXPECT_EQ(a._frameCount, 96);
            EXPECT_EQ(b._frameCount, 96);
        });
    });
}

TEST(FrameWriters, StereoMainEqualsTheFrameLoopForEveryCountAndStart)
{
    // The stereo main output takes four frames at a time; the Sends route
    // without sends writes the same frames one by one. Both must agree bit
    // for bit on the outputs, the ramps and the frame count, whatever the
    // count and wherever the write starts.
    FrameBlock<2> block;
    fillNoise(block, 11);
    // Starts 0, 1 and 3 shift the groups of four against the bus; counts 0 to a full block cover
    // every remainder.
    for (int32_t start : {0, 1, 3}) {
        for (int32_t count = 0; count <= kBlockFrames; ++count) {
            SCOPED_TRACE(testing::Message() << "start " << start << " count " << count);
            Buses fours(kFrames), frames(kFrames);
            fours.fill(-0.375f);
            frames.fill(-0.375f);
            TestVoice a, b;
            for (TestVoice* v : {&a, &b}) {
                v->_frameCount = 5;
                v->_gainL = 0.713f;
                v->_gainR = -0.291f;
                v->_gainStepL = -0.0217f;
                v->_gainStepR = 0.0131f;
                v->_level = 0.817f;
            }
            // No sends are fed to either voice, so the Sends route writes only the main output
            // that the Main route's four-frame path must match.
            writeCount<Route::Main, 2>(block, fours.context(a), start, count);
            writeCount<Route::Sends, 2>(block, frames.context(b), start, count);
            ASSERT_EQ(fours.all(), frames.all());
            ASSERT_EQ(a._gainL, b._gainL);
            ASSERT_EQ(a._gainR, b._gainR);
            ASSERT_EQ(a._frameCount, 5 + count);
        }
    }
}

TEST(FrameWriters, ZerosLeaveEveryOutputButMoveRampsAndFrameCount)
{
    forEachChannelCount([](auto n) {
        constexpr int N = decltype(n)::value;
        Buses buses(kFrames);
        buses.fill(0.5f);
        const std::vector<float> before = buses.all();
        TestVoice voice;
        voice._gainL = 1.0f;
        voice._gainStepL = 0.25f;
        voice._gainStepR = -0.5f;
        voice._level = 1.0f;
        buses.feedSends(voice, {1.0f});
        // Zero frames add nothing, so every bus keeps 0.5 bit for bit.
        FrameBlock<N> zeros{};
        writeCount<Route::Sends, N>(zeros, buses.context(voice), 0, 12);
        EXPECT_EQ(buses.all(), before) << N;
        // Twelve steps: 1 + 12 * 0.25 = 4 and 0 - 12 * 0.5 = -6, both exact in float.
        EXPECT_EQ(voice._gainL, 4.0f);
        EXPECT_EQ(voice._gainR, -6.0f);
        EXPECT_EQ(voice._frameCount, 12);
    });
}

TEST(FrameWriters, AnEmptyCountChangesNothing)
{
    // A zero count and a negative count must both write nothing.
    for (int32_t count : {0, -5}) {
        Buses buses(kFrames);
        const std::vector<float> before = buses.all();
        TestVoice voice;
        voice._frameCount = 7;
        voice._gainL = voice._gainR = 1.0f;
        voice._gainStepL = voice._gainStepR = 0.5f;
        voice._level = 1.0f;
        buses.feedSends(voice, {1.0f});
        FrameBlock<2> block;
        std::fill(std::begin(block.samples), std::end(block.samples), 1.0f);
        // Both routes run on the same voice; neither may touch a bus, a ramp or the frame count.
        writeCount<Route::Sends, 2>(block, buses.context(voice), 0, count);
        writeCount<Route::Main, 2>(block, buses.context(voice), 0, count);
        EXPECT_EQ(buses.all(), before);
        EXPECT_EQ(voice._frameCount, 7);
        EXPECT_EQ(voice._gainL, 1.0f);
        EXPECT_EQ(voice._gainR, 1.0f);
    }
}

} // namespace

} // namespace framewriters_test
