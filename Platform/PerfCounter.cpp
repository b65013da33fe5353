/*
 * Answers CLOCK_MONOTONIC nanoseconds at 1e9 per second, unless a test installed a counter; then
 * that counter and its frequency are used.
 */
#include "PerfCounter.h"

#include <atomic>
#include <time.h>

namespace zel::platform {
namespace {
std::atomic<PerfCounterFn> g_override{nullptr};
std::atomic<int64_t> g_overrideFrequency{0};

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
} // namespace

int64_t perfCounter()
{
    if (PerfCounterFn fn = g_override.load(std::memory_order_acquire))
        return fn();
    return monotonicNs();
}

int64_t perfFrequency()
{
    // The frequency is tied to whether an override is installed, so the two calls switch together.
    if (g_override.load(std::memory_order_acquire))
        return g_overrideFrequency.load(std::memory_order_relaxed);
    return 1000000000;
}

void setPerfCounterOverride(PerfCounterFn counter, int64_t frequency)
{
    // The frequency is stored before the counter's release store, so a reader that acquires the
    // new counter also sees its frequency.
    g_overrideFrequency.store(frequency, std::memory_order_relaxed);
    g_override.store(counter, std::memory_order_release);
}

uint32_t tickCountMs()
{
    // Truncating to 32 bits wraps every 2^32 ms, about 49.7 days.
    return uint32_t(monotonicNs() / 1000000);
}

} // namespace zel::platform
