// The tube drive (resting level, drive curve, the ±2 limit, bias harmonics)
// and the diode clip (its square wave, oversampled edges, level, solo,
// wide, silence and long blocks).
#include "DiodeClip.h"
#include "DriveRig.h"
#include "TubeDrive.h"
#include "zelPluginInterfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tube_drive_diode_clip_test {

using namespace Zel::Q2;
using effecttest::EffectRig;
using effecttest::StereoRun;

TEST(TubeDrive, SilenceGivesZeroFromTheFirstSample)
{
    // Two channels of 2048 zeros, run in 512-sample blocks; the output must be within 2e-6 of zero
    // from the first sample on.
    EffectRig<TubeDrive> rig;
    StereoRun run(std::vector<float>(2048, 0.0f), std::vector<float>(2048, 0.0f));
    run.through(*rig.fx, 512);
    for (size_t i = 0; i < run.left.size(); ++i) {
        ASSERT_NEAR(run.left[i], 0.0f, 2e-6f) << i;
        ASSERT_NEAR(run.right[i], 0.0f, 2e-6f) << i;
    }
    EXPECT_NEAR(TubeDrive::shape(-0.22f), TubeDrive::kRestingLevel, 1e-5f);
}

TEST(TubeDrive, DriveZeroGivesItsLoudnessAndDriveGain)
{
    EffectRig<TubeDrive> rig;
    // loudness(1) is 0.5 - log10(1.572), about 0.5 - 0.1965 = 0.3035.
    EXPECT_NEAR(TubeDrive::loudness(0.0f), 2.0833f, 1e-4f);
    EXPECT_NEAR(TubeDrive::loudness(1.0f), 0.5f - std::log10(1.572f), 1e-5f);
    const float hg = rig.fx->headroomGain();
    EXPECT_NEAR(hg, 24.0f, 1e-4f); // Headroom x = 0.5
    // With headroomGain at 24, the DrivePair target is 0.072 * 24 = 1.728.
    EXPECT_NEAR(rig.fx->target(TubeDrive::DrivePair), 0.072f * hg, 1e-5f);
}

TEST(TubeDrive, ValuesPastTwoAreFlattenedBeforeThePolynomial)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Inputs at or past ±2, and NaN, all give ±1.27325, with the NaN's sign picking the side; 0
    // gives 0 and 1 gives 1 - 0.1025 + 0.002914 = 0.900414.
    const struct {
        float v, y;
    } cases[] = {{2.0f, 1.27325f}, {2.5f, 1.27325f}, {100.0f, 1.27325f}, {-2.0f, -1.27325f}, {-7.0f, -1.27325f},
                 {nan, 1.27325f},  {-nan, -1.27325f}, {0.0f, 0.0f},      {1.0f, 1.0f - 0.1025f + 0.002914f}};
    for (const auto& c : cases)
        EXPECT_NEAR(TubeDrive::shape(c.v), c.y, 1e-5f) << c.v;
}

TEST(TubeDrive, FullDriveAddsSecondAndThirdHarmonics)
{
    EffectRig<TubeDrive> rig;
    rig.fx->setParameter(TubeDriveParameters::Drive, 1.0f);
    // prepare runs after Drive is set, and the 441 Hz sine lasts a full second.
    rig.fx->prepare(&rig.info);
    const std::vector<float> in = effecttest::sine(441.0, 44100.0, 44100, 0.5);
    StereoRun run(in, in);
    run.through(*rig.fx, 512);
    const double f1 = effecttest::amplitudeAt(run.left, 441.0, 44100.0, 4410);
    const double f2 = effecttest::amplitudeAt(run.left, 882.0, 44100.0, 4410);
    const double f3 = effecttest::amplitudeAt(run.left, 1323.0, 44100.0, 4410);
    EXPECT_GT(f1, 0.01);
    // The second harmonic must reach 0.2% of the fundamental and the third 1%.
    EXPECT_GT(f2 / f1, 0.002) << "bias makes even harmonics";
    EXPECT_GT(f3 / f1, 0.01) << "the odd polynomial makes odd harmonics";
}

namespace {

// A diode clip at 44.1 kHz with the given switches, prepared.
std::unique_ptr<DiodeClip> diode(qxStreamInfo& info, float solo, float oversampling, float wide = 0.0f)
{
    namespace P = DiodeClipParameters;
    // made builds the clip and prepares it with these values; wide is off unless a caller asks for
    // it.
    return drivetest::made<DiodeClip>(info, {{P::Solo, solo}, {P::Oversampling, oversampling}, {P::Wide, wide}});
}

} // namespace

TEST(DiodeClip, TheSquareStageMakesAnOddHarmonicSquareOfTheEnvelope)
{
    qxStreamInfo info;
    // Solo on and oversampling off, so squareStage output is the wet square alone.
    auto fx = diode(info, 1.0f, 0.0f);
    const double A = 0.5;
    std::vector<float> l = effecttest::sine(1000.0, 44100.0, 44100, A);
    std::vector<float> r = l;
    // 100 chunks of 441 samples, each ten periods of the 1 kHz sine, cover one second.
    for (int32_t at = 0; at < 44100; at += 441)
        fx->squareStage(l.data() + at, r.data() + at, 441);
    // |wet| is the envelope: near the mean of |sine|, 2A/pi.
    for (size_t i = 22050; i < l.size(); ++i)
        ASSERT_NEAR(std::fabs(l[i]), 2.0 * A / effecttest::kPi, 0.1 * A) << i;
    const double mean = 2.0 * A / effecttest::kPi;
    const double f1 = effecttest::amplitudeAt(l, 1000.0, 44100.0, 22050);
    // A square of height m has a fundamental of 4m/pi and a third harmonic a third as large: 4/pi
    // * 0.318, about 0.405, and then about 0.135.
    EXPECT_NEAR(f1, 4.0 / effecttest::kPi * mean, 0.1 * mean);
    EXPECT_NEAR(effecttest::amplitudeAt(l, 3000.0, 44100.0, 22050), f1 / 3.0, 0.1 * f1);
    for (double even : {2000.0, 4000.0, 6000.0})
        EXPECT_LT(effecttest::amplitudeAt(l, even, 44100.0, 22050), 0.02 * f1) << even;
}

