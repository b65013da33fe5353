/*
 * Checks how MultimodeFilter turns a cutoff and a resonance into its public coefficients:
 * bandGain, lowGain, secondGain and damping. Damping is also held up by dampingFloor, a level
 * measured from the stages' low and band values. setMode aims each stage's output and secondInput
 * pointers at members of that same stage, and SvfStage::tick advances one stage with the filter's
 * current gains. Each filter is set up by init, then setMode, then setCutoffResonance, because
 * init puts the mode back to 1 and clears the stage state. Expected values are exact floats,
 * float-step distances, or numbers traced through the filter's own arithmetic.
 */
#include "MultimodeFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace multimodefilter_test {

using Zel::Q2::MultimodeFilter;
using Zel::Q2::SvfStage;

namespace {

// Distance in float steps.
int64_t ulpDistance(float a, float b)
{
    // Reinterprets each float's bits as a 32-bit integer. For two floats of the same sign, the
    // difference of those integers is the number of representable floats between them. Widening to
    // 64 bits keeps the subtraction from overflowing.
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    return std::llabs(int64_t(ia) - int64_t(ib));
}

// init comes before setMode because init resets the mode to 1. Cutoff and resonance are left for
// each test to set.
MultimodeFilter filterInMode(int32_t mode)
{
    MultimodeFilter f;
    f.init();
    f.setMode(mode);
    return f;
}

} // namespace

TEST(MultimodeFilter, CutoffAndResonanceGiveTheVoiceCoefficients)
{
    // Mode 0 is exact. Mode 2 sits on the limiter's edge: the bit-exact
    // order gives 1.2961781 and 0.81727737, a few float steps from the
    // rounded 1.2961782 and 0.8172772.
    struct Case {
        int32_t mode;
        float f1, f2, k;
        int64_t ulps;
    };
    const Case cases[] = {
        {0, 1.0908152f, 1.0020454f, 1.073981f, 1},
        {2, 1.2961782f, 1.2961782f, 0.8172772f, 4},
    };
    for (const Case& c : cases) {
        MultimodeFilter f = filterInMode(c.mode);
        // The returned value must be exactly 0.8 times the damping the call stored. At this cutoff
        // secondGain stays at 1 in both modes.
        const float reported = f.setCutoffResonance(0.45f, 0.0f);
        EXPECT_LE(ulpDistance(f.bandGain, c.f1), c.ulps) << c.mode << " " << f.bandGain;
        EXPECT_LE(ulpDistance(f.lowGain, c.f2), c.ulps) << c.mode << " " << f.lowGain;
        EXPECT_LE(ulpDistance(f.damping, c.k), c.ulps) << c.mode << " " << f.damping;
        EXPECT_EQ(f.secondGain, 1.0f) << c.mode;
        EXPECT_EQ(reported, 0.8f * f.damping);
    }
}

TEST(MultimodeFilter, ResonanceShapesTheDampingAndBadValuesCountAsZero)
{
    struct Case {
        int32_t mode;
        float resonance, damping;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1, 0.0f, 1.5f},      // k = 1.5 at r = 0
        {1, -3.0f, 1.5f},     // negative: 0
        {1, nan, 1.5f},       // undefined: 0
        {1, 0.5f, 0.39375f},  // (3.2 - 2.2 * 0.5) * 1.5 * 0.125
        {0, 0.5f, 0.50625f},  // (4.4 - 3.4 * 0.5) * 0.1875
        {1, 1.0f, 0.0f},      // k = 0; a silent filter's level stays below it
        {1, 7.0f, 0.0f},      // above 1 counts as 1
    };
    for (const Case& c : cases) {
        MultimodeFilter f = filterInMode(c.mode);
        // A cutoff of 0.01 stays far below the edge that the high-cutoff test reaches, so only
        // resonance and the level floor shape damping here.
        f.setCutoffResonance(0.01f, c.resonance);
        EXPECT_NEAR(f.damping, c.damping, 1e-6f) << c.mode << " r " << c.resonance;
    }
}

