#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "Doc/ClipResampler.h"
#include "File/ChannelBuffer.h"
#include "cliptestsupport.h"

namespace clipresampler_test {

namespace {

// Frames held in memory, read the way an audio file reads them: as many as
// there are from start on.
struct MemoryFrames {
    MemoryFrames(int32_t channels, int32_t length, const std::function<float(int32_t c, int32_t i)>& value)
        : data(size_t(channels), std::vector<float>(size_t(length)))
    {
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < length; ++i)
                data[size_t(c)][size_t(i)] = value(c, i);
    }
    int32_t Channels() const { return int32_t(data.size()); }
    int32_t Length() const { return int32_t(data[0].size()); }
    int32_t read(int32_t start, int32_t count, float* const* out, int32_t offset)
    {
        ++reads;
        const int32_t n = std::max(0, std::min(count, Length() - start));
        for (int32_t c = 0; c < Channels(); ++c)
            for (int32_t i = 0; i < n; ++i)
                out[c][offset + i] = data[size_t(c)][size_t(start + i)];
        return n;
    }
    // The frame, silence outside the file.
    float at(int32_t c, int64_t i) const
    {
        return i < 0 || i >= Length() ? 0.0f : data[size_t(c)][size_t(i)];
    }
    std::vector<std::vector<float>> data;
    int reads = 0;
};

// A ramp 1, 2, 3, ... in channel 0 and its negative in channel 1.
MemoryFrames ramp(int32_t length, int32_t channels = 2)
{
    return MemoryFrames(channels, length, [](int32_t c, int32_t i) { return c == 0 ? float(i + 1) : -float(i + 1); });
}

struct Output {
    Output(int32_t frames, int32_t channels, float fill = 99.0f) : buffer(frames)
    {
        buffer.setChannels(channels);
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < frames; ++i)
                buffer.channel(c)[i] = fill;
    }
    float at(int32_t c, int32_t i) const { return buffer.channel(c)[i]; }
    ChannelBuffer buffer;
};

int32_t readRegion(MemoryFrames& file, const RegionPlayback& region, int32_t position, int32_t count,
                   Output& out, int32_t index = 0)
{
    FileFrameSource<MemoryFrames> source(file);
    return readRegionFrames(&source, region, position, count, &out.buffer, index);
}

// The interpolation by hand: row r of the table over the frames around n.
float interpolateRow(const MemoryFrames& file, int32_t c, int64_t n, int row)
{
    float sum = 0.0f;
    for (int j = 0; j < 8; ++j)
        sum += file.at(c, n - 3 + j) * sincTable()[size_t(row)][size_t(j)];
    return sum;
}

TEST(SincTable, RowsAreNormalisedDelaysAndSymmetricInTheMiddle)
{
    const SincTable& table = sincTable();
    for (size_t p = 0; p < table.size(); ++p) {
        double sum = 0.0;
        for (float tap : table[p])
            sum += tap;
        EXPECT_NEAR(sum, 1.0, 1e-6) << "row " << p;
    }
    // Rows 0 and 32 are the pure delays by 0 and 1 frame.
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(table[0][k], k == 3 ? 1.0f : 0.0f);
        EXPECT_EQ(table[32][k], k == 4 ? 1.0f : 0.0f);
    }
    // Half-way: symmetric, largest on the two frames around the position,
    // negative lobes beside them.
    for (size_t k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(table[16][k], table[16][7 - k]) << k;
    EXPECT_GT(table[16][3], 0.5f);
    EXPECT_LT(table[16][2], 0.0f);
    // Row p and row 32 - p mirror each other.
    for (size_t p = 1; p < 32; ++p)
        for (size_t k = 0; k < 8; ++k)
            EXPECT_NEAR(table[p][k], table[32 - p][7 - k], 1e-6) << p << "," << k;
}

