// The drum voice's shared blocks: wave tables, looped sample reader, ladder
// filter and fastPow.
#include "DrumDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace drumdsp_test {

using namespace Zel::Q2::DrumDsp;

TEST(DrumDsp, SkewedSineMatchesTheReferenceAndIsOdd)
{
    const float reference[41] = {
        0,         -0.0769791, -0.154904, -0.23288,   -0.31008,  -0.385742, -0.45917,  -0.529729, -0.596846,
        -0.660005, -0.71875,   -0.772678, -0.82144,   -0.86474,  -0.90233,  -0.934012, -0.959634, -0.979088,
        -0.99231,  -0.999275,  -1,        -0.994537,  -0.982976, -0.965438, -0.94208,  -0.913086, -0.87867,
        -0.839073, -0.79456,   -0.74542,  -0.691964,  -0.634522, -0.57344,  -0.509083, -0.44183,  -0.37207,
        -0.300206, -0.226646,  -0.15181,  -0.0761191, 0};
    const float* t = skewedSine();
    for (int k = 0; k <= 40; ++k)
        EXPECT_NEAR(t[k * 125], reference[k], 0.0007f) << "entry " << k * 125;
    for (int i = 1; i < kTableSize; ++i)
        ASSERT_EQ(t[kTableSize - i], -t[i]) << i;
    EXPECT_EQ(t[5000], 0.0f);
    // Skewed: the first quarter falls faster than a sine.
    EXPECT_LT(t[1250], -std::sin(float(M_PI) / 4.0f) + 0.0f);
    const float* c = cubedSkewedSine();
    for (int i : {0, 777, 2500, 9999})
        EXPECT_FLOAT_EQ(c[i], t[i] * t[i] * t[i]);
}

TEST(DrumDsp, LookupInterpolatesAndWrapsRoundTheTable)
{
    const float* t = skewedSine();
    EXPECT_FLOAT_EQ(lookup(t, 0.0f), 0.0f);
    EXPECT_NEAR(lookup(t, 0.25f), -1.0f, 1e-4f);
    // 0.9999 lies between the last entry and entry 0.
    const float x = 0.9999f * 10000.0f;
    const float f = x - std::floor(x);
    EXPECT_NEAR(lookup(t, 0.9999f), (1.0f - f) * t[9999] + f * t[0], 1e-7f);
    EXPECT_NEAR(lookup(t, 1.25f), lookup(t, 0.25f), 1e-5f);
    // Rumble can drive a phase below 0 inside a block.
    EXPECT_NEAR(lookup(t, -0.25f), lookup(t, 0.75f), 1e-5f);
    EXPECT_NEAR(lookup(t, -0.00001f), lookup(t, 0.99999f), 1e-5f);
    EXPECT_FLOAT_EQ(wrapPhase(2.75f), 0.75f);
}

TEST(DrumDsp, LoopedReaderPlaysAtTheGivenSpeedAndLoops)
{
    const std::vector<int16_t> data = {0, 1000, 2000, 3000, 4000, -8000};
    LoopedSampleReader r;
    r.start(data.data(), int32_t(data.size()));
    for (int round = 0; round < 2; ++round)
        for (int16_t v : data)
            EXPECT_FLOAT_EQ(r.read(100.0f), float(v) / 32768.0f);

    r.start(data.data(), int32_t(data.size()));
    const float half[] = {0, 500, 1000, 1500, 2000, 2500};
    for (float v : half)
        EXPECT_FLOAT_EQ(r.read(50.0f), v / 32768.0f);

    // Inside the last frame the reader leads towards frame 0.
    r.start(data.data(), int32_t(data.size()));
    r.position = 5.5f;
    EXPECT_FLOAT_EQ(r.read(100.0f), (-8000.0f * 0.5f + 0.0f * 0.5f) / 32768.0f);
    EXPECT_FLOAT_EQ(r.position, 0.5f);

    LoopedSampleReader none;
    none.start(nullptr, 0);
    EXPECT_EQ(none.read(100.0f), 0.0f);
    EXPECT_EQ(none.position, 0.0f);
}

TEST(DrumDsp, LadderFilterMixAndEnvelope)
{
    DrumLadderFilter dry;
    dry.setup(44100.0f, 0, 0.5f, 0.8f, 0.5f, 1.0f, false, 0.0f);
    dry.updateCoefficients();
    for (float x : {0.3f, -0.9f, 5.0f, 0.0f}) {
        float l = x, r = -x;
        dry.process(l, r, true);
        EXPECT_EQ(l, x);
        EXPECT_EQ(r, -x);
    }

    // The envelope starts at 1, moves towards 0.5 for one frame, then decays.
    DrumLadderFilter f;
    f.setup(44100.0f, 0, 0.5f, 0.0f, 0.5f, 1.0f, true, 1.0f);
    const float rate = 1.0f - std::exp(-std::exp(6.0f - 4.0f) / 44100.0f);
    EXPECT_EQ(f.envelopeValue(), 1.0f);
    float l = 0.0f, r = 0.0f;
    f.process(l, r, true);
    const float first = 1.0f + (0.5f - 1.0f) * rate;
    EXPECT_FLOAT_EQ(f.envelopeValue(), first);
    f.process(l, r, true);
    EXPECT_FLOAT_EQ(f.envelopeValue(), first - first * rate);
    f.process(l, r, false);
    EXPECT_FLOAT_EQ(f.envelopeValue(), first - first * rate);
}

TEST(DrumDsp, LadderFilterIsASaturatingLowPass)
{
    // Mono, tap 0, mix 1, cutoff 1: a low-pass whose output stays bounded
    // however hard it is driven, and that passes a slow signal.
    DrumLadderFilter f;
    f.setup(44100.0f, 0, 1.0f, 0.0f, 0.5f, 0.0f, true, 1.0f);
    f.updateCoefficients();
    float peak = 0.0f;
    for (int i = 0; i < 4000; ++i) {
        float l = (i / 50) % 2 ? 100.0f : -100.0f, r = 7.0f;
        f.process(l, r, true);
        EXPECT_EQ(l, r);
        peak = std::max(peak, std::fabs(l));
    }
    // The shaped input stays within 4/3; the stages ring a little above it.
    EXPECT_LT(peak, 2.0f);
    EXPECT_GT(peak, 1.0f);
    // A low cutoff removes a high tone.
    DrumLadderFilter low;
    low.setup(44100.0f, 0, 0.2f, 0.0f, 0.5f, 0.0f, false, 1.0f);
    low.updateCoefficients();
    float highPeak = 0.0f;
    for (int i = 0; i < 4000; ++i) {
        float l = i % 2 ? 0.5f : -0.5f, r = l;
        low.process(l, r, false);
        if (i > 2000)
            highPeak = std::max(highPeak, std::fabs(l));
    }
    EXPECT_LT(highPeak, 1e-3f);
}

TEST(DrumDsp, FastPowIsWithinOnePercent)
{
    EXPECT_NEAR(fastPow(8.0f, 1.0f / 3.0f), 2.0f, 0.02f);
    for (float x : {0.01f, 0.5f, 3.0f, 1000.0f, 13955.0f})
        EXPECT_NEAR(fastPow(x, 0.0f), 1.0f, 0.01f) << x;
    for (float x : {0.3f, 2.0f, 50.0f, 9000.0f})
        for (float p : {1.0f, 1.5f, 2.0f, -0.5f})
            EXPECT_NEAR(fastPow(x, p) / std::pow(x, p), 1.0f, 0.01f) << x << " " << p;
}

} // namespace drumdsp_test
