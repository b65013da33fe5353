/*
 * Tests the Dyn3Compressor effect: its parameter table, its static gain curve, its envelope
 * timing, its parameter glides, its meters and its handling of silence, all driven through the
 * shared EffectRig and signal helpers. The static-curve checks call prepare before each level, so
 * no envelope state carries from one measurement to the next. The timing checks feed one frame per
 * process call so the envelope can be read sample by sample. Each meter read through getProperty
 * changes the stored meter value, so the order of the reads within a test matters.
 */
#include "Dyn3Compressor.h"
#include "EqDynamicsSignals.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace dyn3compressor_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::Dyn3Parameters;

namespace {

using Rig = EffectRig<Dyn3Compressor>;

// Reads a four-byte float meter by its four-character code and expects the reported size to be 4.
float meter(Dyn3Compressor& c, const char (&id)[5])
{
    int32_t size = 0;
    const void* p = c.getProperty(zel::fourCC(id), &size);
    EXPECT_EQ(size, 4) << id;
    // Starts at -1 so a null property pointer yields a value no meter produces, and the comparison
    // fails visibly instead of reading garbage.
    float v = -1.0f;
    // memcpy copies the raw bytes into a float without casting the untyped pointer.
    if (p)
        std::memcpy(&v, p, 4);
    return v;
}

// Output level in dB of a settled 1 kHz sine at `level` dBFS.
double outputDb(Dyn3Compressor& c, double level)
{
    // Resets the effect so every level is measured from a cleared envelope.
    c.prepare(nullptr);
    // Converts dBFS to linear amplitude, e.g. -20 dBFS gives 0.1.
    const double a = std::pow(10.0, level / 20.0);
    // gainDbAt gives the effect's gain in dB at 1 kHz; turning it back to linear and scaling by
    // the amplitude gives the output level, which toDb reports in dB.
    return toDb(std::pow(10.0, gainDbAt(c, 1000.0, 44100.0, a, 1.0) / 20.0) * a);
}

// Runs single frames of a constant level and answers the envelope after each.
std::vector<float> envelopeSteps(Dyn3Compressor& c, float level, int32_t frames)
{
    std::vector<float> env;
    for (int32_t i = 0; i < frames; ++i) {
        float l = level, r = level;
        float* ch[2] = {&l, &r};
        uint32_t flags = 0;
        // A block of one frame with the same buffers for input and output, so the envelope is
        // sampled after every single sample.
        c.process(ch, ch, 1, &flags, 0);
        env.push_back(c.envelope());
    }
    return env;
}

} // namespace

TEST(Dyn3Compressor, TableAndRatioType)
{
    // The expected table: normalized default, plain range and unit for each parameter, checked by
    // expectTable together with the name and the parameter count.
    const Row rows[] = {
        {P::Threshold, "Threshold", "Threshold", 0.8f, 0.0f, -60.0f, 0, "dB", 0},
        {P::Ratio, "Ratio", "Ratio", 0.75f, 1.0f, 100.0f, 0, nullptr, 0},
        {P::Knee, "Knee", "Knee", 0.5f, 0.0f, 100.0f, 0, "%", 0},
        {P::Attack, "Attack", "Attack", 0.5f, 0.00001f, 0.3f, 0, "s", 0},
        {P::Release, "Release", "Release", 0.5f, 0.005f, 4.0f, 0, "s", 0},
        {P::Output, "Output", "Output", 0.5f, 0.0f, 30.0f, 0, "dB", 0},
    };
    Rig r;
    expectTable(*r.fx, rows, P::Count, P::Count, "Dyn3Compressor");
    const qxParameterType* ratio = r.fx->getParameterDescriptor(P::Ratio)->type;
    char text[16];
    // Normalized 0.75 is shown as 3.9:1, matching ratio() = 1 / (1 - 0.99 x) = 1 / 0.2575 ≈ 3.88.
    ratio->getValueText(text, sizeof text, 0.75f);
    EXPECT_STREQ(text, "3.9:1");
    // Inverting that mapping for 4:1 gives 1 - 0.99 x = 0.25, so x = 0.75 / 0.99.
    EXPECT_NEAR(ratio->getValueFromText("4", 0.0f), 0.75f / 0.99f, 1e-6);
    // Text outside the 1..100 range is clamped: a ratio below 1 gives 0 and one above 100 gives 1;
    // the second argument is a fallback that is not used here.
    EXPECT_EQ(ratio->getValueFromText("0.5", 0.3f), 0.0f);
    EXPECT_EQ(ratio->getValueFromText("200", 0.3f), 1.0f);
}

