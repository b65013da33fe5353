/*
 * Tests for the StereoWidth effect: its parameter table and display text, pass-through at
 * defaults, mono collapse at Width 0, lifting of the high side band, the responses in Comb and
 * Phase modes, Pan Trim, and a faded mode switch. Most tests build left and right signals, run
 * them through a new module with through(), and compare output to input as a dB ratio at one
 * frequency with gainDb. Parameters are set before prepare, and design() exposes the coefficients
 * the module derived from them.
 */
#include "AllocationCounter.h"
#include "EffectSignals.h"
#include "StereoWidth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace stereowidth_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = StereoWidthParameters;

namespace {

// Fills the two range columns of the Mode, Level Trim and Pan Trim rows, which carry no numeric
// range in the table.
constexpr float kNaN = NAN;
constexpr double kRate = 44100.0;
// Samples amplitudeAt skips before measuring, about 186 ms at 44.1 kHz; the Pan Trim test also
// starts its sample checks here.
constexpr size_t kSettle = 8192;

using Settings = std::vector<std::pair<int32_t, float>>;

// Left and right through a fresh module prepared with the settings (no
// ramps), in 256-frame blocks.
StereoRun through(const Settings& settings, std::vector<float> l, std::vector<float> r)
{
    // A new rig on each call, so no filter or delay state carries from one run to the next.
    EffectRig<StereoWidth> rig;
    for (const auto& [index, value] : settings)
        rig.fx->setParameter(index, value);
    // Prepare runs after the settings, so the module starts from these values.
    rig.fx->prepare(&rig.info);
    StereoRun run(std::move(l), std::move(r));
    run.through(*rig.fx, 256);
    return run;
}

std::vector<float> scaled(const std::vector<float>& x, float k)
{
    // Copy, then scale; scaled(s, -1) gives the anti-phase right channel, so a pair (s, -s) is
    // pure side signal.
    std::vector<float> y(x);
    for (float& v : y)
        v *= k;
    return y;
}

// With k = -1 this gives L - R, twice the side signal; b must be at least as long as a.
std::vector<float> sum(const std::vector<float>& a, const std::vector<float>& b, float k = 1.0f)
{
    std::vector<float> y(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        y[i] = a[i] + k * b[i];
    return y;
}

double gainDb(const std::vector<float>& out, const std::vector<float>& in, double f)
{
    // Amplitude ratio after settling, in dB: an output twice as large as the input gives about
    // +6.02 dB.
    return toDb(amplitudeAt(out, f, kRate, kSettle) / amplitudeAt(in, f, kRate, kSettle));
}

std::string shown(qxDSP& fx, int32_t index, float x)
{
    char value[32], unit[32];
    const qxParameterType* type = fx.getParameterDescriptor(index)->type;
    type->getValueText(value, sizeof value, x);
    type->getUnitText(unit, sizeof unit, x);
    // Value and unit joined by "|", so "|Off" means an empty value text with "Off" as the unit.
    return std::string(value) + "|" + unit;
}

} // namespace

TEST(StereoWidth, TableMatchesTheModule)
{
    EffectRig<StereoWidth> r;
    const Row rows[] = {
        {P::Mode, "Mode", "Mode", 0.0f, kNaN, kNaN, 3, nullptr, 0},
        {P::Width, "Width", "Width", 0.5f, 0.0f, 200.0f, 0, "%", 0},
        {P::Low, "Low", "Low", 0.5f, 0.0f, 200.0f, 0, "%", 0},
        {P::Mid, "Mid", "Mid", 0.5f, 0.0f, 200.0f, 0, "%", 0},
        {P::High, "High", "High", 0.5f, 0.0f, 200.0f, 0, "%", 0},
        {P::Delay, "Delay", "Delay", 0.0f, 0.0f, 8.0f, 0, "ms", 0},
        {P::LevelTrim, "LevelTrim", "Level Trim", 0.5f, kNaN, kNaN, 0, "dB", 0},
        {P::PanTrim, "PanTrim", "Pan Trim", 0.5f, kNaN, kNaN, 0, nullptr, 0},
    };
    expectTable(*r.fx, rows, P::Count, P::Count, "StereoWidth");
    char text[32];
    // The middle of the Level Trim control reads as 0.0 dB.
    r.fx->getParameterDescriptor(P::LevelTrim)->type->getValueText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "0.0");
}

