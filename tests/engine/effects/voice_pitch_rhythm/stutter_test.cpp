// Stutter: the per-instance IntervalLength record, repeats on the synced
// grid read behind the write position, the gate of Length, the pitch sweep,
// the decay of a frozen interval and the stop flag of On.
#include "../EffectSignals.h"
#include "RhythmRig.h"
#include "Stutter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace stutter_test {

using namespace Zel::Q2;
using namespace StutterParameters;
using rhythmtest::TempoRig;

namespace {

constexpr int32_t kQuarter = 22050; // 120 bpm, 44.1 kHz
constexpr int32_t kEighth = 11025;
constexpr float kSlope = 1e-5f;

// "2" repeats of a synced "1/4".
void twoPerQuarter(Stutter& fx)
{
    fx.setParameter(NumSteps, 0.0f);
    fx.setParameter(IntervalLength, 1.0f);
}

double rms(const std::vector<float>& x, int32_t from, int32_t to)
{
    double s = 0.0;
    for (int32_t n = from; n < to; ++n)
        s += double(x[size_t(n)]) * double(x[size_t(n)]);
    return std::sqrt(s / double(to - from));
}

} // namespace

TEST(Stutter, IntervalLengthRecordFollowsEachInstancesSync)
{
    TempoRig<Stutter> a, b;
    auto options = [](Stutter& fx) {
        int32_t n = 0;
        fx.getParameterDescriptor(IntervalLength)->type->getStrings(&n);
        return n;
    };
    EXPECT_EQ(options(*a.fx), 13);
    a.fx->setParameter(Sync, 0.0f);
    const qxParameterType* free = a.fx->getParameterDescriptor(IntervalLength)->type;
    EXPECT_EQ(options(*a.fx), 0);
    EXPECT_NEAR(free->getPlainValue(0.0f), 10.0f, 1e-4f);
    EXPECT_NEAR(free->getPlainValue(1.0f), 1000.0f, 1e-2f);
    EXPECT_NEAR(free->getPlainValue(0.5f), 257.5f, 1e-2f); // squared
    EXPECT_EQ(options(*b.fx), 13);
    TempoRig<Stutter> c;
    EXPECT_EQ(options(*c.fx), 13);
    EXPECT_STREQ(a.fx->getParameterDescriptor(IntervalLength)->id, "IntervalLength");
    a.fx->setParameter(Sync, 1.0f);
    EXPECT_EQ(options(*a.fx), 13);
}

// Each quarter plays its first eighth, then the same eighth again, 11025
// samples behind the write position; the repeats start on the grid, also
// from a quarter before the bar.
TEST(Stutter, TwoRepeatsOfAQuarterReplayItsFirstEighth)
{
    for (double start : {0.0, -1.0}) {
        SCOPED_TRACE(start);
        const int32_t frames = 6 * kQuarter;
        // Noise: the second half matches the input an eighth back.
        TempoRig<Stutter> rig;
        twoPerQuarter(*rig.fx);
        std::vector<float> in = effecttest::noise(frames, 11), left = in, right = in;
        rig.run(left, right, start, 512);
        for (int32_t q = 1; q < 6; ++q) {
            for (int32_t half = 0; half < 2; ++half) {
                const int32_t lag = half * kEighth;
                const int32_t from = q * kQuarter + half * kEighth + 300, to = from + kEighth - 600;
                double match = 0.0, other = 0.0;
                for (int32_t n = from; n < to; ++n) {
                    // The splice read at width 0.5: 0.75 y + 0.25 y', Mix 1: wet 0.5 x 2.
                    const float expected = 0.75f * in[size_t(n - lag)] + 0.25f * in[size_t(n - lag - 1)];
                    const float wrong = 0.75f * in[size_t(n - kEighth + lag)] + 0.25f * in[size_t(n - kEighth + lag - 1)];
                    match += std::pow(double(left[size_t(n)] - expected), 2);
                    other += std::pow(double(left[size_t(n)] - wrong), 2);
                }
                EXPECT_LT(std::sqrt(match / (to - from)), 0.03) << "quarter " << q << " half " << half;
                EXPECT_GT(std::sqrt(other / (to - from)), 0.2) << "quarter " << q << " half " << half;
            }
        }
        // A ramp: the output holds still within a repeat and moves first at
        // the sample where a repeat starts.
        TempoRig<Stutter> ramp;
        twoPerQuarter(*ramp.fx);
        std::vector<float> l(static_cast<size_t>(frames)), r;
        for (int32_t n = 0; n < frames; ++n)
            l[size_t(n)] = float(n) * kSlope;
        r = l;
        ramp.run(l, r, start, 441);
        for (int32_t k = 2; k < 12; ++k) {
            const int32_t grid = k * kEighth;
            int32_t moved = grid - 50;
            while (std::fabs(l[size_t(moved)] - l[size_t(moved) - 1]) < 0.3f * kSlope)
                ++moved;
            EXPECT_LE(std::abs(moved - grid), 1) << "repeat " << k;
        }
    }
}

