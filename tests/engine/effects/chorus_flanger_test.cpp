/*
 * Tests for the chorus and flanger effects, each driven through an EffectRig and StereoRun and
 * measured by comparing output with input. Delay curves and periods come from delayCurve and
 * curvePeriod, comb shapes from transferAt and extremeFrequency. Internal targets such as
 * feedbackTarget, dryTarget, lfoPhase and triggerEnvelope are read after setParameter or processed
 * blocks. Every parameter must be set before prepare or processing, because the sweep and comb
 * helpers build a fresh rig and run it only once.
 */
#include "Chorus.h"
#include "EffectSignals.h"
#include "Flanger.h"
#include "ModulationRig.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace chorus_flanger_test {

using namespace Zel::Q2;
using namespace effecttest;
using namespace modtest;
namespace C = Zel::Q2::ChorusParameters;
namespace F = Zel::Q2::FlangerParameters;

namespace {

// Sample rate for every rig here, so 1 ms is 48 samples: 6 ms is 288 and 7.5 ms is 360.
constexpr float kRate = 48000.0f;

// Chorus at Triangle, 1 Hz, Depth 1.5 ms, Delay 6 ms, no feedback, fully wet,
// with the offset given; the same noise in both inputs.
struct ChorusSweep {
    // Processes 3.5 s of the same noise on both channels in 512-sample blocks, leaving the skipped
    // first 0.5 s plus three full 1 s sweeps for the measurements.
    explicit ChorusSweep(float offset) : rig(kRate, 512)
    {
        Chorus& c = *rig.fx;
        c.setParameter(C::LfoWave, 0.0f);
        c.setParameter(C::Rate, 0.5f);
        c.setParameter(C::Depth, 0.25f);
        c.setParameter(C::PreDelay, 0.5f);
        c.setParameter(C::Feedback, 0.0f);
        c.setParameter(C::Mix, 1.0f);
        c.setParameter(C::LfoPhase, offset);
        c.prepare(&rig.info);
        input = noise(int32_t(3.5f * kRate), 11);
        StereoRun run(input, input);
        run.through(c, 512);
        left = run.left;
        right = run.right;
    }
    EffectRig<Chorus> rig;
    std::vector<float> input, left, right;
};

// Delay curves are sampled every 240 samples, so a 1 s period spans 200 steps.
constexpr int32_t kStep = 240; // 5 ms

} // namespace

TEST(Chorus, TriangleSweepsTheDelayFrom6To7point5MsOnceASecond)
{
    ChorusSweep s(0.5f);
    // Measures the left delay from sample 24000 to the end, searching 250 to 400 samples so that
    // the 288..360 range sits inside the window.
    const std::vector<double> curve = delayCurve(s.input, s.left, 24000, int32_t(s.input.size()), kStep, 250, 400);
    const auto [lo, hi] = std::minmax_element(curve.begin(), curve.end());
    EXPECT_NEAR(*lo, 288.0, 2.0);
    EXPECT_NEAR(*hi, 360.0, 2.0);
    // The period comes back in steps; multiplying by 240/48000 turns it into seconds.
    EXPECT_NEAR(curvePeriod(curve) * kStep / kRate, 1.0, 0.01);
}

