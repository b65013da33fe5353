// The Grain noise layers: the running gain, grain counts, the CLAP filter
// envelope, width, banks played once and the coefficient update rate.
#include "DrumFixtures.h"
#include "DrumGrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace drumgrain_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

// The sample rate used both for the grain step (1 / kRate) and for deriving settings.
constexpr float kRate = 44100.0f;

// Turns a row number within the grain layer's block into an absolute parameter index, counted from
// MGnOn.
constexpr int32_t row(int32_t r) { return P::MGnOn + r; }
// The i-th of n evenly spaced choices: option(3, 6) = 3 / 5 = 0.6 and option(1, 3) = 0.5.
constexpr float option(int32_t i, int32_t n) { return float(i) / float(n - 1); }

// Twelve stereo bands of `frames` frames.
struct Bank {
    // Each band is stereo band noise whose centre rises 10% per band from the given centre. With
    // the default, band 11 sits at 3000 × 2.1 = 6300 Hz. Each band has its own seed (20 + b).
    std::vector<int16_t> samples[12];
    // These pointers point into this object's own sample vectors, so a Bank must stay where it was
    // built.
    const int16_t* data[12];
    int32_t frames[12], channels[12];
    explicit Bank(int32_t length, double centre = 3000.0)
    {
        for (int b = 0; b < 12; ++b) {
            samples[b] = bandNoise(length, 2, centre * (1.0 + 0.1 * b), 20 + uint32_t(b));
            data[b] = samples[b].data();
            frames[b] = length;
            channels[b] = 2;
        }
    }
};

struct Output {
    std::vector<float> left, right;
};

// Renders the given number of frames one at a time, keeping both channels.
Output run(GrainNoiseLayer& g, int frames)
{
    Output o;
    for (int i = 0; i < frames; ++i) {
        float l, r;
        g.frame(l, r);
        o.left.push_back(l);
        o.right.push_back(r);
    }
    return o;
}

// Derives the settings from the values at the layer's block and starts the layer on the bank with
// a fixed seed of 77. Looping is on unless the caller turns it off.
void start(GrainNoiseLayer& g, const std::vector<float>& v, const Bank& bank, bool looping = true)
{
    g.start(1.0f / kRate, deriveGrainSettings(v.data(), P::MGnOn, kRate), bank.data, bank.frames, bank.channels,
            looping, 77);
}

// Output gain 1: level 0.5, extra gain 2, no spike, no fade-in.
std::vector<float> unity()
{
    std::vector<float> v = defaultValues();
    v[row(1)] = 1.0f;
    v[row(28)] = std::sqrt(0.5f);
    v[row(23)] = 0.5f;
    return v;
}

} // namespace

// With row 21 at 0, the layer starts with a running gain of 600, while the product of the other
// gains is exactly 1.
TEST(DrumGrain, AntiBoostZeroStartsAt600AndNeverExceedsOne)
{
    const Bank bank(20000);
    std::vector<float> v = unity();
    v[row(21)] = 0.0f;
    const GrainSettings s = deriveGrainSettings(v.data(), P::MGnOn, kRate);
    ASSERT_EQ(s.startGain, 600.0f);
    ASSERT_FLOAT_EQ(s.spike * s.spikeCompensation * s.level * s.extraGain, 1.0f);
    GrainNoiseLayer g;
    start(g, v, bank);
    EXPECT_EQ(g.runningGain(), 600.0f);
    float peak = 0.0f, gain = g.runningGain();
    // Every frame must stay within ±1 (plus rounding), and the running gain may only fall or hold.
    // Ending with a peak of about 1 shows the gain was pulled down to the loudest frame.
    for (int i = 0; i < 8000; ++i) {
        float l, r;
        g.frame(l, r);
        ASSERT_LE(std::max(std::fabs(l), std::fabs(r)), 1.0f + 1e-6f) << i;
        ASSERT_LE(g.runningGain(), gain) << i; // never rises
        gain = g.runningGain();
        peak = std::max({peak, std::fabs(l), std::fabs(r)});
    }
    EXPECT_LT(gain, 600.0f);
    EXPECT_NEAR(peak, 1.0f, 1e-5f); // the loudest frame set the gain
}