TEST(Stutter, LengthZeroGatesEachRepeatAfterOnePercent)
{
    TempoRig<Stutter> rig;
    twoPerQuarter(*rig.fx);
    rig.fx->setParameter(Length, 0.0f);
    std::vector<float> left = effecttest::sine(1000.0, 44100.0, 4 * kQuarter), right = left;
    rig.run(left, right, 0.0, 512);
    auto peak = [&](int32_t from, int32_t to) {
        float p = 0.0f;
        for (int32_t n = from; n < to; ++n)
            p = std::max(p, std::fabs(left[size_t(n)]));
        return p;
    };
    for (int32_t k = 2; k < 8; ++k) {
        const int32_t s = k * kEighth;
        // The repeat fades in over U = 176.4 samples; the gate's fade-out
        // starts with 0.99 of the step left (110.25 samples in) and takes
        // another 176.4 samples.
        EXPECT_NEAR(peak(s + 95, s + 125), 110.25f / 176.4f, 0.08f) << k;
        EXPECT_NEAR(peak(s + 250, s + 280), 1.0f - 155.0f / 176.4f, 0.08f) << k;
        EXPECT_LT(rms(left, s + 110 + 177 + 5, s + kEighth - 2), 1e-3) << k;
    }
}

TEST(Stutter, FullSweepRaisesTheSecondRepeatByFiveSemitones)
{
    TempoRig<Stutter> rig;
    twoPerQuarter(*rig.fx);
    rig.fx->setParameter(Sweep, 1.0f);
    std::vector<float> left = effecttest::sine(1000.0, 44100.0, 4 * kQuarter), right = left;
    rig.run(left, right, 0.0, 512);
    const double up = std::exp2(5.0 / 12.0);
    for (int32_t q = 1; q < 4; ++q) {
        const int32_t first = q * kQuarter, second = first + kEighth;
        EXPECT_NEAR(rhythmtest::zeroCrossingFrequency(left, first + 300, second - 300, 44100.0), 1000.0, 10.0) << q;
        EXPECT_NEAR(rhythmtest::zeroCrossingFrequency(left, second + 300, second + kEighth - 300, 44100.0), 1000.0 * up, 10.0 * up) << q;
    }
}

// Freeze Decay 1 s: each repeat of the frozen interval is 0.01^(d / 1 s)
// quieter, -40 dB after a second.
TEST(Stutter, FrozenIntervalDecaysFortyDecibelsInTheDecayTime)
{
    TempoRig<Stutter> rig;
    twoPerQuarter(*rig.fx);
    const float x = float(std::log(1.0 / 0.05) / std::log(100.0 / 0.05));
    ASSERT_NEAR(rig.fx->getParameterDescriptor(Decay)->type->getPlainValue(x), 1.0f, 1e-3f);
    rig.fx->setParameter(Decay, x);
    std::vector<float> left = effecttest::sine(1000.0, 44100.0, kQuarter), right = left;
    double pos = rig.run(left, right, 0.0, 512);
    rig.fx->setParameter(Freeze, 1.0f);
    // Silence in: the frozen quarter keeps repeating.
    std::vector<float> l(static_cast<size_t>(6 * kQuarter), 0.0f), r = l;
    rig.run(l, r, pos, 512);
    EXPECT_TRUE(rig.fx->frozen());
    const double first = rms(l, 300, kEighth - 300);
    EXPECT_GT(first, 0.3);
    for (int32_t k = 1; k <= 6; ++k) {
        const double level = rms(l, k * kEighth + 300, (k + 1) * kEighth - 300);
        const double expected = -40.0 * double(k) * kEighth / 44100.0;
        EXPECT_NEAR(effecttest::toDb(level / first), expected, 1.0) << "repeat " << k;
    }
}

// On off: the dry input. Switched on again, the first interval start still
// decides against freezing (the stop flag), the next one freezes.
TEST(Stutter, OnOffIsDryAndFreezingResumesOneIntervalLater)
{
    TempoRig<Stutter> rig;
    twoPerQuarter(*rig.fx);
    rig.fx->setParameter(Freeze, 1.0f);
    std::vector<float> left = effecttest::sine(700.0, 44100.0, 2 * kQuarter), right = left;
    double pos = rig.run(left, right, 0.0, 512);
    EXPECT_TRUE(rig.fx->frozen());

    rig.fx->setParameter(On, 0.0f);
    std::vector<float> in = effecttest::noise(3 * kQuarter, 5), l = in, r = in;
    pos = rig.run(l, r, pos, 512);
    for (int32_t n = 2 * kQuarter; n < 3 * kQuarter; ++n)
        ASSERT_NEAR(l[size_t(n)], in[size_t(n)], 1e-5f) << n;

    rig.fx->setParameter(On, 1.0f);
    // Block by block through the next two interval starts (at whole quarters).
    std::vector<bool> frozenAt;
    std::vector<float> block(kQuarter / 2), block2;
    for (int32_t i = 0; i < 8; ++i) {
        std::fill(block.begin(), block.end(), 0.1f);
        block2 = block;
        pos = rig.run(block, block2, pos, int32_t(block.size()));
        frozenAt.push_back(rig.fx->frozen());
    }
    // pos started on a quarter line: quarter 1 is not frozen, quarter 2 is.
    EXPECT_FALSE(frozenAt[0]);
    EXPECT_FALSE(frozenAt[1]);
    EXPECT_TRUE(frozenAt[2]);
    EXPECT_TRUE(frozenAt[7]);
}

} // namespace stutter_test
