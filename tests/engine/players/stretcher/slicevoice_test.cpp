#include "SliceVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace slicevoice_test {

using Zel::Q2::SliceVoice;

namespace {

// A mono float reader over data with one head at a frame.
SliceVoice monoReader(const std::vector<float>& data, int32_t frame, int32_t endFrame, int32_t loop = 0)
{
    SliceVoice v;
    v.setData(data.data(), 32);
    v.channels = 1;
    v.endFrame = endFrame;
    v.loopLength = loop;
    v.posA1 = v.posA2 = v.posB1 = v.posB2 = frame;
    v.checkRange = true;
    v.setCurve(0.0f, v.scale);
    return v;
}

std::vector<float> squares(int n)
{
    std::vector<float> d(size_t(n), 0.0f);
    for (int i = 0; i < n; ++i)
        d[size_t(i)] = float(i * i) * 0.01f;
    return d;
}

TEST(SliceVoiceReader, ReadsFramesEndsAndWrapsHeadsAsTabled)
{
    const std::vector<float> d = squares(16);
    float out[8];
    float right[8];
    constexpr float kSentinel = 123.0f;

    // First frame: 0.25 f[i] + 0.75 f[i+1]; the head then stands at i+1, fraction 0.
    {
        SliceVoice v = monoReader(d, 3, 16);
        ASSERT_EQ(v.render(out, right, 1, 1.0f), 1);
        EXPECT_FLOAT_EQ(out[0], 0.25f * d[3] + 0.75f * d[4]);
        EXPECT_EQ(v.posA1, 4);
        EXPECT_EQ(v.fracA1, 0.0f);
    }
    // A forward head without a loop ends on arriving at the last frame, which
    // is never a left point: from frame 3 of 6 one frame is written.
    {
        SliceVoice v = monoReader(d, 3, 6);
        std::fill(out, out + 8, kSentinel);
        EXPECT_EQ(v.render(out, right, 8, 1.0f), 1);
        EXPECT_TRUE(v.ended);
        EXPECT_EQ(out[1], kSentinel);
    }
    // A backward pair ends at index 0, or wraps there with a loop.
    for (int32_t loop : {0, 4}) {
        SliceVoice v = monoReader(d, 2, 16, loop);
        v.stepA = v.stepB = -1;
        const int32_t written = v.render(out, right, 8, 1.0f);
        EXPECT_EQ(written, loop ? 8 : 1) << loop;
        EXPECT_EQ(v.ended, loop == 0);
        // Frame 0: reads at 1.5 (between 2 and 1) and at 1.0.
        EXPECT_FLOAT_EQ(out[0], 0.5f * (0.5f * d[2] + 0.5f * d[1] + d[1]));
    }
    // A crossfade of 0.25 per frame from -0.5 writes 3 frames (-0.25, 0,
    // 0.25), promotes the incoming pair and leaves the phase at -0.75.
    {
        SliceVoice v = monoReader(d, 2, 16);
        v.posB1 = v.posB2 = 9;
        v.fadeRate = 0.25f;
        EXPECT_EQ(v.render(out, right, 8, 1.0f), 3);
        EXPECT_FLOAT_EQ(v.phase, -0.75f);
        EXPECT_EQ(v.posA1, 9 + 3); // B1 moved three frames, then became A1
        EXPECT_TRUE(v.checkRange);
        // The middle frame weighs both pairs equally (cubic curve: 0.5 each).
        const float a = 0.5f * d[3] + 0.5f * d[4] + d[4];
        const float b = 0.5f * d[10] + 0.5f * d[11] + d[11];
        EXPECT_NEAR(out[1], 0.5f * 0.5f * a + 0.5f * 0.5f * b, 1e-6f);
        v.render(out, right, 1, 1.0f);
        EXPECT_FLOAT_EQ(v.phase, -0.5f);
    }
    // Shape 1 meets at 0.7071 Z in the middle; both shapes run from (1, 0) to (0, 1).
    for (float c : {0.0f, 1.0f}) {
        SliceVoice v;
        v.setCurve(c, 2.0f);
        EXPECT_NEAR(v.outgoingWeight(-0.5f), 2.0f, 1e-3f);
        EXPECT_NEAR(v.incomingWeight(-0.5f), 0.0f, 1e-3f);
        EXPECT_NEAR(v.outgoingWeight(0.5f), 0.0f, 1e-3f);
        EXPECT_NEAR(v.incomingWeight(0.5f), 2.0f, 1e-3f);
        EXPECT_NEAR(v.outgoingWeight(0.0f), c == 1.0f ? 0.7071f * 2.0f : 1.0f, 1e-4f);
        EXPECT_FLOAT_EQ(v.outgoingWeight(0.0f), v.incomingWeight(0.0f));
    }
    // A range check with a head at its boundary ends the reader unwritten.
    {
        SliceVoice v = monoReader(d, 3, 16);
        v.posB2 = 15;
        std::fill(out, out + 8, kSentinel);
        EXPECT_EQ(v.render(out, right, 8, 1.0f), 0);
        EXPECT_TRUE(v.ended);
        EXPECT_EQ(out[0], kSentinel);
    }
}

TEST(SliceVoiceReader, LoopWrapsHeadsAndClampsAtZero)
{
    const std::vector<float> d = squares(16);
    SliceVoice v = monoReader(d, 0, 10, 4);
    v.posA1 = 9;
    EXPECT_TRUE(v.wrapHead(1));
    EXPECT_EQ(v.posA1, 5);
    v.loopLength = 40;
    v.posB2 = 9;
    EXPECT_TRUE(v.wrapHead(4));
    EXPECT_EQ(v.posB2, 0);
    v.loopLength = 0;
    EXPECT_FALSE(v.wrapHead(2));
    EXPECT_TRUE(v.ended);
    // A looping reader keeps producing past the end of its region.
    SliceVoice looping = monoReader(d, 0, 10, 6);
    std::vector<float> out(200), right(200);
    EXPECT_EQ(looping.render(out.data(), right.data(), 200, 1.7f), 200);
    EXPECT_FALSE(looping.ended);
    EXPECT_LT(looping.posA1, 9);
}

TEST(SliceVoiceReader, StereoReadsBothChannelsFromInterleavedFrames)
{
    std::vector<float> d;
    for (int i = 0; i < 12; ++i) {
        d.push_back(float(i));
        d.push_back(-float(i) * 2.0f);
    }
    SliceVoice v = monoReader(d, 4 * 2, 12);
    v.channels = 2;
    v.stepA = v.stepB = 2;
    float left[2], right[2];
    ASSERT_EQ(v.render(left, right, 2, 1.0f), 2);
    EXPECT_FLOAT_EQ(left[0], 0.25f * 4 + 0.75f * 5);
    EXPECT_FLOAT_EQ(right[0], -2.0f * (0.25f * 4 + 0.75f * 5));
    EXPECT_EQ(v.posA1, 6 * 2);
}

// The same signal as float, 16-bit and packed 24-bit data reads alike.
TEST(SliceVoiceReader, FloatShortAndPackedDataReadAlike)
{
    constexpr int kFrames = 4000;
    std::vector<float> f(kFrames);
    std::vector<int16_t> s(kFrames);
    std::vector<uint8_t> p(size_t(kFrames) * 3);
    for (int i = 0; i < kFrames; ++i) {
        const double x = 0.8 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0) + 0.1 * std::sin(0.37 * i);
        f[size_t(i)] = float(x);
        s[size_t(i)] = int16_t(std::lround(x * 32767.0));
        const int32_t v = int32_t(std::lround(x * 8388607.0));
        std::memcpy(&p[size_t(i) * 3], &v, 3); // little-endian host
    }
    std::vector<float> outs[3];
    const void* data[3] = {f.data(), s.data(), p.data()};
    const int bits[3] = {32, 16, 24};
    for (int k = 0; k < 3; ++k) {
        SliceVoice v;
        v.setData(data[k], bits[k]);
        v.endFrame = kFrames;
        v.loopLength = 1000;
        v.checkRange = true;
        v.setCurve(1.0f, v.scale);
        v.fadeRate = 0.01f;
        v.posB1 = v.posB2 = 700;
        std::vector<float> out(3000), right(3000);
        int32_t done = 0;
        while (done < 3000) {
            done += v.render(out.data() + done, right.data() + done, 3000 - done, 0.83f);
            v.posB1 = v.posB2 = (done * 7) % 2000;
            v.fracB1 = v.fracB2 = 0.0f;
        }
        outs[k] = out;
    }
    double err16 = 0.0, err24 = 0.0, power = 0.0;
    for (size_t i = 0; i < outs[0].size(); ++i) {
        power += double(outs[0][i]) * outs[0][i];
        err16 += std::pow(double(outs[1][i] - outs[0][i]), 2.0);
        err24 += std::pow(double(outs[2][i] - outs[0][i]), 2.0);
    }
    EXPECT_GT(power, 1.0);
    EXPECT_LT(10.0 * std::log10(err16 / power), -80.0);
    EXPECT_LT(10.0 * std::log10(err24 / power), -80.0);
}

} // namespace

} // namespace slicevoice_test
