/*
 * Pins the value tables of the curve helpers: clamping to the unit range, the level, send and
 * master gain curves, the modulation depth curves, and the fade and glide timing helpers. Each
 * test lists input and expected rows and runs one check per row, streaming the row's label or
 * input so a failure names its case. Gains and depths are compared within a tolerance, while fades
 * and timing use float equality.
 */
#include "zelCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace curves_test {

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
} // namespace

// Any NaN, of either sign, maps to 0, and negative zero comes back as positive zero.
TEST(Curves, Clamp01HasOneNaNRule)
{
    const struct {
        float in, out;
    } rows[] = {{-1.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f},
                {1.5f, 1.0f},  {kInf, 1.0f},  {-kInf, 0.0f}, {kNaN, 0.0f},  {-kNaN, 0.0f}};
    for (const auto& r : rows) {
        EXPECT_EQ(zel::clamp01(r.in), r.out) << r.in;
        // EXPECT_EQ alone cannot tell -0 from +0 because they compare equal, so the sign bit is
        // checked on its own.
        EXPECT_FALSE(std::signbit(zel::clamp01(r.in))) << r.in << ": never -0";
    }
    // This fails to compile unless clamp01 can run in a constant expression.
    static_assert(zel::clamp01(2.0f) == 1.0f, "usable in constant expressions");
}

// Level needs half the input send needs for the same gain: level reaches unity at half of
// kUnityLevel, send at kUnityLevel itself. Doubling the level input from there quadruples the
// gain, 1 to 4.
TEST(Curves, LevelSendAndMasterGains)
{
    const struct {
        const char* what;
        float (*curve)(float);
        float in, out;
    } rows[] = {
        {"level: unity at 0.7072 x 0.5", zel::levelGain, zel::kUnityLevel * 0.5f, 1.0f},
        {"level: +6 dB at full", zel::levelGain, 0.5f, 2.0f},
        {"level: +12 dB with trim 1", zel::levelGain, zel::kUnityLevel, 4.0f},
        {"level: silent at 0", zel::levelGain, 0.0f, 0.0f},
        {"send: unity at 0.7072", zel::sendGain, zel::kUnityLevel, 1.0f},
        {"send: 2 at full", zel::sendGain, 1.0f, 2.0f},
        {"master: unity at 0.5", zel::masterGain, 0.5f, 1.0f},
        {"master: 4 at full", zel::masterGain, 1.0f, 4.0f},
    };
    // A 2e-3 tolerance, so each row pins the shape of the curve rather than its last bits.
    for (const auto& r : rows)
        EXPECT_NEAR(r.curve(r.in), r.out, 2e-3f) << r.what;
}

TEST(Curves, DepthCurves)
{
    const struct {
        const char* what;
        float (*curve)(float);
        float in, out;
    } rows[] = {
        {"pitch: full up is ln 2", zel::pitchDepth, 1.0f, 0.6931472f},
        {"pitch: full down", zel::pitchDepth, 0.0f, -0.6931472f},
        {"pitch: quarter", zel::pitchDepth, 0.75f, 0.1732868f},
        {"pitch: middle", zel::pitchDepth, 0.5f, 0.0f},
        {"LFO cutoff: zero at the top", zel::lfoCutoffDepth, 1.0f, 0.0f},
        {"LFO cutoff: 0.75", zel::lfoCutoffDepth, 0.75f, 1.6627f},
        {"LFO cutoff: 0.25", zel::lfoCutoffDepth, 0.25f, -1.6627f},
        {"LFO cutoff: middle", zel::lfoCutoffDepth, 0.5f, 0.0f},
        {"filter amount: top", zel::filterAmountDepth, 1.0f, 7.6009f},
        {"filter amount: bottom", zel::filterAmountDepth, 0.0f, -7.6009f},
        {"filter amount: 0.75", zel::filterAmountDepth, 0.75f, 2.1378f},
        {"bipolar: 0", zel::bipolar, 0.0f, -1.0f},
        {"bipolar: 0.75", zel::bipolar, 0.75f, 0.5f},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(r.curve(r.in), r.out, 1e-4f) << r.what;
}

// Every fade row fits factor = 1 / (steps + 1); for example 3 steps gives 1 / 4 = 0.25.
TEST(Curves, FadesAndTiming)
{
    const struct {
        int32_t steps;
        float factor;
    } fades[] = {{0, 1.0f}, {1, 0.5f}, {3, 0.25f}, {127, 1.0f / 128.0f}};
    for (const auto& f : fades)
        EXPECT_FLOAT_EQ(zel::fadeFactor(f.steps), f.factor) << f.steps;

    // Small blocks and a zero block size all give 32 frames over the rate, while a large block
    // gives one over its length.
    const struct {
        float rate;
        int32_t block;
        float step;
    } steps[] = {
        {44100.0f, 512, 32.0f / 44100.0f}, // 1378 samples: three blocks
        {48000.0f, 64, 32.0f / 48000.0f},
        {44100.0f, 8192, 1.0f / 8192.0f}, // at most one block
        {44100.0f, 0, 32.0f / 44100.0f},
    };
    for (const auto& s : steps)
        EXPECT_FLOAT_EQ(zel::fadeStep(s.rate, s.block), s.step) << s.rate << " " << s.block;
    // The 32 and 44100 in the tables above are these constants; pinning them keeps the rows honest
    // if a constant changes.
    EXPECT_EQ(zel::kControlTickFrames, 32);
    EXPECT_EQ(zel::kDefaultSampleRate, 44100.0f);

    // A glide time of zero or less gives a coefficient of 1. Otherwise the expected value uses 32
    // frames over seconds times rate: 0.01 s at 48000 Hz is 480 frames, so 32 / 480.
    const struct {
        float seconds, rate, coefficient;
    } glides[] = {
        {0.0f, 44100.0f, 1.0f},  // no glide: a jump
        {-1.0f, 44100.0f, 1.0f}, // nor for a negative time
        {1.0f, 44100.0f, 1.0f - std::exp(-3.5f * 32.0f / 44100.0f)},
        {0.01f, 48000.0f, 1.0f - std::exp(-3.5f * 32.0f / 480.0f)},
    };
    for (const auto& g : glides)
        EXPECT_FLOAT_EQ(zel::glideCoefficient(g.seconds, g.rate), g.coefficient) << g.seconds;
}

} // namespace curves_test
