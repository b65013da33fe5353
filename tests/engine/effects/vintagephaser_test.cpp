// The vintage phaser measured on its output: each model's notches at
// Depth 0 against its transfer function, the feedback amounts and the
// right channel's own LFO in rate mode.

#include "EffectSignals.h"
#include "ModulationRig.h"
#include "VintagePhaser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace vintagephaser_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace V = VintagePhaserParameters;

namespace {

constexpr double kRate = 48000.0;

// Spreads model indices 0 to 3 evenly over the normalized range: 0, 1/3, 2/3 and 1.
float modelValue(int32_t model) { return float(model) / 3.0f; }

// |H| of a model at Depth 0 and Mix 50 % (dry = wet = 0.75): the sweep
// sits at w = 2 pi 100 Hz x 100^high / sr; G(g) = (g + z^-1)/(1 + g z^-1).
double modelResponse(int32_t model, double f)
{
    // For model 0, 100^0.69 is about 24, so the sweep sits near 2399 Hz and w is about 0.314.
    const double high[] = {0.69, 0.34, 0.5, 0.77};
    // k is read only on the non-Tron branch, for the second stage of each pair.
    const double k[] = {0.03, 1.0, 0.39};
    const double w = 2.0 * kPi * 100.0 * std::pow(100.0, high[model]) / kRate;
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / kRate);
    // A first-order all-pass: |G| is 1 on the unit circle and only the phase changes with
    // frequency.
    auto G = [&](double g) { return (g + z1) / (1.0 + g * z1); };
    std::complex<double> wetPath;
    if (model == V::Tron) {
        // Tron is six identical stages with no feedback term.
        wetPath = std::pow(G(w - 1.0), 6); // Feedback 0: B = 0
    } else {
        const double A = model == V::Stone ? 0.0 : -0.1; // Feedback 0
        // The other models square a pair of stages and wrap it in feedback A with a one-sample
        // delay.
        const std::complex<double> P = G(w - 1.0) * G(k[model] * w - 1.0);
        wetPath = P * P / (1.0 - A * P * z1);
    }
    // Dry and wet each weigh 0.75, so notches fall where the wet path's phase nears -1.
    return std::abs(0.75 + 0.75 * wetPath);
}

std::vector<double> notchesOf(int32_t model)
{
    std::vector<double> notches;
    // A 1 Hz grid from 21 to 19999 Hz; only local minima below 0.2 count as notches.
    for (double f = 21.0; f < 20000.0; f += 1.0) {
        const double here = modelResponse(model, f);
        if (here < modelResponse(model, f - 1.0) && here < modelResponse(model, f + 1.0) && here < 0.2)
            notches.push_back(f);
    }
    return notches;
}

} // namespace

TEST(VintagePhaser, EachModelNotchesWhereItsStagesPutThemAtDepthZero)
{
    for (int32_t model = 0; model < 4; ++model) {
        SCOPED_TRACE(model);
        const std::vector<double> expected = notchesOf(model);
        ASSERT_FALSE(expected.empty());
        EffectRig<VintagePhaser> rig(float(kRate), 256);
        rig.fx->setParameter(V::Model, modelValue(model));
        rig.fx->setParameter(V::Depth, 0.0f);
        rig.fx->setParameter(V::Mix, 0.5f);
        rig.fx->prepare(&rig.info);
        const std::vector<float> in = noise(int32_t(kRate), 12);
        StereoRun run(in, in);
        run.through(*rig.fx, 256);
        // The first 4096 samples are dropped so the measurement starts once the effect has
        // settled.
        const std::vector<float> x(in.begin() + 4096, in.end());
        const std::vector<float> y(run.right.begin() + 4096, run.right.end());
        int32_t measured = 0;
        for (double f : expected) {
            if (f < 200.0)
                continue; // below the resolution of the 4096-point estimate
            // Searches only 3 % either side of each predicted notch.
            const double found = modtest::extremeFrequency(x, y, 0.97 * f, 1.03 * f, kRate, true);
            EXPECT_NEAR(found, f, 0.02 * f);
            ++measured;
        }
        EXPECT_GT(measured, 0);
    }
}

TEST(VintagePhaser, FullFeedbackAmountsPerModel)
{
    struct Case {
        int32_t model;
        float a;
        float b;
    };
    // With full feedback, Vibe and Ninety reach A = -0.64 and Stone -0.9; Tron uses B, which
    // reaches 0.8.
    const Case cases[] = {{V::Vibe, -0.64f, 0.8f}, {V::Stone, -0.9f, 0.8f}, {V::Ninety, -0.64f, 0.8f}, {V::Tron, -0.9f, 0.8f}};
    for (const Case& c : cases) {
        EffectRig<VintagePhaser> rig(float(kRate), 256);
        rig.fx->setParameter(V::Model, modelValue(c.model));
        rig.fx->setParameter(V::Feedback, 1.0f);
        StereoRun run(noise(48000, 2), noise(48000, 3));
        run.through(*rig.fx, 256);
        if (c.model == V::Tron)
            EXPECT_NEAR(rig.fx->feedbackB(), c.b, 1e-5) << c.model;
        else
            EXPECT_NEAR(rig.fx->feedbackA(), c.a, 1e-5) << c.model;
        // At full feedback the output must stay finite and below 20 for a whole second of noise.
        for (float v : run.left)
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 20.0f);
    }
}

TEST(VintagePhaser, RateOffsetRunsBothChannelsAtOneRateWithTheirOwnPhases)
{
    EffectRig<VintagePhaser> rig(float(kRate), 256);
    rig.fx->setParameter(V::Offset, 0.75f); // +90 deg: the right glides to half a unit ahead
    StereoRun warm(noise(24000, 1), noise(24000, 2));
    warm.through(*rig.fx, 256);
    // OffsetType 1 switches to rate mode; Offset 0.5 is 100 %, so both increments match and the
    // text reads "100".
    rig.fx->setParameter(V::OffsetType, 1.0f);
    rig.fx->setParameter(V::Offset, 0.5f);
    EXPECT_FLOAT_EQ(rig.fx->rightIncrement(), rig.fx->leftIncrement());
    char text[32];
    const qxParameterDescriptor* d = rig.fx->getParameterDescriptor(V::Offset);
    d->type->getValueText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "100");
    // remainder with 2 folds the gap into [-1, 1], since one phase cycle spans 2 units.
    const float gap = std::remainder(rig.fx->rightPhase() - rig.fx->leftPhase(), 2.0f);
    EXPECT_GT(std::fabs(gap), 0.2f) << "the offset glides towards half a unit";
    StereoRun more(noise(48000, 3), noise(48000, 4));
    more.through(*rig.fx, 256);
    // After another second at equal rates the gap holds within 1e-3, so the right keeps the phase
    // it reached before the switch.
    EXPECT_NEAR(std::remainder(rig.fx->rightPhase() - rig.fx->leftPhase(), 2.0f), gap, 1e-3)
        << "same rate, the right keeps its own phase";
    // 400 %: the right runs four times as fast.
    rig.fx->setParameter(V::Offset, 1.0f);
    // Offset 1 is 400 %, four times the left increment.
    EXPECT_FLOAT_EQ(rig.fx->rightIncrement(), 4.0f * rig.fx->leftIncrement());
}

} // namespace vintagephaser_test
