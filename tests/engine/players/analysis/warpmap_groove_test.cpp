// The warp map's point lists (taken, refused, byte-swapped) and its cursor
// reads, and the groove table filled from an owner's 'grve' answer.
#include "AllocationCounter.h"
#include "GrooveOffset.h"
#include "WarpMap.h"
#include "qxDSP.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace warpmap_groove_test {

using namespace Zel::Q2;

namespace {

// Each record takes 8 bytes: a position word followed by the float's bit pattern.
struct Point {
    int32_t position;
    float value;
};

// A little-endian blob (or every word byte-swapped); record 0's position is
// the count unless given.
std::vector<uint8_t> blob(const std::vector<Point>& points, bool bigEndian = false, int32_t count = -1)
{
    std::vector<uint8_t> out(points.size() * 8);
    for (size_t i = 0; i < points.size(); ++i) {
        // Record 0's position slot carries the record count, so kTriangle is written as {3, 0.0},
        // {100, 1.0}, {200, 0.0}.
        const uint32_t position = uint32_t(i == 0 ? (count >= 0 ? count : int32_t(points.size())) : points[i].position);
        uint32_t value = 0;
        // memcpy copies the float's bits into an integer, so they can be stored in the chosen byte
        // order.
        std::memcpy(&value, &points[i].value, 4);
        if (bigEndian) {
            zel::storeBE32(&out[8 * i], position);
            zel::storeBE32(&out[8 * i + 4], value);
        } else {
            zel::storeLE32(&out[8 * i], position);
            zel::storeLE32(&out[8 * i + 4], value);
        }
    }
    return out;
}

bool setBlob(WarpMap& map, const std::vector<uint8_t>& bytes)
{
    return map.setData(bytes.data(), int32_t(bytes.size()));
}

// The curve rises from 0 to 1 over positions 0 to 100 and falls back to 0 by 200. The reads below
// show that record 0 acts at position 0.
const std::vector<Point> kTriangle = {{0, 0.0f}, {100, 1.0f}, {200, 0.0f}};

} // namespace

// With no data, every read gives 0.5. A single record holds its value at any position.
// setData(nullptr, 0) is accepted and restores the 0.5 default.
TEST(WarpMap, OneRecordIsAFlatCurveAndEmptyDataTheDefault)
{
    WarpMap map;
    WarpMap::Cursor c;
    map.startCursor(c);
    EXPECT_FLOAT_EQ(map.valueAt(c, 1234.0), 0.5f);
    ASSERT_TRUE(setBlob(map, blob({{0, 0.8f}})));
    map.startCursor(c);
    for (double x : {-5.0, 0.0, 10.0, 1e9})
        EXPECT_FLOAT_EQ(map.valueAt(c, x), 0.8f) << x;
    EXPECT_TRUE(map.setData(nullptr, 0));
    EXPECT_FLOAT_EQ(map.valueAt(c, 3.0), 0.5f);
}

TEST(WarpMap, RefusesBadSizesAndCountsAndKeepsTheList)
{
    WarpMap map;
    ASSERT_TRUE(setBlob(map, blob(kTriangle)));
    // Record 0 is overwritten with the count 1000 by blob(), and the others get positions 1 to
    // 999. Exactly 1000 records (8000 bytes) are accepted, while 1001 are refused.
    std::vector<Point> thousand(1000, {0, 0.25f});
    for (size_t i = 1; i < thousand.size(); ++i)
        thousand[i].position = int32_t(i);
    std::vector<Point> tooMany(1001, {0, 0.0f});
    const std::vector<uint8_t> twelve(12, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"8008 bytes", blob(tooMany)},
        {"12 bytes", twelve},
        {"0 records", blob({{0, 1.0f}}, false, 0)},
        {"count not the size", blob(kTriangle, false, 2)},
        {"swapped count not the size", blob(kTriangle, true, 4)},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(setBlob(map, c.bytes)) << c.what;
        int32_t size = 0;
        map.data(&size);
        // After every refusal the earlier triangle's 24 bytes stay in place.
        EXPECT_EQ(size, 24) << c.what;
    }
    // A size that is not a multiple of 8 is refused whatever the buffer holds.
    EXPECT_FALSE(map.setData(twelve.data(), 7));
    ASSERT_TRUE(setBlob(map, blob(thousand)));
    int32_t size = 0;
    map.data(&size);
    EXPECT_EQ(size, 8000);
}

