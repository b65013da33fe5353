// The Kick layer: glide, tail pitch, decay, rumble, start fade, inert rows.
#include "DrumFixtures.h"
#include "DrumKick.h"
#include "DrumSynthParameters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace drumkick_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

// Sample rate for every test in this file; phase increments are frequency / kRate, so the expected
// phases below divide by it too.
constexpr float kRate = 44100.0f;

// Builds a full parameter vector from each row's table default, so a test differs from the
// defaults only in the rows it sets.
std::array<float, P::kCount> defaults()
{
    std::array<float, P::kCount> v{};
    for (int32_t i = 0; i < P::kCount; ++i)
        v[size_t(i)] = P::table()[i].defaultValue;
    return v;
}

// Runs a lone KickLayer for the given number of frames and returns every output sample; without
// noise it passes null with length 0. Phases wrap every 512 frames, and tests compare two runs for
// exact equality, so both runs must wrap at the same frames.
std::vector<float> runKick(const KickSettings& s, float ratio, int frames, const std::vector<int16_t>* noise = nullptr)
{
    KickLayer k;
    k.start(1.0f / kRate, s, ratio, noise ? noise->data() : nullptr, noise ? int32_t(noise->size()) : 0, 1);
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
        if (i % 512 == 0)
            k.wrapPhases();
        out.push_back(k.frame());
    }
    return out;
}

} // namespace

TEST(DrumKick, StartAtOrBelowTheEndStaysAtTheEndFrequency)
{
    auto v = defaults();
    // Both start values fall under the end frequency times the ratio, 45 Hz x 2 = 90 Hz, so the
    // frequency after one frame must be exactly 90 Hz and the phase 0.5 plus one increment of 90 /
    // 44100.
    for (float start : {0.0f, 0.00001f}) { // 80 Hz, below 45 Hz x ratio 2
        v[P::KStartFreq] = start;
        KickLayer k;
        k.start(1.0f / kRate, deriveKickSettings(v.data(), kRate), 2.0f, nullptr, 0, 1);
        k.frame();
        EXPECT_FLOAT_EQ(k.frequency(), 90.0f);
        EXPECT_FLOAT_EQ(k.bodyPhase(), 0.5f + 90.0f / kRate);
    }
}

TEST(DrumKick, TheTailSoundsAtTheEndFrequencyTimesThePitchRatio)
{
    DrumRig rig;
    ASSERT_TRUE(rig.loadNoise());
    rig.kickOnly();
    rig.part->setParameter(P::KDecay, 1.0f);
    // Decay at its maximum keeps the tail sounding; measuring from 0.4 s on must give 90 Hz within
    // 1 %.
    rig.play(60); // n = 12: ratio 2, KFreq 45 Hz
    const std::vector<float> s = rig.collect(int32_t(kRate));
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(s, kRate, size_t(kRate * 0.4)), 90.0, 0.9);
}

TEST(DrumKick, DecayFallsFortyDecibelsInTheStatedTime)
{
    auto v = defaults();
    v[P::KHold] = 0.25f; // 125 ms
    v[P::KDecay] = 0.5f;
    const KickSettings s = deriveKickSettings(v.data(), kRate);
    // The level envelope after the hold, as the voice runs it.
    float level = 1.0f;
    int frames = 0;
    // Counts the frames the per-frame decay factor needs to bring a unit level to 0.01, which is
    // 20 x log10(0.01) = -40 dB; the count must be 0.98 s within 5 %.
    while (level > 0.01f) {
        level *= s.decay;
        ++frames;
    }
    EXPECT_NEAR(frames / kRate, 0.98, 0.98 * 0.05);

    // And the sound: the peak a 0.98 s later is 40 dB lower.
    DrumRig rig;
    ASSERT_TRUE(rig.loadNoise());
    rig.kickOnly();
    rig.play(48);
    const std::vector<float> out = rig.collect(int32_t(kRate * 1.6));
    // Both windows span one 45 Hz cycle plus two frames, 980 + 2 = 982 frames, so each peak search
    // holds a full period; b lies 0.98 s after a.
    const size_t a = size_t(kRate * 0.3), b = size_t(kRate * (0.3 + 0.98)), cycle = size_t(kRate / 45.0) + 2;
    const float ratio = peakIn(out, b, cycle) / peakIn(out, a, cycle);
    EXPECT_NEAR(20.0 * std::log10(ratio), -40.0, 2.0);
}

