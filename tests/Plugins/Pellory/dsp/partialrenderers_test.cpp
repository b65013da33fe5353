/*
 * Exercises PartialRenderer, which renders one piece of a voice for a chosen reader kind, channel
 * count and route, with both its render and renderChecked entry points. Each test builds a
 * UnityVoice on fixture buses and prepares SegmentReaders with constant or ramp windows, a
 * fixed-point phase and a valid end. It then renders a count of frames at a fixed-point increment.
 * The checks cover the number of frames returned, the bus contents, the voice's frame counter and
 * gain ramp, and where each reader's phase and each crossfade position ended up, so a renderer
 * must stop exactly where the valid data runs out and leave everything untouched past that point.
 */
#include "FrameInterpolation.h"
#include "FrameReaders.h"
#include "PartialRenderers.h"
#include "RenderFixtures.h"

#include <gtest/gtest.h>

namespace partialrenderers_test {

using namespace Pellory;
using namespace Pellory::test;

namespace {

// Every rendered count stays below this bus length, so the frame right after the last rendered one
// can still be checked for zero.
constexpr int32_t kFrames = 64;

// A voice that adds samples unchanged into the main output.
struct UnityVoice {
    UnityVoice()
    {
        voice._gainL = voice._gainR = 1.0f;
        voice._level = 1.0f;
    }
    Buses buses{kFrames};
    TestVoice voice;
    VoiceRenderContext context() { return buses.context(voice); }
};

// The need in these cases is count * (whole part + 1): 10 * 2 = 20, 12 * 1 = 12 and 5 * 3 = 15.
// Each case is paired with one frame less, which sends the read down the checked path.
TEST(PartialRenderers, AvailabilityAtTheNeedAndOneBelowRendersEveryFrameAlike)
{
    // At the need the fast reader runs, one below it the checked one; both
    // blend s0 + x * (s1 - s0), so a constant stereo window read at x = 1/3
    // gives s exactly either way (x * s + y * s would be one bit off), for
    // every frame.
    const float s = 1.1f;
    const FixedPos fraction = fixedFromParts(0, 0x55555555u);
    const float x = interpolationWeight(fraction);
    // This guards the test: if the other blend form also came out exact, both forms would pass and
    // the test would not tell them apart.
    ASSERT_NE(x * s + (1.0f - x) * s, s);
    struct Case {
        const char* what;
        FixedPos increment;
        int32_t count;
        int32_t available;
    };
    const Case cases[] = {
        {"whole part 1, equal", fixedFromParts(1, 0), 10, 20},
        {"whole part 1, one less", fixedFromParts(1, 0), 10, 19},
        {"whole part 0, equal", 0, 12, 12},
        {"whole part 0, one less", 0, 12, 11},
        {"whole part 2, equal", fixedFromParts(2, 0), 5, 15},
        {"whole part 2, one less", fixedFromParts(2, 0), 5, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnityVoice v;
        SegmentReader r;
        fillConstantWindow(r, s);
        r.phase = fixedFromParts(4, 0) + fraction;
        // The valid end counts from the whole part of the starting phase, so exactly the stated
        // number of frames is available.
        r.validEnd = 4 + c.available;
        SegmentReadArgs args{r};
        // The need is an upper bound: the checked path renders every frame too.
        EXPECT_EQ((PartialRenderer<Kind::Segment, F0, Route::Main, 2>::render(c.increment, v.context(), 0, c.count,
                                                                                args)),
                  c.count);
        for (int32_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(v.buses.main(0)[i], s) << i;
            ASSERT_EQ(v.buses.main(1)[i], s) << i;
        }
        EXPECT_EQ(v.buses.main(0)[c.count], 0.0f);
        EXPECT_EQ(v.voice._frameCount, c.count);
        // The phase has to advance by count increments on either path.
        EXPECT_EQ(r.phase, fixedFromParts(4, 0) + fraction + c.increment * uint64_t(c.count));
    }
}

// Readers standing at or past their valid end, or a zero count, must change nothing at all: buses,
// frame count, gain ramp, phases and both crossfade positions stay as they were.
TEST(PartialRenderers, NoAvailableFramesRenderNothing)
{
    struct Case {
        const char* what;
        int32_t validEnd; // the readers stand at 6.5
        bool checkedForm;
        int32_t count;
    };
    const Case cases[] = {
        {"at the valid end", 6, false, 10},      {"beyond the valid end", 2, false, 10},
        {"checked, at the valid end", 6, true, 10}, {"empty count", 40, false, 0},
        {"checked, empty count", 40, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnityVoice v;
        v.buses.fill(0.5f);
        v.buses.feedSends(v.voice, {1.0f});
        // Nonzero gain steps mean that a single rendered frame would already move the gain.
        v.voice._gainStepL = v.voice._gainStepR = 0.25f;
        const std::vector<float> before = v.buses.all();
        SegmentReader out, in, third;
        for (SegmentReader* r : {&out, &in, &third}) {
            fillRampWindow(*r, 3);
            r->phase = fixedFromDouble(6.5);
            r->validEnd = c.validEnd;
        }
        XFade3ReadArgs args{out, in, 0.25f, 0.01f, 1.0f, third, 1.0f, 0.25f, 0.01f};
        using Partial = PartialRenderer<Kind::XFade3, F0, Route::Sends, 3>;
        const int32_t n = c.checkedForm ? Partial::renderChecked(kFixedOne, v.context(), 0, c.count, args)
                                        : Partial::render(kFixedOne, v.context(), 0, c.count, args);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(v.buses.all(), before);
        EXPECT_EQ(v.voice._frameCount, 0);
        EXPECT_EQ(v.voice._gainL, 1.0f);
        for (SegmentReader* r : {&out, &in, &third})
            EXPECT_EQ(r->phase, fixedFromDouble(6.5));
        EXPECT_EQ(args.position, 0.25f);
        EXPECT_EQ(args.thirdPosition, 0.25f);
    }
}

// The readers start at 0, 10 and 20, and one of them runs out 5 frames after its phase while the
// others have 100. With a one-frame increment, every kind must therefore stop after 5 frames.
TEST(PartialRenderers, TheReaderWithTheLeastValidDataLimitsACrossfadePiece)
{
    struct Case {
        const char* what;
        Kind kind;
        int ending; // 0 outgoing, 1 incoming, 2 third
    };
    const Case cases[] = {
        {"loop, outgoing ends", Kind::LoopXFade, 0}, {"loop, incoming ends", Kind::LoopXFade, 1},
        {"release, incoming ends", Kind::XFade, 1},  {"three, third ends", Kind::XFade3, 2},
        {"three, outgoing ends", Kind::XFade3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnityVoice v;
        SegmentReader out, in, third;
        SegmentReader* readers[] = {&out, &in, &third};
        for (int i = 0; i < 3; ++i) {
            fillRampWindow(*readers[i], 2);
            readers[i]->phase = fixedFromParts(10 * i, 0);
            readers[i]->validEnd = 10 * i + (i == c.ending ? 5 : 100);
        }
        int32_t n = 0;
        if (c.kind == Kind::LoopXFade) {
            LoopXFadeReadArgs args{out, in, 0.0f, 0.01f, 1.0f};
            n = PartialRenderer<Kind::LoopXFade, F0, Route::Main, 2>::render(kFixedOne, v.context(), 0, 20, args);
        } else if (c.kind == Kind::XFade) {
            XFadeReadArgs args{out, in, 0.0f, 0.01f, 1.0f, 1.0f};
            n = PartialRenderer<Kind::XFade, F0, Route::Main, 2>::render(kFixedOne, v.context(), 0, 20, args);
        } else {
            XFade3ReadArgs args{out, in, 0.0f, 0.01f, 1.0f, third, 1.0f, 0.0f, 0.01f};
            n = PartialRenderer<Kind::XFade3, F0, Route::Main, 2>::render(kFixedOne, v.context(), 0, 20, args);
        }
        EXPECT_EQ(n, 5);
        EXPECT_EQ(v.voice._frameCount, 5);
        EXPECT_NE(v.buses.main(1)[4], 0.0f);
        EXPECT_EQ(v.buses.main(1)[5], 0.0f);
        // The outgoing reader also stops at 5 when another reader ran out, so all readers advance
        // together.
        EXPECT_EQ(out.phase, fixedFromParts(5, 0));
    }
}

TEST(PartialRenderers, EightChannelSegmentReadsFrameByFrameAndStopsAtTheValidEnd)
{
    for (bool checkedForm : {false, true}) {
        UnityVoice v;
        SegmentReader r;
        fillRampWindow(r, 8);
        r.phase = fixedFromDouble(3.5);
        r.validEnd = 9;
        const FixedPos increment = fixedFromDouble(0.75);
        SegmentReadArgs args{r};
        using Partial = PartialRenderer<Kind::Segment, F0, Route::Main, 8>;
        // Frames at 3.5 + 0.75 i lie below 9 for i up to 7.
        const int32_t n = checkedForm ? Partial::renderChecked(increment, v.context(), 2, 20, args)
                                      : Partial::render(increment, v.context(), 2, 20, args);
        EXPECT_EQ(n, 8);
        for (int32_t i = 0; i < 8; ++i) {
            float frame[8];
            interpolateFrame_Ch8_Set(r.buffer, fixedFromDouble(3.5 + 0.75 * i), frame);
            for (int c = 0; c < 8; ++c)
                EXPECT_EQ(v.buses.main(c)[2 + i], frame[c]) << i << " " << c;
        }
        EXPECT_EQ(v.buses.main(0)[10], 0.0f);
        EXPECT_EQ(r.phase, fixedFromDouble(9.5));
    }
}

TEST(PartialRenderers, SilenceWritesZerosAndMovesTheRampsAndFrameCount)
{
    forEachChannelCount([](auto n) {
        constexpr int N = decltype(n)::value;
        for (int32_t count : {0, 1, 17, 31, -2}) {
            UnityVoice v;
            v.buses.fill(0.5f);
            const std::vector<float> before = v.buses.all();
            v.voice._gainStepL = 0.5f;
            using Partial = PartialRenderer<Kind::Silence, F0, Route::Main, N>;
            const int32_t expected = count > 0 ? count : 0;
            EXPECT_EQ(Partial::render(fixedFromParts(4000, 0), v.context(), 3, count), expected);
            EXPECT_EQ(Partial::renderChecked(kFixedOne, v.context(), 3, count), expected);
            EXPECT_EQ(v.buses.all(), before);
            EXPECT_EQ(v.voice._frameCount, 2 * expected);
            EXPECT_EQ(v.voice._gainL, 1.0f + float(expected));
        }
    });
}

TEST(PartialRenderers, SegmentGainPieceScalesByTheGainAndFeedsTheSends)
{
    UnityVoice v;
    v.buses.feedSends(v.voice, {0.5f, 0.25f});
    SegmentReader r;
    fillRampWindow(r, 1);
    r.phase = fixedFromParts(2, 0);
    r.validEnd = 100;
    SegmentGainReadArgs args{r, 0.5f};
    // The reads at 2, 3.5, 5 and 6.5 give the ramp values at those positions, halved by the gain
    // into 1, 1.75, 2.5 and 3.25. The mono result reaches both main channels and each send, scaled
    // there by that send's level.
    EXPECT_EQ((PartialRenderer<Kind::SegmentGain, F0, Route::Sends, 1>::render(fixedFromDouble(1.5), v.context(), 0,
                                                                               4, args)),
              4);
    const float expected[] = {1.0f, 1.75f, 2.5f, 3.25f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v.buses.main(0)[i], expected[i]);
        EXPECT_EQ(v.buses.main(1)[i], expected[i]);
        EXPECT_EQ(v.buses.send(0, 1)[i], expected[i] * 0.5f);
        EXPECT_EQ(v.buses.send(1, 0)[i], expected[i] * 0.25f);
    }
    EXPECT_EQ(r.phase, fixedFromParts(8, 0));
}

TEST(PartialRenderers, AnIncrementTooLargeFor32BitNeedsTakesTheCheckedPath)
{
    // count * (whole part + 1) leaves 32 bits here; read fast, the second
    // frame would lie far outside the window.
    for (int32_t whole : {67108864, 1073741823, 2147483000}) {
        SCOPED_TRACE(whole);
        UnityVoice v;
        SegmentReader r;
        fillRampWindow(r, 2);
        r.phase = fixedFromParts(3, 0);
        r.validEnd = 13;
        SegmentReadArgs args{r};
        // Only the frame at phase 3 is rendered, with the ramp's value there, before the huge
        // increment carries the phase past the valid end.
        EXPECT_EQ((PartialRenderer<Kind::Segment, F0, Route::Main, 2>::render(fixedFromParts(whole, 0), v.context(), 0,
                                                                                31, args)),
                  1);
        EXPECT_EQ(v.buses.main(0)[0], 3.0f);
        EXPECT_EQ(v.voice._frameCount, 1);
    }
}

} // namespace

} // namespace partialrenderers_test
