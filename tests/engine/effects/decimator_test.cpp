#include "AllocationCounter.h"
#include "Decimator.h"
#include "EffectSignals.h"
#include "Q2EffectParameterTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace decimator_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = DecimatorParameters;

namespace {

constexpr float kNaN = NAN;
constexpr double kRate = 44100.0;

using Settings = std::vector<std::pair<int32_t, float>>;

// The left input through a module prepared with the settings (the right
// input a copy), in 256-frame blocks.
std::vector<float> through(const Settings& settings, const std::vector<float>& in)
{
    EffectRig<Decimator> rig;
    for (const auto& [index, value] : settings)
        rig.fx->setParameter(index, value);
    rig.fx->prepare(&rig.info);
    StereoRun run(in, in);
    run.through(*rig.fx, 256);
    return run.left;
}

std::vector<float> ramp(int32_t frames, float from, float to)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        x[size_t(i)] = from + (to - from) * float(i) / float(frames);
    return x;
}

class Notifications : public qxObserver {
public:
    void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
    {
        if (code == kValueChanged)
            seen.push_back(index);
    }
    std::vector<int32_t> seen;
};

} // namespace

TEST(Decimator, TableMatchesTheModule)
{
    EffectRig<Decimator> r;
    const Row rows[] = {
        {P::BitDepth, "BitDepth", "Bit Depth", 1.0f, 1.0f, 16.0f, 0, "bit", 0},
        {P::Clip, "Clip", "Clip", 0.0f, 0.0f, 40.0f, 0, "dB", 0},
        {P::Rectify, "Rectify", "Rectify", 0.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::Noise, "Noise", "Noise Mod", 0.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::SampleRate, "SampleRate", "Sample Rate", 1.0f, 500.0f, 50000.0f, 0, "Hz", 0},
        {P::AntiAlias, "AntiAlias", "Anti-Alias", 0.0f, kNaN, kNaN, 0, nullptr, 0},
        {P::PreFilter, "PreFilter", "Pre", 0.5f, 0.125f, 2.0f, 0, "Fs", 0},
        {P::PostFilter, "PostFilter", "Post", 0.75f, 0.125f, 2.0f, 0, "Fs", 0},
        {P::LfoSync, "LfoSync", "LFO Sync", 0.0f, kNaN, kNaN, 0, nullptr, 0},
        {P::LfoRate, "LfoRate", "LFO Rate", 0.5f, 0.01f, 10.0f, 0, nullptr, 0},
        {P::LfoWave, "LfoWave", "LFO Wave", 0.0f, kNaN, kNaN, 7, nullptr, 2},
        {P::LfoDepth, "LfoDepth", "LFO Depth", 0.5f, kNaN, kNaN, 0, nullptr, 0},
        {P::EnvAttack, "EnvAttack", "Env Attack", 0.33f, 0.1f, 10.0f, 0, "s", 0},
        {P::EnvRelease, "EnvRelease", "Env Release", 0.33f, 0.1f, 10.0f, 0, "s", 0},
        {P::EnvDepth, "EnvDepth", "Env Depth", 0.5f, kNaN, kNaN, 0, nullptr, 0},
        {P::Mix, "Mix", "Mix", 1.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::DcBias, "DcBias", "DC Bias", 0.5f, 0.001f, 0.5f, 0, "lsb", 0},
    };
    expectTable(*r.fx, rows, P::Count, P::PublicCount, "Decimator");
    char text[32];
    const auto shows = [&](int32_t index, float x) {
        r.fx->getParameterDescriptor(index)->type->getValueText(text, sizeof text, x);
        return std::string(text);
    };
    EXPECT_EQ(shows(P::BitDepth, 1.0f), "16.0");
    EXPECT_EQ(shows(P::PreFilter, 0.5f), "0.50");
    EXPECT_EQ(shows(P::PostFilter, 0.75f), "1.00");
    EXPECT_EQ(shows(P::EnvAttack, 0.33f), "0.5");
    EXPECT_EQ(shows(P::DcBias, 0.5f), "0.13");
    // While synced this instance shows the note list: "6/4" is a sixth of a
    // cycle per quarter note.
    EffectRig<Decimator> other;
    r.fx->setParameter(P::LfoSync, 1.0f);
    r.fx->setParameter(P::LfoRate, 1.0f / 15.0f);
    EXPECT_EQ(shows(P::LfoRate, 1.0f / 15.0f), "6/4");
    EXPECT_FLOAT_EQ(r.fx->design().cycles, 1.0f / 6.0f);
    EXPECT_EQ(other.fx->getParameterDescriptor(P::LfoRate)->type, &RateTypes::effectRate());
}