// In "Count" mode the grain count follows row 15: 1 at depth 0 and 10 at depth 1.
TEST(DrumGrain, CountModePlaysItsGrainsThenStops)
{
    const Bank bank(20000);
    for (float depth : {0.0f, 1.0f}) {
        std::vector<float> v = unity();
        v[row(29)] = option(0, 3); // "Count"
        v[row(15)] = depth;
        v[row(13)] = 0.9f; // fast grains
        v[row(12)] = 0.0f;
        const int32_t expected = depth > 0.5f ? 10 : 1;
        ASSERT_EQ(deriveGrainSettings(v.data(), P::MGnOn, kRate).grainCount, expected);
        GrainNoiseLayer g;
        start(g, v, bank);
        // After one second, exactly that many grains must have fired. The last 0.2 s must be
        // exactly zero.
        const Output o = run(g, int(kRate));
        EXPECT_EQ(g.grainsFired(), expected) << depth;
        // No grain after the last: the tail is silent.
        EXPECT_EQ(peakIn(o.left, size_t(kRate * 0.8), size_t(kRate * 0.2)), 0.0f) << depth;
    }
}

// Mode 0 is checked against mode 2 with ten grains.
TEST(DrumGrain, ClapFilterEnvelopeMovesOnlyFromTheLastGrain)
{
    const Bank bank(20000);
    for (int32_t mode : {0, 2}) {
        SCOPED_TRACE(mode);
        std::vector<float> v = unity();
        v[row(27)] = option(3, 6); // "CLAP MD"
        v[row(29)] = option(mode, 3);
        v[row(15)] = 1.0f; // ten grains
        v[row(13)] = 0.6f;
        v[row(9)] = 0.2f;
        GrainNoiseLayer g;
        start(g, v, bank);
        EXPECT_FALSE(g.filterStepping());
        // Whenever the envelope leaves 1, all ten grains have fired and the filter is stepping.
        // The count before that frame may be 9, because the step can begin on the frame that fires
        // the last grain. In mode 2 the envelope must never move at all.
        bool moved = false;
        for (int i = 0; i < int(kRate); ++i) {
            const int32_t before = g.grainsFired();
            float l, r;
            g.frame(l, r);
            if (g.filterEnvelope() != 1.0f) {
                moved = true;
                ASSERT_EQ(mode, 0);
                ASSERT_EQ(g.grainsFired(), 10) << i;
                ASSERT_TRUE(g.filterStepping());
                ASSERT_TRUE(before == 10 || before == 9);
            }
        }
        EXPECT_EQ(moved, mode == 0);
    }
}

// Width 0 must give identical left and right channels.
TEST(DrumGrain, WidthZeroPutsTheSumOnBothOutputs)
{
    const Bank bank(20000);
    std::vector<float> v = unity();
    v[row(2)] = 0.0f;
    v[row(27)] = option(5, 6); // "BP Mix": one filter
    v[row(7)] = 0.0f;          // mix 0: the filter passes the input
    v[row(21)] = 1.0f;         // start gain 1
    GrainNoiseLayer g;
    start(g, v, bank);
    const Output o = run(g, 4000);
    EXPECT_EQ(o.left, o.right);
    // Against the bank's last band with the grain envelope: the sum of both channels.
    GrainNoiseLayer ref;
    v[row(2)] = 1.0f;
    start(ref, v, bank);
    const Output wide = run(ref, 4000);
    // Both running gains are 1, so the comparison is not skewed by different gains.
    ASSERT_EQ(g.runningGain(), 1.0f);
    ASSERT_EQ(ref.runningGain(), 1.0f);
    // Width 1 doubles each channel.
    for (size_t i = 0; i < 4000; ++i)
        ASSERT_NEAR(o.left[i], (wide.left[i] + wide.right[i]) / 2.0f, 1e-6f) << i;
}

