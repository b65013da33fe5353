/*
 * Checks the spring reverb from its stored response tables to its outputs. The tables must hold
 * taps that are multiples of 1/32768, with a known start, peak and energy, and each sample rate
 * must pick a decimation factor and one of the two tables. Further checks cover decay time against
 * RevTime, low-cut tilt against a one-pole model, width, the rule that only pre-delay changes mute
 * the wet path, the deferred pre-delay move, and a per-instance fully-wet property. SpringRig sets
 * the parameters, prepares the effect and runs stereo signals through it in 512-frame blocks.
 * sineLevel and levelsWithChange build their measurements on it.
 */
#include "EffectSignals.h"
#include "ReverbMeasures.h"
#include "SpringResponses.h"
#include "SpringReverb.h"
#include "reverb_fixtures.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace spring_reverb_test {

using namespace Zel::Q2;
using reverb_test::Stereo;

namespace {

// With 512-frame blocks at 48000 Hz, levelsWithChange's change block is 48000 / 512 = 93 (integer
// division), which begins at frame 47616, just before 1 s.
constexpr int32_t kBlock = 512;
constexpr float kRate = 48000.0f;

// fx binds to *rig.fx, so rig must be declared first. Members are constructed in declaration
// order, and reordering them would bind fx before the effect exists.
struct SpringRig {
    effecttest::EffectRig<SpringReverb> rig;
    SpringReverb& fx = *rig.fx;

    // Every given parameter is set before prepare, at the requested rate, which defaults to kRate.
    SpringRig(std::initializer_list<std::pair<int32_t, float>> values, float rate = kRate) : rig(rate, kBlock)
    {
        for (const auto& [index, value] : values)
            fx.setParameter(index, value);
        fx.prepare(&rig.info);
    }
    Stereo run(Stereo signal)
    {
        // The channels are moved into the run and moved back out after processing, so the caller's
        // signal is consumed.
        effecttest::StereoRun run(std::move(signal.left), std::move(signal.right));
        run.through(fx, kBlock);
        return {std::move(run.left), std::move(run.right)};
    }
};

// The expected shape of one stored response: its first eight taps, the index and value of its
// largest-magnitude tap, and the sum of its squared taps.
struct Table {
    const char* name;
    const float* taps;
    int32_t length;
    float first[8];
    int32_t peakTap;
    float peakValue;
    double energy;
};

} // namespace

TEST(SpringReverb, StoredResponsesMeetTheirShape)
{
    const Table tables[] = {
        {"long", kSpringLongResponse, 266,
         {-0.0375366f, -0.0834656f, -0.113251f, -0.0956726f, -0.0178223f, 0.105591f, 0.244446f, 0.366943f}, 18,
         0.51474f, 5.98},
        {"short", kSpringShortResponse, 244,
         {-0.0526733f, -0.0997314f, -0.111847f, -0.0559692f, 0.063324f, 0.21344f, 0.351898f, 0.447601f}, 16,
         0.511902f, 5.49},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        double energy = 0.0;
        int32_t largest = 0;
        for (int32_t k = 0; k < t.length; ++k) {
            const float v = t.taps[k];
            // Each tap times 32768 must be a whole number, i.e. an exact multiple of 1/32768.
            ASSERT_EQ(v * 32768.0f, std::round(v * 32768.0f)) << k;
            energy += double(v) * v;
            // Only a strictly larger magnitude replaces the current peak, so a tie keeps the
            // earlier index.
            if (std::fabs(v) > std::fabs(t.taps[largest]))
                largest = k;
        }
        for (int32_t k = 0; k < 8; ++k)
            EXPECT_NEAR(t.taps[k], t.first[k], 1e-6f) << k;
        EXPECT_EQ(largest, t.peakTap);
        EXPECT_NEAR(t.taps[largest], t.peakValue, 1e-5f);
        // The energy may differ from the stored value by up to 1 %.
        EXPECT_NEAR(energy, t.energy, 0.01 * t.energy);
    }
}

TEST(SpringReverb, RateChoosesFactorAndTable)
{
    struct Case {
        float rate;
        int32_t factor;
        const float* table;
        int32_t length;
    };
    // The rate divided by the factor is 14700 for the 44.1 kHz family, which uses the short table,
    // and 16000 for the 48 kHz family, which uses the long one. For example, 96000 / 6 = 16000.
    const Case cases[] = {
        {44100.0f, 3, kSpringShortResponse, 244}, {48000.0f, 3, kSpringLongResponse, 266},
        {88200.0f, 6, kSpringShortResponse, 244}, {96000.0f, 6, kSpringLongResponse, 266},
        {192000.0f, 12, kSpringLongResponse, 266},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SpringRig r({}, c.rate);
        EXPECT_EQ(r.fx.decimationFactor(), c.factor);
        EXPECT_EQ(r.fx.responseTable(), c.table);
        EXPECT_EQ(r.fx.responseLength(), c.length);
    }
}

