// The anti-aliased clipper (its segment means, its zero crossings, its
// aliasing against a plain clip) and the distortion module built on it.
#include "Distortion.h"
#include "EffectSignals.h"
#include "SlewClipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace slewclipper_distortion_test {

using namespace Zel::Q2;
using effecttest::EffectRig;
using effecttest::StereoRun;

namespace {

// T is the clip threshold given to every SlewClipper below, and the expected values are written as
// multiples of it; an input of 2T = 0.5 is twice the threshold.
constexpr float T = 0.25f;

// The strongest component at a non-multiple of f among the multiples of
// step (every component of a clipped f lies on them), over one second.
double strongestAlias(const std::vector<float>& x, int32_t f, int32_t step)
{
    // Scans every multiple of step below 22050, half the 44100 rate, skipping the harmonics of f.
    // For f = 3000 and step 100 it checks 100 to 2900, 3100 and so on. The eighth harmonic, 24000,
    // lies above 22050 and folds to 44100 - 24000 = 20100, which is on the grid but not a multiple
    // of 3000, so it counts.
    double loudest = 0.0;
    for (int32_t g = step; g < 22050; g += step)
        if (g % f != 0)
            loudest = std::max(loudest, effecttest::amplitudeAt(x, double(g), 44100.0, 0));
    return loudest;
}

} // namespace