TEST(Dyn3Compressor, DefaultsAndTheLogTable)
{
    Rig r;
    EXPECT_NEAR(r.fx->design().glides[Dyn3Compressor::kMakeup], 2.705f, 1e-3);
    EXPECT_NEAR(r.fx->threshold(), -0.8f * 9.965784f, 1e-5);
    // The default ratio parameter 0.75 enters as 0.99 × 0.75 = 0.7425.
    EXPECT_NEAR(r.fx->ratio(), 1.0f / (1.0f - 0.7425f), 1e-4);
    const float* t = Dyn3Compressor::logTable();
    // Checks the log table's values at its start, middle and end only.
    EXPECT_EQ(t[0], -10.0f);
    EXPECT_EQ(t[2048], -1.0f);
    EXPECT_EQ(t[4096], 0.0f);
    // Three segments that join: 0 below, the upper line above.
    const float* g = r.fx->design().glides;
    // The knee spans half its width on each side of the threshold; reduction is checked just
    // outside and inside both edges to prove the pieces meet.
    const float lo = r.fx->threshold() - r.fx->knee() * 0.5f;
    const float hi = r.fx->threshold() + r.fx->knee() * 0.5f;
    EXPECT_NEAR(Dyn3Compressor::reduction(g, lo - 1.0f), 0.0f, 1e-6);
    EXPECT_NEAR(Dyn3Compressor::reduction(g, lo + 1e-4f), 0.0f, 1e-4);
    // The expected reduction at the top knee edge is the straight-line compressed value there:
    // (1/ratio - 1) times the distance above the threshold.
    const float line = (1.0f / r.fx->ratio() - 1.0f) * (hi - r.fx->threshold());
    EXPECT_NEAR(Dyn3Compressor::reduction(g, hi - 1e-4f), line, 1e-3);
    EXPECT_NEAR(Dyn3Compressor::reduction(g, hi + 1e-4f), line, 1e-3);
}

TEST(Dyn3Compressor, RatioOneGivesTheInputTimesTheMakeup)
{
    Rig r;
    // Ratio 0 is 1:1, so the only gain left is the makeup, which the glide stores as a power of
    // two.
    r.fx->setParameter(P::Ratio, 0.0f);
    r.fx->prepare(nullptr);
    // exp2 turns the stored makeup into a linear factor.
    const double makeup = std::exp2(double(r.fx->design().glides[Dyn3Compressor::kMakeup]));
    for (const double level : {-70.0, -30.0, -3.0}) {
        // Prepare resets the state before each level, so every level starts from the same
        // conditions.
        r.fx->prepare(nullptr);
        const double a = std::pow(10.0, level / 20.0);
        const std::vector<float> x = sine(1000.0, 44100.0, 4096, a);
        StereoRun run(x, x);
        run.through(*r.fx, 512);
        // The tolerance scales with amplitude and makeup so that every level is held to the same
        // relative error.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(run.left[i], x[i] * makeup, 1e-5 * a * makeup) << level << " " << i;
    }
}

// 100:1 with a hard knee: 1 dB per dB below the threshold, 0.01 above.
TEST(Dyn3Compressor, StaticCurveSlopes)
{
    Rig r;
    // Ratio 1 is 100:1 and knee 0 is a hard knee, so each slope is measured on a straight segment.
    r.fx->setParameter(P::Ratio, 1.0f);
    r.fx->setParameter(P::Knee, 0.0f);
    const double below = outputDb(*r.fx, -60.0) - outputDb(*r.fx, -70.0);
    // A 10 dB step below the threshold should come out as 10 dB.
    EXPECT_NEAR(below, 10.0, 0.05);
    const double above = outputDb(*r.fx, -10.0) - outputDb(*r.fx, -30.0);
    // A 20 dB step above the threshold at 100:1 should come out as 0.2 dB.
    EXPECT_NEAR(above, 0.2, 0.05);
}

// Default soft knee: the curve rises steadily through the knee, between
// the slope of the ratio and 1, without a jump.
TEST(Dyn3Compressor, StaticCurveIsContinuousThroughTheKnee)
{
    Rig r;
    const double rho = r.fx->ratio();
    double previous = outputDb(*r.fx, -60.0);
    // Steps of 2 dB from -60 to 0 dBFS; every local slope must stay between 1/ratio and 1 with a
    // 0.05 margin.
    for (int level = -58; level <= 0; level += 2) {
        const double now = outputDb(*r.fx, double(level));
        const double slope = (now - previous) / 2.0;
        EXPECT_GT(slope, 1.0 / rho - 0.05) << level;
        EXPECT_LT(slope, 1.05) << level;
        previous = now;
    }
}

