#include "AllocationCounter.h"
#include "FreshProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace support_test {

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

TEST(AllocationCounter, ThreadScopedModeIgnoresOtherThreadsAndKeepsTheLargestRequest)
{
    static void* volatile kept = nullptr;
    std::thread t;
    AllocationCounter::armThisThread();
    t = std::thread([] { delete new int(1); });
    t.join();
    kept = ::operator new(100);
    ::operator delete(kept);
    AllocationCounter::disarm();
    // The thread's start-up is ours (std::thread allocates its state here).
    EXPECT_GE(AllocationCounter::allocations(), 1u);
    EXPECT_EQ(AllocationCounter::largestAllocation(), 100u) << "the other thread's int is not counted";

    std::atomic<size_t> seenElsewhere{0};
    std::thread other([&] {
        AllocationCounter::armThisThread();
        std::thread([] { delete new double(2); }).join();
        seenElsewhere = AllocationCounter::allocations();
        AllocationCounter::disarm();
    });
    other.join();
    EXPECT_GE(seenElsewhere.load(), 1u);
}

// A fresh-process check passes only when it ran to its end: a child that
// leaves with code 0 before that fails the test.
TEST(FreshProcess, ACheckThatDoesNotRunToItsEndFails)
{
    EXPECT_NONFATAL_FAILURE(zeltest::expectInFreshProcess([] { std::exit(0); }), "the fresh-process check ran");
}

TEST(FreshProcess, ACheckThatRunsToItsEndPasses)
{
    zeltest::expectInFreshProcess([] { EXPECT_EQ(std::getenv("ZEL_NO_SUCH_VARIABLE"), nullptr); });
}

} // namespace support_test
