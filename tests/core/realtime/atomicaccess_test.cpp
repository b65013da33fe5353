#include "realtime/AtomicAccess.h"
#include "realtime/RelaxedAtomic.h"

#include "AllocationCounter.h"
#include "RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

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
    const Record* const& constField = field;
    EXPECT_NO_ALLOCATION({
        EXPECT_EQ(zel::follow(field), nullptr);
        zel::publish(field, &r);
        EXPECT_EQ(zel::follow(field), &r);
        EXPECT_EQ(zel::follow(constField), &r) << "a const field is followed too";
    });
}

TEST(RelaxedAtomic, BehavesLikeThePlainValue)
{
    zel::RelaxedAtomic<float> v{0.25f};
    const struct {
        float store;
        float expected;
    } rows[] = {{0.5f, 0.5f}, {-1.0f, -1.0f}, {1e30f, 1e30f}, {0.0f, 0.0f}};
    for (const auto& row : rows) {
        v = row.store;
        EXPECT_EQ(float(v), row.expected);
        EXPECT_EQ(v.load(), row.expected);
    }
    struct Entry {
        zel::RelaxedAtomic<float> value;
        int* link;
    };
    Entry entries[2] = {};
    entries[0] = {0.75f, nullptr};
    entries[1] = entries[0];
    EXPECT_EQ(entries[1].value.load(), 0.75f) << "copies load and store";
    EXPECT_EQ(entries[0].value * 2.0f, 1.5f) << "reads as the value in arithmetic";
    auto* array = new zel::RelaxedAtomic<float>[3]();
    EXPECT_EQ(array[2].load(), 0.0f) << "value-initialised arrays start at zero";
    delete[] array;
}

// A writer publishes records one after another; the reader that follows the
// pointer always sees the record's fields as written before publishing.
TEST(AtomicAccess, TwoThreadsSeeWholeRecordsThroughTheLink)
{
    constexpr uint32_t kRecords = 20000;
    std::vector<Record> records(kRecords);
    Record* field = nullptr;
    zel::RelaxedAtomic<uint32_t> counter{0};
    bool whole = true;
    zel::test::runTwoThreads(
        [&] {
            for (uint32_t i = 0; i < kRecords; ++i) {
                records[i].a = i + 1;
                records[i].b = ~(i + 1);
                zel::publish(field, &records[i]);
                counter = i + 1;
            }
        },
        [&] {
            while (counter.load() < kRecords)
                if (const Record* r = zel::follow(field))
                    whole = whole && r->b == ~r->a;
        },
        true);
    EXPECT_TRUE(whole);
    EXPECT_EQ(zel::follow(field), &records[kRecords - 1]);
}
