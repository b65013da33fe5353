// The Nine kick layer: attack shapes per mode, tail pitch, clippers, the
// triangle, and the module's glide between held notes.
#include "DrumFixtures.h"
#include "DrumNine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace drumnine_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

constexpr float kRate = 44100.0f;
constexpr float kPi = 3.14159265f;

// Mode option values of "80old|808|909|90old".
constexpr float kMode[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};

// A clean body: no noise, no pulse, no high boost, mid gain 1, output clipper
// with gain 1 and a hard knee, level 1.
std::vector<float> cleanValues(float mode)
{
    std::vector<float> v = defaultValues();
    v[P::MK9On + 1] = 1.0f;  // level
    v[P::MK9On + 6] = 0.0f;  // output knee
    v[P::MK9On + 10] = 0.0f; // high level
    v[P::MK9On + 11] = 1.0f; // mid level
    v[P::MK9On + 14] = 0.0f; // noise level
    v[P::MK9On + 17] = 0.0f; // post saturation
    v[P::MK9On + 20] = 0.0f; // pulse level
    v[P::MK9On + 26] = mode;
    return v;
}

std::vector<float> run(const std::vector<float>& v, float ratio, int frames, const std::vector<int16_t>* band = nullptr)
{
    NineKickLayer k;
    const int16_t* bands[12] = {};
    int32_t lengths[12] = {}, channels[12] = {};
    for (int b = 0; b < 12 && band; ++b) {
        bands[b] = band->data();
        lengths[b] = int32_t(band->size() / 2);
        channels[b] = 2;
    }
    k.start(1.0f / kRate, deriveNineSettings(v.data(), kRate), ratio, band ? bands : nullptr, lengths, channels);
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
        if (i % 256 == 0)
            k.wrapPhases();
        out.push_back(k.frame());
    }
    return out;
}

} // namespace

TEST(DrumNine, OldAndEightModesPlayOnlyTheRampThenTheBodyFromOne)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        std::vector<float> v = cleanValues(kMode[mode]);
        v[P::MK9On + 2] = 0.8f;  // body level 0.64
        v[P::MK9On + 19] = 1.0f; // noise attack 5 ms
        const NineSettings s = deriveNineSettings(v.data(), kRate);
        ASSERT_FLOAT_EQ(s.noiseAttack, 0.005f);
        ASSERT_EQ(s.f808, mode == 1);
        ASSERT_FALSE(s.nine);
        const std::vector<float> out = run(v, 1.0f, 600);
        int i = 0;
        for (; float(i + 1) / kRate < 0.005f; ++i) {
            const float c = float(i + 1) / kRate / 0.005f, r = 1.0f - c;
            const float ramp = mode == 1 ? 1.0f - r * r * r * r : ((1.0f - r * r * r) + (1.0f - r * r)) / 2.0f;
            ASSERT_NEAR(out[size_t(i)], ramp * 0.64f, 1e-5f) << i;
        }
        EXPECT_NEAR(out[size_t(i)], 0.64f, 1e-5f); // the shaped body starts at exactly 1
        EXPECT_LT(out[size_t(i) + 60], 0.64f);
    }
}

TEST(DrumNine, NineModesStartAtOnceWithCubicBodyAndSquareNoiseFadeIns)
{
    // Start and end at 80 Hz: the frequency is the same with and without an attack.
    const std::vector<int16_t> band = bandNoise(4096, 2, 2000.0, 5);
    for (int mode : {2, 3}) {
        for (bool noise : {false, true}) {
            SCOPED_TRACE(testing::Message() << mode << (noise ? " noise" : " body"));
            std::vector<float> v = cleanValues(kMode[mode]);
            v[P::MK9Freq] = 1.0f;
            v[P::MK9On + 7] = 0.0f;
            v[P::MK9On + 2] = noise ? 0.0f : 0.5f;
            v[P::MK9On + 14] = noise ? 0.5f : 0.0f;
            v[P::MK9On + 19] = 0.0f;
            const std::vector<float> plain = run(v, 1.0f, 200, &band);
            v[P::MK9On + 19] = 1.0f; // 5 ms
            const std::vector<float> faded = run(v, 1.0f, 200, &band);
            EXPECT_NE(faded[0], 0.0f);
            // Without an attack the noise decays from the first frame.
            const double fall = deriveNineSettings(v.data(), kRate).noiseDecay;
            for (int i = 0; i < 200; ++i) {
                const float c = float(i + 1) / kRate / 0.005f;
                const float expected =
                    noise ? float(c * c * plain[size_t(i)] / std::pow(fall, i + 1)) : c * c * c * plain[size_t(i)];
                ASSERT_NEAR(faded[size_t(i)], expected, 1e-5f + 1e-3f * std::fabs(expected)) << i;
            }
        }
    }
}

