/*
 * Checks the vintage chorus and flanger at 48 kHz by building an EffectRig per test, pushing noise
 * or constant blocks through it with StereoRun, and reading either the output audio or the
 * effect's accessors. Delay is measured from audio: modtest's delayCurve compares a reference
 * signal with one output channel and gives one delay estimate per step, and curvePeriod finds the
 * curve's period in steps. The chorus tests cover the fully wet routing, an untouched pass at Mix
 * 0, the anti-alias coefficient's two formulas and the 'lfo ' property. The flanger tests cover
 * the sweep range per Depth, the feedback and headroom mappings, the 'Q2zz' limit and how far the
 * band state can swing.
 */
#include "EffectSignals.h"
#include "ModulationRig.h"
#include "VintageChorus.h"
#include "VintageFlanger.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vintage_modulation_test {

using namespace Zel::Q2;
using namespace effecttest;
using namespace modtest;
namespace VC = Zel::Q2::VintageChorusParameters;
namespace VF = Zel::Q2::VintageFlangerParameters;

namespace {

// All rigs in this file run at this rate; 1000 / kRate turns a delay in samples into ms.
constexpr float kRate = 48000.0f;

} // namespace

// Fully wet without feedback: the left output is the left input, the right
// one the swept tap alone, 1.75 to 4.2 ms at Depth 0.5, at the Rate's 1.8 Hz.
TEST(VintageChorus, FullMixIsDryLeftAndTheSweptTapRight)
{
    EffectRig<VintageChorus> rig(kRate, 512);
    rig.fx->setParameter(VC::Mix, 1.0f);
    rig.fx->setParameter(VC::Feedback, 0.0f);
    rig.fx->setParameter(VC::Depth, 0.5f);
    rig.fx->setParameter(VC::Rate, 0.5f);
    rig.fx->prepare(&rig.info);
    const std::vector<float> l = noise(int32_t(2.5f * kRate), 4);
    // Seeds 4 and 5 make the channels independent, so the left output can be told apart from
    // anything taken from the right input.
    const std::vector<float> r = noise(int32_t(2.5f * kRate), 5);
    StereoRun run(l, r);
    run.through(*rig.fx, 512);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_NEAR(run.left[i], l[i], 1e-6f * (1.0f + std::fabs(l[i]))) << i;
    // The right tap is measured against l + r, the reference the delay estimate is taken from.
    std::vector<float> sum(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        sum[i] = l[i] + r[i];
    // One curve point every 120 samples, that is every 2.5 ms.
    const int32_t step = 120;
    const std::vector<double> curve = delayCurve(sum, run.right, 12000, int32_t(l.size()), step, 50, 240);
    const auto [lo, hi] = std::minmax_element(curve.begin(), curve.end());
    const double ms = 1000.0 / kRate;
    // At 48 kHz, 1.75 ms is 84 samples and 4.2 ms is 201.6 samples; both ends are allowed 0.15 ms.
    EXPECT_NEAR(*lo * ms, 1.75, 0.15);
    EXPECT_NEAR(*hi * ms, 4.2, 0.15);
    // Period in points times step gives samples; 1/1.8 Hz is about 0.556 s, about 222 points, held
    // to within 1 %.
    EXPECT_NEAR(curvePeriod(curve) * step / kRate, 1.0 / 1.8, 0.01 / 1.8);
}

TEST(VintageChorus, MixZeroLeavesBothInputsDry)
{
    EffectRig<VintageChorus> rig(kRate, 512);
    rig.fx->setParameter(VC::Mix, 0.0f);
    rig.fx->prepare(&rig.info);
    const std::vector<float> l = noise(8192, 1), r = noise(8192, 2);
    StereoRun run(l, r);
    run.through(*rig.fx, 512);
    // Exact equality: at Mix 0 both channels come back bit for bit.
    EXPECT_EQ(run.left, l);
    EXPECT_EQ(run.right, r);
}

TEST(VintageChorus, AntiAliasCoefficientSwitchesFormulaAbove64kHz)
{
    struct Case {
        float rate;
        float k;
    };
    // Rates up to 64000 use 19051 / rate + 0.24 (0.6369 at 48 kHz); from 64001 up it is 33290 /
    // rate + 0.029 (0.3758 at 96 kHz).
    const Case cases[] = {
        {44100.0f, 19051.0f / 44100.0f + 0.24f},
        {48000.0f, 19051.0f / 48000.0f + 0.24f},
        {64000.0f, 19051.0f / 64000.0f + 0.24f},
        {64001.0f, 33290.0f / 64001.0f + 0.029f},
        {96000.0f, 33290.0f / 96000.0f + 0.029f},
        {192000.0f, 33290.0f / 192000.0f + 0.029f},
    };
    for (const Case& c : cases) {
        EffectRig<VintageChorus> rig(c.rate);
        EXPECT_NEAR(rig.fx->antiAliasCoefficient(), c.k, 1e-6) << c.rate;
    }
}

TEST(VintageChorus, LfoPropertyFollowsThePhase)
{
    EffectRig<VintageChorus> rig(kRate, 256);
    const std::vector<float> in(256, 0.1f);
    int32_t ones = 0;
    for (int i = 0; i < 200; ++i) {
        StereoRun run(in, in);
        run.through(*rig.fx, 256);
        int32_t size = 0;
        // 'lfo ' gives a float that is 1 while the LFO phase is above 1 and 0 otherwise, checked
        // against lfoPhase after each block.
        const float* v = static_cast<const float*>(rig.fx->getProperty(zel::fourCC("lfo "), &size));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(*v, rig.fx->lfoPhase() > 1.0f ? 1.0f : 0.0f);
        ones += *v == 1.0f;
    }
    // Over 200 blocks the flag should be on about half the time, between 60 and 140 blocks.
    EXPECT_GT(ones, 60);
    EXPECT_LT(ones, 140);
}

namespace {

// The measured delay range of a fully wet VintageFlanger without feedback,
// Rate near 0.1 Hz, in ms.
std::pair<double, double> flangerSweep(float depth)
{
    EffectRig<VintageFlanger> rig(kRate, 512);
    rig.fx->setParameter(VF::Mix, 1.0f);
    rig.fx->setParameter(VF::Feedback, 0.0f);
    rig.fx->setParameter(VF::Depth, depth);
    // Rate maps logarithmically from 0.016 to 10 Hz: ln(0.1/0.016) / ln(10/0.016) = 1.833 / 6.438,
    // about 0.285, which gives 0.1 Hz.
    rig.fx->setParameter(VF::Rate, std::log(0.1f / 0.016f) / std::log(10.0f / 0.016f));
    rig.fx->prepare(&rig.info);
    // 10.5 s of noise covers one full 10 s sweep at 0.1 Hz.
    const std::vector<float> in = noise(int32_t(10.5f * kRate), 6);
    StereoRun run(in, in);
    run.through(*rig.fx, 512);
    // 960-sample steps are 20 ms; both channels are measured against the same mono input.
    const std::vector<double> curve = delayCurve(in, run.left, 4800, int32_t(in.size()), 960, 0, 345);
    const std::vector<double> right = delayCurve(in, run.right, 4800, int32_t(in.size()), 960, 0, 345);
    EXPECT_EQ(curve.size(), right.size());
    for (size_t i = 0; i < curve.size(); ++i)
        EXPECT_NEAR(curve[i], right[i], 0.5) << "one sweep for both channels";
    const auto [lo, hi] = std::minmax_element(curve.begin(), curve.end());
    return {*lo * 1000.0 / kRate, *hi * 1000.0 / kRate};
}

} // namespace

TEST(VintageFlanger, DepthSetsTheSweepRange)
{
    struct Case {
        float depth;
        double lo;
        double hi;
    };
    // Depth 1 sweeps from 0.1 to 6.85 ms; Depth 0 leaves the delay nearly fixed, between 0.8 and
    // 0.85 ms.
    const Case cases[] = {{1.0f, 0.1, 6.85}, {0.0f, 0.8, 0.85}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const auto [lo, hi] = flangerSweep(c.depth);
        EXPECT_NEAR(lo, c.lo, 0.1);
        EXPECT_NEAR(hi, c.hi, 0.1);
    }
}

TEST(VintageFlanger, FeedbackHeadroomAndTheFadeOutLimit)
{
    struct Case {
        float feedback;
        float amount;
        float gain;
        float afterLimit;
    };
    // Up to Feedback 0.6 the input gain stays at 1; above that it drops, to 0.875 at 0.8 and 0.5
    // at 1.0. After 'Q2zz', amounts above 0.85 are cut to 0.85 and lower ones are kept.
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f, 0.0f},        {0.5f, 0.55f, 1.0f, 0.55f},      {0.6f, 0.66f, 1.0f, 0.66f},
        {0.8f, 0.88f, 0.875f, 0.85f},    {0.91f, 1.001f, 0.69969f, 0.85f}, {1.0f, 1.135f, 0.5f, 0.85f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feedback);
        EffectRig<VintageFlanger> rig(kRate);
        rig.fx->setParameter(VF::Feedback, c.feedback);
        EXPECT_NEAR(rig.fx->feedbackAmount(), c.amount, 1e-4);
        EXPECT_NEAR(rig.fx->inputGainTarget(), c.gain, 1e-4);
        EXPECT_TRUE(rig.fx->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
        EXPECT_NEAR(rig.fx->feedbackAmount(), c.afterLimit, 1e-4);
        // 'lfo ' can be read from the flanger but not set.
        EXPECT_FALSE(rig.fx->setProperty(zel::fourCC("lfo "), nullptr, 0));
    }
    // The clip threshold is negative and deepens with Headroom, from -0.01576 at 0 to -0.19205 at
    // 1.
    const float headrooms[][2] = {{0.0f, -0.01576f}, {0.5f, -0.05502f}, {1.0f, -0.19205f}};
    for (const auto& h : headrooms) {
        EffectRig<VintageFlanger> rig(kRate);
        rig.fx->setParameter(VF::Headroom, h[0]);
        EXPECT_NEAR(rig.fx->clipThreshold(), h[1], 1e-4) << h[0];
    }
}