TEST(RegionRead, UnpitchedReadCopiesAndScalesTheFrames)
{
    MemoryFrames file = ramp(100);
    RegionPlayback region{10, 50, 0.5f, 1.0f, false};
    Output out(20, 2);
    EXPECT_EQ(readRegion(file, region, 20, 8, out, 4), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out.at(0, 4 + i), 0.5f * float(21 + i));
        EXPECT_EQ(out.at(1, 4 + i), -0.5f * float(21 + i));
    }
    EXPECT_EQ(out.at(0, 3), 99.0f);
    EXPECT_EQ(out.at(0, 12), 99.0f);

    // A read running past the file's end answers the frames there are.
    region.gain = 1.0f;
    EXPECT_EQ(readRegion(file, region, 95, 10, out, 0), 5);
    EXPECT_EQ(out.at(0, 4), 100.0f);

    // Without a source nothing is read.
    EXPECT_EQ(readRegionFrames(nullptr, region, 0, 8, &out.buffer, 0), 0);
}

TEST(RegionRead, ReversedTwoFrameRegionPlaysFrameOneThenFrameZero)
{
    MemoryFrames file = ramp(10, 1);
    const RegionPlayback region{4, 2, 1.0f, 1.0f, true};
    Output out(2, 1);
    EXPECT_EQ(readRegion(file, region, 4, 2, out), 2);
    EXPECT_EQ(out.at(0, 0), 6.0f); // frame 5
    EXPECT_EQ(out.at(0, 1), 5.0f); // frame 4
}

TEST(RegionRead, ReverseReadingMirrorsForwardReading)
{
    // A reversed block equals the forward block at the mirrored place, played
    // backwards: position P, count n of a region (F, L) mirror to
    // 2F + L - P - n.
    MemoryFrames file = MemoryFrames(2, 4000, [](int32_t c, int32_t i) {
        return float(std::sin(0.013 * i + c) + 0.001 * i);
    });
    struct Case {
        float pitch;
        int32_t position;
        int32_t count;
    };
    const Case cases[] = {{1.0f, 500, 64}, {1.0f, 1000, 300}, {1.5f, 500, 200}, {0.75f, 700, 333}, {2.0f, 600, 100}};
    const int32_t first = 500;
    const int32_t length = 1000;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << k.pitch << " position " << k.position);
        Output backward(k.count, 2);
        Output forward(k.count, 2);
        EXPECT_EQ(readRegion(file, {first, length, 1.0f, k.pitch, true}, k.position, k.count, backward), k.count);
        const int32_t mirrored = 2 * first + length - k.position - k.count;
        EXPECT_EQ(readRegion(file, {first, length, 1.0f, k.pitch, false}, mirrored, k.count, forward), k.count);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < k.count; ++i)
                ASSERT_EQ(backward.at(c, i), forward.at(c, k.count - 1 - i)) << c << "," << i;
    }
}

