/*
 * Checks StereoPanTrim's parameter table and its settled 2x2 matrix, where each output mixes both
 * inputs. Defaults must pass audio bit for bit, and a phase change must ramp in without a step.
 */
#include "EqDynamicsSignals.h"
#include "StereoPanTrim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace stereopantrim_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::PanTrimParameters;

namespace {
using Rig = EffectRig<StereoPanTrim>;
} // namespace

TEST(StereoPanTrim, Table)
{
    const float nan = NAN;
    const Row rows[] = {
        {P::LevelL, "LevelL", "Left Level", 0.5f, nan, nan, 0, "dB", 0},
        {P::PanL, "PanL", "Left Pan", 0.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::PhaseLL, "PhaseLL", "L>L Phase", 0.0f, nan, nan, 2, nullptr, 0},
        {P::PhaseLR, "PhaseLR", "L>R Phase", 0.0f, nan, nan, 2, nullptr, 0},
        {P::LevelR, "LevelR", "Right Level", 0.5f, nan, nan, 0, "dB", 0},
        {P::PanR, "PanR", "Right Pan", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::PhaseRL, "PhaseRL", "R>L Phase", 0.0f, nan, nan, 2, nullptr, 0},
        {P::PhaseRR, "PhaseRR", "R>R Phase", 0.0f, nan, nan, 2, nullptr, 0},
    };
    Rig r;
    expectTable(*r.fx, rows, P::Count, P::Count, "StereoPanTrim");
}

// The matrix after the ramps have settled, for a table of settings:
// defaults are the identity, both pans at 50 % give the mean on both sides,
// "-" on R>R inverts the right.
TEST(StereoPanTrim, MatrixSettings)
{
    struct Case {
        std::vector<std::pair<int32_t, float>> settings;
        // These are the settled gains: PanL 1 with PanR 0 swaps the channels, and LevelL 0
        // silences all of the left input.
        float ll, rl, rr, lr; // out L = L ll + R rl; out R = R rr + L lr
    };
    const Case cases[] = {
        {{}, 1.0f, 0.0f, 1.0f, 0.0f},
        {{{P::PanL, 0.5f}, {P::PanR, 0.5f}}, 0.5f, 0.5f, 0.5f, 0.5f},
        {{{P::PhaseRR, 1.0f}}, 1.0f, 0.0f, -1.0f, 0.0f},
        {{{P::PanL, 1.0f}, {P::PanR, 0.0f}}, 0.0f, 1.0f, 0.0f, 1.0f},
        {{{P::LevelL, 0.0f}}, 0.0f, 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Rig r;
        for (const auto& [index, value] : c.settings)
            r.fx->setParameter(index, value);
        // Fresh noise and a fresh rig per case, with each setting applied before the first block.
        const std::vector<float> l = noise(20000, 1), rr = noise(20000, 2);
        StereoRun run(l, rr);
        run.through(*r.fx, 512);
        // Only the last 1000 of 20000 frames are checked, after the ramps have settled.
        for (size_t i = 19000; i < 20000; ++i) {
            ASSERT_NEAR(run.left[i], l[i] * c.ll + rr[i] * c.rl, 1e-6) << c.settings.size() << " " << i;
            ASSERT_NEAR(run.right[i], rr[i] * c.rr + l[i] * c.lr, 1e-6) << c.settings.size() << " " << i;
        }
    }
}

TEST(StereoPanTrim, DefaultsPassTheInputAndChangesRampWithoutAStep)
{
    Rig r;
    const std::vector<float> l = noise(1024, 3), rr = noise(1024, 4);
    StereoRun run(l, rr);
    run.through(*r.fx, 256);
    // With defaults the output equals the input bit for bit.
    EXPECT_EQ(run.left, l);
    EXPECT_EQ(run.right, rr);

    r.fx->setParameter(P::PhaseLL, 1.0f);
    std::vector<float> ones(256, 1.0f), zeros(256, 0.0f);
    float* ch[2] = {ones.data(), zeros.data()};
    uint32_t flags = 0;
    r.fx->process(ch, ch, 256, &flags, 0);
    // Flipping L>L phase starts near +1 and moves less than 0.01 per sample. A full swing to -1
    // would therefore need over 200 samples.
    EXPECT_GT(ones[0], 0.9f) << "starts near +1";
    for (size_t i = 1; i < 256; ++i)
        ASSERT_LT(std::fabs(ones[i] - ones[i - 1]), 0.01f) << i;
}

} // namespace stereopantrim_test