TEST(MultimodeFilter, LoudStageLiftsTheDampingWhichThenFallsByAFifthPerCall)
{
    MultimodeFilter f = filterInMode(1);
    f.channels[0].low = 3.0f; // s1^2 + s2^2 = 9: level 9 * 0.05 - 0.05 = 0.4
    f.setCutoffResonance(0.01f, 1.0f);
    // Init leaves a floor of 1e-8, so this first call takes the rising level of 0.4 at once. With
    // r = 1 the resonance alone gives 0, so damping equals the floor.
    EXPECT_FLOAT_EQ(f.dampingFloor, 0.4f);
    EXPECT_FLOAT_EQ(f.damping, 0.4f);

    f.channels[0].low = 0.0f; // silent: the level heads for -0.05
    float level = 0.4f;
    for (int call = 0; call < 4; ++call) {
        f.setCutoffResonance(0.01f, 1.0f);
        // Each call moves the floor a fifth of the way towards the new level of -0.05: 0.4 → 0.31
        // → 0.238 → 0.1804 → 0.13432, and damping follows it.
        level = level + (-0.05f - level) * 0.2f;
        EXPECT_FLOAT_EQ(f.dampingFloor, level) << call;
        EXPECT_FLOAT_EQ(f.damping, std::fmax(level, 0.0f)) << call;
    }

    // A loud level is capped at 1; a damping above the level is kept.
    f.channels[0].band = 10.0f;
    // Band 10 with low 0 gives 100 × 0.05 − 0.05 = 4.95, which the cap turns into a floor of 1.
    f.setCutoffResonance(0.01f, 1.0f);
    EXPECT_EQ(f.dampingFloor, 1.0f);
    // Resonance 0 gives a damping of 1.5, above the floor of 1. The limiter is therefore skipped
    // and the floor keeps its value.
    f.setCutoffResonance(0.01f, 0.0f);
    EXPECT_FLOAT_EQ(f.damping, 1.5f);
    EXPECT_EQ(f.dampingFloor, 1.0f) << "the limiter runs only for small dampings";
}

TEST(MultimodeFilter, LimiterScanStopsAfterTheFirstSilentStage)
{
    MultimodeFilter f = filterInMode(1);
    f.channels[1].low = 2.0f;  // counted: level 4
    f.channels[3].low = 10.0f; // beyond the silent stage 2: not counted
    f.setCutoffResonance(0.01f, 1.0f);
    // 4 × 0.05 − 0.05 = 0.15 means only stage 1 contributed; counting stage 3's value of 100 would
    // have pushed the level far past it.
    EXPECT_FLOAT_EQ(f.dampingFloor, 4.0f * 0.05f - 0.05f);

    MultimodeFilter g = filterInMode(1);
    g.channels[0].low = 0.0f; // stage 0 silent still lets the scan go on
    g.channels[1].low = 2.0f;
    g.setCutoffResonance(0.01f, 1.0f);
    // The same 0.15 as above: a silent stage 0 does not end the scan before stage 1 is read.
    EXPECT_FLOAT_EQ(g.dampingFloor, 0.15f);
}

