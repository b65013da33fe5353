// Drum kit files with numbers outside what they may name: a macro file whose
// offset and parameter numbers add up beyond the module's table (or beyond
// int32) is refused line by line with a message, and changes nothing; a
// macro aimed at what would apply the macros again is skipped.
#include "DrumFixtures.h"
#include "DrumKitText.h"

#include "DebugCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace drumkit_test {

using namespace Zel::Q2;
using namespace drumfixtures;
using namespace drumkittext;
namespace P = DrumParams;

namespace {

const std::string kSound = soundLine(0, 1.0) + soundLine(1, 0.5);

// Every parameter value of the module.
std::vector<float> allValues(DrumRig& rig)
{
    std::vector<float> v;
    for (int32_t i = 0; i < P::kCount; ++i)
        v.push_back(rig.value(i));
    return v;
}

} // namespace

TEST(DrumKitFiles, NumbersBeyondTheTableAreRefused)
{
    // The kit without a macro file: what every refused file must leave.
    std::vector<float> plain;
    {
        DrumRig rig;
        rig.writeKit("Kick", "Sorvik", kSound, "");
        rig.part->idle();
        plain = allValues(rig);
    }
    const struct {
        const char* what;
        std::string macros;
        const char* message; // what the refusal prints
    } cases[] = {
        {"offset at the int32 maximum", offsetLine(INT32_MAX) + macroLine(0, 1, 0, 1, 0, 0.5, "L"),
         "line 2: macro target 2147483648 is not a parameter"},
        {"offset at the int32 minimum", offsetLine(INT32_MIN) + macroLine(0, 16, 0, 1, 0, 0.5, "L"),
         "line 2: macro target -2147483632 is not a parameter"},
        {"offset beyond int32", offsetLine(4294967312LL) + macroLine(0, 1, 0, 1, 0, 0.5, "L"),
         "line 2: macro target 4294967313 is not a parameter"},
        {"parameter beyond int32", macroLine(0, 4294967313LL, 0, 1, 0, 0.5, "L"),
         "line 1: macro target 4294967313 is not a parameter"},
        {"sum beyond 64 bits", offsetLine(LLONG_MAX) + macroLine(0, LLONG_MAX, 0, 1, 0, 0.5, "L"),
         "line 2: macro target 9223372036854775807 is not a parameter"},
        {"numbers beyond 64 bits", "ParamOffset\t-99999999999999999999\n" + pitchLine(-1) + pitchLine(3),
         "line 3: pitch parameter -9223372036854775805 is not a parameter"},
        {"target past the table", macroLine(0, P::kCount, 0, 1, 0, 0.5, "L"),
         "line 1: macro target 281 is not a parameter"},
        {"negative target", offsetLine(-20) + macroLine(0, 3, 0, 1, 0, 0.5, "L"),
         "line 2: macro target -17 is not a parameter"},
        {"pitch past the table", offsetLine(1) + pitchLine(INT32_MAX),
         "line 2: pitch parameter 2147483648 is not a parameter"},
        {"pitch below the table", offsetLine(-50) + pitchLine(20),
         "line 2: pitch parameter -30 is not a parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DrumRig rig;
        rig.writeKit("Kick", "Sorvik", kSound, c.macros);
        zel::test::DebugCapture capture;
        rig.part->idle();
        for (int32_t m = 0; m < P::kMacroCount; ++m)
            EXPECT_EQ(rig.drum->macro(m).count, 0);
        EXPECT_EQ(rig.drum->pitchParameter(), 0);
        EXPECT_EQ(allValues(rig), plain);
        EXPECT_NE(capture.all().find(c.message), std::string::npos) << capture.all();
        EXPECT_NE(capture.all().find("Content/Kick/Sorvik.kvxm"), std::string::npos) << capture.all();
    }
}

// Lines in range keep working next to refused ones, and the last row of the
// table is a target like any other.
TEST(DrumKitFiles, GoodLinesBesideRefusedOnesTakeEffect)
{
    DrumRig rig;
    const std::string macros = macroLine(0, P::kCount, 0, 1, 0, 0.5, "Bad") +
                               macroLine(0, P::kCount - 1, 0.2, 0.8, 0, 0.5, "Last") + offsetLine(16) +
                               macroLine(1, 1, 0, 1, 0, 0.25, "Level") + pitchLine(5);
    rig.writeKit("Kick", "Sorvik", kSound, macros);
    rig.part->idle();
    ASSERT_EQ(rig.drum->macro(0).count, 1);
    EXPECT_EQ(rig.drum->macro(0).target[0], P::kCount - 1);
    EXPECT_EQ(rig.getText(DrumSynth::kMacroName), "Last");
    EXPECT_FLOAT_EQ(rig.value(P::kCount - 1), 0.5f);
    ASSERT_EQ(rig.drum->macro(1).count, 1);
    EXPECT_EQ(rig.drum->macro(1).target[0], P::KLevel);
    EXPECT_EQ(rig.drum->pitchParameter(), 21);
}

// Macros aimed at the velocity target: a change of that target applies every
// macro again, so such targets are skipped like macro knobs, and the other
// targets of the same macros still follow their knobs.
TEST(DrumKitFiles, MacrosAimedAtTheVelocityTargetAreSkipped)
{
    DrumRig rig;
    const std::string macros = macroLine(0, P::Velo2Target, 0, 1, 0, 0.5, "Up") +
                               macroLine(0, P::KLevel, 0, 1, 0, 0.5, "Up") +
                               macroLine(1, P::Velo2Target, 1, 0, 0, 0.5, "Down");
    rig.writeKit("Kick", "Sorvik", kSound, macros);
    rig.part->idle();
    ASSERT_EQ(rig.drum->macro(0).count, 2);
    ASSERT_EQ(rig.drum->macro(1).count, 1);
    EXPECT_EQ(rig.value(P::Velo2Target), 0.0f);

    rig.part->setParameter(P::Macro1, 0.75f);
    rig.part->setParameter(P::Macro1 + 1, 0.1f);
    EXPECT_EQ(rig.value(P::Velo2Target), 0.0f);
    EXPECT_FLOAT_EQ(rig.value(P::KLevel), 0.75f);

    // A new velocity target applies the macros again from their knobs.
    rig.part->setParameter(P::Velo2Target, 1.0f);
    rig.part->setParameter(P::Macro1 + 1, 0.9f);
    EXPECT_EQ(rig.value(P::Velo2Target), 1.0f);
    EXPECT_FLOAT_EQ(rig.value(P::KLevel), 0.75f);
    rig.play(48, 127);
}

} // namespace drumkit_test
