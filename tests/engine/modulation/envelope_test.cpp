/*
 * Checks the envelope parameter block, the envelope generator and the envelope time display types.
 * Each test writes settings into an EnvelopeParams through numbered setParameter calls, starts an
 * EnvelopeGenerator against it, ticks it and reads its internal fields (_stage, _gate, _pos, _add)
 * directly. The expected values are recomputed here in double precision with local copies of the
 * time curve and its inverse. A running generator picks up later parameter changes only through
 * updateRates, after setParameter or touch has raised the block's change count. The fixture gives
 * every test neutral settings, so each test changes just the few parameters it needs.
 */
#include "AllocationCounter.h"
#include "zelEnvelope.h"
#include "zelEnvelopeTime.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace envelope_test {

using Zel::Q2::EnvelopeGenerator;
using Zel::Q2::EnvelopeParams;

namespace {

// Every expected tick count below is seconds × 1378.125. For example, a one-second stage is
// 1378.125 ticks, which the tick counter sees as 1379.
constexpr float kTickRate = 44100.0f / 32.0f; // 1378.125
// Tests pair this key with key-scale settings 0 and 1 and expect stage times to double or halve,
// so it stands for one octave of keytracking.
constexpr float kOctave = 12.0f * 0.057762265f; // key value of an octave above the reference

// Seconds of the envelope time curve, computed here in double precision.
double curveSeconds(double x, double m = 100.0)
{
    // The input is clamped to [0, 1], which matches what TimeCurveAndTickConversion expects for
    // -0.5 and 3.0.
    x = std::fmin(std::fmax(x, 0.0), 1.0);
    if (x >= 0.5) {
        const double d = x - 0.5;
        // Exponential branch. At x = 0.5, d = 0 and exp(-4.60517) ≈ 0.01, giving 0.01 m. At x = 1,
        // d = 0.5 and (6.21034 + 3) × 0.5 = 4.60517, so the exponent is 0 and the result is
        // exactly m.
        return std::exp((d * 12.42068 + 3.0) * d - 4.60517) * m;
    }
    // Quadratic branch. It meets the upper branch at 0.01 m for x = 0.5. For example, x = 0.25
    // gives 100 × 0.04 × 0.0625 = 0.25 s.
    return m * 0.04 * x * x;
}

// Velocity as the synthesizer base and the sampler voice pass it.
float midiVelocity(int vel) { return float(vel - 1) / 126.0f; }

// The fixture holds one parameter block and one generator that shares it across all the calls of a
// test.
class EnvelopeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tick rate must be set before any time is converted, because timeToTicks scales
        // seconds by it.
        p._tickRate = kTickRate;
        // Parameter 1 at 0 gives a zero attack time, so the attack ends on the first tick; several
        // tests rely on that.
        p.setParameter(1, 0.0f); // attack 0
        p.setParameter(3, 0.5f); // straight attack
        p.setParameter(5, 0.0f); // no hold
        // Sensitivity and key-scale parameters whose encoding the tests show (2, 6, 13, 17, 18)
        // store 1 - 2x, so the value 0.5 stores 0 and makes velocity and key have no effect.
        p.setParameter(2, 0.5f); // no velocity influence on times
        p.setParameter(6, 0.5f);
        p.setParameter(10, 0.5f);
        p.setParameter(15, 0.5f);
        p.setParameter(13, 0.5f);
        p.setParameter(17, 0.5f);
        p.setParameter(18, 0.5f);
        // CurveBendsTheSegmentAndStillEndsOnTime shows that curve values from 0.48 to 0.52 all
        // give a straight segment.
        p.setParameter(11, 0.5f); // straight decay
        p.setParameter(16, 0.5f); // straight release
    }
    // Ticks until the generator leaves its current stage (capped).
    int ticksInStage(int cap = 1000000)
    {
        // Counting stops on the tick that changes the stage, and that tick is included. This is
        // why the expected counts are ceil of a fractional tick count.
        const int stage = g._stage;
        int n = 0;
        // The cap stops the loop in stages that never end on their own, such as Sustain.
        while (g._stage == stage && n < cap) {
            g.tick();
            ++n;
        }
        return n;
    }

    // updateRates takes no arguments yet sees changes made to p, so the generator keeps using the
    // block it was started with, and p must stay alive while g runs.
    EnvelopeParams p;
    EnvelopeGenerator g;
};

} // namespace

