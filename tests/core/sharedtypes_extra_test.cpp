/*
 * Tests shared parameter types returned by ModuleTypes accessors: each one's dynamic class, range,
 * format, unit, texts at chosen settings and text parsing, checked against tables. Some of these
 * objects are also bound in a namespace-scope table and rendered during static initialisation, and
 * those texts are checked later in a test. The remaining accessors are called under the allocation
 * counter to show they allocate nothing once the program runs. Texts are written into caller
 * buffers through getValueText, getUnitText and getValueAndUnitText.
 */
#include "AllocationCounter.h"
#include "qxSharedTypes.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace sharedtypes_extra_test {

using namespace Zel::Q2;

namespace {

// A module's static table bound while this file is initialised, before the
// library's own initialisers have run.
const qxParameterType* const staticTable[] = {
    &ModuleTypes::surroundReverbRtMain(),
    &ModuleTypes::halfTimeLpf(),
    &ModuleTypes::dynamicDelayTime(),
};
// Renders a row of staticTable while this file's globals are being initialised, so the result
// shows whether that type object was usable so early.
std::string textAtStart(int row, float x)
{
    char buf[32];
    staticTable[row]->getValueAndUnitText(buf, sizeof buf, x);
    return buf;
}
// These run at static initialisation, after staticTable in definition order; the first test
// compares them with the texts the same settings give in newTypes' rows.
const std::string reverbTimeAtStart = textAtStart(0, 0.5f);
const std::string lowPassAtStart = textAtStart(1, 1.0f);
const std::string delayTimeAtStart = textAtStart(2, 0.5f);

// The three helpers give the number part, the unit part and both joined, e.g. for the high-pass at
// 0: "Off", "" and "Off ".
std::string valueText(const qxParameterType& t, float x)
{
    char buf[128];
    t.getValueText(buf, sizeof buf, x);
    return buf;
}

std::string unitText(const qxParameterType& t, float x)
{
    char buf[32];
    t.getUnitText(buf, sizeof buf, x);
    return buf;
}

std::string fullText(const qxParameterType& t, float x)
{
    char buf[160];
    t.getValueAndUnitText(buf, sizeof buf, x);
    return buf;
}

// One row per shared type; a null format or unit means the type must have none, as sameText
// checks.
struct Case {
    const qxParameterTypeFloat* type;
    const std::type_info* kind;
    const char* format;
    const char* unit;
    float min, max;
    const char* atZero; // value and unit texts at 0, 0.5 and 1
    const char* atMiddle;
    const char* atOne;
};

const std::vector<Case>& newTypes()
{
    static const std::vector<Case> cases = {
        {&ModuleTypes::basslineMKIIEqEnv(), &typeid(qxParameterTypeEQEnv), "%.2f", nullptr, 0.0f, 1.0f,
            "Gain 100% ", "Off ", "Freq 100% "},
        {&ModuleTypes::basslineMKIIAttack(), &typeid(qxParameterTypeAttck), "%.2f", nullptr, 0.0f, 1.0f,
            "100% Soft ", "Neutral ", "100% Hard "},
        {&ModuleTypes::basslineMKIIWave(), &typeid(qxParameterTypeWaveform), "%.2f", nullptr, 0.0f, 1.0f,
            "Saw Oct ", "52%Sw 48%Squ ", "Sine "},
        {&ModuleTypes::dynamicDelayTime(), &typeid(qxParameterTypeDelayTime), "%.0f", "ms", 1.0f, 4000.0f,
            "1 ms", "1.00 s", "4.00 s"},
        {&ModuleTypes::electricPianoPickupType(), &typeid(qxParameterPUMix), nullptr, nullptr, 0.0f, 100.0f,
            "El-Static ", "0% El-Mag. ", "El-Magnetic "},
        {&ModuleTypes::electricPianoAttack(), &typeid(qxParameterAttack), nullptr, nullptr, 0.0f, 100.0f,
            "100% Hard ", "0% Hard ", "100% Soft "},
        {&ModuleTypes::halfTimeLpf(), &typeid(qxParameterTypeFilterLP_withOff), nullptr, "Hz", 20.0f, 20000.0f,
            "20.0 Hz", "632 Hz", "Off "},
        {&ModuleTypes::halfTimeHpf(), &typeid(qxParameterTypeFilterHP_withOff), nullptr, "Hz", 20.0f, 20000.0f,
            "Off ", "632 Hz", "20.0 kHz"},
        {&ModuleTypes::surroundReverbRtMain(), &typeid(qxParameterTypeW5RevT), "%.1f", "s", 0.45f, 144.0f,
            "0.5 s", "1.9 s", "+inf s"},
    };
    return cases;
}

// Two C strings match when both are null, or both are non-null and equal; one null and one not
// never match.
bool sameText(const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

} // namespace

TEST(SharedTypesExtra, BuiltBeforeAnyStaticTableNeedsThem)
{
    EXPECT_EQ(reverbTimeAtStart, "1.9 s");
    EXPECT_EQ(lowPassAtStart, "Off ");
    EXPECT_EQ(delayTimeAtStart, "1.00 s");
    EXPECT_EQ(staticTable[0], &ModuleTypes::surroundReverbRtMain());
}

TEST(SharedTypesExtra, AllAlreadyBuiltWhenTheProgramStarts)
{
    // The accessors run while the allocation counter is armed, so building any of these objects
    // here instead of earlier would allocate inside the scope; the three staticTable already used
    // are left out.
    zel::test::NoAllocationScope scope("shared type accessors");
    ModuleTypes::basslineMKIIEqEnv();
    ModuleTypes::basslineMKIIAttack();
    ModuleTypes::basslineMKIIWave();
    ModuleTypes::electricPianoPickupType();
    ModuleTypes::electricPianoAttack();
    ModuleTypes::halfTimeHpf();
}

TEST(SharedTypesExtra, SettingsAndTextsAtTheEndsAndTheMiddle)
{
    std::set<const qxParameterType*> seen;
    for (const Case& c : newTypes()) {
        // Traced by the middle text so a failure shows its row, though the two cutoff rows share
        // "632 Hz".
        SCOPED_TRACE(c.atMiddle);
        const qxParameterTypeFloat& t = *c.type;
        EXPECT_TRUE(typeid(t) == *c.kind) << typeid(t).name();
        EXPECT_TRUE(sameText(t.format, c.format));
        EXPECT_TRUE(sameText(t.unit, c.unit));
        EXPECT_EQ(t.min, c.min);
        EXPECT_EQ(t.max, c.max);
        EXPECT_EQ(t.offset, 0);
        EXPECT_EQ(t.getNumSteps(), 0);
        EXPECT_TRUE(t.getFlags());
        // Only types derived from qxParameterTypeExp carry lnRatio, which must be ln(max/min); for
        // 20 to 20000 Hz that is ln 1000 ≈ 6.91.
        if (auto* e = dynamic_cast<const qxParameterTypeExp*>(&t)) {
            EXPECT_FLOAT_EQ(e->lnRatio, std::log(c.max / c.min));
        }
        EXPECT_EQ(fullText(t, 0.0f), c.atZero);
        EXPECT_EQ(fullText(t, 0.5f), c.atMiddle);
        EXPECT_EQ(fullText(t, 1.0f), c.atOne);
        EXPECT_TRUE(seen.insert(&t).second) << "each role has its own object";

        // Texts are cut to the buffer and never written past it.
        char small[6];
        // Filling with '#' lets the checks see that byte 4, just past the 4-byte size passed, is
        // never written, and strlen below 4 shows the text ends inside it.
        std::memset(small, '#', sizeof small);
        for (float x : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f}) {
            t.getValueText(small, 4, x);
            EXPECT_LT(std::strlen(small), 4u);
            EXPECT_EQ(small[4], '#');
            t.getUnitText(small, 4, x);
            EXPECT_LT(std::strlen(small), 4u);
            EXPECT_EQ(small[4], '#');
        }
        t.getValueText(nullptr, 0, 0.5f); // no buffer: nothing happens
    }
}

