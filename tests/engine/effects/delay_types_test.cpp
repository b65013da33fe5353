/*
 * Tests the delay parameter types' display and parsing, the note lists behind tempo-synced delays,
 * and the delay curve helpers. Free times map x through 1 + 3999 * x squared onto milliseconds and
 * switch to seconds once the rounded value reaches 1000. The half-shown types display, and parse,
 * half of that plain value. Note lists turn x into an option index by rounding to the nearest of
 * count - 1 even steps, and an option into frames from a quarter-note length.
 */
#include "DelayCurves.h"
#include "DelayTimeTypes.h"
#include "qxSharedTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace delay_types_test {

using namespace Zel::Q2;

namespace {

// Both helpers format into a local 32-byte buffer and return it as a std::string, so the text
// outlives the buffer.
std::string valueText(const qxParameterType& type, float x)
{
    char text[32];
    type.getValueText(text, sizeof text, x);
    return text;
}

std::string unitText(const qxParameterType& type, float x)
{
    char text[32];
    type.getUnitText(text, sizeof text, x);
    return text;
}

// x whose squared plain value on 1..4000 is v.
float atPlain(float v) { return std::sqrt((v - 1.0f) / 3999.0f); }

} // namespace

TEST(DelayTimeTypes, FreeTimeShowsMillisecondsThenSeconds)
{
    const qxParameterTypeDelayTime& type = DelayTypes::delayTime();
    struct Case {
        float x;
        const char* value;
        const char* unit;
    };
    // Worked value: 0.3532 squared is about 0.12475, times 3999 plus 1 is about 499.9 ms, shown as
    // "500". The atPlain pair shows the unit changing where rounding to whole milliseconds reaches
    // 1000.
    const Case cases[] = {
        {0.3532f, "500", "ms"},
        {0.5f, "1.00", "s"},          // 1000.75 ms
        {atPlain(999.6f), "1.00", "s"},
        {atPlain(999.4f), "999", "ms"},
        {0.0f, "1", "ms"},
        {1.0f, "4.00", "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(valueText(type, c.x), c.value);
        EXPECT_EQ(unitText(type, c.x), c.unit);
    }
    // A separate type object for DynamicDelay must format the same way as the shared free time.
    EXPECT_EQ(valueText(ModuleTypes::dynamicDelayTime(), 0.3532f), "500") << "DynamicDelay's own object";
}

TEST(DelayTimeTypes, HalfShownTimeShowsHalfThePlainValue)
{
    const ParameterInfoDelayTime& type = DelayTypes::finalDelayTime();
    struct Case {
        float x;
        const char* value;
        const char* unit;
    };
    // Worked value: 0.44 gives a plain time of 775.2 ms, shown as half, 387.6, rounded to "388".
    // Plain 3.2 ms shows 1.6, rounded to "2". Plain 1999 ms shows 999.5, which rounds up into
    // "1.00 s".
    const Case cases[] = {
        {0.0f, "1", "ms"},              // 0.5 ms
        {atPlain(2.9f), "1", "ms"},     // below 3 ms always "1"
        {atPlain(3.2f), "2", "ms"},
        {0.44f, "388", "ms"},           // plain 775.2 ms
        {atPlain(1998.0f), "999", "ms"},
        {atPlain(1999.0f), "1.00", "s"},
        {1.0f, "2.00", "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(valueText(type, c.x), c.value);
        EXPECT_EQ(unitText(type, c.x), c.unit);
    }
    char both[32];
    type.getValueAndUnitText(both, sizeof both, 0.44f);
    EXPECT_STREQ(both, "388 ms");
}

// The typed number is the shown half, so typing "1500" must land on a plain time of 3000 ms.
TEST(DelayTimeTypes, HalfShownTimeTakesTheShownNumberAsTyped)
{
    const ParameterInfoDelayTime& type = DelayTypes::dovrinDelayTime();
    for (const char* typed : {"388", "500", "120", "1500"}) {
        SCOPED_TRACE(typed);
        const float x = type.getValueFromText(typed, 0.3f);
        EXPECT_NEAR(0.5f * type.getPlainValue(x), std::stof(typed), 0.01f);
    }
    // Typed values outside the range clamp x to 0..1. Text without a number returns the fallback
    // passed in, here 0.3.
    EXPECT_FLOAT_EQ(type.getValueFromText("9000", 0.3f), 1.0f) << "limited to the range";
    EXPECT_FLOAT_EQ(type.getValueFromText("0", 0.3f), 0.0f);
    EXPECT_FLOAT_EQ(type.getValueFromText("fast", 0.3f), 0.3f) << "no number keeps the value";
}

TEST(DelayNoteLists, OptionsValuesAndBoundaries)
{
    struct Case {
        const DelayNoteList* list;
        const qxParameterTypeString* type;
        int32_t count;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {&DelayNotes::quarters(), &DelayTypes::delayNotes(), 17, "16", "8/4"},
        {&DelayNotes::eighths(), &DelayTypes::finalDelayNotes(), 20, "32", "8/4"},
        {&DelayNotes::divisors(), &DelayTypes::diffuserDelayNotes(), 17, "1/64", "4/4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.list->count, c.count);
        int32_t options = 0;
        const char* const* texts = c.type->getStrings(&options);
        ASSERT_EQ(options, c.count);
        EXPECT_STREQ(texts[0], c.first);
        EXPECT_STREQ(texts[c.count - 1], c.last);
        // The option boundaries lie halfway between option positions. With 17 options there are 16
        // steps, and the first boundary is at 0.5 / 16 = 0.03125.
        const int32_t steps = c.count - 1;
        EXPECT_EQ(c.list->index(0.0f), 0);
        EXPECT_EQ(c.list->index(1.0f), steps);
        for (int32_t i = 0; i < steps; ++i) {
            const float boundary = (float(i) + 0.5f) / float(steps);
            EXPECT_EQ(c.list->index(boundary - 1e-5f), i);
            EXPECT_EQ(c.list->index(boundary + 1e-5f), i + 1);
            // At each exact option position the list's index must agree with the string type's own
            // getIndex.
            EXPECT_EQ(c.list->index(float(i) / float(steps)), c.type->getIndex(float(i) / float(steps)));
        }
        // Inputs outside 0..1 clamp to the first or the last option.
        EXPECT_EQ(c.list->index(-1.0f), 0);
        EXPECT_EQ(c.list->index(2.0f), steps);
    }
    // These exact comparisons pin the stored multipliers, including the six-digit rounded divisor
    // values.
    EXPECT_EQ(DelayNotes::quarters().values[1], 0.33333334f);
    EXPECT_EQ(DelayNotes::eighths().values[10], 8.0f / 3.0f);
    EXPECT_EQ(DelayNotes::divisors().values[9], 1.333333f);
    EXPECT_EQ(DelayNotes::divisors().values[12], 0.666667f);
    EXPECT_EQ(DelayNotes::divisors().values[15], 0.333333f);
}

TEST(DelayNoteLists, SyncedSamplesFollowTheListUnit)
{
    // At 120 bpm a quarter note lasts 0.5 s, which is 24000 frames at 48 kHz.
    const double q = 24000.0; // 120 bpm at 48 kHz
    struct Case {
        const DelayNoteList* list;
        int32_t option;
        float frames;
    };
    // Each list uses its own unit. For quarters, option 1 is a third of a quarter (8000 frames).
    // For eighths, option 9 is a whole quarter. For divisors, "1/64" is a sixteenth of a quarter
    // (1500 frames).
    const Case cases[] = {
        {&DelayNotes::quarters(), 6, 24000.0f},   // "4": one quarter
        {&DelayNotes::quarters(), 16, 192000.0f}, // "8/4"
        {&DelayNotes::quarters(), 1, 8000.0f},    // "8T"
        {&DelayNotes::eighths(), 9, 24000.0f},    // "1" is a quarter note
        {&DelayNotes::eighths(), 8, 18000.0f},    // "8D"
        {&DelayNotes::eighths(), 19, 192000.0f},  // "8/4"
        {&DelayNotes::divisors(), 6, 9000.0f},    // "1/16D"
        {&DelayNotes::divisors(), 16, 96000.0f},  // "4/4"
        {&DelayNotes::divisors(), 0, 1500.0f},    // "1/64"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_NEAR(c.list->samples(q, c.option), c.frames, c.frames * 1e-6f);
    }
}

TEST(DelayCurves, SyncedDelaysAreHalvedUntilTheyFitAndBadTemposAreRefused)
{
    // "8/4" at 60 bpm is 8 * 48000 = 384000 frames. Passing 384000 as the line size lets the delay
    // fit at 192000, half of its starting value.
    float v = 8.0f * 48000.0f; // "8/4" at 60 bpm
    ASSERT_TRUE(fitInterleavedDelay(v, 2 * 192000));
    EXPECT_EQ(v, 192000.0f) << "the whole four-second line";
    // A 1.51 s line holds 72480 frames. 192000 halves to 96000, still too long, then to 48000,
    // which fits.
    float d = 4.0f * 48000.0f; // "4/4" at 60 bpm in a 1.51 s line
    ASSERT_TRUE(fitOneAndAHalfDelay(d, int32_t(1.51f * 48000.0f)));
    EXPECT_EQ(d, 48000.0f) << "halved twice";
    float free = 1000.0f;
    // A line size of 0 reports success and leaves the value unchanged.
    EXPECT_TRUE(fitInterleavedDelay(free, 0)) << "no line yet fits anything";
    EXPECT_EQ(free, 1000.0f);

    // Infinite, NaN, zero and negative delays are refused by both fit helpers.
    for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.0f, -5.0f}) {
        SCOPED_TRACE(bad);
        float a = bad, b = bad;
        EXPECT_FALSE(fitInterleavedDelay(a, 1000));
        EXPECT_FALSE(fitOneAndAHalfDelay(b, 1000));
    }
}

TEST(DelayCurves, OnePoleRuleAndRatioDeadZone)
{
    EXPECT_EQ(onePoleCoefficient(0.0f), 0.0f);
    const float f = 1000.0f / 48000.0f;
    // f = 1000 / 48000 is about 0.0208. The coefficient must equal this polynomial exactly, while
    // the next check only needs it near the exponential form.
    EXPECT_FLOAT_EQ(onePoleCoefficient(f), f * (6.2831855f + 17.7f * (f * f - f)));
    // Close to 1 - exp(-2 pi f) where the cuts are used.
    EXPECT_NEAR(onePoleCoefficient(f), 1.0f - std::exp(-6.2831855f * f), 2e-3f);

    // Ratios from 0.495 to about 0.5049 snap to exactly 0.5. Outside that zone the mapping stays
    // continuous and keeps the endpoints 0 and 1.
    EXPECT_EQ(delayRatioDeadZone(0.495f), 0.5f);
    EXPECT_EQ(delayRatioDeadZone(0.5049f), 0.5f);
    EXPECT_FLOAT_EQ(delayRatioDeadZone(0.0f), 0.0f);
    EXPECT_NEAR(delayRatioDeadZone(1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(delayRatioDeadZone(0.4949f), 0.5f, 2e-4f) << "continuous at the edge";

    // For a delay of 1000, ratio 0.5 gives offsets of 2000 and 1999. Ratio 0 halves the left
    // offset, and ratio 1 halves the right.
    const StereoOffsets equal = stereoDelayOffsets(1000.0f, 0.5f);
    EXPECT_EQ(equal.left, 2000);
    EXPECT_EQ(equal.right, 1999);
    const StereoOffsets leftHalf = stereoDelayOffsets(1000.0f, 0.0f);
    EXPECT_EQ(leftHalf.left, 1000);
    EXPECT_EQ(leftHalf.right, 1999);
    const StereoOffsets rightHalf = stereoDelayOffsets(1000.0f, 1.0f);
    EXPECT_EQ(rightHalf.left, 2000);
    EXPECT_EQ(rightHalf.right, 999);
}

} // namespace delay_types_test