// Defaults at 44.1 kHz: the period clamps to 1 and the output is the input
// quantised to about 2^23 levels, its DC removed.
TEST(Decimator, DefaultsPassTheInputWithoutItsDc)
{
    EffectRig<Decimator> rig;
    EXPECT_NEAR(rig.fx->design().levels, 8388608.0f, 8388608.0f * 1e-3f);
    EXPECT_EQ(rig.fx->period(), 1.0f);
    std::vector<float> in = sine(1000.0, kRate, 44100, 0.5);
    for (float& v : in)
        v += 0.1f;
    StereoRun run(in, in);
    {
        zel::test::NoAllocationScope noAllocation("process");
        run.through(*rig.fx, 512);
    }
    double mean = 0.0;
    for (size_t i = 22050; i < in.size(); ++i) {
        ASSERT_NEAR(run.left[i], in[i] - 0.1f, 0.01f) << i;
        mean += run.left[i];
    }
    EXPECT_NEAR(mean / 22050.0, 0.0, 1e-4);
    EXPECT_NEAR(amplitudeAt(run.left, 1000.0, kRate, 22050), 0.5, 1e-3);
}

// Bit Depth 0 leaves one level: held values step by 0.25 with the bias.
TEST(Decimator, BitDepthZeroStepsByAQuarter)
{
    EffectRig<Decimator> probe;
    probe.fx->setParameter(P::BitDepth, 0.0f);
    EXPECT_EQ(probe.fx->design().step, 0.25f);
    // int(s + bias) steps where s + bias crosses a whole number: the bias
    // (100 plus 0.126 lsb by default, 0.5 at the top) places the steps.
    for (float bias : {0.5f, 1.0f}) {
        SCOPED_TRACE(bias);
        const std::vector<float> in = ramp(20000, -0.99f, 0.99f);
        const std::vector<float> out = through({{P::BitDepth, 0.0f}, {P::DcBias, bias}}, in);
        const float offset = 0.001f + bias * bias * 0.499f;
        std::vector<float> at;
        for (size_t i = 1; i < out.size(); ++i) {
            const float d = out[i] - out[i - 1];
            if (std::fabs(d) > 0.01f) {
                EXPECT_NEAR(d, 0.25f, 0.003f) << i;
                at.push_back(in[i]);
            }
        }
        ASSERT_EQ(at.size(), 2u);
        EXPECT_NEAR(at[0], -offset, 2e-4f);
        EXPECT_NEAR(at[1], 1.0f - offset, 2e-4f);
    }
}

// Clip 40 dB: gain 100, makeup 0.125, the held values limited to +-0.25.
TEST(Decimator, ClipLimitsToAQuarter)
{
    EffectRig<Decimator> probe;
    probe.fx->setParameter(P::Clip, 1.0f);
    probe.fx->prepare(&probe.info);
    EXPECT_NEAR(probe.fx->design().clip, 100.0f, 0.05f);
    EXPECT_EQ(probe.fx->makeup(), 0.125f);
    const std::vector<float> out = through({{P::Clip, 1.0f}}, sine(5000.0, kRate, 44100, 0.8));
    const auto [lo, hi] = std::minmax_element(out.begin() + 22050, out.end());
    EXPECT_NEAR(*hi, 0.25f, 0.004f);
    EXPECT_NEAR(*lo, -0.25f, 0.004f);
}