// In "Phase" the band rows show frequencies, Mid and High above 0.99 "Off"
// (coefficient -0.999); another instance keeps showing percent.
TEST(StereoWidth, PhaseModeShowsFrequenciesForThisInstanceOnly)
{
    EffectRig<StereoWidth> phase, adjust;
    phase.fx->setParameter(P::Mode, 1.0f);
    phase.fx->setParameter(P::Mid, 0.995f);
    // 0.995 lies above the 0.99 threshold, so Mid shows Off.
    EXPECT_EQ(shown(*phase.fx, P::Mid, 0.995f), "|Off");
    EXPECT_EQ(shown(*phase.fx, P::High, 1.0f), "|Off");
    EXPECT_EQ(shown(*phase.fx, P::Low, 1.0f), "16.0|kHz") << "Low is never Off";
    EXPECT_EQ(shown(*phase.fx, P::Mid, 0.0f), "63.0|Hz");
    // The same value on a second instance in Adjust mode reads as 0.995 x 200 = 199 %.
    EXPECT_EQ(shown(*adjust.fx, P::Mid, 0.995f), "199|%");
    // After Mid was set to 0.995, these two designed coefficients take the Off value -0.999 and
    // allpass[0][0] does not.
    EXPECT_EQ(phase.fx->design().allpass[0][1], -0.999f);
    EXPECT_EQ(phase.fx->design().allpass[1][1], -0.999f);
    EXPECT_NE(phase.fx->design().allpass[0][0], -0.999f);
    phase.fx->setParameter(P::Mode, 0.0f);
    // Back in Adjust, the same instance reads percent again: 0.5 x 200 = 100 %.
    EXPECT_EQ(shown(*phase.fx, P::Mid, 0.5f), "100|%");
}

// Adjust at its defaults passes the input; Width 0 gives both outputs the
// mid signal (L + R) / 2.
TEST(StereoWidth, AdjustDefaultsPassAndWidthZeroIsMono)
{
    // Different seeds give two unlike channels, so passing them unchanged is a real check.
    const std::vector<float> l = noise(4096, 3), r = noise(4096, 4);
    std::vector<float> outL(l), outR(r);
    {
        EffectRig<StereoWidth> rig;
        float* ch[2] = {outL.data(), outR.data()};
        uint32_t flags = 0;
        // The test fails if the process call below allocates while this scope is open.
        zel::test::NoAllocationScope noAllocation("process");
        // One 4096-frame call at the default settings, in place on the output copies.
        rig.fx->process(ch, ch, 4096, &flags, 0);
    }
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_NEAR(outL[i], l[i], 1e-6f) << i;
        ASSERT_NEAR(outR[i], r[i], 1e-6f) << i;
    }
    const StereoRun mono = through({{P::Width, 0.0f}}, l, r);
    // Starts at sample 2048, kSettle / 4, leaving the first samples unchecked.
    for (size_t i = kSettle / 4; i < l.size(); ++i) {
        ASSERT_NEAR(mono.left[i], 0.5f * (l[i] + r[i]), 1e-5f) << i;
        ASSERT_NEAR(mono.right[i], 0.5f * (l[i] + r[i]), 1e-5f) << i;
    }
}