TEST(MultimodeFilter, HighCutoffPullsDampingTowardsTheModeTargetAndLimitsTheGain)
{
    // w = 2.6 - 0.65 = 1.95 above 1.95 - 0.8 * 1.5: k moves towards the
    // target by min(w - edge, 1), then w is held at the new edge.
    struct Case {
        int32_t mode;
        float target;
    };
    // Modes 0 and 1 share the target 0.72, and modes 3 and 6 share the target 0.25.
    for (const Case c : {Case{0, 0.72f}, Case{1, 0.72f}, Case{3, 0.25f}, Case{6, 0.25f}}) {
        MultimodeFilter f = filterInMode(c.mode);
        f.setCutoffResonance(2.6f / 3.1415927f, 0.0f);
        const float w = 2.6f - 0.65f;
        float k = 1.5f; // r = 0 in every mode
        const float over = w - (1.95f - k * 0.8f);
        // Here edge = 1.95 − 1.2 = 0.75 and over = 1.2, so min(over, 1) = 1 and k lands exactly on
        // the target. For 0.72 the new edge is 1.95 − 0.576 = 1.374, giving bandGain 1.374 and
        // secondGain 1. For 0.25 the edge is 1.75.
        k = k + (c.target - k) * std::fmin(over, 1.0f);
        const float edge = 1.95f - k * 0.8f;
        EXPECT_FLOAT_EQ(f.damping, k) << c.mode;
        EXPECT_FLOAT_EQ(f.bandGain, std::fmin(w, edge)) << c.mode;
        EXPECT_FLOAT_EQ(f.secondGain, std::fmin(f.bandGain, 1.0f)) << c.mode;
    }
}

TEST(MultimodeFilter, ModeAimsEveryStagesSelectors)
{
    struct Case {
        int32_t mode;
        // Pointers to members let each case name the SvfStage field a mode should select. The
        // check then takes that field's address inside each stage, so the selectors must point
        // into the stage itself.
        float SvfStage::*output;
        float SvfStage::*second;
    };
    // One filter runs through all cases in order. Mode 1 cannot come first: init already stores
    // mode 1, and setting the stored mode keeps init's selectors (low, low), so mode 1 must follow
    // another mode to get its own pair.
    const Case cases[] = {
        {0, &SvfStage::low2, &SvfStage::low},
        {2, &SvfStage::lowMinusBand, &SvfStage::heldInput},
        {3, &SvfStage::band2, &SvfStage::band},
        {4, &SvfStage::band, &SvfStage::heldInput},
        {5, &SvfStage::high2, &SvfStage::highSmoothed},
        {6, &SvfStage::highSmoothed, &SvfStage::heldInput},
        {1, &SvfStage::low, &SvfStage::heldInput},
        {9, &SvfStage::low2, &SvfStage::low},  // outside 1..6: as mode 0
        {-1, &SvfStage::low2, &SvfStage::low},
    };
    MultimodeFilter f;
    f.init();
    for (const Case& c : cases) {
        f.setMode(c.mode);
        // The stored mode keeps out-of-range values such as 9 and −1, even though their selectors
        // are those of mode 0.
        EXPECT_EQ(f.mode, c.mode);
        for (SvfStage& s : f.channels) {
            EXPECT_EQ(s.output, &(s.*c.output)) << c.mode;
            EXPECT_EQ(s.secondInput, &(s.*c.second)) << c.mode;
        }
    }
}

TEST(MultimodeFilter, InitClearsStagesAndTheSameModeChangesNothing)
{
    MultimodeFilter f;
    f.setMode(3);
    for (SvfStage& s : f.channels) {
        s.heldInput = s.low = s.band = s.highSmoothed = s.low2 = s.band2 = 1.0f;
    }
    f.bandGain = 0.3f;
    f.dampingFloor = 0.7f;
    f.init();
    // init resets the mode to 1 and both small offsets to 1e-8 but leaves the coefficients alone,
    // as bandGain shows.
    EXPECT_EQ(f.mode, 1);
    EXPECT_EQ(f.dampingFloor, 1e-8f);
    EXPECT_EQ(f.inputOffset, 1e-8f);
    EXPECT_EQ(f.bandGain, 0.3f) << "coefficients stay";
    // Mode 1 is already stored, so this call changes nothing. secondInput stays on low, where init
    // put it, instead of moving to mode 1's heldInput.
    f.setMode(1);
    for (SvfStage& s : f.channels) {
        EXPECT_EQ(s.output, &s.low);
        EXPECT_EQ(s.secondInput, &s.low) << "mode 1 was already stored";
        EXPECT_EQ(s.heldInput + s.low + s.band + s.highSmoothed + s.low2 + s.band2, 0.0f);
    }

    // SvfStage::init also works on a lone stage: it zeroes the state and aims both selectors at
    // that stage's own low.
    SvfStage own;
    own.band = 4.0f;
    own.output = &own.band2;
    SvfStage::init(own);
    EXPECT_EQ(own.band, 0.0f);
    EXPECT_EQ(own.output, &own.low);
    EXPECT_EQ(own.secondInput, &own.low);
}

