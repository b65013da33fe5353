// The option lists of the sampler's own parameters: counts, the option a
// value selects, option values and stepping.

#include <gtest/gtest.h>

#include <string>

#include "dorvDoc/SamplerValueLists.h"
#include "qxParameterType.h"

namespace samplervaluelists_test {

namespace {

// The zero-filled buffer makes the result an empty string if getValueText writes nothing.
std::string textOf(const qxParameterTypeString& list, float x)
{
    char text[64] = {};
    list.getValueText(text, sizeof text, x);
    return text;
}

// Each list must report count options and count - 1 steps, show its last option at 1.0, and map
// 0.0 to index 0.
TEST(SamplerValueLists, CountsLastOptionsAndStepsAtBothEnds)
{
    const struct {
        const char* what;
        const qxParameterTypeString& list;
        int32_t count;
        const char* last;
    } cases[] = {
        {"Mono/Legato", samplerLists::offOn(), 2, "On"},
        {"MonoMode", samplerLists::monoMode(), 4, "Highest"},
        {"KeyPoly", samplerLists::keyPoly(), 9, "8"},
        {"Priority", samplerLists::priority(), 3, "High"},
        {"GlideMode", samplerLists::glideMode(), 3, "On"},
        {"Preload", samplerLists::preload(), 16, "Inf"},
        {"NoPerformanceControls", samplerLists::noPerformance(), 3, "Always"},
        {"ModMatrixDest", samplerLists::modDestination(), 20, "Sample Start"},
    };
    for (const auto& c : cases) {
        int32_t count = 0;
        c.list.getStrings(&count);
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(c.list.getNumSteps(), c.count - 1) << c.what;
        EXPECT_EQ(textOf(c.list, 1.0f), c.last) << c.what;
        EXPECT_EQ(c.list.getIndex(0.0f), 0) << c.what;
        // Stepping moves one option in either mode and stops at both ends.
        const float second = c.list.getValueFromIndex(1);
        // Mode 0 and mode 1 both step to the value of index 1; stepping down from 0.0 or up from
        // 1.0 stays where it is.
        EXPECT_EQ(c.list.stepValue(0.0f, 1, 0), second) << c.what;
        EXPECT_EQ(c.list.stepValue(0.0f, 1, 1), second) << c.what;
        EXPECT_EQ(c.list.stepValue(0.0f, -1, 0), 0.0f) << c.what;
        EXPECT_EQ(c.list.stepValue(1.0f, 1, 0), 1.0f) << c.what;
    }
}

// Options are spaced 1 / (count - 1) apart, and a value selects the nearest one. For example,
// priority's three options sit at 0, 0.5 and 1, so 0.2499 gives Low and 0.25 gives Normal.
// Preload's 0.0625 * 15 = 0.94 rounds to index 1, whose text is "2", and monoMode's 0.34 * 3 =
// 1.02 rounds to index 1, "First".
TEST(SamplerValueLists, ValuesSelectOptionsByHalfSteps)
{
    const struct {
        const qxParameterTypeString& list;
        float value;
        const char* text;
    } cases[] = {
        {samplerLists::priority(), 0.5f, "Normal"},  {samplerLists::priority(), 0.2499f, "Low"},
        {samplerLists::priority(), 0.25f, "Normal"}, {samplerLists::priority(), 0.7499f, "Normal"},
        {samplerLists::priority(), 0.75f, "High"},   {samplerLists::preload(), 0.0625f, "2"},
        {samplerLists::offOn(), 0.0f, "Off"},        {samplerLists::monoMode(), 0.34f, "First"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textOf(c.list, c.value), c.text) << c.value;
    EXPECT_EQ(samplerLists::preload().getValueFromIndex(1), float(1.0 / 15.0));
    // For all 20 destinations, getValueFromIndex and getIndex must be exact inverses at k / 19.
    for (int32_t k = 0; k < 20; ++k) {
        EXPECT_EQ(samplerLists::modDestination().getValueFromIndex(k), float(double(k) / 19.0)) << k;
        EXPECT_EQ(samplerLists::modDestination().getIndex(float(double(k) / 19.0)), k) << k;
    }
}

} // namespace

} // namespace samplervaluelists_test