// High 200 %: the side signal gains 4.7 dB at 12 kHz (the one-pole split
// leaves part of it in the mid band) and nothing at 100 Hz; the mid signal
// is untouched.
TEST(StereoWidth, HighBandLiftsOnlyTheHighSide)
{
    struct Case {
        double f, sideDb, tolerance;
    };
    for (const Case& c : {Case{12000.0, 4.7, 0.3}, Case{100.0, 0.0, 0.1}}) {
        SCOPED_TRACE(c.f);
        const std::vector<float> s = sine(c.f, kRate, 32768, 0.25);
        // Input (s, -s) carries only side signal.
        const StereoRun side = through({{P::High, 1.0f}}, s, scaled(s, -1.0f));
        // The input's L - R is 2s, so this ratio is the gain applied to the side signal.
        EXPECT_NEAR(gainDb(sum(side.left, side.right, -1.0f), scaled(s, 2.0f), c.f), c.sideDb, c.tolerance);
        // Input (s, s) carries only mid signal, which must stay within 0.01 dB.
        const StereoRun mid = through({{P::High, 1.0f}}, s, s);
        EXPECT_NEAR(gainDb(mid.left, s, c.f), 0.0, 0.01);
        EXPECT_NEAR(gainDb(mid.right, s, c.f), 0.0, 0.01);
    }
}

// Comb, mono input, 8 ms: L + R is the scaled input at every frequency; L
// alone has notches at odd multiples of sr / (2 D), peaks at even ones.
TEST(StereoWidth, CombGivesComplementaryCombsOnMonoInput)
{
    // Mode 0.5 selects Comb (see the activeMode check below) and Delay 1.0 selects the 8 ms
    // maximum.
    const Settings comb = {{P::Mode, 0.5f}, {P::Delay, 1.0f}};
    EffectRig<StereoWidth> probe;
    for (const auto& [i, v] : comb)
        probe.fx->setParameter(i, v);
    const float d = probe.fx->design().delay;
    // floor(0.008 x 44100) = floor(352.8) = 352 samples.
    ASSERT_EQ(d, std::floor(0.008f * 44100.0f));
    // 44100 / 704 is about 62.64 Hz, so the notch at 3 x base is near 187.9 Hz and the peak at 4 x
    // base near 250.6 Hz.
    const double base = kRate / (2.0 * double(d));
    // 2 x (1 - 0.5625) = 0.875, about -1.16 dB at every frequency.
    const double combGain = toDb(2.0 * (1.0 - 0.75 * 0.75));
    for (double f : {3.0 * base, 4.0 * base, 440.0, 1000.0, 5000.0}) {
        SCOPED_TRACE(f);
        const std::vector<float> s = sine(f, kRate, 32768, 0.25);
        const StereoRun run = through(comb, s, s);
        EXPECT_NEAR(gainDb(sum(run.left, run.right), s, f), combGain, 0.1);
    }
    const std::vector<float> odd = sine(3.0 * base, kRate, 32768, 0.25), even = sine(4.0 * base, kRate, 32768, 0.25);
    const double notch = gainDb(through(comb, odd, odd).left, odd, 3.0 * base);
    const double peak = gainDb(through(comb, even, even).left, even, 4.0 * base);
    // The left channel's notch must sit at least 30 dB below its peak.
    EXPECT_LT(notch, peak - 30.0);
    const StereoRun evenRun = through(comb, even, even);
    EXPECT_LT(gainDb(evenRun.right, even, 4.0 * base), peak - 30.0) << "R notches where L peaks";
    // Delay below 0.076 is raised to two samples in Comb.
    EffectRig<StereoWidth> small;
    small.fx->setParameter(P::Mode, 0.5f);
    small.fx->setParameter(P::Delay, 0.0f);
    // Delay 0 in Comb gives a 2-sample delay.
    EXPECT_EQ(small.fx->design().delay, 2.0f);
}

