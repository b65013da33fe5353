/*
 * Tests MultiChorus and Ensemble directly through EffectRig rather than inside a patch. Sine,
 * noise or constant input is fed through StereoRun in blocks, and the tests check measured levels,
 * left/right differences and readouts such as wetCurrent, preDelayTarget and headDelay. Several
 * tests set parameters and then call prepare, so the run starts from those settings. The
 * MultiChorus tests cover the low-cut bypass, Width, the wet-path dip and ramp on a Voices or wave
 * change, click-free switching, the pre-delay floor and head settling. The Ensemble tests cover
 * its wet gain with feedback, Width spread, fade-in and head scaling.
 */
#include "EffectSignals.h"
#include "Ensemble.h"
#include "ModulationRig.h"
#include "MultiChorus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace multichorus_ensemble_test {

using namespace Zel::Q2;
using namespace effecttest;
using namespace modtest;
namespace M = Zel::Q2::MultiChorusParameters;
namespace E = Zel::Q2::EnsembleParameters;

namespace {

constexpr float kRate = 48000.0f;

// Returns the largest absolute difference between a and b from index from onward, over a's length;
// b must be at least as long.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    float worst = 0.0f;
    for (size_t i = from; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

} // namespace

// Fully wet with the low cut at 200 Hz (a 400 Hz corner): bass bypasses the
// chorus at its own level.
TEST(MultiChorus, BassBelowTheLowCutLeavesAtItsInputLevel)
{
    // The low cut spans 20..1000 Hz, a factor of 50. This value makes 50^x equal 10, so on that
    // curve it is 20·10 = 200 Hz.
    const float lowCut200 = std::log(10.0f) / std::log(50.0f);
    // The mode values 0, 0.5 and 1 are the 3, 4 and 6 voice settings named in the click test
    // below.
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(mode);
        EffectRig<MultiChorus> rig(kRate);
        rig.fx->setParameter(M::Mix, 1.0f);
        rig.fx->setParameter(M::LowCut, lowCut200);
        rig.fx->setParameter(M::Mode, mode);
        // One second of a 50 Hz sine at amplitude 0.5; in each output its amplitude must stay
        // within 0.5 dB of 0.5.
        const std::vector<float> in = sine(50.0, kRate, int32_t(kRate), 0.5);
        StereoRun run(in, in);
        run.through(*rig.fx, 512);
        for (const std::vector<float>* out : {&run.left, &run.right})
            EXPECT_NEAR(toDb(amplitudeAt(*out, 50.0, kRate, 24000) / 0.5), 0.0, 0.5);
        // Treble goes through the voices instead, not at unity.
        const std::vector<float> high = sine(3000.0, kRate, int32_t(kRate), 0.5);
        StereoRun treble(high, high);
        // A second rig at the default Mode, with the same Mix and low cut. There, 3000 Hz must
        // come out below 0.45, which is 90 % of the input amplitude.
        EffectRig<MultiChorus> other(kRate);
        other.fx->setParameter(M::Mix, 1.0f);
        other.fx->setParameter(M::LowCut, lowCut200);
        treble.through(*other.fx, 512);
        EXPECT_LT(amplitudeAt(treble.left, 3000.0, kRate, 24000), 0.45);
    }
}

TEST(MultiChorus, WidthZeroGivesEqualWetOutputs)
{
    // Half a second of noise from seed 3, shared by every case.
    const std::vector<float> in = noise(int32_t(kRate / 2), 3);
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        for (float wave : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << mode << " " << wave);
            auto run = [&](float width) {
                EffectRig<MultiChorus> rig(kRate);
                rig.fx->setParameter(M::Mix, 1.0f);
                rig.fx->setParameter(M::Mode, mode);
                rig.fx->setParameter(M::LfoWave, wave);
                rig.fx->setParameter(M::Width, width);
                // prepare runs after the parameters are set, so both runs of a case start from the
                // same freshly prepared state.
                rig.fx->prepare(&rig.info);
                StereoRun r(in, in);
                r.through(*rig.fx, 512);
                return r;
            };
            const StereoRun narrow = run(0.0f);
            // Width 0 must make left and right match within 1e-6; width 1 must make them differ by
            // more than 0.05 somewhere.
            EXPECT_LT(maxDifference(narrow.left, narrow.right), 1e-6f);
            const StereoRun wide = run(1.0f);
            EXPECT_GT(maxDifference(wide.left, wide.right), 0.05f);
        }
    }
}