TEST(SharedTypesExtra, TypedTextReadsBack)
{
    struct Parse {
        const qxParameterType* type;
        const char* text;
        float expected;
        float tolerance;
    };
    // Texts a type cannot read return this current value unchanged, so rows expecting current mark
    // rejected input such as "Off", "long", "nan" and null.
    const float current = 0.37f;
    // Delay reads milliseconds on min + (max-min)x² over 1 to 4000 ms: 500 gives √(499/3999) ≈
    // 0.3532, and 9000, above the top, clamps to 1.
    const Parse cases[] = {
        // delay time: milliseconds on the squared scale
        {&ModuleTypes::dynamicDelayTime(), "1", 0.0f, 0.0f},
        {&ModuleTypes::dynamicDelayTime(), "1000.75", 0.5f, 1e-5f},
        {&ModuleTypes::dynamicDelayTime(), "500", 0.3532f, 1e-4f},
        {&ModuleTypes::dynamicDelayTime(), "9000", 1.0f, 0.0f},
        // cutoffs with an off end: the exponential reading
        {&ModuleTypes::halfTimeLpf(), "20 Hz", 0.0f, 1e-6f},
        {&ModuleTypes::halfTimeLpf(), "632", 0.5f, 1e-3f},
        {&ModuleTypes::halfTimeHpf(), "20.0 kHz", 1.0f, 1e-6f},
        {&ModuleTypes::halfTimeHpf(), "Off", current, 0.0f},
        // reverb time in seconds
        {&ModuleTypes::surroundReverbRtMain(), "0.45", 0.0f, 1e-6f},
        {&ModuleTypes::surroundReverbRtMain(), "0.1", 0.0f, 0.0f},
        {&ModuleTypes::surroundReverbRtMain(), "1.9", 0.5f, 1e-6f},
        {&ModuleTypes::surroundReverbRtMain(), "144", 0.99f, 1e-6f},
        {&ModuleTypes::surroundReverbRtMain(), "200", 1.0f, 0.0f},
        {&ModuleTypes::surroundReverbRtMain(), "+inf", 1.0f, 0.0f},
        {&ModuleTypes::surroundReverbRtMain(), "long", current, 0.0f},
        {&ModuleTypes::surroundReverbRtMain(), "nan", current, 0.0f},
        {&ModuleTypes::surroundReverbRtMain(), nullptr, current, 0.0f},
        // descriptive texts: numbers read as the float type reads them, words change nothing
        {&ModuleTypes::electricPianoPickupType(), "25", 0.25f, 1e-6f},
        {&ModuleTypes::electricPianoPickupType(), "El-Static", current, 0.0f},
        {&ModuleTypes::basslineMKIIEqEnv(), "Off", current, 0.0f},
        {&ModuleTypes::basslineMKIIWave(), "0.75", 0.75f, 1e-6f},
    };
    for (const Parse& p : cases) {
        // Cutoffs read on 20·1000^x, so 632 gives about 0.5 since 20·√1000 ≈ 632.5; reverb texts
        // read as the shown decay, so "144" gives 0.99, where 144.0 is shown, not 1 as the linear
        // plain value would.
        const float got = p.type->getValueFromText(p.text, current);
        EXPECT_NEAR(got, p.expected, p.tolerance) << (p.text ? p.text : "(null)") << " -> " << got;
    }
}

