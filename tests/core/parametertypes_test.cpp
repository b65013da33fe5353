/*
 * Checks the parameter types that turn a normalized value x in 0..1 into shown value and unit
 * texts, plain values, integer indexes and steps, and that read typed text back into x. A fixed
 * set of type objects is built once and shared by table-driven cases. checkTexts and checkParses
 * run each case with the process-wide middle-C octave set by a scoped guard that restores it
 * afterwards. Later tests feed every type extreme floats, cut buffers, a decimal-comma locale and
 * an allocation-counting scope. They expect results inside the range, no bytes past the given
 * size, point-decimal number text and no allocation.
 */
#include "AllocationCounter.h"
#include "qxParameterType.h"
#include "qxParameterTypeLin_dB.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace parametertypes_test {

namespace {

// The types the cases below run on.
const qxParameterTypeFloat bipolar("%+.0f", "%", -100, 100);
// The minimum is above the maximum, so x=0 shows 100 and x=1 shows -100, and low typed numbers
// give high x.
const qxParameterTypeFloat inverted("%.0f", nullptr, 100, -100);
// The minimum is 0, so "+0" at x=0 keeps its sign, unlike bipolar at its centre.
const qxParameterTypeFloat signedPositive("%+.0f", nullptr, 0, 10);
// The minimum equals the maximum, so there is no span; a typed "7" is expected to give x=0.
const qxParameterTypeFloat flat("%.0f", nullptr, 5, 5);
const qxParameterTypeCutBoost cutBoost("%+.1f", "dB", -20, 20);
const qxParameterTypeSquared squared("%.1f", "cents", 0, 100);
const qxParameterTypeBiSquared biSquared("%+.1f", "cents", -100, 100);
// The last argument is log2(10). At x=0.5 the plain value is 1000 * 0.5^3.3219 = 1000 * 0.1 = 100.
const qxParameterTypePower power("%.0f", "%", 0, 1000, 3.321928f);
// Exponential from 20 Hz to 20000 Hz, a ratio of 1000: plain = 20 * 1000^x. So x=0.5 gives 20 *
// 31.62 = 632 Hz, and from 1000 Hz on the text switches to kHz.
const qxParameterTypeExp hertz(20, 20000, "Hz", nullptr);
const qxParameterTypeExp seconds(0.01f, 10, "s", nullptr);
const qxParameterTypeExp fadeOut(0.001f, 1, "s", nullptr);
const qxParameterTypeExp farads(1e-12f, 1e-9f, "F", nullptr);
// The unit is null and the fourth argument is a format. The value text is "* 1.0" at x=0, and the
// unit text is empty.
const qxParameterTypeExp ratio(1, 240, nullptr, "* %.1f");
// From 0.1 s to 7 s, a ratio of 70. The expected x for a time t is ln(t/0.1)/ln(70).
const qxParameterTypeSec times(nullptr, nullptr, 0.1f, 7);
// The extra 0.5 argument changes the low end: x=0.01 gives 5 ms (plain 0.005), and x=0.021 gives
// 109 ms.
const qxParameterTypeSec linearTimes(nullptr, nullptr, 0.1f, 7, 0.5f);
const qxParameterTypeSec longTimes(nullptr, nullptr, 1, 5000);
// Level in dB with "-Inf" shown at the bottom. The cases fit plain = 12 + 40*log10(x): x=0.1 gives
// -28, x=0.5 gives -0.04, and typed "0" gives x = 10^-0.3. Values below -100 give x=0.
const qxParameterTypedB level("%+.1f", "dB", -100, 12, "-Inf");
// Send level with plain = 20*log10(x) and 0 dB at x=1. For example, 0.5 gives -6.0 and 2e-5 gives
// -94.0, while 5e-6 (about -106 dB) is shown as -Inf.
const Zel::Q2::qxParameterTypeLin_dB sendLevel("%+.1f", "dB", -100, 0, "-Inf");
const qxParameterTypePan pan("LCR", nullptr, 0, 200);
// The index runs from the offset -12 over 24 steps, up to +12, and the last argument 12 is the
// coarse step size. Index i maps to x = (i + 12)/24, so "+5" gives 17/24.
const qxParameterTypeInt semitones("%+d", "semi", -12, 24, 12);
const qxParameterTypeOnOff onOff("%d", nullptr, 0, 1, 1);
// Eight steps from index 0, which shows "Off"; x=0.375 is index 3.
const qxParameterTypeOff123 off123("Off", nullptr, 0, 8, 1);
// Indexes 0..127 with a coarse step of 10. x=60/127 is index 60, named C3 when the middle-C octave
// is 3, C4 when it is 4, and shown as the bare number 60 when it is 0.
const qxParameterTypeNote note("%s%d", nullptr, 0, 127, 10);
// The offset -1 adds an index below 0, shown "-", so there are 128 steps.
const qxParameterTypeNote noteFromMinusOne("%s%d", nullptr, -1, 128, 10);
// The options are split on '|', and the step count is the option count minus one.
const qxParameterTypeString lowNormalHigh("Low|Normal|High");
const qxParameterTypeString lowLower("Low|Lower");
const qxParameterTypeString filterModes("HQ LP24|HQ LP12");

// Every type above appears once, so the range, buffer and allocation tests reach each kind.
const qxParameterType* const allTypes[] = {&bipolar, &inverted, &signedPositive, &flat, &cutBoost, &squared,
                                           &biSquared, &power, &hertz, &seconds, &fadeOut, &farads, &ratio, &times,
                                           &linearTimes, &longTimes, &level, &sendLevel, &pan, &semitones, &onOff,
                                           &off123, &note, &noteFromMinusOne, &lowNormalHigh, &lowLower,
                                           &filterModes};

// Each helper writes into a local buffer and returns it as a std::string, so cases compare plain
// strings.
std::string valueText(const qxParameterType& t, float x)
{
    char buf[64];
    t.getValueText(buf, sizeof buf, x);
    return buf;
}

std::string unitText(const qxParameterType& t, float x)
{
    char buf[64];
    t.getUnitText(buf, sizeof buf, x);
    return buf;
}

std::string fullText(const qxParameterType& t, float x)
{
    // Larger than the other helpers' buffers, since it holds value and unit together.
    char buf[128];
    t.getValueAndUnitText(buf, sizeof buf, x);
    return buf;
}

// Sets the process-wide middle-C octave for one scope.
class MiddleC {
public:
    explicit MiddleC(int32_t octave) : _old(qxParameterTypeNote::middleCOctave) { qxParameterTypeNote::middleCOctave = octave; }
    ~MiddleC() { qxParameterTypeNote::middleCOctave = _old; }

private:
    int32_t _old;
};

struct TextCase {
    const qxParameterType* type;
    float x;
    const char* value;
    const char* unit;
    // Defaults to 3, so cases that leave it out name index 60 as C3.
    int32_t middleC = 3;
};

struct ParseCase {
    const qxParameterType* type;
    const char* text;
    float current;
    // A double compared within a tolerance, so exact log and power expressions can serve as
    // expected values.
    double expected;
    int32_t middleC = 3;
};

void checkTexts(const std::vector<TextCase>& cases)
{
    for (const TextCase& c : cases) {
        // The guard lives inside the loop, so each case gets its own octave and the old one
        // returns before the next case.
        MiddleC octave(c.middleC);
        SCOPED_TRACE(testing::Message() << "x=" << c.x << " expecting \"" << c.value << "\"");
        EXPECT_EQ(valueText(*c.type, c.x), c.value);
        EXPECT_EQ(unitText(*c.type, c.x), c.unit);
    }
}

void checkParses(const std::vector<ParseCase>& cases, double tolerance = 1e-5)
{
    for (const ParseCase& c : cases) {
        MiddleC octave(c.middleC);
        SCOPED_TRACE(testing::Message() << "text \"" << (c.text ? c.text : "(null)") << "\" current " << c.current);
        // The current x is passed as well; the cases expect it back when the text cannot be read.
        EXPECT_NEAR(c.type->getValueFromText(c.text, c.current), c.expected, tolerance);
    }
}

// The natural logs of hertz's ratio 20000/20 and times' ratio 7/0.1. For example, 1500 Hz expects
// ln(1500/20)/ln(1000) = ln(75)/ln(1000).
const double l1000 = std::log(1000.0);
const double l70 = std::log(70.0);

} // namespace

