#include "AllocationCounter.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using zel::test::AllocationCounter;
using zel::test::NoAllocationScope;

TEST(AllocationCounter, CountsAllocationsAndFreesWhileArmed)
{
    AllocationCounter::arm();
    auto p = std::make_unique<int>(3);
    std::vector<double> v(10);
    AllocationCounter::disarm();
    EXPECT_EQ(AllocationCounter::allocations(), 2u);
    EXPECT_EQ(AllocationCounter::deallocations(), 0u);
}

TEST(AllocationCounter, CountsOtherThreads)
{
    AllocationCounter::arm();
    std::thread t([] { delete new int(1); });
    t.join();
    AllocationCounter::disarm();
    // The thread's own start-up allocates too; at least the new and delete.
    EXPECT_GE(AllocationCounter::allocations(), 1u);
    EXPECT_GE(AllocationCounter::deallocations(), 1u);
}

TEST(AllocationCounter, ScopeFailsTheTestOnAllocation)
{
    static void* volatile leaked = nullptr;
    EXPECT_NONFATAL_FAILURE(
        {
            NoAllocationScope scope("the statement");
            leaked = ::operator new(16); // a direct call is never elided
        },
        "the statement allocated 1 time(s)");
    ::operator delete(leaked);
    float buf[16] = {};
    EXPECT_NO_ALLOCATION(for (float& f : buf) f += 1.0f);
    EXPECT_EQ(buf[3], 1.0f);
}
