/*
 * Implements the pool. configure resets it and lays every owned buffer on the free list. _allocate
 * creates the shortfall between wanted and allocated as a chain stored in pending with release
 * order. take pops the free list, adopting the pending chain with an acquire exchange once the
 * list is empty, and giveBack pushes onto it. Buffers reach the audio thread only through that one
 * pointer handoff.
 */
#include "RealtimeBufferCache.h"

#include "zelLogging.h"

namespace Zel::Q2 {

RealtimeBufferCache::~RealtimeBufferCache() { configure(0, 0); }

void RealtimeBufferCache::freeAll()
{
    while (owned) {
        Buffer* next = owned->ownedNext;
        delete[] owned->data;
        delete owned;
        owned = next;
    }
    pending.store(nullptr, std::memory_order_relaxed);
    freeList = nullptr;
    freeBuffers.store(0, std::memory_order_relaxed);
    allocated.store(0, std::memory_order_relaxed);
}

void RealtimeBufferCache::configure(int32_t newLength, int32_t count)
{
    if (newLength < 0)
        newLength = 0;
    if (newLength != length) {
        // A changed length drops every buffer, whether pending, free or out, so buffers created
        // afterwards all match the new length.
        freeAll();
        length = newLength;
    }
    wanted.store(count, std::memory_order_relaxed);
    if (length > 0)
        _allocate();
    // Every buffer is free again: the pending chain joins the free list.
    Buffer* chain = nullptr;
    int32_t n = 0;
    // Pending buffers sit in the owned list too, so clearing pending below loses none; the free
    // list ends up in reverse owned order.
    for (Buffer* b = owned; b; b = b->ownedNext) {
        b->freeNext = chain;
        chain = b;
        ++n;
    }
    pending.store(nullptr, std::memory_order_relaxed);
    freeList = chain;
    freeBuffers.store(n, std::memory_order_relaxed);
}

void RealtimeBufferCache::_allocate()
{
    const int32_t have = allocated.load(std::memory_order_relaxed);
    const int32_t want = wanted.load(std::memory_order_relaxed);
    // Example: have 4 and want 10 creates six. Have 12 and want 5 passes this check but gives d =
    // -7, so nothing is created and 0 is logged.
    if (have >= want + kReserve || length == 0 || pending.load(std::memory_order_acquire))
        return;
    const int32_t d = want - have;
    Buffer* chain = nullptr;
    for (int32_t i = 0; i < d; ++i) {
        auto* b = new Buffer;
        b->data = new float[size_t(length)]();
        b->length = length;
        b->ownedNext = owned;
        owned = b;
        b->freeNext = chain;
        chain = b;
    }
    if (d > 0) {
        allocated.store(want, std::memory_order_relaxed);
        freeBuffers.fetch_add(d, std::memory_order_relaxed);
        pending.store(chain, std::memory_order_release);
    }
    q2Print(0, "RealtimeBufferCache assigned %d new buffers", d > 0 ? d : 0);
}

RealtimeBufferCache::Buffer* RealtimeBufferCache::take()
{
    if (freeBuffers.load(std::memory_order_relaxed) < kReserve)
        wanted.fetch_add(1, std::memory_order_relaxed);
    if (!freeList && pending.load(std::memory_order_relaxed))
        freeList = pending.exchange(nullptr, std::memory_order_acquire);
    Buffer* b = freeList;
    if (!b)
        return nullptr;
    freeList = b->freeNext;
    b->freeNext = nullptr;
    freeBuffers.fetch_sub(1, std::memory_order_relaxed);
    return b;
}

void RealtimeBufferCache::giveBack(Buffer* b)
{
    if (!b)
        return;
    b->freeNext = freeList;
    freeList = b;
    freeBuffers.fetch_add(1, std::memory_order_relaxed);
}

} // namespace Zel::Q2