TEST(ParameterTypeFloatFamily, ValueTexts)
{
    // bipolar maps x linearly onto -100..100: 0.51 gives -100 + 0.51*200 = 2, shown "+2".
    checkTexts({
        {&bipolar, 0.5f, "0", "%"}, // "+0" loses its sign
        {&bipolar, 0.51f, "+2", "%"},
        {&bipolar, 0.0f, "-100", "%"},
        {&bipolar, 1.0f, "+100", "%"},
        {&inverted, 0.0f, "100", ""},
        {&inverted, 0.75f, "-50", ""},
        {&inverted, 1.0f, "-100", ""},
        {&signedPositive, 0.0f, "+0", ""}, // no sign removal when min >= 0
        {&cutBoost, 0.5f, "0.0", "dB"},
        {&squared, 0.5f, "25.0", "cents"},
        {&squared, 1.0f, "100.0", "cents"},
        {&biSquared, 0.5f, "0.0", "cents"},
        {&biSquared, 0.25f, "-25.0", "cents"},
        {&biSquared, 0.75f, "+25.0", "cents"},
        {&biSquared, 1.0f, "+100.0", "cents"},
        {&power, 0.5f, "100", "%"}, // 1000 * 0.5^log2(10)
        {&power, 1.0f, "1000", "%"},
    });
}

