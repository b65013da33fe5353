// Value-text templates, trace output, text comparison, key states and the
// maker's folders.

#include "DebugCapture.h"
#include "EnvironmentScope.h"
#include "ToolkitFixtures.h"
#include "qxHelpers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace qxqtgui_helpers_test {

using namespace toolkittest;

namespace {

struct TemplateCase {
    const char* name;
    int row; // -1: no descriptor
    const char* text;
    double value;
    const char* expected;
};

// Each TemplateCase runs as its own test, named after its name field.
class TemplateText : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateText, FillsFromTheDescriptor)
{
    TestDSP dsp("T");
    const TemplateCase& c = GetParam();
    // Row -1 passes a null descriptor, for which %v gives "-", %u nothing, %n "--" and %N "---".
    const qxParameterDescriptor* d = c.row >= 0 ? dsp.getParameterDescriptor(c.row) : nullptr;
    EXPECT_EQ(formatValueText(d, QString::fromUtf8(c.text), c.value).toStdString(), c.expected);
}

// Only lower-case %n, %N, %v and %u are replaced, as CaseSensitive shows. Without a type, a value
// is shown as a percentage, so 0.25 becomes "25 %" and %u adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Helpers, TemplateText,
    ::testing::Values(TemplateCase{"NoDescriptorValueAndUnit", -1, "%v %u", 0.5, "- "},
                      TemplateCase{"NoDescriptorNames", -1, "%n/%N", 0.5, "--/---"},
                      TemplateCase{"LabelValueUnit", kLevel, "%n: %v %u", 1.0, "Level: 0.0 dB"},
                      TemplateCase{"IdentifierAndRepeats", kAmount, "%N %v%u %v", 0.25, "Amount 25% 25"},
                      TemplateCase{"NoTypePercent", kPlain, "%v", 0.25, "25 %"},
                      TemplateCase{"NoTypeUnitEmpty", kPlain, "[%u]", 0.25, "[]"},
                      TemplateCase{"CaseSensitive", kAmount, "%V %U", 0.5, "%V %U"},
                      TemplateCase{"OnOffType", kSwitch, "%v", 1.0, "On"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Helpers, ValueWithoutTypeKeepsFractions)
{
    // A value without a type is multiplied by 100 and keeps its fraction: 0.125 gives 12.5 and 0.5
    // gives 50.
    EXPECT_EQ(appendValueAndUnitText("%v", nullptr, 0.125).toStdString(), "12.5 %");
    EXPECT_EQ(appendValueAndUnitText("%u|%v", nullptr, 0.5).toStdString(), "|50 %");
}

struct CompareCase {
    const char* text;
    int position;
    const char* literal;
    int length;
    int expected;
};

// Zero means a match. Otherwise the result is the difference at the first mismatch, with an
// exhausted text counting as zero.
TEST(Helpers, CompareTextAtAnswersTheFirstDifference)
{
    const CompareCase cases[] = {
        {"#INFO:name", 0, "#INFO:", 6, 0},
        {"#INF", 0, "#INFO:", 6, -'O'},          // text ends first: minus the next byte
        {"#IMFO:", 0, "#INFO:", 6, 'M' - 'N'},   // code minus byte
        {"xx#OBJECT#", 2, "#OBJECT#", 8, 0},     // from a position
        {"#INFO:", 6, "#INFO:", 6, -'#'},        // nothing left at the position
        {"\xc3\xa9", 0, "e", 1, 0xe9 - 'e'},     // 16-bit code against the byte
    };
    for (const CompareCase& c : cases)
        EXPECT_EQ(compareTextAt(QString::fromUtf8(c.text), c.position, c.literal, c.length), c.expected)
            << c.text << " @" << c.position;
}

TEST(Helpers, TraceAndAssertionGoToTheDebuggerOutput)
{
    zel::test::DebugCapture capture;
    qxTrace("value %d of %s", 3, "knob");
    // An assertion gives one line with the file, the line and the failed expression, ending in a
    // newline that the trace line lacks.
    qxAssertFailed("knob.cpp", 42, "x > 0");
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0], "value 3 of knob");
    EXPECT_EQ(capture.lines()[1], "knob.cpp(42): assertion x > 0\n");

    capture.clear();
    const std::string longText(700, 'a');
    // 700 characters plus "!" come out as the first 511 characters, so the text is cut and the "!"
    // is lost.
    qxTrace("%s!", longText.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], std::string(511, 'a'));
}

TEST(Helpers, TraceNumbersIgnoreTheProcessLocale)
{
    zel::test::DebugCapture capture;
    // The name is copied because a later setlocale call may overwrite the returned string. It is
    // restored before any assertion, so a failure cannot leave de_DE set for later tests.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no de_DE.UTF-8 locale";
    // Under de_DE, printf-style formatting uses a decimal comma. The trace is expected to give 0.5
    // anyway.
    qxTrace("%.1f", 0.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], "0.5");
}

