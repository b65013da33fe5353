// The waveform overview: min/max pairs per 40 frames and their rendering.
#include "BeatSignals.h"
#include "WaveformOverview.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace waveformoverview_test {

using namespace Zel::Q2;
using beattest::makeSample;

namespace {

// This builds a mono 32-bit float sample at 44100 by default.
std::unique_ptr<Sample> floatSample(std::vector<float> x, int channels = 1)
{
    return std::unique_ptr<Sample>(makeSample(x, channels, 32, 44100.0));
}

} // namespace

// Each pair covers 40 frames, rounded up (100 frames give 3 pairs). The gain is 1 / sqrt(peak)
// with the peak floored at 0.001: a peak of 0.25 gives 2, and 0.5 gives sqrt(2).
TEST(WaveformOverview, PairsAndGainFollowTheSampleValues)
{
    struct Case {
        const char* what;
        std::vector<float> values;
        int channels;
        int32_t pairs;
        float gain;
        std::vector<PeakPair> first; // the leading pairs expected
    };
    std::vector<float> quarter(100, 0.0f);
    quarter[10] = 0.25f;
    quarter[50] = -0.125f;
    std::vector<float> full(80, 0.0f);
    full[3] = -1.0f;
    full[4] = 1.0f;
    full[45] = -1.5f;
    full[46] = 1.5f;
    std::vector<float> overlap(80, 0.0f);
    overlap[40] = 0.5f; // first sample of block 1, also read by block 0
    const Case cases[] = {
        {"silent", std::vector<float>(120, 0.0f), 1, 3, 1.0f / std::sqrt(0.001f), {{0, 0}, {0, 0}, {0, 0}}},
        {"peak 0.25", quarter, 1, 3, 2.0f, {{0, 16382}, {-8190, 0}, {0, 0}}},
        {"full scale", full, 1, 2, 1.0f / std::sqrt(1.5f), {{-26754, 26754}, {-26754, 26754}}},
        {"blocks overlap by one", overlap, 1, 2, std::sqrt(2.0f), {{0, 23169}, {0, 23169}}},
        {"stereo blocks of 80 values", std::vector<float>(400, 0.0f), 2, 5, 1.0f / std::sqrt(0.001f), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sample = floatSample(c.values, c.channels);
        WaveformOverview o(*sample, nullptr);
        ASSERT_EQ(o.peakCount, c.pairs);
        EXPECT_FLOAT_EQ(o.gain, c.gain);
        for (size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_EQ(o.peaks[i].min, c.first[i].min) << i;
            EXPECT_EQ(o.peaks[i].max, c.first[i].max) << i;
        }
    }
}

// Float, 16-bit and 24-bit data all give 200 / 40 = 5 pairs and a gain of about 1.
TEST(WaveformOverview, FullScaleFloatAndIntegerDataGiveTheSamePairs)
{
    // -1 and 1 become -32767 and 32767 (gain 1 at peak 1).
    std::vector<float> x(200, 0.0f);
    x[7] = -1.0f;
    x[8] = 1.0f;
    x[90] = 0.5f;
    for (int bits : {32, 16, 24}) {
        SCOPED_TRACE(bits);
        std::unique_ptr<Sample> s(makeSample(x, 1, bits, 44100.0));
        WaveformOverview o(*s, nullptr);
        ASSERT_EQ(o.peakCount, 5);
        EXPECT_NEAR(o.gain, 1.0f, 1e-4f);
        EXPECT_EQ(o.peaks[0].min, bits == 24 ? -32768 : -32767); // 24-bit -1 is one step below
        EXPECT_EQ(o.peaks[0].max, 32767);
        // Pair 2 covers frame 90, whose value of 0.5 scales to about 16383.
        EXPECT_NEAR(o.peaks[2].max, 16383, 1);
    }
}

// A 0.5 sine over 4000 frames gives 100 pairs and a gain of about sqrt(2), so its peaks draw near
// ±23169.
TEST(WaveformOverview, RenderFromPairsAndFromTheSample)
{
    std::vector<float> x(4000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(0.5 * std::sin(double(i) * 0.01));
    auto sample = floatSample(x);
    WaveformOverview o(*sample, nullptr);
    ASSERT_EQ(o.peakCount, 100);
    const float gain = o.gain;
    EXPECT_NEAR(gain, std::sqrt(2.0f), 1e-3f);

    // From the pairs: each column covers its pairs; height 65536 keeps the scale.
    std::vector<PeakPair> out(10, PeakPair{1, 1});
    o.render(0.0f, 1.0f, 65536, 10, out.data());
    int32_t top = -32768, bottom = 32767;
    for (const PeakPair& p : out) {
        EXPECT_LE(p.min, p.max);
        top = std::max<int32_t>(top, p.max);
        bottom = std::min<int32_t>(bottom, p.min);
    }
    EXPECT_NEAR(top, 0.5 * 32767 * gain, 2.0);
    EXPECT_NEAR(bottom, -0.5 * 32767 * gain, 2.0);

    // More columns than pairs in view: the sample's own values.
    std::vector<PeakPair> zoom(50, PeakPair{1, 1});
    const float start = 0.25f, width = 0.01f; // 40 frames over 50 columns
    // A start of 0.25 is frame 1000. When there are fewer frames than columns, columns read the
    // sample scaled by gain × height / 2.
    o.render(start, width, 1000, 50, zoom.data());
    const float scale = gain * 0.5f * 1000.0f;
    EXPECT_EQ(zoom[0].min, int16_t(std::trunc(x[1000] * scale)));
    EXPECT_EQ(zoom[0].max, int16_t(std::trunc(x[1000] * scale)));
    // Each column starts one frame before the previous end and shows at
    // least that frame.
    int32_t previousEnd = 1001;
    for (size_t i = 1; i < zoom.size(); ++i) {
        const int32_t end = 1000 + int32_t(4000.0f * width * (1.0f / 50.0f) * float(i));
        const int32_t from = previousEnd - 1;
        float lo = 1e9f, hi = -1e9f;
        for (int32_t k = from; k < std::max(end, from + 1); ++k) {
            lo = std::min(lo, x[size_t(k)]);
            hi = std::max(hi, x[size_t(k)]);
        }
        EXPECT_EQ(zoom[i].min, int16_t(std::trunc(lo * scale))) << i;
        EXPECT_EQ(zoom[i].max, int16_t(std::trunc(hi * scale))) << i;
        previousEnd = end;
    }
}

// The 16-bit value 0.004 is stored as 131. Scaled by 20 / 65536 and a gain near 15.8, it draws at
// about 0.63, which must show as 1 rather than 0.
TEST(WaveformOverview, SixteenBitZoomRoundsSmallValuesAwayFromZero)
{
    std::vector<float> x(400, 0.0f);
    x[200] = 0.004f; // times height 20 / 65536 and gain: below one pixel
    x[201] = -0.004f;
    std::unique_ptr<Sample> s(makeSample(x, 1, 16, 44100.0));
    WaveformOverview o(*s, nullptr);
    std::vector<PeakPair> out(40);
    // A start of 0.5 is frame 200. The 20 frames covered are spread over 40 columns.
    o.render(0.5f, 0.05f, 20, 40, out.data()); // 20 frames, 40 columns
    const float v = std::round(0.004f * 32767.0f) * 20.0f / 65536.0f * o.gain;
    ASSERT_LT(v, 1.0f);
    ASSERT_GE(v, 0.5f);
    EXPECT_EQ(out[0].max, 1);
    EXPECT_EQ(out[0].min, 1);
    bool negative = false;
    for (const PeakPair& p : out)
        negative |= p.min == -1;
    // Frame 201's -0.004 must appear as -1 in some column.
    EXPECT_TRUE(negative);
}

// A constant 0.3 at height 200 draws at about ±55, so any value outside ±100 or the 7 fill would
// show bad reads.
TEST(WaveformOverview, RenderStaysInsideThePairsAndFrames)
{
    std::vector<float> x(1000, 0.3f);
    auto sample = floatSample(x);
    WaveformOverview o(*sample, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float start, width;
        int32_t columns;
    };
    // Outside 0..1 and NaN are limited; ASan sees any read past the end.
    for (const Case& c : {Case{1.0f, 1.0f, 5}, Case{2.0f, 0.5f, 5}, Case{-1.0f, 3.0f, 5}, Case{nan, nan, 5},
                          Case{0.9f, 1.0f, 20}, Case{1.0f, 0.001f, 300}, Case{0.999f, 1.0f, 300}}) {
        SCOPED_TRACE(c.start);
        std::vector<PeakPair> out(size_t(c.columns), PeakPair{7, 7});
        o.render(c.start, c.width, 200, c.columns, out.data());
        for (const PeakPair& p : out) {
            EXPECT_GE(p.min, -100);
            EXPECT_LE(p.max, 100);
        }
    }
}

// An empty sample has no pairs, and render() writes nothing.
TEST(WaveformOverview, EmptySamplesLeaveTheOutputUntouched)
{
    std::unique_ptr<Sample> empty(makeSample({}, 1, 32, 44100.0));
    WaveformOverview o(*empty, nullptr);
    EXPECT_EQ(o.peakCount, 0);
    std::vector<PeakPair> out(4, PeakPair{3, 4});
    o.render(0.0f, 1.0f, 100, 4, out.data());
    for (const PeakPair& p : out) {
        EXPECT_EQ(p.min, 3);
        EXPECT_EQ(p.max, 4);
    }
}

// The overview record goes to the head of the metadata chain, ahead of the existing 'Othr' record.
// A second lookup returns the same record, and its getData answers null with size 0.
TEST(WaveformOverview, OneRecordPerSampleAtTheHeadOfItsChain)
{
    auto sample = floatSample(std::vector<float>(100, 0.1f));
    sample->addMetadata(new Sample::Metadata(int32_t(zel::fourCC("Othr"))));
    WaveformOverview* o = findOrMakeWaveformOverview(*sample);
    EXPECT_EQ(sample->metadata, o);
    EXPECT_EQ(uint32_t(o->id), zel::fourCC("WfOv"));
    ASSERT_NE(o->next, nullptr);
    EXPECT_EQ(uint32_t(o->next->id), zel::fourCC("Othr"));
    EXPECT_EQ(findOrMakeWaveformOverview(*sample), o);
    int tag = 0, size = -1;
    EXPECT_EQ(o->getData(&tag, &size), nullptr);
    EXPECT_EQ(uint32_t(tag), zel::fourCC("WfOv"));
    EXPECT_EQ(size, 0);
}

} // namespace waveformoverview_test
