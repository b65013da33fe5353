/*
 * Tests drive CellOscillator through its playback states with the SegmentRig and OscillatorRig
 * fixtures. Each test builds a segment from generated sample data and a set of Ranges, starts the
 * oscillator on it and renders in blocks. It then checks the output against a model computed by
 * hand, together with the oscillator's state and its _reader, _loopReader and _releaseReader
 * positions. The loop tests use a sine, a ramp whose value at each frame is its index, and two DC
 * levels that make the crossfade weights readable. The release tests call keyUp at chosen frames
 * and check which of the overlapping fades decides the next state.
 */
#include "OscillatorFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Pellory::test {
namespace {

// 2π to double precision, for the sine phases below.
constexpr double kTwoPi = 6.283185307179586;

// The loop [1000, 1200) holds exactly four 50-frame periods and both ends have fraction 0, so a
// wrap back to the loop start must continue the sine seamlessly at every one of the 20000 output
// frames on both channels.
TEST(CellOscillatorLoop, APlainLoopWithEqualFractionsOverWholePeriodsIsAnEndlessSine)
{
    // Period 50 frames; the loop holds four periods from frame 1000.
    auto sine = [](int32_t f, int) { return float(std::sin(kTwoPi * double(f % 50) / 50.0)); };
    SegmentRig rig;
    Ranges r;
    // The sustain end at 3000 lies past the loop end, so playback reaches the loop and keeps
    // cycling instead of running to the sustain end.
    r.sustain[1] = 3000;
    r.loop[0] = 1000, r.loop[1] = 1200;
    OscillatorRig o(20000);
    ASSERT_TRUE(o.start(rig.segment(2, sampleData(2, 3000, sine), r)));
    // Equal loop fractions let the single reader wrap on its own, shown by kWrap.
    ASSERT_TRUE(o.osc._reader.flags & StreamWindow::kWrap);
    ASSERT_EQ(o.render(0, 20000), 20000);
    // Even after 20000 frames the state is still InSustain, because the loop keeps the reader from
    // reaching the sustain end.
    EXPECT_EQ(o.osc.state(), CellOscillator::InSustain);
    for (int32_t i = 0; i < 20000; ++i) {
        const double want = std::sin(kTwoPi * double(i % 50) / 50.0);
        ASSERT_NEAR(o.out(0, i), want, 1e-6) << i;
        ASSERT_NEAR(o.out(1, i), want, 1e-6) << i;
    }
}

// The start fraction .25 and end fraction .5 differ, so kWrap stays off and the oscillator must
// jump back itself.
TEST(CellOscillatorLoop, APlainLoopWithDifferentFractionsJumpsBackKeepingTheOvershootsFraction)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 3000;
    r.loop[0] = 1000.25, r.loop[1] = 1100.5;
    OscillatorRig o(2000);
    ASSERT_TRUE(o.start(rig.segment(1, sampleData(1, 3000, rampAt), r)));
    ASSERT_FALSE(o.osc._reader.flags & StreamWindow::kWrap);
    ASSERT_EQ(o.render(0, 2000), 2000);
    // Model: one frame per output frame; at whole 1100 back to the loop
    // start plus the overshoot past 1100.5.
    double position = 0.0;
    for (int32_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(o.out(0, i), float(position)) << i;
        position += 1.0;
        // On the ramp each output equals the fractional read position, so the model tracks that
        // position. Trace: at output 1100 the position 1100.0 floors to 1100 and becomes 1000.25 +
        // (1100.0 - 1100.5) = 999.75. One loop pass later, 1100.75 becomes 1000.5.
        if (std::floor(position) >= 1100.0)
            position = 1000.25 + (position - 1100.5);
    }
    // After the run, the reader sits where the model's next frame would be read, in fixed point
    // through framesAt.
    EXPECT_EQ(o.osc._reader.absolute(), framesAt(position));
}

// Loop [1000, 2000) with a 64-frame crossfade; DC B up to the loop end, DC
// A after it, so that the crossfade's weights show directly.
struct CrossfadeLoop {
    // DC level of the frames from 2000 up to 3000, just past the loop end.
    static constexpr float kA = 0.75f;
    // DC level of every frame below 2000, including the loop body from 1000.
    static constexpr float kB = 0.25f;
    // Loop crossfade length in source frames.
    static constexpr int32_t kLength = 64;

