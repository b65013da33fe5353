/*
 * Tests the block frame readers, which interpolate frames from segment windows at fixed-point
 * phases, for each reading kind and channel count. Helpers give three readers ramp, constant or
 * random windows and build mixing arguments whose weights are exact. They also run either the fast
 * or the checked read. Each test compares the written block, every reader's phase and the
 * crossfade positions with values computed by hand or read one frame at a time. Checked reads must
 * stop at the first reader to reach its valid end and must agree with fast reads to the bit. The
 * last test covers the named fixed-channel interpolators.
 */
#include "FrameInterpolation.h"
#include "FrameReaders.h"
#include "FrameReadersStereo.h"
#include "RenderFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace framereaders_test {

using namespace Pellory;
using namespace Pellory::test;

namespace {

// One reader per role, each a window of N channels: outgoing (the reader of
// the one-segment kinds), incoming and third.
struct ThreeReaders {
    // Every kind reads out; the crossfade kinds also read in, and only XFade3 reads third, as
    // readerCount counts them.
    SegmentReader out, in, third;

    // Gives all three readers the same ramp window of n channels, so a value read depends only on
    // position and channel, and rampValue can predict it.
    void fillRamps(int n)
    {
        fillRampWindow(out, n);
        fillRampWindow(in, n);
        fillRampWindow(third, n);
    }
    // Phases come from doubles, so quarter positions such as 6.75 are exact in fixed point.
    void place(double outAt, double inAt, double thirdAt)
    {
        out.phase = fixedFromDouble(outAt);
        in.phase = fixedFromDouble(inAt);
        third.phase = fixedFromDouble(thirdAt);
        // A valid end of 100 lies past every frame these tests reach (8 frames of 1.25 from 20 end
        // at 30), so a checked read never stops early unless a test lowers it.
        out.validEnd = in.validEnd = third.validEnd = 100;
    }
};

// Mixing values with exact weights: SegmentGain 0.5; LoopXFade in 0.5,
// out 0.5; XFade in 0.25, out 0.5; XFade3 in 0.25, out 0.25, third 0.5.
template <Kind K>
ReadArgs<K> exactArgs(ThreeReaders& r)
{
    // Fields follow declaration order: readers, position, step and equal-power amount, then
    // XFade's gain, or XFade3's third reader, gain, third position and third step. Step 0 keeps
    // the weights fixed over the block and equal power 0 keeps them linear, so a double sum
    // rounded to float predicts the read to the bit.
    if constexpr (K == Kind::Segment)
        return {r.out};
    else if constexpr (K == Kind::SegmentGain)
        return {r.out, 0.5f};
    else if constexpr (K == Kind::LoopXFade)
        return {r.out, r.in, 0.5f, 0.0f, 0.0f};
    else if constexpr (K == Kind::XFade)
        return {r.out, r.in, 0.5f, 0.0f, 0.0f, 0.5f};
    else
        return {r.out, r.in, 0.5f, 0.0f, 0.0f, r.third, 1.0f, 0.5f, 0.0f};
}

// Uses the same weights as exactArgs, in double. For XFade3, in plus out is summed before third,
// which is the order the three-reader summation test requires.
template <Kind K>
double exactMix(double out, double in, double third)
{
    switch (K) {
    case Kind::Segment: return out;
    case Kind::SegmentGain: return 0.5 * out;
    case Kind::LoopXFade: return 0.5 * in + 0.5 * out;
    case Kind::XFade: return 0.25 * in + 0.5 * out;
    default: return 0.25 * in + 0.25 * out + 0.5 * third;
    }
}

// Tests use this count to check only the readers a kind advances and to set position fields only
// where the args type has them.
template <Kind K>
constexpr int readerCount()
{
    return K == Kind::Segment || K == Kind::SegmentGain ? 1 : K == Kind::XFade3 ? 3 : 2;
}

// Passes each kind as a compile-time constant, so the callee can instantiate FrameReader<K, N> and
// branch with if constexpr.
template <class F>
void forEachReadingKind(F&& f)
{
    f(std::integral_constant<Kind, Kind::Segment>{});
    f(std::integral_constant<Kind, Kind::SegmentGain>{});
    f(std::integral_constant<Kind, Kind::LoopXFade>{});
    f(std::integral_constant<Kind, Kind::XFade>{});
    f(std::integral_constant<Kind, Kind::XFade3>{});
}

// Both forms return the number of frames written, so callers can compare them directly.
template <Kind K, int N>
int32_t readWith(bool checked, FrameBlock<N>& block, FixedPos increment, int32_t count, ReadArgs<K>& args)
{
    return checked ? FrameReader<K, N>::checked(block, increment, count, args)
                   : FrameReader<K, N>::fast(block, increment, count, args);
}

TEST(FrameReaders, WeightOfTheNextFrameComesFromTheTop31BitsOfTheFraction)
{
    struct Case {
        uint32_t fraction;
        float x;
    };
    // Only the fraction counts, with 0x80000000 giving exactly 0.5. Fraction 1 lives only in the
    // dropped low bit and gives 0. From 2^32 - 128 upward the float rounds up to 1.0 even though
    // the fixed fraction is below one.
    const Case cases[] = {
        {0u, 0.0f},
        {0x80000000u, 0.5f},
        {0x40000000u, 0.25f},
        {0xFFFFFF7Fu, 1.0f - 0x1p-24f}, // 2^32 - 129: just below 1
        {0xFFFFFF80u, 1.0f},            // 2^32 - 128 rounds up to 1
        {0xFFFFFFFFu, 1.0f},
        {1u, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        // The whole part 7 must not affect the weight.
        EXPECT_EQ(interpolationWeight(fixedFromParts(7, c.fraction)), c.x);
        // On a window whose frames 0 and 1 hold 0 and 1 the frame read is x.
        SegmentReader r;
        fillRampWindow(r, 1);
        // Phase 0 with this fraction sits between frames 0 and 1; a valid end of 10 lets the
        // checked read take it.
        r.phase = fixedFromParts(0, c.fraction);
        r.validEnd = 10;
        FrameBlock<1> block;
        SegmentReadArgs args{r};
        // Increment 0 and count 1: one frame is read and the count comes back.
        ASSERT_EQ((FrameReader<Kind::Segment, 1>::checked(block, 0, 1, args)), 1);
        EXPECT_EQ(block.samples[0], c.x);
    }
}

TEST(FrameReaders, FractionZeroReadsFrameWholeExactlyInEveryKindAndChannelCount)
{
    forEachChannelCount([](auto n) {
        constexpr int N = decltype(n)::value;
        SegmentReader r;
        // Random values seeded by N can only match exactly if a zero fraction copies the frame
        // rather than blending it.
        zel::Random15 random{uint32_t(N)};
        for (float& v : r.buffer)
            v = random.nextBipolar();
        r.phase = fixedFromParts(9, 0);
        r.validEnd = 50;
        FrameBlock<N> block;
        SegmentReadArgs args{r};
        ASSERT_EQ((FrameReader<Kind::Segment, N>::fast(block, kFixedOne, 3, args)), 3);
        // Windows are interleaved by frame: frame f of the read is source frame 9 + f, channel c
        // at (9 + f) * N + c.
        for (int f = 0; f < 3; ++f)
            for (int c = 0; c < N; ++c)
                EXPECT_EQ(block.samples[f * N + c], r.buffer[(9 + f) * N + c]) << "N " << N << " frame " << f;
    });
}

TEST(FrameReaders, HalfFrameIncrementAlternatesASourceFrameAndTheMeanOfTwo)
{
    SegmentReader r;
    fillRampWindow(r, 2);
    r.phase = fixedFromParts(4, 0);
    r.validEnd = 50;
    FrameBlock<2> block;
    SegmentReadArgs args{r};
    // Fraction 0x80000000 is half a frame, so six frames cover 4, 4.5, ... 6.5 and leave the phase
    // at 4 + 6 * 0.5 = 7.
    ASSERT_EQ((FrameReader<Kind::Segment, 2>::checked(block, fixedFromParts(0, 0x80000000u), 6, args)), 6);
    const float expected[] = {4.0f, 4.5f, 5.0f, 5.5f, 6.0f, 6.5f};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(block.samples[f * 2], expected[f]);
        // In the ramp window, channel 1 holds channel 0's value plus 1000.
        EXPECT_EQ(block.samples[f * 2 + 1], expected[f] + 1000.0f);
    }
    EXPECT_EQ(r.phase, fixedFromParts(7, 0));
}

// The stereo one-segment reads (fast, and checked, which is the fast read
// up to the end) blend s0 + x * (s1 - s0): a constant window reads exactly
// at every fraction. Every other reader weighs x * s1 + y * s0, which can
// miss the constant in the last bit (the mono read shows it).
TEST(FrameReaders, StereoSegmentReadKeepsAConstantWindowExact)
{
    const float s = 1.1f;
    SegmentReader constant;
    fillConstantWindow(constant, s);
    constant.validEnd = 50;
    // Counts fractions where the weighed form misses s; the final check proves the chosen
    // fractions include such a case.
    int32_t weighedMisses = 0;
    for (uint32_t fraction : {0x00000000u, 0x00000001u, 0x55555555u, 0x80000000u, 0xAAAAAAABu, 0x9E3779B9u,
                              0xFFFFFF7Fu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(fraction);
        const FixedPos at = fixedFromParts(3, fraction);
        const float x = interpolationWeight(at);
        const float weighed = x * s + (1.0f - x) * s;
        weighedMisses += weighed != s;
        // Counts 1, 4 and 7 cover one frame, one group of four, and a group plus a remainder for
        // the stereo reader that works four frames at a time.
        for (int32_t count : {1, 4, 7}) {
            SegmentReadArgs args{constant};
            FrameBlock<2> stereo[3];
            // The phase is set before each of the four reads so every form starts from the same
            // position.
            constant.phase = at;
            ASSERT_EQ(readSegment_Ch2_Fast(stereo[0], 0, count, args), count);
            constant.phase = at;
            ASSERT_EQ((FrameReader<Kind::Segment, 2>::fast(stereo[1], 0, count, args)), count);
            constant.phase = at;
            ASSERT_EQ((FrameReader<Kind::Segment, 2>::checked(stereo[2], 0, count, args)), count);
            FrameBlock<1> mono;
            constant.phase = at;
            ASSERT_EQ((FrameReader<Kind::Segment, 1>::fast(mono, 0, count, args)), count);
            for (int i = 0; i < count; ++i) {
                for (const FrameBlock<2>& b : stereo) {
                    EXPECT_EQ(b.samples[2 * i], s) << "frame " << i;
                    EXPECT_EQ(b.samples[2 * i + 1], s) << "frame " << i;
                }
                EXPECT_EQ(mono.samples[i], weighed) << "frame " << i;
            }
        }
    }
    EXPECT_GT(weighedMisses, 0) << "the fractions show the difference";
}

// Which reader takes a frame depends on where the stream window was last
// refilled, so fast and checked must agree to the bit.
TEST(FrameReaders, FastAndCheckedReadsGiveIdenticalFramesAtFractionalPositions)
{
    // Random frames, a fractional start and increment: every kind and channel
    // count, the stereo one-segment reader included; a one-segment read also
    // equals its frames interpolated one at a time in its form.
    const FixedPos increment = fixedFromParts(1, 0x3A5C1E37u);
    forEachChannelCount([&](auto n) {
        constexpr int N = decltype(n)::value;
        forEachReadingKind([&](auto kind) {
            constexpr Kind K = decltype(kind)::value;
            SCOPED_TRACE(testing::Message() << "N " << N << " kind " << int(K));
            FrameBlock<N> blocks[2];
            FrameBlock<N> single; // one frame at a time
            // Each pass rebuilds the readers from the same seed and phases, so the fast and
            // checked reads start from identical windows and arguments.
            for (bool checked : {false, true}) {
                ThreeReaders r;
                zel::Random15 random{uint32_t(7 * N + int(K))};
                for (SegmentReader* one : {&r.out, &r.in, &r.third})
                    for (float& v : one->buffer)
                        v = random.nextBipolar();
                r.out.phase = fixedFromParts(1, 0x9E3779B9u);
                r.in.phase = fixedFromParts(4, 0x2545F491u);
                r.third.phase = fixedFromParts(2, 0xC13FA9A9u);
                // The assertion below requires the checked read to write the whole block without
                // meeting this valid end.
                r.out.validEnd = r.in.validEnd = r.third.validEnd = 80;
                ReadArgs<K> args = exactArgs<K>(r);
                // A nonzero step and equal power make the weights change from frame to frame, so
                // both forms must also advance the positions alike.
                if constexpr (readerCount<K>() >= 2) {
                    args.position = 0.1f;
                    args.step = 0.0123f;
                    args.equalPower = 1.0f;
                }
                if constexpr (K == Kind::XFade3)
                    args.thirdStep = 0.017f;
                // Only the single segment has a frame-by-frame reference: stereo uses the
                // difference form and other channel counts use the weighed form, as the stereo
                // constant test shows.
                if constexpr (K == Kind::Segment) {
                    FixedPos at = r.out.phase;
                    for (int f = 0; f < kBlockFrames; ++f, at += increment)
                        for (int c = 0; c < N; ++c)
                            single.samples[f * N + c] = N == 2 ? interpolateDifference(r.out.buffer, frameTap<N>(at), c)
                                                               : interpolate<N>(r.out.buffer, frameTap<N>(at), c);
                }
                // blocks[checked] puts the fast result in blocks[0] and the checked one in
                // blocks[1].
                ASSERT_EQ((readWith<K, N>(checked, blocks[checked], increment, kBlockFrames, args)), kBlockFrames);
            }
            for (int i = 0; i < kBlockFrames * N; ++i) {
                ASSERT_EQ(blocks[0].samples[i], blocks[1].samples[i]) << "frame " << i / N << " channel " << i % N;
                if constexpr (K == Kind::Segment) {
                    ASSERT_EQ(blocks[0].samples[i], single.samples[i]) << "frame " << i / N << " channel " << i % N;
                }
            }
        });
    });
}

TEST(FrameReaders, StereoFastReadEqualsSingleFramesForEveryCountAndIncrement)
{
    // Four frames at a time and then one by one: every count, increments
    // below one frame, with carries in every group, and backwards; the
    // phase ends where count single steps put it.
    SegmentReader r;
    zel::Random15 random{3};
    for (float& v : r.buffer)
        v = random.nextBipolar();
    r.validEnd = 80;
    // Phase 40 plus 0xF0000000 sits just below 41, so the first step carries into the whole part
    // for every increment.
    const FixedPos start = fixedFromParts(40, 0xF0000000u);
    // A quarter frame plus one unit, one frame less 128 units, a step above one frame, and a
    // negative step below one frame that reads backwards.
    for (FixedPos increment : {fixedFromParts(0, 0x40000001u), fixedFromParts(0, 0xFFFFFF80u),
                               fixedFromParts(1, 0x3A5C1E37u), FixedPos(0) - fixedFromParts(0, 0x9E3779B9u)}) {
        for (int32_t count = 1; count <= kBlockFrames; ++count) {
            SCOPED_TRACE(testing::Message() << "increment " << increment << " count " << count);
            r.phase = start;
            SegmentReadArgs args{r};
            FrameBlock<2> block;
            ASSERT_EQ(readSegment_Ch2_Fast(block, increment, count, args), count);
            FixedPos at = start;
            for (int f = 0; f < count; ++f, at += increment)
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(block.samples[f * 2 + c], interpolateDifference(r.buffer, frameTap<2>(at), c))
                        << "frame " << f << " channel " << c;
            // The phase must equal start plus count increments, summed in fixed point.
            ASSERT_EQ(r.phase, at);
        }
    }
}

TEST(FrameReaders, EveryKindAndChannelCountReadsExactPositionsAndAdvancesEveryReader)
{
    // 1.25 is exact in fixed point, so every frame position 2 + 1.25 f is exact and rampValue
    // gives its value.
    const FixedPos increment = fixedFromDouble(1.25);
    forEachChannelCount([&](auto n) {
        constexpr int N = decltype(n)::value;
        forEachReadingKind([&](auto kind) {
            constexpr Kind K = decltype(kind)::value;
            for (bool checked : {false, true}) {
                SCOPED_TRACE(testing::Message() << "N " << N << " kind " << int(K) << " checked " << checked);
                ThreeReaders r;
                r.fillRamps(N);
                r.place(2.0, 10.0, 20.0);
                ReadArgs<K> args = exactArgs<K>(r);
                FrameBlock<N> block;
                // Eight frames of 1.25 move each advanced reader by 10.
                ASSERT_EQ((readWith<K, N>(checked, block, increment, 8, args)), 8);
                for (int f = 0; f < 8; ++f)
                    for (int c = 0; c < N; ++c) {
                        const double step = 1.25 * f;
                        const double expected = exactMix<K>(rampValue(2.0 + step, c), rampValue(10.0 + step, c),
                                                            rampValue(20.0 + step, c));
                        ASSERT_EQ(block.samples[f * N + c], float(expected)) << "frame " << f << " channel " << c;
                    }
                EXPECT_EQ(r.out.phase, fixedFromDouble(12.0));
                // Readers a kind does not use keep the places set by place: in at 10, third at 20.
                EXPECT_EQ(r.in.phase, fixedFromDouble(readerCount<K>() >= 2 ? 20.0 : 10.0));
                EXPECT_EQ(r.third.phase, fixedFromDouble(readerCount<K>() == 3 ? 30.0 : 20.0));
            }
        });
    });
}

TEST(FrameReaders, CheckedReadStopsAtTheFirstReaderToReachItsValidEnd)
{
    // Frames at 2, 3.25, ... 9.5 lie below a valid end of 10; the eighth
    // frame would start at 10.75. Each reader of each kind in turn is the one
    // that ends; every phase and position stops at the eighth frame.
    const FixedPos increment = fixedFromDouble(1.25);
    forEachChannelCount([&](auto n) {
        constexpr int N = decltype(n)::value;
        forEachReadingKind([&](auto kind) {
            constexpr Kind K = decltype(kind)::value;
            for (int ending = 0; ending < readerCount<K>(); ++ending) {
                SCOPED_TRACE(testing::Message() << "N " << N << " kind " << int(K) << " ending " << ending);
                ThreeReaders r;
                r.fillRamps(N);
                r.place(2.0, 30.0, 40.0);
                SegmentReader* readers[] = {&r.out, &r.in, &r.third};
                // Valid end is the reader's whole phase plus 8: 10 for out, 38 for in, 48 for
                // third. For each, offsets 0 to 7.5 stay below it and 8.75 reaches it.
                readers[ending]->validEnd = fixedWhole(readers[ending]->phase) + 8;
                ReadArgs<K> args = exactArgs<K>(r);
                if constexpr (readerCount<K>() >= 2)
                    args.step = 0.0625f;
                if constexpr (K == Kind::XFade3)
                    args.thirdStep = 0.03125f;
                FrameBlock<N> block;
                // 32 frames are asked for but only seven are read.
                EXPECT_EQ((FrameReader<K, N>::checked(block, increment, 32, args)), 7);
                // Phases move only over the frames read: 7 * 1.25 = 8.75.
                EXPECT_EQ(r.out.phase, fixedFromDouble(2.0 + 8.75));
                if constexpr (readerCount<K>() >= 2) {
                    EXPECT_EQ(r.in.phase, fixedFromDouble(30.0 + 8.75));
                    // Positions start at 0.5 from exactArgs and take one step per frame read; 7 *
                    // 0.0625 and 7 * 0.03125 are exact.
                    EXPECT_EQ(args.position, 0.5f + 7 * 0.0625f);
                }
                if constexpr (readerCount<K>() == 3) {
                    EXPECT_EQ(r.third.phase, fixedFromDouble(40.0 + 8.75));
                    EXPECT_EQ(args.thirdPosition, 0.5f + 7 * 0.03125f);
                }
            }
        });
    });
}

// The checked read finds its stop before reading; it must stop exactly where
// a test before every frame would, for steps that land on the end, fall
// just short of it or jump far past it.
TEST(FrameReaders, CheckedReadStopsWhereAFrameByFrameTestWould)
{
    struct Case {
        FixedPos phase;
        int32_t validEnd;
        FixedPos step;
    };
    // From 2 with a one-frame step and end 10, frames 2 to 9 are read, which makes eight. A step
    // of one unit from 5 never reaches 6, and step 0 from 1 never reaches 12, so those two fill
    // the block. The huge steps read only frame 0.
    const Case cases[] = {
        {fixedFromParts(2, 0), 10, kFixedOne},                       // lands on the end
        {fixedFromParts(2, 1), 10, kFixedOne},                       // one unit past each whole
        {fixedFromParts(2, 0), 10, kFixedOne - 1},                   // one unit short
        {fixedFromParts(0, 0x9E3779B9u), 40, fixedFromParts(1, 0x3A5C1E37u)},
        {fixedFromParts(5, 0), 6, 1},                                // the smallest step
        {fixedFromParts(0, 0), 3, fixedFromParts((1 << 26) - 2, 0)}, // the largest clamped step
        {fixedFromParts(0, 0), 3, fixedFromParts(1 << 27, 0)},       // beyond the clamp
        {fixedFromParts(1, 0), 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase << " end " << c.validEnd << " step " << c.step);
        // The reference tests the whole part before each frame, up to a full block, and counts the
        // frames that pass.
        int32_t expected = 0;
        FixedPos p = c.phase;
        for (; expected < kBlockFrames && fixedWhole(p) < c.validEnd; ++expected)
            p += c.step;
        forEachReadingKind([&](auto kind) {
            constexpr Kind K = decltype(kind)::value;
            for (int ending = 0; ending < readerCount<K>(); ++ending) {
                ThreeReaders r;
                r.fillRamps(2);
                SegmentReader* readers[] = {&r.out, &r.in, &r.third};
                for (SegmentReader* one : readers) {
                    // The other readers start at 1 with a valid end of 2^20, so only the reader
                    // under test can stop the read.
                    one->phase = fixedFromParts(1, 0);
                    one->validEnd = 1 << 20;
                }
                readers[ending]->phase = c.phase;
                readers[ending]->validEnd = c.validEnd;
                ReadArgs<K> args = exactArgs<K>(r);
                FrameBlock<2> block;
                EXPECT_EQ((FrameReader<K, 2>::checked(block, c.step, kBlockFrames, args)), expected)
                    << "kind " << int(K) << " ending " << ending;
                // The stopping reader's phase must end where the reference loop left p, after
                // exactly the frames read.
                EXPECT_EQ(readers[ending]->phase, p);
            }
        });
    }
}

TEST(FrameReaders, NothingIsReadOrAdvancedForAnEmptyCountOrAReaderAtItsEnd)
{
    struct Case {
        const char* what;
        int32_t count;
        int32_t validEnd; // the reader stands at 5
        bool checked;
        int32_t result;
    };
    // The readers stand at 5.5; valid ends of 5 and 2 leave whole part 5 at or past the end, so
    // the checked read returns 0.
    const Case cases[] = {
        {"count 0, fast", 0, 50, false, 0},   {"count 0, checked", 0, 50, true, 0},
        {"count -3, fast", -3, 50, false, 0}, {"count -3, checked", -3, 50, true, 0},
        {"at valid end", 10, 5, true, 0},     {"beyond valid end", 10, 2, true, 0},
    };
    forEachReadingKind([&](auto kind) {
        constexpr Kind K = decltype(kind)::value;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " kind " << int(K));
            ThreeReaders r;
            r.fillRamps(3);
            r.place(5.5, 5.5, 5.5);
            r.out.validEnd = r.in.validEnd = r.third.validEnd = c.validEnd;
            ReadArgs<K> args = exactArgs<K>(r);
            if constexpr (readerCount<K>() >= 2)
                args.step = 0.25f;
            FrameBlock<3> block;
            // A fill of -7 marks untouched samples, since nothing may be written when nothing is
            // read.
            std::fill(std::begin(block.samples), std::end(block.samples), -7.0f);
            EXPECT_EQ((readWith<K, 3>(c.checked, block, kFixedOne, c.count, args)), c.result);
            for (float v : block.samples)
                ASSERT_EQ(v, -7.0f);
            for (const SegmentReader* one : {&r.out, &r.in, &r.third}) {
                EXPECT_EQ(one->phase, fixedFromDouble(5.5));
            }
            if constexpr (readerCount<K>() >= 2) {
                // The position keeps exactArgs' 0.5 even though step is 0.25, because no frame was
                // read.
                EXPECT_EQ(args.position, 0.5f);
            }
        }
    });
    // The stereo fast reader hands back the count it was given.
    SegmentReader r;
    r.phase = fixedFromDouble(5.5);
    SegmentReadArgs args{r};
    FrameBlock<2> block;
    // A negative count still leaves the phase at 5.5.
    EXPECT_EQ(readSegment_Ch2_Fast(block, kFixedOne, -3, args), -3);
    EXPECT_EQ(r.phase, fixedFromDouble(5.5));
}

