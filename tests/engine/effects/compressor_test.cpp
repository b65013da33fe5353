/*
 * Tests for the Compressor: its parameter table and ratio text type, the Design values derived
 * from parameters, the knee curve and gain table, processing results and the meter. Notes captures
 * value-change notifications so the test can see how Mode rewrites Punch and Adapt. meter reads
 * the "metr" property, and targetGain is checked directly on a hand-made table. Processing is run
 * through StereoRun or by direct process calls with silence flags, and one test checks that
 * process allocates nothing.
 */
#include "AllocationCounter.h"
#include "Compressor.h"
#include "EffectSignals.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace compressor_test {

using namespace Zel::Q2;
using namespace effecttest;
namespace P = Zel::Q2::CompressorParameters;
using zelPlugin::kProcessInputSilent;
using zelPlugin::kProcessOutputSilent;

namespace {

using Rig = EffectRig<Compressor>;

// Records kind-1 notifications.
class Notes : public qxObserver {
public:
    // Keeps a pointer to the test's vector, so the vector must outlive the observer.
    explicit Notes(std::vector<std::pair<int32_t, float>>* seen) : seen(seen) {}
    void notify(qxDSP*, int32_t code, int32_t index, float value, void*, int32_t) override
    {
        if (code == kValueChanged)
            seen->push_back({index, value});
    }
    std::vector<std::pair<int32_t, float>>* seen;
};

float meter(Compressor& c)
{
    int32_t size = 0;
    const void* data = c.getProperty(zel::fourCC("metr"), &size);
    EXPECT_EQ(size, 4);
    float v = 0.0f;
    // Copies four bytes out of the property buffer rather than reading it through a cast pointer.
    std::memcpy(&v, data, 4);
    return v;
}

} // namespace