TEST(RegionRead, ReversedReadBeyondTheFileIsSilentWhereTheFileIsMissing)
{
    MemoryFrames file = ramp(10, 1); // frame i holds i + 1
    struct Case {
        int32_t first, length, position, count;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // The continuation after a reversed region's end is the file before
        // its first frame: frames 1, 0, then nothing.
        {2, 4, 6, 4, {2.0f, 1.0f, 0.0f, 0.0f}},
        // The lead-in before its first frame is the file after its end:
        // frames 11 and 10 do not exist, then frames 9 and 8.
        {6, 4, 4, 4, {0.0f, 0.0f, 10.0f, 9.0f}},
        // Both ends missing.
        {0, 10, -2, 14, {0, 0, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "first " << k.first << " position " << k.position);
        Output out(k.count, 1);
        EXPECT_EQ(readRegion(file, {k.first, k.length, 1.0f, 1.0f, true}, k.position, k.count, out), k.count);
        for (int32_t i = 0; i < k.count; ++i)
            EXPECT_EQ(out.at(0, i), k.expected[size_t(i)]) << i;
    }
}

TEST(RegionRead, DoublePitchFollowsEverySecondSourceFrame)
{
    MemoryFrames file = ramp(1000);
    Output out(100, 2);
    EXPECT_EQ(readRegion(file, {100, 400, 1.0f, 2.0f, false}, 100, 100, out), 100);
    for (int32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(out.at(0, i), file.at(0, 100 + 2 * i)) << i;
        ASSERT_EQ(out.at(1, i), file.at(1, 100 + 2 * i)) << i;
    }
    // Further into the region the distance from the first frame doubles.
    EXPECT_EQ(readRegion(file, {100, 400, 1.0f, 2.0f, false}, 110, 4, out), 4);
    EXPECT_EQ(out.at(0, 0), file.at(0, 120));
}

TEST(RegionRead, PitchOneAndAHalfAlternatesTheWholeAndTheHalfFramePhase)
{
    // Fraction 0 (row 0) on even output frames, 0.5 (row 16) on odd ones; at
    // the file's start the missing history frames are zeros.
    MemoryFrames file = MemoryFrames(1, 600, [](int32_t, int32_t i) { return float(std::cos(0.05 * i) * 100.0); });
    for (int32_t first : {0, 2, 200}) {
        SCOPED_TRACE(first);
        Output out(64, 1);
        EXPECT_EQ(readRegion(file, {first, 300, 1.0f, 1.5f, false}, first, 64, out), 64);
        for (int32_t i = 0; i < 64; ++i) {
            const int64_t n = first + (3 * i) / 2;
            if (i % 2 == 0)
                ASSERT_EQ(out.at(0, i), file.at(0, n)) << i;
            else
                ASSERT_FLOAT_EQ(out.at(0, i), interpolateRow(file, 0, n, 16)) << i;
        }
    }
}

TEST(RegionRead, FixedPointPhaseDoesNotDriftOverLongReads)
{
    // Pitch 0.75 lands exactly on rows 0, 24, 16, 8 forever; any drift would
    // show as a blend between rows by the end of the read.
    MemoryFrames file = MemoryFrames(1, 80000, [](int32_t, int32_t i) { return float((i * 7919) % 1000) - 500.0f; });
    const int32_t count = 100000;
    Output out(count, 1);
    EXPECT_EQ(readRegion(file, {0, 80000, 1.0f, 0.75f, false}, 0, count, out), count);
    for (int32_t i = count - 8; i < count; ++i) {
        const int64_t quarters = int64_t(i) * 3;
        const int row = int(quarters % 4) * 8;
        ASSERT_FLOAT_EQ(out.at(0, i), interpolateRow(file, 0, quarters / 4, row)) << i;
    }
}

TEST(RegionRead, ResampledSineStaysWithinSixtyDecibelsOfTheIdealSine)
{
    // 44.1 kHz material played at 48 kHz: every output frame lies pitch
    // source frames after the one before.
    const double sourceRate = 44100.0;
    const float pitch = float(44100.0 / 48000.0);
    for (double hz : {440.0, 1000.0, 5000.0}) {
        SCOPED_TRACE(hz);
        const double w = 2.0 * M_PI * hz / sourceRate;
        MemoryFrames file = MemoryFrames(1, 30000, [w](int32_t, int32_t i) { return float(std::sin(w * i)); });
        const int32_t first = 100;
        const int32_t count = 16384;
        Output out(count, 1);
        EXPECT_EQ(readRegion(file, {first, 29000, 1.0f, pitch, false}, first + 1000, count, out), count);
        const double start = double(float(1000.0f * pitch + float(first)));
        double error = 0.0;
        double signal = 0.0;
        for (int32_t i = 0; i < count; ++i) {
            const double ideal = std::sin(w * (start + double(i) * double(pitch)));
            error += (out.at(0, i) - ideal) * (out.at(0, i) - ideal);
            signal += ideal * ideal;
        }
        EXPECT_LT(10.0 * std::log10(error / signal), -60.0);
    }
}

TEST(RegionRead, PitchedReadPastTheFileEndFillsSilence)
{
    MemoryFrames file = MemoryFrames(2, 50, [](int32_t, int32_t) { return 1.0f; });
    Output out(40, 2);
    EXPECT_EQ(readRegion(file, {0, 50, 2.0f, 1.25f, false}, 20, 40, out), 40);
    EXPECT_FLOAT_EQ(out.at(0, 0), 2.0f);          // 25, gain 2
    EXPECT_NEAR(out.at(1, 10), 2.0f, 1e-5f);      // 37.5
    EXPECT_EQ(out.at(0, 39), 0.0f);               // 73.75: past the end
    EXPECT_EQ(out.at(1, 30), 0.0f);               // 62.5
}

TEST(RegionRead, PhaseStepIsThirtyTwoThirtyTwoFixedPoint)
{
    EXPECT_EQ(pitchPhaseStep(1.0f), uint64_t(1) << 32);
    EXPECT_EQ(pitchPhaseStep(1.5f), (uint64_t(1) << 32) | 0x80000000u);
    EXPECT_EQ(pitchPhaseStep(0.5f), uint64_t(0x80000000u));
    EXPECT_EQ(pitchPhaseStep(2.0f), uint64_t(2) << 32);
}

// ------------------------------------------------------------------ crossfade curve

struct Ramp2 {
    explicit Ramp2(int32_t frames, float value = 1.0f) : buffer(frames)
    {
        buffer.setChannels(2);
        for (int32_t i = 0; i < frames; ++i) {
            buffer.channel(0)[i] = value;
            buffer.channel(1)[i] = -value;
        }
    }
    ChannelBuffer buffer;
};

TEST(XFadeCurve, LinearAndEqualPowerGains)
{
    XFade curve;
    curve.leftLength = curve.rightLength = 64;
    Ramp2 src(128);
    Ramp2 in(128, 0.0f);
    Ramp2 out(128, 0.0f);
    EXPECT_EQ(curve.apply(XFade::In, src.buffer, in.buffer, 0, 128, 128, 0, 0), 128);
    EXPECT_EQ(curve.apply(XFade::Out, src.buffer, out.buffer, 0, 128, 128, 0, 0), 128);
    for (int32_t j = 0; j < 128; ++j) {
        ASSERT_FLOAT_EQ(in.buffer.channel(0)[j], float(j / 128.0));
        ASSERT_FLOAT_EQ(in.buffer.channel(1)[j], -float(j / 128.0));
        ASSERT_FLOAT_EQ(out.buffer.channel(0)[j], float(1.0 - j / 128.0));
    }

    // Equal power: both gains meet at 0.7071 in the middle.
    curve.equalPower = 1.0;
    curve.apply(XFade::In, src.buffer, in.buffer, 0, 128, 128, 0, 0);
    curve.apply(XFade::Out, src.buffer, out.buffer, 0, 128, 128, 0, 0);
    EXPECT_NEAR(in.buffer.channel(0)[64], 0.7071, 1e-4);
    EXPECT_NEAR(out.buffer.channel(0)[64], 0.7071, 1e-4);
    EXPECT_FLOAT_EQ(in.buffer.channel(0)[0], 0.0f);
    EXPECT_FLOAT_EQ(out.buffer.channel(0)[0], 1.0f);

    // Positions outside the crossfade are held at its ends; indexes and the
    // position offset are honoured.
    curve.equalPower = 0.0;
    Ramp2 dst(8, 5.0f);
    curve.apply(XFade::In, src.buffer, dst.buffer, 126, 128, 4, 10, 2);
    EXPECT_FLOAT_EQ(dst.buffer.channel(0)[2], float(126 / 128.0));
    EXPECT_FLOAT_EQ(dst.buffer.channel(0)[5], 1.0f);
    EXPECT_EQ(dst.buffer.channel(0)[1], 5.0f);
    EXPECT_EQ(dst.buffer.channel(0)[6], 5.0f);
    EXPECT_EQ(curve.apply(XFade::In, src.buffer, dst.buffer, 0, 0, 4, 0, 0), 0);
}

TEST(XFadeCurve, ShapedCurvesPassTheirCentre)
{
    // Value t of the fade-in at position p of total T (source 1.0).
    struct Case {
        int32_t left, right;
        double steep, offCenter;
        int32_t p;
        double t;
    };
    const Case cases[] = {
        // Unequal lengths, no bend: a straight line through the border, which
        // lies at p = left.
        {32, 96, 0.0, 0.0, 0, 0.0},
        {32, 96, 0.0, 0.0, 16, 0.25},
        {32, 96, 0.0, 0.0, 32, 0.5},
        {32, 96, 0.0, 0.0, 80, 0.75},
        // Bent towards a sine: still 0.5 at the border, steeper there.
        {64, 64, 9.0, 0.0, 64, 0.5},
        {64, 64, 9.0, 0.0, 0, 0.0},
        // Off-centre 0.5 moves the centre half-way into the right part.
        {64, 64, 0.0, 0.5, 96, 0.5},
        {64, 64, 0.0, 0.5, 64, 1.0 / 3.0},
        // Negative off-centre moves it into the left part.
        {64, 64, 0.0, -0.5, 32, 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.left << "/" << k.right << " steep " << k.steep << " off "
                                        << k.offCenter << " p " << k.p);
        XFade curve;
        curve.leftLength = k.left;
        curve.rightLength = k.right;
        curve.steep = k.steep;
        curve.offCenter = k.offCenter;
        Ramp2 src(1);
        Ramp2 dst(1, 0.0f);
        const int32_t T = k.left + k.right;
        EXPECT_EQ(curve.apply(XFade::In, src.buffer, dst.buffer, k.p, T, 1, 0, 0), 1);
        EXPECT_NEAR(dst.buffer.channel(0)[0], k.t, 1e-6);
        curve.apply(XFade::Out, src.buffer, dst.buffer, k.p, T, 1, 0, 0);
        EXPECT_NEAR(dst.buffer.channel(0)[0], 1.0 - k.t, 1e-6);
    }

    // The bend makes the curve steeper at the centre than the straight line.
    XFade bent;
    bent.leftLength = bent.rightLength = 64;
    bent.steep = 9.0;
    Ramp2 src(1);
    Ramp2 dst(1, 0.0f);
    bent.apply(XFade::In, src.buffer, dst.buffer, 72, 128, 1, 0, 0);
    EXPECT_GT(dst.buffer.channel(0)[0], 72.0f / 128.0f);
}

TEST(XFadeCurve, DegenerateShapeValuesGiveFiniteGains)
{
    XFade curve;
    curve.leftLength = curve.rightLength = 16;
    Ramp2 src(32);
    for (double steep : {-1.0, -5.0}) {
        for (double offCenter : {1.0, -1.0, 3.0}) {
            curve.steep = steep;
            curve.offCenter = offCenter;
            Ramp2 dst(32, 0.0f);
            curve.apply(XFade::In, src.buffer, dst.buffer, 0, 32, 32, 0, 0);
            for (int32_t j = 0; j < 32; ++j) {
                const float v = dst.buffer.channel(0)[j];
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << steep << " " << offCenter << " " << j << " " << v;
            }
        }
    }
    EXPECT_EQ(curve.applyShaped(XFade::In, src.buffer, src.buffer, 0, 0, 4, 0, 0), 0);
}

} // namespace

