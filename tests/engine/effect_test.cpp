/*
 * Unit tests for the base effect: how stream information sets its sample rate, tail length and
 * smoothing step, and how the tail counter decides whether silent input is processed. They also
 * cover how channel counts are packed into process flags, and how the delay-ratio and LFO-rate
 * parameter types print and parse values. Each test builds its own stream information and effects,
 * so no state is carried between tests. A small subclass counts the blocks that the tail rule lets
 * through.
 */
#include "AllocationCounter.h"
#include "Q2Effect.h"
#include "Q2EffectParameterTypes.h"
#include "zelNumberText.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>
#include <string>

namespace effect_test {

using namespace Zel::Q2;
using zelPlugin::kProcessInputSilent;
using zelPlugin::kProcessOutputSilent;

namespace {

void setStream(qxStreamInfo& info, float rate, int32_t block)
{
    info.setSampleRate(rate);
    info.setBlockSize(block);
}

// An effect that follows the tail convention and counts processed blocks.
class TailEffect : public Q2Effect {
public:
    using Q2Effect::Q2Effect;
    // Counts a block only when runTail says it should be processed; the buffers are never read or
    // written, so the tests pass null channel pointers.
    int64_t process(float**, float**, int32_t frames, uint32_t* flags, int32_t) override
    {
        if (runTail(flags, frames))
            ++processed;
        return 0;
    }
    // Blocks let through by runTail since construction; tests compare it before and after each
    // call.
    int processed = 0;
};

// Formats the normalised value x with the type's own text rule into a stack buffer and returns a
// copy.
std::string text(const qxParameterType& type, float x)
{
    char buffer[32];
    type.getValueText(buffer, sizeof buffer, x);
    return buffer;
}

} // namespace

TEST(Effect, StreamInformationSetsRateStepAndTail)
{
    struct Case {
        float rate;
        int32_t block;
        int32_t tail;
        float step;
    };
    // The expected tail is 0.2 s of frames, e.g. 48000 * 0.2 = 9600. The expected step is the
    // smaller of 32/rate and 1/block: at 44100 Hz and 1378 frames, 32/44100 * 1378 is about
    // 0.99995, just under one, so 32/44100 is kept.
    const Case cases[] = {
        {48000.0f, 8192, 9600, 1.0f / 8192.0f}, // 32/48000 * 8192 > 1: one block's worth
        {44100.0f, 16, 8820, 32.0f / 44100.0f},
        {44100.0f, 1378, 8820, 32.0f / 44100.0f}, // 32/44100 * 1378 < 1
        {96000.0f, 4096, 19200, 1.0f / 4096.0f},
    };
    for (const Case& c : cases) {
        qxStreamInfo info;
        setStream(info, c.rate, c.block);
        Q2Effect effect(nullptr, &info);
        EXPECT_EQ(effect.tailLength, c.tail) << c.rate;
        EXPECT_FLOAT_EQ(effect.smoothingStep, c.step) << c.rate << " " << c.block;
        EXPECT_EQ(effect.sampleRate, c.rate);
        EXPECT_FLOAT_EQ(effect.inverseSampleRate, 1.0f / c.rate);
        EXPECT_EQ(effect.tailCounter, 0);
        EXPECT_EQ(effect.getStreamInfo(), &info);
    }
}

TEST(Effect, PrepareWithoutOrWithUnusableStreamInformationKeepsTheRate)
{
    qxStreamInfo info;
    setStream(info, 48000.0f, 8192);
    TailEffect effect(nullptr, &info);
    uint32_t flags = 0;
    // One sounding block (no input-silent flag) loads the counter with the full tail, so the reset
    // done by prepare below can be seen.
    effect.process(nullptr, nullptr, 64, &flags, 0);
    ASSERT_EQ(effect.tailCounter, 9600);

    // Null is accepted and only clears the tail; rate, tail length and the stored stream pointer
    // stay as they were.
    EXPECT_TRUE(effect.prepare(nullptr));
    EXPECT_EQ(effect.tailCounter, 0);
    EXPECT_EQ(effect.sampleRate, 48000.0f);
    EXPECT_EQ(effect.tailLength, 9600);
    EXPECT_EQ(effect.getStreamInfo(), &info);

    qxStreamInfo broken;
    // A zero sample rate is not taken over, so rate and smoothing step keep their 48 kHz,
    // 8192-frame values.
    setStream(broken, 0.0f, 512);
    effect.prepare(&broken);
    EXPECT_EQ(effect.sampleRate, 48000.0f);
    EXPECT_FLOAT_EQ(effect.smoothingStep, 1.0f / 8192.0f);

    // Without any stream information the construction values hold.
    Q2Effect bare(nullptr, nullptr);
    // These match the 44100 Hz row of the first test.
    EXPECT_EQ(bare.sampleRate, 44100.0f);
    EXPECT_EQ(bare.tailLength, 8820);
    EXPECT_FLOAT_EQ(bare.smoothingStep, 32.0f / 44100.0f);
}

TEST(Effect, ChildOfItsParentAndPreparedByTheHostsStreamInformation)
{
    qxStreamInfo info;
    qxDSP parent(nullptr, &info);
    TailEffect effect(&parent, &info);
    EXPECT_EQ(effect.getParent(), &parent);
    // Constructing with a parent registers the effect as that parent's only child.
    EXPECT_EQ(parent.getChildren("").size(), 1u);

    uint32_t flags = 0;
    effect.process(nullptr, nullptr, 64, &flags, 0);
    // Default stream information gives the 44100 Hz tail of 8820 frames.
    EXPECT_EQ(effect.tailCounter, 8820);

    qxStreamInfo other;
    setStream(other, 48000.0f, 8192);
    // Called through the interface base type; the effect adopts the new rate and stream pointer
    // and clears the counter.
    static_cast<zelPlugin::IDSPInterface&>(effect).setStreamInfo(&other);
    EXPECT_EQ(effect.sampleRate, 48000.0f);
    EXPECT_EQ(effect.tailCounter, 0); // an old tail never runs on at a new rate
    EXPECT_EQ(effect.getStreamInfo(), &other);
}

// Sounding input restarts the tail; silent blocks count it off and are still
// processed while it lasts; then the effect reports silence and skips.
TEST(Effect, TailRunsOutAfterTheInputGoesSilent)
{
    qxStreamInfo info;
    setStream(info, 48000.0f, 4096); // tail 9600
    TailEffect effect(nullptr, &info);
    struct Step {
        uint32_t flagsIn;
        bool processed;
        int32_t counter;
        bool outputSilent;
    };
    // Each silent block subtracts 4096: 9600, 5504, 1408, then -2688. The block that takes the
    // counter below zero is still processed, since the counter was still positive when it arrived;
    // the next block is skipped and keeps the output-silent flag. A processed block clears that
    // flag even when the host set it, as the second row shows.
    const Step steps[] = {
        {kProcessInputSilent | kProcessOutputSilent, false, 0, true}, // nothing yet
        {kProcessOutputSilent, true, 9600, false},
        {kProcessInputSilent | kProcessOutputSilent, true, 5504, false},
        {kProcessInputSilent | kProcessOutputSilent, true, 1408, false},
        {kProcessInputSilent | kProcessOutputSilent, true, -2688, false},
        {kProcessInputSilent | kProcessOutputSilent, false, -2688, true},
        {0, true, 9600, false},
    };
    // The whole sequence runs without a heap allocation, so the tail logic allocates nothing per
    // block.
    EXPECT_NO_ALLOCATION({
        for (const Step& s : steps) {
            const int before = effect.processed;
            uint32_t flags = s.flagsIn;
            effect.process(nullptr, nullptr, 4096, &flags, 0);
            EXPECT_EQ(effect.processed - before, s.processed ? 1 : 0);
            EXPECT_EQ(effect.tailCounter, s.counter);
            EXPECT_EQ((flags & kProcessOutputSilent) != 0, s.outputSilent);
        }
    });
}

TEST(Effect, ProcessFlagChannelBits)
{
    struct Case {
        int32_t channels;
        uint32_t bits;
        int32_t decoded;
    };
    // One or two channels set no bits and decode as 2; 3 and 4 set the 4 bit, 5 and 6 add one bit
    // each, and 7 or 8 set the whole mask, which decodes as 8.
    const Case cases[] = {
        {1, 0, 2},
        {2, 0, 2},
        {3, kProcessChannels4, 4},
        {4, kProcessChannels4, 4},
        {5, kProcessChannels4 | kProcessChannels5, 5},
        {6, kProcessChannels4 | kProcessChannels5 | kProcessChannels6, 6},
        {7, kProcessChannelMask, 8},
        {8, kProcessChannelMask, 8},
    };
    for (const Case& c : cases) {
        // Other flags survive, old channel bits do not.
        const uint32_t flags = processFlagsWithChannels(7u | kProcessChannelMask, c.channels);
        EXPECT_EQ(flags, 7u | c.bits) << c.channels;
        EXPECT_EQ(processFlagsChannelCount(flags), c.decoded) << c.channels;
    }
    // A count above 8 sets no channel bits, so 5 comes back unchanged.
    EXPECT_EQ(processFlagsWithChannels(5u, 9), 5u);
    EXPECT_EQ(processFlagsChannelCount(kProcessChannels6), 6); // highest bit counts
    // Decoding ignores lower channel bits once a higher one is set.
    EXPECT_EQ(processFlagsChannelCount(kProcessChannels8 | kProcessChannels4), 8);
}

TEST(DelayRatioType, TextAndParse)
{
    const qxParameterTypeDelayRatio& type = RateTypes::delayRatio();
    // Below the middle the left figure runs from 50 to 100 with x (50 + 100 * 0.25 = 75); above it
    // the right figure falls from 100 to 50 (100 - 100 * 0.25 = 75 at 0.75).
    EXPECT_EQ(text(type, 0.0f), "50:100");
    EXPECT_EQ(text(type, 0.25f), "75:100");
    EXPECT_EQ(text(type, 0.5f), "100:100");
    EXPECT_EQ(text(type, 0.75f), "100:75");
    EXPECT_EQ(text(type, 1.0f), "100:50");
    // The plain value is x scaled by 100.
    EXPECT_FLOAT_EQ(type.getPlainValue(0.3f), 30.0f);

    struct Case {
        const char* text;
        float expected;
    };
    // Ratios parse back onto the same line ("80:100" gives (80 - 50) / 100 = 0.3, "100:80" gives
    // 0.5 + 0.2). A single number is read as the left figure against 100, and out-of-range ratios
    // clamp to 0 or 1. Unreadable or empty text returns the given default 0.42.
    const Case cases[] = {
        {"80:100", 0.3f}, {"100:80", 0.7f}, {"100:100", 0.5f}, {"0:0", 0.0f},  {"abc", 0.42f},
        {"75", 0.25f},    {"100", 0.5f},    {"300:100", 1.0f}, {"10:100", 0.0f}, {"0.05:0.01", 0.05f},
        {"", 0.42f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(type.getValueFromText(c.text, 0.42f), c.expected, 1e-6) << c.text;
}

TEST(LfoRateType, CurveTextAndParse)
{
    const qxParameterTypeLfoRate& rate = RateTypes::effectRate();
    EXPECT_FLOAT_EQ(rate.linearSlope, 1.98f);
    EXPECT_FLOAT_EQ(rate.cubicCoefficient, 64.08f);

    struct Plain {
        float x, value;
        const char* text;
    };
    // The upper half fits 1 + slope * (x - 0.5) + cubic * (x - 0.5)^3: at 0.9 that is 1 + 1.98 *
    // 0.4 + 64.08 * 0.064 = 5.89312. The text shows three significant figures.
    const Plain plains[] = {
        {0.0f, 0.01f, "0.01"}, {0.5f, 1.0f, "1.00"}, {0.9f, 5.89312f, "5.89"}, {1.0f, 10.0f, "10.0"},
    };
    for (const Plain& p : plains) {
        EXPECT_NEAR(rate.getPlainValue(p.x), p.value, 1e-5) << p.x;
        EXPECT_EQ(text(rate, p.x), p.text) << p.x;
    }

    struct Parse {
        const char* text;
        float expected;
        float tolerance;
    };
    // Parsing inverts the curve only approximately, so "10" lands just above 1 and "1" just above
    // 0.5. Text far outside the range, such as 0.001 or 20, gives exactly 0 or 1, and unreadable
    // text gives the default 0.3.
    const Parse parses[] = {
        {"0.5", 0.2474747f, 1e-6f}, {"0.001", 0.0f, 0.0f},   {"20", 1.0f, 0.0f},   {"10", 1.0002985f, 1e-5f},
        {"1", 0.5001074f, 1e-5f},   {"5.89312", 0.9f, 1e-4f}, {"abc", 0.3f, 0.0f},
    };
    for (const Parse& p : parses)
        EXPECT_NEAR(rate.getValueFromText(p.text, 0.3f), p.expected, p.tolerance) << p.text;
}

TEST(LfoRateType, InstancesInUse)
{
    struct Case {
        const qxParameterTypeLfoRate* type;
        float min, max, slope, cubic;
        const char* unit;
    };
    // Each expected cubic equals 8 * (max - 1 - slope / 2), which makes the upper half reach max
    // at 1: for the fast rate, 8 * (100 - 1 - 0.99) = 784.08.
    const Case cases[] = {
        {&RateTypes::effectRate(), 0.01f, 10.0f, 1.98f, 64.08f, "Hz"},
        {&RateTypes::wowRate(), 0.1f, 20.0f, 1.8f, 144.8f, "Hz"},
        {&RateTypes::modulatorRate(), 0.01f, 20.0f, 1.98f, 144.08f, "Hz"},
        {&RateTypes::modulatorTime(), 0.0f, 10.0f, 2.0f, 64.0f, "s"},
        {&RateTypes::fastRate(), 0.01f, 100.0f, 1.98f, 784.08f, "Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        EXPECT_FLOAT_EQ(c.type->linearSlope, c.slope);
        EXPECT_NEAR(c.type->cubicCoefficient, c.cubic, 1e-3);
        EXPECT_STREQ(c.type->unit, c.unit);
        // The curve passes through min, 1 and max.
        EXPECT_NEAR(c.type->getPlainValue(0.0f), c.min, 1e-5);
        EXPECT_NEAR(c.type->getPlainValue(0.5f), 1.0f, 1e-6);
        EXPECT_NEAR(c.type->getPlainValue(1.0f), c.max, 1e-3);
        // Parsing a shown value comes back to it.
        for (float x : {0.1f, 0.3f, 0.6f, 0.8f, 0.95f}) {
            char buffer[32];
            // Six decimals are printed so the parse sees nearly the exact plain value; the 2e-3
            // tolerance allows for the approximate inversion.
            zel::snprintfC(buffer, sizeof buffer, "%.6f", double(c.type->getPlainValue(x)));
            EXPECT_NEAR(c.type->getValueFromText(buffer, 0.0f), x, 2e-3) << buffer;
        }
    }
}

} // namespace effect_test
