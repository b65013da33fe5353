// Value texts from the knob's format language.

#include "ValueStringRequester.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace valuetext_test {

namespace {

// Answers named directives from a table and records what it was asked.
class Owner : public ValueStringRequester {
public:
    // Logs every call's format and value before the lookup. Formats missing from answers get "?".
    QString requestValueString(QString format, double value) override
    {
        asked.push_back(format);
        values.push_back(value);
        const auto it = answers.find(format);
        return it == answers.end() ? QStringLiteral("?") : it->second;
    }
    // The "+%v" entry lets a case check that the requester receives the directive with its
    // modifier included.
    std::map<QString, QString> answers{{"%n", "Level"}, {"%v", "-3.0"}, {"%u", "dB"}, {"+%v", "plus"}};
    std::vector<QString> asked;
    std::vector<double> values;
};

// Worked values: %d at 0.5 is 20·log10(0.5) = -6.02, and -inf at 0. %f at 0.5 is the geometric
// middle of 20 and 20000, √(20·20000) = 632.46. With >100<1000 it is √(100·1000) = 316. %.0*100l
// scales 0.25 to 25.
TEST(ValueText, FormatsEveryDirectiveAndCopiesMalformedOnes)
{
    struct Case {
        const char* format;
        double value;
        bool withOwner;
        const char* text;
    };
    const Case cases[] = {
        {"%d", 1.0, false, "0.00"},
        {"%d", 0.5, false, "-6.02"},
        {"%d", 2.0, false, "0.00"}, // limited to the upper value
        {"%.1<6d", 4.0, false, "6.0"},
        {"%.1<6d", 1.0, false, "0.0"},
        {"%*0.5d", 0.5, false, "-75.01"}, // (D - U) * V + U
        {"%d", 0.0, false, "-inf"},
        {"%f", 0.0, false, "20.00"},
        {"%f", 1.0, false, "20000.00"},
        {"%f", 0.5, false, "632.46"},
        {"%.0>100<1000f", 0.5, false, "316"},
        {"%.0>0<100f", 1.0, false, "100"}, // a lower value of 0 becomes 1e-10
        {"%l", 0.25, false, "0.25"},
        {"%.0*100l", 0.25, false, "25"},
        {"%>-12<12l", 0.5, false, "0.00"},
        {"%+l", 0.5, false, "+0.50"},
        {"%+>-1l", 0.0, false, "-1.00"},
        {"%.3.1l", 0.5, false, "0.5"}, // a later modifier replaces an earlier one
        {"%%", 0.0, false, "%"},
        {"100%", 0.0, false, "100%"},
        {"%x%l", 1.0, false, "%x1.00"},
        {"%*l", 0.5, false, "%*l"},
        {"%.l and %l", 0.5, false, "%.l and 0.50"},
        {"a %< 2l b", 0.5, false, "a 1.00 b"}, // strtod skips the blank
        {"%n: %v %u", 0.3, true, "Level: -3.0 dB"},
        {"%n: %v %u", 0.3, false, "%n: %v %u"},
        {"%+v", 0.3, true, "plus"},
        {"%t", 0.3, true, "?"},
        {"no directives", 0.3, true, "no directives"},
    };
    for (const Case& c : cases) {
        Owner owner;
        // A fresh Owner per case keeps each case's log separate. Passing nullptr leaves %n, %v and
        // %u copied as text.
        EXPECT_EQ(formatValueText(c.format, c.value, c.withOwner ? &owner : nullptr), c.text)
            << c.format << " at " << c.value;
    }
}

// %l and %% are formatted without the requester, so only %n and %v reach it, in order, each with
// the value 0.75 unchanged.
TEST(ValueText, TheRequesterIsAskedOncePerNamedDirectiveWithTheValue)
{
    Owner owner;
    formatValueText("%n %l %v %%", 0.75, &owner);
    ASSERT_EQ(owner.asked.size(), 2u);
    EXPECT_EQ(owner.asked[0], "%n");
    EXPECT_EQ(owner.asked[1], "%v");
    EXPECT_EQ(owner.values[1], 0.75);
}

// The euro sign, outside Latin-1, ends the directive that % opened, and both characters are
// copied. A following %l is still formatted.
TEST(ValueText, CharactersOutsideLatin1EndADirective)
{
    EXPECT_EQ(formatValueText(QString::fromUtf8("%\u20ac%l"), 1.0, nullptr), QString::fromUtf8("%\u20ac1.00"));
    EXPECT_EQ(formatValueText(QString::fromUtf8("\u20ac %l"), 1.0, nullptr), QString::fromUtf8("\u20ac 1.00"));
}

} // namespace

} // namespace valuetext_test
