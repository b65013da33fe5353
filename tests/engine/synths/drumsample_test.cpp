// The Sample layers: width, tune, the Clip and Swing shapings, the release
// row, and the level envelope the voice runs for them.
#include "DrumFixtures.h"
#include "DrumSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace drumsample_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

// Sample rate given to deriveSampleSettings and used as the 1/kRate time step, so frame counts
// here convert to seconds through it: 441 frames are 10 ms.
constexpr float kRate = 44100.0f;

// Turns a row offset of Sample layer 1 into an absolute parameter index, so row(3) is P::MSm1On +
// 3.
constexpr int32_t row(int32_t r) { return P::MSm1On + r; }

// Level 1 (16 a^2), extra gain 1, no spike, shortest fade-in, no filter.
std::vector<float> plainValues()
{
    // Starts from the defaults so every row a test does not set keeps its table value; the tests
    // then overwrite only the rows they examine.
    std::vector<float> v = defaultValues();
    // 16 × 0.25² = 1, the level named in the header comment.
    v[row(3)] = 0.25f;
    v[row(14)] = 0.5f;
    v[row(5)] = 0.0f;
    v[row(4)] = 0.0f;
    v[row(12)] = 0.0f;
    return v;
}

struct Output {
    std::vector<float> left, right;
};

// Each call builds a fresh SampleLayer, so two runs that differ in one row start from the same
// state and can be compared frame by frame. The level argument is passed unchanged on every frame.
Output run(const std::vector<float>& v, const std::vector<int16_t>& sample, int frames, float level = 1.0f,
           int32_t layer = 0)
{
    SampleLayer s;
    // The sample is interleaved stereo int16, so its frame count is half its size: a 4410-frame
    // stereoSine holds 8820 values.
    s.start(1.0f / kRate, deriveSampleSettings(v.data(), layer, kRate), sample.data(), int32_t(sample.size() / 2), 2);
    Output o;
    for (int i = 0; i < frames; ++i) {
        float l, r;
        s.frame(level, l, r);
        o.left.push_back(l);
        o.right.push_back(r);
    }
    return o;
}

// A voice with only Sample layer 1 on.
struct OneLayerVoice : LoneVoice {
    // Takes a copy, switches off the Kick and Nine kick layers and switches on Sample 1, so the
    // voice runs only the layer whose level is read back.
    static std::vector<float> only(std::vector<float> v)
    {
        v[P::KOn] = v[P::MK9On] = 0.0f;
        v[P::MSm1On] = 1.0f;
        return v;
    }
    // One second of two-channel band noise at kRate serves as the sample.
    explicit OneLayerVoice(const std::vector<float>& v) : LoneVoice(only(v), bandNoise(44100, 2, 6000.0, 9), 2) {}
    // Reads the envelope level the voice keeps for layer 1; the envelope tests trace it after
    // every step.
    float level() const { return voice.s.layers[kDrumSample1].level; }
};

} // namespace

TEST(DrumSample, WidthZeroIsMonoFromTheLeftChannel)
{
    // The two channels get different frequencies, so if output came from the right channel it
    // would not match the left-channel samples checked below.
    const std::vector<int16_t> sample = stereoSine(4410, 441.0, 1323.0);
    std::vector<float> v = plainValues();
    v[row(11)] = 0.0f;
    const Output o = run(v, sample, 4000, 0.5f);
    const SampleSettings s = deriveSampleSettings(v.data(), 0, kRate);
    // Requires the product of the gains to be exactly 1, so the 0.5 passed to run is the only
    // scale left on the output.
    ASSERT_FLOAT_EQ(s.level * s.extraGain * s.spikeCompensation, 1.0f);
    EXPECT_EQ(o.left, o.right);
    // After the fade-in (4.41 frames) the left channel times the layer level.
    for (size_t i = 5; i < 4000; ++i)
        ASSERT_NEAR(o.left[i], 0.5f * float(sample[i * 2]) / 32768.0f, 1e-6f) << i;
}

