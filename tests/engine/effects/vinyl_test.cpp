// The vinyl effect: a clean pass without drive and noise, the drive band's
// damping and stereo polarity, the noise envelope's hold and release, the
// fade-out notice, forced pops and the seeded generator.
#include "EffectSignals.h"
#include "Vinyl.h"
#include "zelFourCC.h"
#include "zelPluginInterfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vinyl_test {

using namespace Zel::Q2;
using effecttest::StereoRun;
namespace V = VinylParameters;

namespace {

// Seeds the generator with 7 before prepare, after the settings, so every rig starts from the same
// noise.
struct VinylRig {
    explicit VinylRig(std::initializer_list<std::pair<int32_t, float>> settings = {})
    {
        effecttest::setStream(info, 44100.0f, 512);
        fx = std::make_unique<Vinyl>(nullptr, &info);
        for (const auto& [index, value] : settings)
            fx->setParameter(index, value);
        fx->seed(7);
        fx->prepare(&info);
    }
    // Frames of a constant input, one frame per block when single.
    void feed(float value, int32_t frames, int32_t block = 512)
    {
        std::vector<float> l(size_t(block), value), r(size_t(block), value);
        // The last block is cut to the frames left; the buffers are refilled because process
        // writes its output in place.
        for (int32_t at = 0; at < frames; at += block) {
            float* ch[2] = {l.data(), r.data()};
            uint32_t flags = 0;
            fx->process(ch, ch, std::min(block, frames - at), &flags, 0);
            std::fill(l.begin(), l.end(), value);
            std::fill(r.begin(), r.end(), value);
        }
    }
    qxStreamInfo info;
    std::unique_ptr<Vinyl> fx;
};

} // namespace

TEST(Vinyl, WithoutDriveAndNoiseTheInputPasses)
{
    // With Drive and Noise at 0, both channels must pass within 1e-6, including a different signal
    // on each side.
    VinylRig rig({{V::Drive, 0.0f}, {V::Noise, 0.0f}});
    const std::vector<float> l = effecttest::sine(300.0, 44100.0, 20000, 0.7);
    const std::vector<float> r = effecttest::sine(1700.0, 44100.0, 20000, 0.3);
    StereoRun run(l, r);
    run.through(*rig.fx, 512);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_NEAR(run.left[i], l[i], 1e-6f) << i;
        ASSERT_NEAR(run.right[i], r[i], 1e-6f) << i;
    }
}

TEST(Vinyl, ResonanceSetsTheDriveDamping)
{
    // Damping follows 1 - 0.7 * Reso: 0.3 at 1, 1.0 at 0 and 0.65 at 0.5.
    for (const auto& [reso, damping] : {std::pair{1.0f, 0.3f}, {0.0f, 1.0f}, {0.5f, 0.65f}}) {
        VinylRig rig({{V::Reso, reso}});
        EXPECT_NEAR(rig.fx->damping(), damping, 1e-6f) << reso;
    }
}

TEST(Vinyl, WideGivesTheChannelsOppositeShapedBands)
{
    for (float wide : {1.0f, 0.0f}) {
        SCOPED_TRACE(wide);
        VinylRig rig({{V::Drive, 1.0f}, {V::Noise, 0.0f}, {V::Wide, wide}});
        const std::vector<float> in = effecttest::sine(500.0, 44100.0, 8192, 0.3);
        StereoRun run(in, in);
        run.through(*rig.fx, 512);
        double added = 0.0;
        for (size_t i = 0; i < in.size(); ++i) {
            const double dl = run.left[i] - in[i];
            const double dr = run.right[i] - in[i];
            // With Wide on, the right channel gets the band added with opposite sign; with Wide
            // off, the same band.
            ASSERT_NEAR(dr, wide > 0.5f ? -dl : dl, 1e-5) << i;
            added = std::max(added, std::fabs(dl));
        }
        // The band must add more than 0.05 somewhere, so the sign test cannot pass on silence.
        EXPECT_GT(added, 0.05) << "the shaped band is added";
    }
}

