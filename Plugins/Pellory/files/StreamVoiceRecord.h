#pragma once
#include "StreamPrefetch.h"
#include "StreamingThread.h"

#include <atomic>
#include <bit>
#include <cstdint>

// What a refill pass knows of one playing voice: its stream segment, its
// playback state, its loop switch and the whole frames its first and
// release readers have reached (relative to the segment's start).
//
// Threads: the audio thread writes it (the voice's cell oscillator), the
// streaming thread reads it without a lock, the segment first (acquire,
// against the writer's release). The sampler part keeps one per voice slot,
// apart from the voices, so a pass never reads a slot that another
// instrument may destroy and rebuild. A segment a pass has read outlives the
// pass: a voice that lets it go hands its reference to the deferred-deletion
// ring, which is drained only between passes.
struct StreamVoiceRecord {
    std::atomic<StreamSegment*> segment{nullptr}; // null: nothing to refill
    std::atomic<int32_t> state{0};
    std::atomic<bool> loops{false};
    std::atomic<int32_t> position[2] = {0, 0}; // first and release reader

    // Streaming thread: asks the segment for what the readers read next, in
    // the modes of the current state (see refillVoice and prefetchFrames).
    void refill() const
    {
        StreamSegment* s = segment.load(std::memory_order_acquire);
        if (s)
            refillVoice(state.load(std::memory_order_relaxed), [&](int mode) { return prefetchFrom(s, mode); });
    }

private:
    bool prefetchFrom(StreamSegment* s, int32_t mode) const
    {
        PrefetchVoice at;
        at.p = position[0].load(std::memory_order_relaxed);
        at.q = position[1].load(std::memory_order_relaxed);
        at.loops = loops.load(std::memory_order_relaxed);
        return prefetchFrames(s->regions(), s->preloadFrames(), mode, at,
                              [s](int32_t start, int32_t count) { return s->request(start, count); });
    }
};

// One record per voice slot and a bit per slot that says which records a
// pass visits, so that a pass over a thousand slots reads a few words and
// the records of the voices that play.
//
// Threads: the audio thread activates a slot after its voice published to
// the record, and deactivates it when the voice ends; the streaming thread
// refills. The records and bits outlive every pass.
template <int32_t N>
class StreamVoiceRecords {
public:
    StreamVoiceRecord& operator[](int32_t slot) { return _records[slot]; }

    // Audio thread: the slot's record takes part in the passes from now on.
    void activate(int32_t slot)
    {
        _active[slot >> 6].fetch_or(uint64_t(1) << (slot & 63), std::memory_order_release);
    }
    // Audio thread: the record names no stream and no pass visits it any more.
    void deactivate(int32_t slot)
    {
        _records[slot].segment.store(nullptr, std::memory_order_release);
        _active[slot >> 6].fetch_and(~(uint64_t(1) << (slot & 63)), std::memory_order_release);
    }

    // Streaming thread: refills the record of every active slot.
    void refill() const
    {
        for (int32_t w = 0; w < kWords; ++w) {
            for (uint64_t bits = _active[w].load(std::memory_order_acquire); bits; bits &= bits - 1)
                _records[w * 64 + std::countr_zero(bits)].refill();
        }
    }

private:
    static constexpr int32_t kWords = (N + 63) / 64;
    StreamVoiceRecord _records[N];
    std::atomic<uint64_t> _active[kWords] = {};
};
