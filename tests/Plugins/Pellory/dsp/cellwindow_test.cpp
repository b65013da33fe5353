/*
 * Tests StreamWindow, the buffered reader over a segment stream, together with how CellOscillator
 * starts, binds its stream, plays, underruns and takes new regions. The window tests seek a ramp,
 * where each frame's value is its index, so every buffered frame can be checked against its
 * absolute position. The start tests build segments from a table of present regions and check the
 * first state, region, wrap flag and first sample. Setup goes from a CellDoc through its
 * SegmentDoc to the MergedSegmentDoc stream and the sampler's parameter conversion. The underrun
 * tests load only the head of a segment and count the frames played before the voice must stop.
 */
#include "OscillatorFixtures.h"

#include "CellDoc.h"
#include "MergedSegment.h"
#include "SegmentDoc.h"

#include <gtest/gtest.h>

namespace Pellory::test {
namespace {

// Length of the ramp sample used by the window and start tests.
constexpr int kRampFrames = 20000;

// Every frame the window holds (before its 16 spare frames and past them)
// equals its absolute index.
void expectWindowHoldsItsFrames(const StreamWindow& w, int channels)
{
    // Frames are interleaved, so frame i of channel c sits at i * channels + c. The loop also
    // covers frames past validEnd.
    for (int32_t i = 0; i < w.bufferCount; ++i)
        for (int c = 0; c < channels; ++c)
            ASSERT_EQ(w.buffer[i * channels + c], rampAt(w.bufferStart + i, c)) << "window frame " << i;
}

TEST(CellWindow, EveryHeldFrameIsItsAbsoluteFrameThroughEachWindowMove)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = kRampFrames;
    auto s = rig.segment(2, sampleData(2, kRampFrames, rampAt), r);
    ASSERT_TRUE(s);
    StreamWindow w;
    w.clear();
    w.setStream(s.get());
    // The window starts at the integer part of 1000.5, holds 96 frames and treats the first 80 as
    // valid.
    w.setRegion(framesAt(1000.5), framesAt(kRampFrames));
    EXPECT_EQ(w.bufferStart, 1000);
    EXPECT_EQ(w.bufferCount, 96);
    EXPECT_EQ(w.validEnd, 80);
    expectWindowHoldsItsFrames(w, 2);

    struct Move {
        const char* what;
        double to;
        int32_t start; // window start afterwards
    };
    // Moving to 1064.25 keeps the base at 1000, while moving to 1065 re-bases. The backward move
    // from 1065 to 1025 and the two far moves re-read the whole window.
    const Move moves[] = {
        {"64 frames kept: no re-base", 1064.25, 1000},
        {"overlap forward: 31 kept, 65 read", 1065.0, 1065},
        {"overlap backward: gap of 40", 1025.0, 1025},
        {"fresh read ahead", 5000.0, 5000},
        {"fresh read behind", 100.0, 100},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        w.seek(framesAt(m.to));
        EXPECT_EQ(w.bufferStart, m.start);
        EXPECT_EQ(w.bufferCount, 96);
        // The absolute position keeps the fractional part of each target.
        EXPECT_EQ(w.absolute(), framesAt(m.to));
        EXPECT_EQ(w.validEnd, 80);
        EXPECT_FALSE(w.stopped());
        expectWindowHoldsItsFrames(w, 2);
    }
}

TEST(CellWindow, AWrappingFillHoldsAtMostSixteenLoopStartFramesBehindTheEnd)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = kRampFrames;
    auto s = rig.segment(1, sampleData(1, kRampFrames, rampAt), r);
    StreamWindow w;
    w.clear();
    w.setStream(s.get());
    // A fresh read does not wrap: frames 1900 to 1995 as they are.
    w.setLoopRegion(framesAt(1900), framesAt(2000), framesAt(300));
    ASSERT_EQ(w.bufferCount, 96);
    EXPECT_EQ(w.buffer[95], 1995.0f);
    EXPECT_EQ(w.validEnd, 80);
    // Moving on keeps 16 frames and fills across the end: 4 frames up to
    // it, then 16 from the loop start, no more.
    w.seek(framesAt(1980.5));
    // From base 1980, 20 frames remain up to the loop end at 2000, and only those count as valid.
    EXPECT_EQ(w.bufferStart, 1980);
    ASSERT_EQ(w.bufferCount, 20 + 16);
    for (int32_t i = 0; i < 20; ++i)
        EXPECT_EQ(w.buffer[i], float(1980 + i));
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(w.buffer[20 + i], float(300 + i)) << i;
    EXPECT_EQ(w.validEnd, 20);
    EXPECT_FALSE(w.stopped());
}