TEST(EnvelopeParamsTest, StoresEachParameterInItsEncoding)
{
    EnvelopeParams p;
    // The lambda returns a reference, so each check reads the live stage record.
    auto stage = [&](int s) -> Zel::Q2::EnvelopeStageSettings& { return p._stages[s]; };

    p.setParameter(0, 0.5f);
    EXPECT_FLOAT_EQ(p._initLevel, 0.25f); // x^2
    p.setParameter(1, 0.3f);
    EXPECT_FLOAT_EQ(stage(0).time, 0.3f);
    p.setParameter(2, 0.25f);
    EXPECT_FLOAT_EQ(stage(0).timeVelSens, 0.5f); // 1 - 2x
    p.setParameter(3, 0.7f);
    EXPECT_FLOAT_EQ(stage(0).curve, 0.7f);
    p.setParameter(4, 0.5f);
    // Levels are stored squared, just like the init level: 0.5 is stored as 0.25.
    EXPECT_FLOAT_EQ(stage(0).level, 0.25f);
    p.setParameter(6, 1.0f);
    // With the 1 - 2x encoding, x = 1 stores -1.
    EXPECT_FLOAT_EQ(stage(1).timeVelSens, -1.0f);
    p.setParameter(8, 0.1f);
    // 0.1 squared is 0.01.
    EXPECT_FLOAT_EQ(stage(1).level, 0.01f);
    p.setParameter(9, 0.9f);
    EXPECT_FLOAT_EQ(stage(2).time, 0.9f);
    p.setParameter(12, 0.5f);
    EXPECT_FLOAT_EQ(p._sustainLevel, 0.5f); // kept unsquared
    p.setParameter(13, 0.0f);
    EXPECT_FLOAT_EQ(p._sustainVelSens, 1.0f);
    p.setParameter(14, 0.4f);
    EXPECT_FLOAT_EQ(stage(4).time, 0.4f);
    p.setParameter(17, 1.0f);
    EXPECT_FLOAT_EQ(p._keyReleaseScale, -1.0f);
    p.setParameter(18, 0.75f);
    EXPECT_FLOAT_EQ(p._keyTimeScale, -0.5f);
    p.setParameter(19, 1.0f);
    // The stored log range is -11.0524 × x². It gives a minimum gain of exp(-11.0524) ≈ 1.5849e-5
    // at x = 1, and exp(-2.7631) ≈ 0.063096 (-24 dB) at x = 0.5.
    EXPECT_FLOAT_EQ(p._velRangeLog, -11.0524f); // ln of -96 dB
    EXPECT_NEAR(p._velMinGain, 1.5849e-5f, 1e-8f);
    p.setParameter(19, 0.5f);
    EXPECT_NEAR(p._velMinGain, 0.063096f, 1e-6f);
    // Sync switches on at 0.5 and above.
    p.setParameter(21, 0.5f);
    EXPECT_TRUE(p._syncOn);
    p.setParameter(21, 0.49f);
    EXPECT_FALSE(p._syncOn);
    p.setParameter(24, 1.0f);
    EXPECT_FLOAT_EQ(stage(5).time, 0.5f); // voice mute fadeout: half of x

    // The Sustain record is never written.
    EXPECT_EQ(stage(3).time, 0.0f);
    EXPECT_EQ(stage(3).level, 0.0f);
}

// The index is truncated rather than rounded into curves 0 to 5. Both 0.4 and 0.5 land on 2, and
// only values near the top reach 5.
TEST(EnvelopeParamsTest, VelocityCurveIndexTruncates)
{
    const struct {
        float x;
        int curve;
    } cases[] = {{0.0f, 0}, {0.17f, 1}, {0.4f, 2}, {0.5f, 2}, {0.6f, 3}, {0.8f, 4}, {0.85f, 5}, {1.0f, 5}};
    for (const auto& c : cases) {
        EnvelopeParams p;
        p.setParameter(20, c.x);
        EXPECT_EQ(p._velCurve, c.curve) << "x=" << c.x;
    }
}

// A fresh block already counts one change. Every setParameter call adds one, even for indices that
// store nothing.
TEST(EnvelopeParamsTest, EveryCallCountsAChangeIncludingIgnoredIndices)
{
    EnvelopeParams p;
    EXPECT_EQ(p._changeCount, 1);
    // The copy taken before the calls shows that the ignored indices leave every stored value
    // unchanged.
    EnvelopeParams before = p;
    for (int index : {22, 23, 25, -1, 1000})
        p.setParameter(index, 0.7f);
    EXPECT_EQ(p._changeCount, 6);
    EXPECT_EQ(p._initLevel, before._initLevel);
    EXPECT_EQ(p._sustainLevel, before._sustainLevel);
    for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(p._stages[s].time, before._stages[s].time);
        EXPECT_EQ(p._stages[s].level, before._stages[s].level);
    }
}

