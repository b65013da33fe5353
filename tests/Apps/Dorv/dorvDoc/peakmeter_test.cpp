// Channel peak meters: hold and decay, the four-sample loop against the
// step rule, silence, and meter lists over blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "dorvDoc/PeakMeter.h"
#include "zelRandom.h"

namespace peakmeter_test {

namespace {

// Settings shared by the decay and integer-power tests: 144000 hold frames and the decay factor.
constexpr PeakMeter::Settings kStart{144000, 0.9999360413484142};

// The step rule, one sample at a time, as written down.
void reference(PeakMeter& m, const std::vector<float>& x, const PeakMeter::Settings& s)
{
    // The peak only rises. A new peak resets the held peak, the level and the hold. A value at or
    // above the held peak raises the held peak and the level. Otherwise the level follows the
    // value up or decays, and the hold counts down. When the hold runs out, the held peak drops to
    // the level.
    for (float f : x) {
        const double v = std::fabs(double(f));
        if (v >= m.peak) {
            m.peak = m.heldPeak = m.level = v;
            m.hold = s.holdFrames;
        } else if (v >= m.heldPeak) {
            m.heldPeak = m.level = v;
            m.hold = s.holdFrames;
        } else {
            m.level = v >= m.level ? v : m.level * s.decayFactor;
            m.hold -= 1;
            if (m.hold <= 0) {
                m.heldPeak = m.level;
                m.hold = s.holdFrames;
            }
        }
    }
    // The negated test also turns a NaN level into 0.
    if (!(m.level >= 1e-10))
        m.level = 0.0;
}

// With a hold of 100, one sample of 0.5 and 99 zeros leave one hold frame. The next zero sets the
// held peak to the level and reloads the hold, while the peak stays 0.5.
TEST(PeakMeter, HoldsThePeakThenFallsBackToTheLevel)
{
    const PeakMeter::Settings s{100, 0.99};
    PeakMeter m;
    const float half = 0.5f;
    m.process(&half, 1, s);
    EXPECT_EQ(m.peak, 0.5);
    EXPECT_EQ(m.heldPeak, 0.5);
    EXPECT_EQ(m.level, 0.5);
    EXPECT_EQ(m.hold, 100);
    const std::vector<float> zeros(99, 0.0f);
    m.process(zeros.data(), 99, s);
    EXPECT_EQ(m.heldPeak, 0.5); // one frame of hold left
    EXPECT_DOUBLE_EQ(m.level, 0.5 * std::pow(0.99, 99));
    const float zero = 0.0f;
    m.process(&zero, 1, s);
    EXPECT_DOUBLE_EQ(m.heldPeak, m.level); // after exactly H samples
    EXPECT_EQ(m.hold, 100);
    EXPECT_EQ(m.peak, 0.5);

    const float negative = -0.8f;
    // The peak takes the absolute value, so -0.8 raises it to 0.8.
    m.process(&negative, 1, s);
    EXPECT_DOUBLE_EQ(m.peak, double(0.8f));
    const float between = 0.3f;
    PeakMeter h;
    h.process(&half, 1, s);
    // After 80 zeros the level is 0.5 * 0.99^80, about 0.224. So 0.3 lifts the level but stays
    // under the held 0.5.
    h.process(zeros.data(), 80, s); // level 0.5 * 0.99^80, below 0.3
    h.process(&between, 1, s);      // below the held peak: only the level
    EXPECT_DOUBLE_EQ(h.level, double(0.3f));
    EXPECT_EQ(h.heldPeak, 0.5);
}

// About a third of the samples are nonzero. The lengths 5, 15, 20, 25, 320 and 5115 include some
// that are not multiples of four. Both meters keep their state across blocks, so the remainder
// handling is compared exactly.
TEST(PeakMeter, FourSampleLoopEqualsTheStepRuleBitForBit)
{
    zel::Random15 random(7);
    const PeakMeter::Settings s{37, 0.98};
    PeakMeter fast;
    PeakMeter slow;
    for (int block : {1, 3, 4, 5, 64, 1023}) {
        std::vector<float> x(size_t(block) * 5);
        for (float& v : x)
            v = (random.next() % 3 == 0) ? float(random.next()) / 32768.0f - 0.5f : 0.0f;
        fast.process(x.data(), int32_t(x.size()), s);
        reference(slow, x, s);
        ASSERT_EQ(fast.peak, slow.peak) << block;
        ASSERT_EQ(fast.heldPeak, slow.heldPeak) << block;
        ASSERT_EQ(fast.level, slow.level) << block;
        ASSERT_EQ(fast.hold, slow.hold) << block;
    }
}

TEST(PeakMeter, DecayAndSilence)
{
    PeakMeter m;
    const float one = 1.0f;
    m.process(&one, 1, kStart);
    // Decaying 48000 frames with no samples multiplies the level by the factor to the power 48000,
    // about -26.67 dB. The peak stays, and the hold drops by 48000.
    m.decay(48000, kStart);
    EXPECT_NEAR(20.0 * std::log10(m.level), -26.67, 0.01);
    EXPECT_EQ(m.peak, 1.0);
    EXPECT_EQ(m.hold, 144000 - 48000);

    PeakMeter quiet;
    const float tiny = 2e-10f;
    // A value of 2e-10 is above the 1e-10 floor. One zero with factor 0.1 takes it to 2e-11, which
    // reads as 0.
    quiet.process(&tiny, 1, {10, 0.1});
    EXPECT_GT(quiet.level, 0.0);
    const float zero = 0.0f;
    quiet.process(&zero, 1, {10, 0.1});
    EXPECT_EQ(quiet.level, 0.0); // below 1e-10 reads exactly 0
    PeakMeter fading;
    fading.process(&tiny, 1, {10, 0.1});
    // decay clamps at the floor too. The hold was 10 after the sample and 9 after one frame, so 20
    // frames run it out, reset the held peak to the level 0 and reload the hold.
    fading.decay(1, {10, 0.1});
    EXPECT_EQ(fading.level, 0.0);
    fading.decay(20, {10, 0.1});
    EXPECT_EQ(fading.hold, 10); // ran out: held peak back to the level
    EXPECT_EQ(fading.heldPeak, 0.0);

    const float inf = INFINITY;
    PeakMeter loud;
    // An infinite sample is clamped to 1.0 in both the level and the peak.
    loud.process(&inf, 1, kStart);
    EXPECT_EQ(loud.level, 1.0);
    EXPECT_EQ(loud.peak, 1.0);
}

TEST(PeakMeter, IntegerPowers)
{
    // Exponent 0 gives 1, a negative exponent gives the reciprocal, and 2^31 comes out exact in
    // double.
    const std::pair<int32_t, double> cases[] = {{0, 1.0}, {1, 2.0}, {10, 1024.0}, {-2, 0.25}, {31, 2147483648.0}};
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(integerPower(2.0, n), expected) << n;
    EXPECT_NEAR(integerPower(kStart.decayFactor, 48000), std::pow(kStart.decayFactor, 48000), 1e-12);
}

TEST(PeakMeter, ListsOverBlocksDecayMetersWithoutAChannel)
{
    std::vector<PeakMeter> meters(3);
    const float left[4] = {0.0f, 0.25f, 0.0f, 0.0f};
    const float right[4] = {0.0f, 0.0f, -0.75f, 0.0f};
    const float* channels[2] = {left, right};
    meters[2].level = 0.5;
    meters[2].hold = 10;
    PeakMeter::librarySettings(); // the library's state exists before the audio thread runs
    {
        zel::test::NoAllocationScope noAllocation;
        // Two channels are measured from frame 1 for 3 frames, so left sees 0.25 and right sees
        // 0.75. Meter 2 has no channel and only decays: its hold goes from 10 to 7, and its level
        // falls below 0.5.
        EXPECT_EQ(updateMeters(meters, 2, channels, 1, 3), 0);
    }
    EXPECT_EQ(meters[0].peak, 0.25);
    EXPECT_EQ(meters[1].peak, 0.75);
    EXPECT_EQ(meters[2].peak, 0.0);
    EXPECT_EQ(meters[2].hold, 7);
    EXPECT_LT(meters[2].level, 0.5);
    // More channels than meters: the extra channels are not measured.
    std::vector<PeakMeter> one(1);
    // Over frames 0 to 3, only the first channel has a meter, so it reads left's 0.25.
    EXPECT_EQ(updateMeters(one, 2, channels, 0, 4), 0);
    EXPECT_EQ(one[0].peak, 0.25);
}

} // namespace

} // namespace peakmeter_test