TEST(CellWindow, NegativeRegionValuesClampToFrameZero)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 1000;
    auto s = rig.segment(1, sampleData(1, 1000, rampAt), r);
    StreamWindow w;
    w.clear();
    w.setStream(s.get());
    // -5.5 and -3 both clamp to 0 for the position and the loop start.
    w.setLoopRegion(framesAt(-5.5), framesAt(500), framesAt(-3));
    EXPECT_EQ(w.absolute(), 0u);
    EXPECT_EQ(w.loopStart, 0u);
    // An end of -1 clamps to 0, so the window is at its region end but not stopped.
    w.setRegion(framesAt(10), framesAt(-1));
    EXPECT_EQ(w.regionEnd, 0u);
    EXPECT_TRUE(w.atRegionEnd());
    EXPECT_FALSE(w.stopped());
}

// Regions of the start table; loop [4000, 6000) unless said.
struct StartCase {
    const char* what;
    // Which of the attack [100, 3000), sustain [2000, 8000), loop and release [10000, 12000)
    // regions the case sets.
    bool attack, sustain, loop, release;
    double loopXFade;
    // Added to the loop start 4000, so 0.5 makes its fraction differ from the loop end's.
    double loopStartFraction;
    bool loopOn;
    // Expected first state: 1 when an attack or sustain is present, otherwise 7 for a release
    // alone.
    int32_t state;
    // Expected first region of reader 0, in frames.
    double begin, end;
    bool wrap;
};

TEST(CellOscillatorStart, FirstStateRegionAndWrapFollowWhichRegionsArePresent)
{
    // The region begins at the attack start if there is one, otherwise at the sustain start,
    // otherwise at the release start. It ends at the loop end when a loop is on, at the sustain
    // end when there is a sustain, and at the release end for attack and release. Only a plain
    // loop with equal fractions wraps.
    const StartCase cases[] = {
        {"attack, crossfade loop", true, true, true, true, 64, 0, true, 1, 100, 6000, false},
        {"attack, plain loop, fractions differ", true, true, true, true, 0, 0.5, true, 1, 100, 6000, false},
        {"attack, plain loop, equal fractions", true, true, true, true, 0, 0, true, 1, 100, 6000, true},
        {"attack, loop switched off: sustain", true, true, true, true, 0, 0, false, 1, 100, 8000, false},
        {"attack, sustain", true, true, false, true, 0, 0, true, 1, 100, 8000, false},
        {"attack, release", true, false, false, true, 0, 0, true, 1, 100, 12000, false},
        {"attack alone", true, false, false, false, 0, 0, true, 1, 100, 3000, false},
        {"sustain, crossfade loop", false, true, true, true, 64, 0, true, 1, 2000, 6000, false},
        {"sustain, plain loop, fractions differ", false, true, true, false, 0, 0.25, true, 1, 2000, 6000, false},
        {"sustain, plain loop", false, true, true, false, 0, 0, true, 1, 2000, 6000, true},
        {"sustain", false, true, false, true, 0, 0, true, 1, 2000, 8000, false},
        {"release alone", false, false, false, true, 0, 0, true, 7, 10000, 12000, false},
    };
    SegmentRig rig;
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        Ranges r;
        if (c.attack)
            r.attack[0] = 100, r.attack[1] = 3000;
        if (c.sustain)
            r.sustain[0] = 2000, r.sustain[1] = 8000;
        if (c.release)
            r.release[0] = 10000, r.release[1] = 12000;
        if (c.loop)
            r.loop[0] = 4000 + c.loopStartFraction, r.loop[1] = 6000;
        r.loopXFade = c.loopXFade;
        OscillatorRig o;
        ASSERT_TRUE(o.start(rig.segment(1, sampleData(1, kRampFrames, rampAt), r), c.loopOn));
        EXPECT_EQ(o.osc.state(), c.state);
        EXPECT_EQ(o.osc._reader.absolute(), framesAt(c.begin));
        EXPECT_EQ(o.osc._reader.regionEnd, framesAt(c.end));
        EXPECT_EQ((o.osc._reader.flags & StreamWindow::kWrap) != 0, c.wrap);
        // On the ramp, the first buffered sample equals the start frame.
        EXPECT_EQ(o.osc._reader.buffer[0], float(c.begin));
    }
}