TEST(EnvelopeParamsTest, TimeCurveAndTickConversion)
{
    EXPECT_FLOAT_EQ(Zel::Q2::envelopeTimeSeconds(0.0f, 100.0f), 0.0f);
    EXPECT_FLOAT_EQ(Zel::Q2::envelopeTimeSeconds(0.25f, 100.0f), 0.25f);
    EXPECT_NEAR(Zel::Q2::envelopeTimeSeconds(0.5f, 100.0f), 1.0f, 1e-5f); // both branches meet at 0.01 M
    EXPECT_NEAR(Zel::Q2::envelopeTimeSeconds(0.4999f, 100.0f), 1.0f, 1e-3f);
    // At x = 0.75, d = 0.25: (3.10517 + 3) × 0.25 - 4.60517 = -3.07888, and exp(-3.07888) × 100 ≈
    // 4.601 s.
    EXPECT_NEAR(Zel::Q2::envelopeTimeSeconds(0.75f, 100.0f), 4.601087f, 1e-4f);
    // The upper end always equals the maximum M, whatever M is.
    EXPECT_NEAR(Zel::Q2::envelopeTimeSeconds(1.0f, 30.0f), 30.0f, 1e-4f);
    EXPECT_FLOAT_EQ(Zel::Q2::envelopeTimeSeconds(-0.5f, 100.0f), 0.0f);
    EXPECT_NEAR(Zel::Q2::envelopeTimeSeconds(3.0f, 100.0f), 100.0f, 1e-3f);

    EnvelopeParams p;
    p._tickRate = kTickRate;
    // timeToTicks uses the 100 s curve: 0.5 is 1 s, which is 1378.125 ticks.
    EXPECT_NEAR(p.timeToTicks(0.5f), 1378.125f, 0.01f);
    // The time is clamped to 1, giving 100 s × 1378.125 = 137812.5 ticks.
    EXPECT_NEAR(p.timeToTicks(2.0f), 137812.5f, 1.0f); // limited to 1

    // The lower bound holds for one conversion only.
    p._minTimeOnce = 0.5f;
    // A time of 0 is raised to the one-shot minimum of 0.5, which is one second or 1378.125 ticks.
    EXPECT_NEAR(p.timeToTicks(0.0f), 1378.125f, 0.01f);
    // The conversion clears the minimum, so the next call converts 0 to 0 ticks.
    EXPECT_EQ(p._minTimeOnce, 0.0f);
    EXPECT_EQ(p.timeToTicks(0.0f), 0.0f);
}

// Each velocity case is checked both through start's return value and through the stored _velGain.
TEST_F(EnvelopeTest, VelocityGainFollowsTheCurve)
{
    p.setParameter(0, 1.0f);  // init level 1: the start value is the velocity gain
    p.setParameter(1, 0.5f);  // a one-second attack starts at the init level
    p.setParameter(19, 0.5f); // 24 dB range: min gain 0.063096
    // Most expected gains have the form w + (1 - w) × m, which blends full gain with the minimum
    // gain. At velocity 0.5, w is 0.5 for Linear, 0.25 for Squared and 0.125 for Cubed. The dB
    // curve is exp((1 - v) × log range).
    const float m = 0.063096f;
    const struct {
        float curveX;
        float velocity;
        float gain;
    } cases[] = {
        {0.0f, 0.5f, 0.75f + 0.25f * m},    // Inverse
        {0.0f, 1.0f, m},                    // Inverse, full velocity: quietest
        {0.2f, 0.5f, 0.5f + 0.5f * m},      // Linear
        {0.4f, 0.5f, 0.375f + 0.625f * m},  // Normal
        {0.4f, midiVelocity(1), m},         // Normal, MIDI velocity 1
        {0.4f, midiVelocity(127), 1.0f},    // Normal, MIDI velocity 127
        {0.6f, 0.5f, 0.25f + 0.75f * m},    // Squared
        {0.8f, 0.5f, 0.125f + 0.875f * m},  // Cubed
        {1.0f, 0.5f, std::exp(0.5f * -2.7631f)}, // dB
        {1.0f, midiVelocity(1), m},         // dB at velocity 0: the full range
    };
    for (const auto& c : cases) {
        p.setParameter(20, c.curveX);
        // start returns the first output value. With init level 1 and a non-zero attack that value
        // is the velocity gain itself.
        EXPECT_NEAR(g.start(p, c.velocity, 0.0f), c.gain, 1e-5f) << "curve x=" << c.curveX << " v=" << c.velocity;
        EXPECT_NEAR(g._velGain, c.gain, 1e-5f);
        // Every start enters Attack with the gate open.
        EXPECT_EQ(g._stage, EnvelopeParams::Attack);
        EXPECT_EQ(g._gate, 1.0f);
    }
    // MIDI velocity 64 arrives as 0.5.
    EXPECT_FLOAT_EQ(midiVelocity(64), 0.5f);
}

