/*
 * Tests Enhancer on its own through EffectRig: its parameter table and value texts, pass-through
 * at defaults, the coefficients and amounts its parameters map to, block-by-block ramps, snapping
 * in silence and what each section adds to a sine. A setParameter call updates controlTargets at
 * once, while coefficients and current amounts move only when process runs. Several tests
 * therefore check a value before and after a block.
 */
#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "Enhancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace enhancer_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::EnhancerParameters;
using zelPlugin::kProcessInputSilent;
using zelPlugin::kProcessOutputSilent;

namespace {

using Rig = EffectRig<Enhancer>;


} // namespace

TEST(Enhancer, Table)
{
    const float nan = NAN;
    const Row rows[] = {
        {P::LowGain, "LowGain", "Low Gain", 0.0f, 0.0f, 12.0f, 0, "dB", 0},
        {P::LowFreq, "LowFreq", "Low Freq", 0.5f, 40.0f, 640.0f, 0, "Hz", 0},
        {P::HighGain, "HighGain", "High Gain", 0.0f, 0.0f, 12.0f, 0, "dB", 0},
        {P::HighFreq, "HighFreq", "High Freq", 0.5f, 1000.0f, 10000.0f, 0, "Hz", 0},
        {P::Harmonics, "Harmonics", "Harmonics", 0.0f, 0.0f, 12.0f, 0, "dB", 0},
        {P::HarmPhase, "HarmPhase", "Harm. Phase", 0.0f, nan, nan, 2, nullptr, 0},
        {P::Output, "Output", "Output", 1.0f, nan, nan, 0, "dB", 0}, // a level: 40 log10 x
    };
    Rig r;
    expectTable(*r.fx, rows, P::Count, P::Count, "Enhancer");
    char text[16];
    // Output is a level mapped by 40 log10 x, so 0 reads -Inf, 1 gives 0 dB and 0.1 gives 40 × -1
    // = -40 dB.
    r.fx->getParameterDescriptor(P::Output)->type->getValueText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "-Inf");
    EXPECT_FLOAT_EQ(r.fx->getParameterDescriptor(P::Output)->type->getPlainValue(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(r.fx->getParameterDescriptor(P::Output)->type->getPlainValue(0.1f), -40.0f);
    r.fx->getParameterDescriptor(P::HarmPhase)->type->getValueText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "-");
}

TEST(Enhancer, DefaultsStayWithinATenthOfAMicroOfTheInput)
{
    Rig r;
    // With every section at its default the output must match the noise sample by sample within
    // 1e-7, over sixteen blocks of 512.
    const std::vector<float> l = noise(8192, 5), rr = noise(8192, 6);
    StereoRun run(l, rr);
    run.through(*r.fx, 512);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_NEAR(run.left[i], l[i], 1e-7) << i;
        ASSERT_NEAR(run.right[i], rr[i], 1e-7) << i;
    }
}

TEST(Enhancer, CoefficientsAt44100)
{
    Rig r;
    EXPECT_NEAR(r.fx->controlTargets().lowCoefficient, 0.022564f, 1e-6);
    EXPECT_NEAR(r.fx->highCoefficient(), 0.366063f, 1e-6);
    EXPECT_NEAR(r.fx->highCompensation(), 2.039398f, 1e-6);

    // A new treble frequency applies at the next block start.
    r.fx->setParameter(P::HighFreq, 0.0f); // 1000 Hz
    EXPECT_NEAR(r.fx->highCoefficient(), 0.366063f, 1e-6);
    StereoRun run(std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f));
    run.through(*r.fx, 64);
    const float b = 1000.0f / 44100.0f;
    EXPECT_FLOAT_EQ(r.fx->highCoefficient(), ((b * b - b) * 17.7f + 6.2831855f) * b);
}

TEST(Enhancer, AmountsSquareTheirValuesAndPhaseInvertsTheHarmonics)
{
    struct Case {
        int32_t index;
        float value;
        float Enhancer::Targets::*target;
        float expected;
    };
    // Each case sets one value on a fresh rig and checks the target it maps to; Output 0.5 gives
    // 0.25, its square.
    const Case cases[] = {
        {P::LowGain, 0.5f, &Enhancer::Targets::low, 0.5f},
        {P::HighGain, 0.5f, &Enhancer::Targets::high, 0.1875f},
        {P::Harmonics, 0.5f, &Enhancer::Targets::harmonics, 1.0f},
        {P::Output, 0.5f, &Enhancer::Targets::output, 0.25f},
    };
    for (const Case& c : cases) {
        Rig r;
        r.fx->setParameter(c.index, c.value);
        EXPECT_FLOAT_EQ(r.fx->controlTargets().*c.target, c.expected) << c.index;
    }
    Rig r;
    r.fx->setParameter(P::Harmonics, 0.5f);
    // HarmPhase at 1 negates the harmonics target, and the sign persists when Harmonics is set
    // again afterwards.
    r.fx->setParameter(P::HarmPhase, 1.0f);
    EXPECT_FLOAT_EQ(r.fx->controlTargets().harmonics, -1.0f);
    r.fx->setParameter(P::Harmonics, 0.25f);
    EXPECT_FLOAT_EQ(r.fx->controlTargets().harmonics, -0.25f) << "the phase stays";
}

