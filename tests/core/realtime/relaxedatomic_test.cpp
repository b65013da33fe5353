#include "realtime/RelaxedAtomic.h"

#include "AllocationCounter.h"
#include "RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace relaxedatomic_test {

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
    // Entry is copied by assignment, which needs RelaxedAtomic to be copy-assignable where
    // std::atomic is not; the next lines check that the copy carries the value.
    Entry entries[2] = {};
    entries[0] = {0.75f, nullptr};
    entries[1] = entries[0];
    EXPECT_EQ(entries[1].value.load(), 0.75f) << "copies load and store";
    EXPECT_EQ(entries[0].value * 2.0f, 1.5f) << "reads as the value in arithmetic";
    EXPECT_NO_ALLOCATION({
        v = 0.125f;
        entries[0] = entries[1];
    });
    auto* array = new zel::RelaxedAtomic<float>[3]();
    EXPECT_EQ(array[2].load(), 0.0f) << "value-initialised arrays start at zero";
    delete[] array;
}

// One thread raises a value step by step while another reads it: the reader
// sees whole values that never go back (a plain float may be torn or cached).
TEST(RelaxedAtomic, TwoThreadsSeeWholeValuesInOrder)
{
    constexpr uint32_t kSteps = 100000;
    zel::RelaxedAtomic<float> value{0.0f};
    bool ordered = true;
    zel::test::runTwoThreads(
        [&] {
            for (uint32_t i = 1; i <= kSteps; ++i)
                value = float(i);
        },
        [&] {
            float last = 0.0f;
            while (last < float(kSteps)) {
                const float now = value;
                // Every store is a whole number from 1 to kSteps, so any read must be one too;
                // comparing with last catches a value going back, and the loop ends only once the
                // final store has been seen.
                ordered = ordered && now >= last && now == float(uint32_t(now));
                last = now;
            }
        },
        true);
    EXPECT_TRUE(ordered);
}

} // namespace relaxedatomic_test
