/*
 * Replaces every global operator new and delete, so each heap request passes through allocate and
 * release, which report to AllocationCounter before calling malloc, posix_memalign or free.
 * Counting happens only while armed; after armThisThread, it happens only on the thread whose
 * thread_local flag is set. Arming zeroes the counts, and disarming stops counting but keeps the
 * counts readable. NoAllocationScope arms in its constructor; finish disarms, reads and checks
 * both counts once, and the destructor calls finish.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

namespace {
std::atomic<bool> g_armed{false};
std::atomic<size_t> g_allocs{0};
std::atomic<size_t> g_frees{0};
std::atomic<size_t> g_largest{0};
std::atomic<bool> g_threadScoped{false};
// Per-thread flag: true only on the thread that called armThisThread, until that thread disarms.
thread_local bool t_armed = false;

bool counting()
{
    if (!g_armed.load(std::memory_order_relaxed))
        return false;
    return !g_threadScoped.load(std::memory_order_relaxed) || t_armed;
}

void* allocate(size_t size, size_t align)
{
    // Noted before allocating, so a request that then fails is still counted, with the size as
    // asked rather than the bumped size.
    zel::test::AllocationCounter::noteMalloc(size);
    // A zero-byte new must still return a distinct non-null pointer, so at least one byte is
    // requested.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    // Plain new passes 0, so it uses malloc. Only over-aligned requests use posix_memalign. Memory
    // from both is released with std::free.
    if (align > alignof(std::max_align_t)) {
        if (posix_memalign(&p, align, size) != 0)
            p = nullptr;
    } else {
        p = std::malloc(size);
    }
    return p;
}

void release(void* p)
{
    // Deleting null does nothing and is not counted as a free.
    if (!p)
        return;
    zel::test::AllocationCounter::noteFree();
    std::free(p);
}
} // namespace

void* operator new(size_t n)
{
    if (void* p = allocate(n, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n)
{
    if (void* p = allocate(n, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, std::align_val_t a)
{
    if (void* p = allocate(n, size_t(a)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a)
{
    if (void* p = allocate(n, size_t(a)))
        return p;
    throw std::bad_alloc();
}
// The nothrow forms return null on failure instead of throwing.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
// The size and alignment arguments of the other forms are ignored, since free needs only the
// pointer.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }

namespace zel::test {

void AllocationCounter::arm()
{
    // Counts are zeroed before g_armed turns true, so counting starts from zero. Clearing
    // g_threadScoped lets every thread count.
    g_allocs.store(0);
    g_frees.store(0);
    g_largest.store(0);
    g_threadScoped.store(false);
    g_armed.store(true);
}
void AllocationCounter::armThisThread()
{
    g_allocs.store(0);
    g_frees.store(0);
    g_largest.store(0);
    // t_armed and the scope flag are set before g_armed, so once counting starts, other threads
    // already fail the thread check.
    t_armed = true;
    g_threadScoped.store(true);
    g_armed.store(true);
}
void AllocationCounter::disarm()
{
    // Only the calling thread's t_armed is cleared. With g_armed false, the other threads' flags
    // no longer matter.
    g_armed.store(false);
    t_armed = false;
}
size_t AllocationCounter::largestAllocation() { return g_largest.load(); }
void AllocationCounter::noteMalloc(size_t size)
{
    if (!counting())
        return;
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    size_t largest = g_largest.load(std::memory_order_relaxed);
    // On failure, compare_exchange_weak reloads largest. The loop ends once size is stored or
    // another thread stored something at least as large. Example: with largest at 64, size 128
    // stores 128, while size 32 skips the loop.
    while (size > largest && !g_largest.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
}
void AllocationCounter::noteFree()
{
    if (counting())
        g_frees.fetch_add(1, std::memory_order_relaxed);
}
size_t AllocationCounter::allocations() { return g_allocs.load(); }
size_t AllocationCounter::deallocations() { return g_frees.load(); }

NoAllocationScope::NoAllocationScope(const char* what, bool thisThreadOnly) : _what(what)
{
    if (thisThreadOnly)
        AllocationCounter::armThisThread();
    else
        AllocationCounter::arm();
}

size_t NoAllocationScope::finish()
{
    // A second call, such as the destructor after an explicit finish, reports nothing and returns
    // 0.
    if (_done)
        return 0;
    _done = true;
    // Disarmed before the EXPECT_EQ lines, so the allocations made by their failure messages are
    // not counted.
    AllocationCounter::disarm();
    size_t a = AllocationCounter::allocations();
    size_t f = AllocationCounter::deallocations();
    EXPECT_EQ(a, 0u) << _what << " allocated " << a << " time(s)";
    EXPECT_EQ(f, 0u) << _what << " freed " << f << " time(s)";
    return a + f;
}

NoAllocationScope::~NoAllocationScope() { finish(); }

} // namespace zel::test