TEST(SharedTypesExtra, DelayTimeSwitchesToSecondsAtHalfAMillisecondBelowOneSecond)
{
    const qxParameterTypeDelayTime& t = ModuleTypes::dynamicDelayTime();
    // Inverts the squared scale, x = √((ms-min)/(max-min)); e.g. 999.6 ms gives √(998.6/3999) ≈
    // 0.4997.
    auto atPlain = [&](float ms) { return std::sqrt((ms - t.min) / (t.max - t.min)); };
    EXPECT_EQ(fullText(t, 0.3532f), "500 ms");
    EXPECT_EQ(fullText(t, atPlain(999.4f)), "999 ms");
    // 999.6 ms would round to 1000 ms, so the text is in seconds there, while 999.4 ms still
    // rounds to 999 ms.
    EXPECT_EQ(fullText(t, atPlain(999.6f)), "1.00 s");
    // 0.5 squared is 0.25, and 1 + 3999 × 0.25 = 1000.75.
    EXPECT_FLOAT_EQ(t.getPlainValue(0.5f), 1000.75f);
    // The plain value, stepping and text entry stay those of the squared type:
    // a shown number of seconds typed back is read as milliseconds.
    EXPECT_NEAR(t.getValueFromText("4.00", 0.5f), std::sqrt(3.0f / 3999.0f), 1e-6);
}

TEST(SharedTypesExtra, ReverbTimeShowsTheDecayNotThePlainValue)
{
    const qxParameterTypeW5RevT& t = ModuleTypes::surroundReverbRtMain();
    // The shown decay is not the linear plain value: 0.9 shows 13.5 where the plain value is about
    // 129.6, 0.99 shows 144.0, and 0.995 already shows +inf.
    EXPECT_EQ(valueText(t, 0.99f), "144.0");
    EXPECT_EQ(valueText(t, 0.995f), "+inf");
    EXPECT_EQ(valueText(t, 0.9f), "13.5");
    // The plain value is the linear one of the float type.
    EXPECT_FLOAT_EQ(t.getPlainValue(0.5f), 0.45f + 143.55f * 0.5f);
    // Every shown decay reads back close to the value that showed it.
    for (float x : {0.05f, 0.2f, 0.5f, 0.7f, 0.9f, 0.98f}) {
        // The 0.02 tolerance allows for the text being rounded to one decimal place before it is
        // read back.
        EXPECT_NEAR(t.getValueFromText(valueText(t, x).c_str(), 0.0f), x, 0.02f) << x;
    }
}

