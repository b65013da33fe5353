/*
 * Installs itself as the platform file I/O observer for as long as it lives and hands the slot
 * back to the observer it displaced, so nested probes must end in reverse order. Each read's
 * offset and length is appended under a mutex, since reads may arrive on other threads; reads()
 * returns a copy and clear() empties the record.
 */
#pragma once
// Records the platform file reads while alive (the slow-disk seam), and
// can delay reads or refuse writes.
#include "FileIO.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zel::test {

class FileIOProbe : public zel::platform::FileIOObserver {
public:
    struct Read {
        int64_t offset;
        int64_t length;
        bool operator==(const Read&) const = default;
    };

    FileIOProbe() : _previous(zel::platform::setFileIOObserver(this)) {}
    ~FileIOProbe() override { zel::platform::setFileIOObserver(_previous); }
    FileIOProbe(const FileIOProbe&) = delete;
    FileIOProbe& operator=(const FileIOProbe&) = delete;

    void beforeRead(int, int64_t offset, int64_t length) override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _reads.push_back({offset, length});
        }
        // The delay runs after the lock is released, so a slow read never holds up reads() or
        // clear() on another thread.
        if (readDelay.count() > 0)
            std::this_thread::sleep_for(readDelay);
    }
    bool allowWrite(int, int64_t offset, int64_t length) override
    {
        // With no predicate set every write is allowed; a predicate answering true refuses that
        // one write.
        return !refuseWrite || !refuseWrite(offset, length);
    }

    std::vector<Read> reads() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reads;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _reads.clear();
    }

    // Set before the reads or writes it is meant for.
    std::chrono::microseconds readDelay{0};
    std::function<bool(int64_t offset, int64_t length)> refuseWrite;

private:
    zel::platform::FileIOObserver* _previous;
    mutable std::mutex _mutex;
    std::vector<Read> _reads;
};

} // namespace zel::test