TEST(ParameterTypeFloatFamily, ValueFromText)
{
    // Typed numbers go back linearly and are limited to 0..1. For bipolar, "-50" gives (-50 +
    // 100)/200 = 0.25, and "150" gives 1.
    checkParses({
        {&bipolar, "150", 0.2f, 1.0},
        {&bipolar, "-50", 0.2f, 0.25},
        {&bipolar, "0", 0.2f, 0.5},
        {&bipolar, "abc", 0.3f, 0.3}, // the current value is the start of the parse
        {&bipolar, nullptr, 0.7f, 0.7},
        {&inverted, "100", 0.5f, 0.0},
        {&inverted, "-100", 0.5f, 1.0},
        {&inverted, "50", 0.5f, 0.25},
        {&inverted, "500", 0.5f, 0.0},
        {&flat, "7", 0.5f, 0.0},
        {&squared, "25", 0.0f, 0.5},
        {&squared, "200", 0.0f, 1.0},
        {&squared, "-5", 1.0f, 0.0},
        {&squared, "?", 0.6f, 0.6},
        {&biSquared, "-25", 0.5f, 0.25},
        {&biSquared, "+100", 0.5f, 1.0},
        {&biSquared, "400", 0.5f, 1.0},
        {&biSquared, "-400", 0.5f, 0.0},
        {&biSquared, "", 0.8f, 0.8},
        {&power, "100", 0.0f, 0.5},
        {&power, "2000", 0.0f, 1.0},
        {&power, "-1", 1.0f, 0.0},
    });
    // squared gives plain = 100*x^2, so 0.1 yields 1. biSquared squares the signed distance from
    // the centre: x=0.25 gives -(0.5^2)*100 = -25.
    EXPECT_FLOAT_EQ(bipolar.getPlainValue(0.25f), -50.0f);
    EXPECT_FLOAT_EQ(inverted.getPlainValue(0.25f), 50.0f);
    EXPECT_FLOAT_EQ(squared.getPlainValue(0.1f), 1.0f);
    EXPECT_FLOAT_EQ(biSquared.getPlainValue(0.0f), -100.0f);
    EXPECT_NEAR(power.getPlainValue(0.5f), 100.0f, 1e-3);
}

// "%f" reads "nan" and "inf" as numbers: a typed "nan" must give the type's
// fallback, never a value outside 0..1, and infinities are limited as any
// other number out of range.
TEST(ParameterTypeFloatFamily, NotANumberGivesTheFallback)
{
    // "inf" and "-inf" take the end they point to in x: on inverted, "-inf" is a very low plain
    // value and so gives x=1. "Lnan" on pan gives the centre, 0.5.
    checkParses({
        {&bipolar, "nan", 0.3f, 0.3},
        {&bipolar, "-NaN", 0.3f, 0.3},
        {&bipolar, "inf", 0.3f, 1.0},
        {&inverted, "-inf", 0.3f, 1.0},
        {&squared, "nan", 0.6f, 0.6},
        {&biSquared, "nan", 0.8f, 0.8},
        {&power, "nan", 0.5f, 0.5},
        {&times, "NAN", 0.5f, 0.5},
        {&times, "inf", 0.5f, 1.0},
        {&level, "nan", 0.5f, 0.5}, // not the maximum level
        {&level, "-inf", 0.5f, 0.0},
        {&sendLevel, "nan", 0.25f, 0.25},
        {&pan, "Lnan", 0.1f, 0.5},
        {&pan, "R inf", 0.1f, 1.0},
    });
}

TEST(ParameterTypeExpAndSec, ValueAndUnitTexts)
{
    // 1000 Hz is 20 * 50, so its x is ln(50)/ln(1000), the first value shown with the kHz prefix.
    const float thousandHz = float(std::log(50.0) / l1000);
    checkTexts({
        {&hertz, 0.0f, "20.0", "Hz"},
        {&hertz, 0.5f, "632", "Hz"},
        {&hertz, thousandHz, "1.00", "kHz"},
        {&hertz, 1.0f, "20.0", "kHz"},
        {&seconds, 0.0f, "10.0", "ms"},
        {&seconds, 1.0f, "10.0", "s"},
        {&farads, 0.0f, "1.00", "pF"},
        {&farads, 1.0f, "1.00", "nF"},
        {&ratio, 0.0f, "* 1.0", ""}, // a format: the plain value, the bare unit
        {&ratio, 1.0f, "* 240.0", ""},
        {&times, 0.0f, "100", "ms"},
        {&times, 1.0f, "7.00", "s"},
        {&times, float(std::log(40.0) / l70), "4.00", "s"},
        {&linearTimes, 0.01f, "5", "ms"}, // linear zone below x = 0.02
        {&linearTimes, 0.021f, "109", "ms"},
        {&longTimes, 1.0f, "5.00", "s"}, // scaled by 1000 without a prefix
    });
    // lnRatio holds the natural log of the maximum over the minimum, used in the exponential
    // mapping.
    EXPECT_FLOAT_EQ(hertz.lnRatio, std::log(1000.0f));
    EXPECT_NEAR(hertz.getPlainValue(thousandHz), 1000.0f, 0.01);
    EXPECT_FLOAT_EQ(linearTimes.getPlainValue(0.01f), 0.005f);
}