TEST(DrumSample, TuneOnePlaysAKilohertzSampleAtTwo)
{
    DrumRig rig;
    // The noise set is written first, then CY00.wav is replaced with a one-second 1 kHz sine. Any
    // tuning shows up as a different measured frequency.
    writeNoiseSamples(rig.root(), "CY00.wav");
    writeWav16(rig.root() + "Noises/CY00.wav", stereoSine(44100, 1000.0, 1000.0), 2);
    const std::string f = rig.root();
    // The size counts the terminating NUL of the folder text.
    ASSERT_TRUE(rig.part->setProperty(DrumSynth::kContentFolder, f.c_str(), uint32_t(f.size() + 1)));
    rig.part->setParameter(P::KOn, 0.0f);
    rig.part->setParameter(P::MK9On, 0.0f);
    rig.part->setParameter(P::MSm1On, 1.0f);
    rig.part->setParameter(row(2), 1.0f); // speed 2
    rig.part->setParameter(row(8), 1.0f); // slow decay
    rig.play(60);                         // the key does not matter
    const std::vector<float> s = rig.collect(8192);
    // Skips the first 512 frames; 2000 ± 20 Hz allows 1 %.
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(s, kRate, 512), 2000.0, 20.0);
}

TEST(DrumSample, ClipIsAFilteredPulseFollowingTheSign)
{
    // At 100 Hz one period is 441 frames, which is why the checks start at frame 441.
    const std::vector<int16_t> sample = stereoSine(44100, 100.0, 100.0);
    std::vector<float> v = plainValues();
    v[row(15)] = 0.5f;  // "Clip"
    v[row(16)] = 1.0f;  // open clip filter
    v[row(17)] = 0.0f;  // 24 dB
    v[row(18)] = 0.0f;  // no resonance
    const Output full = run(v, sample, 4410, 1.0f);
    const Output half = run(v, sample, 4410, 0.5f);
    for (size_t i = 441; i < 4410; ++i) {
        // Phase runs from 0 to 1 per cycle; frame 4410 gives 100 × 0.1 = 10, which is phase 0. The
        // windows 0.1–0.4 and 0.6–0.9 stay clear of the zero crossings.
        const double phase = std::fmod(100.0 * double(i) / 44100.0, 1.0);
        if (phase > 0.1 && phase < 0.4) { // well inside the positive half
            ASSERT_GT(full.left[i], 0.25f) << i;
            // Half the level passed to run must give half the output inside the positive window.
            ASSERT_NEAR(half.left[i] / full.left[i], 0.5f, 0.01f) << i;
        } else if (phase > 0.6 && phase < 0.9) {
            ASSERT_NEAR(full.left[i], 0.0f, 0.01f) << i;
        }
    }
}

TEST(DrumSample, ReleaseOnlyMovesTheSwingBias)
{
    std::vector<float> v = plainValues();
    v[row(10)] = 0.2f;
    const SampleSettings a = deriveSampleSettings(v.data(), 0, kRate);
    v[row(10)] = 0.9f;
    const SampleSettings b = deriveSampleSettings(v.data(), 0, kRate);
    EXPECT_EQ(a.release, b.release);
    // The release coefficient per frame is the same for both row 10 values, and swingBias simply
    // takes the row value.
    EXPECT_FLOAT_EQ(a.release, std::exp(-20.594007f / kRate));
    EXPECT_FLOAT_EQ(a.swingBias, 0.2f);
    EXPECT_FLOAT_EQ(b.swingBias, 0.9f);
    const std::vector<int16_t> sample = bandNoise(8000, 2, 3000.0, 4);
    // Only shaping 1 ("Swing") lets the bias change the output; at 0 and 0.5 the two runs must
    // match sample for sample.
    for (float shaping : {0.0f, 0.5f, 1.0f}) {
        v[row(15)] = shaping;
        v[row(10)] = 0.2f;
        const Output x = run(v, sample, 2000);
        v[row(10)] = 0.9f;
        const Output y = run(v, sample, 2000);
        EXPECT_EQ(x.left == y.left, shaping < 1.0f) << shaping;
    }
}