TEST(SpringReverb, DecayGrowsWithTime)
{
    struct Case {
        float x;
        double seconds;
    };
    // Each case runs for 1.2 times the expected decay plus 0.5 s. For 7.1 s that is (8.52 + 0.5) *
    // 48000 = 432960 frames, and T30 must fall within 25 % of the expected time.
    for (const Case c : {Case{0.0f, 1.2}, Case{0.6f, 2.6}, Case{1.0f, 7.1}}) {
        SCOPED_TRACE(c.x);
        SpringRig r({{SpringReverb::RevTime, c.x}, {SpringReverb::Mix, 1.0f}});
        const int32_t n = int32_t((c.seconds * 1.2 + 0.5) * kRate);
        // The impulse enters on the left only, and both outputs are summed before measuring.
        const Stereo out = r.run({reverb_test::impulse(n), std::vector<float>(size_t(n), 0.0f)});
        std::vector<float> sum(out.left.size());
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] = out.left[i] + out.right[i];
        EXPECT_NEAR(reverb_test::t30(sum, kRate), c.seconds, 0.25 * c.seconds);
    }
}

namespace {

// Fully wet sine level at a frequency for a Low Cut value (seconds 0.5 to
// 2.5 of the response).
double sineLevel(float lowCut, double frequency)
{
    // RevTime 0 keeps the tail short. The 2.5 s tone is 120000 frames, and its level is read from
    // frame 24000 on, skipping the onset.
    SpringRig r({{SpringReverb::LowCut, lowCut}, {SpringReverb::RevTime, 0.0f}, {SpringReverb::Mix, 1.0f}});
    const int32_t n = int32_t(2.5 * kRate);
    const std::vector<float> tone = effecttest::sine(frequency, kRate, n, 0.25);
    const Stereo out = r.run({tone, tone});
    return effecttest::amplitudeAt(out.left, frequency, kRate, size_t(0.5 * kRate));
}

} // namespace

TEST(SpringReverb, LowCutTiltsTheLowEnd)
{
    // LowCut 0 adds the 100 Hz low-pass three times: |1 + 3 H(f)|.
    const double c = double(onePoleCoefficient(100.0f / kRate));
    for (double f : {50.0, 200.0, 1000.0}) {
        SCOPED_TRACE(f);
        const std::complex<double> zInverse = std::polar(1.0, -2.0 * effecttest::kPi * f / kRate);
        const std::complex<double> h = c / (1.0 - (1.0 - c) * zInverse);
        const double expected = effecttest::toDb(std::abs(1.0 + 3.0 * h));
        EXPECT_NEAR(effecttest::toDb(sineLevel(0.0f, f) / sineLevel(0.5f, f)), expected, 0.5);
    }
    // LowCut 1 subtracts a 1100 Hz low-pass: about 21 dB less at 100 Hz.
    EXPECT_NEAR(effecttest::toDb(sineLevel(1.0f, 100.0) / sineLevel(0.5f, 100.0)), -21.0, 1.5);
}

TEST(SpringReverb, WidthZeroGivesEqualOutputs)
{
    for (float width : {0.0f, 1.0f}) {
        SCOPED_TRACE(width);
        // Independent noise goes into the two inputs. At width 0 the outputs differ by less than
        // 1e-5 of the left peak, and at width 1 by more than 10 % of it.
        SpringRig r({{SpringReverb::Width, width}, {SpringReverb::Mix, 1.0f}});
        const int32_t n = int32_t(kRate);
        const Stereo out = r.run({reverb_test::noise(n, 3), reverb_test::noise(n, 4)});
        double difference = 0.0;
        for (size_t i = 0; i < out.left.size(); ++i)
            difference = std::max(difference, double(std::fabs(out.left[i] - out.right[i])));
        const double top = reverb_test::peak(out.left);
        if (width == 0.0f)
            EXPECT_LT(difference, 1e-5 * top);
        else
            EXPECT_GT(difference, 0.1 * top);
    }
}

namespace {

// Block levels (left) of a noise run with one change at 1 s.
std::vector<double> levelsWithChange(int32_t index, float from, float to)
{
    SpringRig r({{index, from}, {SpringReverb::Mix, 1.0f}});
    const int32_t n = int32_t(2.0f * kRate);
    Stereo signal{reverb_test::noise(n, 7), reverb_test::noise(n, 8)};
    std::vector<double> levels;
    // Only whole blocks are processed: 96000 / 512 = 187.5, so 187 blocks run and the last 256
    // frames are never touched. The change is made before block 93 is processed.
    for (int32_t b = 0; b * kBlock + kBlock <= n; ++b) {
        if (b == int32_t(kRate) / kBlock)
            r.fx.setParameter(index, to);
        float* channels[2] = {signal.left.data(), signal.right.data()};
        uint32_t flags = 0;
        r.fx.process(channels, channels, kBlock, &flags, b * kBlock);
        levels.push_back(reverb_test::rms(signal.left, size_t(b * kBlock), size_t(b * kBlock + kBlock)));
    }
    return levels;
}

} // namespace