// ------------------------------------------------------------------ whole clips

namespace {

using cliptest::Frames;
using cliptest::MemoryFiles;

// Reads the whole clip in blocks of the given size.
void readClip(ClipDoc& clip, Frames& out, int32_t block)
{
    for (int32_t start = 0; start < clip.Length(); start += block) {
        const int32_t n = std::min(block, clip.Length() - start);
        EXPECT_EQ(clip.read(start, n, &out.buffer, start), n) << start;
    }
}

TEST(ClipRead, RangesOutsideTheClipReadNothing)
{
    MemoryFiles files;
    const QString name = files.make("a.mem", 1, 100, [](int32_t, int32_t i) { return float(i); });
    ref_ptr<ClipDoc> clip(new ClipDoc());
    Frames out(50, 1);
    EXPECT_EQ(clip->read(0, 10, &out.buffer, 0), 0); // no regions
    ASSERT_EQ(clip->_insertRegion(0, name, 10, 40), 0);
    EXPECT_EQ(clip->read(-1, 10, &out.buffer, 0), 0);
    EXPECT_EQ(clip->read(40, 10, &out.buffer, 0), 0);
    EXPECT_EQ(clip->read(41, 10, &out.buffer, 0), 0);
    EXPECT_EQ(out.at(0, 0), 99.0f);
    // A range running past the end reads up to the end.
    EXPECT_EQ(clip->read(30, 20, &out.buffer, 0), 10);
    EXPECT_EQ(out.at(0, 9), 49.0f);
    EXPECT_EQ(out.at(0, 10), 99.0f);
}

TEST(ClipRead, RegionsPlayOneAfterTheOtherWithTheirOwnSettings)
{
    MemoryFiles files;
    const QString mono = files.make("m.mem", 1, 400, [](int32_t, int32_t i) { return float(i); });
    const QString stereo =
        files.make("s.mem", 2, 100, [](int32_t c, int32_t i) { return c == 0 ? float(1000 + i) : -float(i); });
    ref_ptr<ClipDoc> clip(new ClipDoc());
    ASSERT_EQ(clip->_insertRegion(0, mono, 10, 50), 0);
    ASSERT_EQ(clip->_insertRegion(1, stereo, 0, 40), 0);
    ASSERT_EQ(clip->_insertRegion(2, mono, 100, 30), 0);
    ASSERT_EQ(clip->_setRegionReverse(1, true), 0);
    ASSERT_EQ(clip->_setRegionGain(1, 0.5f), 0);
    ASSERT_EQ(clip->_setRegionPitch(2, 2.0f), 0);
    ASSERT_EQ(clip->Length(), 120);
    ASSERT_EQ(clip->Channels, 2);

    for (int32_t block : {120, 7}) {
        SCOPED_TRACE(block);
        Frames out(120, 2);
        readClip(*clip, out, block);
        for (int32_t x = 0; x < 120; ++x) {
            float left;
            float right;
            if (x < 50) {
                left = right = float(10 + x); // mono copied into both channels
            } else if (x < 90) {
                const int32_t i = 39 - (x - 50); // reversed, half gain
                left = 0.5f * float(1000 + i);
                right = -0.5f * float(i);
            } else {
                left = right = float(100 + 2 * (x - 90)); // twice the speed
            }
            ASSERT_EQ(out.at(0, x), left) << x;
            ASSERT_EQ(out.at(1, x), right) << x;
        }
    }
}

TEST(ClipRead, CrossfadeBlendsBothSidesOfTheBorder)
{
    // Region A plays a[100 .. 400), B plays b[first .. first + 300); A's
    // crossfade reaches left frames before the border (B's lead-in) and right
    // frames after it (A's continuation). Lengths too long for the material
    // are shortened to it.
    MemoryFiles files;
    const QString a = files.make("a.mem", 1, 1000, [](int32_t, int32_t i) { return float(1000 + i); });
    const QString b = files.make("b.mem", 1, 1000, [](int32_t, int32_t i) { return -0.5f * float(i + 1); });
    struct Case {
        int32_t left, right, bFirst;
        int32_t effectiveLeft, effectiveRight;
    };
    const Case cases[] = {
        {64, 64, 200, 64, 64},
        {64, 64, 20, 20, 64}, // B has only 20 frames before its first frame
        {32, 96, 200, 32, 96},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.left << "/" << k.right << " from " << k.bFirst);
        ref_ptr<ClipDoc> clip(new ClipDoc());
        ASSERT_EQ(clip->_insertRegion(0, a, 100, 300), 0);
        ASSERT_EQ(clip->_insertRegion(1, b, k.bFirst, 300), 0);
        ASSERT_EQ(clip->_setRegionXFade(0, k.left, k.right, 0.0, 0.0, 0.0), 0);
        ASSERT_EQ(clip->Length(), 600); // the crossfade moves nothing

        const int32_t L = k.effectiveLeft;
        const int32_t R = k.effectiveRight;
        for (int32_t block : {600, 37, 1}) {
            SCOPED_TRACE(block);
            Frames out(600, 1);
            readClip(*clip, out, block);
            for (int32_t x = 0; x < 600; ++x) {
                const double ownA = 1000.0 + 100 + x;              // A and its continuation
                const double ownB = -0.5 * (k.bFirst + x - 300 + 1); // B and its lead-in
                double expected;
                if (x < 300 - L) {
                    expected = ownA;
                } else if (x >= 300 + R) {
                    expected = ownB;
                } else {
                    // The straight line through the border: half-way there.
                    const int32_t p = x - (300 - L);
                    const double u = p < L ? 0.5 * p / L : 0.5 + 0.5 * (p - L) / R;
                    expected = ownA * (1.0 - u) + ownB * u;
                }
                ASSERT_NEAR(out.at(0, x), expected, 2e-3) << x;
            }
        }
    }
}