    // A releaseStart of 0 leaves the segment without a release region; any other value adds a
    // 2000-frame release region starting there.
    explicit CrossfadeLoop(SegmentRig& rig, int32_t releaseStart = 0, int32_t baseKey = 64)
    {
        Ranges r;
        r.sustain[1] = 2500;
        r.loop[0] = 1000, r.loop[1] = 2000;
        r.loopXFade = kLength;
        r.baseKey = baseKey;
        if (releaseStart > 0)
            r.release[0] = releaseStart, r.release[1] = releaseStart + 2000;
        // Frames below 2000 hold kB, frames 2000 to 2999 hold kA and frames from 3000 on hold 2.0.
        // The 64 crossfade frames past 2000 therefore read only kA.
        segment = rig.segment(1, sampleData(1, 6000, [](int32_t f, int) {
                                  return f >= 3000 ? 2.0f : f >= 2000 ? kA : kB;
                              }),
                              r);
    }
    ref_ptr<StreamSegment> segment;
};

TEST(CellOscillatorLoop, CrossfadeFramesWeighTheLoopStartByTAndTheLoopEndByOneMinusT)
{
    // Increments 1 and 2 are each run with full, half and no equal-power term.
    for (double increment : {1.0, 2.0}) {
        for (float equalPower : {1.0f, 0.5f, 0.0f}) {
            SCOPED_TRACE(testing::Message() << "increment " << increment << ", equal power " << equalPower);
            SegmentRig rig;
            CrossfadeLoop loop(rig);
            OscillatorRig o;
            ASSERT_TRUE(o.start(loop.segment, true, equalPower));
            // Overrides the start increment with a fixed-point value, so that the crossfade covers
            // fewer output frames.
            o.osc._increment = framesAt(increment);
            // One frame per call, so that each frame's state is known.
            int32_t frame = 0;
            int32_t crossfadeFrames = 0;
            int32_t firstCrossfadeFrame = -1;
            // 3000 frames and twice the crossfade length bound the scan in case the crossfade
            // never starts or never ends.
            while (frame < 3000 && crossfadeFrames < 2 * CrossfadeLoop::kLength) {
                // The state is read before rendering, so each rendered frame is judged by the
                // state it was rendered in.
                const int32_t state = o.osc.state();
                ASSERT_EQ(o.render(frame, 1), 1);
                if (state == CellOscillator::InLoopXFade) {
                    if (firstCrossfadeFrame < 0)
                        firstCrossfadeFrame = frame;
                    // t advances by increment / 64 per output frame. For example, at increment 2
                    // the tenth crossfade frame has t = 10 · 2 / 64 = 0.3125.
                    const float t = float(crossfadeFrames) * float(increment / CrossfadeLoop::kLength);
                    // The same equal-power term b is added to both weights.
                    const float b = equalPowerTerm(t, equalPower);
                    // The loop-start side reads kB and the loop-end side reads kA.
                    const float want = CrossfadeLoop::kB * (t + b) + CrossfadeLoop::kA * ((1.0f - t) + b);
                    ASSERT_NEAR(o.out(0, frame), want, 2e-6f) << crossfadeFrames;
                    ++crossfadeFrames;
                } else if (firstCrossfadeFrame >= 0) {
                    break;
                } else {
                    // Before the crossfade, output is the plain kB of frames below 2000.
                    ASSERT_EQ(o.out(0, frame), CrossfadeLoop::kB) << frame;
                }
                ++frame;
            }
            // The crossfade lasts L source frames: L / increment output frames.
            EXPECT_EQ(firstCrossfadeFrame, int32_t(2000 / increment));
            EXPECT_EQ(crossfadeFrames, int32_t(CrossfadeLoop::kLength / increment));
            EXPECT_EQ(o.osc.state(), CellOscillator::InSustain);
            // State 1 goes on from reader 1's position, wrapping off, up to the loop end.
            EXPECT_EQ(o.osc._reader.absolute(), framesAt(1000 + CrossfadeLoop::kLength + increment));
            // The region returns to the loop end 2000, with wrapping off, so the next pass
            // crossfades again.
            EXPECT_EQ(o.osc._reader.regionEnd, framesAt(2000));
            EXPECT_FALSE(o.osc._reader.flags & StreamWindow::kWrap);
            EXPECT_EQ(o.out(0, frame), CrossfadeLoop::kB);
        }
    }
}

