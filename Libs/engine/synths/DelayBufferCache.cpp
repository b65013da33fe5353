/*
 * Keeps a pool of equal-length float buffers. make links each new buffer into the owned list,
 * which freeAll deletes, and into a free chain. configure puts that chain straight onto the free
 * list. allocate instead publishes it as one pending chain, and take adopts that chain only once
 * the free list is empty.
 */
#include "DelayBufferCache.h"

#include "zelLogging.h"

#include <cstring>

namespace Zel::Q2 {

DelayBufferCache::Buffer* DelayBufferCache::make(int32_t n)
{
    Buffer* chain = nullptr;
    // Each buffer joins both lists: ownedNext records every buffer ever made, so freeAll can
    // delete even buffers that are still taken; freeNext builds the returned chain. Data starts
    // zeroed.
    for (int32_t i = 0; i < n; ++i) {
        auto* b = new Buffer;
        b->data = new float[size_t(_length)]();
        b->length = _length;
        b->ownedNext = _owned;
        _owned = b;
        b->freeNext = chain;
        chain = b;
    }
    _allocated.fetch_add(n, std::memory_order_relaxed);
    // _free also counts buffers still sitting in the pending chain.
    _free.fetch_add(n, std::memory_order_relaxed);
    return chain;
}

void DelayBufferCache::freeAll()
{
    while (Buffer* b = _owned) {
        _owned = b->ownedNext;
        delete[] b->data;
        delete b;
    }
    // Pending buffers are already in _owned and were just deleted, so the pointer must be cleared.
    _pending.store(nullptr);
    _freeList = nullptr;
    _allocated = 0;
    _free = 0;
}

void DelayBufferCache::configure(int32_t length, int32_t count)
{
    if (length != _length) {
        freeAll();
        _length = length;
    }
    _wanted = count;
    if (_length <= 0)
        return;
    // With count 16 and 10 allocated, 6 are made and pushed onto the free list directly.
    const int32_t missing = count - _allocated.load();
    if (missing > 0) {
        Buffer* chain = make(missing);
        while (chain) {
            Buffer* next = chain->freeNext;
            chain->freeNext = _freeList;
            _freeList = chain;
            chain = next;
        }
    }
}

int32_t DelayBufferCache::allocate()
{
    // Only one pending chain may exist at a time; the release store below pairs with the exchange
    // in take.
    if (_length <= 0 || _pending.load(std::memory_order_acquire))
        return 0;
    const int32_t n = _wanted.load(std::memory_order_relaxed) - _allocated.load(std::memory_order_relaxed);
    if (n <= 0)
        return 0;
    Buffer* chain = make(n);
    _pending.store(chain, std::memory_order_release);
    q2Print(0, "RealtimeBufferCache assigned %d new buffers", n);
    return n;
}

DelayBufferCache::Buffer* DelayBufferCache::take()
{
    if (!_freeList)
        _freeList = _pending.exchange(nullptr, std::memory_order_acq_rel);
    Buffer* b = _freeList;
    if (!b)
        return nullptr;
    _freeList = b->freeNext;
    b->freeNext = nullptr;
    // With _free at 8 before the take, 7 remain, which is below kReserve, so wanted grows by one
    // for the next allocate.
    if (_free.fetch_sub(1, std::memory_order_relaxed) - 1 < kReserve)
        _wanted.fetch_add(1, std::memory_order_relaxed);
    return b;
}

void DelayBufferCache::giveBack(Buffer* b)
{
    if (!b)
        return;
    b->freeNext = _freeList;
    _freeList = b;
    _free.fetch_add(1, std::memory_order_relaxed);
}

} // namespace Zel::Q2
