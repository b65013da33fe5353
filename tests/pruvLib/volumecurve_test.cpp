#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "Doc/VolumeMarker.h"
#include "File/ChannelBuffer.h"
#include "markertestsupport.h"

namespace volumecurve_test {

using markertest::LibrarySettingsScope;

namespace {

// A buffer of the given size with every sample 1.0.
struct Ones {
    Ones(int32_t frames, int32_t channels) : buffer(frames)
    {
        buffer.setChannels(channels);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.channel(c)[i] = 1.0f;
    }
    float at(int c, int i) { return buffer.channel(c)[i]; }
    ChannelBuffer buffer;
};

TEST(VolumeCurve, EveryTypeFromStartToEnd)
{
    // From 0.2 at 0 to 1.0 at 100.
    struct Row {
        int32_t type;
        double quarter; // value at 25
        double middle;  // value at 50
    };
    const Row rows[] = {
        {0, 0.4, 0.6},
        {1, 0.2 * std::pow(5.0, 0.25), 0.2 * std::sqrt(5.0)}, // both above silence: g0 * (g1/g0)^f
        {2, 1.0 - 0.8 * 0.5625, 0.8},
        {3, 0.2 + 0.8 * 0.0625, 0.4},
        {4, 1.0 - 0.8 * 0.31640625, 0.95},
        {5, 0.2 + 0.8 * 0.00390625, 0.25},
        {6, 0.2 + 0.8 * (0.5 - 0.5 * std::cos(M_PI / 4)), 0.6},
    };
    const VolumeMarker next(100, 1.0f, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const VolumeMarker left(0, 0.2f, row.type);
        EXPECT_NEAR(left.valueAt(next, 0), 0.2, 1e-6);
        EXPECT_NEAR(left.valueAt(next, 25), row.quarter, 1e-6);
        EXPECT_NEAR(left.valueAt(next, 50), row.middle, 1e-6);
        EXPECT_NEAR(left.valueAt(next, 100), 1.0, 1e-6);

        // The block application follows the same curve frame by frame.
        Ones ones(100, 2);
        ASSERT_EQ(left.apply(next, 0, 100, &ones.buffer, 0, 2), 0);
        for (int i = 0; i < 100; ++i) {
            ASSERT_NEAR(ones.at(0, i), left.valueAt(next, i), 1e-6) << "frame " << i;
            ASSERT_EQ(ones.at(1, i), ones.at(0, i));
        }
    }
}

TEST(VolumeCurve, StretchesBendTheCurve)
{
    struct Row {
        float stretchHor;
        float stretchVer;
        double middle;
    };
    const Row rows[] = {
        {0.0f, 0.0f, 0.5},
        {1.0f, 0.0f, 0.125},  // f^3
        {-1.0f, 0.0f, 0.875}, // 1 - (1 - f)^3
        {0.0f, -0.5f, 0.75},  // 1 - (1 - m)^2
        {0.0f, 1.0f, 0.125},  // m^3
    };
    const VolumeMarker next(100, 1.0f, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.stretchHor << " " << row.stretchVer);
        const VolumeMarker left(0, 0.0f, 0, row.stretchHor, row.stretchVer);
        EXPECT_NEAR(left.valueAt(next, 50), row.middle, 1e-6);
        EXPECT_NEAR(left.valueAt(next, 0), 0.0, 1e-6);
        EXPECT_NEAR(left.valueAt(next, 100), 1.0, 1e-6);
        // The stretched curve goes through apply's general path.
        Ones ones(1, 1);
        ASSERT_EQ(left.apply(next, 50, 1, &ones.buffer, 0, 1), 0);
        EXPECT_NEAR(ones.at(0, 0), row.middle, 1e-6);
    }
}

TEST(VolumeCurve, StretchedCurvesStayFiniteAtTheirEnds)
{
    // (1 - f) of a quadratic can come out a hair below 0 at the left point;
    // a fractional power of it must not turn into NaN.
    for (int32_t type = 0; type <= 6; ++type) {
        const VolumeMarker left(0, 0.1f, type, 0.3f, 0.3f);
        const VolumeMarker next(100, 0.3f, 0);
        for (double x : {0.0, 1e-9, 99.999999, 100.0}) {
            EXPECT_TRUE(std::isfinite(left.valueAt(next, x))) << "type " << type << " at " << x;
        }
    }
}

TEST(VolumeCurve, ExponentialModes)
{
    // Both above silence: a pure exponential.
    EXPECT_NEAR(VolumeMarker(0, 1.0f, 1).valueAt(VolumeMarker(100, 0.5f, 0), 50), std::sqrt(0.5), 1e-6);

    // Both at or below silence: linear.
    const VolumeMarker quiet(0, 0.01f, 1);
    const VolumeMarker quietNext(100, 0.02f, 0);
    EXPECT_EQ(quiet.exponential(quietNext).mode, 1);
    EXPECT_NEAR(quiet.valueAt(quietNext, 50), 0.015, 1e-7);
    EXPECT_NEAR(quiet.slopeAt(quietNext, 50), 0.0001, 1e-9);
}

TEST(VolumeCurve, ExponentialRiseAndFallHaveNoStepAtTheBreakpoint)
{
    struct Row {
        float g0;
        float g1;
        int32_t mode;
        int32_t breakpoint;
    };
    // Out of silence (0 -> 1) and into it (1 -> 0), over 1000 samples.
    const Row rows[] = {{0.0f, 1.0f, 3, 204}, {1.0f, 0.0f, 4, 796}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        const VolumeMarker left(0, row.g0, 1);
        const VolumeMarker next(1000, row.g1, 0);
        const VolumeMarker::Exponential e = left.exponential(next);
        ASSERT_EQ(e.mode, row.mode);
        ASSERT_EQ(e.breakpoint, row.breakpoint);

        const int32_t bp = e.breakpoint;
        EXPECT_NEAR(left.valueAt(next, bp), 0.02, 1e-7);
        const double before = left.valueAt(next, bp) - left.valueAt(next, bp - 1);
        const double after = left.valueAt(next, bp + 1) - left.valueAt(next, bp);
        EXPECT_NEAR(after / before, 1.0, 0.05);
        // The slopes of both parts meet there as well.
        EXPECT_NEAR(left.slopeAt(next, bp + 0.001) / left.slopeAt(next, bp - 0.001), 1.0, 0.02);

        // The linear part is a straight line from g0 to the threshold.
        const double silentEnd = row.mode == 3 ? 0 : 1000;
        const double quarter = row.mode == 3 ? bp / 4.0 : bp + (1000 - bp) / 4.0;
        const double expected = row.mode == 3 ? 0.02 * quarter / bp : 0.02 - 0.02 * (quarter - bp) / (1000 - bp);
        EXPECT_NEAR(left.valueAt(next, quarter), expected, 1e-7);
        EXPECT_NEAR(left.valueAt(next, silentEnd), 0.0, 1e-7);
        EXPECT_NEAR(left.valueAt(next, 1000 - silentEnd), 1.0, 1e-6);

        // And the whole curve is monotonic.
        double previous = left.valueAt(next, 0);
        for (int x = 1; x <= 1000; ++x) {
            const double v = left.valueAt(next, x);
            ASSERT_TRUE(row.mode == 3 ? v >= previous : v <= previous) << "at " << x;
            previous = v;
        }
    }
}

TEST(VolumeCurve, SlopeIsTheDerivativeOfTheValue)
{
    const VolumeMarker next(100, 1.0f, 0);
    for (int32_t type = 0; type <= 6; ++type) {
        const VolumeMarker left(0, 0.2f, type);
        for (double x : {3.0, 37.0, 50.0, 81.0, 97.0}) {
            const double numeric = (left.valueAt(next, x + 0.5) - left.valueAt(next, x - 0.5));
            EXPECT_NEAR(left.slopeAt(next, x), numeric, 2e-6) << "type " << type << " at " << x;
        }
    }
    // The cosine curve starts and ends flat.
    const VolumeMarker s(0, 0.0f, 6);
    EXPECT_NEAR(s.slopeAt(next, 0), 0.0, 1e-12);
    EXPECT_NEAR(s.slopeAt(next, 100), 0.0, 1e-12);
    EXPECT_NEAR(s.valueAt(next, 50), 0.5, 1e-7);
    // Unknown types have no slope.
    EXPECT_EQ(VolumeMarker(0, 0.2f, 9).slopeAt(next, 50), 0.0);
}

TEST(VolumeCurve, ApplyLimitsAndRefusals)
{
    // Equal gains of exactly 1.0 leave the block alone, whatever the Type.
    for (int32_t type : {0, 1, 9, -3}) {
        Ones ones(8, 2);
        ones.buffer.channel(1)[3] = 0.25f;
        EXPECT_EQ(VolumeMarker(0, 1.0f, type).apply(VolumeMarker(100, 1.0f, 0), 0, 8, &ones.buffer, 0, 2), 0);
        EXPECT_EQ(ones.at(0, 5), 1.0f);
        EXPECT_EQ(ones.at(1, 3), 0.25f);
    }
    // Equal negative gains silence it.
    {
        Ones ones(8, 2);
        EXPECT_EQ(VolumeMarker(0, -1.0f, 9).apply(VolumeMarker(100, -1.0f, 0), 0, 8, &ones.buffer, 0, 2), 0);
        EXPECT_EQ(ones.at(0, 0), 0.0f);
        EXPECT_EQ(ones.at(1, 7), 0.0f);
    }
    // An unknown Type between different gains is refused, untouched.
    {
        Ones ones(8, 1);
        EXPECT_EQ(VolumeMarker(0, 0.5f, 9).apply(VolumeMarker(100, 1.0f, 0), 0, 8, &ones.buffer, 0, 1),
                  Err::BadMarkerType);
        EXPECT_EQ(ones.at(0, 4), 1.0f);
        EXPECT_EQ(VolumeMarker(0, 0.0f, 9).valueAt(VolumeMarker(100, 1.0f, 0), 50), 0.0f);
    }
    // Factors are limited to 0..maxGain, on the linear fast path and the
    // general one; only the frames from offset on are touched.
    for (int32_t type : {0, 6}) {
        SCOPED_TRACE(type);
        Ones ones(12, 1);
        const VolumeMarker left(0, -1.0f, type);
        const VolumeMarker right(10, 3.0f, 0);
        ASSERT_EQ(left.apply(right, 0, 11, &ones.buffer, 1, 1, 2.0f), 0);
        EXPECT_EQ(ones.at(0, 0), 1.0f);
        EXPECT_EQ(ones.at(0, 1), 0.0f);  // -1 at 0
        EXPECT_EQ(ones.at(0, 11), 2.0f); // 3 at 10
        for (int i = 1; i <= 11; ++i) {
            EXPECT_GE(ones.at(0, i), 0.0f);
            EXPECT_LE(ones.at(0, i), 2.0f);
        }
    }
}

// A corner at 100 between a point at 0 and one at 200.
struct Corner {
    VolumeMarker previous;
    VolumeMarker corner;
    VolumeMarker next;
};

TEST(VolumeCurve, CornerCubicMeetsBothCurves)
{
    const Corner corners[] = {
        {VolumeMarker(0, 1.0f, 0), VolumeMarker(100, 0.5f, 0), VolumeMarker(200, 1.0f, 0)},
        {VolumeMarker(0, 0.1f, 2), VolumeMarker(100, 0.9f, 6), VolumeMarker(200, 0.3f, 0)},
        {VolumeMarker(0, 0.01f, 1), VolumeMarker(100, 0.8f, 5), VolumeMarker(200, 0.0f, 0)},
    };
    for (const Corner& c : corners) {
        for (int32_t h : {50, 13}) {
            const auto k = c.previous._cornerCoefficients(c.corner, c.next, h);
            const auto cubic = [&](double t) { return k[0] + t * (k[1] + t * (k[2] + t * k[3])); };
            const auto slope = [&](double t) { return k[1] + t * (2 * k[2] + t * 3 * k[3]); };
            const double left = c.corner.Locator - h;
            const double right = c.corner.Locator + h;
            EXPECT_NEAR(cubic(-h), c.previous.valueAt(c.corner, left), 1e-9);
            EXPECT_NEAR(cubic(h), c.corner.valueAt(c.next, right), 1e-9);
            EXPECT_NEAR(slope(-h), c.previous.slopeAt(c.corner, left), 1e-9);
            EXPECT_NEAR(slope(h), c.corner.slopeAt(c.next, right), 1e-9);
        }
    }
}

TEST(VolumeCurve, CornerZoneHalfWidth)
{
    const VolumeMarker previous(0, 1.0f, 0);
    const VolumeMarker corner(100, 0.5f, 0);
    const VolumeMarker next(200, 1.0f, 0);
    {
        // Half the distance to the neighbours caps the setting.
        LibrarySettingsScope settings(128, 0);
        EXPECT_EQ(previous.cornerHalfWidth(corner, next), 50);
        EXPECT_EQ(VolumeMarker(90, 1.0f, 0).cornerHalfWidth(corner, next), 5);
        EXPECT_EQ(previous.cornerHalfWidth(corner, VolumeMarker(111, 1.0f, 0)), 5);

        // The zone after the corner is its first 50 frames...
        Ones after(100, 1);
        EXPECT_EQ(previous._smoothAfter(corner, next, 100, 100, &after.buffer, 0, 1), 50);
        EXPECT_NEAR(after.at(0, 0), 0.625, 1e-6); // c0: rounded up from the corner's 0.5
        EXPECT_EQ(after.at(0, 50), 1.0f);
        EXPECT_EQ(previous._smoothAfter(corner, next, 150, 50, &after.buffer, 50, 1), 0);
        // ...and the zone before it the last 50 frames of a block ending there.
        Ones before(100, 1);
        EXPECT_EQ(previous._smoothBefore(corner, next, 0, 100, &before.buffer, 0, 1), 50);
        EXPECT_EQ(before.at(0, 49), 1.0f);
        EXPECT_LT(before.at(0, 50), 1.0f);
        EXPECT_EQ(previous._smoothBefore(corner, next, 0, 50, &before.buffer, 0, 1), 0);
    }
    {
        // Without the setting no corner is rounded.
        LibrarySettingsScope settings(0, 0);
        Ones ones(100, 1);
        EXPECT_EQ(previous._smoothAfter(corner, next, 100, 100, &ones.buffer, 0, 1), 0);
        EXPECT_EQ(previous._smoothBefore(corner, next, 0, 100, &ones.buffer, 0, 1), 0);
        EXPECT_EQ(ones.at(0, 0), 1.0f);
    }
}

TEST(VolumeCurve, GainIntegral)
{
    EXPECT_DOUBLE_EQ(VolumeMarker(0, 0.5f, 0).gainIntegral(VolumeMarker(100, 0.5f, 0), 40), 20.0);
    // d = 0.01: (e^1 - 1) / 0.01
    EXPECT_NEAR(VolumeMarker(0, 1.0f, 0).gainIntegral(VolumeMarker(100, 2.0f, 0), 100), 100 * (M_E - 1), 1e-9);
}

TEST(VolumeCurve, ExponentialCacheFollowsThePoints)
{
    // The cache belongs to one pair of points: other neighbours, a changed
    // field and a copy all evaluate as a fresh point would.
    VolumeMarker point(0, 0.8f, 1);
    const VolumeMarker up(100, 1.6f, 0);
    const VolumeMarker down(1000, 0.001f, 0);
    const float upValue = VolumeMarker(point).valueAt(up, 50);
    const float downValue = VolumeMarker(point).valueAt(down, 500);
    EXPECT_EQ(point.valueAt(up, 50), upValue);
    EXPECT_EQ(point.valueAt(down, 500), downValue);
    EXPECT_EQ(point.valueAt(up, 50), upValue);

    VolumeMarker copy = point;
    point.Gain = 0.4f; // changed without resetting
    EXPECT_EQ(point.valueAt(up, 50), VolumeMarker(0, 0.4f, 1).valueAt(up, 50));
    EXPECT_EQ(copy.valueAt(up, 50), upValue);
    EXPECT_TRUE(copy == VolumeMarker(0, 0.8f, 1));
}

TEST(VolumeCurve, ExponentialCacheIsSafeForConcurrentReaders)
{
    // Lists evaluate under a shared lock, so several threads prepare one
    // point at once, here for two different neighbours in turn.
    const VolumeMarker point(0, 0.8f, 1);
    const VolumeMarker nexts[2] = {VolumeMarker(1000, 0.4f, 0), VolumeMarker(700, 0.001f, 0)};
    std::vector<float> expected[2];
    for (int n = 0; n < 2; ++n)
        for (int x = 0; x < 700; ++x)
            expected[n].push_back(VolumeMarker(point).valueAt(nexts[n], x));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30000; ++i) {
                const int n = (i + t) & 1;
                const int x = (i * 7 + t * 13) % 700;
                if (point.valueAt(nexts[n], x) != expected[n][size_t(x)])
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(VolumeCurve, ApplyAllocatesNothing)
{
    LibrarySettingsScope settings(128, 0);
    Ones ones(256, 2);
    const VolumeMarker previous(0, 1.0f, 0);
    const VolumeMarker exp(100, 0.01f, 1);
    const VolumeMarker next(400, 0.9f, 0);
    EXPECT_NO_ALLOCATION({
        exp.apply(next, 100, 256, &ones.buffer, 0, 2);
        previous._smoothAfter(exp, next, 100, 256, &ones.buffer, 0, 2);
        previous._smoothBefore(exp, next, 0, 100, &ones.buffer, 0, 2);
    });
}

} // namespace

} // namespace volumecurve_test