TEST(ParameterTypeExpAndSec, ValueFromText)
{
    // Each expected x is ln(f/20)/ln(1000). For example, 5 kHz gives ln(250)/ln(1000), about
    // 0.799, and 20 ms for seconds gives ln(2)/ln(1000).
    const double hz1500 = std::log(75.0) / l1000;
    checkParses({
        {&hertz, "1.5k", 0.0f, hz1500},
        {&hertz, "1,5k", 0.0f, hz1500},
        {&hertz, "1k5", 0.0f, hz1500},
        {&hertz, "1.5 kHz", 0.0f, hz1500},
        {&hertz, "5", 0.0f, std::log(250.0) / l1000},   // 5 kHz
        {&hertz, "0.5", 0.0f, std::log(25.0) / l1000},  // 500 Hz
        {&hertz, "30k", 0.0f, std::log(1.5) / l1000},   // 30 Hz
        {&hertz, "20 kHz", 0.0f, 1.0},
        {&hertz, "-200", 0.0f, std::log(10.0) / l1000}, // the sign is ignored
        {&hertz, "0.001", 0.5f, 0.0},                   // 1 Hz even after the retry
        {&hertz, "50000k", 0.0f, 1.0},                  // limited to the maximum
        {&hertz, "x", 0.4f, 0.4},
        {&hertz, "", 0.4f, 0.4},
        {&hertz, nullptr, 0.4f, 0.4},
        {&seconds, "20m", 0.0f, std::log(2.0) / l1000},
        {&fadeOut, "1.00 ms", 0.5f, 0.0}, // the text shown at the minimum reads as the minimum
        {&fadeOut, "1.00 s", 0.5f, 1.0},
        {&times, "250ms", 0.0f, std::log(2.5) / l70},
        {&times, "250 m", 0.0f, std::log(2.5) / l70},
        {&times, "2", 0.0f, std::log(20.0) / l70},
        {&times, "0", 0.5f, 0.0},
        {&times, "20", 0.5f, 1.0},
        {&times, "0.01", 0.5f, 0.0}, // limited to the minimum
        {&times, "abc", 0.5f, 0.5},
        {&linearTimes, "5ms", 0.5f, 0.01},
    });
}

TEST(ParameterTypeLevels, TextsAndConversions)
{
    // For level, 1e-21 is still shown as -Inf, and 0.1 gives 12 + 40*(-1) = -28.0.
    checkTexts({
        {&level, 0.0f, "-Inf", "dB"},
        {&level, 1e-21f, "-Inf", "dB"},
        {&level, 1.0f, "+12.0", "dB"},
        {&level, 0.5f, "0.0", "dB"}, // -0.04 dB
        {&level, 0.1f, "-28.0", "dB"},
        {&sendLevel, 0.0f, "-Inf", "dB"},
        {&sendLevel, 5e-6f, "-Inf", "dB"},
        {&sendLevel, 2e-5f, "-94.0", "dB"},
        {&sendLevel, 0.01f, "-40.0", "dB"},
        {&sendLevel, 0.5f, "-6.0", "dB"},
        {&sendLevel, 1.0f, "0.0", "dB"},
    });
    checkParses({
        {&level, "0", 0.0f, std::pow(10.0, -0.3)},
        {&level, "-120", 0.5f, 0.0},
        {&level, "+20", 0.0f, 1.0},
        {&level, "-100", 0.0f, std::pow(10.0, -2.8)},
        {&level, "abc", 0.5f, 0.5},
        {&sendLevel, "-6", 0.0f, std::pow(10.0, -0.3)},
        {&sendLevel, "-150", 0.5f, 0.0},
        {&sendLevel, "12", 0.0f, 1.0},
        {&sendLevel, "", 0.3f, 0.3},
        {&sendLevel, "", 0.0f, 0.0},
    });
    // x=0 gives a finite plain value of -200, not an infinity. A plain value of -100.5, just below
    // the floor, gives x=0, and +40 is limited to 1.
    EXPECT_FLOAT_EQ(level.getPlainValue(0.0f), -200.0f);
    EXPECT_NEAR(level.getPlainValue(0.5f), 12.0 + 40.0 * std::log10(0.5), 1e-4);
    EXPECT_NEAR(sendLevel.getPlainValue(0.5f), 20.0 * std::log10(0.5), 1e-4);
    EXPECT_FLOAT_EQ(level.getValueFromPlain(-100), float(std::pow(10.0, -2.8)));
    EXPECT_FLOAT_EQ(level.getValueFromPlain(-100.5f), 0.0f);
    EXPECT_FLOAT_EQ(level.getValueFromPlain(40), 1.0f);
    EXPECT_FLOAT_EQ(sendLevel.getValueFromPlain(-20), 0.1f);
    // The level types have their flag off; every other kind has it on.
    EXPECT_FALSE(level.getFlags());
    EXPECT_FALSE(sendLevel.getFlags());
    EXPECT_FALSE(cutBoost.getFlags());
    EXPECT_TRUE(bipolar.getFlags());
    EXPECT_TRUE(lowNormalHigh.getFlags());
}