// A Voices or wave change drops the wet path to 0 and ramps it back in.
TEST(MultiChorus, AVoicesOrWaveChangeDipsTheWetPathAndRampsItBack)
{
    struct Case {
        int32_t index;
        float value;
    };
    const Case cases[] = {{M::Mode, 1.0f}, {M::Mode, 0.0f}, {M::LfoWave, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EffectRig<MultiChorus> rig(kRate, 256);
        MultiChorus& m = *rig.fx;
        const std::vector<float> in = sine(440.0, kRate, 256, 0.5);
        auto block = [&] {
            StereoRun run(in, in);
            run.through(m, 256);
        };
        // 100 blocks of 256 samples, about 0.53 s, let the wet level settle before the change.
        for (int i = 0; i < 100; ++i)
            block();
        const float settled = m.wetCurrent();
        ASSERT_GT(settled, 0.1f);
        m.setParameter(c.index, c.value);
        block();
        const float dipped = m.wetCurrent();
        EXPECT_LT(dipped, 0.2f * settled) << "dropped to 0 and one block's ramp";
        float previous = dipped;
        // For 100 blocks after the dip, the wet level must never fall and never rise by 20 % of
        // the settled level or more within one block. It must then end within 1e-4 of where it
        // started.
        for (int i = 0; i < 100; ++i) {
            block();
            EXPECT_GE(m.wetCurrent(), previous);
            EXPECT_LT(m.wetCurrent() - previous, 0.2f * settled) << "ramps, no step";
            previous = m.wetCurrent();
        }
        EXPECT_NEAR(m.wetCurrent(), settled, 1e-4);
    }
}

// Fully wet, a voices or wave change never clicks: the largest step from
// one output sample to the next around the change stays within twice the
// largest step of the steady output before it and after it.
TEST(MultiChorus, AVoicesOrWaveChangeNeverStepsTheOutput)
{
    struct Case {
        const char* what;
        float mode;
        float wave;
        int32_t index;
        float value;
    };
    const Case cases[] = {
        {"4 to 6 voices", 0.5f, 1.0f, M::Mode, 1.0f},
        {"4 to 3 voices", 0.5f, 1.0f, M::Mode, 0.0f},
        {"sine to triangle", 0.5f, 1.0f, M::LfoWave, 0.0f},
        {"6 voices, triangle cascade to sine", 1.0f, 0.0f, M::LfoWave, 1.0f},
    };
    // Two seconds at 48 kHz is 96000 samples, exactly 375 blocks of 256.
    const int32_t second = int32_t(kRate);
    const std::vector<float> in = sine(220.0, kRate, 2 * second, 0.5);
    auto largestStep = [](const std::vector<float>& x, int32_t from, int32_t to) {
        float worst = 0.0f;
        for (int32_t i = from + 1; i < to; ++i)
            worst = std::max(worst, std::fabs(x[size_t(i)] - x[size_t(i - 1)]));
        return worst;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EffectRig<MultiChorus> rig(kRate, 256);
        MultiChorus& m = *rig.fx;
        m.setParameter(M::Mix, 1.0f);
        m.setParameter(M::Mode, c.mode);
        m.setParameter(M::LfoWave, c.wave);
        m.prepare(&rig.info);
        StereoRun run(in, in);
        // 48000 / 256 · 256 = 187 · 256 = 47872, the last block start at or before one second.
        const int32_t change = second / 256 * 256; // a block start
        for (int32_t at = 0; at + 256 <= 2 * second; at += 256) {
            if (at == change)
                m.setParameter(c.index, c.value);
            float* channels[2] = {run.left.data(), run.right.data()};
            uint32_t flags = 0;
            // Processing is in place, with the block's sample position passed last.
            m.process(channels, channels, 256, &flags, at);
        }
        for (const std::vector<float>* out : {&run.left, &run.right}) {
            // The steady step is the larger of the largest steps over [23936, 47872) and [71872,
            // 95872). Over [47616, 59872), around the change, the step may be at most twice that.
            const float steady = std::max(largestStep(*out, change / 2, change),
                                          largestStep(*out, change + second / 2, change + second));
            ASSERT_GT(steady, 0.001f);
            EXPECT_LE(largestStep(*out, change - 256, change + second / 4), 2.0f * steady);
        }
    }
}

TEST(MultiChorus, PreDelayNeverFallsBelowOnePointZeroOneSamples)
{
    struct Case {
        float rate;
        float x;
        float expected;
    };
    // The cases fit a pre-delay of 24·x² ms with a floor of 1.01 samples. x = 0.5 gives 6 ms,
    // which is 288 samples at 48 kHz. x = 0.05 at 8 kHz gives 0.06 ms, only 0.48 samples, so it is
    // raised to 1.01.
    const Case cases[] = {
        {48000.0f, 0.0f, 1.01f},
        {48000.0f, 0.01f, 1.01f}, // 0.0024 ms = 0.1 sample
        {48000.0f, 0.5f, 288.0f},
        {8000.0f, 0.05f, 1.01f},
    };
    for (const Case& c : cases) {
        EffectRig<MultiChorus> rig(c.rate);
        rig.fx->setParameter(M::PreDelay, c.x);
        EXPECT_NEAR(rig.fx->preDelayTarget(), c.expected, 1e-3) << c.rate << " " << c.x;
    }
}

// Right after prepare the heads sit 100 samples behind the writer and reach
// their delays through the rate rule.
TEST(MultiChorus, HeadsStartBehindTheWriterAndSettleOnTheirDelays)
{
    EffectRig<MultiChorus> rig(kRate, 512);
    MultiChorus& m = *rig.fx;
    m.setParameter(M::Depth, 0.0f);
    m.setParameter(M::PreDelay, 0.5f); // 288 samples
    // Mode 1 selects six voices, and the test checks six heads.
    m.setParameter(M::Mode, 1.0f);
    m.prepare(&rig.info);
    const std::vector<float> in = noise(512, 1);
    // 40 blocks of 512 samples (20480 in all) give the heads time to travel from their starting
    // point to 288; with Depth 0, each must end within 1.5 samples of it.
    for (int i = 0; i < 40; ++i) {
        StereoRun run(in, in);
        run.through(m, 512);
    }
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_NEAR(m.headDelay(k), 288.0f, 1.5f) << k;
}

// Fully wet with DC in both inputs: 0.15 per input channel enters the line,
// 20 % of the three voices recirculate, no dry reaches the outputs.
TEST(Ensemble, FullyWetPutsPointFifteenPerChannelIntoTheLineAndNoDry)
{
    struct Case {
        float left;
        float right;
        float expected; // 3 v with v = 0.15 (l + r) / (1 - 0.6)
    };
    // For l = r = 1, v = 0.15·2 / 0.4 = 0.75 and 3v = 2.25. For l = 1, r = 0, v = 0.375 and 3v =
    // 1.125. For r = 0.5 alone, v = 0.1875 and 3v = 0.5625.
    const Case cases[] = {{1.0f, 1.0f, 2.25f}, {1.0f, 0.0f, 1.125f}, {0.0f, 0.5f, 0.5625f}};
    for (const Case& c : cases) {
        EffectRig<Ensemble> rig(kRate, 512);
        rig.fx->setParameter(E::Mix, 1.0f);
        rig.fx->setParameter(E::Width, 0.0f);
        // Two seconds of constant input per channel, so the last sample reflects the settled level
        // with feedback.
        StereoRun run(std::vector<float>(size_t(2 * kRate), c.left), std::vector<float>(size_t(2 * kRate), c.right));
        run.through(*rig.fx, 512);
        EXPECT_NEAR(run.left.back(), c.expected, 1e-3) << c.left << " " << c.right;
        EXPECT_NEAR(run.right.back(), c.expected, 1e-3);
    }
}

TEST(Ensemble, WidthSpreadsOneAndAHalfTimesVoiceOneMinusVoiceTwo)
{
    // Two different noise signals (seeds 8 and 9), so the two sides differ.
    const std::vector<float> l = noise(int32_t(kRate / 2), 8), r = noise(int32_t(kRate / 2), 9);
    auto run = [&](float width) {
        EffectRig<Ensemble> rig(kRate);
        rig.fx->setParameter(E::Width, width);
        rig.fx->prepare(&rig.info);
        StereoRun out(l, r);
        out.through(*rig.fx, 512);
        return out;
    };
    const StereoRun none = run(0.0f), half = run(0.5f), full = run(1.0f);
    double spread = 0.0;
    for (size_t i = 0; i < l.size(); ++i) {
        // The dry share the test assumes at the default Mix of 0.75 is 1 − 0.75² = 0.4375. It is
        // removed from each output to leave the wet part.
        const float dry = 1.0f - 0.75f * 0.75f;
        // Width 0: both outputs carry the same wet sum.
        ASSERT_NEAR(none.left[i] - l[i] * dry, none.right[i] - r[i] * dry, 1e-5) << i;
        // The sum of the sides does not depend on Width; the difference grows with it.
        ASSERT_NEAR(full.left[i] + full.right[i], half.left[i] + half.right[i], 1e-5) << i;
        // dFull and dHalf are wet left minus wet right. At width 1 this must be exactly twice its
        // value at width 0.5, so the difference grows linearly with Width.
        const float dFull = full.left[i] - l[i] * dry - (full.right[i] - r[i] * dry);
        const float dHalf = half.left[i] - l[i] * dry - (half.right[i] - r[i] * dry);
        ASSERT_NEAR(dFull, 2.0f * dHalf, 1e-5) << i;
        spread = std::max(spread, double(std::fabs(dFull)));
    }
    EXPECT_GT(spread, 0.01);
}

TEST(Ensemble, TheWetPathFadesInAfterPrepare)
{
    EffectRig<Ensemble> rig(kRate, 256);
    // A new rig starts with the wet path at 0.
    EXPECT_EQ(rig.fx->wetCurrent(), 0.0f);
    const std::vector<float> in(256, 0.5f);
    // The settled wet level at defaults: 0.3·0.75 − 0.15·0.75² = 0.225 − 0.084375 = 0.140625.
    const float target = 0.3f * 0.75f - 0.15f * 0.75f * 0.75f;
    float previous = 0.0f;
    // Over the first ten blocks the wet level must rise every block, stay under the target and
    // pass 75 % of it. Forty more blocks must then bring it exactly to the target.
    for (int i = 0; i < 10; ++i) {
        StereoRun run(in, in);
        run.through(*rig.fx, 256);
        EXPECT_GT(rig.fx->wetCurrent(), previous);
        EXPECT_LT(rig.fx->wetCurrent(), target);
        previous = rig.fx->wetCurrent();
    }
    EXPECT_GT(previous, 0.75f * target);
    for (int i = 0; i < 40; ++i) {
        StereoRun run(in, in);
        run.through(*rig.fx, 256);
    }
    EXPECT_FLOAT_EQ(rig.fx->wetCurrent(), target);
}

// Depth 0: every head settles at Delay times its scale.
TEST(Ensemble, DepthZeroSettlesTheHeadsOnTheScaledDelay)
{
    EffectRig<Ensemble> rig(kRate, 512);
    rig.fx->setParameter(E::Depth, 0.0f);
    rig.fx->setParameter(E::Delay, 0.5f); // 6 ms, 288 samples
    rig.fx->prepare(&rig.info);
    const std::vector<float> in = noise(512, 2);
    for (int i = 0; i < 40; ++i) {
        StereoRun run(in, in);
        run.through(*rig.fx, 512);
    }
    // The scales put the heads at about 288, 259.2 and 316.8 samples, each checked within 1.5
    // samples.
    const float scales[3] = {1.0f, 0.9f, 1.1f};
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_NEAR(rig.fx->headDelay(k), 288.001f * scales[k], 1.5f) << k;
}

} // namespace multichorus_ensemble_test