TEST(DrumKick, RumbleZeroAdvancesByThePlainIncrement)
{
    const std::vector<int16_t> noise = bandNoise(4096, 1, 100.0, 3);
    auto v = defaults();
    v[P::KRumble] = 0.0f;
    KickLayer k;
    k.start(1.0f / kRate, deriveKickSettings(v.data(), kRate), 1.0f, noise.data(), 4096, 1);
    // No wrapPhases call here, so the phase grows unwrapped, and ASSERT_EQ compares floats
    // exactly: the sum kept here must match the layer's own sum bit for bit.
    float phase = k.bodyPhase();
    for (int i = 0; i < 2000; ++i) {
        k.frame();
        phase += k.frequency() / kRate;
        ASSERT_EQ(k.bodyPhase(), phase) << i;
    }
    // With rumble the noise moves the phase.
    v[P::KRumble] = 1.0f;
    // runKick is deterministic, so any difference between these runs comes from the rumble row.
    EXPECT_NE(runKick(deriveKickSettings(v.data(), kRate), 1.0f, 3000, &noise),
              runKick(deriveKickSettings(defaults().data(), kRate), 1.0f, 3000, &noise));
}

TEST(DrumKick, ClickNoiseAndReservedRowsChangeNothing)
{
    const std::vector<int16_t> noise = bandNoise(4096, 1, 100.0, 4);
    auto v = defaults();
    // Rumble and harm are non-zero so the noise path is running. Each listed row is flipped to the
    // far end of its range, and the 20000 frames must equal the reference exactly.
    v[P::KRumble] = 0.6f;
    v[P::KHarm] = 0.5f;
    const std::vector<float> reference = runKick(deriveKickSettings(v.data(), kRate), 1.5f, 20000, &noise);
    for (int32_t i : {33, 34, 35, 36, 37, 38, 42, 43}) {
        auto w = v;
        w[size_t(i)] = w[size_t(i)] > 0.5f ? 0.0f : 1.0f;
        EXPECT_EQ(runKick(deriveKickSettings(w.data(), kRate), 1.5f, 20000, &noise), reference) << i;
    }
}

TEST(DrumKick, StartFadeLength)
{
    const struct {
        float value;
        float afterOneFrame;
    } cases[] = {{0.0f, 0.0f}, {1.0f, 1.0f - 1.0f / (0.05f * kRate)}, {0.00001f, 0.0f}};
    for (const auto& c : cases) {
        auto v = defaults();
        v[P::KStartDec] = c.value;
        KickLayer k;
        k.start(1.0f / kRate, deriveKickSettings(v.data(), kRate), 1.0f, nullptr, 0, 1);
        EXPECT_EQ(k.startGain(), 1.0f);
        k.frame();
        EXPECT_FLOAT_EQ(k.startGain(), c.afterOneFrame) << c.value;
        k.frame();
        // A second frame must not take the gain below zero.
        EXPECT_GE(k.startGain(), 0.0f);
    }
}

TEST(DrumKick, PunchAndAttackOnlyWhileTheGlideIsHigh)
{
    auto v = defaults();
    v[P::KStartFreq] = 0.0f; // 80 Hz start under the 120 Hz end: the body stays at 120 Hz
    v[P::KFreq] = 1.0f;
    v[P::KPunch] = 0.0f;
    // With punch 0 the first 4000 frames must be exactly silent; with punch 1 they must peak above
    // 0.3.
    const float quiet = peakIn(runKick(deriveKickSettings(v.data(), kRate), 1.5f, 4000), 0, 4000);
    v[P::KPunch] = 1.0f;
    const float loud = peakIn(runKick(deriveKickSettings(v.data(), kRate), 1.5f, 4000), 0, 4000);
    EXPECT_EQ(quiet, 0.0f);
    EXPECT_GT(loud, 0.3f);
    // Under 60 Hz the punch gain no longer applies.
    v[P::KFreq] = 0.0f;
    v[P::KPunch] = 0.0f;
    // Ratio 1 with KFreq at its low end; frames 4000 to 8000 must still sound with punch 0.
    const std::vector<float> low = runKick(deriveKickSettings(v.data(), kRate), 1.0f, 8000);
    EXPECT_GT(peakIn(low, 4000, 4000), 0.3f);
}

TEST(DrumKick, StrongRumbleCanRunThePhaseBackwards)
{
    // Full negative noise at 1.8 rumble turns the body's increment negative.
    const std::vector<int16_t> noise(4096, int16_t(-32768));
    auto v = defaults();
    v[P::KRumble] = 1.0f;
    v[P::KStartFreq] = 0.0f;
    v[P::KFreq] = 1.0f;
    KickLayer k;
    k.start(1.0f / kRate, deriveKickSettings(v.data(), kRate), 1.5f, noise.data(), 4096, 1);
    for (int i = 0; i < 1536; ++i) {
        const float x = k.frame();
        ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 2.0f) << i;
    }
    EXPECT_LT(k.bodyPhase(), 0.0f);
}

} // namespace drumkick_test
