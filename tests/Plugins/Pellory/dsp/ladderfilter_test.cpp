/*
 * Checks the LadderFilter record through its whole cycle: init clears the record and clamps the
 * cutoff, setResonance derives resonance, drive and input gain, and each coefficient update first
 * moves the cutoff towards its target and then derives the coefficients from it. prepareBlock then
 * loads the output taps for the current kind and flushes tiny or undefined channel states. After
 * that, processChannel, processChannelDriven or processOnePole steps one sample on one channel.
 * ladderTailActive decides whether the first few channels still ring. The expected numbers are
 * computed here by hand from the formulas the filter is expected to use.
 */
#include "LadderFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace ladderfilter_test {

using namespace Pellory;

namespace {

// NaN is fed to setResonance, init and the state flush to show that each of them maps it to a
// defined value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A record with every field set to v, so that what init leaves shows.
LadderFilter scribbled(float v)
{
    LadderFilter f;
    for (float& c : f.coef)
        c = v;
    f.offset = f.feedback = f.drive = f.cutoffTarget = f.cutoff = f.resonance = f.inputGain = v;
    for (float& w : f.taps)
        w = v;
    // Kind 9 lies inside the tap table, so a test that sets kind equal to appliedKind sees no
    // reload.
    f.appliedKind = f.kind = 9;
    for (LadderFilter::Channel& ch : f.channels)
        ch = {v, v, v, v, v, v, v, v, v};
    return f;
}

TEST(LadderFilter, OnePoleAndDrivenUpdatesGiveThePoleAndStageGainOfTheSmoothedCutoff)
{
    // The cutoff held at its target, so the smoothing keeps it.
    struct Row {
        float cutoff, pole, stageGain;
    };
    // Each row pairs a cutoff with its pole p and stage gain (1 - p) / 2. For example, at 0.25 the
    // gain is (1 - 0.414213568) / 2 = 0.292893. The pole runs from 1 at 0, through 0 at a half, to
    // -1 at 1, and 0.25 and 0.75 mirror each other.
    const Row rows[] = {
        {0.0f, 1.0f, 0.0f},
        {4e-6f, 0.999987543f, 6.22868538e-6f},
        {0.1f, 0.726391852f, 0.136804074f},
        {0.25f, 0.414213568f, 0.292893231f},
        {0.5f, 0.0f, 0.5f},
        {0.75f, -0.414213568f, 0.707106769f},
        {0.99f, -0.969226241f, 0.984613121f},
        {1.0f, -1.0f, 1.0f},
    };
    for (const Row& r : rows) {
        for (bool driven : {false, true}) {
            SCOPED_TRACE(testing::Message() << r.cutoff << (driven ? " driven" : " one-pole"));
            LadderFilter f;
            // With the cutoff already at its target, the 5% smoothing step leaves it unchanged, so
            // exact equality holds.
            f.cutoff = f.cutoffTarget = r.cutoff;
            if (driven)
                f.updateDrivenCoefficients();
            else
                f.updateOnePoleCoefficients();
            EXPECT_EQ(f.cutoff, r.cutoff);
            EXPECT_EQ(f.coef[LadderFilter::kPole], r.pole);
            EXPECT_EQ(f.coef[LadderFilter::kStageGain], r.stageGain);
            // With stage gain g = (1 - p) / 2, the stage feedback 1 - 2g equals the pole p again.
            EXPECT_EQ(f.coef[LadderFilter::kStageFeedback], 1.0f - 2.0f * r.stageGain);
        }
    }
}

TEST(LadderFilter, DrivenUpdateAtAQuarterSetsFeedbackAndDriveScale)
{
    LadderFilter f;
    f.cutoff = f.cutoffTarget = 0.25f;
    f.updateDrivenCoefficients();
    // With the table's pole p = 0.4142136 at 0.25, these are 2p, -p² and p.
    EXPECT_FLOAT_EQ(f.coef[LadderFilter::kFeedbackA], 0.8284271f);
    EXPECT_FLOAT_EQ(f.coef[LadderFilter::kFeedbackB], -0.1715729f);
    EXPECT_FLOAT_EQ(f.coef[LadderFilter::kDriveScale], 0.4142136f);
    // The one-pole update leaves the driven coefficients alone.
    LadderFilter g;
    g.cutoff = g.cutoffTarget = 0.25f;
    g.updateOnePoleCoefficients();
    // A fresh record starts with zero coefficients, so any nonzero value here would have come from
    // the one-pole update.
    EXPECT_EQ(g.coef[LadderFilter::kFeedbackA], 0.0f);
    EXPECT_EQ(g.coef[LadderFilter::kDriveScale], 0.0f);
}

TEST(LadderFilter, EveryUpdateMovesTheCutoffFivePercentTowardsItsTarget)
{
    using Update = void (LadderFilter::*)();
    // Every update variant must apply the same smoothing step before it derives anything.
    for (Update update : {&LadderFilter::updateCoefficients, &LadderFilter::updateOnePoleCoefficients,
                          &LadderFilter::updateDrivenCoefficients}) {
        LadderFilter f;
        f.cutoff = 0.5f;
        f.cutoffTarget = 0.1f;
        (f.*update)();
        // 0.5 + 0.05 × (0.1 - 0.5) = 0.48. After 400 more steps the remaining gap is 0.4 ×
        // 0.95^401, about 5e-10.
        EXPECT_FLOAT_EQ(f.cutoff, 0.48f);
        for (int i = 0; i < 400; ++i)
            (f.*update)();
        EXPECT_NEAR(f.cutoff, 0.1f, 1e-6f);
    }
}

TEST(LadderFilter, PlainUpdateDerivesStagesAndFeedbackFromTheCutoff)
{
    // At 0.25: g = (3.1416 - 0.0725) * 0.25; q = 0.75, q^4 = 0.31640625.
    LadderFilter f;
    f.cutoff = f.cutoffTarget = 0.25f;
    f.setResonance(1.0f);
    f.updateCoefficients();
    // g = 3.0691 × 0.25 = 0.767275. The pole is 1 - g, the stage gain is g / 2, and the stage
    // feedback equals the pole.
    EXPECT_FLOAT_EQ(f.coef[LadderFilter::kPole], 1.0f - 0.767275f);
    EXPECT_FLOAT_EQ(f.coef[LadderFilter::kStageGain], 0.3836375f);
    EXPECT_FLOAT_EQ(f.coef[LadderFilter::kStageFeedback], 1.0f - 0.767275f);
    // The feedback blends 1.65 and 3.7125 by q^4 and 1 - q^4 (0.68359375). Setting the resonance
    // to zero makes it zero whatever the cutoff.
    EXPECT_FLOAT_EQ(f.feedback, 1.65f * 0.68359375f + 3.7125f * 0.31640625f);
    f.setResonance(0.0f);
    f.updateCoefficients();
    EXPECT_EQ(f.feedback, 0.0f);
}

TEST(LadderFilter, ResonanceShapesResonanceDriveAndInputGain)
{
    struct Row {
        float r, resonance, drive, inputGain;
    };
    // The input r is clamped to [0, 1], with NaN treated as 0. Resonance is r(2 - r), so 0.5 gives
    // 0.75. Drive is resonance + 0.042, and input gain is 0.25 + resonance / 4, so 0.75 gives
    // 0.4375.
    const Row rows[] = {
        {0.0f, 0.0f, 0.042f, 0.25f},   {0.5f, 0.75f, 0.792f, 0.4375f}, {1.0f, 1.0f, 1.042f, 0.5f},
        {2.0f, 1.0f, 1.042f, 0.5f},    {-1.0f, 0.0f, 0.042f, 0.25f},   {kNaN, 0.0f, 0.042f, 0.25f},
    };
    for (const Row& row : rows) {
        LadderFilter f;
        f.setResonance(row.r);
        EXPECT_EQ(f.resonance, row.resonance) << row.r;
        EXPECT_FLOAT_EQ(f.drive, row.drive) << row.r;
        EXPECT_EQ(f.inputGain, row.inputGain) << row.r;
    }
}

TEST(LadderFilter, InitClampsTheCutoffClearsTheRecordAndLoadsKindZero)
{
    // The cutoff is clamped to [4e-6, 0.99]. Negative and NaN inputs land on the floor, and 1.5
    // lands on the ceiling.
    const float cases[][2] = {{0.0f, 4e-6f}, {1.5f, 0.99f}, {0.3f, 0.3f},   {-1.0f, 4e-6f},
                              {kNaN, 4e-6f}, {4e-6f, 4e-6f}, {0.99f, 0.99f}};
    for (const auto& c : cases) {
        LadderFilter f = scribbled(7.0f);
        f.init(c[0]);
        EXPECT_EQ(f.cutoff, c[1]) << c[0];
        EXPECT_EQ(f.cutoffTarget, c[1]) << c[0];
        for (int i = 0; i < LadderFilter::kStageFeedback; ++i)
            EXPECT_EQ(f.coef[i], 0.0f) << i;
        EXPECT_EQ(f.coef[LadderFilter::kStageFeedback], 7.0f); // left as it was
        // init leaves a tiny nonzero offset rather than zero.
        EXPECT_EQ(f.offset, 1e-10f);
        EXPECT_EQ(f.feedback, 0.0f);
        EXPECT_EQ(f.drive, 0.0f);
        EXPECT_EQ(f.resonance, 0.0f);
        EXPECT_EQ(f.inputGain, 0.0f);
        // Kind zero's taps select only the last tap.
        const float kindZero[] = {0, 0, 0, 0, 1};
        for (int i = 0; i < LadderFilter::kTaps; ++i)
            EXPECT_EQ(f.taps[i], kindZero[i]);
        EXPECT_EQ(f.appliedKind, 0);
        EXPECT_EQ(f.kind, 0);
        for (const LadderFilter::Channel& ch : f.channels)
            for (float v : {ch.u, ch.s1, ch.s2, ch.s3, ch.s4, ch.dc, ch.f1, ch.f2, ch.level})
                EXPECT_EQ(v, 0.0f);
    }
}

TEST(LadderFilter, PrepareBlockLoadsTheTapsOfEachKindAndSilenceOutsideTheTable)
{
    struct Row {
        int32_t kind;
        float w[5];
    };
    // Kinds 0 to 22 have tap rows. Kind 23, a negative kind and a huge kind all load five zero
    // taps, and appliedKind still records the requested kind.
    const Row rows[] = {
        {0, {0, 0, 0, 0, 1}},     {1, {0, 0, 0, 1, 0}},      {2, {0, 0, 1, 0, 0}},    {3, {0, 1, 0, 0, 0}},
        {4, {0, 1, -1, 0, 0}},    {5, {0, 0, 2, -4, 2}},     {6, {0, 1, -2, 1, 0}},   {7, {0, 1, -3, 3, -1}},
        {8, {1, -4, 6, -4, 1}},   {9, {1, -3, 3, -1, 0}},    {10, {1, -2, 1, 0, 0}},  {11, {1, -1, 0, 0, 0}},
        {12, {1, -2, 2, 0, 0}},   {13, {1, -3, 5, -4, 2}},   {14, {0, 1, -2, 2, 0}},  {15, {0, 0, 1, -2, 2}},
        {16, {1, -3, 4, -2, 0}},  {17, {0, 2, -6, 8, -4}},   {18, {0, 0, 1.5f, -1.5f, 0}},
        {19, {0, 0, 0, 2, -2}},   {20, {1, -3, 6, -4, 0}},   {21, {0, 1, -3, 6, -4}}, {22, {1, -4, 9, -10, 4}},
        {23, {0, 0, 0, 0, 0}},    {-1, {0, 0, 0, 0, 0}},     {1 << 30, {0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        LadderFilter f = scribbled(0.5f);
        // 99 differs from every row's kind, so each prepareBlock is forced to reload.
        f.appliedKind = 99;
        f.kind = row.kind;
        f.prepareBlock();
        EXPECT_EQ(f.appliedKind, row.kind);
        for (int i = 0; i < LadderFilter::kTaps; ++i)
            EXPECT_EQ(f.taps[i], row.w[i]) << "kind " << row.kind << " tap " << i;
    }
}

TEST(LadderFilter, TapsAreReloadedOnlyWhenTheKindChanges)
{
    LadderFilter f;
    f.init(0.2f);
    f.kind = 5;
    f.prepareBlock();
    f.taps[0] = 42.0f; // would be overwritten by a reload
    // The kind is unchanged, so nothing is reloaded and the hand-written tap survives.
    f.prepareBlock();
    EXPECT_EQ(f.taps[0], 42.0f);
    f.kind = 6;
    // Kind 6's row is {0, 1, -2, 1, 0}, so the change shows in both taps checked.
    f.prepareBlock();
    EXPECT_EQ(f.taps[0], 0.0f);
    EXPECT_EQ(f.taps[3], 1.0f);
}

TEST(LadderFilter, PrepareBlockFlushesTinyAndUndefinedStatesButNotTheLevelFollower)
{
    const float denormal = std::numeric_limits<float>::denorm_min();
    // The flush threshold lies between 1e-13 and 1e-12 in magnitude on either sign. Denormals and
    // NaN go to zero, while larger values are kept.
    const float cases[][2] = {{1e-13f, 0.0f}, {-1e-13f, 0.0f}, {denormal, 0.0f}, {kNaN, 0.0f},
                              {1e-12f, 1e-12f}, {-1e-12f, -1e-12f}, {0.5f, 0.5f}};
    for (const auto& c : cases) {
        LadderFilter f = scribbled(c[0]);
        // Matching kinds keep the taps as they are, so only the state flush is under test.
        f.kind = f.appliedKind;
        f.prepareBlock();
        for (const LadderFilter::Channel& ch : f.channels) {
            for (float v : {ch.u, ch.s1, ch.s2, ch.s3, ch.s4, ch.dc, ch.f1, ch.f2})
                EXPECT_EQ(v, c[1]) << c[0];
            // The level follower keeps what it had, not a number included.
            EXPECT_TRUE(ch.level == c[0] || (std::isnan(ch.level) && std::isnan(c[0]))) << c[0];
        }
    }
}

TEST(LadderFilter, PlainStepSoftClipPassesMinusHalfToSevenTenthsAndHoldsBeyond)
{
    // Stage gains 0 leave only the shaped input, read from u.
    struct Row {
        float v, clipped;
    };
    // The input is clamped to [-0.5, 0.7] and then shaped by ((0.3 - c)c + 1)c. For example, 0.5
    // gives (-0.1 + 1) × 0.5 = 0.45.
    const Row rows[] = {{-3.0f, -0.5f}, {-0.5f, -0.5f}, {-0.25f, -0.25f}, {0.0f, 0.0f},
                        {0.5f, 0.5f},   {0.7f, 0.7f},   {0.75f, 0.7f},    {40.0f, 0.7f}};
    for (const Row& r : rows) {
        LadderFilter f;
        f.init(0.1f);
        // A zero offset and unit input gain make u depend on v alone.
        f.offset = 0.0f;
        f.inputGain = 1.0f;
        f.kind = 8; // the shaped input's tap is 1
        f.prepareBlock();
        const float out = f.processChannel(3, r.v);
        const double c = r.clipped;
        const double shaped = ((0.3 - c) * c + 1.0) * c;
        EXPECT_NEAR(f.channels[3].u, shaped, 1e-6) << r.v;
        // With every stage at zero, the output is four times the shaped input. Channel 2 stays
        // zero because only channel 3 is stepped.
        EXPECT_EQ(out, f.channels[3].u * 4.0f) << r.v;
        EXPECT_EQ(f.channels[2].u, 0.0f);
    }
}

TEST(LadderFilter, PlainStepFeedsBackItsDcBlockedFourthStageWhichDecaysBy0_999875)
{
    // Stage gain 0 and stage feedback 1 hold the stages, so the DC blocker
    // only decays, and the feedback shows in the shaped input.
    LadderFilter f;
    f.init(0.1f);
    f.coef[LadderFilter::kStageFeedback] = 1.0f;
    f.offset = 0.0f;
    f.inputGain = 1.0f;
    f.feedback = 0.5f;
    f.channels[1] = {0.0f, 0.1f, 0.2f, 0.3f, 0.25f, 0.4f, 0.0f, 0.0f, 0.0f};
    f.processChannel(1, 0.0f);
    const float v = -0.2f; // 0 - 0.4 x 0.5
    EXPECT_FLOAT_EQ(f.channels[1].u, ((0.3f - v) * v + 1.0f) * v);
    // The DC blocker loses a factor of 0.999875 per step, and s4 is held because the stage gain is
    // zero.
    EXPECT_FLOAT_EQ(f.channels[1].dc, 0.4f * 0.999875f);
    EXPECT_EQ(f.channels[1].s4, 0.25f);
}

// init sets the cutoff and its target both to 0.1, so the 200 updates only settle the coefficients
// and feedback. prepareBlock then loads kind zero, which outputs s4.
LadderFilter settledPlainLadder(float resonance)
{
    LadderFilter f;
    f.init(0.1f);
    f.setResonance(resonance);
    for (int i = 0; i < 200; ++i)
        f.updateCoefficients();
    f.prepareBlock();
    return f;
}

TEST(LadderFilter, PlainStepSettlesDcToTheShapedInputWithoutResonance)
{
    LadderFilter f = settledPlainLadder(0.0f);
    float peak = 0.0f, y = 0.0f;
    for (int i = 0; i < 20000; ++i) {
        y = f.processChannel(0, 0.4f);
        peak = std::max(peak, f.channels[0].s4);
    }
    const float shaped = ((0.3f - 0.1f) * 0.1f + 1.0f) * 0.1f; // 0.4 x 0.25, then the cubic
    EXPECT_NEAR(f.channels[0].s4, shaped, 1e-6f);
    // Kind zero's single tap on s4 gives y = 4 × s4, with a slightly wider tolerance.
    EXPECT_NEAR(y, shaped * 4.0f, 4e-6f);
    // The fourth stage approaches its final value with at most 0.01% overshoot.
    EXPECT_LE(peak, shaped * 1.0001f);
}

TEST(LadderFilter, PlainStepResonanceFeedbackMakesAnImpulseRingLonger)
{
    // The helper counts the frames after a unit impulse until ladderTailActive reports the single
    // channel quiet, with a cap that stops an endless ring.
    auto ringFrames = [](float resonance) {
        LadderFilter f = settledPlainLadder(resonance);
        f.offset = 0.0f;
        f.processChannel(0, 1.0f);
        int frames = 0;
        for (int i = 0; i < 100000 && ladderTailActive(f, 1); ++i, ++frames)
            f.processChannel(0, 0.0f);
        return frames;
    };
    const int dry = ringFrames(0.0f);
    const int wet = ringFrames(0.3f);
    EXPECT_GT(dry, 10);
    // Resonance 0.3 must more than double the ring. The cap check shows that the ring still ends.
    EXPECT_GT(wet, 2 * dry);
    EXPECT_LT(wet, 100000);
}

TEST(LadderFilter, DrivenStepLevelFollowerAddsTheFloatAboveFiveMillionths)
{
    // At zero input, each step decays the level by 0.995 and then adds this constant, the float
    // just above 5e-6.
    const float constant = std::nextafter(5e-6f, 1.0f);
    ASSERT_EQ(constant, 5.0000003e-6f);
    LadderFilter f;
    f.init(0.1f);
    f.offset = 0.0f;
    LadderFilter::processChannelDriven(f.channels[0], 0.0f, f);
    EXPECT_EQ(f.channels[0].level, constant);
    LadderFilter::processChannelDriven(f.channels[0], 0.0f, f);
    EXPECT_EQ(f.channels[0].level, constant + constant * 0.995f);
}

TEST(LadderFilter, DrivenStepWithoutDriveIsFourOnePoleStagesWithUnitDcGain)
{
    // Drive 0: no feedback, so DC through every stage settles to the input;
    // the low-pass taps pass it, the high-pass taps cancel it.
    struct Row {
        int32_t kind;
        float dcGain;
    };
    // When every stage settles to the input, the DC gain is the sum of the taps. Kinds 0 to 3, 12
    // and 13 sum to 1 (13: 1 - 3 + 5 - 4 + 2). Kinds 8 to 11 sum to 0 (8: 1 - 4 + 6 - 4 + 1).
    const Row rows[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 1}, {13, 1}};
    for (const Row& r : rows) {
        LadderFilter f;
        f.init(0.2f);
        f.updateDrivenCoefficients();
        f.kind = r.kind;
        f.prepareBlock();
        float y = 0.0f;
        for (int i = 0; i < 4000; ++i)
            y = LadderFilter::processChannelDriven(f.channels[1], 0.25f, f);
        EXPECT_NEAR(y, 0.25f * r.dcGain, 1e-5f) << r.kind;
        // Only channel 1 is stepped, so channel 0 keeps its cleared state.
        EXPECT_EQ(f.channels[0].s4, 0.0f);
        EXPECT_EQ(f.channels[1].dc, 0.0f); // the plain step's value stays
    }
}

TEST(LadderFilter, DrivenStepSaturatesItsFeedbackAtFour)
{
    LadderFilter f;
    f.init(0.2f);
    f.setResonance(1.0f);
    f.updateDrivenCoefficients();
    f.offset = 0.0f;
    float peak = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        // A ±1000 square wave that flips every 8 steps drives the feedback hard into saturation.
        LadderFilter::processChannelDriven(f.channels[0], (i & 8) ? 1000.0f : -1000.0f, f);
        // u = h + x, with |h| at most 4.
        const float x = (i & 8) ? 1000.0f : -1000.0f;
        peak = std::max(peak, std::fabs(f.channels[0].u - x));
    }
    // The saturated feedback reaches above 3 without passing 4, and the state stays finite.
    EXPECT_LE(peak, 4.0f);
    EXPECT_GT(peak, 3.0f);
    EXPECT_TRUE(std::isfinite(f.channels[0].s4));
}

TEST(LadderFilter, OnePoleAtHalfIsTheMeanOfThisAndThePreviousInput)
{
    LadderFilter f;
    f.init(0.5f);
    f.updateOnePoleCoefficients();
    // init leaves the offset at 1e-10, and it is added to both the current and the previous input.
    const float o = f.offset;
    const float xs[] = {0.5f, -0.25f, 1.0f, 0.125f, 0.0f, -1.0f};
    float previous = 0.0f;
    bool first = true;
    for (float x : xs) {
        const float y = f.processOnePole(2, x);
        // At cutoff 0.5 the pole is 0 and the stage gain is 0.5. The first step has no
        // previous-input term because the state starts at zero.
        const float expected = first ? (x + o) * 0.5f : (x + o) * 0.5f + (previous + o) * 0.5f;
        EXPECT_EQ(y, expected) << x;
        previous = x;
        first = false;
    }
}

TEST(LadderFilter, OnePoleSettlesDcToItsValuePlusOffsetAndTheHighestFrequencyToTheOffset)
{
    // Both signs of offset are tried, so a result that ignored the offset's sign would fail.
    for (float offset : {1e-10f, -1e-10f}) {
        LadderFilter f;
        f.init(0.1f);
        f.updateOnePoleCoefficients();
        f.offset = offset;
        float zero = 0.0f, dc = 0.0f, alternating = 0.0f;
        for (int i = 0; i < 2000; ++i) {
            zero = f.processOnePole(0, 0.0f);
            dc = f.processOnePole(1, 1e-9f);
            alternating = f.processOnePole(2, (i & 1) ? 1e-9f : -1e-9f);
        }
        // Zero input settles to the offset, DC settles to the input plus the offset, and
        // alternating input is cancelled, leaving the offset.
        EXPECT_NEAR(zero, offset, 1e-15f);
        EXPECT_NEAR(dc, 1e-9f + offset, 1e-14f);
        EXPECT_NEAR(alternating, offset, 1e-14f);
        for (int i = 0; i < 2000; ++i)
            alternating = f.processOnePole(3, (i & 1) ? 1.0f : -1.0f);
        // A full-scale alternating input also cancels, within float rounding of ±1.
        EXPECT_NEAR(alternating, offset, 1e-6f);
    }
}

TEST(LadderFilter, TailLastsWhileSomeInputOrStageOfTheVoicesChannelsReachesTheThreshold)
{
    enum Field { U, S1, S2, S3, S4, Dc, F1, F2, Level };
    struct Row {
        Field field;
        int32_t channel;
        float value;
        int32_t channels;
        bool active;
    };
    // The threshold lies between 9.9e-6 and 1e-5 in magnitude. NaN counts as quiet, and so do
    // channels at or beyond the count, a count of 0 or a negative count, and the dc, f1, f2 and
    // level fields.
    const Row rows[] = {
        {U, 0, 1e-5f, 1, true},       {S1, 1, -1e-5f, 2, true},      {S2, 2, 0.5f, 3, true},
        {S3, 7, 1e-5f, 8, true},      {S4, 3, 2e-5f, 4, true},       {S4, 3, 9.9e-6f, 4, false},
        {U, 0, kNaN, 1, false},       {S1, 2, 1.0f, 2, false},       {U, 0, 1.0f, 0, false},
        {U, 0, 1.0f, -1, false},      {Dc, 0, 1.0f, 8, false},       {F1, 0, 1.0f, 8, false},
        {F2, 0, 1.0f, 8, false},      {Level, 0, 1.0f, 8, false},
    };
    for (const Row& r : rows) {
        LadderFilter f;
        f.init(0.1f);
        LadderFilter::Channel& ch = f.channels[r.channel];
        float* fields[] = {&ch.u, &ch.s1, &ch.s2, &ch.s3, &ch.s4, &ch.dc, &ch.f1, &ch.f2, &ch.level};
        *fields[r.field] = r.value;
        EXPECT_EQ(ladderTailActive(f, r.channels), r.active)
            << "field " << int(r.field) << " channel " << r.channel << " of " << r.channels;
    }
}

} // namespace

} // namespace ladderfilter_test
