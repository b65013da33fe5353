#include "AllocationCounter.h"
#include "zelBlepBuffer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace blepbuffer_test {

using Zel::Q2::BlepBuffer;

namespace {

constexpr int32_t kTaps = BlepBuffer::kTaps;

// Advances the read position of a fresh buffer by `n` reads.
BlepBuffer bufferAt(int32_t n)
{
    BlepBuffer b;
    for (int32_t i = 0; i < n; ++i)
        b.read();
    return b;
}

} // namespace

TEST(BlepBuffer, TableIsSymmetricWithZeroEndsAndItsPeakAtTheCentre)
{
    const float* t = BlepBuffer::table();
    ASSERT_EQ(BlepBuffer::kTableSize, 1026);
    for (int32_t i = 0; i < 1024; ++i)
        ASSERT_EQ(t[i], t[1023 - i]) << i;
    for (int32_t i : {0, 1023, 1024, 1025})
        EXPECT_EQ(t[i], 0.0f) << i;
    EXPECT_NEAR(t[511], 0.908135f, 1e-6f);
    EXPECT_NEAR(t[512], 0.908135f, 1e-6f);
    double total = 0.0;
    for (int32_t i = 0; i < 1024; ++i) {
        total += t[i];
        EXPECT_LE(t[i], t[512]) << i;
    }
    EXPECT_NEAR(total, 62.407, 1e-3);
    // The first zero crossings right of the centre lie about 1.1 samples
    // (64 entries a sample) apart.
    int32_t crossings[3] = {};
    for (int32_t i = 513, n = 0; i < 1024 && n < 3; ++i)
        if ((t[i] < 0.0f) != (t[i - 1] < 0.0f))
            crossings[n++] = i;
    EXPECT_NEAR(crossings[1] - crossings[0], 70, 3);
    EXPECT_NEAR(crossings[2] - crossings[1], 70, 3);
    // Every phase's taps sum to the same value: a step of any fraction ends
    // at the same height.
    for (int32_t p = 0; p < 64; ++p) {
        double sum = 0.0;
        for (int32_t j = 0; j < kTaps; ++j)
            sum += t[64 * j + p];
        EXPECT_NEAR(sum, 0.97511, 1e-5) << "phase " << p;
    }
}

// A unit step at fraction 0 adds T[0], T[64], ... T[960] from the read
// position on, wrapping at 16, whatever the read position is.
TEST(BlepBuffer, UnitStepAddsTheTapsOfPhaseZeroFromTheReadPosition)
{
    const float* t = BlepBuffer::table();
    for (int32_t start : {0, 5, 15}) {
        SCOPED_TRACE(start);
        BlepBuffer b = bufferAt(start);
        ASSERT_EQ(b.readPosition(), start);
        b.addUnitStep(0.0f);
        for (int32_t j = 0; j < kTaps; ++j)
            EXPECT_EQ(b.slot(start + j), t[64 * j]) << j;
    }
}

// x = 1 reads phase 64: the next tap's phase 0, and the guards for the
// last tap; a fraction between phases interpolates linearly.
TEST(BlepBuffer, FractionsReadNeighbouringPhasesAndTheGuards)
{
    const float* t = BlepBuffer::table();
    BlepBuffer one;
    one.addUnitStep(1.0f);
    for (int32_t j = 0; j < kTaps - 1; ++j)
        EXPECT_EQ(one.slot(j), t[64 * (j + 1)]) << j;
    EXPECT_EQ(one.slot(15), 0.0f);

    BlepBuffer between;
    const float x = 10.25f / 64.0f;
    between.addScaledStep(x, -2.0f);
    for (int32_t j = 0; j < kTaps; ++j) {
        const float a = t[64 * j + 10], c = t[64 * j + 11];
        EXPECT_NEAR(between.slot(j), -2.0f * (a + 0.25f * (c - a)), 1e-6f) << j;
    }
}

TEST(BlepBuffer, SixteenReadsReturnTheWholeStepAndEmptyTheBuffer)
{
    BlepBuffer b = bufferAt(9);
    b.addStep(0.0f, 1.0f);
    double sum = 0.0;
    {
        zel::test::NoAllocationScope noAllocation("reads");
        for (int32_t i = 0; i < kTaps; ++i)
            sum += b.read();
    }
    EXPECT_NEAR(sum, 0.97511, 1e-5);
    EXPECT_EQ(b.readPosition(), 9);
    for (int32_t k = 0; k < kTaps; ++k)
        EXPECT_EQ(b.slot(k), 0.0f) << k;
}

// addStep: heights of at most 0.001 add nothing; fractions outside 0..1
// are limited; other heights scale the unit step.
TEST(BlepBuffer, AddStepSkipsTinyHeightsAndLimitsTheFraction)
{
    struct Case {
        float x, h;
        float unitX;  // the unit step it equals, scaled by scale
        float scale;
    };
    const Case cases[] = {
        {0.3f, 0.0005f, 0.3f, 0.0f}, {0.3f, -0.001f, 0.3f, 0.0f}, {0.3f, 0.5f, 0.3f, 0.5f},
        {-2.0f, 1.0f, 0.0f, 1.0f},   {7.0f, -1.5f, 1.0f, -1.5f},  {std::nanf(""), 1.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.h);
        BlepBuffer b, unit;
        b.addStep(c.x, c.h);
        unit.addUnitStep(c.unitX);
        for (int32_t j = 0; j < kTaps; ++j)
            EXPECT_NEAR(b.slot(j), unit.slot(j) * c.scale, 1e-6f) << j;
    }
}

// Integrated, steps at any fraction rise to the same level; a later step
// lands later (the impulse's centre moves with the fraction).
TEST(BlepBuffer, IntegratedStepsRiseToTheSameLevelAtTheirTime)
{
    float centres[3];
    const float fractions[3] = {0.0f, 0.5f, 0.99f};
    for (int32_t k = 0; k < 3; ++k) {
        BlepBuffer b;
        b.addStep(fractions[k], 1.0f);
        double level = 0.0, moment = 0.0;
        for (int32_t i = 0; i < 20; ++i) {
            const float v = b.read();
            level += v;
            moment += double(v) * i;
        }
        EXPECT_NEAR(level, 0.97511, 1e-5);
        centres[k] = float(moment / level);
    }
    EXPECT_NEAR(centres[0], 7.99f, 0.02f);
    EXPECT_NEAR(centres[1] - centres[0], -0.5f, 0.02f);
    EXPECT_NEAR(centres[2] - centres[0], -0.99f, 0.02f);
}

} // namespace blepbuffer_test