// The band state is held at the threshold on its negative side before each
// update, so more headroom lets it swing further down.
TEST(VintageFlanger, MoreHeadroomLetsTheBandStateSwingFurtherDown)
{
    // A 0.8 sine at 0.05 rad per sample (about 382 Hz at 48 kHz) in 64-frame blocks, 200 blocks in
    // all; lowest starts at 0 and keeps the most negative band state seen after a block.
    auto bandAfter = [](float headroom) {
        EffectRig<VintageFlanger> rig(kRate, 64);
        rig.fx->setParameter(VF::Headroom, headroom);
        rig.fx->setParameter(VF::Feedback, 0.0f);
        std::vector<float> in(64);
        double lowest = 0.0;
        for (int b = 0; b < 200; ++b) {
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = 0.8f * float(std::sin(0.05 * double(b * 64 + int(i))));
            StereoRun run(in, in);
            run.through(*rig.fx, 64);
            lowest = std::min(lowest, double(rig.fx->bandState()));
        }
        return std::make_pair(double(rig.fx->bandState()), lowest);
    };
    const auto quiet = bandAfter(0.0f);
    const auto roomy = bandAfter(1.0f);
    EXPECT_LT(roomy.second, quiet.second) << "more headroom lets the band state swing further down";
}

} // namespace vintage_modulation_test
