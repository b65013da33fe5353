#pragma once
// Equal-length float buffers for voices on the audio thread: taken when a
// voice starts, given back when it ends; created only by configure (prepare)
// and allocate (idle). The idle step hands new buffers over as one pending
// chain that the audio thread adopts when its free list runs dry.
//
// Threads: configure and allocate on the control side, take and giveBack on
// the audio thread. Nothing here locks, and the audio side never allocates.

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

class DelayBufferCache {
public:
    // Taking below this many free buffers raises the wanted count by one.
    static constexpr int32_t kReserve = 8;

    struct Buffer {
        float* data = nullptr;
        int32_t length = 0;
        Buffer* ownedNext = nullptr;
        Buffer* freeNext = nullptr;
    };

    DelayBufferCache() = default;
    ~DelayBufferCache() { freeAll(); }
    DelayBufferCache(const DelayBufferCache&) = delete;
    DelayBufferCache& operator=(const DelayBufferCache&) = delete;

    // While no buffer is out: a new length frees the old buffers; count
    // buffers are wanted and made at once.
    void configure(int32_t length, int32_t count);
    // Idle step: tops up to the wanted count as one pending chain, unless one
    // is still pending. Answers the number of buffers made.
    int32_t allocate();

    Buffer* take();
    void giveBack(Buffer* buffer);

    int32_t bufferLength() const { return _length; }
    int32_t freeCount() const { return _free.load(std::memory_order_relaxed); }
    int32_t wantedCount() const { return _wanted.load(std::memory_order_relaxed); }
    int32_t allocatedCount() const { return _allocated.load(std::memory_order_relaxed); }

private:
    Buffer* make(int32_t n);
    void freeAll();

    int32_t _length = 0;
    std::atomic<int32_t> _allocated{0};
    std::atomic<int32_t> _free{0};
    std::atomic<int32_t> _wanted{0};
    Buffer* _owned = nullptr;
    std::atomic<Buffer*> _pending{nullptr};
    Buffer* _freeList = nullptr;
};

} // namespace Zel::Q2
