// The Metal layer: oscillator frequencies, the flam, the clipper and the
// voice's linear gain.
#include "DrumFixtures.h"
#include "DrumMetal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace drummetal_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

constexpr float kRate = 44100.0f;

// Metal layer rows counted from P::MRmOn.
constexpr int32_t row(int32_t r) { return P::MRmOn + r; }

// Slow decays, open filters, no clip, no noise.
std::vector<float> openValues()
{
    std::vector<float> v = defaultValues();
    for (int k = 0; k < 3; ++k) {
        v[row(5 + k)] = 1.0f;
        v[row(8 + k)] = 1.0f;
    }
    v[row(11)] = 0.0f; // clip
    v[row(12)] = 1.0f; // low-pass open
    v[row(14)] = 0.0f; // high-pass low
    v[row(15)] = 0.0f; // noise
    return v;
}

// Renders a lone MetalLayer, wrapping phases every 256 frames; when attackDone is given, it
// collects the flag each frame() call sets.
std::vector<float> run(const std::vector<float>& v, int frames, float ratio = 1.0f,
                       std::vector<bool>* attackDone = nullptr, const std::vector<int16_t>* noise = nullptr)
{
    MetalLayer m;
    m.start(1.0f / kRate, deriveMetalSettings(v.data(), kRate), ratio, noise ? noise->data() : nullptr,
            noise ? int32_t(noise->size()) : 0, 1);
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
        if (i % 256 == 0)
            m.wrapPhases();
        bool done = false;
        out.push_back(m.frame(done));
        if (attackDone)
            attackDone->push_back(done);
    }
    return out;
}

} // namespace

TEST(DrumMetal, ThreeOscillatorsAtTheirFrequencies)
{
    std::vector<float> v = openValues();
    // Normalised as (Hz - 100) / 3900; the two ratio rows map 1 to 20 as (r - 1) / 19. The
    // partials are then 500, 500 x 2.3 = 1150 and 500 x 3.7 = 1850 Hz.
    v[row(1)] = (500.0f - 100.0f) / 3900.0f; // 500 Hz
    v[row(2)] = (2.3f - 1.0f) / 19.0f;
    v[row(3)] = (3.7f - 1.0f) / 19.0f;
    const struct {
        float ratio, half;
    } cases[] = {{1.0f, 0.0f}, {1.0f, 1.0f}, {1.5f, 0.0f}};
    for (const auto& c : cases) {
        v[row(18)] = c.half;
        const std::vector<float> out = run(v, 16384 + 1024, c.ratio);
        // Ratio 1.5 moves them to 750, 1725 and 2775 Hz; row 18 at 1 halves them to 250, 575 and
        // 925 Hz; each must be within 1 %.
        const double scale = c.ratio * (c.half > 0.5f ? 0.5 : 1.0);
        for (double f : {500.0, 1150.0, 1850.0})
            EXPECT_NEAR(peakNear(out, f * scale, kRate, 1024), f * scale, f * scale * 0.01)
                << c.ratio << " " << c.half;
    }
}

TEST(DrumMetal, FlamDelaysOscillatorOneWithItsOwnAttack)
{
    std::vector<float> v = openValues();
    v[row(6)] = v[row(7)] = 0.0f; // oscillator 1 only
    v[row(4)] = 1.0f;             // 1 ms attack
    for (float flam : {0.0f, 1.0f}) {
        v[row(17)] = flam;
        std::vector<bool> done;
        const std::vector<float> out = run(v, int(kRate * 0.1), 1.0f, &done);
        // Flam 1 starts oscillator 1 after 0.05 s, 2205 frames; before that the output stays under
        // 1e-5, and within 44 frames of the start it passes 0.01.
        const size_t start = flam > 0.5f ? size_t(0.05f * kRate) : 0;
        EXPECT_LT(peakIn(out, 0, start), 1e-5f) << flam;
        EXPECT_GT(peakIn(out, start, 44), 0.01f) << flam;
        // The attack is over 1 ms after the oscillator started.
        const size_t over = start + size_t(0.001f * kRate);
        EXPECT_FALSE(done[over - 2]) << flam;
        EXPECT_TRUE(done[over + 1]) << flam;
    }
}

TEST(DrumMetal, FullClipGivesASquareLikeWave)
{
    std::vector<float> v = openValues();
    v[row(6)] = v[row(7)] = 0.0f;
    v[row(1)] = (200.0f - 100.0f) / 3900.0f;
    // The share of frames whose magnitude is within 25 % of the mean
    // magnitude: about 27 % for a sine, nearly all for a square.
    auto nearMean = [&](float clip) {
        v[row(11)] = clip;
        const std::vector<float> out = run(v, 8192);
        double mean = 0.0;
        for (size_t i = 4096; i < out.size(); ++i)
            mean += std::fabs(out[i]) / 4096.0;
        int n = 0;
        for (size_t i = 4096; i < out.size(); ++i)
            n += std::fabs(std::fabs(out[i]) - mean) < 0.25 * mean;
        return double(n) / 4096.0;
    };
    EXPECT_NEAR(nearMean(0.0f), 0.27, 0.05);
    EXPECT_GT(nearMean(1.0f), 0.85);
}

TEST(DrumMetal, LinearGainFallsOnlyAfterTheAttack)
{
    std::vector<float> v = openValues();
    v[P::KOn] = v[P::MK9On] = 0.0f;
    v[P::MRmOn] = 1.0f;
    v[row(4)] = 1.0f;  // 1 ms attack
    v[row(17)] = 1.0f; // oscillator 1 from 50 ms
    v[row(13)] = 0.3f;
    LoneVoice x(v, bandNoise(88200, 1, 100.0, 1), 1);
    const DrumVoice& voice = x.voice;
    const DrumSettings& settings = x.settings;
    // 51 ms, 2249 frames: the 50 ms flam plus the 1 ms attack, during which the linear gain must
    // stay exactly 1.
    const size_t over = size_t(0.051f * kRate);
    for (size_t i = 0; i + 1 < over; ++i) {
        x.step();
        ASSERT_EQ(voice.s.metalLinear, 1.0f) << i;
    }
    for (size_t i = 0; i < 4; ++i)
        x.step();
    EXPECT_LT(voice.s.metalLinear, 1.0f);
    // The tolerance -2 x step is positive only if metalLinearStep is negative, so the gain must be
    // three steps below 1, within two steps.
    EXPECT_NEAR(voice.s.metalLinear, 1.0f + 3.0f * settings.metalLinearStep, -2.0f * settings.metalLinearStep);
}

} // namespace drummetal_test
