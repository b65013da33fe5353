#pragma once
#include "DeferredDeletionQueue.h"
#include "RefCount.h"

#include <cstdint>
#include <utility>

// Up to N references that their owner has let go of while the
// deferred-deletion ring refused them (its lock busy or the ring full):
// they wait here, in the order parked, and go to the ring at a later
// flush. Nothing here allocates or releases a reference.
//
// Threads: one thread at a time (the audio thread while it plays).
template <int32_t N>
class ParkedReferences {
public:
    static constexpr int32_t kCapacity = N;

    ParkedReferences() = default;
    ParkedReferences(const ParkedReferences&) = delete;
    ParkedReferences& operator=(const ParkedReferences&) = delete;

    // Takes reference (empty afterwards); false when every place is taken,
    // and reference is left as it was.
    bool park(ref_ptr<ref_base>& reference)
    {
        if (!reference)
            return true;
        if (_count == N)
            return false;
        _slots[_count++] = std::move(reference);
        return true;
    }

    // Hands the parked references to the ring, oldest first, until it
    // refuses one; the rest keep their order.
    void flush(DeferredDeletionQueue& queue)
    {
        int32_t taken = 0;
        while (taken < _count && queue.push(_slots[taken]))
            ++taken;
        if (taken == 0)
            return;
        for (int32_t i = taken; i < _count; ++i)
            _slots[i - taken] = std::move(_slots[i]);
        _count -= taken;
    }

    // Moves the parked references to the end of other's, as many as it has
    // room for; the rest stay here.
    template <int32_t M>
    void moveTo(ParkedReferences<M>& other)
    {
        int32_t moved = 0;
        while (moved < _count && other.park(_slots[moved]))
            ++moved;
        for (int32_t i = moved; i < _count; ++i)
            _slots[i - moved] = std::move(_slots[i]);
        _count -= moved;
    }

    int32_t count() const { return _count; }
    bool empty() const { return _count == 0; }

private:
    ref_ptr<ref_base> _slots[N];
    int32_t _count = 0;
};