// The first provider adds Meta and Keypad to Shift, and currentKeyboardModifiers is expected to
// drop both.
Qt::KeyboardModifiers shiftAndMore() { return Qt::ShiftModifier | Qt::MetaModifier | Qt::KeypadModifier; }
Qt::KeyboardModifiers controlAlt() { return Qt::ControlModifier | Qt::AltModifier; }

TEST(Helpers, KeyStatesGiveShiftControlAndAltOnly)
{
    setKeyStateProvider(&shiftAndMore);
    EXPECT_EQ(currentKeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier));
    setKeyStateProvider(&controlAlt);
    EXPECT_EQ(currentKeyboardModifiers(), Qt::ControlModifier | Qt::AltModifier);
    setKeyStateProvider(nullptr);
    EXPECT_EQ(currentKeyboardModifiers(), Qt::KeyboardModifiers()); // no application object here
}

TEST(Helpers, JoinPathUsesOneSeparator)
{
    // An empty side adds no separator.
    EXPECT_EQ(joinPath("", "b/c").toStdString(), "b/c");
    EXPECT_EQ(joinPath("a", "").toStdString(), "a");
    EXPECT_EQ(joinPath("", "").toStdString(), "");
    EXPECT_EQ(joinPath("a", "b").toStdString(), "a/b");
}

class Folders : public ::testing::Test {
protected:
    // tmp is declared before the EnvironmentScope members, so it exists when their initializers
    // call dir().
    QString dir(const char* name) const { return tmp.path() + "/" + name; }
    void make(const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }

    QTemporaryDir tmp;
    // Each variable points at a folder under tmp, so the expected paths below are all built from
    // dir().
    zeltest::EnvironmentScope programFiles{"ProgramFiles", dir("programs").toStdString()};
    zeltest::EnvironmentScope dataDirs{"XDG_DATA_DIRS", (dir("common") + ":" + dir("other")).toStdString()};
    zeltest::EnvironmentScope dataHome{"XDG_DATA_HOME", dir("local").toStdString()};
    zeltest::EnvironmentScope configHome{"XDG_CONFIG_HOME", dir("roaming").toStdString()};
    zeltest::EnvironmentScope home{"HOME", dir("home").toStdString()};
};

TEST_F(Folders, ProgramFilesKindFallsBackToTheFirstCandidate)
{
    // With the last argument false, the first candidate is returned whether or not it exists. With
    // true, a missing folder gives an empty string.
    EXPECT_EQ(findFolder(kFolderProgramFiles, "Brisvale", "Brevando", "Factory", false),
              dir("programs") + "/Brisvale/Brevando/Factory");
    EXPECT_EQ(findFolder(kFolderProgramFiles, "Brisvale", "Brevando", "Factory", true), QString());
    make(dir("programs") + "/Brisvale/Brevando/Factory");
    // makerFolder is expected to give the same path, with Brisvale as the first part.
    EXPECT_EQ(makerFolder("Brevando", "Factory", kFolderProgramFiles, true),
              dir("programs") + "/Brisvale/Brevando/Factory");
}

TEST_F(Folders, LaterFoldersAreSearchedAndTheExistingOneWins)
{
    // documents first, then the common data folder
    make(dir("common") + "/Brisvale/Presets");
    EXPECT_EQ(makerFolder("Presets", "", kFolderDocumentsSub, false), dir("common") + "/Brisvale/Presets");
    // User exists in no searched folder, so the documents folder under HOME is returned.
    EXPECT_EQ(makerFolder("User", "", kFolderDocumentsSub, false), dir("home") + "/Documents/Brisvale/User");
    // kind 0: program files, common data, roaming, local
    make(dir("roaming") + "/Brisvale/Sub");
    make(dir("local") + "/Brisvale/Sub");
    // Sub exists in both roaming and local, and roaming is searched first.
    EXPECT_EQ(findFolder(kFolderProgramSub, "Brisvale", "Sub", "", true), dir("roaming") + "/Brisvale/Sub");
    EXPECT_EQ(findFolder(kFolderCommonData, "Brisvale", "Presets", "", true), dir("common") + "/Brisvale/Presets");
    // Presets exists only in the common folder, which this kind does not search.
    EXPECT_EQ(findFolder(kFolderLocalData, "Brisvale", "Presets", "", true), QString());
}

TEST_F(Folders, NamesBeyondAsciiSurvive)
{
    // The name holds non-ASCII characters given as UTF-8 bytes.
    const QString name = QString::fromUtf8("Kl\xc3\xa4nge \xe9\x9f\xb3");
    make(dir("local") + "/Brisvale/" + name + "/Sets");
    const QString found = makerFolder(name, "Sets", kFolderLocalData, true);
    EXPECT_EQ(found, dir("local") + "/Brisvale/" + name + "/Sets");
    EXPECT_TRUE(QDir(found).exists());
}

} // namespace

} // namespace qxqtgui_helpers_test
