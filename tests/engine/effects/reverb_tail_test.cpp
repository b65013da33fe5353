#include "AllocationCounter.h"
#include "ReverbCurves.h"
#include "ReverbTail.h"
#include "reverb_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace reverb_tail_test {

using namespace Zel::Q2;
using reverb_test::impulse;
using reverb_test::noise;
using reverb_test::peak;

namespace {

void setImmediately(ReverbTail& tail, float roomSize, float density)
{
    tail.setDeferred(false);
    tail.setRoomSize(roomSize);
    tail.setDensity(density);
    tail.setDeferred(true);
}

// Runs a and b in place in blocks.
void run(ReverbTail& tail, std::vector<float>& a, std::vector<float>& b, int32_t block = 256)
{
    const int32_t length = int32_t(a.size());
    for (int32_t start = 0; start < length; start += block)
        tail.process(a.data() + start, b.data() + start, std::min(block, length - start));
}

// Seconds until the 10 ms RMS of the output stays 60 dB below its loudest.
double decayTime(float mainDecay)
{
    ReverbTail tail;
    tail.init(44100.0f);
    tail.setMainDecay(mainDecay);
    const int32_t length = 44100 * 4;
    std::vector<float> a = impulse(length), b = impulse(length);
    run(tail, a, b);
    std::vector<double> rms;
    for (int32_t start = 0; start + 441 <= length; start += 441) {
        double sum = 0.0;
        for (int32_t i = start; i < start + 441; ++i)
            sum += double(a[size_t(i)]) * a[size_t(i)] + double(b[size_t(i)]) * b[size_t(i)];
        rms.push_back(std::sqrt(sum / 882.0));
    }
    double loudest = 0.0;
    for (double r : rms)
        loudest = std::max(loudest, r);
    size_t last = 0;
    for (size_t w = 0; w < rms.size(); ++w)
        if (rms[w] >= loudest * 1e-3)
            last = w;
    return double(last + 1) * 0.01;
}

} // namespace

TEST(ReverbTail, DecaysSetTheLoopGainOfEachBand)
{
    const struct {
        float main, low, high;
        float lowBand, fullBand, highBand; // main + correction for the outer bands
    } rows[] = {
        {1.0f, 0.5f, 0.5f, 0.7f, 0.7f, 0.7f},   // +0 %: 0.7 per band, below unity with the rotation
        {0.5f, 0.0f, 0.5f, 0.0f, 0.35f, 0.35f}, // low -100 % takes the low band out
        {0.5f, 1.0f, 0.0f, 0.7f, 0.35f, 0.0f},  // +100 % gives 0.7 whatever the main decay
        {0.2f, 1.0f, 1.0f, 0.7f, 0.14f, 0.7f},
        {0.0f, 0.75f, 0.25f, 0.35f, 0.0f, 0.0f},
    };
    for (const auto& row : rows) {
        ReverbTail tail;
        tail.setMainDecay(row.main);
        tail.setLowDecay(row.low);
        tail.setHighDecay(row.high);
        SCOPED_TRACE(testing::Message() << row.main << " " << row.low << " " << row.high);
        EXPECT_NEAR(tail.mainLoopGain(), row.fullBand, 1e-6f);
        EXPECT_NEAR(tail.mainLoopGain() + tail.lowCorrection(), row.lowBand, 1e-6f);
        EXPECT_NEAR(tail.mainLoopGain() + tail.highCorrection(), row.highBand, 1e-6f);
    }
}

TEST(ReverbTail, LongerMainDecayRingsLonger)
{
    const double shortTime = decayTime(0.1f);
    const double middleTime = decayTime(0.3f);
    const double longTime = decayTime(0.5f);
    EXPECT_LT(shortTime, middleTime);
    EXPECT_LT(middleTime, longTime);
    EXPECT_GT(longTime, 1.0);
    EXPECT_LT(longTime, 3.9) << "still ringing at the end of the run";
}

// Ambience 0 hears this sample's mid-chain taps, 100 % last sample's chain
// ends.
TEST(ReverbTail, AmbienceChoosesMidTapsOrChainEnds)
{
    // Sections 1-3 pass -g v at once: (-0.7)(-0.6)(-0.5) = -0.21 per chain;
    // all six give +0.00504 one sample later.
    for (float ambience : {0.0f, 1.0f}) {
        ReverbTail tail;
        tail.init(44100.0f);
        tail.setAmbience(ambience);
        std::vector<float> a = impulse(4), b(4, 0.0f);
        tail.process(a.data(), b.data(), 4);
        SCOPED_TRACE(ambience);
        if (ambience == 0.0f) {
            EXPECT_NEAR(a[0], -0.42f, 1e-6f);
        } else {
            EXPECT_NEAR(a[0], 0.0f, 1e-7f) << "the chain ends of the sample before are still 0";
            EXPECT_NEAR(a[1], 0.01008f, 1e-6f);
        }
        EXPECT_NEAR(b[0], 0.0f, 1e-7f) << "the right chains get no input";
    }
    ReverbTail tail;
    tail.setAmbience(0.0f);
    EXPECT_EQ(tail.midTapWeight(), 1.0f);
    EXPECT_EQ(tail.endWeight(), reverbFadeLaw(1.0f));
}