TEST(Compressor, Table)
{
    const float nan = NAN;
    const Row rows[] = {
        {P::Mode, "Mode", "Mode", 0.0f, nan, nan, 3, nullptr, 2},
        {P::Knee, "Knee", "Knee", 0.5f, -100.0f, 100.0f, 0, "%", 0},
        {P::Threshold, "Threshold", "Threshold", 0.5f, -40.0f, 0.0f, 0, "dB", 0},
        {P::Ratio, "Ratio", "Ratio", 0.505f, 1.0f, 100.0f, 0, nullptr, 0},
        {P::Attack, "Attack", "Attack", 0.5f, 0.00001f, 0.1f, 0, "s", 0},
        {P::Release, "Release", "Release", 0.5f, 0.01f, 10.0f, 0, "s", 0},
        {P::LowSens, "LowSens", "Low Sens", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
        {P::HighSens, "HighSens", "High Sens", 0.5f, -12.0f, 12.0f, 0, "dB", 0},
        {P::Output, "Output", "Output", 0.5f, -20.0f, 20.0f, 0, "dB", 0},
        {P::Punch, "Punch", "Punch", 0.5f, 0.0f, 100.0f, 0, "%", 0},
        {P::Adapt, "Adapt", "Adapt", 0.0f, 0.0f, 100.0f, 0, "%", 0},
        {P::AdaptRate, "AdaptRate", "Adapt Rate", 0.33f, 0.0f, 100.0f, 0, "%", 0},
    };
    // A fresh compressor starts in the Peak mode, whose preset values differ from the row
    // defaults.
    Rig r;
    // The "Peak" presets overwrite the stored Punch and Adapt.
    EXPECT_FLOAT_EQ(r.fx->getParameter(P::Punch), 0.0f);
    EXPECT_FLOAT_EQ(r.fx->getParameter(P::Adapt), 0.75f);
    r.fx->setParameter(P::Punch, 0.5f);
    // Setting Punch and Adapt back to their row defaults lets expectTable compare every default.
    r.fx->setParameter(P::Adapt, 0.0f);
    expectTable(*r.fx, rows, P::Count, P::PublicCount, "Compressor");
}

TEST(Compressor, RatioTypeShowsAndParsesRatios)
{
    Rig r;
    const qxParameterType* type = r.fx->getParameterDescriptor(P::Ratio)->type;
    struct Case {
        float x;
        const char* text;
    };
    // The cases fit ratio = 1 / (1 - 0.99 x): 0.505 gives 2.0, 0.9 gives 9.17, shown as 9.2, and
    // 0.95 gives 16.8, shown as 17.
    for (const Case c : {Case{0.0f, "1.0:1"}, Case{0.505f, "2.0:1"}, Case{0.9f, "9.2:1"}, Case{0.95f, "17:1"}}) {
        char text[16];
        type->getValueText(text, sizeof text, c.x);
        EXPECT_STREQ(text, c.text) << c.x;
    }
    // Parsing reverses that mapping: 4:1 gives (1 - 1/4) / 0.99.
    EXPECT_FLOAT_EQ(type->getValueFromText("4", 0.0f), 0.75f * 1.010101f);
    // Ratios below 1 clamp to 0 and ratios past the 100 maximum clamp to 1.
    EXPECT_EQ(type->getValueFromText("0.5", 0.3f), 0.0f);
    EXPECT_EQ(type->getValueFromText("500", 0.3f), 1.0f);
    EXPECT_NEAR(type->getValueFromText("x", 0.505f), 0.505f, 1e-4) << "no number: the current value";
}

TEST(Compressor, DefaultsGiveThresholdFactorAndKneeCurve)
{
    Rig r;
    const Compressor::Design& d = r.fx->design();
    // Twice the 6309.575 base seen in the mode test, which is the Peak scale.
    EXPECT_NEAR(d.thresholdFactor, 12619.15f, 12619.15f * 1e-6f);
    EXPECT_FALSE(d.opto);
    EXPECT_FALSE(d.sidechainFilter);
    // Knee 0.5: row 1 with fraction 0.9995 towards row 2; ratio 0.505.
    const float row1[17] = {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0};
    const float row2[17] = {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const float* curve = r.fx->curveDb();
    for (int i = 0; i < 17; ++i) {
        // Curve points run from -18 dB in 3 dB steps, so the 17th is +30 dB.
        const float input = -18.0f + 3.0f * float(i);
        const float q = row1[i] + (row2[i] - row1[i]) * 0.9995f;
        EXPECT_NEAR(curve[i], input + (q - input) * 0.505f, 1e-4) << i;
        // The gain is the curve's level change, to within 0.4 % of its dB.
        const float dB = curve[i] - input;
        EXPECT_NEAR(20.0f * std::log10(d.gains[i]), dB, 0.004f * std::fabs(dB) + 1e-4f) << i;
    }
    // At +30 dB the knee output is 0, so 30 + (0 - 30) * 0.505 = 14.85.
    EXPECT_NEAR(curve[16], 14.85f, 1e-4);
    int32_t size = 0;
    EXPECT_EQ(r.fx->getProperty(13, &size), curve);
    // 17 floats at 4 bytes each make 68 bytes.
    EXPECT_EQ(size, 68);
    EXPECT_EQ(r.fx->getProperty(zel::fourCC("KNEE"), &size), curve);
    EXPECT_EQ(r.fx->getProperty(14, &size), nullptr);
    EXPECT_EQ(size, 0);
    // The extrapolated entries continue the last step.
    for (int j = 17; j < 32; ++j)
        EXPECT_NEAR(d.gains[j], d.gains[16] * std::pow(d.gains[16] / d.gains[15], float(j - 16)), 1e-6) << j;
}

TEST(Compressor, QuietSinePassesUnchanged)
{
    Rig r;
    // Amplitude 0.01 stays below the curve's action, so the output is bit-exact and the meter
    // stays at 1.
    const std::vector<float> x = sine(997.0, 44100.0, 22050, 0.01); // -40 dBFS
    StereoRun run(x, x);
    run.through(*r.fx, 512);
    EXPECT_EQ(run.left, x);
    EXPECT_EQ(run.right, x);
    EXPECT_EQ(meter(*r.fx), 1.0f);
}

TEST(Compressor, LoudSineIsCompressedAndTheMeterShowsIt)
{
    Rig r;
    const std::vector<float> x = sine(997.0, 44100.0, 44100, 1.0);
    StereoRun run(x, x);
    run.through(*r.fx, 512);
    // Measures over the second half so that the attack has settled.
    const double gain = amplitudeAt(run.left, 997.0, 44100.0, 22050);
    EXPECT_LT(gain, 0.5);
    EXPECT_GT(gain, 0.05);
    const float reading = meter(*r.fx);
    EXPECT_LT(reading, 0.5f);
    // The property returns the stored reading, so reading it twice without a block in between
    // gives the same value.
    EXPECT_EQ(meter(*r.fx), reading) << "no block in between: the same reading";
}

TEST(Compressor, ModesSetAndNotifyPunchAndAdapt)
{
    struct Case {
        float x;
        float punch, adapt;
        bool opto;
        float thresholdScale;
    };
    const Case cases[] = {
        {1.0f, 0.1f, 0.25f, true, 4.0f},  // Opto
        {0.0f, 0.0f, 0.75f, false, 2.0f}, // Peak
        {0.5f, 0.4f, 0.0f, false, 2.0f},  // RMS
    };
    for (const Case& c : cases) {
        Rig r;
        std::vector<std::pair<int32_t, float>> seen;
        r.fx->setObserver(new Notes(&seen));
        r.fx->setParameter(P::Mode, c.x);
        // Mode notifies itself first, then Punch, then Adapt.
        const std::vector<std::pair<int32_t, float>> expected = {{P::Mode, c.x}, {P::Punch, c.punch}, {P::Adapt, c.adapt}};
        EXPECT_EQ(seen, expected) << c.x;
        const Compressor::Design& d = r.fx->design();
        EXPECT_EQ(d.opto, c.opto);
        EXPECT_NEAR(d.thresholdFactor, 6309.575f * c.thresholdScale, 0.01 * c.thresholdScale) << c.x;
        // Only RMS, at 0.5, uses a 1000/44100 detector coefficient; the other modes use 1.
        EXPECT_FLOAT_EQ(d.detectorCoefficient, c.x == 0.5f ? 1000.0f / 44100.0f : 1.0f);
        EXPECT_FLOAT_EQ(d.adaptAmount, c.adapt);
        EXPECT_FLOAT_EQ(d.punchCoefficient, 1.0f - std::exp(-std::exp(8.0f - 8.0f * c.punch) / 44100.0f));
    }
}

TEST(Compressor, CoefficientsFromTheirParameters)
{
    Rig r;
    r.fx->setParameter(P::Attack, 0.005f);
    // Attack values below 0.01 make the gain jump straight to its target.
    EXPECT_EQ(r.fx->design().attackCoefficient, 1.0f) << "below 0.01 the gain follows at once";
    r.fx->setParameter(P::Attack, 0.5f);
    EXPECT_FLOAT_EQ(r.fx->design().attackCoefficient, 1.0f - std::exp(-std::exp(7.0f) / 44100.0f));
    r.fx->setParameter(P::Output, 1.0f);
    // Output 1.0 is +20 dB, a factor of 10.
    EXPECT_NEAR(r.fx->design().outputTarget, 10.0f, 1e-4);

    struct Case {
        float low, high;
        bool filter;
    };
    // Sensitivity values are sqrt((1 + amount) / 4), so 0.5 is amount 0; the cases show that 0.03
    // leaves the sidechain filter off, while 0.06 or 0.3 (amount -0.64) switch it on.
    const float plus3 = std::sqrt(1.03f / 4.0f); // amount +0.03
    const float plus6 = std::sqrt(1.06f / 4.0f);
    for (const Case c : {Case{0.5f, 0.5f, false}, Case{plus3, 0.5f, false}, Case{0.5f, plus6, true},
                         Case{0.3f, 0.5f, true}}) {
        r.fx->setParameter(P::LowSens, c.low);
        r.fx->setParameter(P::HighSens, c.high);
        EXPECT_EQ(r.fx->design().sidechainFilter, c.filter) << c.low << " " << c.high;
    }
}

TEST(Compressor, RatioZeroMeansNoCompressionWhateverTheKnee)
{
    for (float knee : {0.0f, 0.5f, 1.0f, 1.7f, -3.0f}) {
        Rig r;
        r.fx->setParameter(P::Knee, knee); // outside 0..1: the nearest row
        r.fx->setParameter(P::Ratio, 0.0f);
        for (float g : r.fx->design().gains)
            EXPECT_EQ(g, 1.0f) << knee;
    }
    // Ratio 1 with the hard knee: the curve is the knee row itself.
    Rig hard;
    // 2 / 3.999 times 3.999 lands exactly on row 2, whose entries from index 6 onwards are 0 dB.
    hard.fx->setParameter(P::Knee, 2.0f / 3.999f);
    hard.fx->setParameter(P::Ratio, 1.0f);
    for (int i = 6; i < 17; ++i)
        EXPECT_NEAR(hard.fx->curveDb()[i], 0.0f, 1e-5) << i;
}

TEST(Compressor, TargetGainInterpolatesTheTableByOctaves)
{
    float G[32];
    for (int i = 0; i < 32; ++i)
        G[i] = 1.0f / float(i + 1);
    struct Case {
        float w;
        float expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // w = 2^(k+1) gives G[k] exactly; w = 3 lies between G[1] and G[0], and past 2^31 the index
    // stays at 30.
    const Case cases[] = {
        {0.5f, 1.0f},
        {2.0f, 1.0f},                 // G[0] territory: w <= 2 gives 1
        {4.0f, G[1]},                 // 2^(k+1) gives G[k]
        {3.0f, G[1] + (G[0] - G[1]) * 1.5f * 0.5f * 0.5f},
        {std::ldexp(1.0f, 31), G[30]},
        {std::ldexp(1.5f, 40), G[31] + (G[30] - G[31]) * 1.5f * 0.5f * 0.5f}, // k stays 30
        {inf, G[31]},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Compressor::targetGain(G, c.w), c.expected) << c.w;
    const float fromNan = Compressor::targetGain(G, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(fromNan, G[31]) << "the index stays inside the table";
}

TEST(Compressor, SilenceAfterTheTailReleasesTheGainForTheBlock)
{
    Rig r;
    const float release = r.fx->design().releaseCoefficient;
    struct Case {
        float before, after;
    };
    const Case cases[] = {
        {0.5f, 1.0f - std::pow(1.0f - release, 441.0f) * 0.5f},
        {0.995f, 1.0f},
    };
    for (const Case& c : cases) {
        r.fx->setCurrentGain(c.before);
        std::vector<float> l(441, 7.0f), rr(441, 7.0f);
        float* channels[2] = {l.data(), rr.data()};
        // With the input flagged silent, the buffers of 7.0 are never read or written, yet the
        // gain still releases over the block.
        uint32_t flags = kProcessInputSilent;
        r.fx->process(channels, channels, 441, &flags, 0);
        EXPECT_TRUE(flags & kProcessOutputSilent);
        EXPECT_EQ(l[0], 7.0f) << "outputs left alone";
        EXPECT_NEAR(r.fx->currentGain(), c.after, 1e-6) << c.before;
        EXPECT_NEAR(meter(*r.fx), c.after, 1e-6) << "the meter takes the gain";
    }
}

TEST(Compressor, ProcessAllocatesNothing)
{
    Rig r;
    r.fx->setParameter(P::LowSens, 0.9f);
    std::vector<float> l(512, 0.9f), rr(512, -0.9f);
    float* channels[2] = {l.data(), rr.data()};
    // Each of the 12 blocks changes parameter i to 0.6 first, so every Design update runs inside
    // the check; the last block also takes the silent path.
    EXPECT_NO_ALLOCATION({
        for (int i = 0; i < 12; ++i) {
            r.fx->setParameter(i, 0.6f);
            uint32_t flags = i == 11 ? kProcessInputSilent : 0u;
            r.fx->process(channels, channels, 512, &flags, 0);
        }
    });
}

} // namespace compressor_test
