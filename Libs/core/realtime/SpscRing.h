#pragma once
// A ring of fixed capacity between exactly one producer thread and exactly
// one consumer thread.
//
// Guarantees: push and pop never lock, wait or allocate; the storage lives
// inside the ring. push answers false when the ring holds Capacity items (the
// item is not stored); pop answers false when it is empty. An item popped is
// the complete item pushed, in push order.
//
// Threads: push from the producer only, pop and clear from the consumer only.
// size() may be read from either thread; it is exact only on the consumer
// (the producer may add meanwhile). reset() only while no thread uses the ring.

#include <atomic>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace zel {

template <class T, uint32_t Capacity>
class SpscRing {
    static_assert(Capacity > 0, "a ring holds at least one item");
    static_assert(std::is_trivially_copyable_v<T>, "items are copied in and out without constructors");

public:
    static constexpr uint32_t kCapacity = Capacity;

    SpscRing() = default;
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer.
    bool push(const T& item) noexcept
    {
        const uint32_t w = _write.load(std::memory_order_relaxed);
        if (w - _read.load(std::memory_order_acquire) >= Capacity)
            return false;
        _slots[w & kMask] = item;
        _write.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer.
    bool pop(T& item) noexcept
    {
        const uint32_t r = _read.load(std::memory_order_relaxed);
        if (r == _write.load(std::memory_order_acquire))
            return false;
        item = _slots[r & kMask];
        _read.store(r + 1, std::memory_order_release);
        return true;
    }

    // Consumer: drops every item.
    void clear() noexcept { _read.store(_write.load(std::memory_order_acquire), std::memory_order_release); }

    uint32_t size() const noexcept
    {
        return _write.load(std::memory_order_acquire) - _read.load(std::memory_order_acquire);
    }
    bool empty() const noexcept { return size() == 0; }

    // No thread may use the ring meanwhile.
    void reset() noexcept
    {
        _read.store(0, std::memory_order_relaxed);
        _write.store(0, std::memory_order_relaxed);
    }

private:
    // Counters run freely; a power-of-two storage keeps the slot index right
    // when they wrap.
    static constexpr uint32_t kStorage = std::bit_ceil(Capacity);
    static constexpr uint32_t kMask = kStorage - 1;

    T _slots[kStorage] = {};
    alignas(64) std::atomic<uint32_t> _write{0};
    alignas(64) std::atomic<uint32_t> _read{0};
};

} // namespace zel