TEST(ParameterTypePan, TextsAndParses)
{
    // x=0.499 is plain 99.8, still shown as the centre, and x=0 is plain 0, 100 to the left.
    checkTexts({
        {&pan, 0.5f, "<C>", ""},
        {&pan, 0.499f, "<C>", ""},
        {&pan, 0.25f, "L 50", ""},
        {&pan, 0.0f, "L 100", ""},
        {&pan, 1.0f, "R 100", ""},
        {&pan, 0.6f, "R 20", ""},
    });
    // A bare signed number counts from the centre: "-30" is plain 70, so x = 70/200 = 0.35. A
    // leading blank and a lower-case side letter are accepted.
    checkParses({
        {&pan, "l 50", 0.9f, 0.25},
        {&pan, "-30", 0.9f, 0.35},
        {&pan, "R 300", 0.0f, 1.0},
        {&pan, "  r 20", 0.0f, 0.6},
        {&pan, "<C>", 0.1f, 0.5},
        {&pan, "L", 0.1f, 0.5},
        {&pan, "", 0.1f, 0.5},
        {&pan, "L -20", 0.1f, 0.5}, // negative amounts count as 0
    });
    // A short label is never read past its end.
    const qxParameterTypePan shortLabel("L", nullptr, 0, 200);
    EXPECT_EQ(valueText(shortLabel, 0.5f), "<>");
    EXPECT_EQ(valueText(shortLabel, 1.0f), " 100");
}

TEST(ParameterTypeIntFamily, ValueTexts)
{
    // Index 60 as x over the 127 steps of note.
    const float n60 = 60.0f / 127.0f;
    checkTexts({
        {&semitones, 0.5f, "0", "semi"}, // "+0" loses its sign
        {&semitones, 0.0f, "-12", "semi"},
        {&semitones, 1.0f, "+12", "semi"},
        {&onOff, 0.5f, "Off", ""},
        {&onOff, 0.51f, "On", ""},
        {&off123, 0.0f, "Off", ""},
        {&off123, 0.375f, "3", ""},
        {&off123, 1.0f, "8", ""},
        {&note, n60, "C3", "", 3},
        {&note, n60, "C4", "", 4},
        {&note, n60, "60", "", 0},
        {&note, 0.0f, "C-2", "", 3},
        {&note, 1.0f, "G8", "", 3},
        {&note, 61.0f / 127, "C#3", "", 3},
        {&noteFromMinusOne, 0.0f, "-", ""},
        {&lowNormalHigh, 0.0f, "Low", ""},
        {&lowNormalHigh, 0.24f, "Low", ""},
        {&lowNormalHigh, 0.25f, "Normal", ""},
        {&lowNormalHigh, 0.5f, "Normal", ""},
        {&lowNormalHigh, 1.0f, "High", ""},
    });
}

