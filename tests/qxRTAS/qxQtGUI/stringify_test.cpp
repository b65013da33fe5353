// The one-line text format: prefixes, entries, info entries, commands and
// value escaping.

#include "StringifyData.h"

#include <QTextStream>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace stringify_test {

namespace {

// Records every call the parser makes, as "entry key|type|value" and so on.
class Recording : public StringifyData {
public:
    // The prefix class name must match this string exactly.
    const char* getClassName() const override { return "RenderData"; }
    bool setEntry(const QString& key, const QString& type, QTextStream& value) override
    {
        // readAll takes the rest of the value stream, so each record shows the value exactly as it
        // was handed over, including its spaces.
        calls.push_back("entry " + (key + "|" + type + "|" + value.readAll()).toStdString());
        return true;
    }
    bool setInfo(const QString& key, const QString& type, QTextStream& value) override
    {
        calls.push_back("info " + (key + "|" + type + "|" + value.readAll()).toStdString());
        return true;
    }
    bool runCommand(const QString& command) override
    {
        calls.push_back("command " + command.toStdString());
        return true;
    }
    std::vector<std::string> calls;
};

// Each case gives the text, whether the #OBJECT prefix is expected, the expected return
// (characters consumed, or -1) and the calls expected in order.
struct ParseCase {
    const char* name;
    const char* text;
    bool withPrefix;
    int result;
    std::vector<std::string> calls;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, AppliesWhatTheTextHolds)
{
    const ParseCase& c = GetParam();
    Recording r;
    EXPECT_EQ(r.fromString(QString::fromUtf8(c.text), c.withPrefix), c.result);
    EXPECT_EQ(r.calls, c.calls);
}

using V = std::vector<std::string>;

// The bare prefix is 19 characters. Any difference in the class name (spelling, case, length or a
// missing colon) returns -1 with no calls. A last piece without ";" is neither applied nor
// counted: 19 plus 9 for "a[int]=1;" gives 28. Key and type are trimmed but the value is not.
// Malformed pieces are skipped yet still counted, for 52 in all. "||" becomes "|", "|c" becomes
// ";", and any other "|" is kept as it stands. Command text is passed unescaped. Without the
// prefix flag, "#INFO:" stays part of the key.
INSTANTIATE_TEST_SUITE_P(
    Stringify, Parse,
    ::testing::Values(
        ParseCase{"EmptyObject", "#OBJECT#RenderData:", true, 19, {}},
        ParseCase{"WrongClass", "#OBJECT#RenderDat:text[QString]=a;", true, -1, {}},
        ParseCase{"WrongCase", "#OBJECT#renderdata:text[QString]=a;", true, -1, {}},
        ParseCase{"NoColon", "#OBJECT#RenderData", true, -1, {}},
        ParseCase{"NoPrefix", "text[QString]=a;", true, -1, {}},
        ParseCase{"LongerClass", "#OBJECT#RenderDataX:text[QString]=a;", true, -1, {}},
        ParseCase{"NoFinalSemicolon", "#OBJECT#RenderData:text[QString]=a", true, 19, {}},
        ParseCase{"LastPieceIgnored", "#OBJECT#RenderData:a[int]=1;b[int]=2", true, 28, {"entry a|int|1"}},
        ParseCase{"TrimmedKeyAndType", "  text [ QString ]   = a b ;", false, 28, {"entry text|QString| a b "}},
        ParseCase{"BadPiecesSkipped", "text(QString)=x;text[QString]x;a[int]=1;[b=2;c]d[=3;", false, 52,
                  {"entry a|int|1"}},
        ParseCase{"EmptyKeyAndValue", "[]=;", false, 4, {"entry ||"}},
        ParseCase{"Unescaping", "t[QString]=a||b|cd;u[QString]=a|xb;v[QString]=x|;", false, 49,
                  {"entry t|QString|a|b;d", "entry u|QString|a|xb", "entry v|QString|x|"}},
        ParseCase{"Commands", "#COMMAND:PRERENDER;CLEARCACHE;", true, 30,
                  {"command PRERENDER", "command CLEARCACHE"}},
        ParseCase{"CommandsUntouched", "#COMMAND: a|c b ;;", true, 18, {"command  a|c b ", "command "}},
        ParseCase{"Info", "#INFO:FormFolder[QString]=c:/forms;", true, 35, {"info FormFolder|QString|c:/forms"}},
        ParseCase{"InfoBeforeCommand", "#INFO:#COMMAND:x;", true, 17, {}},
        ParseCase{"BareListKeepsPrefixText", "#INFO:a[int]=1;", false, 15, {"entry #INFO:a|int|1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stringify, EscapingRoundTrips)
{
    // Escaping turns ";" into "|c" and "|" into "||", so "x;y|z" becomes "x|cy||z".
    const QString raw = QStringLiteral("x;y|z");
    EXPECT_EQ(escapeStringifyValue(raw), QStringLiteral("x|cy||z"));
    EXPECT_EQ(unescapeStringifyValue(escapeStringifyValue(raw)), raw);
    // Each of these awkward strings must survive both a direct escape/unescape and a full parse
    // that carries it as a value.
    for (const char* text : {"", "|", ";", "||c", "|c|", "a|;b", ";;||"}) {
        const QString s = QString::fromUtf8(text);
        EXPECT_EQ(unescapeStringifyValue(escapeStringifyValue(s)), s) << text;
        Recording r;
        r.fromString("v[QString]=" + escapeStringifyValue(s) + ";", false);
        ASSERT_EQ(r.calls.size(), 1u) << text;
        EXPECT_EQ(r.calls[0], "entry v|QString|" + std::string(text));
    }
}

TEST(Stringify, BaseWritesOnlyThePrefixAndKnowsNoKeys)
{
    Recording r;
    // The base class writes only the prefix. Reading it back consumes all 19 characters.
    EXPECT_EQ(r.toString(), QStringLiteral("#OBJECT#RenderData:"));
    EXPECT_EQ(r.fromString(r.toString(), true), 19);
    class Bare : public StringifyData {
    public:
        const char* getClassName() const override { return "Bare"; }
    } bare;
    QString value = "1";
    QTextStream stream(&value, QIODevice::ReadOnly);
    EXPECT_FALSE(bare.setEntry("a", "int", stream));
    EXPECT_FALSE(bare.setInfo("a", "int", stream));
    EXPECT_FALSE(bare.runCommand("X"));
    // A class that refuses every key still has its text counted: 13 characters of prefix plus 9
    // for "a[int]=1;" gives 22.
    EXPECT_EQ(bare.fromString("#OBJECT#Bare:a[int]=1;", true), 22);
}

TEST(Stringify, RandomTextNeverCrashes)
{
    // The fixed seed makes every run produce the same 2000 texts.
    std::mt19937 random(7);
    const char alphabet[] = "#OBJECTINFOMAD:RenderData[]=;| c\t";
    for (int n = 0; n < 2000; ++n) {
        QString text = n % 3 == 0 ? QStringLiteral("#OBJECT#RenderData:") : QString();
        const int length = int(random() % 40);
        for (int i = 0; i < length; ++i)
            text += QLatin1Char(alphabet[random() % (sizeof alphabet - 1)]);
        Recording r;
        const int result = r.fromString(text, n % 2 == 0);
        // The result must be -1 or a count that fits within the text.
        EXPECT_GE(result, -1);
        EXPECT_LE(result, text.size());
    }
}

} // namespace

} // namespace stringify_test