// For a constant 2T starting from 0, the segment ramps from 0 to 2T and is clipped for its upper
// half. Its mean is 0.5 * 0.5T + 0.5 * T = 0.75T, and every later sample is T. Below T nothing
// clips, so 0 to 0.1 gives 0.05 and 0.1 to 0.2 gives 0.15.
TEST(SlewClipper, OutputsTheMeanOfTheClippedSegment)
{
    struct Case {
        const char* what;
        std::vector<float> in;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // The first sample averages the ramp up from 0; then T exactly.
        {"constant above T", {2 * T, 2 * T, 2 * T}, {0.75f * T, T, T}},
        {"ramp 0 to 2T in one sample", {2 * T}, {0.75f * T}},
        {"below T: the mean of the two samples", {0.1f, 0.2f}, {0.05f, 0.15f}},
        // From a clipped +T the segment restarts at the threshold: +T to
        // -0.5T averages 0.25T.
        {"crossing from a clipped +T", {2 * T, 2 * T, -0.5f * T, -0.5f * T}, {0.75f * T, T, 0.25f * T, -0.5f * T}},
        {"crossing below T negates the previous", {0.1f, -0.1f}, {0.05f, 0.0f}},
        {"negative side clips at -T", {-2 * T, -2 * T}, {-0.75f * T, -T}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh clipper per case, so each case starts from a previous sample of 0, which the
        // first expected value in each case relies on.
        SlewClipper clipper{1.0f, 0.0f, T};
        for (size_t i = 0; i < c.in.size(); ++i)
            EXPECT_NEAR(clipper.process(c.in[i]), c.expected[i], 1e-6f) << i;
    }
}

TEST(SlewClipper, AliasesAtLeastSixDecibelsLessThanAPlainClip)
{
    // Both frequencies are multiples of 100, so every harmonic and every folded harmonic falls on
    // the grid strongestAlias scans. The amplitude 10T drives the sine ten times past the
    // threshold for one second of samples.
    for (int32_t f : {3000, 2000}) {
        SCOPED_TRACE(f);
        const std::vector<float> in = effecttest::sine(double(f), 44100.0, 44100, 10.0 * T);
        std::vector<float> slewed(in.size()), plain(in.size());
        SlewClipper clipper{1.0f, 0.0f, T};
        for (size_t i = 0; i < in.size(); ++i) {
            slewed[i] = clipper.process(in[i]);
            // The reference is a plain hard clip at the same threshold.
            plain[i] = std::clamp(in[i], -T, T);
        }
        const double slewAlias = strongestAlias(slewed, f, 100);
        const double plainAlias = strongestAlias(plain, f, 100);
        // Without measurable aliasing in the plain clip, the 6 dB comparison below would say
        // nothing.
        EXPECT_GT(plainAlias, 1e-3) << "the plain clip aliases";
        // 6 dB lower is roughly half the alias amplitude of the plain clip.
        EXPECT_LE(effecttest::toDb(slewAlias), effecttest::toDb(plainAlias) - 6.0);
        // The fundamental survives both.
        EXPECT_NEAR(effecttest::amplitudeAt(slewed, f, 44100.0, 0), effecttest::amplitudeAt(plain, f, 44100.0, 0),
                    0.1 * T);
    }
}

// Magnitudes up to 2 pass unchanged, larger ones and infinities go to ±2 by sign. A NaN goes to +2
// or -2 according to its sign bit, so every output is a finite number EXPECT_EQ can compare.
TEST(SlewClipper, Clamp2LimitsMagnitudesAndNotANumberToTwo)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float in, out;
    } cases[] = {{1.5f, 1.5f}, {-1.9999f, -1.9999f}, {2.0f, 2.0f}, {-2.0f, -2.0f}, {7.0f, 2.0f},
                 {-3.0f, -2.0f}, {inf, 2.0f},       {-inf, -2.0f},  {nan, 2.0f},   {-nan, -2.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(clamp2(c.in), c.out) << c.in;
}

TEST(Distortion, ThresholdMovesDriveAndOutputByTheSameFactor)
{
    using P = Distortion;
    EffectRig<Distortion> low;
    EffectRig<Distortion> high;
    low.fx->setParameter(DistortionParameters::Headroom, 0.0f); // -20 dB FS
    high.fx->setParameter(DistortionParameters::Headroom, 1.0f);
    const float e23 = std::exp(2.3f);
    // Headroom 0 against 1 scales the drive target by e^2.3, about 9.97, or roughly 20 dB.
    EXPECT_NEAR(low.fx->target(P::DrivePair) / high.fx->target(P::DrivePair), e23, e23 * 1e-5f);
    // The output target, less its 1e-5 offset, moves by the inverse factor, so drive times output
    // stays the same across headroom.
    EXPECT_NEAR((low.fx->target(P::OutputPair) - 1e-5f) / (high.fx->target(P::OutputPair) - 1e-5f), 1.0f / e23,
                1e-5f);
    // Drive 15 dB (x = 0.5), threshold 0 dB FS: e^(6.9 / 4).
    EXPECT_NEAR(high.fx->target(P::DrivePair), std::exp(1.725f), 1e-4f);
}

TEST(Distortion, HardSkipsTheShaperAndSoftGlidesTheModeValue)
{
    using P = Distortion;
    EffectRig<Distortion> rig(44100.0f, 256);
    StereoRun hard(effecttest::sine(300.0, 44100.0, 4096, 0.5), effecttest::sine(300.0, 44100.0, 4096, 0.5));
    hard.through(*rig.fx, 256);
    // After a full run at the default settings the mode value is exactly 0, which is the "Hard"
    // case.
    EXPECT_EQ(rig.fx->current(P::ModePair), 0.0f);

    rig.fx->setParameter(DistortionParameters::Mode, 0.5f); // "Soft"
    EXPECT_EQ(rig.fx->target(P::ModePair), 110.0f);
    float previous = 0.0f;
    int32_t blocks = 0;
    std::vector<float> l(256, 0.3f), r(256, 0.3f);
    // Runs 256-frame blocks of a constant 0.3 until the mode value reaches its target of 110, with
    // a cap of 400 blocks. Each block must raise the value, the first must stay below 110, and
    // reaching 110 must take more than three blocks.
    while (rig.fx->current(P::ModePair) < 110.0f && blocks < 400) {
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        rig.fx->process(ch, ch, 256, &flags, 0);
        const float now = rig.fx->current(P::ModePair);
        EXPECT_GT(now, previous) << blocks;
        if (blocks == 0) {
            EXPECT_LT(now, 110.0f) << "no jump";
        }
        previous = now;
        ++blocks;
    }
    EXPECT_EQ(rig.fx->current(P::ModePair), 110.0f);
    EXPECT_GT(blocks, 3);
}

TEST(Distortion, MonoRunsOneWetSignalWithEachChannelsOwnDry)
{
    for (float stereo : {0.0f, 1.0f}) {
        SCOPED_TRACE(stereo);
        EffectRig<Distortion> rig;
        rig.fx->setParameter(DistortionParameters::Stereo, stereo);
        // The output is taken as 0.5 dry + 0.5 wet. The lines below invert that as wet = 2 * (out
        // - 0.5 * in) for each channel.
        rig.fx->setParameter(DistortionParameters::Mix, std::sqrt(0.5f)); // mix gain 0.5
        rig.fx->prepare(&rig.info);
        const std::vector<float> inL = effecttest::sine(220.0, 44100.0, 4096, 0.6);
        const std::vector<float> inR = effecttest::sine(1330.0, 44100.0, 4096, 0.2);
        StereoRun run(inL, inR);
        run.through(*rig.fx, 512);
        double largest = 0.0;
        for (size_t i = 0; i < inL.size(); ++i) {
            const double wetL = 2.0 * (double(run.left[i]) - 0.5 * inL[i]);
            const double wetR = 2.0 * (double(run.right[i]) - 0.5 * inR[i]);
            largest = std::max(largest, std::fabs(wetL - wetR));
        }
        // With stereo off, the recovered wet signals of the 220 Hz left and 1330 Hz right inputs
        // agree within 1e-5. With stereo on they differ by more than 0.01.
        if (stereo == 0.0f)
            EXPECT_LT(largest, 1e-5);
        else
            EXPECT_GT(largest, 0.01);
    }
}

TEST(Distortion, MixZeroReturnsTheInputExactly)
{
    EffectRig<Distortion> rig;
    rig.fx->setParameter(DistortionParameters::Mix, 0.0f);
    rig.fx->setParameter(DistortionParameters::Mode, 1.0f);
    rig.fx->prepare(&rig.info);
    const std::vector<float> l = effecttest::noise(3000, 3), r = effecttest::noise(3000, 4);
    StereoRun run(l, r);
    // 333-frame blocks split the 3000 samples into nine full blocks and one of 3 frames. The
    // outputs must then match the inputs bit for bit.
    run.through(*rig.fx, 333);
    EXPECT_EQ(run.left, l);
    EXPECT_EQ(run.right, r);
}

} // namespace slewclipper_distortion_test