TEST(DrumNine, TheTailSoundsAtThePitchRatioTimesTheEndFrequency)
{
    for (int mode : {0, 3}) {
        for (int key : {48, 60}) {
            SCOPED_TRACE(testing::Message() << mode << " key " << key);
            DrumRig rig;
            ASSERT_TRUE(rig.loadNoise());
            rig.part->setParameter(P::KOn, 0.0f);
            rig.part->setParameter(P::MK9On + 4, 1.0f);  // long decay
            rig.part->setParameter(P::MK9On + 14, 0.0f); // no noise
            rig.part->setParameter(P::MK9On + 26, kMode[mode]);
            rig.play(key);
            const std::vector<float> s = rig.collect(int32_t(kRate));
            const double expected = (key == 60 ? 2.0 : 1.0) * 45.0;
            EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(s, kRate, size_t(kRate * 0.4)), expected,
                        expected * 0.01);
        }
    }
}

TEST(DrumNine, SoftClipperKneesAndPostSaturationZero)
{
    for (float h : {0.1f, 0.5f, 1.0f}) {
        const SoftClipper c{2.0f, 2.0f, h};
        // Linear below 1 - h, +-1 beyond 1 + h.
        for (float x : {0.0f, (1.0f - h) / 4.0f, -(1.0f - h) / 4.0f, (1.0f - h) / 2.0f * 0.99f})
            EXPECT_FLOAT_EQ(c.process(x), 2.0f * x) << h << " " << x;
        for (float x : {(1.0f + h) / 2.0f * 1.01f, 5.0f, -5.0f})
            EXPECT_EQ(c.process(x), x > 0.0f ? 1.0f : -1.0f) << h << " " << x;
        // Continuous at both knees, monotonic in between.
        for (float knee : {1.0f - h, 1.0f + h}) {
            const float x = knee / 2.0f;
            EXPECT_NEAR(c.process(x * 0.99999f), c.process(x * 1.00001f), 1e-4f) << h << " " << knee;
        }
        float last = -2.0f;
        for (float x = -1.5f; x <= 1.5f; x += 0.001f) {
            const float y = c.process(x);
            ASSERT_GE(y, last - 1e-6f) << x;
            last = y;
        }
    }
    // Asymmetric: the negative side uses its own gain.
    EXPECT_FLOAT_EQ((SoftClipper{2.0f, 1.0f, 0.1f}.process(-0.4f)), -0.4f);

    // "MK9PostSat" 0: gain 1 on both sides and no compensation; with a hard
    // knee the output clipper only limits.
    std::vector<float> v = defaultValues();
    v[P::MK9On + 17] = 0.0f;
    for (float unbalanced : {0.0f, 1.0f}) {
        v[P::MK9On + 27] = unbalanced;
        const NineSettings s = deriveNineSettings(v.data(), kRate);
        EXPECT_EQ(s.outputGain, 1.0f);
        EXPECT_EQ(s.outputCompensation, 1.0f);
        EXPECT_EQ((s.outputGain - 1.0f) * s.unbalance + 1.0f, 1.0f);
    }
    const SoftClipper limit{1.0f, 1.0f, 0.0f};
    for (float x : {-3.0f, -1.0f, -0.5f, 0.0f, 0.7f, 1.0f, 2.0f})
        EXPECT_EQ(limit.process(x), std::clamp(x, -1.0f, 1.0f)) << x;
}

TEST(DrumNine, TriangleOscillator)
{
    TriangleOscillator t{0.0f, 1000.0f};
    EXPECT_EQ(t.tick(250.0f), 1.0f); // phase 0
    EXPECT_NEAR(t.tick(250.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(t.tick(250.0f), -1.0f, 1e-6f); // phase pi
    EXPECT_NEAR(t.tick(250.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(t.tick(250.0f), 1.0f, 1e-5f); // wrapped to 0
    EXPECT_LT(t.phase, 2.0f * kPi);
    // A huge step wraps too; a NaN step neither hangs nor leaves the range.
    t.tick(1e9f);
    EXPECT_LT(t.phase, 2.0f * kPi);
    t.tick(INFINITY);
    t.tick(1.0f);
}

TEST(DrumNine, AHeldKeyGlidesTheEndFrequencyAndStartsNoVoice)
{
    DrumRig rig;
    ASSERT_TRUE(rig.loadNoise());
    rig.part->setParameter(P::Instrument, 0.0f); // Kick
    rig.part->setParameter(P::GlideTime, 0.5f);
    rig.part->setParameter(P::KOn, 0.0f);
    rig.play(48);
    rig.render(64);
    ASSERT_EQ(rig.drum->count, 1);
    auto* voice = static_cast<DrumVoice*>(rig.drum->head);
    EXPECT_FLOAT_EQ(voice->s.nine.endFrequency(), 45.0f);

    rig.play(60); // 12 semitones up: target 90 Hz
    EXPECT_EQ(rig.drum->count, 1);
    const float k = float(rig.drum->noteSettings().glideCoefficient);
    ASSERT_GT(k, 0.0f);
    ASSERT_LT(k, 0.5f);
    float end = voice->s.nine.endFrequency();
    for (int i = 0; i < 200; ++i) {
        rig.render(1);
        const float expected = end + (90.0f - end) * k;
        ASSERT_NEAR(voice->s.nine.endFrequency(), expected, 1e-4f) << i;
        end = voice->s.nine.endFrequency();
    }
    EXPECT_GT(end, 55.0f); // most of the way after 200 frames
    EXPECT_EQ(rig.drum->count, 1);
}

} // namespace drumnine_test