// A constant-level step covers 90 % of its envelope change within the
// attack time; the release decays toward zero, so a step down to a tenth
// is reached within the release time.
TEST(Dyn3Compressor, EnvelopeFollowsTheAttackAndReleaseTimes)
{
    struct Case {
        int32_t index;
        float x;
        bool rising;
    };
    // Two attack and two release settings; the rising cases step the level up and the falling
    // cases step it down.
    for (const Case c : {Case{P::Attack, 0.5f, true}, Case{P::Attack, 0.8f, true}, Case{P::Release, 0.5f, false},
                         Case{P::Release, 0.3f, false}}) {
        Rig r;
        r.fx->setParameter(c.index, c.x);
        const float from = c.rising ? 0.05f : 0.5f;
        const float to = c.rising ? 0.5f : 0.05f;
        const qxParameterType* type = r.fx->getParameterDescriptor(c.index)->type;
        // The expected time in frames is the plain time in seconds times 44100.
        const double expected = double(type->getPlainValue(c.x)) * 44100.0;
        // 200000 single frames settle the envelope at the starting level before the step.
        envelopeSteps(*r.fx, from, 200000);
        const float start = r.fx->envelope();
        // The step runs for three times the expected duration so that the mark is reached inside
        // the recorded run.
        const std::vector<float> env = envelopeSteps(*r.fx, to, int32_t(expected * 3.0));
        // A rising step must cover 90 % of its change; a falling step must come within 0.1 % above
        // the lower target.
        const float mark = c.rising ? start + 0.9f * (to - start) : to * 1.001f;
        size_t reached = 0;
        while (reached < env.size() && (c.rising ? env[reached] < mark : env[reached] > mark))
            ++reached;
        // reached is a zero-based index, so one is added to count frames; 10 % of the expected
        // time is tolerated.
        EXPECT_NEAR(double(reached + 1), expected, 0.1 * expected) << c.index << " " << c.x;
    }
}

// Every 8 samples each gliding value moves 265/sr of its distance.
TEST(Dyn3Compressor, ParameterJumpsGlideEveryEightSamples)
{
    Rig r;
    float l = 0.1f, rr = 0.1f;
    float* ch[2] = {&l, &rr};
    uint32_t flags = 0;
    // Runs one frame so the glide update at the start of the eight-sample cycle has already
    // happened.
    r.fx->process(ch, ch, 1, &flags, 0); // the first update falls here
    const float old = r.fx->smoothed()[Dyn3Compressor::kMakeup];
    r.fx->setParameter(P::Output, 1.0f);
    const float target = r.fx->design().glides[Dyn3Compressor::kMakeup];
    EXPECT_NEAR(target, 0.4f * std::log2(1.00233f) + 3.5f, 1e-5);
    for (int i = 0; i < 7; ++i)
        r.fx->process(ch, ch, 1, &flags, 0);
    // Seven more frames complete the cycle, and the smoothed makeup must not have moved yet.
    EXPECT_EQ(r.fx->smoothed()[Dyn3Compressor::kMakeup], old);
    r.fx->process(ch, ch, 1, &flags, 0);
    const float gamma = 265.0f / 44100.0f;
    // The eighth frame applies one glide step: the value moves gamma = 265/44100 ≈ 0.006 of the
    // way toward the new target.
    EXPECT_FLOAT_EQ(r.fx->smoothed()[Dyn3Compressor::kMakeup], old - (old - target) * gamma);
}

TEST(Dyn3Compressor, MetersAndSilence)
{
    Rig r;
    // Passing a null size pointer for "metr" returns null.
    EXPECT_EQ(r.fx->getProperty(zel::fourCC("metr"), nullptr), nullptr) << "left unanswered";
    const std::vector<float> x = sine(1000.0, 44100.0, 8192, 0.5);
    StereoRun run(x, x);
    run.through(*r.fx, 512);
    // m is the stored gain-reduction value; the first rmtl read reports 1 - m.
    const float m = 1.0f - meter(*r.fx, "rmtl");
    EXPECT_LT(m, 1.0f);
    EXPECT_FLOAT_EQ(meter(*r.fx, "rmtr"), 1.0f - m);
    // A read relaxes the stored value to 0.9 m + 0.1, so the second read of the left meter differs
    // from the first.
    EXPECT_FLOAT_EQ(meter(*r.fx, "rmtl"), 1.0f - (0.9f * m + 0.1f)) << "relaxed by the read";
    const float p = peakOf(run.left);
    // The output meter maps dB onto 0..1 at 0.01 per dB above -100 dB; the first read sees 0.2
    // times the output peak and halves the held value.
    EXPECT_FLOAT_EQ(meter(*r.fx, "omtl"), 1.0f + 0.01f * 20.0f * std::log10(0.2f * p));
    EXPECT_FLOAT_EQ(meter(*r.fx, "omtl"), 1.0f + 0.01f * 20.0f * std::log10(0.1f * p)) << "halved";

    // 30 silent blocks must let the envelope reach exactly 0 and raise the output-silent flag.
    const uint32_t flags = silentBlocks(*r.fx, 30);
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    EXPECT_EQ(r.fx->envelope(), 0.0f);
    // At the -100 dB floor the output meter reads 1 + 0.01 × (-100) = 0.
    EXPECT_EQ(meter(*r.fx, "omtr"), 0.0f) << "-100 dB floor";
}

} // namespace dyn3compressor_test