TEST(FrameReaders, ZeroIncrementRepeatsOneFrameAndKeepsThePhase)
{
    SegmentReader r;
    fillRampWindow(r, 4);
    r.phase = fixedFromDouble(6.75);
    // With increment 0 the whole part stays at 6, below the valid end 7, so all 32 frames are
    // read.
    r.validEnd = 7;
    SegmentGainReadArgs args{r, 2.0f};
    FrameBlock<4> block;
    ASSERT_EQ((FrameReader<Kind::SegmentGain, 4>::checked(block, 0, 32, args)), 32);
    for (int f = 0; f < 32; ++f)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(block.samples[f * 4 + c], 2.0f * rampValue(6.75, c));
    EXPECT_EQ(r.phase, fixedFromDouble(6.75));
}

TEST(FrameReaders, CrossfadeWeightsFollowPositionsAndEqualPower)
{
    // A reader whose window is all 1 next to readers of all 0 shows its weight.
    struct Case {
        const char* what;
        Kind kind;
        // t goes into the position slot, k into the equal-power slot, u into the third position
        // and gain into the gain slot.
        float t, k, u, gain;
        int one; // 0 outgoing, 1 incoming, 2 third
        float weight;
    };
    const Case cases[] = {
        {"loop, equal power, in", Kind::LoopXFade, 0.5f, 1.0f, 0.0f, 1.0f, 1, 0.70710677f},
        {"loop, equal power, out", Kind::LoopXFade, 0.5f, 1.0f, 0.0f, 1.0f, 0, 0.70710677f},
        {"loop, linear, in", Kind::LoopXFade, 0.5f, 0.0f, 0.0f, 1.0f, 1, 0.5f},
        {"loop, linear, out", Kind::LoopXFade, 0.5f, 0.0f, 0.0f, 1.0f, 0, 0.5f},
        {"loop at start, out", Kind::LoopXFade, 0.0f, 1.0f, 0.0f, 1.0f, 0, 1.0f},
        {"loop at end, in", Kind::LoopXFade, 1.0f, 1.0f, 0.0f, 1.0f, 1, 1.0f},
        {"release at 0, in", Kind::XFade, 0.0f, 1.0f, 0.0f, 0.8f, 1, 0.0f},
        {"release at 0, out", Kind::XFade, 0.0f, 1.0f, 0.0f, 0.8f, 0, 1.0f},
        {"release at 1, in", Kind::XFade, 1.0f, 1.0f, 0.0f, 0.8f, 1, 0.8f},
        {"release half, in", Kind::XFade, 0.5f, 1.0f, 0.0f, 0.5f, 1, 0.70710677f * 0.5f},
        {"three at 0.5, in", Kind::XFade3, 0.5f, 1.0f, 0.5f, 0.5f, 1, 0.35355338f},
        {"three at 0.5, out", Kind::XFade3, 0.5f, 1.0f, 0.5f, 0.5f, 0, 0.35355338f},
        {"three at 0.5, third", Kind::XFade3, 0.5f, 1.0f, 0.5f, 0.5f, 2, 0.25f},
        {"three at u 1, third", Kind::XFade3, 0.5f, 1.0f, 1.0f, 0.75f, 2, 0.75f},
        {"three at u 1, in", Kind::XFade3, 0.5f, 1.0f, 1.0f, 0.75f, 1, 0.0f},
    };
    // The term vanishes at both ends and when the equal-power amount is 0. At the midpoint with
    // amount 1 it is about the gap between the equal-power weight 0.70710677 and the linear 0.5.
    EXPECT_EQ(equalPowerTerm(0.5f, 1.0f), 0.20710675f);
    EXPECT_EQ(equalPowerTerm(0.5f, 0.0f), 0.0f);
    EXPECT_EQ(equalPowerTerm(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(equalPowerTerm(1.0f, 1.0f), 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreeReaders r;
        SegmentReader* readers[] = {&r.out, &r.in, &r.third};
        for (int i = 0; i < 3; ++i)
            fillConstantWindow(*readers[i], i == c.one ? 1.0f : 0.0f);
        r.place(1.0, 1.0, 1.0);
        FrameBlock<1> block;
        if (c.kind == Kind::LoopXFade) {
            LoopXFadeReadArgs args{r.out, r.in, c.t, 0.0f, c.k};
            // A single frame at phase 1 with a valid end of 100 needs no check, so the fast read
            // is enough.
            ASSERT_EQ((FrameReader<Kind::LoopXFade, 1>::fast(block, kFixedOne, 1, args)), 1);
        } else if (c.kind == Kind::XFade) {
            XFadeReadArgs args{r.out, r.in, c.t, 0.0f, c.k, c.gain};
            ASSERT_EQ((FrameReader<Kind::XFade, 1>::fast(block, kFixedOne, 1, args)), 1);
        } else {
            XFade3ReadArgs args{r.out, r.in, c.t, 0.0f, c.k, r.third, c.gain, c.u, 0.0f};
            ASSERT_EQ((FrameReader<Kind::XFade3, 1>::fast(block, kFixedOne, 1, args)), 1);
        }
        EXPECT_EQ(block.samples[0], c.weight);
    }
}

TEST(FrameReaders, ThreeReaderCrossfadeAddsIncomingThenOutgoingThenThird)
{
    // Weights 0.25, 0.25 and 0.5; one product 1, two 2^-24. Summed in any
    // other order than (incoming + outgoing) + third, one of the rows shows.
    struct Case {
        const char* what;
        float in, out, third;
        float mixed;
    };
    const float tiny = 0x1p-24f;
    // Incoming large: 1 + 2^-24 ties to even back to 1, and so does the next 2^-24, giving 1.
    // Adding the two tiny products first would give 1 + 2^-23. Third large: the two tiny products
    // sum to 2^-23 first, and that survives being added to 1.
    const Case cases[] = {
        {"incoming large", 4.0f, 4.0f * tiny, 2.0f * tiny, 1.0f},
        {"outgoing large", 4.0f * tiny, 4.0f, 2.0f * tiny, 1.0f},
        {"third large", 4.0f * tiny, 4.0f * tiny, 2.0f, 1.0f + 2.0f * tiny},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreeReaders r;
        fillConstantWindow(r.in, c.in);
        fillConstantWindow(r.out, c.out);
        fillConstantWindow(r.third, c.third);
        r.place(1.0, 1.0, 1.0);
        XFade3ReadArgs args{r.out, r.in, 0.5f, 0.0f, 0.0f, r.third, 1.0f, 0.5f, 0.0f};
        FrameBlock<3> block;
        ASSERT_EQ((FrameReader<Kind::XFade3, 3>::checked(block, kFixedOne, 1, args)), 1);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(block.samples[ch], c.mixed);
    }
}

TEST(FrameReaders, ThreeReaderCrossfadeWithoutThirdEqualsTheLoopCrossfade)
{
    forEachChannelCount([](auto n) {
        constexpr int N = decltype(n)::value;
        ThreeReaders a, b;
        // Both reader sets share seed 11 and the same placements, so the two reads see identical
        // windows.
        for (ThreeReaders* r : {&a, &b}) {
            zel::Random15 random(11);
            for (SegmentReader* one : {&r->out, &r->in, &r->third})
                for (float& v : one->buffer)
                    v = random.nextBipolar();
            r->place(3.3, 17.9, 40.1);
        }
        const FixedPos increment = fixedFromDouble(1.37);
        LoopXFadeReadArgs loop{a.out, a.in, 0.1f, 0.027f, 0.8f};
        // Third position 0 and third step 0 keep the third reader's weight at 0 despite gain 0.9,
        // leaving in and out weighted as in the loop crossfade.
        XFade3ReadArgs three{b.out, b.in, 0.1f, 0.027f, 0.8f, b.third, 0.9f, 0.0f, 0.0f};
        FrameBlock<N> x, y;
        ASSERT_EQ((FrameReader<Kind::LoopXFade, N>::fast(x, increment, 32, loop)), 32);
        ASSERT_EQ((FrameReader<Kind::XFade3, N>::fast(y, increment, 32, three)), 32);
        for (int i = 0; i < 32 * N; ++i)
            ASSERT_EQ(x.samples[i], y.samples[i]) << "N " << N << " at " << i;
        // The two args types must also advance the position identically.
        EXPECT_EQ(loop.position, three.position);
    });
}

TEST(FrameReaders, PositionsAdvanceByRepeatedAddition)
{
    const float t0 = 0.1f, step = 0.013f;
    float repeated = t0;
    for (int i = 0; i < 29; ++i)
        repeated = repeated + step;
    // Proves 29 float additions differ from one multiply, so the checks below show which one the
    // reader does.
    ASSERT_NE(repeated, t0 + 29.0f * step);
    ThreeReaders r;
    r.fillRamps(2);
    r.place(1.0, 1.0, 1.0);
    XFade3ReadArgs args{r.out, r.in, t0, step, 1.0f, r.third, 1.0f, t0, step};
    FrameBlock<2> block;
    // Increment 0 leaves the phases alone; only the two positions move, once per frame.
    ASSERT_EQ((FrameReader<Kind::XFade3, 2>::fast(block, 0, 29, args)), 29);
    EXPECT_EQ(args.position, repeated);
    EXPECT_EQ(args.thirdPosition, repeated);
}

TEST(FrameReaders, NamedInterpolatorsStoreScaleOrAddOneFrame)
{
    using Op = void (*)(const float*, FixedPos, float*, float);
    struct Case {
        const char* what;
        int n;
        Op op;
        bool adds;
    };
    const Case cases[] = {
        {"Ch8 SetGain", 8, interpolateFrame_Ch8_SetGain, false}, {"Ch7 SetGain", 7, interpolateFrame_Ch7_SetGain, false},
        {"Ch6 SetGain", 6, interpolateFrame_Ch6_SetGain, false}, {"Ch8 AddGain", 8, interpolateFrame_Ch8_AddGain, true},
        {"Ch7 AddGain", 7, interpolateFrame_Ch7_AddGain, true},  {"Ch6 AddGain", 6, interpolateFrame_Ch6_AddGain, true},
        {"Ch5 AddGain", 5, interpolateFrame_Ch5_AddGain, true},
    };
    const FixedPos phase = fixedFromDouble(4.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SegmentReader r;
        fillRampWindow(r, c.n);
        // Nine floats, one more than the widest case, all preset to 3, so frame[n] shows any write
        // past the last channel.
        float frame[9];
        std::fill(std::begin(frame), std::end(frame), 3.0f);
        c.op(r.buffer, phase, frame, 0.5f);
        for (int ch = 0; ch < c.n; ++ch)
            EXPECT_EQ(frame[ch], 0.5f * rampValue(4.25, ch) + (c.adds ? 3.0f : 0.0f)) << ch;
        EXPECT_EQ(frame[c.n], 3.0f);
    }
    SegmentReader r;
    fillRampWindow(r, 8);
    float frame[8];
    // The Set form takes no gain and stores the frame unscaled.
    interpolateFrame_Ch8_Set(r.buffer, phase, frame);
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_EQ(frame[ch], rampValue(4.25, ch));
}

} // namespace

} // namespace framereaders_test