TEST(CellOscillatorStart, AnOffsetPastTheRegionStartsOneFrameBeforeItsEnd)
{
    SegmentRig rig;
    Ranges r;
    // Offsets count from the attack start 10, so 40 reaches the region end 50.
    r.attack[0] = 10, r.attack[1] = 50;
    OscillatorRig o;
    ASSERT_TRUE(o.start(rig.segment(1, sampleData(1, 1000, rampAt), r)));
    for (int32_t offset : {40, 41, 5000}) {
        // Any offset at or past the region end puts the reader on the last frame, 49.
        o.osc.startAt(offset);
        EXPECT_EQ(o.osc._reader.absolute(), framesAt(49)) << offset;
    }
    // 10 + 39 lands on frame 49 directly.
    o.osc.startAt(39);
    EXPECT_EQ(o.osc._reader.absolute(), framesAt(49));
    // The one frame plays, then the state ends.
    EXPECT_EQ(o.render(0, 4), 4);
    EXPECT_EQ(o.out(0, 0), 49.0f);
    EXPECT_EQ(o.out(0, 1), 0.0f);
    EXPECT_EQ(o.osc.state(), CellOscillator::Ended);
}

TEST(CellOscillatorStart, NoRegionEndsAtOnceWithoutReadingAndNoSegmentDoesNotStart)
{
    SegmentRig rig;
    OscillatorRig o;
    // With no regions at all, start succeeds but the state is at once Ended and nothing is
    // buffered.
    ASSERT_TRUE(o.start(rig.segment(1, sampleData(1, 1000, rampAt), Ranges{})));
    EXPECT_EQ(o.osc.state(), CellOscillator::Ended);
    EXPECT_EQ(o.osc._reader.bufferCount, 0);
    // Rendering an ended oscillator still reports the whole block, filled with zeros.
    EXPECT_EQ(o.render(0, 100), 100);
    EXPECT_EQ(o.out(0, 50), 0.0f);

    OscillatorRig none;
    none.osc.resetReaders();
    // A null stream is refused and leaves no stream bound.
    EXPECT_FALSE(none.osc.setupStream(nullptr, 44100, true, 1.0f));
    EXPECT_EQ(none.osc.stream(), nullptr);
}

// The sampler part's conversion: this one doubles "ReleaseGain".
struct DoubleReleaseGain : ParamConvertCallBack {
    // Only kReleaseGain is doubled; every other index passes through unchanged.
    double convert(int32_t index, double value) const override { return index == CellReleaseParams::kReleaseGain ? 2.0 * value : value; }
};