TEST(ParameterTypeIntFamily, ValueFromText)
{
    // At middle-C octave 3, C3 is 60. So "C4" is 72, and "G#-1" is 60 - 48 + 8 = 20. A leading '#'
    // reads the number as an index.
    const double n61 = 61.0 / 127;
    checkParses({
        {&semitones, "+5", 0.0f, 17.0 / 24},
        {&semitones, "20", 0.0f, 1.0},
        {&semitones, "-30", 1.0f, 0.0},
        {&semitones, "abc", 0.25f, 0.25},
        {&semitones, nullptr, 0.75f, 0.75},
        {&onOff, "On", 0.0f, 1.0},
        {&onOff, "ON", 0.0f, 1.0},
        {&onOff, "1", 0.0f, 1.0},
        {&onOff, "Off", 1.0f, 0.0},
        {&onOff, "0", 1.0f, 0.0},
        {&onOff, "", 1.0f, 0.0},
        {&onOff, nullptr, 1.0f, 0.0},
        {&off123, "Off", 0.5f, 0.0},
        {&off123, "3", 0.5f, 0.375},
        {&off123, "20", 0.5f, 1.0},
        {&off123, "-2", 0.5f, 0.0},
        {&note, "c#3", 0.0f, n61, 3},
        {&note, "Db3", 0.0f, n61, 3},
        {&note, "61", 0.0f, n61, 3},
        {&note, "C4", 0.0f, 72.0 / 127, 3},
        {&note, " G#-1", 0.0f, 20.0 / 127, 3},
        {&note, "#60", 0.0f, 60.0 / 127, 3},
        {&note, "C4", 0.0f, 60.0 / 127, 4},
        {&note, "C3", 0.0f, 60.0 / 127, 0}, // names typed while numbers are shown: C3 is middle C
        {&note, "xyz", 0.3f, 0.3, 3},
        {&note, "C", 0.3f, 0.3, 3},
        {&note, "-", 0.3f, 1.0, 3},         // decides at once by the offset
        {&noteFromMinusOne, "-", 0.3f, 0.0, 3},
        {&note, "C99", 0.3f, 1.0, 3},
        {&lowNormalHigh, "norm", 0.0f, 0.5},
        {&lowNormalHigh, "NORMAL", 0.0f, 0.5},
        {&lowNormalHigh, "normal please", 0.0f, 0.5},
        {&lowNormalHigh, "h", 0.0f, 1.0},
        {&lowNormalHigh, "  low", 1.0f, 0.0},
        {&lowNormalHigh, "zzz", 0.3f, 0.3},
        {&lowNormalHigh, "", 0.3f, 0.3},
        {&lowNormalHigh, nullptr, 0.3f, 0.3},
        {&lowLower, "low", 1.0f, 0.0},  // complete match beats nothing more
        {&lowLower, "lowe", 0.0f, 1.0}, // more matched characters win
        {&filterModes, "hqlp12", 0.0f, 1.0},
        {&filterModes, "HQ  LP 24", 1.0f, 0.0},
    });
}

TEST(ParameterTypeIndexAndStepping, Table)
{
    // getValueFromIndex maps back as (i - offset)/steps and limits to 0..1. Index 1 gives 13/24,
    // while -13 and 13 fall outside and give 0 and 1.
    EXPECT_EQ(semitones.getIndex(0.5f), 0);
    EXPECT_EQ(semitones.getIndex(0.99f), 12); // limited to steps
    EXPECT_EQ(semitones.getIndex(0.0f), -12);
    EXPECT_EQ(bipolar.getIndex(0.7f), 0); // continuous: always the offset
    EXPECT_FLOAT_EQ(semitones.getValueFromIndex(-13), 0.0f);
    EXPECT_FLOAT_EQ(semitones.getValueFromIndex(-12), 0.0f);
    EXPECT_FLOAT_EQ(semitones.getValueFromIndex(0), 0.5f);
    EXPECT_FLOAT_EQ(semitones.getValueFromIndex(1), float(13.0 / 24.0));
    EXPECT_FLOAT_EQ(semitones.getValueFromIndex(13), 1.0f);
    EXPECT_FLOAT_EQ(off123.getPlainValue(0.375f), 3.0f);
    EXPECT_EQ(lowNormalHigh.getNumSteps(), 2);
    EXPECT_EQ(semitones.getNumSteps(), 24);
    EXPECT_EQ(hertz.getNumSteps(), 0);
    EXPECT_EQ(hertz.getMinimum(), 0.0f);
    EXPECT_EQ(hertz.getMaximum(), 1.0f);

    struct Step {
        const qxParameterType* type;
        float x;
        int32_t k;
        int32_t mode;
        double expected;
    };
    // For bipolar, modes 0 and 1 move one plain unit per k (0.005 of x), so k=-3 gives 0.485. Mode
    // 2 moves ten units, 0.55. For semitones, mode 2 uses the coarse step 12, going from index 0
    // to 12, which is x=1.
    const Step steps[] = {
        {&bipolar, 0.999f, 1, 0, 1.0},
        {&bipolar, 0.0f, -1, 0, 0.0},
        {&bipolar, 0.5f, 1, 0, 0.505},
        {&bipolar, 0.5f, -3, 1, 0.485},
        {&bipolar, 0.5f, 1, 2, 0.55},
        {&level, 0.98f, 1, 2, 1.0},
        {&semitones, 0.5f, 1, 2, 1.0}, // coarse: big step 12
        {&semitones, 0.5f, 1, 0, 13.0 / 24},
        {&semitones, 0.5f, -1, 1, 11.0 / 24},
        {&semitones, 0.0f, -1, 0, 0.0},
        {&semitones, 0.5f, 1 << 30, 2, 1.0}, // no overflow
        {&lowNormalHigh, 0.0f, 1, 0, 0.5},
        {&lowNormalHigh, 1.0f, 1, 0, 1.0},
        {&onOff, 0.0f, 1, 2, 1.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "x=" << s.x << " k=" << s.k << " mode=" << s.mode);
        EXPECT_NEAR(s.type->stepValue(s.x, s.k, s.mode), s.expected, 1e-6);
    }
}

