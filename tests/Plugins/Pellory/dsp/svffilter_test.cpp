/*
 * Unit tests for the state-variable filter: a single section, both chained sections, the low-pass
 * stage, and the test that decides whether a filter tail is still ringing. The setup fixes the
 * gains at 0.5 and the damping at 1, so most expected values are exact binary fractions compared
 * with EXPECT_EQ. Each test steps one channel of a MultimodeFilter at a time, so the tests can
 * also check that the other channels' state stays untouched.
 */
#include "SvfFilter.h"

#include <gtest/gtest.h>

#include <limits>

namespace svffilter_test {

using namespace Pellory;

namespace {

// Returns a filter in the given mode with every gain at 0.5 and damping at 1, so that short input
// sequences give exactly representable outputs.
MultimodeFilter simpleFilter(int32_t mode)
{
    MultimodeFilter f;
    f.init();
    f.setMode(mode);
    f.bandGain = 0.5f;
    f.lowGain = 0.5f;
    f.damping = 1.0f;
    f.secondGain = 0.5f;
    return f;
}

TEST(SvfFilter, SingleSectionStepsLowBandAndTheirDifferenceAndOutputsTheModesState)
{
    // Inputs 1, 0, 0; the offset vanishes in 1 + 1e-8 and in the third sum.
    const float low[] = {0.25f, 0.5625f, 0.578125f};
    const float band[] = {0.5f, 0.625f, 0.03125f};
    // Each entry is low minus band for the same frame, for example 0.25 - 0.5 = -0.25 and 0.578125
    // - 0.03125 = 0.546875.
    const float lowMinusBand[] = {-0.25f, -0.0625f, 0.546875f};
    struct Mode {
        int32_t mode;
        const float* expected;
    };
    // Mode 1 outputs low, mode 4 outputs band and mode 2 outputs low minus band; the state must
    // evolve the same way in every mode.
    for (const Mode& m : {Mode{1, low}, Mode{4, band}, Mode{2, lowMinusBand}}) {
        MultimodeFilter f = simpleFilter(m.mode);
        const float xs[] = {1.0f, 0.0f, 0.0f};
        for (int i = 0; i < 3; ++i) {
            // The steps run on channel 5 only, so channel 4 and the second-section state (low2)
            // must still be at their reset values.
            const float y = SvfFilter::processSection(f, 5, xs[i]);
            EXPECT_EQ(f.channels[5].low, low[i]) << i;
            EXPECT_EQ(f.channels[5].band, band[i]) << i;
            EXPECT_EQ(f.channels[5].lowMinusBand, lowMinusBand[i]) << i;
            EXPECT_EQ(y, m.expected[i]) << "mode " << m.mode << " frame " << i;
        }
        EXPECT_EQ(f.channels[5].low2, 0.0f); // the second section stays
        EXPECT_EQ(f.channels[4].low, 0.0f);
    }
}

TEST(SvfFilter, ZerosIntoAResetSectionGiveZeroThenSettleNearTheOffset)
{
    MultimodeFilter f = simpleFilter(1);
    // A freshly reset section given zero input outputs exactly zero on its first step.
    EXPECT_EQ(SvfFilter::processSection(f, 0, 0.0f), 0.0f);
    for (int i = 0; i < 2000; ++i)
        SvfFilter::processSection(f, 0, 0.0f);
    // After 2000 zero inputs, low and low minus band settle on the 1e-8 offset while band goes to
    // zero.
    EXPECT_NEAR(f.channels[0].low, 1e-8f, 1e-12f);
    EXPECT_NEAR(f.channels[0].lowMinusBand, 1e-8f, 1e-12f);
    EXPECT_NEAR(f.channels[0].band, 0.0f, 1e-12f);
}

TEST(SvfFilter, AModeSwitchMidNoteContinuesFromTheSameStates)
{
    MultimodeFilter kept = simpleFilter(1), switched = simpleFilter(1);
    const float xs[] = {1.0f, -0.5f, 0.25f, 0.0f};
    for (int i = 0; i < 2; ++i) {
        SvfFilter::processSection(kept, 0, xs[i]);
        SvfFilter::processSection(switched, 0, xs[i]);
    }
    // Both filters saw the same first two inputs, and only `switched` now changes mode, from
    // low-pass to band-pass.
    switched.setMode(4);
    for (int i = 2; i < 4; ++i) {
        const float lowOut = SvfFilter::processSection(kept, 0, xs[i]);
        const float bandOut = SvfFilter::processSection(switched, 0, xs[i]);
        EXPECT_EQ(lowOut, kept.channels[0].low);
        // After the switch, the switched filter outputs the band state of the filter that kept its
        // mode; setMode keeps the section state and does not reset it.
        EXPECT_EQ(bandOut, kept.channels[0].band) << i;
        EXPECT_EQ(switched.channels[0].low, kept.channels[0].low);
    }
}

TEST(SvfFilter, BothSectionsFeedTheSecondOneSampleLateAndOutputThroughTheModesPointers)
{
    // g1 = g2 = g3 = 0.5, damping 1, inputs 1, 0, 0. First section as in
    // the single-section case; its high-pass node 1, 0.25, -1.1875 smoothed
    // by 1.9 - g3 gives 1.4, -0.21, -1.5785.
    struct Row {
        int32_t mode;
        const char* name;
        float out[3];
    };
    const Row rows[] = {
        {3, "BP24", {0.0f, 0.25f, 0.375f}},     // band2 of the previous band
        {5, "HP24", {0.0f, 1.4f, -1.26f}},      // high2 of the previous smoothed high-pass
        {6, "HP12", {1.4f, -0.21f, -1.5785f}},  // the smoothed high-pass itself
    };
    for (const Row& r : rows) {
        MultimodeFilter f = simpleFilter(r.mode);
        const float xs[] = {1.0f, 0.0f, 0.0f};
        for (int i = 0; i < 3; ++i) {
            const float y = SvfFilter::processChannel(f, 2, xs[i]);
            EXPECT_NEAR(y, r.out[i], 2e-6f) << r.name << " frame " << i;
            // processChannel also stores its result where the channel's `output` pointer points.
            EXPECT_EQ(y, *f.channels[2].output);
        }
        // The first section's state must match the single-section test after the same three
        // inputs.
        EXPECT_EQ(f.channels[2].low, 0.578125f) << r.name;
        EXPECT_EQ(f.channels[2].band, 0.03125f) << r.name;
        // Only channel 2 was stepped, so the smoothed high-pass state of the other channels stays
        // zero.
        for (int c : {0, 1, 3})
            EXPECT_EQ(f.channels[c].highSmoothed, 0.0f);
    }
}

TEST(SvfFilter, LowPassChainWithoutResonanceSettlesToTwiceItsInputPlusTheOffset)
{
    // Small inputs, so the 1e-8 offset shows in single precision.
    const float a = 1e-6f;
    MultimodeFilter f;
    f.init();
    f.setMode(0);
    f.setCutoffResonance(0.05f, 0.0f);
    float dc = 0.0f, zero = 0.0f, alternating = 0.0f;
    for (int i = 0; i < 20000; ++i) {
        // Three channels run in lockstep: a constant input, silence, and an input alternating
        // between +a and -a.
        dc = SvfStage::tick(f, 0, a);
        zero = SvfStage::tick(f, 1, 0.0f);
        alternating = SvfStage::tick(f, 2, (i & 1) ? a : -a);
    }
    // The unresonant chain has a DC gain of 2, so it settles at 2 × 1e-6 + 1e-8 = 2.01e-6.
    EXPECT_NEAR(dc, 2.0f * a + 1e-8f, 1e-11f);
    EXPECT_NEAR(zero, 1e-8f, 1e-13f);
    // The alternating input averages out, which leaves only the offset.
    EXPECT_NEAR(alternating, 1e-8f, 1e-11f);
}

TEST(SvfFilter, TailLastsWhileLowPlusBandOfSomeVoiceChannelReachesTheThreshold)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        int32_t channel;
        float low, band;
        int32_t channels;
        bool active;
    };
    // The tail test uses the sizes of low and band on channels below `channels`: -5e-6 and 5e-6
    // reach the 1e-5 threshold instead of cancelling, 9.9e-6 falls short, NaN never counts, and a
    // channel at or beyond the count, or a count of 0, is ignored.
    const Row rows[] = {
        {0, 1e-5f, 0.0f, 1, true},     {3, 0.0f, -1e-5f, 4, true},  {1, -5e-6f, 5e-6f, 2, true},
        {7, 0.5f, 0.5f, 8, true},      {0, 9.9e-6f, 0.0f, 1, false}, {0, nan, 0.0f, 1, false},
        {2, 1.0f, 1.0f, 2, false},     {0, 1.0f, 1.0f, 0, false},
    };
    for (const Row& r : rows) {
        MultimodeFilter f;
        f.init();
        f.channels[r.channel].low = r.low;
        f.channels[r.channel].band = r.band;
        f.channels[r.channel].low2 = 1.0f; // not looked at
        EXPECT_EQ(filterTailActive(f, r.channels), r.active) << r.channel << " of " << r.channels;
    }
}

} // namespace

} // namespace svffilter_test