TEST(ReverbTail, RoomSizeScalesEverySectionDelay)
{
    ReverbTail tail;
    tail.init(48000.0f);
    // Lines of 2 + trunc(rate * longest time), within float rounding.
    for (int32_t c = 0; c < ReverbTail::kChains; ++c)
        EXPECT_NEAR(tail.chain(c).size, 2 + ReverbTail::kChainSamples[c][5], 1) << c;

    // 100 %: about the listed samples at 48 kHz.
    for (int32_t c = 0; c < ReverbTail::kChains; ++c)
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k)
            EXPECT_NEAR(tail.chain(c).delays[k], ReverbTail::kChainSamples[c][k], 1) << c << " " << k;

    // 0 %: 1 + trunc(rate * 0.01 * time).
    setImmediately(tail, 0.0f, 1.0f);
    const int32_t smallest[ReverbTail::kChains][ReverbDelayBank::kSections] = {
        {5, 8, 11, 16, 24, 35},
        {6, 8, 12, 17, 25, 37},
        {7, 10, 15, 22, 32, 47},
        {8, 11, 17, 24, 36, 52},
    };
    for (int32_t c = 0; c < ReverbTail::kChains; ++c)
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k)
            EXPECT_EQ(tail.chain(c).delays[k], smallest[c][k]) << c << " " << k;

    // Below 32 kHz the network runs as at 32 kHz.
    ReverbTail slow;
    slow.init(22050.0f);
    EXPECT_EQ(slow.sampleRate(), 32000.0f);
    EXPECT_NEAR(slow.chain(3).size, 2 + 3452, 1);
}

TEST(ReverbTail, DensityScalesTheAllpassGains)
{
    ReverbTail tail;
    setImmediately(tail, 1.0f, 0.5f);
    for (int32_t c = 0; c < ReverbTail::kChains; ++c)
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k)
            EXPECT_FLOAT_EQ(tail.chain(c).gains[k], 0.5f * ReverbTail::kSectionGains[k]);
}

// A density change while running drains the network, swaps at near
// silence and fades the new density in: about 20 ms of near silence.
TEST(ReverbTail, DensityChangeMutesTheTailAroundTheSwap)
{
    ReverbTail tail;
    tail.init(44100.0f);
    const int32_t block = 64;
    std::vector<float> a = noise(44100, 1), b = noise(44100, 2);
    run(tail, a, b, block);
    const float steady = peak(a, 22050);

    tail.setDensity(0.4f);
    EXPECT_EQ(tail.appliedDensity(), 1.0f);
    std::vector<float> outL, outR;
    int32_t swapAt = -1;
    zel::Random15 random(3);
    for (int32_t n = 0; n < 60; ++n) {
        std::vector<float> l(block), r(block);
        for (int32_t i = 0; i < block; ++i) {
            l[size_t(i)] = 0.5f * random.nextBipolar();
            r[size_t(i)] = 0.5f * random.nextBipolar();
        }
        tail.process(l.data(), r.data(), block);
        outL.insert(outL.end(), l.begin(), l.end());
        outR.insert(outR.end(), r.begin(), r.end());
        if (swapAt < 0 && tail.appliedDensity() == 0.4f) {
            swapAt = int32_t(outL.size());
            EXPECT_FLOAT_EQ(tail.changeFade().fadeGain(), 0.00001f) << "swapped at the fade's floor";
        }
    }
    ASSERT_GT(swapAt, 0);
    // The fade starts after the first block; the swap waits for the end of
    // the block in which the ramp reached 0 (884 samples later).
    EXPECT_EQ(swapAt, block + 14 * block);
    EXPECT_FLOAT_EQ(tail.chain(2).gains[0], 0.4f * 0.7f);
    EXPECT_FALSE(tail.hasPendingWork());

    // The 20 ms before the swap fall to at least 30 dB below the steady
    // level, and the new density fades in.
    const size_t swap = size_t(swapAt);
    EXPECT_LT(peak(outL, swap - 64, swap), steady * 0.03f);
    EXPECT_LT(peak(outR, swap - 64, swap), steady * 0.03f);
    EXPECT_GT(peak(outL, swap - 884, swap - 700), 4.0f * peak(outL, swap - 128, swap));
    EXPECT_GT(peak(outL, outL.size() - 512), steady * 0.2f);
}

TEST(ReverbTail, ClearKeepsBandStatesAndChainOutputs)
{
    ReverbTail tail;
    tail.init(44100.0f);
    std::vector<float> a = noise(8000, 4), b = noise(8000, 5);
    run(tail, a, b);
    float outputs[ReverbTail::kChains], bands[2][ReverbTail::kChains];
    for (int32_t j = 0; j < ReverbTail::kChains; ++j) {
        outputs[j] = tail.chainOutput(j);
        bands[0][j] = tail.bandState(0, j);
        bands[1][j] = tail.bandState(1, j);
        ASSERT_NE(outputs[j], 0.0f);
    }

    EXPECT_NO_ALLOCATION(tail.clear());
    for (int32_t j = 0; j < ReverbTail::kChains; ++j) {
        EXPECT_EQ(tail.chainOutput(j), outputs[j]);
        EXPECT_EQ(tail.bandState(0, j), bands[0][j]);
        EXPECT_EQ(tail.bandState(1, j), bands[1][j]);
        const ReverbDelayBank& chain = tail.chain(j);
        EXPECT_EQ(chain.writeIndex, 0);
        for (int32_t k = 0; k < ReverbDelayBank::kSections; ++k)
            EXPECT_EQ(peak(std::vector<float>(chain.data[k], chain.data[k] + chain.size + 1)), 0.0f);
    }
    EXPECT_EQ(tail.changeFade().fadeGain(), 0.0f);

    // The old feedback that survives is small and dies away.
    std::vector<float> quietL(44100, 0.0f), quietR(44100, 0.0f);
    run(tail, quietL, quietR);
    EXPECT_LT(peak(quietL), peak(a, 4000) * 0.5f);
    EXPECT_LT(peak(quietL, 40000), 0.01f * peak(quietL));
}

} // namespace reverb_tail_test
