/*
 * Exercises StreamCache, a page-aligned buffer handed out in whole pages. allocate rounds up and
 * either reuses an exactly fitting freed entry or takes the end of a free block. release merges
 * neighbouring free blocks. clear closes the cache until the next resize, and resize gives up
 * while the lock is held. allocate and release run with the cache lock held, as Locked does.
 */
#include "StreamCache.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace streamcache_test {

namespace {

// 4096 bytes fit one page and 4097 need two, so a page is 4096 bytes.
constexpr int64_t kPage = StreamCache::kPage;

// Lock held, as the streaming thread holds it.
struct Locked {
    // Holds the cache's mutex for the object's lifetime.
    explicit Locked(StreamCache& c) : cache(c), guard(c.lock()) {}
    StreamCache& cache;
    std::lock_guard<std::mutex> guard;
};

TEST(StreamCache, FiftyMegabytesIsOneFreeBlockOfPages)
{
    StreamCache cache;
    // 50 MiB is 52428800 bytes, which is 12800 pages in one free block; the node count reads twice
    // the page count.
    ASSERT_TRUE(cache.resize(int64_t(50) << 20));
    EXPECT_EQ(cache.pageCount(), 12800);
    EXPECT_EQ(cache.nodeCount(), 25600);
    EXPECT_EQ(cache.freeBlockCount(), 1);
    EXPECT_EQ(cache.largestFreeBlock(), 52428800);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cache.buffer()) % kPage, 0u);
}

TEST(StreamCache, AllocationsRoundUpToPagesAndSplitTheBlockEnd)
{
    struct Case {
        int64_t asked, pages;
    };
    // 1 and 4096 bytes take one page, 4097 take two, and 3 pages take three.
    for (const Case c : {Case{1, 1}, Case{4096, 1}, Case{4097, 2}, Case{3 * kPage, 3}}) {
        StreamCache cache;
        ASSERT_TRUE(cache.resize(16 * kPage));
        Locked l(cache);
        StreamCacheEntry* e = cache.allocate(c.asked);
        ASSERT_NE(e, nullptr) << c.asked;
        EXPECT_EQ(e->size, c.pages * kPage) << c.asked;
        // The split takes the end of the block.
        EXPECT_EQ(e->memory, cache.buffer() + (16 - c.pages) * kPage) << c.asked;
        EXPECT_EQ(cache.largestFreeBlock(), (16 - c.pages) * kPage) << c.asked;
        EXPECT_EQ(cache.usedCount(), 1);
    }
}

TEST(StreamCache, NeighboursReleasedInAnyOrderMergeIntoOneBlock)
{
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
    for (const auto& order : orders) {
        StreamCache cache;
        ASSERT_TRUE(cache.resize(8 * kPage));
        Locked l(cache);
        // Each allocation takes the end of the free block: page 7, then pages 5–6, then page 4,
        // leaving pages 0–3.
        StreamCacheEntry* e[3] = {cache.allocate(kPage), cache.allocate(2 * kPage), cache.allocate(kPage)};
        for (auto* x : e)
            ASSERT_NE(x, nullptr);
        EXPECT_EQ(cache.largestFreeBlock(), 4 * kPage);
        // Every one of the six release orders must merge the pieces into a single free block.
        for (int i : order)
            cache.release(e[i]);
        EXPECT_EQ(cache.freeBlockCount(), 1) << order[0] << order[1] << order[2];
        EXPECT_EQ(cache.largestFreeBlock(), 8 * kPage);
        EXPECT_EQ(cache.usedCount(), 0);
        // Everything is usable again, in one piece.
        StreamCacheEntry* all = cache.allocate(8 * kPage);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(all->memory, cache.buffer());
    }
}

TEST(StreamCache, ExactFitIsReusedBeforeALargerBlockIsSplit)
{
    StreamCache cache;
    ASSERT_TRUE(cache.resize(8 * kPage));
    Locked l(cache);
    StreamCacheEntry* a = cache.allocate(2 * kPage); // pages 6..7
    StreamCacheEntry* b = cache.allocate(kPage);     // page 5
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    cache.release(a); // pages 6..7 free, not next to 0..4
    StreamCacheEntry* c = cache.allocate(2 * kPage);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->memory, cache.buffer() + 6 * kPage);
    EXPECT_EQ(cache.largestFreeBlock(), 5 * kPage);
}

TEST(StreamCache, TooLargeAnAllocationReportsTheLargestBlockAndTakesNothing)
{
    StreamCache cache;
    ASSERT_TRUE(cache.resize(8 * kPage));
    Locked l(cache);
    ASSERT_NE(cache.allocate(3 * kPage), nullptr);
    int64_t largest = -1;
    EXPECT_EQ(cache.allocate(6 * kPage, &largest), nullptr);
    EXPECT_EQ(largest, 5 * kPage);
    EXPECT_EQ(cache.usedCount(), 1);
    EXPECT_EQ(cache.freeBlockCount(), 1);
}

TEST(StreamCache, AFreeBlockBeingReadIsNotHandedOut)
{
    StreamCache cache;
    ASSERT_TRUE(cache.resize(4 * kPage));
    Locked l(cache);
    StreamCacheEntry* e[4];
    for (auto*& x : e)
        ASSERT_NE(x = cache.allocate(kPage), nullptr);
    // Owned entries are needed for eviction; none is owned here, and being
    // read keeps an entry from the exact-fit search once it is free.
    EXPECT_EQ(cache.allocateEvicting(kPage), nullptr);
    cache.release(e[0]);
    // The freed page is marked as being read: it must not be handed out.
    e[0]->beingRead = true;
    // The only free page belongs to an entry marked beingRead, so nothing can be handed out.
    EXPECT_EQ(cache.allocate(kPage), nullptr);
    e[0]->beingRead = false;
    // Once the mark is cleared, the same entry object comes back as the exact fit.
    EXPECT_EQ(cache.allocate(kPage), e[0]);
}

TEST(StreamCache, AfterClearEveryAllocationFailsUntilResize)
{
    StreamCache cache;
    ASSERT_TRUE(cache.resize(4 * kPage));
    cache.clear();
    EXPECT_TRUE(cache.closed());
    {
        Locked l(cache);
        int64_t largest = -1;
        EXPECT_EQ(cache.allocate(1, &largest), nullptr);
        // A closed cache reports 0 as its largest block.
        EXPECT_EQ(largest, 0);
    }
    ASSERT_TRUE(cache.resize(4 * kPage));
    Locked l(cache);
    EXPECT_NE(cache.allocate(1), nullptr);
}

TEST(StreamCache, ResizeWhileTheLockIsHeldChangesNothing)
{
    StreamCache cache;
    ASSERT_TRUE(cache.resize(4 * kPage));
    bool resized = true;
    {
        Locked l(cache);
        // resize from another thread returns false instead of waiting; if it waited, join would
        // never return while this scope holds the lock.
        std::thread other([&] { resized = cache.resize(8 * kPage); });
        other.join();
    }
    EXPECT_FALSE(resized);
    // The page count stays 4.
    EXPECT_EQ(cache.pageCount(), 4);
}

} // namespace

} // namespace streamcache_test