TEST(CellOscillatorSetup, SetupBindsTheStreamOfTheCellsMergedSegment)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 2000;
    r.release[0] = 3000, r.release[1] = 4000;
    // The stream is stereo at 48 kHz, so rendering at 44.1 kHz must change the pitch ratio.
    ref_ptr<StreamSegment> stream = rig.segment(2, sampleData(2, 4000, rampAt), r, -1, 48000);
    ref_ptr<SegmentDoc> segment(new SegmentDoc);
    // Sets the segment's equal-power term to 0.5, which setup reads even when there is no stream.
    ASSERT_EQ(segment->setLoopXFade(0, 0, 0.5, 0.0, 0.0), 0);
    ref_ptr<CellDoc> cell(new CellDoc);
    ASSERT_EQ(cell->setSegment(segment), 0);
    cell->setParam(CellDoc::eCellLoopMode, 1.0f);
    cell->setParam(CellReleaseParams::kReleaseGain, 0.25f);
    cell->setParam(CellReleaseParams::kReleaseLoudnessFollow, 0.0f);
    DoubleReleaseGain convert;
    CellOscillator o;
    o.resetReaders();

    // No merged segment yet: no stream, but the segment's equal power.
    EXPECT_FALSE(o.setup(&convert, nullptr, cell, 44100));
    EXPECT_EQ(o._equalPower, 0.5f);
    EXPECT_EQ(o.stream(), nullptr);

    ref_ptr<MergedSegmentDoc> merged(new MergedSegmentDoc);
    merged->setStream(stream.get());
    segment->setMergedSegment(merged);
    ASSERT_TRUE(o.setup(&convert, nullptr, cell, 44100));
    EXPECT_EQ(o.stream(), stream.get());
    EXPECT_EQ(o.channelCount(), 2);
    EXPECT_TRUE(o._loopOn);
    // The ratio is 48000 / 44100 ≈ 1.088. The increment is the same ratio in fixed point.
    EXPECT_EQ(o._pitchRatio, 48000.0 / 44100.0);
    EXPECT_EQ(o._increment, fixedFromDouble(48000.0 / 44100.0));
    EXPECT_EQ(o._releaseReader.channels, 2);
    o.startAt(0);
    o.keyUp();
    EXPECT_EQ(o.state(), CellOscillator::InReleaseXFade);
    // The cell's 0.25 is doubled to 0.5 by the conversion, which with follow 0 gives 1.0, as in
    // the release gain table.
    EXPECT_EQ(o._releaseGain, 1.0f); // the converted 0.5
    // The oscillator is reset before the merged segment is detached from the segment.
    o.reset();
    segment->setMergedSegment(nullptr);

    // A cell without a segment.
    o.resetReaders();
    EXPECT_FALSE(o.setup(&convert, nullptr, ref_ptr<CellDoc>(new CellDoc), 44100));
    EXPECT_EQ(o._equalPower, 1.0f);
}

TEST(CellOscillatorPlayback, AnAttackOnlySampleAtIncrementOnePlaysEveryFrameThenEndsOnTheFrame)
{
    SegmentRig rig;
    Ranges r;
    r.attack[1] = 10000;
    OscillatorRig o(10240);
    ASSERT_TRUE(o.start(rig.segment(1, sampleData(1, 10000, rampAt), r)));
    ASSERT_EQ(o.osc._increment, kFixedOne);
    int32_t done = 0;
    // The 7-frame blocks take the run to 9996, after which none of the larger sizes fit, so the
    // last render covers the remaining 4 frames.
    for (int32_t block : {7, 64, 333, 1000, 96}) {
        while (done + block <= 10000) {
            ASSERT_EQ(o.render(done, block), block);
            done += block;
            // The attack reports InSustain until exactly frame 10000, then Ended on that same
            // frame.
            ASSERT_EQ(o.osc.state(), done < 10000 ? CellOscillator::InSustain : CellOscillator::Ended) << done;
        }
    }
    ASSERT_EQ(o.render(done, 10000 - done), 10000 - done);
    EXPECT_EQ(o.osc.state(), CellOscillator::Ended);
    for (int32_t i = 0; i < 10000; ++i)
        ASSERT_EQ(o.out(0, i), float(i)) << i;
    EXPECT_EQ(o.render(10000, 240), 240);
    EXPECT_EQ(o.out(0, 10000), 0.0f);
    // The voice counts every rendered frame, including the 240 silent ones.
    EXPECT_EQ(o.voice._frameCount, 10240);
}

