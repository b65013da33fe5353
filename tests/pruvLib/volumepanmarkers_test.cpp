/*
 * Tests the volume and pan point lists attached to a TestParent. Lists are built with
 * parentWithVolume or direct _addMarker calls and then applied to ChannelBuffers filled with 1.0
 * by Ones, so each sample read back is the factor the list produced. The checks cover the unity
 * ends of an empty or sparse list, corner rounding, results that do not depend on block size,
 * mutator errors and the events they send through EventRecorder, XML round trips, rendering per
 * window, application without allocation, and readers working while another thread edits.
 * LibrarySettingsScope holds the two library settings for one scope: here the first switches
 * corner rounding (0 off, 128 on) and the second gives the default volume Type.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <string>
#include <limits>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "File/ChannelBuffer.h"
#include "markertestsupport.h"

namespace volumepanmarkers_test {

using markertest::EventRecorder;
using markertest::LibrarySettingsScope;
using markertest::TestParent;

namespace {

// A buffer with every sample 1.0.
struct Ones {
    // Sizes the buffer, sets the channel count, then writes 1.0 into every sample, so after a
    // multiply each sample equals the factor that was applied.
    Ones(int32_t frames, int32_t channels) : buffer(frames)
    {
        buffer.setChannels(channels);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.channel(c)[i] = 1.0f;
    }
    // Reads without bounds checks; c and i must lie inside the counts given to the constructor.
    float at(int c, int i) { return buffer.channel(c)[i]; }
    ChannelBuffer buffer;
};

// One point for parentWithVolume's initializer list, given as locator, gain and Type.
struct Point {
    int32_t locator;
    float gain;
    int32_t type;
};

// Adds the points in the listed order; a failed add (negative result) is reported by EXPECT_GE,
// but the parent is still returned with the points that did go in.
ref_ptr<TestParent> parentWithVolume(int32_t length, std::initializer_list<Point> points)
{
    ref_ptr<TestParent> parent(new TestParent(length));
    for (const Point& p : points)
        EXPECT_GE(parent->VolMarkers()->_addMarker(p.locator, p.gain, p.type), 0);
    return parent;
}

// With no points the factor is 1 inside [0, length) and 0 outside, and needsVolume is false
// because there is nothing to apply.
TEST(VolumeMarkerList, EmptyListIsUnity)
{
    LibrarySettingsScope settings(128, 1);
    ref_ptr<TestParent> parent = parentWithVolume(200, {});
    ref_ptr<VolumeMarkerList> list = parent->VolMarkers();
    Ones ones(64, 2);
    EXPECT_EQ(list->applyVolume(0, 64, &ones.buffer, 0, 2), 0);
    EXPECT_EQ(ones.at(0, 0), 1.0f);
    EXPECT_EQ(ones.at(1, 63), 1.0f);
    EXPECT_EQ(list->ValueAt(0), 1.0f);
    EXPECT_EQ(list->ValueAt(199), 1.0f);
    // For a length of 200 the last valid position is 199, so 200 is already outside.
    EXPECT_EQ(list->ValueAt(200), 0.0f);
    EXPECT_EQ(list->ValueAt(-1), 0.0f);
    // The second LibrarySettingsScope argument (1) is what TypeAt reports when no point governs.
    EXPECT_EQ(list->TypeAt(50), 1); // the library default
    EXPECT_FALSE(parent->needsVolume());
}

// Unity points at 0 and 200 frame the one real point: at 50 the value is 1 - 0.5 * 50/100 = 0.75,
// and at 199 it is 0.5 + 0.5 * 99/100 = 0.995.
TEST(VolumeMarkerList, OnePointRampsBetweenTheVirtualEnds)
{
    LibrarySettingsScope settings(0, 0);
    ref_ptr<TestParent> parent = parentWithVolume(200, {{100, 0.5f, 0}});
    ref_ptr<VolumeMarkerList> list = parent->VolMarkers();
    struct Row {
        int32_t x;
        float value;
    };
    for (const Row& row : {Row{0, 1.0f}, Row{50, 0.75f}, Row{100, 0.5f}, Row{150, 0.75f}, Row{199, 0.995f}}) {
        EXPECT_NEAR(list->ValueAt(row.x), row.value, 1e-6) << row.x;
    }
    EXPECT_TRUE(parent->needsVolume());

    // A block that runs past the end is cut there; one after the end is
    // left alone.
    Ones ones(20, 1);
    // The block covers 190..209; only frames 0..9 (positions 190..199) lie inside. Frame 0 gets
    // 0.5 + 0.5 * 90/100 = 0.95, and frames 10..19 keep 1.0.
    EXPECT_EQ(list->applyVolume(190, 20, &ones.buffer, 0, 1), 0);
    EXPECT_NEAR(ones.at(0, 0), 0.95f, 1e-6);
    EXPECT_NEAR(ones.at(0, 9), 0.995f, 1e-6);
    EXPECT_EQ(ones.at(0, 10), 1.0f);
    Ones after(8, 1);
    // A block that starts after the end changes nothing and still returns 0.
    EXPECT_EQ(list->applyVolume(201, 8, &after.buffer, 0, 1), 0);
    EXPECT_EQ(after.at(0, 0), 1.0f);
}

// With rounding on, the zone half-width is min(128, half of 100) = 50, so frames 50..149 are
// replaced by a cubic. Because the corner is a minimum, the cubic lies above the straight lines.
TEST(VolumeMarkerList, CornerIsRoundedOverHalfTheDistanceToTheVirtualPoints)
{
    ref_ptr<TestParent> parent = parentWithVolume(200, {{100, 0.5f, 0}});
    std::vector<float> linear;
    std::vector<float> rounded;
    {
        LibrarySettingsScope settings(0, 0);
        Ones ones(200, 1);
        ASSERT_EQ(parent->VolMarkers()->applyVolume(0, 200, &ones.buffer, 0, 1), 0);
        linear.assign(ones.buffer.channel(0), ones.buffer.channel(0) + 200);
    }
    {
        LibrarySettingsScope settings(128, 0);
        Ones ones(200, 1);
        ASSERT_EQ(parent->VolMarkers()->applyVolume(0, 200, &ones.buffer, 0, 1), 0);
        rounded.assign(ones.buffer.channel(0), ones.buffer.channel(0) + 200);
    }
    // The zone is 50..149: half the distance to the virtual points at 0 and 200.
    for (int x = 0; x < 200; ++x) {
        // At x == 50 the cubic meets the line, so that frame is skipped rather than tested as
        // strictly above.
        if (x < 50 || x >= 150) {
            EXPECT_NEAR(rounded[size_t(x)], linear[size_t(x)], 1e-6) << x;
        } else if (x > 50) {
            EXPECT_GT(rounded[size_t(x)], linear[size_t(x)] + 1e-7) << x;
        }
    }
    // 0.625 is the same corner value VolumeCurve's CornerZoneHalfWidth expects for this shape.
    EXPECT_NEAR(rounded[100], 0.625f, 1e-6);
}

// The chunk sizes 1, 7, 64 and 333 make block edges fall inside corner zones and curved spans;
// every chunking must match the single 1000-frame pass, and that pass must match ValueAt frame by
// frame.
TEST(VolumeMarkerList, BlocksOfAnySizeGiveTheSameEnvelope)
{
    // Corners of every kind, an exponential span and a stretched one.
    LibrarySettingsScope settings(128, 0);
    ref_ptr<TestParent> parent =
        parentWithVolume(1000, {{100, 0.5f, 0}, {130, 1.5f, 2}, {400, 0.01f, 1}, {700, 0.8f, 6}, {990, 0.2f, 5}});
    ref_ptr<VolumeMarkerList> list = parent->VolMarkers();
    // Index 3 is the Type 6 point at 700, and index 1 is the Type 2 point at 130.
    ASSERT_EQ(list->_setMarkerStretchHor(3, 0.4f), 0);
    ASSERT_EQ(list->_setMarkerStretchVer(1, -0.3f), 0);

    Ones whole(1000, 2);
    ASSERT_EQ(list->applyVolume(0, 1000, &whole.buffer, 0, 2), 0);
    for (int x = 0; x < 1000; ++x) {
        ASSERT_NEAR(whole.at(0, x), list->ValueAt(x), 1e-6) << x;
        ASSERT_EQ(whole.at(1, x), whole.at(0, x));
    }
    for (int32_t chunk : {1, 7, 64, 333}) {
        SCOPED_TRACE(chunk);
        Ones chunked(1000, 2);
        // The last chunk is trimmed with min so it stops at 1000. The buffer offset equals start,
        // so the chunks fill consecutive frames of one buffer.
        for (int32_t start = 0; start < 1000; start += chunk)
            ASSERT_EQ(list->applyVolume(start, std::min(chunk, 1000 - start), &chunked.buffer, start, 2), 0);
        for (int x = 0; x < 1000; ++x)
            ASSERT_NEAR(chunked.at(0, x), whole.at(0, x), 1e-6) << x;
    }
}

// Type 9 is set on the middle point, so its span 100..150 cannot be evaluated. The span 0..50 is a
// ramp from the unity start, so at 25 the value is 1 - 0.5 * 25/50 = 0.75.
TEST(VolumeMarkerList, InvalidTypeFailsItsSpanOnly)
{
    LibrarySettingsScope settings(0, 0);
    ref_ptr<TestParent> parent = parentWithVolume(200, {{50, 0.5f, 0}, {100, 0.5f, 0}, {150, 1.0f, 0}});
    ref_ptr<VolumeMarkerList> list = parent->VolMarkers();
    // The setter accepts Type 9; only evaluation refuses it.
    EXPECT_EQ(list->_setMarkerType(1, 9), 0); // not checked here
    Ones ones(200, 1);
    EXPECT_EQ(list->applyVolume(0, 200, &ones.buffer, 0, 1), Err::BadMarkerType);
    EXPECT_NEAR(ones.at(0, 25), 0.75f, 1e-6); // spans before the bad one are done
    EXPECT_EQ(ones.at(0, 75), 0.5f);
    EXPECT_EQ(ones.at(0, 120), 1.0f); // the bad span and those after it are not
    // ValueAt reports 0 inside the span it cannot evaluate.
    EXPECT_EQ(list->ValueAt(120), 0.0f);
}

TEST(VolumeMarkerList, TypeAt)
{
    LibrarySettingsScope settings(0, 1);
    ref_ptr<TestParent> parent = parentWithVolume(300, {{100, 0.5f, 2}, {200, 0.7f, 5}});
    ref_ptr<VolumeMarkerList> list = parent->VolMarkers();
    struct Row {
        int32_t position;
        int32_t type;
    };
    // Exact point positions and 250 (after the last point) report that point's Type. Positions 50
    // and 150 report the library default of 1. The empty pan list reports 0 everywhere.
    for (const Row& row : {Row{100, 2}, Row{200, 5}, Row{250, 5}, Row{150, 1}, Row{50, 1}}) {
        EXPECT_EQ(list->TypeAt(row.position), row.type) << row.position;
        EXPECT_EQ(parent->PanMarkers()->TypeAt(row.position), 0);
    }
}

TEST(VolumeMarkerList, MutatorsCheckAndAnnounce)
{
    LibrarySettingsScope settings(0, 0);
    ref_ptr<TestParent> parent = parentWithVolume(1000, {{100, 0.5f, 0}, {200, 0.7f, 0}, {300, 0.9f, 0}});
    ref_ptr<VolumeMarkerList> list = parent->VolMarkers();
    EventRecorder events(parent.get());

    // Positions: never onto or past a neighbour, never outside the parent.
    struct Row {
        int32_t index;
        int32_t locator;
        ErrorCode result;
    };
    // Moving onto a neighbour (0 to 200, 2 to 200), past it (0 to 250) or outside 0..length gives
    // OutOfRange, and an index that does not exist gives InvalidArgument. 299, one below the next
    // point, and 1000, the parent's length, are both accepted.
    const Row rows[] = {{0, 200, Err::OutOfRange},     {0, 250, Err::OutOfRange}, {2, 200, Err::OutOfRange},
                        {2, 1001, Err::OutOfRange},    {0, -1, Err::OutOfRange},  {3, 10, Err::InvalidArgument},
                        {-1, 10, Err::InvalidArgument}, {1, 299, 0},              {2, 1000, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(list->_setMarkerLocator(row.index, row.locator), row.result) << row.index << " " << row.locator;
    EXPECT_EQ(list->Marker(1).Locator, 299);
    EXPECT_EQ(list->Marker(2).Locator, 1000);
    // Only the two successful moves send events, one for each moved index.
    EXPECT_EQ(events.indices(), (std::vector<int32_t>{1, 2}));

    // Field setters: a bad index is refused, an unchanged value is silent.
    events.entries.clear();
    EXPECT_EQ(list->_setMarkerGain(5, 1.0f), Err::InvalidArgument);
    EXPECT_EQ(list->_setMarkerType(-1, 0), Err::InvalidArgument);
    EXPECT_EQ(list->_setMarkerStretchHor(3, 1.0f), Err::InvalidArgument);
    EXPECT_EQ(list->_setMarkerStretchVer(3, 1.0f), Err::InvalidArgument);
    // 0.5 is already point 0's gain, so this call sends no event.
    EXPECT_EQ(list->_setMarkerGain(0, 0.5f), 0);
    EXPECT_TRUE(events.entries.empty());
    EXPECT_EQ(list->_setMarkerGain(0, 0.25f), 0);
    EXPECT_EQ(list->_setMarkerType(0, 3), 0);
    EXPECT_EQ(list->_setMarkerStretchHor(0, 0.5f), 0);
    EXPECT_EQ(list->_setMarkerStretchVer(0, -0.5f), 0);
    EXPECT_TRUE(list->Marker(0) == VolumeMarker(100, 0.25f, 3, 0.5f, -0.5f));
    ASSERT_EQ(events.entries.size(), 4u);
    int updatesSoFar = 0;
    for (const auto& e : events.entries) {
        EXPECT_EQ(e.kind, "volume");
        EXPECT_EQ(e.index, 0);
        EXPECT_EQ(e.list, list.get());
        EXPECT_TRUE(e.listsUnlocked);
        // channelUpdates rises with each event, which shows channels were updated before each
        // announcement. listsUnlocked shows the event arrives with the list locks released.
        EXPECT_GT(e.channelUpdates, updatesSoFar); // _updateChannels came first
        updatesSoFar = e.channelUpdates;
    }

    // Insertion of a whole point keeps its stretches; removal and shifting.
    events.entries.clear();
    EXPECT_EQ(list->_insertMarker(VolumeMarker(50, 0.1f, 6, 0.25f, 0.75f)), 0);
    EXPECT_TRUE(list->Marker(0) == VolumeMarker(50, 0.1f, 6, 0.25f, 0.75f));
    // A second point at 50, where one already exists, is refused as OutOfRange.
    EXPECT_EQ(list->_insertMarker(VolumeMarker(50, 0.2f, 0)), Err::OutOfRange);
    EXPECT_EQ(list->_addMarker(1001, 0.2f, 0), Err::InvalidArgument);
    EXPECT_EQ(list->_addMarker(-1, 0.2f, 0), Err::InvalidArgument);
    // The list now holds 50, 100, 299 and 1000. Shifting from 60 by -20 would close 40..60, which
    // holds the point at 50, so the call fails. Shifting from 200 by +10 would move 1000 to 1010,
    // past the length. Shifting by -5 closes 55..60, which is empty, so 100 moves to 95.
    EXPECT_EQ(list->_moveMarkers(60, -20), Err::MarkersInRange);
    EXPECT_EQ(list->_moveMarkers(200, 10), Err::MarkersOutside);
    EXPECT_EQ(list->_moveMarkers(60, -5), 0);
    EXPECT_EQ(list->Marker(1).Locator, 95);
    EXPECT_EQ(list->_removeMarker(4), Err::InvalidArgument);
    EXPECT_EQ(list->_removeMarker(0), 0);
    // The events are the insert at 0, the shift's three moved points (1, 2 and 3), then the
    // removal at 0.
    EXPECT_EQ(events.indices(), (std::vector<int32_t>{0, 1, 2, 3, 0}));

    events.entries.clear();
    // clear empties the list without sending any event.
    list->clear();
    EXPECT_EQ(list->MarkerCount(), 0);
    EXPECT_TRUE(events.entries.empty());
}

TEST(VolumeMarkerList, ValueRange)
{
    LibrarySettingsScope settings(0, 0);
    ref_ptr<TestParent> parent = parentWithVolume(1000, {{500, 0.25f, 0}});
    ref_ptr<VolumeMarkerList> list = parent->VolMarkers();
    struct Row {
        int32_t start;
        int32_t length;
        float min;
        float max;
    };
    // The single point is 500 at gain 0.25. For 400..599 the minimum 0.25 lies at 500 and the
    // maximum 0.25 + 0.75 * 100/500 = 0.4 at 400. For -100..49 the range is cut to 0..49, and for
    // 900..1399 it is cut to 900..999.
    const Row rows[] = {
        {-10, 5, 1.0f, 1.0f},                  // before 0: the start value
        {1001, 5, 1.0f, 1.0f},                 // after the end: the end value
        {10, 0, 1.0f, 1.0f},                   // empty range
        {400, 200, 0.25f, 0.4f},               // the point at 500 is the minimum
        {-100, 150, 1.0f - 0.75f * 49 / 500, 1.0f}, // starts at 0
        {900, 500, 0.25f + 0.75f * 400 / 500, 0.25f + 0.75f * 499 / 500}, // cut at the end
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.start << " " << row.length);
        // Both start at -1, so a call that left them unset would fail the checks.
        float min = -1.0f;
        float max = -1.0f;
        EXPECT_EQ(list->ValueRange(row.start, row.length, min, max, nullptr), 0);
        EXPECT_NEAR(min, row.min, 1e-6);
        EXPECT_NEAR(max, row.max, 1e-6);
    }
}

TEST(VolumeMarkerList, ExtraListMultipliesAndAnnouncesThroughItsParent)
{
    LibrarySettingsScope settings(0, 0);
    ref_ptr<TestParent> parent = parentWithVolume(1000, {{500, 0.5f, 0}});
    ref_ptr<TmpVolumeMarkerList> extra(new TmpVolumeMarkerList(parent.get()));
    EventRecorder events(parent.get());

    // The list knows its parent but is not yet the parent's extra list, so the add sends no event.
    extra->_addMarker(100, 0.5f, 0); // not yet the parent's extra list: silent
    EXPECT_TRUE(events.entries.empty());
    parent->setExtraVolumeMarkers(extra);
    extra->_addMarker(900, 2.0f, 0);
    ASSERT_EQ(events.entries.size(), 1u);
    EXPECT_EQ(events.entries[0].list, extra.get());

    // The largest product over 0..999 lies at 900: 0.5 + 0.5 * 400 / 500 times 2.
    EXPECT_NEAR(parent->VolumeAt(0, 1000), (0.5f + 0.5f * 400 / 500) * 2.0f, 1e-5);
    // Over 0..99 the volume list falls from 1 and the extra one from 1 to 0.5.
    EXPECT_NEAR(parent->VolumeAt(0, 100), 1.0f, 1e-6);

    // A list with a private parent keeps it alive and announces nothing.
    ref_ptr<TestParent> privateParent(new TestParent(50));
    EventRecorder privateEvents(privateParent.get());
    ref_ptr<TmpVolumeMarkerList> own(new TmpVolumeMarkerList);
    // setOwner takes a ref_ptr, so the list holds a second reference; refCount below is 2.
    own->setOwner(privateParent);
    EXPECT_EQ(own->parent(), privateParent.get());
    EXPECT_EQ(own->_addMarker(50, 0.5f, 0), 0);
    // The private parent's length is 50, so 50 is the last accepted locator.
    EXPECT_EQ(own->_addMarker(51, 0.5f, 0), Err::InvalidArgument);
    EXPECT_TRUE(privateEvents.entries.empty());
    EXPECT_EQ(privateParent->refCount(), 2);
}

// Pan values run from 0 to 2 with 1 as the centre. A value of 2 silences the odd channels, 0
// silences the even ones, and an offset of 0.5 halves the even channels.
TEST(PanMarkerList, BalanceLaw)
{
    ref_ptr<TestParent> parent(new TestParent(200));
    ref_ptr<PanMarkerList> pan = parent->PanMarkers();

    // No points and no offset: untouched.
    Ones untouched(16, 4);
    EXPECT_EQ(pan->applyPan(0, 16, &untouched.buffer, 0, 4, false, 0.0f), 0);
    EXPECT_EQ(untouched.at(0, 0), 1.0f);
    EXPECT_EQ(untouched.at(3, 15), 1.0f);

    // An offset of 0.5 halves the even channels and leaves the odd ones.
    Ones shifted(16, 4);
    EXPECT_EQ(pan->applyPan(0, 16, &shifted.buffer, 0, 4, false, 0.5f), 0);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(shifted.at(c, 7), c % 2 == 0 ? 0.5f : 1.0f) << c;

    // Points hard to one side silence the other.
    struct Row {
        float value;
        float even;
        float odd;
    };
    for (const Row& row : {Row{2.0f, 1.0f, 0.0f}, Row{0.0f, 0.0f, 1.0f}, Row{1.0f, 1.0f, 1.0f}}) {
        SCOPED_TRACE(row.value);
        ref_ptr<TestParent> sided(new TestParent(200));
        // _addMarker returns the new point's index, here 0 and then 1.
        ASSERT_EQ(sided->PanMarkers()->_addMarker(0, row.value, 0), 0);
        ASSERT_EQ(sided->PanMarkers()->_addMarker(100, row.value, 0), 1);
        Ones ones(100, 2);
        EXPECT_EQ(sided->PanMarkers()->applyPan(0, 100, &ones.buffer, 0, 2, false, 0.0f), 0);
        EXPECT_EQ(ones.at(0, 50), row.even);
        EXPECT_EQ(ones.at(1, 50), row.odd);
        EXPECT_NEAR(sided->PanMarkers()->ValueAt(50), row.value, 1e-6);
        // Raw mode multiplies channel 0 by the plain pan value.
        Ones raw(100, 2);
        // With raw mode on, channel 0 is multiplied by the pan value itself and channel 1 is left
        // alone.
        EXPECT_EQ(sided->PanMarkers()->applyPan(0, 100, &raw.buffer, 0, 2, true, 0.0f), 0);
        EXPECT_EQ(raw.at(0, 50), row.value);
        EXPECT_EQ(raw.at(1, 50), 1.0f);
    }

    // Between points the balance follows the curve; outside the parent the
    // value is the centre.
    ASSERT_EQ(pan->_addMarker(100, 2.0f, 0), 0);
    // Between the centre value 1 at 0 and the point's 2 at 100, the value at 50 is 1 + 1 * 50/100
    // = 1.5.
    EXPECT_NEAR(pan->ValueAt(50), 1.5f, 1e-6);
    EXPECT_EQ(pan->ValueAt(200), 1.0f);
    EXPECT_EQ(pan->ValueAt(-3), 1.0f);
    parent->pan = 0.25f;
    // 2.0 is the largest pan value in 0..200; the parent's pan of 0.25 is taken from it.
    EXPECT_NEAR(parent->PanAt(0, 200), 2.0f - 0.25f, 1e-6);
}

TEST(PanMarkerList, MutatorChecks)
{
    ref_ptr<TestParent> parent(new TestParent(200));
    ref_ptr<PanMarkerList> pan = parent->PanMarkers();
    // A pan point can be added only with Type 0; Types 6 and 1 are refused on add.
    EXPECT_EQ(pan->_addMarker(10, 1.0f, 6), Err::InvalidArgument);
    EXPECT_EQ(pan->_addMarker(10, 1.0f, 1), Err::InvalidArgument);
    ASSERT_EQ(pan->_addMarker(10, 1.0f, 0), 0);
    EXPECT_EQ(pan->DefaultType(), 0);

    struct Row {
        float value;
        ErrorCode result;
    };
    // Values must lie in 0..2 inclusive; NaN is refused.
    for (const Row& row : {Row{2.5f, Err::InvalidArgument}, Row{-0.1f, Err::InvalidArgument},
                           Row{std::numeric_limits<float>::quiet_NaN(), Err::InvalidArgument}, Row{2.0f, 0},
                           Row{0.0f, 0}}) {
        EXPECT_EQ(pan->_setPanValue(0, row.value), row.result) << row.value;
    }
    EXPECT_EQ(pan->_setPanValue(1, 1.0f), Err::InvalidArgument);
    // _setPanType accepts only 0 and 6 of these, so an existing pan point can become Type 6
    // although _addMarker refuses it.
    for (int32_t type : {1, 2, 3, 5, 7, -1})
        EXPECT_EQ(pan->_setPanType(0, type), Err::InvalidArgument) << type;
    EXPECT_EQ(pan->_setPanType(0, 6), 0);
    EXPECT_EQ(pan->Marker(0).Type, 6);
    EXPECT_EQ(pan->_setPanType(0, 0), 0);
    EXPECT_EQ(pan->_setPanType(1, 0), Err::InvalidArgument);
}

// Switches the process's number format to one with a decimal comma, when
// the system has it.
struct CommaLocale {
    // The current locale name is copied into a std::string because the buffer setlocale returns
    // can be overwritten by the next setlocale call. active stays false when the comma locale is
    // missing, and the test then runs in the existing locale.
    CommaLocale() : saved(setlocale(LC_NUMERIC, nullptr)) { active = setlocale(LC_NUMERIC, "de_DE.utf8") != nullptr; }
    // Restores the saved locale so later tests keep the process number format.
    ~CommaLocale() { setlocale(LC_NUMERIC, saved.c_str()); }
    std::string saved;
    bool active = false;
};

TEST(VolumeMarkerList, XmlRoundTrip)
{
    LibrarySettingsScope settings(0, 0);
    CommaLocale locale; // number text must not follow the process locale
    ref_ptr<TestParent> parent = parentWithVolume(1000, {{0, 0.5f, 0}, {250, 2.0f, 1}});
    parent->VolMarkers()->_setMarkerStretchHor(1, 0.25f);
    parent->VolMarkers()->_setMarkerStretchVer(1, -1.5f);
    parent->PanMarkers()->_addMarker(100, 0.1f, 0);
    parent->PanMarkers()->_addMarker(300, 1.75f, 0);
    parent->PanMarkers()->_setPanType(0, 6); // a pan point of Type 6 must load again

    const QByteArray xml = markertest::xmlOf(*parent);
    // The expected text fixes the indentation and shows that the StretchHor and StretchVer
    // elements are left out when they are 0.
    const QByteArray first = "<VolumeMarker>\n   <Locator>0</Locator>\n   <Gain>0.5</Gain>\n   <Type>0</Type>\n"
                             "  </VolumeMarker>\n";
    EXPECT_TRUE(xml.contains(first)) << xml.constData(); // no stretches when they are 0
    EXPECT_TRUE(xml.contains("<StretchHor>0.25</StretchHor>"));
    EXPECT_TRUE(xml.contains("<StretchVer>-1.5</StretchVer>"));
    EXPECT_TRUE(xml.contains("<PanMarkerList>"));

    ref_ptr<TestParent> loaded(new TestParent(1000));
    ASSERT_EQ(markertest::readInto(*loaded, xml), 0);
    // Equal points and equal uids show that reading back restores both lists completely, including
    // the pan point's Type 6.
    EXPECT_TRUE(loaded->VolMarkers()->equals(parent->VolMarkers()));
    EXPECT_TRUE(loaded->PanMarkers()->equals(parent->PanMarkers()));
    EXPECT_EQ(loaded->PanMarkers()->Marker(0).Type, 6);
    EXPECT_EQ(loaded->VolMarkers()->uid, parent->VolMarkers()->uid);
    EXPECT_EQ(loaded->PanMarkers()->uid, parent->PanMarkers()->uid);
}

TEST(VolumeMarkerList, XmlDefaultsAndRefusals)
{
    struct Row {
        const char* xml;
        ErrorCode result;
        float gain;   // of the first point, when loaded
        int32_t type; // of the first point
    };
    // A missing Gain loads as 1.0. A missing Type loads as the library default 1 for volume and 0
    // for pan. "0,25" loads as 0.25. A repeated locator gives OutOfRange, 1001 past the length
    // gives InvalidArgument, and Type 3 in a pan list is refused.
    const Row rows[] = {
        {"<VolumeMarkerList><VolumeMarker><Locator>5</Locator></VolumeMarker></VolumeMarkerList>", 0, 1.0f, 1},
        {"<VolumeMarkerList><VolumeMarker><Locator>5</Locator><Gain>0,25</Gain><Type>4</Type></VolumeMarker>"
         "</VolumeMarkerList>",
         0, 0.25f, 4},
        {"<VolumeMarkerList><VolumeMarker><Locator>5</Locator></VolumeMarker>"
         "<VolumeMarker><Locator>5</Locator></VolumeMarker></VolumeMarkerList>",
         Err::OutOfRange, 0, 0},
        {"<VolumeMarkerList><VolumeMarker><Locator>1001</Locator></VolumeMarker></VolumeMarkerList>",
         Err::InvalidArgument, 0, 0},
        {"<PanMarkerList><VolumeMarker><Locator>5</Locator><Type>3</Type></VolumeMarker></PanMarkerList>",
         Err::InvalidArgument, 0, 0},
        {"<PanMarkerList><VolumeMarker><Locator>5</Locator><Gain>0.5</Gain></VolumeMarker></PanMarkerList>", 0,
         0.5f, 0},
    };
    LibrarySettingsScope settings(0, 1); // the library's own default type
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        ref_ptr<TestParent> parent(new TestParent(1000));
        const QByteArray text = QByteArray("<TestDoc>") + row.xml + "</TestDoc>";
        ASSERT_EQ(markertest::readInto(*parent, text), row.result);
        if (row.result == 0) {
            // The pan list is read through the VolumeMarkerList interface so one set of checks
            // serves both lists.
            const bool isPan = QByteArray(row.xml).startsWith("<Pan");
            ref_ptr<VolumeMarkerList> list = isPan ? ref_ptr<VolumeMarkerList>(parent->PanMarkers())
                                                   : parent->VolMarkers();
            ASSERT_EQ(list->MarkerCount(), 1);
            EXPECT_EQ(list->Marker(0).Locator, 5);
            EXPECT_EQ(list->Marker(0).Gain, row.gain);
            EXPECT_EQ(list->Marker(0).Type, row.type);
        }
    }
}

TEST(VolumeMarkerList, RenderingTakesTheLargestValuePerWindow)
{
    // Rendering ignores corner rounding.
    LibrarySettingsScope settings(128, 0);
    ref_ptr<TestParent> parent = parentWithVolume(200, {{100, 0.5f, 0}});
    std::vector<float> left(120, 1.0f);
    std::vector<float> right(120, 2.0f);
    float* outputs[] = {left.data(), right.data()};
    // One step per entry: entry e covers samples 2e .. 2e + 2.
    EXPECT_EQ(parent->VolMarkers()->_renderEnvelope(1, 1, 0, 120, outputs, 2, 0, 0, 1), 120);
    for (int e = 0; e < 120; ++e) {
        const float expected = e < 50 ? 1.0f - 0.01f * e : (e < 99 ? 0.5f + 0.005f * (2 * e + 2 - 100) : 0.99f);
        ASSERT_NEAR(left[size_t(e)], expected, 1e-6) << e;
        // The right output starts at 2.0 and ends at twice the envelope, so rendering multiplies
        // what is already in the output.
        ASSERT_NEAR(right[size_t(e)], 2.0f * expected, 2e-6) << e;
    }
}

TEST(MarkerListParent, RenderEnvelopesAppliesPanOnlyToStereo)
{
    ref_ptr<TestParent> parent(new TestParent(200));
    parent->pan = 0.5f;
    std::vector<float> even(10, 1.0f);
    std::vector<float> odd(10, 1.0f);
    float* outputs[] = {even.data(), odd.data()};
    // With one output the parent's pan is not applied.
    EXPECT_EQ(parent->_renderEnvelopes(1, 1, 0, 10, outputs, 1, 0, 0, 1), 0);
    EXPECT_EQ(even[3], 1.0f); // one channel: no pan
    // With two outputs a pan of 0.5 halves the even output and leaves the odd one.
    EXPECT_EQ(parent->_renderEnvelopes(1, 1, 0, 10, outputs, 2, 0, 0, 1), 0);
    for (int e = 0; e < 10; ++e) {
        EXPECT_EQ(even[size_t(e)], 0.5f);
        EXPECT_EQ(odd[size_t(e)], 1.0f);
    }
}

TEST(VolumeMarkerList, ApplyingAllocatesNothing)
{
    LibrarySettingsScope settings(128, 0);
    // These points give exponential, cosine and linear spans, with rounded corners between them.
    ref_ptr<TestParent> parent = parentWithVolume(4096, {{100, 0.5f, 1}, {900, 0.01f, 6}, {2000, 1.0f, 0}});
    parent->PanMarkers()->_addMarker(500, 1.5f, 0);
    Ones ones(1024, 2);
    ref_ptr<VolumeMarkerList> volume = parent->VolMarkers();
    ref_ptr<PanMarkerList> pan = parent->PanMarkers();
    EXPECT_NO_ALLOCATION({
        volume->applyVolume(0, 1024, &ones.buffer, 0, 2);
        pan->applyPan(0, 1024, &ones.buffer, 0, 2, false, 0.1f);
        volume->ValueAt(950);
        pan->ValueAt(700);
    });
}

TEST(VolumeMarkerList, ReadersOnOtherThreadsWhileTheEnvelopeIsEdited)
{
    LibrarySettingsScope settings(128, 0);
    ref_ptr<TestParent> parent = parentWithVolume(10000, {{1000, 0.5f, 1}, {5000, 0.01f, 1}, {9000, 1.0f, 6}});
    ref_ptr<VolumeMarkerList> list = parent->VolMarkers();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // Each reader starts at its own offset and steps through the 10000 frames in 512-frame
        // blocks.
        readers.emplace_back([&, t] {
            Ones block(512, 2);
            int32_t start = t * 1000;
            while (!stop) {
                for (int i = 0; i < 512; ++i)
                    block.buffer.channel(0)[i] = block.buffer.channel(1)[i] = 1.0f;
                // A nonzero result or any factor that is not finite or lies outside 0..4 counts as
                // bad.
                if (list->applyVolume(start, 512, &block.buffer, 0, 2) != 0)
                    bad.fetch_add(1);
                for (int i = 0; i < 512; ++i)
                    if (!std::isfinite(block.at(0, i)) || block.at(0, i) < 0.0f || block.at(0, i) > 4.0f)
                        bad.fetch_add(1);
                // The start wraps modulo 10000; the block that starts at 9728 runs past the end
                // and is cut there.
                start = (start + 512) % 10000;
                reads.fetch_add(1);
            }
        });
    }
    // Edit until the readers have read a good number of blocks meanwhile.
    for (int round = 0; round < 300 || reads.load() < 300; ++round) {
        list->_setMarkerGain(round % 3, 0.005f + 0.01f * float(round % 50));
        list->_setMarkerType(1, round % 2 ? 1 : 6);
        if (round % 10 == 0) {
            // Every tenth round adds a point at 7000 and removes the point at index 2, changing
            // the list's size under the readers.
            list->_addMarker(7000, 0.3f, 1);
            list->_removeMarker(2);
        }
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // After the readers have joined, lockState must be 0, meaning no lock is left held.
    EXPECT_EQ(list->lockState(), 0);
}

} // namespace

} // namespace volumepanmarkers_test
