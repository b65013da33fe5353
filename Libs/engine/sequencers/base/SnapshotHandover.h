#pragma once
// Hands a fixed-size record from one writer thread to one reader thread
// without lock, wait or allocation (a triple buffer): the writer fills its
// own copy and publishes it; the reader takes the newest published copy
// when it chooses. Every record read is one complete record published; a
// record published before the reader took the previous one is skipped
// (the newest wins). Sequencers use one per direction: editor edits to the
// audio thread, and records the audio thread changed while recording back
// to the editor's idle.
//
// Threads: writable and publish from the writer only; take and readable
// from the reader only.

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Zel::Q2 {

template <class T>
class SnapshotHandover {
    static_assert(std::is_trivially_copyable_v<T>, "records are copied whole");

public:
    SnapshotHandover() = default;
    explicit SnapshotHandover(const T& initial)
    {
        for (T& s : slots)
            s = initial;
    }
    SnapshotHandover(const SnapshotHandover&) = delete;
    SnapshotHandover& operator=(const SnapshotHandover&) = delete;

    // Writer: the copy being filled. It keeps what was written into it
    // until publish, and after publish holds an older record.
    T& writable() { return slots[back]; }
    // Writer: makes the copy being filled the newest published one.
    void publish()
    {
        back = uint8_t(middle.exchange(uint8_t(back | kFresh), std::memory_order_acq_rel) & kIndex);
    }
    // Writer: copies the record in and publishes it.
    void publish(const T& record)
    {
        writable() = record;
        publish();
    }

    // Reader: takes the newest published record when there is one since
    // the last take; true when readable() changed.
    bool take()
    {
        if (!(middle.load(std::memory_order_relaxed) & kFresh))
            return false;
        front = uint8_t(middle.exchange(front, std::memory_order_acq_rel) & kIndex);
        return true;
    }
    // Reader: the record taken last (the initial one before any take).
    const T& readable() const { return slots[front]; }

private:
    static constexpr uint8_t kFresh = 4;
    static constexpr uint8_t kIndex = 3;

    T slots[3] = {};
    alignas(64) std::atomic<uint8_t> middle{1};
    alignas(64) uint8_t back = 0;  // writer
    alignas(64) uint8_t front = 2; // reader
};

} // namespace Zel::Q2