TEST(SpringReverb, OnlyPreDelayChangesMute)
{
    struct Case {
        int32_t index;
        float from, to;
        bool mutes;
    };
    const Case cases[] = {
        {SpringReverb::PreDelay, 0.1f, 0.6f, true},   {SpringReverb::PreDelay, 0.6f, 0.2f, true},
        {SpringReverb::RevTime, 0.6f, 0.2f, false},   {SpringReverb::LowCut, 0.5f, 0.9f, false},
        {SpringReverb::Diffusion, 1.0f, 0.3f, false}, {SpringReverb::Width, 0.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << ": " << c.from << " -> " << c.to);
        const std::vector<double> levels = levelsWithChange(c.index, c.from, c.to);
        const size_t change = size_t(int32_t(kRate) / kBlock);
        // steady is the mean level of blocks 83 to 92, just before the change.
        double steady = 0.0;
        for (size_t b = change - 10; b < change; ++b)
            steady += levels[b] / 10.0;
        // Muted: a dip below 1 %, and half the level again no sooner than
        // the hold allows.
        size_t quiet = 0, back = 0;
        // quiet counts blocks under 1 % of steady after the change. back is the first block above
        // half of steady once any quiet block has been seen.
        for (size_t b = change; b < levels.size(); ++b) {
            quiet += levels[b] < 0.01 * steady ? 1 : 0;
            if (quiet > 0 && back == 0 && levels[b] > 0.5 * steady)
                back = b;
        }
        if (c.mutes) {
            EXPECT_GT(quiet, 0u);
            ASSERT_GT(back, 0u) << "the wet path never came back";
            // 0.1 s to 0.5 s is 9.375 to 46.875 blocks, so back must fall 10 to 46 blocks after
            // the change.
            EXPECT_GE(double(back - change) * kBlock / kRate, 0.1);
            EXPECT_LT(double(back - change) * kBlock / kRate, 0.5);
        } else {
            EXPECT_EQ(quiet, 0u);
        }
    }
}

TEST(SpringReverb, PreDelayMovesOnlyWhileMuted)
{
    SpringRig r({{SpringReverb::PreDelay, 0.1f}});
    // 2.5 ms at 48 kHz is 120 frames. Both this value and the 62.5 ms below fit 250 ms times the
    // setting squared.
    EXPECT_EQ(r.fx.preDelayFrames(), int32_t(2.5f * 0.001f * kRate));
    r.fx.setParameter(SpringReverb::PreDelay, 0.5f);
    std::vector<float> l(kBlock, 0.1f), rr(kBlock, 0.1f);
    float* channels[2] = {l.data(), rr.data()};
    uint32_t flags = 0;
    r.fx.process(channels, channels, kBlock, &flags, 0);
    EXPECT_TRUE(r.fx.changePending());
    // One block after the change, the new value is pending and the old 120 frames still apply.
    EXPECT_EQ(r.fx.preDelayFrames(), 120);
    // The 40 blocks span 20480 frames, about 0.43 s, after which the pending change must have
    // landed at 62.5 ms = 3000 frames.
    for (int32_t b = 0; b < 40; ++b) {
        flags = 0;
        r.fx.process(channels, channels, kBlock, &flags, 0);
    }
    EXPECT_FALSE(r.fx.changePending());
    EXPECT_EQ(r.fx.preDelayFrames(), int32_t(62.5f * 0.001f * kRate));
}

TEST(SpringReverb, FullyWetPropertyChangesThisInstanceOnly)
{
    SpringRig a({}), b({});
    // An unknown property id is refused. "PTCC" is accepted and sets Mix and its default to 1 on
    // this instance only, while b and the later-built instance keep 0.5.
    EXPECT_FALSE(a.fx.setProperty(18, nullptr, 0));
    EXPECT_TRUE(a.fx.setProperty(zel::fourCC("PTCC"), nullptr, 0));
    EXPECT_EQ(a.fx.getParameter(SpringReverb::Mix), 1.0f);
    EXPECT_EQ(a.fx.getParameterDescriptor(SpringReverb::Mix)->defaultValue, 1.0f);
    EXPECT_EQ(b.fx.getParameterDescriptor(SpringReverb::Mix)->defaultValue, 0.5f);
    SpringRig later({});
    EXPECT_EQ(later.fx.getParameter(SpringReverb::Mix), 0.5f);
    const int32_t n = int32_t(kRate);
    const Stereo out = a.run({reverb_test::impulse(n, 1.0f, n - 100), std::vector<float>(size_t(n), 0.0f)});
    // With Mix at 1, the click frame itself shows under 1e-3 on the left, so no dry signal passes.
    EXPECT_LT(std::fabs(out.left[size_t(n - 100)]), 1e-3f);
}

} // namespace spring_reverb_test
