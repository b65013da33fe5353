// The phaser measured on its output: the control tick per rate, the notches
// of the stage chain against its transfer function, the flat all-pass
// chain, and the clearing of stages a Poles change leaves unused.

#include "EffectSignals.h"
#include "ModulationRig.h"
#include "Phaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace phaser_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = PhaserParameters;

namespace {

// Notch frequencies of (1 + A^stages) with A(z) = (z^-1 - c)/(1 - c z^-1),
// c = 1 - 2 pi fc / sr: where A^stages turns to -1, found by scanning.
std::vector<double> chainNotches(int32_t stages, double centre, double rate)
{
    // Worked number: 1000 Hz at 48 kHz gives c = 1 − 2π·1000/48000 ≈ 0.869.
    const double c = 1.0 - 2.0 * kPi * centre / rate;
    auto response = [&](double f) {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
        return std::abs(1.0 + std::pow((z1 - c) / (1.0 - c * z1), stages));
    };
    std::vector<double> notches;
    double previous = response(10.0), here = response(11.0);
    // The scan moves in 1 Hz steps. A notch is a local minimum of |1 + A^stages| below 0.01,
    // recorded at f − 1 because here belongs to the previous step.
    for (double f = 12.0; f < rate / 2.0; f += 1.0) {
        const double next = response(f);
        if (here < previous && here < next && here < 1e-2)
            notches.push_back(f - 1.0);
        previous = here;
        here = next;
    }
    return notches;
}

// Maps 2, 4, 6 and 8 poles to the normalised values 0, 1/3, 2/3 and 1.
float polesValue(int32_t poles) { return float(poles / 2 - 1) / 3.0f; }

} // namespace

TEST(Phaser, ControlTickFollowsTheSampleRate)
{
    struct Case {
        float rate;
        int32_t tick;
    };
    for (const Case c : {Case{44100.0f, 16}, Case{48000.0f, 17}, Case{96000.0f, 34}}) {
        EffectRig<Phaser> rig(c.rate, 256);
        EXPECT_EQ(rig.fx->tickLength(), c.tick) << c.rate;
    }
}

TEST(Phaser, SixStagesAtDepthZeroNotchWhereTheChainTurnsHalfACycle)
{
    const double rate = 48000.0;
    // A six-stage chain centred at 1 kHz gives three notches, near 287, 1068 and 3906 Hz.
    const std::vector<double> expected = chainNotches(6, 1000.0, rate);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_NEAR(expected[0], 287.0, 287.0 * 0.02);
    EXPECT_NEAR(expected[1], 1068.0, 1068.0 * 0.02);
    EXPECT_NEAR(expected[2], 3906.0, 3906.0 * 0.02);

    // Depth 0 holds the sweep at its centre, and Mix 0.5 combines dry and wet equally, matching
    // the 1 + A^stages shape.
    EffectRig<Phaser> rig(float(rate), 256);
    rig.fx->setParameter(P::Depth, 0.0f);
    rig.fx->setParameter(P::Feedback, 0.0f);
    rig.fx->setParameter(P::Mix, 0.5f);
    rig.fx->setParameter(P::Centre, 0.5f);
    rig.fx->setParameter(P::Poles, polesValue(6));
    const std::vector<float> in = noise(int32_t(rate), 4);
    StereoRun run(in, in);
    run.through(*rig.fx, 256);
    // The first 4096 samples are dropped so the settling of the filters does not enter the
    // measurement.
    const std::vector<float> x(in.begin() + 4096, in.end());
    for (const std::vector<float>* channel : {&run.left, &run.right}) {
        const std::vector<float> y(channel->begin() + 4096, channel->end());
        for (double f : expected) {
            const double found = modtest::extremeFrequency(x, y, 0.95 * f, 1.05 * f, rate, true);
            EXPECT_NEAR(found, f, 0.02 * f);
            EXPECT_LT(modtest::transferAt(x, y, found, rate), 0.1) << "a deep notch at " << found;
        }
    }
}

TEST(Phaser, EightStagesWithoutDryAreFlat)
{
    const double rate = 48000.0;
    EffectRig<Phaser> rig(float(rate), 512);
    rig.fx->setParameter(P::Depth, 0.0f);
    rig.fx->setParameter(P::Feedback, 0.0f);
    // With Mix 1 only the wet all-pass chain is heard, so every tested frequency must come out
    // within 0.1 dB of 0 dB.
    rig.fx->setParameter(P::Mix, 1.0f);
    rig.fx->setParameter(P::Poles, polesValue(8));
    for (double f : {100.0, 300.0, 1000.0, 2500.0, 6000.0, 12000.0, 18000.0}) {
        const std::vector<float> in = sine(f, rate, 24000, 0.5);
        StereoRun run(in, in);
        run.through(*rig.fx, 512);
        for (const std::vector<float>* y : {&run.left, &run.right})
            EXPECT_NEAR(toDb(amplitudeAt(*y, f, rate, 8000) / 0.5), 0.0, 0.1) << f;
    }
}