TEST(DrumSample, SwingLowPassMatchesItsBiquad)
{
    // Small sines through the shaper (linear there), the low-pass alone.
    std::vector<float> v = plainValues();
    v[row(15)] = 1.0f; // "Swing"
    v[row(16)] = 0.5f; // 10 kHz
    v[row(18)] = 0.1f; // q 1.5
    v[row(12)] = 0.0f; // high-passes at 0 Hz pass the input
    v[row(17)] = 2.0f / 3.0f; // "12": no first-order stage
    // These match the row settings above: 10 kHz and q 1.5.
    const double f0 = 10000.0, q = 1.5;
    // Magnitude of a standard second-order low-pass biquad at frequency f. The numerator and
    // denominator polynomials are evaluated on the unit circle at x = 2πf/rate.
    auto designed = [&](double f) {
        const double w = 2.0 * M_PI * f0 / kRate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        const double b0 = (1.0 - c) / 2.0, b1 = 1.0 - c, a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
        const double x = 2.0 * M_PI * f / kRate;
        const double nr = b0 + b1 * std::cos(x) + b0 * std::cos(2 * x), ni = -b1 * std::sin(x) - b0 * std::sin(2 * x);
        const double dr = a0 + a1 * std::cos(x) + a2 * std::cos(2 * x), di = -a1 * std::sin(x) - a2 * std::sin(2 * x);
        return std::hypot(nr, ni) / std::hypot(dr, di);
    };
    auto measured = [&](double f) {
        // An amplitude of 0.004 keeps the shaper in its linear range. componentAt measures over a
        // 4096-frame window.
        const Output o = run(v, stereoSine(44100, f, f, 0.004), 16384);
        return instrumentrig::componentAt(o.left, f, kRate, 4096);
    };
    // Dividing by the 500 Hz ratio removes the overall gain, so only the shape of the response is
    // compared, within 0.5 dB.
    const double reference = measured(500.0) / designed(500.0);
    for (double f : {3000.0, 8000.0, 10000.0, 13000.0}) {
        const double dB = 20.0 * std::log10(measured(f) / designed(f) / reference);
        EXPECT_NEAR(dB, 0.0, 0.5) << f;
    }
}

TEST(DrumSample, LevelEnvelopeHoldsUntilTheFadeInCompletes)
{
    std::vector<float> v = plainValues();
    v[row(7)] = 0.0f;   // no hold
    v[row(4)] = 0.7f;   // a long fade-in
    v[row(9)] = 0.3f;
    v[row(17)] = 2.0f / 3.0f;
    const SampleSettings s = deriveSampleSettings(v.data(), 0, kRate);
    // Fade-in length in whole frames, rounded up. A 10 ms fade would give ceil(441) = 441 frames.
    const int fade = int(std::ceil(s.fadeInMs * 0.001f * kRate));
    ASSERT_GT(fade, 100);
    OneLayerVoice x(v);
    double expected = 1.0;
    for (int i = 0; i < fade + 100; ++i) {
        x.step();
        // The frame that completes the fade-in already decays.
        expected *= i + 1 < fade ? s.holdDecay : s.decay;
        // The tolerance is relative, so it stays meaningful as the level decays.
        ASSERT_NEAR(x.level(), expected, expected * 1e-4) << i;
    }
}

TEST(DrumSample, LinearDecayFallsByItsStepAfterTheHold)
{
    std::vector<float> v = plainValues();
    v[row(17)] = 1.0f; // "LIN-DEC"
    v[row(7)] = 0.021f; // 10.5 ms hold
    v[row(8)] = 0.9f;
    const SampleSettings s = deriveSampleSettings(v.data(), 0, kRate);
    EXPECT_TRUE(s.linear);
    EXPECT_EQ(s.clipTap, 0);
    OneLayerVoice x(v);
    // Truncated hold in frames: 10.5 ms × 44100 = 463.05, which gives 463.
    const int hold = int(s.holdTime * kRate);
    float last = 1.0f;
    for (int i = 0; i < hold + 2000; ++i) {
        x.step();
        const float t = float(i + 1) / kRate;
        // During the hold the level is multiplied by holdDecay. After the hold it is multiplied by
        // decay, then reduced by linearStep and clamped at 0. Each frame's expectation is built
        // from the level actually read, so errors do not accumulate.
        const float expected = t > s.holdTime ? std::max(last * s.decay - s.linearStep, 0.0f) : last * s.holdDecay;
        ASSERT_NEAR(x.level(), expected, 1e-6f) << i;
        last = x.level();
    }
    // After 2000 frames the level must lie below 1 − 1500 steps, so the linear step shows in the
    // result and not only the multiplier.
    EXPECT_LT(last, 1.0f - 1500 * s.linearStep);
    // Row 17 at 0 (the "24 dB" option in the Clip test) does not select the linear decay.
    v[row(17)] = 0.0f;
    EXPECT_FALSE(deriveSampleSettings(v.data(), 0, kRate).linear);
}

} // namespace drumsample_test