TEST(Chorus, TheOffsetSetsTheChannelsApart)
{
    struct Case {
        float offset;
        double shiftSeconds; // the right curve equals the left one this much later
        bool opposite;
    };
    const Case cases[] = {
        {0.5f, 0.0, false},  // 0 degrees: in step
        {0.75f, 0.25, false}, // +90: a quarter period apart
        {0.0f, 0.0, true},   // -180: opposite
        {1.0f, 0.0, true},   // +180
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        ChorusSweep s(c.offset);
        const int32_t end = int32_t(s.input.size());
        const std::vector<double> L = delayCurve(s.input, s.left, 24000, end, kStep, 250, 400);
        const std::vector<double> R = delayCurve(s.input, s.right, 24000, end, kStep, 250, 400);
        // Turns the expected lag into curve steps: 0.25 s * 48000 / 240 = 50 steps for the +90
        // degree case.
        const size_t shift = size_t(std::lround(c.shiftSeconds * kRate / kStep));
        double worst = 0.0;
        for (size_t i = 0; i + shift < L.size(); ++i) {
            // Opposite channels swing symmetrically about the 324-sample centre, so their
            // deviations cancel; otherwise R must match L taken shift steps later.
            const double e = c.opposite ? (L[i] - 324.0) + (R[i] - 324.0) : R[i] - L[i + shift];
            worst = std::max(worst, std::fabs(e));
        }
        EXPECT_LT(worst, 3.0);
        // The in-step case also requires each point to match within half a sample, not only within
        // the 3-sample bound.
        if (c.shiftSeconds == 0.0 && !c.opposite) {
            for (size_t i = 0; i < L.size(); ++i)
                ASSERT_LT(std::fabs(L[i] - R[i]), 0.5) << i;
        }
    }
}

// The chorus reads before it writes: a distance of 0 is one sample old
// (plus the quarter sample of the pair read); the flanger writes first.
TEST(Chorus, ReadsBeforeWritingSoTheShortestDelayIsOneSample)
{
    EffectRig<Chorus> chorus(kRate, 512);
    chorus.fx->setParameter(C::Depth, 0.0f);
    chorus.fx->setParameter(C::PreDelay, 0.0f);
    chorus.fx->setParameter(C::Mix, 1.0f);
    chorus.fx->prepare(&chorus.info);
    EffectRig<Flanger> flanger(kRate, 512);
    flanger.fx->setParameter(F::Depth, 0.0f);
    flanger.fx->setParameter(F::PreDelay, 0.0f);
    flanger.fx->setParameter(F::Mix, 1.0f);
    flanger.fx->setParameter(F::LowCut, 0.0f);
    flanger.fx->prepare(&flanger.info);
    const std::vector<float> input = noise(24000, 13);
    StereoRun c(input, input), f(input, input);
    c.through(*chorus.fx, 512);
    f.through(*flanger.fx, 512);
    // Zero Depth and PreDelay put the read at its minimum, and comparing the two effects shows the
    // one-sample difference: 1.25 for the chorus against 0.25 for the flanger.
    EXPECT_NEAR(delayAt(input, c.left, 12000, 1024, 0, 8), 1.25, 0.35);
    EXPECT_NEAR(delayAt(input, f.left, 12000, 1024, 0, 8), 0.25, 0.35);
}

TEST(Chorus, MixBelowOnePercentForcesFeedbackToZero)
{
    struct Case {
        float mix;
        float feedback;
        bool mixLast;
        float expected;
    };
    // Above the cutoff, feedback scales with the Feedback value: at 2 % mix, 1.0 gives 0.245 and
    // 0.5 gives half of that, 0.1225.
    const Case cases[] = {
        {0.005f, 1.0f, true, 0.0f},   {0.005f, 1.0f, false, 0.0f},  {0.02f, 1.0f, true, 0.245f},
        {0.02f, 0.5f, false, 0.1225f}, {0.0f, 0.8f, false, 0.0f},   {1.0f, 0.0f, true, 0.0f},
    };
    EffectRig<Chorus> rig(kRate);
    for (const Case& c : cases) {
        // Both setting orders are tried, so the cutoff must hold whichever parameter changes last.
        if (c.mixLast) {
            rig.fx->setParameter(C::Feedback, c.feedback);
            rig.fx->setParameter(C::Mix, c.mix);
        } else {
            rig.fx->setParameter(C::Mix, c.mix);
            rig.fx->setParameter(C::Feedback, c.feedback);
        }
        EXPECT_FLOAT_EQ(rig.fx->feedbackTarget(), c.expected) << c.mix << " " << c.feedback;
    }
    // Fully wet: no dry path, a quarter of each input into the line.
    rig.fx->setParameter(C::Mix, 1.0f);
    EXPECT_FLOAT_EQ(rig.fx->dryTarget(), 0.0f);
    EXPECT_FLOAT_EQ(rig.fx->wetTarget(), 0.25f);
}