// Phase: allpass chains keep each channel's magnitude; the two channels'
// phases differ.
TEST(StereoWidth, PhaseKeepsEachChannelsMagnitude)
{
    for (double f : {80.0, 700.0, 3000.0, 12000.0}) {
        SCOPED_TRACE(f);
        const std::vector<float> s = sine(f, kRate, 32768, 0.25);
        // Mode 1.0 selects Phase.
        const StereoRun run = through({{P::Mode, 1.0f}, {P::Width, 0.8f}}, s, s);
        EXPECT_NEAR(gainDb(run.left, s, f), 0.0, 0.1);
        EXPECT_NEAR(gainDb(run.right, s, f), 0.0, 0.1);
    }
    const std::vector<float> s = sine(700.0, kRate, 32768, 0.25);
    const StereoRun run = through({{P::Mode, 1.0f}, {P::Width, 0.8f}}, s, s);
    // L - R at 700 Hz must exceed 0.05 against an input amplitude of 0.25, so the two channels'
    // phases clearly differ.
    EXPECT_GT(amplitudeAt(sum(run.left, run.right, -1.0f), 700.0, kRate, kSettle), 0.05) << "the chains differ";
}

// Pan Trim fully left: the right output is silent and the left output gain
// is 0.707 (of the doubled mid plus side).
TEST(StereoWidth, PanTrimLeftSilencesTheRight)
{
    const std::vector<float> l = noise(16384, 8), r = noise(16384, 9);
    const StereoRun run = through({{P::PanTrim, 0.0f}}, l, r);
    EffectRig<StereoWidth> probe;
    probe.fx->setParameter(P::PanTrim, 0.0f);
    // 0.7071 is about 1 / sqrt(2).
    EXPECT_NEAR(probe.fx->design().out[0], 0.7071f, 1e-3f);
    EXPECT_EQ(probe.fx->design().out[1], 0.0f);
    for (size_t i = kSettle; i < l.size(); ++i) {
        ASSERT_NEAR(run.right[i], 0.0f, 1e-6f) << i;
        // The left output is l scaled by 2 x 0.7071, about 1.414.
        ASSERT_NEAR(run.left[i], 2.0f * 0.7071f * l[i], 1e-3f) << i;
    }
}

// A mode change during playback fades the output to silence, switches and
// fades back: no step larger than the signal's own.
TEST(StereoWidth, ModeChangeRampsThroughSilence)
{
    const std::vector<float> s = sine(50.0, kRate, 44100, 0.5);
    EffectRig<StereoWidth> rig;
    StereoRun run(s, s);
    // 22050 - 34 = 22016, a multiple of 256, so the block loop reaches it exactly and the change
    // falls at a block start.
    const int32_t half = 22050 - 22050 % 256;
    for (int32_t at = 0; at < 44100; at += 256) {
        if (at == half)
            rig.fx->setParameter(P::Mode, 0.5f);
        float* ch[2] = {run.left.data(), run.right.data()};
        uint32_t flags = 0;
        // 44100 = 172 x 256 + 68, so the last block has 68 frames; the start frame is passed with
        // each block.
        rig.fx->process(ch, ch, std::min(256, 44100 - at), &flags, at);
    }
    float ownStep = 0.0f, biggest = 0.0f, quietest = 1.0f;
    for (size_t i = 1; i < s.size(); ++i) {
        // About 0.5 x 2 pi x 50 / 44100, roughly 0.0036, is the input's largest step.
        ownStep = std::max(ownStep, std::fabs(s[i] - s[i - 1]));
        biggest = std::max(biggest, std::fabs(run.left[i] - run.left[i - 1]));
    }
    // Ten 882-sample (20 ms) windows cover the 8192 samples after the change; at least one must
    // peak below 0.05.
    for (size_t i = size_t(half); i < size_t(half) + 8192; i += 882) {
        float p = 0.0f;
        for (size_t k = i; k < i + 882; ++k)
            p = std::max(p, std::fabs(run.left[k]));
        quietest = std::min(quietest, p);
    }
    EXPECT_LT(biggest, 1.5f * ownStep);
    EXPECT_LT(quietest, 0.05f) << "the output passes through silence";
    EXPECT_EQ(rig.fx->activeMode(), StereoWidth::Comb);
    float end = 0.0f;
    // Peak over the last 20 ms, long after the switch to Comb.
    for (size_t k = 44100 - 882; k < 44100; ++k)
        end = std::max(end, std::fabs(run.left[k]));
    EXPECT_GT(end, 0.2f) << "and back";
}

} // namespace stereowidth_test