// After eight poles every state in use is non-zero. Each Poles change must zero the states the new
// count leaves unused, once the block ends.
TEST(Phaser, APolesChangeClearsTheUnusedStagesAtTheBlockEnd)
{
    EffectRig<Phaser> rig(48000.0f, 256);
    rig.fx->setParameter(P::Poles, polesValue(8));
    const std::vector<float> in = noise(2048, 9);
    StereoRun warm(in, in);
    warm.through(*rig.fx, 256);
    for (int32_t k = 0; k <= 8; ++k)
        EXPECT_NE(rig.fx->stageState(0, k), 0.0f) << k;

    struct Case {
        int32_t poles;
        int32_t firstUnused; // states: input, then one per stage (two chains for 2 and 4)
    };
    // The order tests both shrinking and growing the count: 8 to 6, then 2, then back up to 8 and
    // 4.
    for (const Case c : {Case{6, 7}, Case{2, 6}, Case{8, 9}, Case{4, 10}}) {
        rig.fx->setParameter(P::Poles, polesValue(c.poles));
        StereoRun block(noise(256, uint32_t(c.poles)), noise(256, 99));
        block.through(*rig.fx, 256);
        for (int32_t ch = 0; ch < 2; ++ch) {
            for (int32_t k = 0; k < c.firstUnused; ++k)
                EXPECT_NE(rig.fx->stageState(ch, k), 0.0f) << c.poles << " poles, state " << k;
            for (int32_t k = c.firstUnused; k < Phaser::kStates; ++k)
                EXPECT_EQ(rig.fx->stageState(ch, k), 0.0f) << c.poles << " poles, state " << k;
        }
    }
}

TEST(Phaser, TheSweepMovesTheNotchBetweenItsEnds)
{
    // Depth 100 %: the coefficient runs between the 100 Hz and 10 kHz ends.
    EffectRig<Phaser> rig(48000.0f, 64);
    rig.fx->setParameter(P::Depth, 1.0f);
    rig.fx->setParameter(P::Rate, 1.0f); // 10 Hz
    const std::vector<float> in = noise(9600, 1);
    std::vector<float> l = in, r = in;
    float lo = 1.0f, hi = -1.0f;
    for (int32_t at = 0; at < 9600; ++at) {
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        rig.fx->process(ch, ch, 1, &flags, at);
        lo = std::min(lo, rig.fx->coefficient(0));
        hi = std::max(hi, rig.fx->coefficient(0));
    }
    // The ends work out to c ≈ 0.9869 at 100 Hz and c ≈ −0.309 at 10 kHz.
    EXPECT_NEAR(hi, 1.0 - 2.0 * kPi * 100.0 / 48000.0, 2e-3);
    EXPECT_NEAR(lo, 1.0 - 2.0 * kPi * 10000.0 / 48000.0, 2e-2);
}

TEST(Phaser, TheTransportLockPullingBackKeepsTheSweepInsideItsEnds)
{
    // Synced at 8/4 (k = 0), full depth, the offset moving meanwhile: after
    // each relocation the lock runs the LFO backwards for a while. The phase
    // wraps at -1 as at +1, so both coefficients stay between the 100 Hz and
    // 10 kHz ends and the output stays finite.
    EffectRig<Phaser> rig(48000.0f, 256);
    Phaser& fx = *rig.fx;
    fx.setParameter(P::Sync, 1.0f);
    fx.setParameter(P::Rate, 0.0f);
    fx.setParameter(P::Depth, 1.0f);
    fx.setParameter(P::Feedback, 1.0f);
    // The 1e-4 margin on each end allows for float rounding at the limits.
    const float lo = 1.0f - 2.0f * float(kPi) * 10000.0f / 48000.0f - 1e-4f;
    const float hi = 1.0f - 2.0f * float(kPi) * 100.0f / 48000.0f + 1e-4f;
    const std::vector<float> in = noise(256, 5);
    float offset = 0.0f;
    for (const double position : modtest::lockPullingBack(0.25, 0.0)) {
        SCOPED_TRACE(position);
        rig.info.setPosition(position);
        // The offset flips between 0 and 1 at every relocation.
        offset = 1.0f - offset;
        fx.setParameter(P::Offset, offset);
        for (int block = 0; block < 200; ++block) {
            StereoRun run(in, in);
            run.through(fx, 256);
            ASSERT_LE(std::fabs(fx.lfoPhase()), 1.0f) << block;
            ASSERT_GE(fx.rightOffset(), 1.0f) << block << ": glides between the targets";
            ASSERT_LE(fx.rightOffset(), 3.0f) << block;
            for (int32_t c = 0; c < 2; ++c) {
                ASSERT_GE(fx.coefficient(c), lo) << block;
                ASSERT_LE(fx.coefficient(c), hi) << block;
            }
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_TRUE(std::isfinite(run.left[i]) && std::isfinite(run.right[i])) << block;
        }
    }
}

// At 22050 Hz, 10 kHz would need c = 1 − 2π·10000/22050 ≈ −1.85. The test requires the coefficient
// to stay at or above −0.99 and the output peak to stay below 100, even at full feedback.
TEST(Phaser, BelowThirtyTwoKilohertzTheTopOfTheSweepStaysStable)
{
    // 10 kHz would need a coefficient below -1 at these rates.
    for (const float rate : {22050.0f, 24000.0f}) {
        SCOPED_TRACE(rate);
        EffectRig<Phaser> rig(rate, 256);
        rig.fx->setParameter(P::Depth, 0.0f);
        rig.fx->setParameter(P::Centre, 1.0f);
        rig.fx->setParameter(P::Feedback, 1.0f);
        StereoRun run(noise(int32_t(rate), 3), noise(int32_t(rate), 4));
        run.through(*rig.fx, 256);
        EXPECT_GE(rig.fx->coefficient(0), -0.99f);
        float peak = 0.0f;
        for (size_t i = 0; i < run.left.size(); ++i)
            peak = std::max({peak, std::fabs(run.left[i]), std::fabs(run.right[i])});
        EXPECT_LT(peak, 100.0f);
    }
}

} // namespace phaser_test