TEST(WarpMap, ByteSwappedBlobIsTakenAndAnsweredLittleEndian)
{
    WarpMap map;
    ASSERT_TRUE(setBlob(map, blob(kTriangle, true)));
    int32_t size = 0;
    // The list is answered in little-endian form: count 3, position 100, value 1.0.
    const WarpMap::Record* list = map.data(&size);
    ASSERT_EQ(size, 24);
    EXPECT_EQ(list[0].position, 3);
    EXPECT_EQ(list[1].position, 100);
    EXPECT_FLOAT_EQ(list[1].value, 1.0f);
    WarpMap::Cursor c;
    map.startCursor(c);
    EXPECT_FLOAT_EQ(map.valueAt(c, 50.0), 0.5f);
}

// One cursor reads forwards, backwards and past both ends. The slope of the first step is (1 - 0)
// / (100 - 0) = 0.01, and no read may allocate.
TEST(WarpMap, CursorReadsForwardsBackwardsAndBeyondTheEnds)
{
    WarpMap map;
    ASSERT_TRUE(setBlob(map, blob(kTriangle)));
    WarpMap::Cursor c;
    map.startCursor(c);
    EXPECT_FLOAT_EQ(c.slope, 0.01f);
    const struct {
        double x;
        float value;
    } reads[] = {{50, 0.5f}, {150, 0.5f}, {300, 0.0f}, {-10, 0.0f}, {150, 0.5f}, {50, 0.5f}, {100, 1.0f}, {0, 0.0f}};
    zel::test::NoAllocationScope noAllocation("warp map reads");
    for (const auto& r : reads)
        EXPECT_NEAR(map.valueAt(c, r.x), r.value, 1e-6f) << r.x;
}

// After a read past the end, the cursor sits at index 2. The new list has only records 0 and 1, so
// the next read must pull the cursor back without calling startCursor again.
TEST(WarpMap, CursorBeyondAShortenedListIsPulledBack)
{
    WarpMap map;
    ASSERT_TRUE(setBlob(map, blob(kTriangle)));
    WarpMap::Cursor c;
    map.startCursor(c);
    EXPECT_FLOAT_EQ(map.valueAt(c, 500.0), 0.0f);
    EXPECT_EQ(c.index, 2);
    ASSERT_TRUE(setBlob(map, blob({{0, 0.25f}, {10, 0.75f}})));
    EXPECT_FLOAT_EQ(map.valueAt(c, 500.0), 0.75f);
    // 5 lies halfway between 0.25 at 0 and 0.75 at 10.
    EXPECT_FLOAT_EQ(map.valueAt(c, 5.0), 0.5f);
}

namespace {

// An owner that answers 'grve' with its table while it has one.
class GrooveOwner : public qxDSP {
public:
    // Every getProperty call counts in asked. Only the id 'grve' while answering is true gets the
    // 16-float table (64 bytes); anything else gets a null pointer and size 0.
    GrooveOwner() : qxDSP(nullptr, nullptr) {}
    void* getProperty(uint32_t id, int32_t* size) override
    {
        ++asked;
        if (id != zel::fourCC("grve") || !answering) {
            *size = 0;
            return nullptr;
        }
        *size = int32_t(sizeof table);
        return table;
    }
    float table[16] = {};
    bool answering = true;
    int32_t asked = 0;
};

} // namespace

