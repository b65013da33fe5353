#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dorvDoc/SegmentStreamSource.h"
#include "realtime/DeferredReclaim.h"

class StreamSegment;

// One block of cache memory. The streaming thread fills the fields under
// the cache's lock before it links the entry into its segment's chain;
// audio-thread readers see them through that chain (acquire) and read
// `loaded` and `frameCount` as atomics, since they change after linking.
struct StreamCacheEntry : StreamReadCompletion {
    struct Node* ownLink = nullptr;
    struct Node* useLink = nullptr;
    StreamSegment* owner = nullptr;
    uint8_t* memory = nullptr;
    int64_t size = 0;
    int64_t fileOffset = 0;
    bool beingRead = false;
    std::atomic<bool> loaded{false};
    int32_t firstFrame = 0;
    std::atomic<int32_t> frameCount{0};
    int32_t firstFrameOffset = 0;
    // Compressed sources: the file block the memory starts with.
    int32_t firstBlock = 0;
    // The owner's chain, newest first; walked by readers without the lock.
    std::atomic<StreamCacheEntry*> nextInOwner{nullptr};

    void readCompleted(int64_t bytes) override;
};

// A list node: free-block, spare, free-node and used lists.
struct Node {
    Node* next = nullptr;
    Node* prev = nullptr;
    StreamCacheEntry* entry = nullptr;
};

// The one memory pool all stream segments read into beyond their heads:
// a buffer of 4096-byte pages handed out in blocks of whole pages, blocks in
// use kept most recently used first. Every list, entry field and the closed
// flag change under the lock (streaming thread during fetch, any thread
// closing a segment). Audio-thread readers never lock: they announce their
// walks (walks()), and memory that was unlinked from a segment is reused
// only after every walk that may still copy from it has ended, so the
// streaming thread may wait for a reader, never the other way round.
class StreamCache {
public:
    static constexpr int64_t kPage = 4096;

    StreamCache() = default;
    ~StreamCache();
    StreamCache(const StreamCache&) = delete;
    StreamCache& operator=(const StreamCache&) = delete;

    // Any thread: (re)builds the cache for byteCount; false, nothing
    // changed, when the lock is held; false and closed when memory fails.
    bool resize(int64_t byteCount);
    // With the lock held: an entry of n bytes rounded up to pages, or null
    // (largestFree then reports the largest free block, 0 when closed).
    StreamCacheEntry* allocate(int64_t n, int64_t* largestFree = nullptr);
    // With the lock held: allocate, evicting least recently used entries
    // while it fails and the largest free block is under n / 2 (when asked).
    StreamCacheEntry* allocateEvicting(int64_t n, int64_t* largestFree = nullptr);
    // With the lock held: gives an entry's memory back, merged with free
    // neighbours. The entry must be out of its owner's chain.
    void release(StreamCacheEntry* entry);
    // With the lock held: makes the entry the most recently used.
    void touch(StreamCacheEntry* entry);
    // Takes the lock: every owner gives its entries back, then the memory
    // goes; allocation fails until the next resize.
    void clear();

    std::mutex& lock() { return _lock; }
    zel::WalkCounter& walks() { return _walks; }
    bool closed() const { return _closed.load(std::memory_order_acquire); }

    // Inspection (lock held or no other thread).
    int64_t byteSize() const { return _byteSize; }
    int64_t pageCount() const { return _pages; }
    int64_t nodeCount() const { return 2 * _pages; }
    int freeBlockCount() const;
    int64_t largestFreeBlock() const;
    int usedCount() const;
    const uint8_t* buffer() const { return _buffer.get(); }

private:
    struct List {
        Node* head = nullptr;
        Node* tail = nullptr;
        void pushFront(Node* n);
        void pushBack(Node* n);
        void remove(Node* n);
        Node* popFront();
    };

    void clearLocked();
    void freeMemory();
    bool evictOne();

    std::mutex _lock;
    zel::WalkCounter _walks;
    std::atomic<bool> _closed{true};
    std::unique_ptr<uint8_t[], void (*)(uint8_t*)> _buffer{nullptr, [](uint8_t*) {}};
    int64_t _byteSize = 0;
    int64_t _pages = 0;
    std::unique_ptr<StreamCacheEntry[]> _entries;
    std::unique_ptr<Node[]> _nodes;
    List _spare, _freeNodes, _used, _freeBlocks;
};