// The chain's step in the voice's order, written out once more.
TEST(MultimodeFilter, TickFollowsTheVoiceOrderBitForBit)
{
    MultimodeFilter f;
    f.init();
    f.setMode(0);
    f.setCutoffResonance(0.2f, 0.7f);
    // Reference state for stage 2, updated in the same order as the chain so the comparison can be
    // bit-exact.
    float held = 0, low = 0, band = 0, low2 = 0, band2 = 0;
    uint32_t seed = 7;
    for (int i = 0; i < 2000; ++i) {
        // Linear congruential step on a 32-bit seed, so the input sequence is the same on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed, shifted down by 2^23 and divided by 2^23, give an input in
        // [-1, 1).
        const float x = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        // hp reads low and band from the previous sample, plus the previous input held with
        // inputOffset. band2 is updated before band, and low2 reads the new band2. Reordering
        // these lines changes the float results.
        const float hp = ((x - low) - f.damping * band) + held;
        band2 = ((low - low2) - band2) * f.secondGain + band2;
        band = hp * f.bandGain + band;
        low2 = band2 * f.secondGain + low2;
        low = band * f.lowGain + low;
        held = x + f.inputOffset;
        // In mode 0, tick returns low2, so each sample's output must match the reference exactly.
        ASSERT_EQ(SvfStage::tick(f, 2, x), low2) << i;
    }
    const SvfStage& s = f.channels[2];
    EXPECT_EQ(s.low, low);
    EXPECT_EQ(s.band, band);
    EXPECT_EQ(s.band2, band2);
    EXPECT_EQ(s.heldInput, held);
    // Only stage 2 was ticked, so the other stages stay at zero.
    for (int32_t n : {0, 1, 3, 7})
        EXPECT_EQ(f.channels[n].low + f.channels[n].band + f.channels[n].low2, 0.0f) << "stage " << n;
    EXPECT_EQ(s.highSmoothed + s.lowMinusBand + s.high2, 0.0f) << "slots of the voice's own steps";
}

TEST(MultimodeFilter, ChainPassesTwiceTheInputAtZeroFrequency)
{
    MultimodeFilter f;
    f.init();
    f.setMode(0);
    f.setCutoffResonance(0.1f, 0.0f);
    float y = 0.0f;
    // A constant input settles where hp and band are 0. That gives low = x + held = 2x + 1e-8, and
    // low2 then follows low: 0.5 for x = 0.25 after 20000 ticks at cutoff 0.1.
    for (int i = 0; i < 20000; ++i)
        y = SvfStage::tick(f, 0, 0.25f);
    EXPECT_NEAR(y, 0.5f, 1e-5f);
}

TEST(MultimodeFilter, CopiedStagesPointIntoTheirOwnRecord)
{
    MultimodeFilter f;
    f.init();
    f.setMode(5);
    f.channels[4].high2 = 3.0f;
    // The copy's selectors must point into the copy's own stages. Reading through output then
    // gives the copied high2 value of 3.
    MultimodeFilter copy = f;
    for (int32_t n = 0; n < MultimodeFilter::kStages; ++n) {
        EXPECT_EQ(copy.channels[n].output, &copy.channels[n].high2);
        EXPECT_EQ(copy.channels[n].secondInput, &copy.channels[n].highSmoothed);
    }
    EXPECT_EQ(*copy.channels[4].output, 3.0f);
}

} // namespace multimodefilter_test
