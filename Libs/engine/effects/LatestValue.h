#pragma once
#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// Hands the latest value of a record from one writer thread to one reader
// thread without locks, allocation or torn reads (a triple buffer). The
// writer fills write() and calls publish(); the reader calls take() and, when
// it answers true, reads read(), which stays stable until its next take().
// Values published between two takes are collapsed into the latest one.
//
// Threads: write() and publish() on one thread at a time (the writer),
// take() and read() on one thread at a time (the reader); reset() only while
// neither runs.
template <class T>
class LatestValue {
public:
    // Writer.
    T& write() { return slots[writeIndex]; }
    void publish()
    {
        const uint8_t previous = middle.exchange(uint8_t(writeIndex | kFresh), std::memory_order_acq_rel);
        writeIndex = previous & kIndexMask;
    }

    // Reader: true when a value was published since the last take.
    bool take()
    {
        if (!(middle.load(std::memory_order_relaxed) & kFresh))
            return false;
        const uint8_t previous = middle.exchange(readIndex, std::memory_order_acq_rel);
        readIndex = previous & kIndexMask;
        return true;
    }
    const T& read() const { return slots[readIndex]; }

    // Every slot takes the value; nothing is pending afterwards.
    void reset(const T& value)
    {
        for (T& slot : slots)
            slot = value;
        writeIndex = 0;
        readIndex = 1;
        middle.store(2, std::memory_order_release);
    }

private:
    static constexpr uint8_t kFresh = 4;
    static constexpr uint8_t kIndexMask = 3;
    T slots[3] = {};
    uint8_t writeIndex = 0;
    uint8_t readIndex = 1;
    std::atomic<uint8_t> middle{2};
};

} // namespace Zel::Q2