// Hold is entered only when its time, plus the velocity term, plus the generator's per-stage
// offset, is above zero; otherwise the envelope goes straight from Attack to Decay.
TEST_F(EnvelopeTest, HoldWithoutPositiveTimeIsSkipped)
{
    const struct {
        float holdX, holdVelX, velocity, offset;
        bool holds;
    } cases[] = {
        {0.0f, 0.5f, 1.0f, 0.0f, false},  // Hold 0
        {0.0f, 0.5f, 1.0f, 0.1f, true},   // a positive modulation offset opens it
        {0.1f, 0.5f, 1.0f, 0.0f, true},
        {0.1f, 0.5f, 1.0f, -0.1f, false}, // offset cancels the time
        {0.0f, 0.0f, 0.5f, 0.0f, false},  // sensitivity +1 at velocity 0.5: -0.5
        {0.0f, 1.0f, 0.5f, 0.0f, true},   // sensitivity -1 (stored 1 - 2x): +0.5
    };
    for (const auto& c : cases) {
        p.setParameter(5, c.holdX);
        p.setParameter(6, c.holdVelX);
        // A fresh generator for each case keeps the offset and the stage from leaking into the
        // next case.
        g = EnvelopeGenerator{};
        // The offset is set before start so that it is already part of the hold time that start
        // computes.
        g._timeOffset[EnvelopeParams::Hold] = c.offset;
        g.start(p, c.velocity, 0.0f);
        g.tick(); // the attack of 0 s ends on the first tick
        EXPECT_EQ(g._stage, c.holds ? EnvelopeParams::Hold : EnvelopeParams::Decay)
            << "hold " << c.holdX << " vel sens " << c.holdVelX << " offset " << c.offset;
    }
}

TEST_F(EnvelopeTest, AttackShorterThanOneTickStartsPartWayAndPeaksOnTheFirstTick)
{
    p.setParameter(0, 0.5f); // start level 0.25
    p.setParameter(4, 0.8f); // peak 0.64
    p.setParameter(12, 0.5f);
    p.setParameter(1, 0.01f); // 0.4 ms
    // curveSeconds(0.01) = 100 × 0.04 × 0.0001 = 0.0004 s, which is 0.55125 ticks.
    const double n = curveSeconds(0.01) * kTickRate;
    ASSERT_LT(n, 1.0);
    const double start = 0.25, peak = 0.64;
    // The start value jumps part of the way to the peak by the square of the unused tick fraction.
    // Here 0.25 + 0.39 × 0.44875² ≈ 0.3285.
    const double expected = start + (peak - start) * (1.0 - n) * (1.0 - n);

    EXPECT_NEAR(g.start(p, 1.0f, 0.0f), expected, 1e-5);
    // The first tick lands exactly on the peak and moves on to Decay.
    EXPECT_NEAR(g.tick(), peak, 1e-5);
    EXPECT_EQ(g._stage, EnvelopeParams::Decay);

    // A time of 0 starts right at the peak.
    p.setParameter(1, 0.0f);
    EXPECT_NEAR(g.start(p, 1.0f, 0.0f), peak, 1e-6);

    // An attack of one tick or more starts at the start level.
    p.setParameter(1, 0.1f);
    EXPECT_NEAR(g.start(p, 1.0f, 0.0f), start, 1e-6);
}

