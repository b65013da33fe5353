/*
 * Checks the shared parameter-type objects used by modulation and rate rows. It confirms that the
 * accessors return the very objects their classes expose, and that those objects already work
 * while this file's statics are being built. It also compares each object's settings, value texts
 * and text parsing against a table of expected rows. An allocation scope then checks that calling
 * the accessors again allocates nothing.
 */
#include "AllocationCounter.h"
#include "Q2EffectParameterTypes.h"
#include "zelSharedModTypes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <typeinfo>

namespace sharedmodtypes_test {

using namespace Zel::Q2;

namespace {

// A synthesizer's static table bound while this file is initialised.
const qxParameterType* const staticTable[] = {
    &ModulationTypes::envelopeTimeTo100s(),
    &ModulationTypes::envelopeTimeTo30s(),
};
// Built during dynamic initialisation, before any test runs, so reading the text for 0.5 through
// the table checks that the shared type is already complete at that point.
const std::string attackAtStart = [] {
    char buf[32];
    staticTable[0]->getValueAndUnitText(buf, sizeof buf, 0.5f);
    return std::string(buf);
}();

// Renders the full value-and-unit text of a normalized value into a 64-byte buffer and returns it
// as a string for direct comparison.
std::string fullText(const qxParameterType& t, float x)
{
    char buf[64];
    t.getValueAndUnitText(buf, sizeof buf, x);
    return buf;
}

// Treats two nulls as equal and one null as different, otherwise strcmp decides; the delay ratio
// row expects a null unit.
bool sameText(const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

} // namespace

TEST(SharedModTypes, TheEnvelopeTimesAreTheObjectsBesideTheirClass)
{
    EXPECT_EQ(&ModulationTypes::envelopeTimeTo100s(), &Q2EnvelopeTime::upTo100s());
    EXPECT_EQ(&ModulationTypes::envelopeTimeTo30s(), &Q2EnvelopeTime::upTo30s());
    EXPECT_EQ(&ModulationTypes::syncedEnvelopeTime(), &Q2EnvelopeTimeSync::shared());
    EXPECT_EQ(staticTable[1], &Q2EnvelopeTime::upTo30s());
    EXPECT_EQ(attackAtStart, "1.00 s");

    // From here on nothing may allocate, so the accessors must hand back their existing objects.
    zel::test::NoAllocationScope scope("accessors after load");
    ModulationTypes::syncedEnvelopeTime();
    RateTypes::delayRatio();
}

// Every shared object of the list that lives above the core library: its
// settings, its texts at the ends and the middle, and a typed text read back.
TEST(SharedModTypes, SettingsTextsAndParsing)
{
    struct Case {
        const qxParameterTypeFloat* type;
        const std::type_info* kind;
        const char* format;
        const char* unit;
        float min, max;
        const char* atZero;
        const char* atMiddle;
        const char* atOne;
        const char* typed;
        float typedValue;
    };
    // Each row lists the object, its exact dynamic type, format, unit, range, texts at 0, 0.5 and
    // 1, and a typed text with the value it must parse to; e.g. "0.3" on the 30-second type parses
    // to 0.5, the value shown as "300 ms".
    const Case cases[] = {
        {&ModulationTypes::envelopeTimeTo100s(), &typeid(Q2EnvelopeTime), "%.2f", "s", 0.0f, 100.0f, "0.0 ms",
            "1.00 s", "100.0 s", "1", 0.5f},
        {&ModulationTypes::envelopeTimeTo30s(), &typeid(Q2EnvelopeTime), "%.2f", "s", 0.0f, 30.0f, "0.0 ms",
            "300 ms", "30.0 s", "0.3", 0.5f},
        {&ModulationTypes::syncedEnvelopeTime(), &typeid(Q2EnvelopeTimeSync), "%.2f", "s", 0.0f, 800.0f,
            "0.00 /16th", "8.00 /16th", "800.0 /16th", "8", 0.5f},
        {&RateTypes::effectRate(), &typeid(qxParameterTypeLfoRate), "%.2f", "Hz", 0.01f, 10.0f, "0.01 Hz",
            "1.00 Hz", "10.0 Hz", "0.01", 0.0f},
        {&RateTypes::modulatorTime(), &typeid(qxParameterTypeLfoRate), "%.2f", "s", 0.0f, 10.0f, "0.00 s",
            "1.00 s", "10.0 s", "0", 0.0f},
        {&RateTypes::delayRatio(), &typeid(qxParameterTypeDelayRatio), "%.2f", nullptr, 0.0f, 100.0f, "50:100 ",
            "100:100 ", "100:50 ", "100:50", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atOne);
        const qxParameterTypeFloat& t = *c.type;
        EXPECT_TRUE(typeid(t) == *c.kind) << typeid(t).name();
        EXPECT_TRUE(sameText(t.format, c.format));
        EXPECT_TRUE(sameText(t.unit, c.unit));
        EXPECT_EQ(t.min, c.min);
        EXPECT_EQ(t.max, c.max);
        EXPECT_TRUE(t.getFlags());
        EXPECT_EQ(fullText(t, 0.0f), c.atZero);
        EXPECT_EQ(fullText(t, 0.5f), c.atMiddle);
        EXPECT_EQ(fullText(t, 1.0f), c.atOne);
        // No row expects 0.3, so a parse that simply returned its second argument would fail here.
        EXPECT_NEAR(t.getValueFromText(c.typed, 0.3f), c.typedValue, 1e-4) << c.typed;
    }
}

} // namespace sharedmodtypes_test
