// Segment rendering: plain reads, resampling through the sinc table, the
// pitch time maps, the spectral and effect stages and the gain operations.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "doctestsupport.h"
#include "dorvDoc/PitchTimeMap.h"
#include "dorvDoc/SegmentDoc.h"
#include "testsamplefile.h"

namespace segmentrender_test {

using namespace dorvtest;

namespace {

// Fixture that owns the temporary sample files; every segment a test builds reads its own new
// file, named from the counter n so that names never repeat.
class Render : public ::testing::Test {
protected:
    // Writes a file whose lines give channels, length, rate and sine frequency, so that the file
    // yields 0.5·sin(2π·hz·frame/rate), then inserts it whole (start 0, length −1) as region 0.
    ref_ptr<SegmentDoc> sine(int rate, double hz, int32_t length, int channels = 1)
    {
        ref_ptr<SegmentDoc> s(new SegmentDoc);
        const QString path = files.write(QString("sine%1").arg(n++), "Channels=" + QByteArray::number(channels) +
                                                                         "\nLength=" + QByteArray::number(length) +
                                                                         "\nSampleRate=" + QByteArray::number(rate) +
                                                                         "\nSineHz=" + QByteArray::number(hz));
        EXPECT_EQ(s->_insertRegion(0, path, 0, -1), 0);
        return s;
    }
    static ReadOptions options(int32_t flags, int32_t rate = 0)
    {
        ReadOptions o;
        o.flags = flags;
        o.sampleRate = rate;
        return o;
    }
    TestSamples files;
    int n = 0;
};

// Buffer of count frames, first filled with 7.0, so that any frame a read fails to write stands
// out against the zeros and sine values the tests expect.
struct Frames {
    Frames(int32_t count, int channels = 1) : buffer(count)
    {
        buffer.setChannels(channels);
        for (int c = 0; c < channels; ++c)
            std::fill(buffer.channel(c), buffer.channel(c) + count, 7.0f); // stale content
    }
    float at(int32_t k, int c = 0) const { return buffer.channel(c)[k]; }
    ChannelBuffer buffer;
};

TEST_F(Render, ResamplingToTheFilesOwnRateIsThePlainRead)
{
    ref_ptr<SegmentDoc> s = sine(44100, 1000, 5000);
    Frames plain(1000);
    Frames same(1000);
    // Calls ClipDoc's read explicitly, so this is the unrendered read the resampled one is
    // compared with.
    EXPECT_EQ(s->ClipDoc::read(100, 1000, &plain.buffer, 0), 1000);
    EXPECT_EQ(s->readEx(100, 1000, &same.buffer, 0, options(ReadOptions::Resample, 44100)), 1000);
    for (int32_t k = 0; k < 1000; ++k)
        ASSERT_EQ(same.at(k), plain.at(k)) << k;
    // A zero count answers 0, and a negative count is answered back unchanged, here −3.
    EXPECT_EQ(s->readEx(0, 0, &same.buffer, 0, options(0)), 0);
    EXPECT_EQ(s->readEx(0, -3, &same.buffer, 0, options(0)), -3);
    EXPECT_EQ(s->renderedLength(options(ReadOptions::Resample, 44100)), 5000.0);
    // At another rate the length scales by target over source: 5000·48000/44100 ≈ 5442.18 frames.
    EXPECT_NEAR(s->renderedLength(options(ReadOptions::Resample, 48000)), 5000.0 * 48000 / 44100, 1e-9);
}

TEST_F(Render, SubTablesByRatio)
{
    // Ratios up to 1 take sub-table 0; above that the index grows with the ratio (1.5 gives 4, 2.0
    // gives 8) and stays at 15 from 2.99 upward.
    const std::pair<double, int> cases[] = {{0.5, 0}, {1.0, 0}, {1.5, 4}, {2.0, 8}, {2.99, 15}, {3.0, 15}, {6.0, 15}};
    for (const auto& [ratio, table] : cases)
        EXPECT_EQ(SegmentDoc::subTableFor(ratio), table) << ratio;
}

TEST_F(Render, ResampledSineMatchesTheIdealSine)
{
    // Stereo at 44.1 kHz is read out at 48 kHz: output frame 1000 + k lies at time (1000 +
    // k)/48000 s, which is where the ideal 1 kHz sine is evaluated.
    ref_ptr<SegmentDoc> s = sine(44100, 1000, 20000, 2);
    Frames out(6000, 2);
    // In two blocks, so that the second reuses the read cache.
    ASSERT_EQ(s->readEx(1000, 3000, &out.buffer, 0, options(ReadOptions::Resample, 48000)), 3000);
    // Starts where the first block ended (1000 + 3000) and writes behind it at buffer offset 3000.
    ASSERT_EQ(s->readEx(4000, 3000, &out.buffer, 3000, options(ReadOptions::Resample, 48000)), 3000);
    for (int c = 0; c < 2; ++c) {
        double signal = 0.0;
        double error = 0.0;
        for (int32_t k = 0; k < 6000; ++k) {
            const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * (1000 + k) / 48000.0);
            signal += ideal * ideal;
            error += (out.at(k, c) - ideal) * (out.at(k, c) - ideal);
        }
        EXPECT_LT(10.0 * std::log10(error / signal), -60.0) << "channel " << c;
    }
}

TEST_F(Render, SilenceBeforeTheFirstAndAfterTheLastFrame)
{
    ref_ptr<SegmentDoc> s = sine(44100, 1000, 2000);
    const ReadOptions o = options(ReadOptions::Resample, 48000);
    Frames before(200);
    // Starts 150 output frames before the source's first frame; the first 120 must be exact
    // silence, while output frame 49 already carries the sine.
    ASSERT_EQ(s->readEx(-150, 200, &before.buffer, 0, o), 200);
    for (int32_t k = 0; k < 120; ++k)
        ASSERT_EQ(before.at(k), 0.0f) << k;
    EXPECT_NE(before.at(199), 0.0f);
    Frames after(400);
    // 2000 frames at 44100 to 48000 render to about 2176.9 frames, so end is 2176; the read runs
    // from 100 before it to 300 past it, and zeros are required from 50 past it on.
    const int32_t end = int32_t(s->renderedLength(o));
    ASSERT_EQ(s->readEx(end - 100, 400, &after.buffer, 0, o), 400);
    for (int32_t k = 150; k < 400; ++k)
        ASSERT_EQ(after.at(k), 0.0f) << k;
}

TEST_F(Render, PitchTimeMapsAndTheirInverse)
{
    ref_ptr<SegmentDoc> s = sine(44100, 1000, 2000);
    ASSERT_GE(s->PitchMarkers()->_addMarker(1000, 2.0f, 0), 0);
    {
        PitchTimeMap map(s->PitchMarkers(), 2000);
        // 1000·ln 2 ≈ 693.15 is the integral of 1/(1 + x/1000) from 0 to 1000, that is, a factor
        // rising linearly from 1 to 2 over those frames.
        EXPECT_NEAR(map.forward(1000), 1000.0 * std::log(2.0), 1e-9);
    }
    // Each step maps with one fresh map and inverts with another; the round trip must return x
    // within 1e-7, also past the marker.
    for (double x = 0.0; x <= 2000.0; x += 37.5) {
        const double y = PitchTimeMap(s->PitchMarkers(), 2000).forward(x);
        EXPECT_NEAR(PitchTimeMap(s->PitchMarkers(), 2000).inverse(y), x, 1e-7) << x;
    }
    // A forward-moving cursor gives the same answers as fresh ones.
    {
        PitchTimeMap cursor(s->PitchMarkers(), 2000);
        for (double x = 0.0; x <= 2000.0; x += 250.0)
            EXPECT_NEAR(cursor.forward(x), PitchTimeMap(s->PitchMarkers(), 2000).forward(x), 1e-9) << x;
        // The map holds a reader lock on the marker list while it lives; the temporaries above
        // released theirs at the end of their statements.
        EXPECT_EQ(s->PitchMarkers()->lockState(), 1); // a reader while the cursor lives
    }
    EXPECT_EQ(s->PitchMarkers()->lockState(), 0); // cursors gave their reader locks back

    // With the pitch-marker flag the segment's positions go through the same map; with no flags
    // the position comes back as is, and a segment without markers maps identically.
    const ReadOptions o = options(ReadOptions::PitchMarkers);
    EXPECT_NEAR(s->renderedPosition(1000, o), 1000.0 * std::log(2.0), 1e-9);
    EXPECT_NEAR(s->sourcePosition(s->renderedPosition(1500, o), o), 1500.0, 1e-7);
    EXPECT_EQ(s->renderedPosition(1500, options(0)), 1500.0);
    ref_ptr<SegmentDoc> flat = sine(44100, 1000, 2000);
    EXPECT_EQ(PitchTimeMap(flat->PitchMarkers(), 2000).forward(123.0), 123.0);
}

TEST_F(Render, ConsecutiveSpectralReadsPrimeOnceAndAJumpPrimesAgain)
{
    ref_ptr<SegmentDoc> s = sine(48000, 1000, 40000);
    ref_ptr<FreqMarkerDoc> m(new FreqMarkerDoc);
    m->length = 40000;
    m->freqStart = 0.25f;
    m->freqLength = 0.25f;
    m->factor = 0.0f;
    // One marker spans all 40000 frames with factor 0 and cuts the band it covers; the transform
    // is 1024 wide.
    s->FreqMarkers()->insertMarker(m);
    s->FreqMarkers()->setFftWidth(1024);
    const ReadOptions o = options(ReadOptions::FrequencyMarkers, 48000);
    Frames out(500);
    // The counter is shared by every test file, so each check takes the difference across a single
    // read.
    int64_t& frames = TestSampleFile::framesRead();
    int64_t before = frames;
    ASSERT_EQ(s->readEx(2000, 500, &out.buffer, 0, o), 500);
    EXPECT_EQ(frames - before, 1024 + 500); // primed with one transform width
    before = frames;
    ASSERT_EQ(s->readEx(2500, 500, &out.buffer, 0, o), 500);
    EXPECT_EQ(frames - before, 500);
    before = frames;
    ASSERT_EQ(s->readEx(9000, 500, &out.buffer, 0, o), 500);
    // A jump from 3000 to 9000 breaks the run, so priming costs another 1024 frames.
    EXPECT_EQ(frames - before, 1024 + 500);

    // The output lines up with the source: a fresh read of the same frames
    // gives the same result as the consecutive one.
    ref_ptr<SegmentDoc> copy = s->copyInto(nullptr);
    Frames first(1000);
    Frames joined(1000);
    // The copy has no history and primes itself; s jumps back from 9500 to 3000, primes again,
    // then continues at 3400 without priming.
    ASSERT_EQ(copy->readEx(3000, 1000, &first.buffer, 0, o), 1000);
    ASSERT_EQ(s->readEx(3000, 400, &joined.buffer, 0, o), 400);
    ASSERT_EQ(s->readEx(3400, 600, &joined.buffer, 400, o), 600);
    for (int32_t k = 0; k < 1000; ++k)
        ASSERT_NEAR(joined.at(k), first.at(k), 1e-6) << k;
    // 1 kHz passes the 6 to 12 kHz cut almost unchanged.
    double signal = 0.0;
    double error = 0.0;
    for (int32_t k = 0; k < 1000; ++k) {
        const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * (3000 + k) / 48000.0);
        signal += ideal * ideal;
        error += (first.at(k) - ideal) * (first.at(k) - ideal);
    }
    EXPECT_LT(10.0 * std::log10(error / signal), -40.0);
}

