#pragma once
#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// A pool of equal-length float buffers for code on the audio thread: voices
// take one when they start and give it back when they end, and the pool never
// allocates or frees on that thread. Memory is created by `configure` (the
// owner's prepare step, no buffer out) and by `_allocate` (the owner's idle
// step), which leaves new buffers as a pending chain; the audio thread adopts
// that chain when its free list runs dry. No lock: the idle thread publishes a
// chain only while none is pending (release), the audio thread takes it
// (acquire).
class RealtimeBufferCache {
public:
    // Buffers kept free beyond what is wanted; taking below this raises the
    // wanted count by one.
    static constexpr int32_t kReserve = 8;

    struct Buffer {
        float* data = nullptr;
        int32_t length = 0;        // floats
        Buffer* ownedNext = nullptr; // the pool's list of every buffer
        Buffer* freeNext = nullptr;  // the free list or the pending chain
    };

    RealtimeBufferCache() = default;
    // Frees every buffer (configure (0, 0)).
    virtual ~RealtimeBufferCache();
    RealtimeBufferCache(const RealtimeBufferCache&) = delete;
    RealtimeBufferCache& operator=(const RealtimeBufferCache&) = delete;

    // Owner's prepare step, while no buffer is out: a new length frees the
    // old buffers; `count` buffers are wanted and created at once.
    void configure(int32_t length, int32_t count);
    // Idle step: tops the pool up to the wanted count as one pending chain,
    // unless a chain is still pending. Logs what it created.
    void _allocate();

    // Audio thread: a buffer or null; never allocates.
    Buffer* take();
    // Audio thread: gives a taken buffer back.
    void giveBack(Buffer* buffer);

    int32_t bufferLength() const { return length; }
    int32_t allocatedCount() const { return allocated.load(std::memory_order_relaxed); }
    int32_t freeCount() const { return freeBuffers.load(std::memory_order_relaxed); }
    int32_t wantedCount() const { return wanted.load(std::memory_order_relaxed); }
    bool hasPendingChain() const { return pending.load(std::memory_order_acquire) != nullptr; }

private:
    void freeAll();

    int32_t length = 0;
    std::atomic<int32_t> allocated{0};
    std::atomic<int32_t> freeBuffers{0};   // the pending chain included
    std::atomic<int32_t> wanted{0};
    Buffer* owned = nullptr;        // configure and idle thread
    std::atomic<Buffer*> pending{nullptr};
    Buffer* freeList = nullptr;     // audio thread (configure while stopped)
};

} // namespace Zel::Q2