TEST_F(EnvelopeTest, StageTimesFollowVelocityKeyAndSync)
{
    // curveSeconds(0.1) = 0.04 s, which is 55.125 ticks, so the stage ends on tick 56.
    p.setParameter(1, 0.1f); // 55.125 ticks
    const struct {
        float key, keyScaleX, velocity, velSensX;
        bool sync;
        float syncFactor;
        double ticks;
    } cases[] = {
        {0.0f, 0.5f, 1.0f, 0.5f, false, 1.0f, curveSeconds(0.1) * kTickRate},
        {kOctave, 0.0f, 1.0f, 0.5f, false, 1.0f, curveSeconds(0.1) * kTickRate * 2.0}, // keytrack +100 %
        {kOctave, 1.0f, 1.0f, 0.5f, false, 1.0f, curveSeconds(0.1) * kTickRate * 0.5}, // keytrack -100 %
        {0.0f, 0.5f, 1.0f, 0.5f, true, 2.0f, curveSeconds(0.1) * kTickRate * 2.0},
        {0.0f, 0.5f, 1.0f, 0.5f, false, 2.0f, curveSeconds(0.1) * kTickRate}, // factor unused without sync
        {0.0f, 0.5f, 0.5f, 1.0f, false, 1.0f, curveSeconds(0.6) * kTickRate},  // 0.1 + 0.5
    };
    for (const auto& c : cases) {
        p.setParameter(18, c.keyScaleX);
        p.setParameter(2, c.velSensX);
        // Sync fields are written directly, so no parameter encoding is involved.
        p._syncOn = c.sync;
        p._syncFactor = c.syncFactor;
        g.start(p, c.velocity, c.key);
        EXPECT_EQ(ticksInStage(), int(std::ceil(c.ticks))) << "key " << c.key << " sync " << c.sync;
    }
}

TEST_F(EnvelopeTest, CurveBendsTheSegmentAndStillEndsOnTime)
{
    p.setParameter(1, 0.25f); // 344.53 ticks
    // curveSeconds(0.25) = 0.25 s, which is 344.53 ticks and rounds up to n = 345.
    const int n = int(std::ceil(curveSeconds(0.25) * kTickRate));
    const struct {
        float curve;
        bool straight;
        int halfwaySign; // progress at half time vs. the straight line
    } cases[] = {
        {0.5f, true, 0}, {0.48f, true, 0}, {0.52f, true, 0}, {0.46f, false, 1}, {0.0f, false, 1}, {1.0f, false, -1},
    };
    for (const auto& c : cases) {
        p.setParameter(3, c.curve);
        g.start(p, 1.0f, 0.0f);
        // A multiplier of exactly 1 marks a straight segment.
        EXPECT_EQ(g._mult == 1.0f, c.straight) << "curve " << c.curve;
        float v = 0.0f;
        for (int i = 0; i < n / 2; ++i)
            v = g.tick();
        // The straight case checks that this default attack runs from 0 to 1, so the expected
        // progress after n / 2 = 172 ticks is 172 / 344.53 ≈ 0.499.
        const float line = float(n / 2) / (curveSeconds(0.25) * kTickRate);
        // Curves below the straight band bend upward, ahead of the line, and curve 1 bends below
        // it. In every case the curve must be at least 0.05 away from the line.
        if (c.halfwaySign > 0)
            EXPECT_GT(v, line + 0.05f) << "curve " << c.curve;
        else if (c.halfwaySign < 0)
            EXPECT_LT(v, line - 0.05f) << "curve " << c.curve;
        else
            EXPECT_NEAR(v, line, 1e-3f);
        // The segment is restarted so that the duration check counts the whole segment, whatever
        // its bend.
        g.start(p, 1.0f, 0.0f);
        EXPECT_EQ(ticksInStage(), n) << "curve " << c.curve;
    }
}

TEST_F(EnvelopeTest, ReleaseFromLevelZeroGoesStraightToOff)
{
    p.setParameter(0, 0.0f);
    p.setParameter(1, 0.5f); // one-second attack from 0
    g.start(p, 1.0f, 0.0f);
    // With init level 0 the attack is still at 0 here, so Release has nothing to fade and goes
    // directly to Off with the gate closed.
    g.enterStage(EnvelopeParams::Release);
    EXPECT_EQ(g._stage, EnvelopeParams::Off);
    EXPECT_EQ(g._gate, 0.0f);
    EXPECT_EQ(g.tick(), 0.0f);
    EXPECT_TRUE(g.finished());

    // Fadeout from silence as well.
    g.start(p, 1.0f, 0.0f);
    g.enterStage(EnvelopeParams::Fadeout);
    EXPECT_EQ(g._stage, EnvelopeParams::Off);
}