// Stored and typed numbers of any kind reach the types: every conversion
// stays defined (UndefinedBehaviorSanitizer), the shown integer stays in the
// type's range and beyond-the-range values take the end they are beyond.
TEST(ParameterTypeIndexAndStepping, AnyFloatIsDefined)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Value {
        float x;
        int end; // -1 the low end, 1 the high end, 0 either
    };
    // NaN is expected at the low end, and -0.0 and 0.0 both count as the low end.
    const Value values[] = {{nan, -1}, {inf, 1}, {-inf, -1}, {1e30f, 1}, {-1e30f, -1},
                            {std::numeric_limits<float>::max(), 1}, {-std::numeric_limits<float>::max(), -1},
                            {0.0f, -1}, {1.0f, 1}, {-0.0f, -1}, {1.0000001f, 1}};
    for (const qxParameterType* t : allTypes) {
        for (const Value& v : values) {
            SCOPED_TRACE(testing::Message() << valueText(*t, 0.5f) << " x=" << v.x);
            const int32_t i = t->getIndex(v.x);
            EXPECT_GE(i, t->offset);
            EXPECT_LE(i, t->offset + t->steps);
            EXPECT_EQ(i, v.end < 0 ? t->offset : t->offset + t->steps);
            char text[64];
            t->getValueAndUnitText(text, sizeof text, v.x);
            EXPECT_LT(std::strlen(text), sizeof text);
            (void)t->getPlainValue(v.x);
            for (int32_t mode : {0, 2}) {
                const float stepped = t->stepValue(v.x, 1, mode);
                // A NaN input only has to keep the step call defined, so its result is not
                // range-checked.
                if (!std::isnan(v.x)) {
                    EXPECT_TRUE(stepped >= 0.0f && stepped <= 1.0f) << stepped;
                }
            }
        }
    }
}

