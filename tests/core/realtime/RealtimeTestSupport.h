#pragma once
// Runs two functions on two threads at once, started together once both
// threads exist. With noAllocation, the allocation counter is armed for the
// run of the two functions, so neither may allocate or free.

#include "AllocationCounter.h"

#include <atomic>
#include <optional>
#include <thread>

namespace zel::test {

template <class First, class Second>
void runTwoThreads(First&& first, Second&& second, bool noAllocation)
{
    // The threads' own start and exit allocate and free: they wait at both
    // ends, so that the counter only sees the two functions.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::atomic<bool> leave{false};
    auto run = [&](auto& body) {
        ready.fetch_add(1, std::memory_order_acq_rel);
        while (!go.load(std::memory_order_acquire))
            std::this_thread::yield();
        body();
        finished.fetch_add(1, std::memory_order_acq_rel);
        while (!leave.load(std::memory_order_acquire))
            std::this_thread::yield();
    };
    std::thread a([&] { run(first); });
    std::thread b([&] { run(second); });
    while (ready.load(std::memory_order_acquire) != 2)
        std::this_thread::yield();
    {
        std::optional<NoAllocationScope> scope;
        if (noAllocation)
            scope.emplace("the two threads' run");
        go.store(true, std::memory_order_release);
        while (finished.load(std::memory_order_acquire) != 2)
            std::this_thread::yield();
    }
    leave.store(true, std::memory_order_release);
    a.join();
    b.join();
}

} // namespace zel::test