// Key-up: lengths by base key and rate, then the tail and the end.
TEST(CellOscillatorRelease, TheReleaseCrossfadeLengthFollowsTheBaseKeyAndRate)
{
    struct Case {
        int32_t baseKey;
        int32_t rate;
        int32_t length;
    };
    // Keys 24 and 10 give the same length, and so do 96 and 120, so the length stops changing at
    // both ends of the key range. The 48 kHz length 2296 is close to 2109 · 48000 / 44100 ≈
    // 2295.5.
    const Case cases[] = {{60, 44100, 2109}, {24, 44100, 6675}, {10, 44100, 6675}, {96, 44100, 666},
                          {120, 44100, 666}, {60, 48000, 2296}};
    SegmentRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.baseKey << " at " << c.rate);
        Ranges r;
        r.sustain[1] = 20000;
        r.release[0] = 30000, r.release[1] = 40000;
        r.baseKey = c.baseKey;
        OscillatorRig o;
        // The segment and the oscillator both run at c.rate, with the loop off and a full
        // equal-power term.
        ASSERT_TRUE(o.start(rig.segment(1, sampleData(1, 40000, rampAt), r, -1, c.rate), false, 1.0f, c.rate));
        ASSERT_EQ(o.render(0, 100), 100);
        o.osc.keyUp();
        EXPECT_EQ(o.osc.state(), CellOscillator::InReleaseXFade);
        EXPECT_EQ(o.osc._releaseXFadeLen, c.length);
        EXPECT_EQ(o.osc._releaseGain, 1.0f); // ReleaseGain 0.5 with follow 0
        // Key-up puts the release reader at the release region start.
        EXPECT_EQ(o.osc._releaseReader.absolute(), framesAt(30000));
        int32_t done = 100;
        // The state must stay InReleaseXFade until exactly 100 + length frames have played,
        // checked after every block of at most 1000 frames.
        while (done < 100 + c.length) {
            const int32_t n = std::min(1000, 100 + c.length - done);
            ASSERT_EQ(o.render(done % 1000, n), n);
            done += n;
            EXPECT_EQ(o.osc.state(),
                      done < 100 + c.length ? CellOscillator::InReleaseXFade : CellOscillator::InReleaseTail);
        }
        // The release reader alone, on to the region's end.
        EXPECT_EQ(o.osc._releaseReader.absolute(), framesAt(30000 + c.length));
        // The tail plays on until the release reader reaches the region end at 40000.
        while (o.osc.state() == CellOscillator::InReleaseTail)
            ASSERT_GT(o.render(0, 1000), 0);
        EXPECT_EQ(o.osc.state(), CellOscillator::Ended);
        EXPECT_EQ(o.osc._releaseReader.absolute(), framesAt(40000));
    }
}

TEST(CellOscillatorRelease, TheReleaseGainFollowsTheParametersAndTheLevelGiven)
{
    struct Case {
        double gain, follow;
        float level;
        float releaseGain;
    };
    // Each row gives the gain and follow parameters, the level passed to keyUp and the expected
    // gain. The last row's expected value is computed as 4 · 0.4² = 0.64.
    const Case cases[] = {
        {0.5, 0.0, 0.0f, 1.0f},   {0.0, 0.0, 1.0f, 0.0f},     {0.25, -1.0, 0.0f, 0.25f},
        {0.5, 1.0, 1.0f, 1.0f},   {0.5, 1.0, 0.0f, 0.0f},     {0.5, 1.0, 1e-11f, 0.0f},
        {0.5, 0.5, 0.1f, float(4.0 * 0.4 * 0.4)}, // -20 dB at half the follow: 0.5 - 0.1
    };
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 2000;
    r.release[0] = 3000, r.release[1] = 4000;
    auto s = rig.segment(1, sampleData(1, 4000, rampAt), r);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gain << " " << c.follow << " " << c.level);
        OscillatorRig o;
        // The gain and follow values go in as the release parameters at start.
        ASSERT_TRUE(o.start(s, false, 1.0f, 44100, {c.gain, c.follow}));
        o.osc.keyUp(c.level);
        EXPECT_FLOAT_EQ(o.osc._releaseGain, c.releaseGain);
    }
}