TEST(ClipRead, StoredNegativeCrossfadeLengthsCountAsNone)
{
    // Crossfade lengths below 0 pass the fit checks (a stored document may
    // hold them); they read as 0, never as a negative part of the curve.
    MemoryFiles files;
    const QString a = files.make("a.mem", 1, 1000, [](int32_t, int32_t i) { return float(1000 + i); });
    const QString b = files.make("b.mem", 1, 1000, [](int32_t, int32_t i) { return -0.5f * float(i + 1); });
    struct Case {
        int32_t first[2], second[2]; // region 0's and region 1's lengths (left, right)
        int32_t sameFirst[2], sameSecond[2];
    };
    const Case cases[] = {
        {{-64, 64}, {0, 0}, {0, 64}, {0, 0}},
        {{64, -64}, {0, 0}, {64, 0}, {0, 0}},
        {{-100, 100}, {0, 0}, {0, 100}, {0, 0}},
        // Region 0's right part reaches no frames of region 1, so all of
        // region 1 is room for the next crossfade's left part.
        {{0, INT32_MIN}, {64, 64}, {0, 0}, {64, 64}},
    };
    auto makeClip = [&](const int32_t first[2], const int32_t second[2]) {
        ref_ptr<ClipDoc> clip(new ClipDoc());
        EXPECT_EQ(clip->_insertRegion(0, a, 100, 300), 0);
        EXPECT_EQ(clip->_insertRegion(1, b, 200, 300), 0);
        EXPECT_EQ(clip->_insertRegion(2, a, 500, 300), 0);
        EXPECT_EQ(clip->_setRegionXFade(0, first[0], first[1], 0.0, 0.0, 0.0), 0);
        EXPECT_EQ(clip->_setRegionXFade(1, second[0], second[1], 0.0, 0.0, 0.0), 0);
        return clip;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.first[0] << "/" << k.first[1] << " then " << k.second[0] << "/"
                                        << k.second[1]);
        ref_ptr<ClipDoc> stored = makeClip(k.first, k.second);
        ref_ptr<ClipDoc> same = makeClip(k.sameFirst, k.sameSecond);
        Frames got(900, 1);
        Frames expected(900, 1);
        readClip(*stored, got, 900);
        readClip(*same, expected, 900);
        for (int32_t x = 0; x < 900; ++x)
            ASSERT_EQ(got.at(0, x), expected.at(0, x)) << x;
    }
}