TEST_F(Render, EffectsWithoutLatencyReadOnAndResetCachesPrepareTheStatesAgain)
{
    ref_ptr<SegmentDoc> s = sine(48000, 500, 10000);
    // A bypassed effect leaves the frames as they are, so the effect-stack read must equal the
    // plain read frame by frame.
    s->EffectStack()->insertEffect(0, new EffectDoc); // bypassed
    const ReadOptions o = options(ReadOptions::EffectStack);
    Frames a(300);
    Frames plain(300);
    ASSERT_EQ(s->readEx(100, 300, &a.buffer, 0, o), 300);
    ASSERT_EQ(s->ClipDoc::read(100, 300, &plain.buffer, 0), 300);
    for (int32_t k = 0; k < 300; ++k)
        ASSERT_EQ(a.at(k), plain.at(k)) << k;
    // After the caches are dropped, the read at 400 must build the effect states anew and still
    // match the plain read at its last frame.
    s->resetRenderCaches();
    ASSERT_EQ(s->readEx(400, 300, &a.buffer, 0, o), 300); // the next position: states made again
    ASSERT_EQ(s->ClipDoc::read(400, 300, &plain.buffer, 0), 300);
    EXPECT_EQ(a.at(299), plain.at(299));

    // An effect switched on cannot process: the read answers 0.
    FailureLog failures;
    s->EffectStack()->Effects()[0]->bypass = false;
    EXPECT_EQ(s->readEx(700, 300, &a.buffer, 0, o), 0);
}

