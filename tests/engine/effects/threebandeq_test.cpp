/*
 * Checks the three-band equalizer through an effect rig: its parameter table, the Q value's text
 * conversion, bit-exact pass-through at defaults, band and output gains measured at chosen
 * frequencies, the mid band's damping law, the per-sample glide of internal values, silence
 * handling, and the point-count, handle and curve properties used for drawing. Each test builds a
 * fresh Rig, so every parameter starts at its default. setParameter updates design().targets at
 * once. currentValues() only moves toward those targets while process runs.
 */
#include "EqDynamicsSignals.h"
#include "ThreeBandEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace threebandeq_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::ThreeBandParameters;

namespace {
using Rig = EffectRig<ThreeBandEQ>;
} // namespace

TEST(ThreeBandEQ, Table)
{
    // Each row gives a parameter's index, id, display name, default, the ends of the range its
    // normalized 0..1 value spans, and its unit; expectTable compares them with the effect, with
    // P::Count given for both counts.
    const Row rows[] = {
        {P::LowGain, "LowGain", "Low Gain", 0.5f, -15.0f, 15.0f, 0, "dB", 0},
        {P::LowFreq, "LowFreq", "Low Freq", 0.5f, 20.0f, 1000.0f, 0, "Hz", 0},
        {P::MidGain, "MidGain", "Mid Gain", 0.5f, -15.0f, 15.0f, 0, "dB", 0},
        {P::MidFreq, "MidFreq", "Mid Freq", 0.5f, 40.0f, 16000.0f, 0, "Hz", 0},
        {P::MidQ, "MidQ", "Mid Q", 0.5f, 0.5f, 10.0f, 0, nullptr, 0},
        {P::HighGain, "HighGain", "High Gain", 0.5f, -15.0f, 15.0f, 0, "dB", 0},
        {P::HighFreq, "HighFreq", "High Freq", 0.5f, 2000.0f, 20000.0f, 0, "Hz", 0},
        {P::Output, "Output", "Output", 0.5f, -20.0f, 20.0f, 0, "dB", 0},
    };
    Rig r;
    expectTable(*r.fx, rows, P::Count, P::Count, "ThreeBandEQ");
}

TEST(ThreeBandEQ, QTypeShowsAndParses)
{
    Rig r;
    const qxParameterType* q = r.fx->getParameterDescriptor(P::MidQ)->type;
    char text[16];
    q->getValueText(text, sizeof text, 0.5f);
    // The midpoint 0.5 shows 0.95 while 1.0 shows 10.00, so the Q mapping is not linear over
    // 0.5..10: a linear one would show 5.25 at the midpoint.
    EXPECT_STREQ(text, "0.95");
    q->getValueText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "10.00");
    EXPECT_NEAR(q->getValueFromText("2", 0.0f), 1.5f * 0.5263158f, 1e-6);
    // Text below the range (0.2 under 0.5) gives 0 and text above it (40 over 10) gives 1,
    // whatever the current value passed as the second argument.
    EXPECT_EQ(q->getValueFromText("0.2", 0.5f), 0.0f);
    EXPECT_EQ(q->getValueFromText("40", 0.5f), 1.0f);
    EXPECT_NEAR(q->getValueFromText("none", 0.5f), 0.5f, 1e-5) << "no number: the current value";
}

TEST(ThreeBandEQ, DefaultsCopyTheInputExactly)
{
    Rig r;
    const std::vector<float> l = noise(4096, 3), rr = noise(4096, 4);
    StereoRun run(l, rr);
    run.through(*r.fx, 256);
    // EXPECT_EQ on whole vectors demands bit-identical samples, not just near ones, across 16
    // blocks of 256.
    EXPECT_EQ(run.left, l);
    EXPECT_EQ(run.right, rr);
}