TEST(ParameterTypeString, OptionListsAreSplitOnce)
{
    // The options point into one buffer, "Low|" is 4 bytes and " Normal |" is 9 more, so the
    // second option starts at +4 and the third at +13.
    qxParameterTypeString list("Low| Normal |High");
    int32_t count = -1;
    const char* const* options = list.getStrings(&count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(list.steps, 2);
    EXPECT_STREQ(options[1], " Normal "); // blanks stay part of the option
    // One copy of the text: the options follow each other inside it.
    EXPECT_EQ(options[1], options[0] + 4);
    EXPECT_EQ(options[2], options[0] + 13);

    // Empty options between and after the '|' marks still count, giving 4 options and 3 steps.
    list.setStrings("a||b|");
    options = list.getStrings(&count);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(options[1], "");
    EXPECT_STREQ(options[3], "");
    EXPECT_EQ(list.steps, 3);

    // An empty list gives no options, a count of 0 and -1 steps; shown text is empty, and parsing
    // returns the current x.
    list.setStrings("");
    EXPECT_EQ(list.getStrings(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list.steps, -1);
    EXPECT_EQ(valueText(list, 0.0f), "");
    EXPECT_FLOAT_EQ(list.getValueFromText("a", 0.25f), 0.25f);

    list.setStrings("x|y");
    list.setStrings(nullptr); // releases; the step count stays
    EXPECT_EQ(list.getStrings(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list.steps, 1);
    EXPECT_EQ(valueText(list, 1.0f), "");

    // An index outside the options shows an empty text.
    qxParameterTypeString shifted("a|b");
    // With offset 1, x=0 is index 1, shown "b". x=1 is index 2, which has no option and so shows
    // "".
    shifted.offset = 1;
    EXPECT_EQ(valueText(shifted, 0.0f), "b");
    EXPECT_EQ(valueText(shifted, 1.0f), "");

    // The base type, reached through a float type, has no options: null and a count of 0.
    const qxParameterType& base = bipolar;
    EXPECT_EQ(base.getStrings(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(ParameterTypeTexts, ValueAndUnit)
{
    // The full text is the value, one blank and the unit, so "20.0 kHz" and "100 ms".
    EXPECT_EQ(fullText(hertz, 1.0f), "20.0 kHz");
    EXPECT_EQ(fullText(times, 0.0f), "100 ms");
    EXPECT_EQ(fullText(lowNormalHigh, 0.5f), "Normal "); // the blank stays without a unit
    EXPECT_EQ(fullText(pan, 0.5f), "<C> ");
}

TEST(ParameterTypeTexts, NeverWritePastTheBuffer)
{
    const float xs[] = {0.0f, 0.013f, 0.25f, 0.5f, 0.77f, 1.0f};
    for (const qxParameterType* t : allTypes) {
        for (float x : xs) {
            const std::string full = fullText(*t, x);
            const std::string value = valueText(*t, x);
            const std::string unit = unitText(*t, x);
            // Sizes run from 0 to one past the full length, so every cut and the exact fit are
            // tried. Each text must be cut and terminated, never written past size.
            for (size_t size = 0; size <= full.size() + 1; ++size) {
                SCOPED_TRACE(testing::Message() << "\"" << full << "\" in " << size << " bytes");
                char buf[80];
                std::memset(buf, '#', sizeof buf);
                t->getValueAndUnitText(buf, size, x);
                for (size_t i = size; i < sizeof buf; ++i) {
                    ASSERT_EQ(buf[i], '#') << "byte " << i;
                }
                if (size > 0) {
                    EXPECT_EQ(std::string(buf), full.substr(0, size - 1));
                }
                std::memset(buf, '#', sizeof buf);
                t->getValueText(buf, size, x);
                // The unit goes right after the value's size bytes, so the check past 2*size
                // catches any overrun from either call.
                t->getUnitText(buf + size, size, x);
                for (size_t i = 2 * size; i < sizeof buf; ++i) {
                    ASSERT_EQ(buf[i], '#') << "byte " << i;
                }
                if (size > 0) {
                    EXPECT_EQ(std::string(buf), value.substr(0, size - 1));
                    EXPECT_EQ(std::string(buf + size), unit.substr(0, size - 1));
                }
            }
            // A null buffer with a nonzero size is passed to each call; the test only requires
            // these calls to return.
            t->getValueText(nullptr, 16, x);
            t->getUnitText(nullptr, 16, x);
            t->getValueAndUnitText(nullptr, 16, x);
        }
    }
}

TEST(ParameterTypeTexts, NoAllocationAndCLocale)
{
    // The first locale that setlocale accepts stays set; these locales use a decimal comma.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    bool comma = false;
    for (const char* name : names) {
        if (!comma && std::setlocale(LC_ALL, name))
            comma = true;
    }
    char buf[64];
    // The warm-up runs before the allocation scope opens, so it is not counted inside it.
    hertz.getValueText(buf, sizeof buf, 0.5f); // warms up the number-text helpers
    hertz.getValueFromText("1.5k", 0.5f);
    {
        zel::test::NoAllocationScope scope("parameter type operations");
        for (const qxParameterType* t : allTypes) {
            for (float x : {0.0f, 0.3f, 1.0f}) {
                t->getValueText(buf, sizeof buf, x);
                t->getUnitText(buf, sizeof buf, x);
                t->getValueAndUnitText(buf, sizeof buf, x);
                t->getPlainValue(x);
                t->getIndex(x);
                t->stepValue(x, 1, 2);
                t->getValueFromText("1.5", x);
                t->getValueFromText("Normal", x);
            }
        }
    }
    // After the locale change, text is still shown with a decimal point. "-50.5" on bipolar reads
    // as 49.5/200 = 0.2475, and "-6.5" on level gives log10(x) = (-6.5 - 12)/40 = -18.5*0.025.
    EXPECT_EQ(valueText(level, 1.0f), "+12.0");
    EXPECT_EQ(valueText(times, 1.0f), "7.00");
    EXPECT_NEAR(bipolar.getValueFromText("-50.5", 0.0f), 0.2475, 1e-6);
    EXPECT_NEAR(level.getValueFromText("-6.5", 0.0f), std::pow(10.0, -18.5 * 0.025), 1e-6);
    // The C locale is restored before any skip, so later tests run unchanged; the skip comes only
    // after the checks above have run.
    std::setlocale(LC_ALL, "C");
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
}

// The sign is removed only when every digit is zero. So "-0.0" and "-00" lose it, "-0.001" keeps
// it, and a lone "-" is unchanged.
TEST(ParameterTypeZeroSign, Removal)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"-0.0", "0.0"}, {"+0", "0"}, {"+0.5", "+0.5"}, {"-0.001", "-0.001"}, {"-00", "00"},
                 {"-1.0", "-1.0"}, {"0.0", "0.0"},   {"-", "-"},       {"", ""}};
    for (const Case& c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        removeNegativeZeroSign(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    // A null string is accepted and must simply return.
    removeNegativeZeroSign(nullptr);
}

} // namespace parametertypes_test