// A reader on a 1000-frame bank, played once at speed 1.2.
TEST(DrumGrain, ABankPlayedOnceEndsInTheAlternatingOffset)
{
    const Bank bank(1000);
    DrumDsp::BandNoiseReader r;
    r.start(bank.data, bank.frames, bank.channels, false, 0, 0.0f, 1.2f);
    float l, rr;
    int frames = 0;
    // Reading stops when the reader reports its end. The bound of 1000 frames guards against a
    // loop that never ends.
    while (!r.ended) {
        r.read(l, rr);
        ASSERT_LT(++frames, 1000);
    }
    // The position passes the last frame after ceil(999 / 1.2) = 833 reads.
    EXPECT_EQ(frames, int(std::ceil(999 / 1.2)));
    float last = 0.0f;
    // After the end, each read gives ±1e-8 with the sign alternating, the same on both channels.
    for (int i = 0; i < 10; ++i) {
        r.read(l, rr);
        EXPECT_EQ(std::fabs(l), 1e-8f);
        EXPECT_EQ(l, rr);
        EXPECT_NE(l, last);
        last = l;
    }
    // The layer after the end: no more noise.
    std::vector<float> v = unity();
    // A layer on the same bank with looping off must sound early on and be silent by frame 2000.
    v[row(25)] = option(1, 6); // "OH909", played once
    GrainNoiseLayer g;
    start(g, v, bank, false);
    const Output o = run(g, 3000);
    EXPECT_GT(peakIn(o.left, 0, 800), 0.01f);
    EXPECT_LT(peakIn(o.left, 2000, 1000), 1e-5f);
}

// The four filter modes are checked with an envelope that moves the cutoff on every frame.
TEST(DrumGrain, CoefficientsUpdateEveryEighthFrameFromTheFirst)
{
    const Bank bank(20000);
    for (int32_t mode : {0, 3, 4, 5}) {
        SCOPED_TRACE(mode);
        std::vector<float> v = unity();
        v[row(27)] = option(mode, 6);
        v[row(10)] = 0.3f; // envelope depth: the cutoff moves every frame
        v[row(9)] = 0.0f;
        v[row(8)] = 0.7f;
        v[row(6)] = 0.0f; // low cutoffs, below the limit of the filter
        v[row(7)] = 0.3f;
        v[row(29)] = option(1, 3);
        GrainNoiseLayer g;
        start(g, v, bank);
        float before = g.filter(0).coefficientG();
        for (int i = 0; i < 64; ++i) {
            float l, r;
            g.frame(l, r);
            const float now = g.filter(0).coefficientG();
            // In modes other than 3, filter 0's coefficient changes on frames 0, 8, 16 and so on,
            // and holds in between. In mode 3 it changes only on frame 0.
            if (i % 8 == 0 && (mode != 3 || i == 0))
                ASSERT_NE(now, before) << i;
            else
                ASSERT_EQ(now, before) << i;
            before = now;
            // For modes up to 3, filters 1 and 2 must always share both coefficients.
            if (mode <= 3) {
                ASSERT_EQ(g.filter(2).coefficientG(), g.filter(1).coefficientG()) << i;
                ASSERT_EQ(g.filter(2).feedbackK(), g.filter(1).feedbackK()) << i;
            }
        }
    }
}

// The same settings are started with two seeds. With full rate variation, their outputs may differ
// only in mode 1.
TEST(DrumGrain, OnlyEnvRandTakesTheSeed)
{
    const Bank bank(20000);
    for (int32_t mode : {0, 1, 2}) {
        std::vector<float> v = unity();
        v[row(29)] = option(mode, 3);
        v[row(14)] = 1.0f; // full rate variation
        v[row(13)] = 0.7f;
        const GrainSettings s = deriveGrainSettings(v.data(), P::MGnOn, kRate);
        GrainNoiseLayer a, b;
        a.start(1.0f / kRate, s, bank.data, bank.frames, bank.channels, true, 11);
        b.start(1.0f / kRate, s, bank.data, bank.frames, bank.channels, true, 4242);
        EXPECT_EQ(run(a, 8000).left == run(b, 8000).left, mode != 1) << mode;
    }
}

} // namespace drumgrain_test