// Each band's full boost or cut where it acts, and nearly nothing at the
// other end of the range.
TEST(ThreeBandEQ, BandGainsWhereTheyActAndNotAtTheFarEnd)
{
    // index and x pick the parameter and its normalized value; the gain in dB is expected at
    // frequency within tolerance, and at farFrequency within 0.1 dB of flat.
    struct Case {
        int32_t index;
        float x;
        double frequency, expected, tolerance;
        double farFrequency;
    };
    // Gains span -15..15 dB, so x = 1 is a full boost and x = 0 a full cut; the high shelf gets
    // the widest tolerance, 0.5 dB.
    const Case cases[] = {
        {P::LowGain, 1.0f, 20.0, 15.0, 0.3, 18000.0},
        {P::MidGain, 1.0f, 800.0, 15.0, 0.3, 18000.0},
        {P::MidGain, 0.0f, 800.0, -15.0, 0.3, 18000.0},
        {P::HighGain, 1.0f, 18000.0, 15.0, 0.5, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        SCOPED_TRACE(c.x);
        Rig r;
        r.fx->setParameter(c.index, c.x);
        EXPECT_NEAR(gainDbAt(*r.fx, c.frequency, 44100.0, 0.05, 2.0), c.expected, c.tolerance);
        EXPECT_NEAR(gainDbAt(*r.fx, c.farFrequency, 44100.0, 0.05, 2.0), 0.0, 0.1);
    }
}

TEST(ThreeBandEQ, OutputGainSpansTwentyDecibels)
{
    Rig r;
    r.fx->setParameter(P::Output, 1.0f);
    // The Output range is -20..20 dB, so x = 1 and x = 0 reach its two ends; 1 kHz is measured
    // with all three bands flat.
    EXPECT_NEAR(gainDbAt(*r.fx, 1000.0, 44100.0), 20.0, 0.05);
    r.fx->setParameter(P::Output, 0.0f);
    EXPECT_NEAR(gainDbAt(*r.fx, 1000.0, 44100.0), -20.0, 0.05);
}

TEST(ThreeBandEQ, MidCutSwitchesTheDampingLaw)
{
    Rig r;
    r.fx->setParameter(P::MidQ, 0.25f);
    r.fx->setParameter(P::MidGain, 0.7f);
    // With Q at x = 0.25, a mid boost (0.7) uses 1.75 - 1.7 * 0.25 = 1.325, while a cut (0.3) uses
    // 3.5 - 3.4 * 0.25 = 2.65, exactly twice the boost's damping.
    EXPECT_FLOAT_EQ(r.fx->design().targets[ThreeBandEQ::MidDamping], 1.75f - 1.7f * 0.25f);
    r.fx->setParameter(P::MidGain, 0.3f);
    EXPECT_FLOAT_EQ(r.fx->design().targets[ThreeBandEQ::MidDamping], 3.5f - 3.4f * 0.25f);
    EXPECT_NEAR(r.fx->design().targets[ThreeBandEQ::LowAmount], 0.0f, 1e-7);
    r.fx->setParameter(P::LowGain, 1.0f);
    EXPECT_NEAR(r.fx->design().targets[ThreeBandEQ::LowAmount], 2.3065f, 1e-3);
}

// Changes glide per sample over the following blocks, every value toward
// its own target, until each step falls below 1e-6.
TEST(ThreeBandEQ, ChangesRampEveryValueUntilSettled)
{
    Rig r;
    std::vector<float> l(64, 0.1f), rr(64, 0.1f);
    float* ch[2] = {l.data(), rr.data()};
    uint32_t flags = 0;
    // One block at defaults first, so the ramp checked below comes only from the parameter changes
    // that follow.
    r.fx->process(ch, ch, 64, &flags, 0);
    for (int32_t i : {P::LowGain, P::LowFreq, P::MidGain, P::MidFreq, P::MidQ, P::HighGain, P::HighFreq, P::Output})
        r.fx->setParameter(i, 0.8f);
    float before[ThreeBandEQ::kValues];
    std::memcpy(before, r.fx->currentValues(), sizeof before);
    // A single 64-sample block: every value must have moved closer to its target without reaching
    // it.
    r.fx->process(ch, ch, 64, &flags, 0);
    const float* target = r.fx->design().targets;
    // now points into the effect's own storage, so the final loop reads the settled values through
    // this same pointer.
    const float* now = r.fx->currentValues();
    for (int32_t k = 0; k < ThreeBandEQ::kValues; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NE(now[k], before[k]) << "moved";
        EXPECT_LT(std::fabs(target[k] - now[k]), std::fabs(target[k] - before[k]));
        EXPECT_NE(now[k], target[k]) << "not yet there";
    }
    EXPECT_TRUE(r.fx->ramping());
    // At most 2000 more blocks; the loop stops as soon as ramping() turns false.
    for (int b = 0; b < 2000 && r.fx->ramping(); ++b)
        r.fx->process(ch, ch, 64, &flags, 0);
    EXPECT_FALSE(r.fx->ramping());
    for (int32_t k = 0; k < ThreeBandEQ::kValues; ++k)
        EXPECT_EQ(now[k], target[k]) << k;
}

TEST(ThreeBandEQ, SilentInputAfterTheTailStillRunsAPendingRamp)
{
    Rig r;
    std::vector<float> l(512, 0.0f), rr(512, 0.0f);
    float* ch[2] = {l.data(), rr.data()};
    // Twenty silent blocks of 512, 10240 samples, run the effect past its tail so the next silent
    // block reports silent output.
    for (int b = 0; b < 20; ++b) {
        uint32_t flags = zelPlugin::kProcessInputSilent;
        r.fx->process(ch, ch, 512, &flags, 0);
    }
    uint32_t flags = zelPlugin::kProcessInputSilent;
    r.fx->process(ch, ch, 512, &flags, 0);
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    // A parameter change after the tail must still be processed: the block is not reported silent
    // and the output gain moves up toward +20 dB.
    r.fx->setParameter(P::Output, 1.0f);
    const float before = r.fx->currentValues()[ThreeBandEQ::OutputGain];
    flags = zelPlugin::kProcessInputSilent;
    r.fx->process(ch, ch, 512, &flags, 0);
    EXPECT_FALSE(flags & zelPlugin::kProcessOutputSilent);
    EXPECT_GT(r.fx->currentValues()[ThreeBandEQ::OutputGain], before);
}

TEST(ThreeBandEQ, PointCountCurveAndHandles)
{
    Rig r;
    for (const int32_t bad : {0, 513, -4}) {
        // 0, a negative count and 513 are all refused, each given as a 4-byte value.
        EXPECT_FALSE(r.fx->setProperty(ThreeBandEQ::kPointCountProperty, &bad, 4)) << bad;
    }
    int32_t size = 0;
    EXPECT_EQ(*static_cast<int32_t*>(r.fx->getProperty(ThreeBandEQ::kPointCountProperty, &size)), 512);
    const int32_t n = 512;
    EXPECT_FALSE(r.fx->setProperty(ThreeBandEQ::kPointCountProperty, &n, 2)) << "wrong length";
    ASSERT_TRUE(r.fx->setProperty(ThreeBandEQ::kPointCountProperty, &n, 4));
    const int32_t* handles = static_cast<const int32_t*>(r.fx->getProperty(ThreeBandEQ::kHandleProperty, &size));
    // 24 bytes are six int32 handle positions, all within 0..511 for 512 points.
    EXPECT_EQ(size, 24);
    const std::vector<int32_t> expected = {0, 289, 51, 494, 341, 511};
    EXPECT_EQ(std::vector<int32_t>(handles, handles + 6), expected);

    // Flat at defaults; a low boost raises the low end by twice its gain.
    const float* curve = static_cast<const float*>(r.fx->getProperty(ThreeBandEQ::kCurveProperty, &size));
    // 4 * 511 bytes are 511 floats, one fewer than the 512 points; with two points the size
    // becomes 4.
    EXPECT_EQ(size, 4 * 511);
    for (int32_t i = 0; i < 511; ++i)
        ASSERT_EQ(curve[i], 0.0f) << i;
    r.fx->setParameter(P::LowGain, 1.0f);
    r.fx->setParameter(P::MidGain, 1.0f);
    curve = static_cast<const float*>(r.fx->getProperty(ThreeBandEQ::kCurveProperty, &size));
    // 0.5335 * 511 is about 272.6; squared about 74,300, times e^-6 (about 0.00248) is about 184,
    // so the second term is about 0.081 and curve[0] is about 15.08.
    EXPECT_NEAR(curve[0], 15.0f + 15.0f / (std::exp(-6.0f) * std::pow(0.5335f * 511.0f, 2.0f) + 1.0f), 1e-3);
    // 0.867 * 0.5 + 0.1 = 0.5335, so centre = int(272.6) = 272 and i0 = int(0.38315 * 511) = 195;
    // w = 1 - 3 * 77 / 511, about 0.548, d is about -0.62, so the expectation is about 14.99 + 7.5
    // * 0.300 = 17.24.
    const int32_t centre = int32_t((0.867f * 0.5f + 0.1f) * 511.0f);
    const int32_t i0 = int32_t((0.5663f * 0.5f + 0.1f) * 511.0f);
    const float w = 1.0f - 3.0f * float(centre - i0) / 511.0f;
    const float d = float(centre) - 0.5335f * 511.0f;
    EXPECT_NEAR(curve[centre], 15.0f / (std::exp(-6.0f) * d * d + 1.0f) + 7.5f * w * w, 1e-3) << "the mid peak on the low shelf's slope";

    // Two points: no step, the fills cover the rest.
    const int32_t two = 2;
    ASSERT_TRUE(r.fx->setProperty(ThreeBandEQ::kPointCountProperty, &two, 4));
    // Low and mid go back to flat, which leaves only the high shelf boosted.
    r.fx->setParameter(P::LowGain, 0.5f);
    r.fx->setParameter(P::MidGain, 0.5f);
    r.fx->setParameter(P::HighGain, 1.0f);
    curve = static_cast<const float*>(r.fx->getProperty(ThreeBandEQ::kCurveProperty, &size));
    EXPECT_EQ(size, 4);
    EXPECT_NEAR(curve[0], 7.5f, 1e-5) << "the high boost at its point";
    EXPECT_NEAR(curve[1], 15.0f, 1e-5) << "twice the boost above it";
}

} // namespace threebandeq_test