TEST(Enhancer, OutputStepRampsBlockAfterBlock)
{
    Rig r(44100.0f, 256);
    const float step = r.fx->smoothingStep;
    r.fx->setParameter(P::Output, 0.0f);
    float expected = 1.0f;
    for (int block = 0; block < 3; ++block) {
        // Each block fixes its per-sample increment at its start, for block 0 (0 - 1) × step added
        // 256 times, so the amount falls in straight segments that shorten as it nears the target.
        const float increment = (0.0f - expected) * step;
        StereoRun run(std::vector<float>(256, 1.0f), std::vector<float>(256, 1.0f));
        run.through(*r.fx, 256);
        float g = expected;
        for (int i = 0; i < 256; ++i)
            g += increment;
        EXPECT_NEAR(r.fx->currentAmount(Enhancer::AmountOutput), g, 1e-6) << block;
        // The input is 1, so the last sample shows the amount reached at the block's end.
        EXPECT_NEAR(run.left[255], g * (1.0f + 1e-8f), 1e-6) << block;
        expected = r.fx->currentAmount(Enhancer::AmountOutput);
    }
    // Many blocks later a step falls below 1e-6 and the value snaps.
    StereoRun longRun(std::vector<float>(256 * 400, 0.0f), std::vector<float>(256 * 400, 0.0f));
    longRun.through(*r.fx, 256);
    EXPECT_EQ(r.fx->currentAmount(Enhancer::AmountOutput), 0.0f);
}

TEST(Enhancer, SilenceAfterTheTailSnapsTheAmountsWithoutWriting)
{
    // Blocks of 4410 are 0.1 s at 44100 Hz; after one unflagged block, two blocks flagged as
    // silent input cover the 8820-sample tail.
    Rig r(44100.0f, 4410);
    std::vector<float> l(4410, 0.0f), rr(4410, 0.0f);
    float* channels[2] = {l.data(), rr.data()};
    uint32_t flags = 0;
    r.fx->process(channels, channels, 4410, &flags, 0);
    for (int i = 0; i < 2; ++i) {
        flags = kProcessInputSilent;
        r.fx->process(channels, channels, 4410, &flags, 0);
    }
    // Past the tail, a silent-input block reports silent output and leaves the buffer unwritten
    // (l[0] stays 3), while the output amount jumps straight to 0.5 squared = 0.25.
    r.fx->setParameter(P::Output, 0.5f);
    l[0] = 3.0f;
    flags = kProcessInputSilent;
    r.fx->process(channels, channels, 4410, &flags, 0);
    EXPECT_TRUE(flags & kProcessOutputSilent);
    EXPECT_EQ(l[0], 3.0f);
    EXPECT_EQ(r.fx->currentAmount(Enhancer::AmountOutput), 0.25f);

    // The next sounding block starts at the target, without a ramp.
    std::fill(l.begin(), l.end(), 1.0f);
    flags = 0;
    r.fx->process(channels, channels, 16, &flags, 0);
    EXPECT_NEAR(l[0], 0.25f, 1e-6);
    EXPECT_FALSE(flags & kProcessOutputSilent);
}

// What each section adds: bass to a low sine, treble emphasis to a high one,
// rectified harmonics at twice a sine's frequency.
TEST(Enhancer, SectionsAddBassTrebleAndHarmonics)
{
    struct Case {
        int32_t index;
        double probe;
        double measureAt;
        double minimumGain; // of the component at measureAt, over the input amplitude
    };
    // Harmonics is probed at 3000 Hz and measured at 6000 Hz, where the dry sine has nothing, so
    // the off rig must stay below 1e-4 there; the other cases measure at the probe, where the off
    // rig passes about unity gain.
    const Case cases[] = {
        {P::LowGain, 60.0, 60.0, 1.5},
        {P::HighGain, 6000.0, 6000.0, 1.3},
        {P::Harmonics, 3000.0, 6000.0, 0.01},
    };
    const double rate = 44100.0;
    for (const Case& c : cases) {
        Rig on, off;
        on.fx->setParameter(c.index, 1.0f);
        const std::vector<float> x = sine(c.probe, rate, 44100, 0.25);
        StereoRun a(x, x), b(x, x);
        a.through(*on.fx, 512);
        b.through(*off.fx, 512);
        // Dividing by the input amplitude 0.25 turns amplitudes into gains.
        const double with = amplitudeAt(a.left, c.measureAt, rate, 22050) / 0.25;
        const double without = amplitudeAt(b.left, c.measureAt, rate, 22050) / 0.25;
        EXPECT_GT(with, c.minimumGain) << c.index;
        EXPECT_LT(without, c.measureAt == c.probe ? 1.0001 : 1e-4) << c.index;
        EXPECT_EQ(a.left, a.right) << c.index;
    }
}

TEST(Enhancer, ProcessAllocatesNothing)
{
    Rig r;
    r.fx->setParameter(P::Harmonics, 0.7f);
    std::vector<float> l(512, 0.2f), rr(512, -0.2f);
    float* channels[2] = {l.data(), rr.data()};
    EXPECT_NO_ALLOCATION({
        for (int i = 0; i < 10; ++i) {
            // i % P::Count steps through all seven parameters within the ten blocks, so every
            // setter runs inside the no-allocation scope.
            r.fx->setParameter(i % P::Count, 0.6f);
            uint32_t flags = 0;
            r.fx->process(channels, channels, 512, &flags, 0);
        }
    });
}

} // namespace enhancer_test
