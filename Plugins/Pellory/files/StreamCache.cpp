/*
 * Implements the stream cache's page pool. resize carves one aligned buffer plus a node array of
 * two nodes per page. allocate hands out whole-page blocks that either exactly match a free block
 * or are split off the top of a larger one. release returns a block and merges it with adjacent
 * free blocks, and evictOne frees the least recently used entry whose owner unlinks it. Each
 * entry's ownLink sits on the free-block list while free, and a use node from the free-node list
 * tracks it while in use; entries without memory wait on the spare list.
 */
#include "StreamCache.h"

#include "StreamSegment.h"

#include <algorithm>
#include <cstdlib>
#include <new>

void StreamCacheEntry::readCompleted(int64_t)
{
    beingRead = false;
    // The release store lets a reader that sees loaded true with acquire also see the writes made
    // before this call.
    loaded.store(true, std::memory_order_release);
}

void StreamCache::List::pushFront(Node* n)
{
    n->prev = nullptr;
    // An empty list has no head to back-link, so the new node becomes the tail as well.
    n->next = head;
    (head ? head->prev : tail) = n;
    head = n;
}

void StreamCache::List::pushBack(Node* n)
{
    n->next = nullptr;
    n->prev = tail;
    (tail ? tail->next : head) = n;
    tail = n;
}

void StreamCache::List::remove(Node* n)
{
    (n->prev ? n->prev->next : head) = n->next;
    (n->next ? n->next->prev : tail) = n->prev;
    n->next = n->prev = nullptr;
}

Node* StreamCache::List::popFront()
{
    Node* n = head;
    if (n)
        remove(n);
    return n;
}

StreamCache::~StreamCache() { clear(); }

bool StreamCache::resize(int64_t byteCount)
{
    std::unique_lock<std::mutex> guard(_lock, std::try_to_lock);
    if (!guard.owns_lock())
        return false;
    // Clearing comes before the size check, so a byteCount of 0 or less leaves the cache empty and
    // closed.
    clearLocked();
    // Rounded up to whole pages: 10000 bytes gives 3 pages (12288 bytes).
    const int64_t pages = (byteCount + kPage - 1) / kPage;
    if (pages <= 0)
        return false;
    uint8_t* memory = static_cast<uint8_t*>(std::aligned_alloc(size_t(kPage), size_t(pages * kPage)));
    _buffer = {memory, [](uint8_t* p) { std::free(p); }};
    _entries.reset(new (std::nothrow) StreamCacheEntry[size_t(pages)]);
    // The first half of the nodes are the entries' own links; the second half serve as use links.
    _nodes.reset(new (std::nothrow) Node[size_t(2 * pages)]);
    if (!memory || !_entries || !_nodes) {
        freeMemory();
        return false;
    }
    _pages = pages;
    _byteSize = pages * kPage;
    for (int64_t i = 0; i < pages; ++i) {
        _nodes[size_t(i)].entry = &_entries[size_t(i)];
        _entries[size_t(i)].ownLink = &_nodes[size_t(i)];
    }
    // The whole buffer starts as one free block owned by entry 0; the other entries wait
    // memoryless on the spare list.
    _entries[0].memory = memory;
    _entries[0].size = _byteSize;
    _freeBlocks.pushBack(&_nodes[0]);
    for (int64_t i = 1; i < pages; ++i)
        _spare.pushBack(&_nodes[size_t(i)]);
    for (int64_t i = pages; i < 2 * pages; ++i)
        _freeNodes.pushBack(&_nodes[size_t(i)]);
    _closed.store(false, std::memory_order_release);
    return true;
}

StreamCacheEntry* StreamCache::allocate(int64_t n, int64_t* largestFree)
{
    if (largestFree)
        *largestFree = 0;
    if (closed())
        return nullptr;
    // Rounded up to pages: 1 byte gives 4096, and 0 or a negative size also gets one page.
    n = (n + kPage - 1) / kPage * kPage;
    if (n <= 0)
        n = kPage;
    Node* use = _freeNodes.popFront();
    if (!use)
        return nullptr;
    // The exact-fit pass needs no spare entry; blocks still being read are skipped.
    for (Node* b = _freeBlocks.head; b; b = b->next) {
        StreamCacheEntry* e = b->entry;
        if (!e->beingRead && e->size == n) {
            _freeBlocks.remove(b);
            use->entry = e;
            e->useLink = use;
            _used.pushFront(use);
            return e;
        }
    }
    Node* spare = _spare.popFront();
    // A split needs a spare entry to describe the new piece; without one, the use node goes back.
    if (!spare) {
        _freeNodes.pushFront(use);
        return nullptr;
    }
    int64_t largest = 0;
    for (Node* b = _freeBlocks.head; b; b = b->next) {
        StreamCacheEntry* block = b->entry;
        if (block->beingRead)
            continue;
        if (block->size > n) {
            StreamCacheEntry* e = spare->entry;
            // The new piece is the top n bytes, so the free block keeps its start and shrinks. A
            // 16384-byte block at 0 asked for 4096 keeps 0..12288 and hands out 12288..16384.
            block->size -= n;
            e->memory = block->memory + block->size;
            e->size = n;
            use->entry = e;
            e->useLink = use;
            _used.pushFront(use);
            return e;
        }
        largest = std::max(largest, block->size);
    }
    _spare.pushFront(spare);
    _freeNodes.pushFront(use);
    if (largestFree)
        *largestFree = largest;
    return nullptr;
}