TEST_F(EnvelopeTest, ReleaseRunsFromTheCurrentLevelAndScalesWithTheKey)
{
    // 0.8 squared gives a sustain level of 0.64.
    p.setParameter(12, 0.8f); // sustain 0.64
    p.setParameter(14, 0.25f); // 344.53 ticks
    const struct {
        float key, releaseKeyX;
        double ticks;
    } cases[] = {
        {0.0f, 0.5f, curveSeconds(0.25) * kTickRate},
        {kOctave, 0.0f, curveSeconds(0.25) * kTickRate * 2.0},
        {kOctave, 1.0f, curveSeconds(0.25) * kTickRate * 0.5},
    };
    for (const auto& c : cases) {
        p.setParameter(17, c.releaseKeyX);
        g.start(p, 1.0f, c.key);
        // Ticking is capped at 5000 so that a stuck stage makes the assertion below fail instead
        // of looping.
        for (int i = 0; i < 5000 && g._stage != EnvelopeParams::Sustain; ++i)
            g.tick();
        ASSERT_EQ(g._stage, EnvelopeParams::Sustain);
        const float before = g.value();
        EXPECT_NEAR(before, 0.64f, 1e-5f);
        g.enterStage(EnvelopeParams::Release);
        EXPECT_EQ(g._stage, EnvelopeParams::Release);
        EXPECT_EQ(g._gate, 0.0f);
        // Release starts from the level the envelope is at, with no step.
        EXPECT_FLOAT_EQ(g.value(), before); // no jump
        const float first = g.tick();
        // Release is linear from that level: each tick removes 1 / ticks of it.
        EXPECT_NEAR(first, before * (1.0 - 1.0 / c.ticks), 1e-4);
        // The +1 accounts for the tick already taken before ticksInStage counted.
        EXPECT_EQ(ticksInStage() + 1, int(std::ceil(c.ticks))) << "key " << c.key;
        EXPECT_EQ(g._stage, EnvelopeParams::Off);
        EXPECT_EQ(g.value(), 0.0f);
    }
}

TEST_F(EnvelopeTest, SustainChangeGlidesOverTheDecayTime)
{
    p.setParameter(9, 0.1f);  // decay 55.125 ticks
    p.setParameter(12, 1.0f); // sustain 1
    g.start(p, 1.0f, 0.0f);
    // 100 ticks is more than the 1 attack tick plus 56 decay ticks, so the envelope is in Sustain.
    for (int i = 0; i < 100; ++i)
        g.tick();
    ASSERT_EQ(g._stage, EnvelopeParams::Sustain);
    EXPECT_FLOAT_EQ(g.value(), 1.0f);

    // No new change count, so updateRates leaves the stage alone.
    g.updateRates(); // nothing changed: stays
    EXPECT_EQ(g._stage, EnvelopeParams::Sustain);

    // The sustain level is squared when it is used, so the stored 0.5 becomes 0.25.
    p.setParameter(12, 0.5f); // sustain 0.25
    g.updateRates();
    // A sustain change re-enters Decay, so the level glides to the new value over the decay time
    // rather than jumping.
    EXPECT_EQ(g._stage, EnvelopeParams::Decay);
    EXPECT_FLOAT_EQ(g.value(), 1.0f); // no jump
    const double n = curveSeconds(0.1) * kTickRate;
    // The glide from 1 to 0.25 over 55.125 ticks moves 0.75 / 55.125 per tick.
    EXPECT_NEAR(g.tick(), 1.0 - 0.75 / n, 1e-5);
    EXPECT_EQ(ticksInStage() + 1, int(std::ceil(n)));
    EXPECT_EQ(g._stage, EnvelopeParams::Sustain);
    EXPECT_NEAR(g.value(), 0.25f, 1e-6f);
}

TEST_F(EnvelopeTest, DecayLevelChangeReanchorsWithoutAJump)
{
    p.setParameter(9, 0.25f);
    p.setParameter(12, 0.0f);
    g.start(p, 1.0f, 0.0f);
    // 101 ticks is 1 attack tick plus 100 of the 344.5 decay ticks, so Decay is still running.
    for (int i = 0; i < 101; ++i)
        g.tick();
    ASSERT_EQ(g._stage, EnvelopeParams::Decay);
    const float now = g.value();
    p.setParameter(12, 1.0f); // target now 1: the decay turns upwards from where it is
    g.updateRates();
    EXPECT_FLOAT_EQ(g.value(), now);
    // The target becomes the new sustain level, which is 1 squared.
    EXPECT_EQ(g._target, 1.0f);
    EXPECT_GT(g.tick(), now);
}

