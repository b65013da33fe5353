#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "RefCount.h"

// A ring of counted references whose release is left to a later drain.
// Capacity is a power of two; W and R count stores and releases and wrap.
class DeferredDeletionBuffer : public ref_base {
public:
    explicit DeferredDeletionBuffer(uint32_t capacity) : _slots(capacity) {}

    uint32_t capacity() const { return uint32_t(_slots.size()); }
    uint32_t pending() const { return _write - _read; }
    bool full() const { return pending() >= capacity(); }

    // Caller checked that the ring is not full.
    void store(ref_ptr<ref_base>&& reference) { _slots[_write++ & (capacity() - 1)] = std::move(reference); }
    // Moves every pending reference out, oldest first.
    void takeAll(std::vector<ref_ptr<ref_base>>& out)
    {
        for (; _read != _write; ++_read)
            out.push_back(std::move(_slots[_read & (capacity() - 1)]));
    }
    // Tests start the counters near the wrap.
    void setCounters(uint32_t value) { _write = _read = value; }

private:
    std::vector<ref_ptr<ref_base>> _slots;
    uint32_t _write = 0;
    uint32_t _read = 0;
};

// The ring through which the audio thread hands over references whose last
// release (a destructor that frees memory or takes locks) must happen
// elsewhere. push is the audio thread's: one zero-timeout try-lock, one slot
// store, never an allocation or a release; busy or full answers false and
// the caller keeps its reference for its next block. drain (UI idle, loader
// shutdown) grows a ring that was more than half full and releases the
// references after unlocking.
class DeferredDeletionQueue {
public:
    static constexpr uint32_t kInitialCapacity = 4096;

    explicit DeferredDeletionQueue(uint32_t capacity = kInitialCapacity);
    ~DeferredDeletionQueue();
    DeferredDeletionQueue(const DeferredDeletionQueue&) = delete;
    DeferredDeletionQueue& operator=(const DeferredDeletionQueue&) = delete;

    // Audio thread. True: the ring holds the reference and reference is
    // empty. False: nothing happened.
    bool push(ref_ptr<ref_base>& reference);
    // Any thread but the audio thread. Answers the references released
    // (an outgrown ring counts as one).
    int drain();
    // With the mutex held: a ring of capacity n replaces the current one,
    // which becomes the new ring's first reference.
    void resize(uint32_t capacity);

    uint32_t capacity() const;
    uint32_t pending() const;
    // Tests: the mutex a producer must find busy.
    std::mutex& mutex() { return _mutex; }
    void setCountersForTest(uint32_t value);

private:
    mutable std::mutex _mutex;
    ref_ptr<DeferredDeletionBuffer> _ring;
};

// The process's queue; exists from first use to exit.
DeferredDeletionQueue& deferredDeletionQueue();