TEST_F(Render, TheSegmentEnvelopeInReadsAndGainOperations)
{
    ref_ptr<SegmentDoc> s = sine(48000, 500, 1000);
    // A new segment needs no volume pass; the two markers below, both 0.5, make a flat half-gain
    // envelope that turns it on.
    EXPECT_FALSE(s->needsVolume());
    ASSERT_GE(s->EnvelopeMarkers()->_addMarker(0, 0.5f, 0), 0);
    ASSERT_GE(s->EnvelopeMarkers()->_addMarker(1000, 0.5f, 0), 0);
    EXPECT_TRUE(s->needsVolume());
    Frames plain(100);
    Frames shaped(100);
    ASSERT_EQ(s->readEx(200, 100, &plain.buffer, 0, options(0)), 100);
    ASSERT_EQ(s->readEx(200, 100, &shaped.buffer, 0, options(ReadOptions::SegmentEnvelope)), 100);
    for (int32_t k = 0; k < 100; ++k)
        ASSERT_FLOAT_EQ(shaped.at(k), 0.5f * plain.at(k)) << k;
    EXPECT_FLOAT_EQ(s->VolumeAt(300, 10), 0.5f);
    Frames ones(10);
    for (int32_t k = 0; k < 10; ++k)
        ones.buffer.channel(0)[k] = 1.0f;
    // Ten frames of 1.0 in one channel come back scaled by the envelope, 0.5 at frame 5, with
    // result 0.
    EXPECT_EQ(s->applyVolume(0, 10, &ones.buffer, 0, 1, true, false, false), 0);
    EXPECT_FLOAT_EQ(ones.at(5), 0.5f);
}