TEST(SharedTypesExtra, FilterOffOnlyAtItsEnd)
{
    const qxParameterTypeFilterHP_withOff& hp = ModuleTypes::halfTimeHpf();
    const qxParameterTypeFilterLP_withOff& lp = ModuleTypes::halfTimeLpf();
    EXPECT_EQ(valueText(hp, 0.0f), "Off");
    EXPECT_EQ(unitText(hp, 0.0f), "");
    // A setting 1e-6 above the off end already shows a cutoff, as 0.9999 does for the low-pass:
    // Off is shown only at the end setting itself.
    EXPECT_EQ(fullText(hp, 1e-6f), "20.0 Hz");
    // 20·1000^0.7 ≈ 2518 Hz, shown as 2.52 kHz.
    EXPECT_EQ(fullText(hp, 0.7f), "2.52 kHz");
    EXPECT_EQ(valueText(lp, 1.0f), "Off");
    EXPECT_EQ(unitText(lp, 1.0f), "");
    EXPECT_EQ(fullText(lp, 0.9999f), "20.0 kHz");
    EXPECT_EQ(fullText(lp, 0.0f), "20.0 Hz");
    // The cutoffs themselves are the exponential ones, ends included.
    EXPECT_FLOAT_EQ(hp.getPlainValue(0.0f), 20.0f);
    EXPECT_NEAR(lp.getPlainValue(1.0f), 20000.0f, 0.01f);
}

TEST(SharedTypesExtra, DescriptiveTexts)
{
    struct Text {
        const qxParameterType* type;
        float x;
        const char* text;
    };
    const Text cases[] = {
        // oscillator shape and its blends
        {&ModuleTypes::basslineMKIIWave(), 0.0099f, "Saw Oct"},
        {&ModuleTypes::basslineMKIIWave(), 0.01f, "96%Oct 4%Sw"},
        {&ModuleTypes::basslineMKIIWave(), 0.1f, "69%Oct 31%Sw"},
        {&ModuleTypes::basslineMKIIWave(), 0.33f, "Saw"},
        {&ModuleTypes::basslineMKIIWave(), 0.34f, "100%Sw 0%Squ"},
        {&ModuleTypes::basslineMKIIWave(), 0.66f, "Square"},
        {&ModuleTypes::basslineMKIIWave(), 0.67f, "100%Sq 0%Sn"},
        {&ModuleTypes::basslineMKIIWave(), 0.8f, "61%Sq 39%Sn"},
        {&ModuleTypes::basslineMKIIWave(), 0.99f, "Sine"},
        // boost envelope
        {&ModuleTypes::basslineMKIIEqEnv(), 0.75f, "Freq 50%"},
        {&ModuleTypes::basslineMKIIEqEnv(), 0.25f, "Gain 50%"},
        {&ModuleTypes::basslineMKIIEqEnv(), 0.501f, "Freq 0%"},
        // bass attack: hard above the middle
        {&ModuleTypes::basslineMKIIAttack(), 0.75f, "50% Hard"},
        {&ModuleTypes::basslineMKIIAttack(), 0.2f, "60% Soft"},
        // pickup mix
        {&ModuleTypes::electricPianoPickupType(), 0.019f, "El-Static"},
        {&ModuleTypes::electricPianoPickupType(), 0.02f, "96% El-Sta."},
        {&ModuleTypes::electricPianoPickupType(), 0.25f, "50% El-Sta."},
        {&ModuleTypes::electricPianoPickupType(), 0.75f, "50% El-Mag."},
        {&ModuleTypes::electricPianoPickupType(), 0.989f, "98% El-Mag."},
        {&ModuleTypes::electricPianoPickupType(), 0.99f, "El-Magnetic"},
        // piano attack: soft above the middle
        {&ModuleTypes::electricPianoAttack(), 0.25f, "50% Hard"},
        {&ModuleTypes::electricPianoAttack(), 0.75f, "50% Soft"},
    };
    // Rows sit on each side of a boundary: the wave text names a single shape at 0.0099, 0.33,
    // 0.66 and 0.99, and a percentage blend just past 0.01, 0.34 and 0.67.
    for (const Text& c : cases)
        EXPECT_EQ(valueText(*c.type, c.x), c.text) << c.x;

    // The plain values are the linear ones of the float type.
    EXPECT_FLOAT_EQ(ModuleTypes::electricPianoPickupType().getPlainValue(0.25f), 25.0f);
    // Both are linear over their own ranges: 0 to 100 gives 25 at 0.25, and 0 to 1 gives 0.25.
    EXPECT_FLOAT_EQ(ModuleTypes::basslineMKIIWave().getPlainValue(0.25f), 0.25f);
}

} // namespace sharedtypes_extra_test
