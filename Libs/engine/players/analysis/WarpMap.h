#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

namespace Zel::Q2 {

// A piecewise-linear curve over a source sample's frames, given as a point
// list: record 0 holds the record count and the value at position 0, each
// further record a position (frames, ascending) and its value. Little-endian
// blobs of 1 to 1000 records of 8 bytes; a byte-swapped blob is taken too.
//
// Threads: reset and setData on the control thread; adopt, valueAt and
// startCursor on the audio thread. A replaced list is freed by a later
// control-thread call once the audio thread has adopted at the start of a
// block after the replacement, so any number of edits may fall in one block.
class WarpMap {
public:
    struct Record {
        int32_t position; // record 0: the record count
        float value;
    };
    // A reader's place on the curve: segment index and its slope per frame.
    struct Cursor {
        int32_t index = 0;
        float slope = 0.0f;
    };
    static constexpr int32_t kMaxRecords = 1000;

    WarpMap();
    ~WarpMap();
    WarpMap(const WarpMap&) = delete;
    WarpMap& operator=(const WarpMap&) = delete;

    // The flat default curve of 0.5.
    void reset();
    // Null or empty: the flat curve of the default value. A size that is not
    // a multiple of 8 or outside 8..8000, or whose count (as stored or
    // byte-swapped) is not size / 8, is refused and nothing changes.
    bool setData(const void* blob, int32_t size);
    // The current list and its size in bytes (the property answer).
    const Record* data(int32_t* size) const;

    // Index 0 and the slope of the first segment.
    void startCursor(Cursor& cursor) const;
    // The value at source position x; moves the cursor.
    float valueAt(Cursor& cursor, double x) const;
    // Audio thread, at the start of a block before any read: lists replaced
    // until now are read no more.
    void adopt() { seen.store(published.load(std::memory_order_acquire), std::memory_order_release); }
    // Control thread: replaced lists still kept for a reader.
    int32_t retiredCount() const { return int32_t(retired.size()); }

private:
    struct Retired {
        Record* list;
        uint32_t replacedAt; // the publication that replaced it
    };
    void install(Record* list);
    void freeRetired();

    std::atomic<Record*> points{nullptr};
    std::vector<Retired> retired; // control thread
    std::atomic<uint32_t> published{0};
    std::atomic<uint32_t> seen{0};
    float defaultValue = 0.5f;
};

} // namespace Zel::Q2