// Frames [0, L) loaded (L: 1000 rounded to the head's pages): the window
// at L - 16 keeps its last 16 frames, reads nothing more and runs dry. The render call after that seek plays
// the window out (16 frames of data, then zeros) and the stretch ends.
TEST(CellOscillatorUnderrun, TheStretchEndsAfterTheUnloadedFramesAndTheVoiceMustStop)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 5000;
    OscillatorRig o;
    auto s = rig.segment(1, sampleData(1, 5000, rampAt), r, 1000);
    // One past the last loaded frame of the head.
    const int32_t loaded = s->headFirstFrame() + s->headFrameCount();
    ASSERT_GE(loaded, 1000);
    ASSERT_LT(loaded, 1100);
    ASSERT_TRUE(o.start(s));
    const int32_t n = o.render(0, 2048);
    EXPECT_TRUE(o.osc._mustStop());
    // If 1024 frames were loaded, the window would run dry at 1008 and then play 80 more frames
    // (16 data, 64 zeros), so n would be 1088.
    EXPECT_EQ(n, loaded - 16 + 80);
    for (int32_t i = 0; i < 2048; ++i)
        ASSERT_EQ(o.out(0, i), i < loaded ? float(i) : 0.0f) << i;
}

TEST(CellOscillatorUnderrun, RightAfterARegionMoveOneUnderrunPlaysZeros)
{
    SegmentRig rig;
    Ranges r;
    // The sustain ends at 900, inside the loaded head, so the first 500 frames play without
    // underrun.
    r.sustain[1] = 900;
    auto s = rig.segment(1, sampleData(1, 5000, rampAt), r, 1000);
    const int32_t loaded = s->headFirstFrame() + s->headFrameCount();
    OscillatorRig o;
    ASSERT_TRUE(o.start(s));
    ASSERT_EQ(o.render(0, 500), 500);
    // The segment's sustain grows past the loaded frames.
    Ranges longer = r;
    longer.sustain[1] = 5000;
    s->setRegions(longer);
    o.osc.refreshRegions();
    ASSERT_EQ(o.osc._reader.regionEnd, framesAt(5000));
    ASSERT_TRUE(o.osc._reader.flags & StreamWindow::kRegionMoved);
    // The first underrun plays its 80 frames; the second, 80 frames on,
    // stops the voice after its own 80.
    EXPECT_EQ(o.render(500, 1500), loaded - 16 - 500 + 80 + 80);
    EXPECT_TRUE(o.osc._mustStop());
    EXPECT_FALSE(o.osc._reader.flags & StreamWindow::kRegionMoved);
    EXPECT_EQ(o.out(0, loaded - 1), float(loaded - 1));
    for (int32_t i = loaded; i < 2000; ++i)
        ASSERT_EQ(o.out(0, i), 0.0f) << i;
}

TEST(CellOscillatorRefresh, AReaderAlreadyPastItsNewEndMovesOnAtTheNextRender)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 3000;
    r.release[0] = 4000, r.release[1] = 4500;
    auto s = rig.segment(1, sampleData(1, 5000, rampAt), r);
    OscillatorRig o;
    ASSERT_TRUE(o.start(s, false));
    ASSERT_EQ(o.render(0, 1000), 1000);
    // A shorter sustain ending within what reader 0 has buffered is not
    // taken; one it has not reached yet is.
    Ranges shorter = r;
    // A new end of 1010 falls within the frames reader 0 buffered after 1000 rendered frames, so
    // the region stays at 3000.
    shorter.sustain[1] = 1010;
    s->setRegions(shorter);
    o.osc.refreshRegions();
    EXPECT_EQ(o.osc._reader.regionEnd, framesAt(3000));
    shorter.sustain[1] = 2000;
    s->setRegions(shorter);
    o.osc.refreshRegions();
    EXPECT_EQ(o.osc._reader.regionEnd, framesAt(2000));
    ASSERT_EQ(o.render(1000, 1200), 1200);
    EXPECT_EQ(o.out(0, 1999), 1999.0f);
    // Without a loop, reader 0 goes from the sustain end straight on into the release region.
    EXPECT_EQ(o.out(0, 2000), 4000.0f); // on into the release region
    EXPECT_EQ(o.osc.state(), CellOscillator::InReleaseRegion);
    // States above 8 take nothing.
    o.osc.setState(CellOscillator::Ended);
    // Reader 0's region is already the release region [4000, 4500), and in Ended the restored
    // ranges move nothing.
    s->setRegions(r);
    o.osc.refreshRegions();
    EXPECT_EQ(o.osc._reader.regionEnd, framesAt(4500));
}

} // namespace
} // namespace Pellory::test
