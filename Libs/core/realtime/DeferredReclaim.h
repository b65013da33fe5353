#pragma once
// Freeing objects that a real-time thread may still be reading, without
// making that thread wait: the control thread unlinks an object and retires
// it; the object is freed once the real-time thread can no longer stand on it.
//
// Three pieces, used together:
// - WalkCounter: the real-time thread counts each walk over the linked
//   objects (nested walks too). The control thread's waitForWalks returns
//   once no walk that may have seen an unlinked object is still going on;
//   walks are short and never wait, so this waits at most for one of them.
// - BlockCounter: the real-time thread counts its finished blocks.
// - RetiredList: the control thread keeps each retired object with the block
//   count at which it was retired (BlockCounter::stamp, read after the
//   unlinking), and frees it once a block has finished since (a walk in
//   that block may still have held it until its end).
//
// The real-time thread reads the links only inside a Walk, and the same
// thread counts the blocks, so every walk lies between two counts.
//
// Threads: WalkCounter::Walk and BlockCounter::finishBlock on the real-time
// thread; waitForWalks, RetiredList and BlockCounter::count on the control
// thread. Nothing here locks or allocates on the real-time thread.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace zel {

class WalkCounter {
public:
    // One walk, while it lives. The fence pairs with the one in waitForWalks:
    // either the walk sees the unlinking, or the waiter sees the walk.
    class Walk {
    public:
        explicit Walk(WalkCounter& counter) : _counter(counter)
        {
            _counter._walkers.fetch_add(1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }
        ~Walk() { _counter._walkers.fetch_sub(1, std::memory_order_release); }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

    private:
        WalkCounter& _counter;
    };

    // Control thread, after unlinking: returns once every walk that may
    // still stand on what was unlinked has ended.
    void waitForWalks() const
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        while (_walkers.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
    }

    int32_t walking() const { return _walkers.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> _walkers{0};
};

class BlockCounter {
public:
    // Real-time thread: one block has finished.
    void finishBlock() { _blocks.fetch_add(1, std::memory_order_seq_cst); }
    uint32_t count() const { return _blocks.load(std::memory_order_acquire); }
    // Control thread, after unlinking: the count to retire with. The fence
    // pairs with the one a Walk starts with: either the walk sees the
    // unlinking, or this sees the block the walk runs in, so the object is
    // kept until that block has finished. (Without it the store of the
    // unlinking and this load may pass each other.)
    uint32_t stamp() const
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return _blocks.load(std::memory_order_seq_cst);
    }

    // Counts the block on every way out of a block function.
    class Scope {
    public:
        explicit Scope(BlockCounter& counter) : _counter(counter) {}
        ~Scope() { _counter.finishBlock(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BlockCounter& _counter;
    };

private:
    std::atomic<uint32_t> _blocks{0};
};

// Free(T*, bool tag) frees one retired object; the tag is the caller's own
// (for instance "with the rest of its chain"). Control thread only.
template <class T, class Free>
class RetiredList {
public:
    RetiredList() = default;
    ~RetiredList() { releaseAll(); }
    RetiredList(const RetiredList&) = delete;
    RetiredList& operator=(const RetiredList&) = delete;

    // blocks: BlockCounter::stamp() read after the object was unlinked.
    void retire(T* object, bool tag, uint32_t blocks)
    {
        if (object)
            _entries.push_back({object, blocks, tag});
    }

    // Frees what was retired before the real-time thread's last finished block.
    void release(uint32_t blocks)
    {
        std::size_t kept = 0;
        for (const Entry& entry : _entries) {
            if (entry.blocks != blocks)
                Free{}(entry.object, entry.tag);
            else
                _entries[kept++] = entry;
        }
        _entries.resize(kept);
    }

    void releaseAll()
    {
        for (const Entry& entry : _entries)
            Free{}(entry.object, entry.tag);
        _entries.clear();
    }

    int32_t count() const { return int32_t(_entries.size()); }

private:
    struct Entry {
        T* object;
        uint32_t blocks;
        bool tag;
    };
    std::vector<Entry> _entries;
};

} // namespace zel