// Sample Rate 500 Hz holds each value 88.2 frames; LFO or envelope
// modulation lengthens the period at most to sr / 440.
TEST(Decimator, SampleRateSetsThePeriodAndModulationCapsIt)
{
    struct Case {
        Settings settings;
        float period;
    };
    const Case cases[] = {
        {{{P::SampleRate, 0.0f}}, 88.2f},
        {{{P::SampleRate, 0.0f}, {P::LfoWave, 0.5f}, {P::LfoDepth, 0.0f}}, 44100.0f / 440.0f}, // Square at 1
        {{{P::SampleRate, 0.0f}, {P::EnvDepth, 0.0f}, {P::EnvAttack, 0.0f}}, 44100.0f / 440.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        // A rising ramp: every new held value is a jump up.
        const std::vector<float> out = through(c.settings, ramp(22050, -0.9f, 0.9f));
        std::vector<int32_t> at;
        for (size_t i = 1; i < out.size(); ++i)
            if (out[i] - out[i - 1] > 0.002f)
                at.push_back(int32_t(i));
        ASSERT_GE(at.size(), 60u);
        const double mean = double(at.back() - at[10]) / double(at.size() - 11);
        EXPECT_NEAR(mean, c.period, 0.05);
    }
}

// Band-limited mode at 5 kHz (period 8.82) on a 1 kHz sine: the output is
// periodic in 441 frames, so its spectrum is lines at multiples of 100 Hz.
// Apart from the images k * 5 kHz +- 1 kHz, the strongest line is at least
// 20 dB below plain mode's and 45 dB below the fundamental.
TEST(Decimator, BandLimitedModeSuppressesTheTimingSpurs)
{
    const std::vector<float> in = sine(1000.0, kRate, 8820 + 441 * 60, 0.5);
    const auto isImage = [](int32_t k) {
        const int32_t f = 100 * k;
        for (int32_t m = 0; m <= 10; ++m)
            for (int32_t g : {5000 * m - 1000, 5000 * m + 1000}) {
                int32_t folded = std::abs(g) % 44100;
                folded = std::min(folded, 44100 - folded);
                if (folded == f)
                    return true;
            }
        return false;
    };
    struct Spectrum {
        double fundamental = 0.0, strongestOther = 0.0;
    };
    const auto measure = [&](float antiAlias) {
        const std::vector<float> out = through({{P::SampleRate, 0.5f}, {P::AntiAlias, antiAlias}}, in);
        Spectrum s;
        for (int32_t k = 1; k <= 220; ++k) {
            const double a = amplitudeAt(out, 100.0 * k, kRate, 8820);
            if (k == 10)
                s.fundamental = a;
            else if (!isImage(k))
                s.strongestOther = std::max(s.strongestOther, a);
        }
        return s;
    };
    EffectRig<Decimator> probe;
    probe.fx->setParameter(P::SampleRate, 0.5f);
    probe.fx->prepare(&probe.info);
    EXPECT_NEAR(probe.fx->period(), 8.82f, 1e-3f);
    const Spectrum plain = measure(0.0f), limited = measure(1.0f);
    EXPECT_GT(limited.fundamental, 0.3);
    EXPECT_LT(toDb(limited.strongestOther / plain.strongestOther), -20.0);
    EXPECT_LT(toDb(limited.strongestOther / limited.fundamental), -45.0);
}

// The LFO's waveforms at the phases 0, 0.25, 0.5 and 0.75 (random value 0.8,
// difference -0.4).
TEST(Decimator, LfoShapes)
{
    struct Case {
        int32_t wave;
        float values[4];
    };
    const Case cases[] = {
        {Decimator::Sine, {0.5f, 1.0f, -0.5f, -1.0f}},       {Decimator::Tri, {0.0f, 0.5f, 1.0f, 0.5f}},
        {Decimator::Saw, {0.0f, 0.25f, 0.5f, 0.75f}},        {Decimator::Square, {1.0f, 1.0f, 0.0f, 0.0f}},
        {Decimator::Morse, {1.0f, 1.0f, 1.0f, 1.0f}},        {Decimator::SampleHold, {0.8f, 0.8f, 0.8f, 0.8f}},
        {Decimator::Random, {0.4f, 0.5f, 0.6f, 0.7f}},
    };
    for (const Case& c : cases)
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(Decimator::lfoShape(c.wave, 0.25f * float(k), 0.8f, -0.4f), c.values[k], 1e-6f)
                << c.wave << " " << k;
    EXPECT_EQ(Decimator::lfoShape(Decimator::Morse, 0.1f, 0.5f, 0.0f), 0.0f);
}

// Silent blocks skip processing, but the free LFO keeps turning by whole
// control steps (frames div interval); the doubled waves step twice as far.
TEST(Decimator, SilenceAdvancesTheFreeLfoByWholeControlSteps)
{
    for (float wave : {0.0f, 5.0f / 6.0f}) {
        SCOPED_TRACE(wave);
        EffectRig<Decimator> rig;
        rig.fx->setParameter(P::LfoWave, wave);
        rig.fx->prepare(&rig.info);
        const int32_t interval = rig.fx->controlInterval();
        ASSERT_EQ(interval, int32_t(0.00073f * 44100.0f));
        const float increment = rig.fx->design().freeIncrement;
        EXPECT_NEAR(increment, (wave > 0.0f ? 2.0f : 1.0f) * float(interval) / 44100.0f, 1e-7f);
        std::vector<float> l(100, 0.0f), r(100, 0.0f);
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = zelPlugin::kProcessInputSilent;
        while (!(flags & zelPlugin::kProcessOutputSilent)) {
            flags = zelPlugin::kProcessInputSilent;
            rig.fx->process(ch, ch, 100, &flags, 0);
        }
        const float before = rig.fx->lfoPhase();
        for (int i = 0; i < 10; ++i) {
            flags = zelPlugin::kProcessInputSilent;
            rig.fx->process(ch, ch, 100, &flags, 0);
            ASSERT_TRUE(flags & zelPlugin::kProcessOutputSilent);
        }
        float moved = rig.fx->lfoPhase() - before;
        moved -= std::floor(moved);
        EXPECT_NEAR(moved, 10.0f * float(100 / interval) * increment, 1e-5f);
    }
}

// "DC Bias" is hidden: a change is stored and used, but never reported.
TEST(Decimator, DcBiasStaysUnreported)
{
    EffectRig<Decimator> rig;
    auto* notes = new Notifications;
    rig.fx->setObserver(notes);
    rig.fx->setParameter(P::DcBias, 1.0f);
    EXPECT_TRUE(notes->seen.empty());
    EXPECT_EQ(rig.fx->getParameter(P::DcBias), 1.0f);
    EXPECT_NEAR(rig.fx->design().bias, 100.5f, 1e-4f);
    rig.fx->setParameter(P::Mix, 0.5f);
    EXPECT_EQ(notes->seen, std::vector<int32_t>{P::Mix});
}

// Noise modulation draws from the instance's own generator: two instances
// seeded alike agree, another seed differs.
TEST(Decimator, NoiseComesFromTheInstancesOwnGenerator)
{
    const std::vector<float> in = sine(300.0, kRate, 8192, 0.5);
    const auto run = [&](uint32_t seed) {
        EffectRig<Decimator> rig;
        rig.fx->setParameter(P::Noise, 1.0f);
        rig.fx->prepare(&rig.info);
        rig.fx->seed(seed);
        StereoRun s(in, in);
        s.through(*rig.fx, 256);
        return s.left;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
    EXPECT_NE(run(7), through({}, in));
}

} // namespace decimator_test
