// The frequency shifter measured on its output: single-sideband shifts up
// and down with the image suppressed, ring modulation, no shift near 0 Hz,
// the rate limit, the oscillator and the fade around a mode change.

#include "EffectSignals.h"
#include "FrequencyShifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace frequencyshifter_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace F = FrequencyShifterParameters;

namespace {

constexpr double kRate = 48000.0;

float modeValue(int32_t mode) { return float(mode) / 3.0f; }
// Normalized Freq of a plain frequency (0.01 Hz to 10 kHz, exponential).
float freqValue(double hz) { return float(std::log(hz / 0.01) / std::log(1e6)); }

struct Shifted {
    double up;   // level at f + shift, dB against the input
    double down; // level at f - shift
};

Shifted measure(FrequencyShifter& fx, int32_t channel, double f, double shift)
{
    const double amplitude = 0.5;
    StereoRun run(sine(f, kRate, 24000, amplitude), sine(f, kRate, 24000, amplitude));
    run.through(fx, 256);
    const std::vector<float>& y = channel == 0 ? run.left : run.right;
    // 0.4 s measured: whole cycles of every multiple of 2.5 Hz, so one
    // sideband does not leak into the other's estimate.
    return {toDb(amplitudeAt(y, f + shift, kRate, 4800) / amplitude),
            toDb(amplitudeAt(y, f - shift, kRate, 4800) / amplitude)};
}

std::unique_ptr<FrequencyShifter> shifter(int32_t mode, double hz)
{
    qxStreamInfo info;
    setStream(info, float(kRate), 256);
    auto fx = std::make_unique<FrequencyShifter>(nullptr, &info);
    fx->setParameter(F::Mode, modeValue(mode));
    fx->setParameter(F::Freq, freqValue(hz));
    fx->prepare(&info);
    return fx;
}

} // namespace

TEST(FrequencyShifter, UpAndDownMoveSinesByTheShiftWithTheImageSuppressed)
{
    struct Case {
        int32_t mode;
        int32_t channel;
        bool upward;
    };
    const Case cases[] = {{F::Up, 0, true},     {F::Up, 1, true},      {F::Down, 0, false},
                          {F::Down, 1, false},  {F::Stereo, 0, false}, {F::Stereo, 1, true}};
    for (const Case& c : cases) {
        // A downward shift of 200 Hz lands at 100 Hz, where the 250/sr
        // DC blocker (a 40 Hz corner) takes 0.6 dB: it starts at 300 Hz.
        for (double f : {c.upward ? 200.0 : 300.0, 1000.0, 3000.0, 10000.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " channel " << c.channel << " at " << f);
            auto fx = shifter(c.mode, 100.0);
            const Shifted s = measure(*fx, c.channel, f, 100.0);
            const double wanted = c.upward ? s.up : s.down;
            const double image = c.upward ? s.down : s.up;
            EXPECT_NEAR(wanted, 0.0, 0.5);
            EXPECT_LT(image, wanted - 60.0);
        }
    }
}

TEST(FrequencyShifter, UpAndDownModeGivesEqualSidebands)
{
    auto fx = shifter(F::UpAndDown, 100.0);
    const Shifted s = measure(*fx, 0, 1000.0, 100.0);
    EXPECT_NEAR(s.up, s.down, 0.2);
    EXPECT_NEAR(s.up, 0.0, 0.5) << "2x times a unit cosine: half the level in each sideband, twice over";
}

TEST(FrequencyShifter, NearZeroHertzShiftsNothing)
{
    auto fx = shifter(F::Up, 0.01);
    EXPECT_EQ(fx->phaseIncrement(), 0u);
    const double amplitude = 0.5;
    StereoRun run(sine(1000.0, kRate, 24000, amplitude), sine(1000.0, kRate, 24000, amplitude));
    run.through(*fx, 256);
    EXPECT_NEAR(toDb(amplitudeAt(run.left, 1000.0, kRate, 4000) / amplitude), 0.0, 0.5);
}

TEST(FrequencyShifter, TheShiftStaysBelowHalfTheRate)
{
    struct Case {
        float rate;
        double w; // 2 f / sr, limited to 0.996
    };
    for (const Case c : {Case{44100.0f, 2.0 * 10000.0 / 44100.0}, Case{16000.0f, 0.996}, Case{48000.0f, 2.0 / 48.0}}) {
        qxStreamInfo info;
        setStream(info, c.rate, 256);
        FrequencyShifter fx(nullptr, &info);
        fx.setParameter(F::Freq, c.rate == 48000.0f ? freqValue(1000.0) : 1.0f);
        EXPECT_NEAR(double(fx.phaseIncrement()) / 2147483648.0, c.w, 1e-5) << c.rate;
    }
}

TEST(FrequencyShifter, OscillatorIsANegativeCosineOfThePhase)
{
    double worst = 0.0;
    for (uint64_t n = 0; n < (uint64_t(1) << 32); n += 12345677) {
        const double expected = -std::cos(2.0 * kPi * double(n) / 4294967296.0);
        worst = std::max(worst, std::fabs(double(FrequencyShifter::oscillator(uint32_t(n))) - expected));
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(FrequencyShifter, AModeChangeFadesTheWetPathOutResetsAndFadesBackIn)
{
    auto fx = shifter(F::Up, 100.0);
    StereoRun warm(sine(500.0, kRate, 4096, 0.5), sine(500.0, kRate, 4096, 0.5));
    warm.through(*fx, 256);
    EXPECT_NE(fx->transformer(0).states[0], 0.0f);
    fx->setParameter(F::Mode, modeValue(F::Down));
    float lowest = 1.0f;
    bool changedAboveOnePercent = false;
    int32_t appliedAt = -1;
    for (int32_t b = 0; b < 200; ++b) {
        const float before = fx->mixCurrent();
        StereoRun block(sine(500.0, kRate, 256, 0.5), sine(500.0, kRate, 256, 0.5));
        block.through(*fx, 256);
        if (appliedAt < 0 && fx->appliedMode() == F::Down) {
            appliedAt = b;
            changedAboveOnePercent = before >= 0.01f;
        }
        lowest = std::min(lowest, fx->mixCurrent());
    }
    EXPECT_GT(appliedAt, 0) << "the old mode fades out first";
    EXPECT_FALSE(changedAboveOnePercent);
    EXPECT_LT(lowest, 0.01f);
    EXPECT_NEAR(fx->mixCurrent(), 1.0f, 1e-3) << "and the wet path comes back";
    // Down now: the output moved below the input.
    const Shifted s = measure(*fx, 0, 1000.0, 100.0);
    EXPECT_NEAR(s.down, 0.0, 0.5);
}

TEST(FrequencyShifter, MixZeroPassesTheInput)
{
    auto fx = shifter(F::Up, 100.0);
    fx->setParameter(F::Mix, 0.0f);
    fx->prepare(nullptr);
    const std::vector<float> in = noise(2048, 7);
    StereoRun run(in, in);
    run.through(*fx, 256);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(run.left[i], in[i] + 1e-8f, 1e-7f) << i;
}

} // namespace frequencyshifter_test