TEST_F(EnvelopeTest, SustainLevelZeroEndsTheNoteAndOneShotSkipsSustain)
{
    p.setParameter(9, 0.1f);
    p.setParameter(12, 0.0f);
    g.start(p, 1.0f, 0.0f);
    // A zero attack takes exactly one tick.
    EXPECT_EQ(ticksInStage(), 1); // attack
    ticksInStage();               // decay to 0, then Sustain -> Release -> Off
    EXPECT_EQ(g._stage, EnvelopeParams::Off);

    // Sustain below zero through velocity is limited to 0.
    p.setParameter(12, 0.2f);
    p.setParameter(13, 0.0f); // +1: velocity 0 lowers the level by 1
    // Velocity 0 with sensitivity +1 pushes 0.2 below zero. The level is limited to 0, so the note
    // must end.
    g.start(p, 0.0f, 0.0f);
    for (int i = 0; i < 100 && !g.finished(); ++i)
        g.tick();
    EXPECT_TRUE(g.finished());

    p.setParameter(13, 0.5f);
    p.setParameter(12, 0.7f);
    p.setParameter(14, 0.25f);
    g.start(p, 1.0f, 0.0f);
    // _oneShot is set after start, and it takes effect when the envelope reaches Sustain: the
    // envelope goes on into Release with the gate closed.
    g._oneShot = true;
    for (int i = 0; i < 100 && g._stage < EnvelopeParams::Sustain; ++i)
        g.tick();
    EXPECT_EQ(g._stage, EnvelopeParams::Release);
    EXPECT_EQ(g._gate, 0.0f);
    // Release starts from the sustain level of 0.7² = 0.49.
    EXPECT_NEAR(g.value(), 0.49f, 1e-5f);
}

TEST_F(EnvelopeTest, AttackTimeChangeReratesTheRunningStage)
{
    p.setParameter(1, 0.5f); // 1378 ticks
    g.start(p, 1.0f, 0.0f);
    for (int i = 0; i < 100; ++i)
        g.tick();
    const float pos = g._pos;
    const float add = g._add;

    // Writing the field directly does not raise the change count.
    p._stages[EnvelopeParams::Attack].time = 0.1f; // written directly: not seen
    // updateRates compares _seenChange with the block's _changeCount, so the direct write is not
    // picked up.
    g.updateRates();
    EXPECT_EQ(g._add, add);
    // touch raises the change count, and the next updateRates re-rates the stage.
    p.touch();
    g.updateRates();
    EXPECT_EQ(g._pos, pos); // progress kept
    // The stage position stays where it was, and only the per-tick step changes, to 1 / 55.125 in
    // magnitude.
    EXPECT_NEAR(g._add, -1.0 / (curveSeconds(0.1) * kTickRate), 1e-6);
    EXPECT_EQ(g._seenChange, p._changeCount);
}

TEST_F(EnvelopeTest, KillFadesOutFromAnyStage)
{
    // The fadeout time is stored as half of x, so 0.2 gives 0.1.
    p.setParameter(24, 0.2f); // fadeout time 0.1
    p.setParameter(1, 0.5f);
    g.start(p, 1.0f, 0.0f);
    // 700 ticks is about halfway through the 1379-tick attack.
    for (int i = 0; i < 700; ++i)
        g.tick();
    const float level = g.value();
    g.enterStage(EnvelopeParams::Fadeout);
    EXPECT_EQ(g._stage, EnvelopeParams::Fadeout);
    EXPECT_FLOAT_EQ(g.value(), level);
    // curveSeconds(0.1) is 55.125 ticks, so the fadeout takes 56 ticks.
    EXPECT_EQ(ticksInStage(), int(std::ceil(curveSeconds(0.1) * kTickRate)));
    EXPECT_TRUE(g.finished());

    // An out-of-range stage index leaves the generator finished.
    g.enterStage(-1);
    EXPECT_TRUE(g.finished());
}

TEST_F(EnvelopeTest, PerTickWorkDoesNotAllocate)
{
    p.setParameter(1, 0.1f);
    p.setParameter(9, 0.1f);
    p.setParameter(12, 0.7f);
    // Everything inside the block, including setParameter, updateRates and the whole release, runs
    // under the allocation counter and must not allocate.
    EXPECT_NO_ALLOCATION({
        g.start(p, 0.5f, 0.1f);
        for (int i = 0; i < 200; ++i) {
            g.updateRates();
            g.tick();
        }
        p.setParameter(12, 0.3f);
        g.updateRates();
        g.enterStage(EnvelopeParams::Release);
        while (!g.finished())
            g.tick();
    });
}

// --- display types of envelope times -----------------------------------------