// The first poll asks the owner and returns true. The next nine return false without asking, and
// the tenth asks again. adoptGroove() copies the table into offsets, with offsets[16] repeating
// step 0.
TEST(GrooveOffset, FillsFromTheOwnerEveryTenthIdleCallAndKeepsItWithoutAnswer)
{
    GrooveOwner owner;
    for (int32_t i = 0; i < 16; ++i)
        owner.table[i] = 0.01f * float(i + 1);
    GrooveOffset groove;
    EXPECT_TRUE(groove.pollGroove(&owner)); // the first call fills
    groove.adoptGroove();
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(groove.offsets[i], 0.01f * float(i + 1));
    EXPECT_FLOAT_EQ(groove.offsets[16], groove.offsets[0]);
    owner.table[0] = 0.5f;
    for (int call = 1; call < 10; ++call)
        EXPECT_FALSE(groove.pollGroove(&owner)) << call;
    EXPECT_EQ(owner.asked, 1);
    EXPECT_TRUE(groove.pollGroove(&owner));
    groove.adoptGroove();
    EXPECT_FLOAT_EQ(groove.offsets[0], 0.5f);
    EXPECT_FLOAT_EQ(groove.offsets[16], 0.5f);
    // While the owner gives no answer, its tenth-call query (asked reaches 3) leaves the adopted
    // table unchanged.
    owner.answering = false;
    for (int call = 0; call < 10; ++call)
        groove.pollGroove(&owner);
    groove.adoptGroove();
    EXPECT_EQ(owner.asked, 3);
    EXPECT_FLOAT_EQ(groove.offsets[0], 0.5f);
    // A table of 60 bytes is refused, while the full 64 bytes are taken in the next test.
    EXPECT_FALSE(groove.fillGroove(owner.table, 60));
}

// The step count is four per bar unit, truncated, and never below 1. For example, 1.75 gives 7,
// 2.5 gives 10, and 0 or -4 give 1.
TEST(GrooveOffset, StepsFromTheBarAndInterpolationForAnyPosition)
{
    GrooveOffset groove;
    EXPECT_EQ(groove.steps, 16);
    const struct {
        double bar;
        int32_t steps;
    } bars[] = {{3.0, 12}, {4.0, 16}, {1.75, 7}, {2.5, 10}, {0.0, 1}, {-4.0, 1}};
    for (const auto& b : bars) {
        groove.setBarLength(b.bar);
        EXPECT_EQ(groove.steps, b.steps) << b.bar;
    }
    groove.setBarLength(4.0);
    float table[16] = {};
    for (int32_t i = 0; i < 16; ++i)
        table[i] = i % 2 ? 0.05f : 0.0f;
    ASSERT_TRUE(groove.fillGroove(table, 64));
    groove.adoptGroove();
    // A position of 1 covers four sixteenths, so 0.25 is sixteenth 1, which holds 0.05.
    EXPECT_FLOAT_EQ(groove.grooveAt(0.25), 0.05f);  // sixteenth 1
    EXPECT_FLOAT_EQ(groove.grooveAt(0.5), 0.0f);    // sixteenth 2
    EXPECT_FLOAT_EQ(groove.grooveAt(0.375), 0.025f); // half way
    EXPECT_FLOAT_EQ(groove.grooveAt(-0.75), 0.05f); // sixteenth -3 is step 13
    // 3.875 is sixteenth 15.5, between step 15 (0.05) and the repeated step 0 (0).
    EXPECT_FLOAT_EQ(groove.grooveAt(3.875), 0.025f); // across the bar's end
    groove.setBarLength(3.0);
    // Changing the bar length keeps the table: 3.25 is sixteenth 13, which is step 1 of 12,
    // holding 0.05.
    EXPECT_FLOAT_EQ(groove.grooveAt(3.25), 0.05f); // sixteenth 13 is step 1 of 12
}

// Edits within one block keep every replaced list until the reader adopts;
// the next edit after that frees them.
TEST(WarpMapLists, ReplacedListsLiveUntilTheReaderAdopts)
{
    // The default list read through first holds a single record, its count 1.
    WarpMap map;
    map.adopt();
    WarpMap::Cursor cursor;
    map.startCursor(cursor);
    const WarpMap::Record* first = map.data(nullptr);
    for (int i = 0; i < 3; ++i) {
        // The raw records go in directly: count 2 in record 0, then the point {100, 1.0}.
        const WarpMap::Record blob[2] = {{2, float(i)}, {100, 1.0f}};
        ASSERT_TRUE(map.setData(blob, sizeof blob));
    }
    EXPECT_EQ(map.retiredCount(), 3);
    EXPECT_EQ(first[0].position, 1); // still readable (ASan)
    map.adopt();
    map.startCursor(cursor);
    // After adopt() the last list is read: halfway between 2.0 at 0 and 1.0 at 100 gives 1.5.
    EXPECT_FLOAT_EQ(map.valueAt(cursor, 50.0), 1.5f);
    ASSERT_TRUE(map.setData(nullptr, 0));
    // The three earlier lists are freed, and only the list just replaced is still held.
    EXPECT_EQ(map.retiredCount(), 1);
}

} // namespace warpmap_groove_test
