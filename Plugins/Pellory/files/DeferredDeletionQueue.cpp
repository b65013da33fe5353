/*
 * Wraps the ring in a mutex. push only tries the lock and stores into a free slot, while drain
 * takes the lock, moves the pending references into a local vector and lets them go once the lock
 * is dropped.
 */
#include "DeferredDeletionQueue.h"

DeferredDeletionQueue::DeferredDeletionQueue(uint32_t capacity) : _ring(new DeferredDeletionBuffer(capacity)) {}

DeferredDeletionQueue::~DeferredDeletionQueue() { drain(); }

bool DeferredDeletionQueue::push(ref_ptr<ref_base>& reference)
{
    if (!reference)
        return true;
    std::unique_lock<std::mutex> lock(_mutex, std::try_to_lock);
    if (!lock.owns_lock() || _ring->full())
        return false;
    _ring->store(std::move(reference));
    return true;
}

int DeferredDeletionQueue::drain()
{
    std::vector<ref_ptr<ref_base>> released;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Example: a capacity of 4096 with 2049 pending doubles to 8192. takeAll then moves out
        // only the old ring, whose destruction releases its 2049 references, and drain answers 1.
        if (_ring->capacity() < 2 * _ring->pending())
            resize(2 * _ring->capacity());
        released.reserve(_ring->pending());
        _ring->takeAll(released);
    }
    return int(released.size());
}

void DeferredDeletionQueue::resize(uint32_t capacity)
{
    // Doubling keeps the capacity a power of two, which the ring's index masking needs.
    ref_ptr<DeferredDeletionBuffer> old = std::move(_ring);
    _ring = new DeferredDeletionBuffer(capacity);
    _ring->store(std::move(old));
}

uint32_t DeferredDeletionQueue::capacity() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _ring->capacity();
}

uint32_t DeferredDeletionQueue::pending() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _ring->pending();
}

void DeferredDeletionQueue::setCountersForTest(uint32_t value)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _ring->setCounters(value);
}

DeferredDeletionQueue& deferredDeletionQueue()
{
    static DeferredDeletionQueue queue;
    return queue;
}
