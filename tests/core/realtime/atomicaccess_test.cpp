/*
 * Tests zel::publish and zel::follow, which store and load a pointer field. The first test runs on
 * one thread with no allocation. In the second, a writer publishes filled records while a reader
 * follows the pointer and checks that each record it reaches is whole.
 */
#include "realtime/AtomicAccess.h"

#include "AllocationCounter.h"
#include "RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace atomicaccess_test {

namespace {

struct Record {
    uint32_t a = 0;
    uint32_t b = 0;
};

} // namespace

TEST(AtomicAccess, PublishAndFollowSingleThread)
{
    Record r{1, 2};
    Record* field = nullptr;
    // A reference to a const-pointer view of the same field checks that follow also takes a
    // pointer to const and sees the same object.
    const Record* const& constField = field;
    EXPECT_NO_ALLOCATION({
        EXPECT_EQ(zel::follow(field), nullptr);
        zel::publish(field, &r);
        EXPECT_EQ(zel::follow(field), &r);
        EXPECT_EQ(zel::follow(constField), &r) << "a const field is followed too";
    });
}

// A writer publishes records one after another; the reader that follows the
// pointer always sees the record's fields as written before publishing.
TEST(AtomicAccess, TwoThreadsSeeWholeRecordsThroughTheLink)
{
    constexpr uint32_t kRecords = 20000;
    std::vector<Record> records(kRecords);
    Record* field = nullptr;
    std::atomic<uint32_t> counter{0};
    bool whole = true;
    zel::test::runTwoThreads(
        [&] {
            for (uint32_t i = 0; i < kRecords; ++i) {
                records[i].a = i + 1;
                // b is stored as the complement of a, so a reader that reached a record before
                // both stores were visible would find b != ~a.
                records[i].b = ~(i + 1);
                zel::publish(field, &records[i]);
                counter.store(i + 1, std::memory_order_relaxed);
            }
        },
        [&] {
            while (counter.load(std::memory_order_relaxed) < kRecords)
                if (const Record* r = zel::follow(field))
                    whole = whole && r->b == ~r->a;
        },
        true);
    EXPECT_TRUE(whole);
    EXPECT_EQ(zel::follow(field), &records[kRecords - 1]);
}

} // namespace atomicaccess_test