namespace {

// Normalised value of a time in seconds (exact inverse of the curve).
float normalisedTime(double seconds, double m)
{
    // The quadratic branch is inverted with a square root. Seconds of exactly 0.01 m fall through
    // to the upper branch.
    if (seconds < 0.01 * m)
        return float(std::sqrt(seconds / (0.04 * m)));
    // The upper branch solves 12.42068 d² + 3 d - (4.60517 + ln(s / m)) = 0 for the positive root.
    // For s = 1 and m = 100, ln 0.01 = -4.60517, so d = 0 and the result is 0.5.
    const double l = std::log(seconds / m);
    const double d = (-3.0 + std::sqrt(9.0 + 4.0 * 12.42068 * (4.60517 + l))) / (2.0 * 12.42068);
    return float(0.5 + d);
}

std::string valueAndUnit(const qxParameterType& t, float x)
{
    // The type writes its text into this 32-byte buffer.
    char buf[32];
    t.getValueAndUnitText(buf, sizeof buf, x);
    return buf;
}

} // namespace

// The display switches from milliseconds to seconds at one second, and the number of decimals
// changes with the size of the value.
TEST(EnvelopeTimeType, ShowsMillisecondsBelowOneSecondAndSecondsAbove)
{
    const auto& t100 = Zel::Q2::Q2EnvelopeTime::upTo100s();
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "0.0 ms"},  {0.005, "5.0 ms"}, {0.05, "50.0 ms"}, {0.5, "500 ms"},
        {2.0, "2.00 s"},  {20.0, "20.0 s"},  {100.0, "100.0 s"},
    };
    for (const auto& c : cases) {
        const float x = normalisedTime(c.seconds, 100.0);
        // The relative tolerance comes with a tiny absolute term so that the 0 s case can pass.
        EXPECT_NEAR(t100.getPlainValue(x), c.seconds, c.seconds * 1e-4 + 1e-9);
        EXPECT_EQ(valueAndUnit(t100, x), c.text) << c.seconds << " s";
    }
    EXPECT_EQ(valueAndUnit(t100, 0.5f), "1.00 s");

    const auto& t30 = Zel::Q2::Q2EnvelopeTime::upTo30s();
    EXPECT_NEAR(t30.getPlainValue(1.0f), 30.0f, 1e-4f);
    // The midpoint is always 0.01 of the maximum, so 0.01 × 30 s = 300 ms.
    EXPECT_EQ(valueAndUnit(t30, 0.5f), "300 ms");
    EXPECT_EQ(valueAndUnit(t30, 1.0f), "30.0 s");

    const auto& sync = Zel::Q2::Q2EnvelopeTimeSync::shared();
    // The sync type uses the same curve with a maximum of 800 sixteenths: the midpoint is 8.
    EXPECT_EQ(valueAndUnit(sync, 1.0f), "800.0 /16th");
    EXPECT_EQ(valueAndUnit(sync, 0.5f), "8.00 /16th");
    EXPECT_EQ(valueAndUnit(sync, 0.0f), "0.00 /16th");
}

TEST(EnvelopeTimeType, ReadsTypedSeconds)
{
    const auto& t100 = Zel::Q2::Q2EnvelopeTime::upTo100s();
    const struct {
        const char* text;
        float current, x;
    } cases[] = {
        {"2", 0.3f, normalisedTime(2.0, 100.0)},
        {"20", 0.3f, normalisedTime(20.0, 100.0)},
        {"1", 0.3f, normalisedTime(1.0, 100.0)},   // 0.01 M: the upper branch
        {"0.5", 0.3f, std::sqrt(25.0f * 0.5f / 100.0f)},
        {"0", 0.3f, 0.0f},
        {"100", 0.3f, 1.0f},
        {"250", 0.3f, 1.0f},
        {"-1", 0.3f, 0.0f},
        {"abc", 0.3f, 0.3f}, // not a number: the value stays
        {"", 0.7f, 0.7f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(t100.getValueFromText(c.text, c.current), c.x, 2e-4f) << "\"" << c.text << "\"";

    const auto& t30 = Zel::Q2::Q2EnvelopeTime::upTo30s();
    // 0.3 s is 0.01 × 30, so it reads back as the midpoint 0.5.
    EXPECT_NEAR(t30.getValueFromText("0.3", 0.0f), 0.5f, 2e-4f);
    EXPECT_NEAR(t30.getPlainValue(t30.getValueFromText("7.5", 0.0f)), 7.5f, 0.01f);
}

} // namespace envelope_test