TEST(Chorus, LfoPropertyAnswersOneOnTheFallingHalf)
{
    EffectRig<Chorus> rig(kRate, 128);
    rig.fx->setParameter(C::LfoPhase, 0.5f); // the left phase is the master phase
    rig.fx->setParameter(C::Rate, 0.75f);
    // Unused: each iteration builds its own constant 0.1 input.
    StereoRun silence(std::vector<float>(128, 0.1f), std::vector<float>(128, 0.1f));
    int32_t ones = 0, zeros = 0;
    // 400 blocks of 128 samples cover more than one LFO cycle at Rate 0.75, so both halves must be
    // seen over 100 times.
    for (int i = 0; i < 400; ++i) {
        StereoRun run(std::vector<float>(128, 0.1f), std::vector<float>(128, 0.1f));
        run.through(*rig.fx, 128);
        int32_t size = 0;
        const float* v = static_cast<const float*>(rig.fx->getProperty(zel::fourCC("lfo "), &size));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(size, 4);
        // The property mirrors masterPhase: 1 whenever it is above 1, otherwise 0.
        EXPECT_EQ(*v, rig.fx->masterPhase() > 1.0f ? 1.0f : 0.0f) << i;
        (*v == 1.0f ? ones : zeros) += 1;
    }
    EXPECT_GT(ones, 100);
    EXPECT_GT(zeros, 100);
    // Starts size at 7 to show that an unknown property resets it to 0 as well as returning null.
    int32_t size = 7;
    EXPECT_EQ(rig.fx->getProperty(zel::fourCC("metr"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

namespace {

// Flanger at Depth 0, Delay 0.75 ms, Feedback +0 %, Mix 50 %: a comb.
std::vector<float> flangerComb(bool invert, std::vector<float>& input)
{
    // PreDelay 0.25 gives 0.75 ms, which is 36 samples, and Feedback 0.5 is the zero-feedback
    // midpoint.
    EffectRig<Flanger> rig(kRate, 512);
    Flanger& f = *rig.fx;
    f.setParameter(F::Depth, 0.0f);
    f.setParameter(F::PreDelay, 0.25f);
    f.setParameter(F::Feedback, 0.5f);
    f.setParameter(F::Mix, 0.5f);
    f.setParameter(F::Invert, invert ? 1.0f : 0.0f);
    f.prepare(&rig.info);
    input = noise(int32_t(kRate), 21);
    StereoRun run(input, input);
    run.through(f, 512);
    return run.left;
}

} // namespace

TEST(Flanger, NoiseComesOutWithNotchesAt667And2000HzAndInvertMakesThemPeaks)
{
    std::vector<float> input;
    const std::vector<float> comb = flangerComb(false, input);
    // A 0.75 ms comb has notches at odd multiples of 1/(2 * 0.75 ms), which gives 667 and 2000 Hz,
    // and peaks between them at 1333 Hz.
    EXPECT_NEAR(extremeFrequency(input, comb, 600.0, 740.0, kRate, true), 667.0, 667.0 * 0.03);
    EXPECT_NEAR(extremeFrequency(input, comb, 1850.0, 2150.0, kRate, true), 2000.0, 2000.0 * 0.03);
    EXPECT_LT(transferAt(input, comb, 667.0, kRate), 0.3);
    EXPECT_GT(transferAt(input, comb, 1333.0, kRate), 1.2);

    // Inverting the wet signal swaps the pattern: 1333 Hz becomes the notch and 667 and 2000 Hz
    // become peaks.
    const std::vector<float> inverted = flangerComb(true, input);
    EXPECT_NEAR(extremeFrequency(input, inverted, 1250.0, 1420.0, kRate, true), 1333.0, 1333.0 * 0.03);
    for (double peak : {667.0, 2000.0})
        EXPECT_GT(transferAt(input, inverted, peak, kRate), 1.2) << peak;
    EXPECT_LT(transferAt(input, inverted, 1333.0, kRate), 0.3);
}

// Depth and Delay 0 read the input just written: fully wet, the output is
// the input after the low cut (through-zero).
TEST(Flanger, DepthAndDelayZeroGiveTheLowCutInput)
{
    EffectRig<Flanger> rig(kRate, 512);
    Flanger& f = *rig.fx;
    f.setParameter(F::Depth, 0.0f);
    f.setParameter(F::PreDelay, 0.0f);
    f.setParameter(F::Mix, 1.0f);
    f.setParameter(F::LowCut, 0.5f); // 141 Hz
    f.prepare(&rig.info);
    const std::vector<float> input = noise(int32_t(kRate), 5);
    StereoRun run(input, input);
    run.through(f, 512);
    // The low cut as the module states it.
    const float corner = 20.0f * std::pow(50.0f, 0.5f);
    const float b = corner / kRate;
    const float c = ((b * b - b) * 17.7f + 6.2831855f) * b;
    std::vector<float> expected(input.size());
    float lp = 0.0f;
    for (size_t i = 0; i < input.size(); ++i) {
        // One-pole low pass, including the same tiny input offset; the expected output is the
        // input minus this low pass, which is a high pass.
        lp += (input[i] + 1e-8f - lp) * c;
        expected[i] = input[i] - lp;
    }
    // Zero delay and a transfer within 0.3 dB at four frequencies together show that the wet path
    // is exactly this filtered input.
    EXPECT_NEAR(delayAt(expected, run.left, 24000, 512, 0, 20), 0.0, 0.3);
    for (double hz : {50.0, 141.0, 1000.0, 4000.0}) {
        SCOPED_TRACE(hz);
        EXPECT_NEAR(toDb(transferAt(input, run.left, hz, kRate) / transferAt(input, expected, hz, kRate)), 0.0, 0.3);
    }
    EXPECT_LT(transferAt(input, run.left, 50.0, kRate), 0.4) << "the low cut is in the path";
}

TEST(Flanger, TriggerRestartsTheSweepAtHalfMixAndReturnsOverTwoQuarters)
{
    EffectRig<Flanger> rig(kRate, 480);
    // 120 BPM makes a quarter note 0.5 s, which is 24000 samples or 50 blocks of 480.
    rig.info.setTempo(120.0); // a quarter is 24000 samples
    Flanger& f = *rig.fx;
    f.setParameter(F::Mix, 1.0f);
    f.setParameter(F::Rate, 0.3f);
    const std::vector<float> input = noise(480, 2);
    auto block = [&] {
        StereoRun run(input, input);
        run.through(f, 480);
    };
    // 37 blocks move the LFO well away from phase 0, so the restart after the trigger can be seen.
    for (int i = 0; i < 37; ++i)
        block();
    EXPECT_FLOAT_EQ(f.dryTarget(), 0.0f);
    ASSERT_GT(std::fabs(f.lfoPhase()), 0.05f);
    f.setParameter(F::Trigger, 1.0f);
    block();
    // One block has been processed since the restart, so the phase is exactly 480 increments.
    EXPECT_NEAR(f.lfoPhase(), 480.0f * f.lfoIncrement(), 1e-5) << "restarted at phase 0";
    EXPECT_FLOAT_EQ(f.dryTarget(), 0.75f) << "50 % mix";
    EXPECT_FLOAT_EQ(f.wetTarget(), 0.75f);
    for (int i = 0; i < 20; ++i)
        block();
    EXPECT_FLOAT_EQ(f.dryTarget(), 0.75f) << "held";
    f.setParameter(F::Trigger, 0.0f);
    for (int i = 0; i < 50; ++i) // one quarter: the envelope is at one half
        block();
    EXPECT_NEAR(f.triggerEnvelope(), 0.5f, 1e-4);
    // At envelope 0.5, m = 0.25 * (-0.5) + 1 = 0.875, so dry is 1 - 0.765625 = 0.234375.
    const float m = 0.25f * (0.5f - 1.0f) + 1.0f; // quadratic return
    EXPECT_NEAR(f.dryTarget(), 1.0f - m * m, 1e-4);
    // 51 more blocks cover the second quarter with one spare, so the envelope is sure to reach
    // zero exactly.
    for (int i = 0; i < 51; ++i) // the second quarter (and rounding)
        block();
    EXPECT_EQ(f.triggerEnvelope(), 0.0f);
    EXPECT_NEAR(f.dryTarget(), 0.0f, 1e-6);
    EXPECT_NEAR(f.wetTarget(), 1.0f, 1e-6);
}

TEST(Flanger, FadeOutPropertyClampsTheFeedbackIntoPlusMinusThree)
{
    struct Case {
        float feedback;
        float before;
        float after;
    };
    // The Feedback value maps linearly to -4.05..+4.05 around 0.5, so 0.75 gives 2.025 and 0.9
    // gives 3.24; "Q2zz" clamps only values outside ±3.
    const Case cases[] = {
        {1.0f, 4.05f, 3.0f}, {0.0f, -4.05f, -3.0f}, {0.75f, 2.025f, 2.025f}, {0.5f, 0.0f, 0.0f}, {0.9f, 3.24f, 3.0f},
    };
    for (const Case& c : cases) {
        EffectRig<Flanger> rig(kRate);
        rig.fx->setParameter(F::Feedback, c.feedback);
        EXPECT_NEAR(rig.fx->feedbackTarget(), c.before, 1e-5);
        EXPECT_TRUE(rig.fx->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
        EXPECT_NEAR(rig.fx->feedbackTarget(), c.after, 1e-5);
        // Any other code is rejected, returning false.
        EXPECT_FALSE(rig.fx->setProperty(zel::fourCC("Q2zy"), nullptr, 0));
    }
    // Full feedback lowers the wet gain to 44.5 % of its feedback-free value.
    EffectRig<Flanger> rig(kRate);
    const float free = rig.fx->wetTarget();
    rig.fx->setParameter(F::Feedback, 1.0f);
    // Expected ratio is 1 - 1.22e-4 * 4.05^6, the wet gain scaled by a sixth-power term in the
    // feedback amount.
    EXPECT_NEAR(rig.fx->wetTarget() / free, 1.0 - 1.22e-4 * std::pow(4.05, 6.0), 1e-4);
}

// Full feedback either way stays bounded: the cubic saturator limits the loop.
TEST(Flanger, FullFeedbackStaysBounded)
{
    // Parameter 0 and 1 are the two extremes, -4.05 and +4.05.
    for (float feedback : {0.0f, 1.0f}) {
        EffectRig<Flanger> rig(kRate);
        rig.fx->setParameter(F::Feedback, feedback);
        rig.fx->setParameter(F::Mix, 1.0f);
        const std::vector<float> input = noise(int32_t(kRate), 8);
        StereoRun run(input, input);
        run.through(*rig.fx, 512);
        for (float v : run.left)
            ASSERT_LT(std::fabs(v), 4.0f);
    }
}

TEST(Flanger, TheTransportLockPullingBackKeepsTheLfoInItsRange)
{
    // Synced at 8/4: after each relocation the lock runs the LFO backwards
    // for a while; the phase wraps at -1 as at +1, so the read stays inside
    // the delay line whatever the wave.
    EffectRig<Flanger> rig(kRate, 256);
    Flanger& f = *rig.fx;
    f.setParameter(F::Sync, 1.0f);
    f.setParameter(F::Rate, 0.0f);
    f.setParameter(F::Depth, 1.0f);
    f.setParameter(F::PreDelay, 0.0f);
    f.setParameter(F::LfoWave, 0.5f);
    const std::vector<float> in = noise(256, 8);
    // Each position from lockPullingBack relocates the transport and then runs 200 blocks, so the
    // lock's backward pull happens repeatedly.
    for (const double position : lockPullingBack(0.25, 1.0)) {
        SCOPED_TRACE(position);
        rig.info.setPosition(position);
        for (int block = 0; block < 200; ++block) {
            StereoRun run(in, in);
            run.through(f, 256);
            ASSERT_LE(std::fabs(f.lfoPhase()), 1.0f) << block;
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_TRUE(std::isfinite(run.left[i]) && std::isfinite(run.right[i])) << block;
        }
    }
}

} // namespace chorus_flanger_test