TEST_F(Render, LoopCrossfadeBuffers)
{
    // 480 Hz at 48 kHz: 100 frames a period; the loop spans 20 periods.
    ref_ptr<SegmentDoc> s = sine(48000, 480, 10000, 2);
    ASSERT_EQ(s->setRangeStartEnd(SegmentDoc::LoopRange, 1000, 2000), 0);
    const ReadOptions o = options(0);
    const auto ideal = [](double frame) { return 0.5 * std::sin(2.0 * std::numbers::pi * 480.0 * frame / 48000.0); };

    // Without crossfade lengths: the loop-start material, unfaded.
    Frames plain(8, 2);
    // With no crossfade set, the 8 frames are the loop's first frames, 1000 to 1007, checked on
    // the right channel within 1e-3.
    ASSERT_EQ(s->createLoopCrossfadeBuffer(&plain.buffer, 0, 8, o), 0);
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_NEAR(plain.at(k, 1), ideal(1000 + k), 1e-3) << k;

    ASSERT_EQ(s->setLoopXFade(200, 300, 0.0, 0.0, 0.0), 0);
    // 508 frames: the left length 200, the right length 300 and the 8 frames asked for.
    Frames faded(508, 2);
    ASSERT_EQ(s->createLoopCrossfadeBuffer(&faded.buffer, 0, 8, o), 0);
    double signal = 0.0;
    double error = 0.0;
    for (int32_t k = 0; k < 508; ++k) {
        // Frame k is compared with the sine at 2800 + k, starting 200 frames (the left length)
        // before frame 3000; with a 100-frame period, frames a whole number of periods apart hold
        // the same values.
        const double want = ideal(3000 - 200 + k);
        signal += want * want;
        error += (faded.at(k, 0) - want) * (faded.at(k, 0) - want);
    }
    EXPECT_LT(10.0 * std::log10(error / signal), -60.0);

    // The crossfade must fit the loop and the clip, which the ranges and
    // the region may no longer allow.
    ref_ptr<SegmentDoc> shorter = s->copyInto(nullptr);
    ASSERT_EQ(shorter->_setRegionLength(0, 3100), 0); // 100 frames after the loop, right 300
    // Both copies keep the 200/300 crossfade, so each fails once the room around the loop is too
    // short for it.
    EXPECT_EQ(shorter->createLoopCrossfadeBuffer(&faded.buffer, 0, 8, o), Err::InvalidArgument);
    ref_ptr<SegmentDoc> narrow = s->copyInto(nullptr);
    ASSERT_EQ(narrow->_setRangeStart(SegmentDoc::LoopRange, 2900), 0); // 100 frames of loop, left 200
    EXPECT_EQ(narrow->createLoopCrossfadeBuffer(&faded.buffer, 0, 8, o), Err::InvalidArgument);
}

} // namespace

} // namespace segmentrender_test