TEST(CellOscillatorRelease, KeyUpChangesNothingOutsideSustainAndLoopCrossfadeOrBeforeTheWindow)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 2000;
    r.release[0] = 3000, r.release[1] = 4000;
    auto s = rig.segment(1, sampleData(1, 4000, rampAt), r);
    // States 4 to 9 are the states after key-up, for example 4 InReleaseXFade, 7 InReleaseRegion
    // and 9 Ended. In each of them keyUp must neither change state nor prepare a release fade. The
    // release reader stays bound to the stream with no frames buffered.
    for (int32_t state : {4, 5, 6, 7, 8, 9}) {
        OscillatorRig o;
        ASSERT_TRUE(o.start(s, false));
        o.osc.setState(state);
        o.osc.keyUp(1.0f);
        EXPECT_EQ(o.osc.state(), state);
        EXPECT_EQ(o.osc._releaseXFadeLen, 0);
        EXPECT_EQ(o.osc._releaseReader.stream, s.get());
        EXPECT_EQ(o.osc._releaseReader.bufferCount, 0);
    }
    // A release region that starts at or before reader 0's window start.
    Ranges early = r;
    // The release region [0, 500) begins at frame 0, at or before where reader 0's window starts,
    // so key-up leaves the oscillator in InSustain.
    early.release[0] = 0, early.release[1] = 500;
    OscillatorRig o;
    ASSERT_TRUE(o.start(rig.segment(1, sampleData(1, 4000, rampAt), early), false));
    o.osc.keyUp();
    EXPECT_EQ(o.osc.state(), CellOscillator::InSustain);
}

// Key-up during a loop crossfade: which of the three ends comes first
// decides the state that follows.
struct LoopRelease {
    // Sets up a loop [1000, 2000) with a release region from 4000, renders up to key-up, and
    // requires that key-up land inside the loop crossfade and move it to InLoopReleaseXFade.
    LoopRelease(int32_t baseKey, int32_t releaseLength, int32_t framesBeforeKeyUp, int32_t loopXFade = 64)
    {
        Ranges r;
        r.sustain[1] = 3000;
        r.loop[0] = 1000, r.loop[1] = 2000;
        r.loopXFade = loopXFade;
        r.baseKey = baseKey;
        r.release[0] = 4000, r.release[1] = 4000 + releaseLength;
        EXPECT_TRUE(o.start(rig.segment(1, sampleData(1, 8000, rampAt), r)));
        EXPECT_EQ(o.render(0, framesBeforeKeyUp), framesBeforeKeyUp);
        EXPECT_EQ(o.osc.state(), CellOscillator::InLoopXFade);
        o.osc.keyUp();
        EXPECT_EQ(o.osc.state(), CellOscillator::InLoopReleaseXFade);
    }
    // Members are destroyed in reverse order, so o goes before rig.
    SegmentRig rig;
    OscillatorRig o;
};

TEST(CellOscillatorRelease, KeyUpInALoopCrossfadeEndsInTheStateOfWhicheverFadeEndsFirst)
{
    {
        SCOPED_TRACE("the loop crossfade ends first: state 4, reader 0 from reader 1's position");
        // Key 60 gives a 2109-frame release fade. Key-up 10 frames into the 64-frame loop
        // crossfade leaves 54 frames of it.
        LoopRelease l(60, 3000, 2010);
        const int32_t releaseLength = l.o.osc._releaseXFadeLen;
        ASSERT_EQ(l.o.render(0, 54), 54);
        EXPECT_EQ(l.o.osc.state(), CellOscillator::InReleaseXFade);
        // When the loop crossfade ends, reader 0 continues from 1000 + 64 toward the loop end.
        EXPECT_EQ(l.o.osc._reader.absolute(), framesAt(1064));
        EXPECT_EQ(l.o.osc._reader.regionEnd, framesAt(2000));
        // The release fade has advanced one frame per rendered frame, 54 so far.
        EXPECT_EQ(l.o.osc._releaseXFadePos, 54);
        EXPECT_EQ(l.o.osc._releaseXFadeLen, releaseLength);
        ASSERT_EQ(l.o.render(0, releaseLength - 54), releaseLength - 54);
        EXPECT_EQ(l.o.osc.state(), CellOscillator::InReleaseTail);
    }
    {
        SCOPED_TRACE("the release completes first, on the frame the loop readers end: state 8");
        // A 700-frame loop crossfade, key-up 34 frames into it: 666 left of both.
        LoopRelease l(96, 3000, 2034, 700);
        ASSERT_EQ(l.o.osc._releaseXFadeLen, 666);
        ASSERT_EQ(l.o.render(0, 1000), 1000);
        EXPECT_EQ(l.o.osc._loopXFadePos, 700);
        EXPECT_TRUE(l.o.osc._loopReader.atRegionEnd());
        EXPECT_EQ(l.o.osc.state(), CellOscillator::InReleaseTail);
        // Reader 0 was not advanced after key-up, so it is still 700 frames past 2000.
        EXPECT_EQ(l.o.osc._reader.absolute(), framesAt(2000 + 700)); // not moved
        // The release reader went 666 frames through the fade and 334 through the tail.
        EXPECT_EQ(l.o.osc._releaseReader.absolute(), framesAt(4000 + 1000));
    }
    {
        SCOPED_TRACE("the release reader ends first: state 9");
        // Key 24 gives a 6675-frame fade, but the release region is only 20 frames, so the release
        // reader runs out first and the voice ends.
        LoopRelease l(24, 20, 2010);
        ASSERT_EQ(l.o.render(0, 30), 30);
        EXPECT_EQ(l.o.osc.state(), CellOscillator::Ended);
        EXPECT_EQ(l.o.osc._releaseXFadePos, 20);
    }
}