TEST(Vinyl, NoiseHoldsForTheHoldLengthThenReleases)
{
    VinylRig rig;
    const float level = 0.25f; // Noise 50 %
    // 2000 frames of 0.5 raise the noise envelope to its level.
    rig.feed(0.5f, 2000);
    EXPECT_FLOAT_EQ(rig.fx->noiseEnvelope(), level);
    const int32_t hold = rig.fx->holdSamples();
    // 1000^0.334 is about 10.05, so hold is 0.01 * 10.05 * 44100, about 4430 samples.
    EXPECT_EQ(hold, int32_t(0.01f * std::pow(1000.0f, 0.334f) * 44100.0f));
    // Single-frame blocks of silence stop 10 samples short of the hold, so the envelope must still
    // be at its level.
    rig.feed(0.0f, hold - 10, 1);
    EXPECT_FLOAT_EQ(rig.fx->noiseEnvelope(), level) << "held";
    // 0.1 s into the release, then another 0.5 s; the log of the ratio over 22050 samples gives
    // the decay per sample.
    rig.feed(0.0f, 4410, 1);
    const float t1 = rig.fx->noiseEnvelope();
    rig.feed(0.0f, 22050, 1);
    const float t2 = rig.fx->noiseEnvelope();
    EXPECT_LT(t1, level);
    const double slope = std::log(double(t2) / double(t1)) / 22050.0;
    const double expected = std::log(double(rig.fx->releaseFactor()));
    EXPECT_NEAR(slope, expected, std::fabs(expected) * 0.1);
    // 6.9077 * 0.667 = 4.607, and exp(5.44 - 4.607) / 44100 is about 5.21e-5, so the envelope
    // loses about 5.21e-5 in log per sample.
    EXPECT_NEAR(expected, -std::exp(5.44 - 6.9077 * 0.667) / 44100.0, 1e-7);
}

TEST(Vinyl, FadeOutNoticeShortensHoldAndRelease)
{
    struct Case {
        float hold, release;
        int32_t holdAfter;
        bool fastRelease;
    };
    // After 'Q2zz', Hold 1 becomes 44100 samples (1 s) and Hold 0 becomes 441 (10 ms); only the
    // slower Release of 0.9 is sped up.
    for (const Case& c : {Case{1.0f, 0.9f, 44100, true}, Case{0.0f, 0.3f, 441, false}}) {
        VinylRig rig({{V::Hold, c.hold}, {V::Release, c.release}});
        const float before = rig.fx->releaseFactor();
        EXPECT_TRUE(rig.fx->setProperty(zel::fourCC("Q2zz"), nullptr, 0));
        EXPECT_EQ(rig.fx->holdSamples(), c.holdAfter);
        if (c.fastRelease)
            EXPECT_FLOAT_EQ(rig.fx->releaseFactor(), std::exp(-7.3f / 44100.0f));
        else
            EXPECT_EQ(rig.fx->releaseFactor(), before);
    }
}

TEST(Vinyl, ANoiseOrToneChangeForcesAPopAtTheNextSample)
{
    // Index -1 is the control: nothing is changed.
    for (int32_t index : {int32_t(V::Noise), int32_t(V::Tone), -1}) {
        SCOPED_TRACE(index);
        VinylRig rig;
        rig.feed(0.5f, 64, 1);
        int32_t guard = 0;
        // Waits until the countdown is at least 10, so a normal one-step tick cannot be mistaken
        // for a restart; guard caps the wait at 100000 samples.
        while (rig.fx->popCountdown() < 10 && guard++ < 100000)
            rig.feed(0.5f, 1, 1);
        const int32_t before = rig.fx->popCountdown();
        ASSERT_GE(before, 10);
        if (index >= 0)
            rig.fx->setParameter(index, 0.6f);
        rig.feed(0.5f, 1, 1);
        if (index >= 0)
            EXPECT_NE(rig.fx->popCountdown(), before - 1) << "a pop restarted the countdown";
        else
            EXPECT_EQ(rig.fx->popCountdown(), before - 1);
    }
}

TEST(Vinyl, TheSeedDecidesTheNoiseAndTheNoiseOutlivesTheTail)
{
    auto render = [](uint32_t seed) {
        VinylRig rig;
        rig.fx->seed(seed);
        // prepare runs again after the new seed, as VinylRig does after seed(7).
        rig.fx->prepare(&rig.info);
        StereoRun run(effecttest::sine(200.0, 44100.0, 8192, 0.2), effecttest::sine(200.0, 44100.0, 8192, 0.2));
        run.through(*rig.fx, 512);
        return run.left;
    };
    EXPECT_EQ(render(3), render(3));
    // The same seed gives identical output and a different seed gives different output.
    EXPECT_NE(render(3), render(4));

    VinylRig rig;
    // One block of 0.5 opens the noise envelope; then silent-flagged blocks run until the effect
    // reports silent output, capped at 2000 blocks.
    rig.feed(0.5f, 512);
    std::vector<float> l(512), r(512);
    int32_t blocks = 0;
    for (; blocks < 2000; ++blocks) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        float* ch[2] = {l.data(), r.data()};
        uint32_t flags = zelPlugin::kProcessInputSilent;
        rig.fx->process(ch, ch, 512, &flags, 0);
        if (flags & zelPlugin::kProcessOutputSilent)
            break;
    }
    // Held 0.1 s, then released from 0.25 to 1e-4 at about 1 s per 60 dB.
    EXPECT_GT(blocks * 512, 44100);
    // When the output is reported silent, the envelope has fallen below 1e-4.
    EXPECT_LT(rig.fx->noiseEnvelope(), 1e-4f);
}

} // namespace vinyl_test