TEST(ClipRead, ReadExAppliesTheLevelsOnRequest)
{
    MemoryFiles files;
    const QString name = files.make("a.mem", 1, 100, [](int32_t, int32_t) { return 1.0f; });
    ref_ptr<ClipDoc> clip(new ClipDoc());
    ASSERT_EQ(clip->_insertRegion(0, name, 0, 100), 0);
    ASSERT_EQ(clip->_setGain(0.5f), 0);
    ASSERT_EQ(clip->_setFadeinLength(10), 0);
    Frames plain(20, 1);
    Frames levelled(20, 1);
    ReadOptions options;
    EXPECT_EQ(clip->readEx(0, 20, &plain.buffer, 0, options), 20);
    options.flags = ReadOptions::ApplyVolume;
    EXPECT_EQ(clip->readEx(0, 20, &levelled.buffer, 0, options), 20);
    EXPECT_EQ(plain.at(0, 5), 1.0f);
    EXPECT_FLOAT_EQ(levelled.at(0, 5), 0.25f); // half-way up the fade, half gain
    EXPECT_FLOAT_EQ(levelled.at(0, 15), 0.5f);

    // A failing level step answers no frames.
    clip->FadeinType = 9;
    EXPECT_EQ(clip->readEx(0, 20, &levelled.buffer, 0, options), 0);
}

TEST(ClipRead, NarrowBufferGetsOnlyItsOwnChannels)
{
    // A stereo file read into a one-channel buffer must not write past it.
    MemoryFiles files;
    const QString name = files.make("s.mem", 2, 50, [](int32_t c, int32_t i) { return float(c * 100 + i); });
    ref_ptr<ClipDoc> clip(new ClipDoc());
    ASSERT_EQ(clip->_insertRegion(0, name, 0, 50), 0);
    Frames out(50, 1);
    EXPECT_EQ(clip->read(0, 50, &out.buffer, 0), 50);
    EXPECT_EQ(out.at(0, 7), 7.0f);
}

} // namespace

} // namespace clipresampler_test