// Key-up at 2000 - 666 makes the 666-frame release fade end exactly when reader 0 reaches the loop
// end.
TEST(CellOscillatorRelease, InStateFourACrossfadeCompletingOnTheLoopEndGoesToTheTailWithoutALoopTransition)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 2500;
    r.loop[0] = 1000, r.loop[1] = 2000;
    r.loopXFade = 64;
    r.baseKey = 96; // 666 frames
    r.release[0] = 4000, r.release[1] = 5000;
    OscillatorRig o;
    ASSERT_TRUE(o.start(rig.segment(1, sampleData(1, 6000, rampAt), r)));
    ASSERT_EQ(o.render(0, 2000 - 666), 2000 - 666);
    o.osc.keyUp();
    ASSERT_EQ(o.osc.state(), CellOscillator::InReleaseXFade);
    ASSERT_EQ(o.render(0, 1000), 1000);
    // No loop crossfade was begun.
    EXPECT_EQ(o.osc._loopXFadePos, 0);
    EXPECT_EQ(o.osc._reader.absolute(), framesAt(2000));
    // The release reader reached its region end 5000 within the 1000 frames, so the voice has
    // ended.
    EXPECT_EQ(o.osc._releaseReader.absolute(), framesAt(4000 + 1000));
    EXPECT_EQ(o.osc.state(), CellOscillator::Ended);

    // One frame earlier the loop end comes first: state 5.
    OscillatorRig p;
    ASSERT_TRUE(p.start(rig.segment(1, sampleData(1, 6000, rampAt), r)));
    // One frame later, the loop end arrives while one release fade frame is still left, so the
    // loop crossfade begins under the release fade.
    ASSERT_EQ(p.render(0, 2000 - 665), 2000 - 665);
    p.osc.keyUp();
    ASSERT_EQ(p.render(0, 665), 665);
    EXPECT_EQ(p.osc.state(), CellOscillator::InLoopReleaseXFade);
}

// Key 24 gives a 6675-frame fade, much longer than the 400-frame release region.
TEST(CellOscillatorRelease, ASustainEndingDuringTheReleaseCrossfadeMovesReaderZeroIntoTheReleaseRegion)
{
    // No loop: at the sustain end reader 0 plays on in the release region
    // (state 6) behind the release reader, which reaches the end first.
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 1000;
    r.release[0] = 3000, r.release[1] = 3400;
    r.baseKey = 24;
    OscillatorRig o;
    ASSERT_TRUE(o.start(rig.segment(1, sampleData(1, 6000, rampAt), r), false));
    ASSERT_EQ(o.render(0, 900), 900);
    o.osc.keyUp();
    // 100 frames reach the sustain end at 1000. The 101st is played from the release region start,
    // which puts reader 0 at 3001.
    ASSERT_EQ(o.render(0, 101), 101);
    EXPECT_EQ(o.osc.state(), CellOscillator::InReleaseRegionXFade);
    EXPECT_EQ(o.osc._reader.absolute(), framesAt(3001));
    EXPECT_EQ(o.osc._reader.regionEnd, framesAt(3400));
    ASSERT_EQ(o.render(1000, 399), 399);
    EXPECT_EQ(o.osc.state(), CellOscillator::Ended);
    EXPECT_EQ(o.osc._releaseReader.absolute(), framesAt(3400));
    // Reader 0 entered the release region 100 frames after the release reader, so it stops 300
    // frames in when the release reader reaches 3400.
    EXPECT_EQ(o.osc._reader.absolute(), framesAt(3300));
    // The release reader has played 101 + 299 = 400 frames, so output frame 1299 is the first
    // silent one.
    EXPECT_EQ(o.out(0, 1000 + 299), 0.0f);
}

} // namespace
} // namespace Pellory::test
