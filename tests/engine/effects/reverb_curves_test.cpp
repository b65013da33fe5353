/*
 * Checks the reverb's shaping curves and the reverb-time parameter type. These are the crossfade
 * law and its float end values, and the width coefficients at five settings. The one-pole pole
 * must clamp its frequency argument. The seconds type must format, parse and map to a linear plain
 * value.
 */
#include "ReverbCurves.h"
#include "ReverbParameterTypes.h"
#include "reverb_fixtures.h"

#include <gtest/gtest.h>
#include <string>

namespace reverb_curves_test {

using namespace Zel::Q2;

// The law gives exactly 1 at 0 and a tiny negative value at 1.
TEST(ReverbCurves, FadeLawKeepsItsFloatEnds)
{
    EXPECT_EQ(reverbFadeLaw(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(reverbFadeLaw(0.5f), 0.70625f);
    // Not 0: a fully dry mix still carries -3e-8 of the wet signal.
    EXPECT_NEAR(reverbFadeLaw(1.0f), -2.98e-8f, 0.01e-8f);
    EXPECT_LT(reverbFadeLaw(1.0f), 0.0f);
    // Power sum of a balance stays within 0.25 % of 1.
    for (float x = 0.0f; x <= 1.0f; x += 0.03125f) {
        const float a = reverbFadeLaw(x), b = reverbFadeLaw(1.0f - x);
        EXPECT_NEAR(a * a + b * b, 1.0f, 0.0025f) << x;
    }
}

TEST(ReverbCurves, WidthSumsToMonoPassesAndWidens)
{
    // At 0.5 the cross gain is about 0, so each channel passes almost alone; above 0.5 the cross
    // gain turns negative, which widens the image.
    const struct {
        float v, direct, cross;
    } rows[] = {
        {0.0f, 0.508f, 0.492f}, {0.25f, 0.675f, 0.271f}, {0.5f, 0.872f, 0.001f},
        {0.75f, 1.088f, -0.325f}, {1.0f, 1.191f, -0.596f},
    };
    for (const auto& row : rows) {
        const WidthCoefficients w = reverbWidth(row.v);
        EXPECT_NEAR(w.direct, row.direct, 0.0015f) << row.v;
        EXPECT_NEAR(w.cross, row.cross, 0.0015f) << row.v;
    }
    // -100 % gives equal halves of both channels: mono.
    const WidthCoefficients mono = reverbWidth(0.0f);
    EXPECT_NEAR(mono.direct + mono.cross, 1.0f, 1e-3f);
    EXPECT_NEAR(mono.direct, mono.cross, 0.02f);
}

TEST(ReverbCurves, OnePolePoleLimitsTheFrequency)
{
    EXPECT_NEAR(reverbOnePolePole(0.5), 0.0f, 1e-7f); // a quarter of the rate
    // Arguments below 0.0004, negative or NaN give the same pole as 0.0004; arguments above 0.999
    // give the same pole as 0.999.
    EXPECT_EQ(reverbOnePolePole(0.0), reverbOnePolePole(0.0004));
    EXPECT_EQ(reverbOnePolePole(-3.0), reverbOnePolePole(0.0004));
    EXPECT_EQ(reverbOnePolePole(std::nan("")), reverbOnePolePole(0.0004));
    EXPECT_EQ(reverbOnePolePole(2.0), reverbOnePolePole(0.999));
    EXPECT_GT(reverbOnePolePole(0.0004), 0.998f);
    EXPECT_LT(reverbOnePolePole(0.999), -0.99f);
}

TEST(ReverbTimeType, SecondsTextParseAndLinearPlainValue)
{
    const qxParameterTypeW2RevT& type = ReverbTypes::stereoReverbRtMain();
    const struct {
        float x;
        const char* text;
    } shown[] = {{0.0f, "0.5"}, {0.5f, "1.9"}, {0.99f, "144.0"}, {0.995f, "+inf"}, {1.0f, "+inf"}};
    for (const auto& row : shown)
        EXPECT_EQ(reverb_test::valueText(type, row.x), row.text) << row.x;

    const struct {
        const char* text;
        float expected;
    } parsed[] = {
        {"0.3", 0.0f}, {"0.45", 0.0f}, {"1.9", 0.5f}, {"144", 0.99f}, {"200", 1.0f}, {"abc", 0.42f}, {"", 0.42f},
    };
    for (const auto& row : parsed)
        EXPECT_NEAR(type.getValueFromText(row.text, 0.42f), row.expected, 1e-6f) << row.text;

    // The plain value runs linearly from 0.45 s at 0 to 0.45 + 143.55 = 144 s at 1.
    for (float x : {0.0f, 0.5f, 1.0f})
        EXPECT_FLOAT_EQ(type.getPlainValue(x), 0.45f + 143.55f * x);
    char unit[16];
    type.getUnitText(unit, sizeof unit, 0.5f);
    EXPECT_STREQ(unit, "s");
}

} // namespace reverb_curves_test