StreamCacheEntry* StreamCache::allocateEvicting(int64_t n, int64_t* largestFree)
{
    for (;;) {
        if (StreamCacheEntry* e = allocate(n, largestFree))
            return e;
        // Without largestFree, only success, closing or having nothing left to evict ends the
        // loop.
        if (closed() || (largestFree && *largestFree >= n / 2))
            return nullptr;
        if (!evictOne())
            return nullptr;
    }
}

bool StreamCache::evictOne()
{
    // The used list's tail is the least recently used; entries being read or without an owner are
    // passed over.
    for (Node* u = _used.tail; u; u = u->prev) {
        StreamCacheEntry* e = u->entry;
        if (e->owner && !e->beingRead && e->ownLink) {
            e->owner->_unlinkEntry(e);
            release(e);
            return true;
        }
    }
    return false;
}

void StreamCache::release(StreamCacheEntry* e)
{
    // A reader that found the entry before it was unlinked may still copy
    // from its memory; nothing of it changes until that walk has ended.
    _walks.waitForWalks();
    if (e->useLink) {
        _used.remove(e->useLink);
        e->useLink->entry = nullptr;
        _freeNodes.pushFront(e->useLink);
        e->useLink = nullptr;
    }
    e->owner = nullptr;
    e->loaded.store(false, std::memory_order_relaxed);
    e->frameCount.store(0, std::memory_order_relaxed);
    e->nextInOwner.store(nullptr, std::memory_order_relaxed);
    e->beingRead = false;
    for (Node* b = _freeBlocks.head; b;) {
        Node* next = b->next;
        StreamCacheEntry* block = b->entry;
        // Each adjacent free block is absorbed into e and its memoryless entry goes to spare. With
        // neighbours on both sides, both merge in one pass, because the checks use e's updated
        // range.
        if (block->memory + block->size == e->memory || e->memory + e->size == block->memory) {
            if (block->memory < e->memory)
                e->memory = block->memory;
            e->size += block->size;
            block->memory = nullptr;
            block->size = 0;
            _freeBlocks.remove(b);
            _spare.pushFront(b);
        }
        b = next;
    }
    // e's own node now stands for the merged free block.
    _freeBlocks.pushFront(e->ownLink);
}

void StreamCache::touch(StreamCacheEntry* e)
{
    if (!e->useLink)
        return;
    // Keeps the used list most recent first, which evictOne's walk from the tail relies on.
    _used.remove(e->useLink);
    _used.pushFront(e->useLink);
}

void StreamCache::clear()
{
    std::lock_guard<std::mutex> guard(_lock);
    clearLocked();
}

void StreamCache::clearLocked()
{
    // Closing first makes allocate fail while owners give back their entries.
    _closed.store(true, std::memory_order_release);
    while (Node* u = _used.head) {
        StreamCacheEntry* e = u->entry;
        if (e->owner)
            e->owner->_releaseCacheEntriesLocked();
        // If the owner did not release this entry, it is released here so the loop always
        // advances.
        if (_used.head == u)
            release(e);
    }
    _walks.waitForWalks();
    freeMemory();
}

void StreamCache::freeMemory()
{
    _buffer.reset();
    _entries.reset();
    _nodes.reset();
    _byteSize = _pages = 0;
    // The lists are reset without walking their nodes, which are already freed.
    _spare = _freeNodes = _used = _freeBlocks = List{};
}

int StreamCache::freeBlockCount() const
{
    int count = 0;
    for (Node* b = _freeBlocks.head; b; b = b->next)
        ++count;
    return count;
}

int64_t StreamCache::largestFreeBlock() const
{
    int64_t largest = 0;
    for (Node* b = _freeBlocks.head; b; b = b->next)
        largest = std::max(largest, b->entry->size);
    return largest;
}

int StreamCache::usedCount() const
{
    int count = 0;
    for (Node* u = _used.head; u; u = u->next)
        ++count;
    return count;
}