TEST(DiodeClip, OversamplingGivesTheEdgesIntermediateValues)
{
    for (float oversampling : {0.0f, 1.0f}) {
        SCOPED_TRACE(oversampling);
        qxStreamInfo info;
        auto fx = diode(info, 1.0f, oversampling);
        std::vector<float> l = effecttest::sine(1000.0, 44100.0, 8820, 0.5);
        std::vector<float> r = l;
        fx->squareStage(l.data(), r.data(), 441);
        int32_t between = 0;
        for (int32_t at = 441; at < 8820; at += 441)
            fx->squareStage(l.data() + at, r.data() + at, 441);
        const float env = fx->envelope(0);
        // Counts samples in the second half whose magnitude is more than 20% away from the
        // envelope: none without oversampling, over 20 with it.
        for (size_t i = 4410; i < l.size(); ++i)
            if (std::fabs(std::fabs(l[i]) - env) > 0.2f * env)
                ++between;
        if (oversampling == 0.0f)
            EXPECT_EQ(between, 0);
        else
            EXPECT_GT(between, 20) << "edges pass through intermediate values";
    }
}

TEST(DiodeClip, LevelSoloAndWideShapeTheMix)
{
    const std::vector<float> in = effecttest::sine(1000.0, 44100.0, 8192, 0.5);
    {
        // Level 0 leaves the dry signal as it is.
        qxStreamInfo info;
        auto fx = drivetest::made<DiodeClip>(info, {{DiodeClipParameters::Level, 0.0f}});
        StereoRun run(in, in);
        run.through(*fx, 512);
        // With Level at 0, the output must equal the input bit for bit.
        EXPECT_EQ(run.left, in);
        EXPECT_EQ(run.right, in);
    }
    for (float wide : {0.0f, 1.0f}) {
        SCOPED_TRACE(wide);
        qxStreamInfo info;
        auto fx = diode(info, 1.0f, 1.0f, wide);
        StereoRun run(in, in);
        run.through(*fx, 512);
        double wet = 0.0;
        for (size_t i = 0; i < in.size(); ++i) {
            // Wide on gives a right channel that is the negated left; wide off gives two equal
            // channels.
            ASSERT_NEAR(run.right[i], wide > 0.5f ? -run.left[i] : run.left[i], 1e-6f) << i;
            wet = std::max(wet, double(std::fabs(run.left[i])));
        }
        EXPECT_GT(wet, 0.01) << "solo: the wet signal alone";
        // Solo removed the dry sine: the output is not the input.
        EXPECT_GT(std::fabs(run.left[4000] - in[4000]) + std::fabs(run.left[4001] - in[4001]), 1e-4);
    }
}

TEST(DiodeClip, OneSecondOfSilenceStopsWritingAndResetsTheEnvelopes)
{
    qxStreamInfo info;
    // Solo off and oversampling on, then 4096 samples of two sines raise both envelopes.
    auto fx = diode(info, 0.0f, 1.0f);
    StereoRun sound(effecttest::sine(1000.0, 44100.0, 4096, 0.5), effecttest::sine(700.0, 44100.0, 4096, 0.5));
    sound.through(*fx, 512);
    EXPECT_GT(fx->envelope(0), 0.1f);
    std::vector<float> l(512), r(512);
    int32_t written = 0;
    for (int32_t b = 0; b < 100; ++b) {
        // Buffers are refilled with 7 each block, so a block the effect did not write keeps 7.
        std::fill(l.begin(), l.end(), 7.0f);
        std::fill(r.begin(), r.end(), 7.0f);
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = zelPlugin::kProcessInputSilent;
        fx->process(ch, ch, 512, &flags, 0);
        if (flags & zelPlugin::kProcessOutputSilent) {
            EXPECT_EQ(l[0], 7.0f) << "not written";
            // Both envelopes are reset to exactly 1e-8 once silence is reported.
            EXPECT_EQ(fx->envelope(0), 1e-8f);
            EXPECT_EQ(fx->envelope(1), 1e-8f);
            break;
        }
        written += 512;
    }
    // The samples written before the silent report must cover at least one second but less than
    // one second plus two blocks.
    EXPECT_GE(written, 44100);
    EXPECT_LT(written, 44100 + 1024);
}

TEST(DiodeClip, BlocksLongerThanPreparedAreSplit)
{
    qxStreamInfo small, large;
    effecttest::setStream(small, 44100.0f, 64);
    effecttest::setStream(large, 44100.0f, 4096);
    // Prepared for at most 64 and 4096 samples a block; 1500-sample blocks exceed the first, yet
    // both outputs must be bit-identical.
    DiodeClip a(nullptr, &small), b(nullptr, &large);
    const std::vector<float> in = effecttest::sine(900.0, 44100.0, 3000, 0.7);
    StereoRun one(in, in), two(in, in);
    one.through(a, 1500);
    two.through(b, 1500);
    EXPECT_EQ(one.left, two.left);
    EXPECT_EQ(one.right, two.right);
}

} // namespace tube_drive_diode_clip_test
