/*
 * Tests a pool of fixed-length float buffers: configure fills it up front, take and giveBack lend
 * buffers out and reclaim them, and _allocate tops it up. Takes made while the pool runs low raise
 * a wanted count. _allocate builds the gap between wanted and allocated as one pending chain and
 * logs it as "assigned N new buffers". The next take that finds the free list empty adopts that
 * chain. Tests read the log through DebugCapture and count allocations and frees with
 * AllocationCounter. The last test runs _allocate on a second thread while the main thread takes
 * and gives back.
 */
#include "AllocationCounter.h"
#include "DebugCapture.h"
#include "RealtimeBufferCache.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace realtimebuffercache_test {

using Zel::Q2::RealtimeBufferCache;
using Buffer = RealtimeBufferCache::Buffer;

namespace {

// Counts captured lines that contain text anywhere, so a message matches whatever surrounds it on
// its line.
int countLines(const zel::test::DebugCapture& capture, const std::string& text)
{
    int n = 0;
    for (const std::string& line : capture.lines())
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace

TEST(RealtimeBufferCache, ConfigureCreatesTheWantedBuffers)
{
    zel::test::DebugCapture capture;
    RealtimeBufferCache cache;
    // Eight buffers of 2205 floats go straight to the free list, announced by a single log line.
    cache.configure(2205, 8);
    EXPECT_EQ(countLines(capture, "RealtimeBufferCache assigned 8 new buffers"), 1) << capture.all();
    EXPECT_EQ(cache.bufferLength(), 2205);
    EXPECT_EQ(cache.allocatedCount(), 8);
    EXPECT_EQ(cache.freeCount(), 8);
    EXPECT_FALSE(cache.hasPendingChain()) << "configure hands every buffer to the free list";
    std::set<Buffer*> taken;
    for (int i = 0; i < 8; ++i) {
        Buffer* b = cache.take();
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->length, 2205);
        // Writing the first and last of the 2205 floats checks that each buffer really spans its
        // stated length.
        b->data[0] = 1.0f;
        b->data[2204] = 1.0f;
        taken.insert(b);
    }
    // Eight distinct pointers means no buffer was handed out twice.
    EXPECT_EQ(taken.size(), 8u);
    for (Buffer* b : taken)
        cache.giveBack(b);
    EXPECT_EQ(cache.freeCount(), 8);
}

TEST(RealtimeBufferCache, TopUpsFollowTheWantedCountOneChainAtATime)
{
    zel::test::DebugCapture capture;
    RealtimeBufferCache cache;
    cache.configure(64, 8);
    std::vector<Buffer*> held;
    for (int i = 0; i < 8; ++i)
        held.push_back(cache.take());
    // Every take below eight free buffers asks for one more.
    EXPECT_EQ(cache.wantedCount(), 15);
    EXPECT_EQ(cache.take(), nullptr) << "a ninth take gets none";
    EXPECT_EQ(cache.wantedCount(), 16);
    capture.clear();

    // The shortfall, 16 wanted minus 8 allocated, is built as one chain of 8 and parked instead of
    // being put on the free list.
    cache._allocate();
    EXPECT_EQ(countLines(capture, "assigned 8 new buffers"), 1) << capture.all();
    EXPECT_TRUE(cache.hasPendingChain());
    EXPECT_EQ(cache.allocatedCount(), 16);
    EXPECT_EQ(cache.freeCount(), 8) << "the pending chain counts as free";

    Buffer* adopted = cache.take();
    ASSERT_NE(adopted, nullptr) << "an empty free list adopts the chain";
    EXPECT_FALSE(cache.hasPendingChain());
    EXPECT_EQ(cache.wantedCount(), 16) << "eight free, the chain included: nothing more wanted";
    held.push_back(adopted);

    // One more wanted buffer per top-up, each after the last chain was adopted.
    for (int round = 0; round < 3; ++round) {
        // Each round first empties the free list, so its takes raise the wanted count and the
        // top-up has a gap to fill.
        while (Buffer* b = cache.take())
            held.push_back(b);
        capture.clear();
        const int32_t before = cache.allocatedCount();
        const int32_t wanted = cache.wantedCount();
        cache._allocate();
        EXPECT_EQ(cache.allocatedCount(), wanted) << round;
        // The logged count must equal wanted minus the count allocated before this top-up.
        EXPECT_EQ(countLines(capture, "assigned " + std::to_string(wanted - before) + " new buffers"), 1);
        capture.clear();
        cache._allocate();
        EXPECT_TRUE(capture.lines().empty()) << "nothing while a chain is pending";
        Buffer* b = cache.take();
        ASSERT_NE(b, nullptr);
        held.push_back(b);
    }
    // Every held pointer must be distinct, and once all are given back every allocated buffer is
    // free again.
    std::set<Buffer*> distinct(held.begin(), held.end());
    EXPECT_EQ(distinct.size(), held.size());
    for (Buffer* b : held)
        cache.giveBack(b);
    EXPECT_EQ(cache.freeCount(), cache.allocatedCount());
}

TEST(RealtimeBufferCache, EachTopUpAddsOneBufferAfterTheLastChainWasAdopted)
{
    zel::test::DebugCapture capture;
    RealtimeBufferCache cache;
    // A count of zero creates nothing, and the failed take leaves exactly one buffer wanted for
    // the first round.
    cache.configure(32, 0);
    EXPECT_EQ(cache.allocatedCount(), 0);
    EXPECT_EQ(cache.take(), nullptr);
    std::vector<Buffer*> held;
    for (int round = 0; round < 4; ++round) {
        capture.clear();
        cache._allocate();
        EXPECT_EQ(countLines(capture, "RealtimeBufferCache assigned 1 new buffers"), 1) << round << capture.all();
        cache._allocate();
        // Each round's take empties the free list again, so wanted rises by one and the next
        // top-up again assigns exactly one.
        EXPECT_EQ(cache.allocatedCount(), round + 1) << "no second chain before the first is adopted";
        Buffer* b = cache.take();
        ASSERT_NE(b, nullptr) << round;
        held.push_back(b);
    }
    EXPECT_EQ(std::set<Buffer*>(held.begin(), held.end()).size(), held.size());
}

TEST(RealtimeBufferCache, NothingWantedLogsZeroAndANewLengthStartsOver)
{
    zel::test::DebugCapture capture;
    RealtimeBufferCache cache;
    cache.configure(100, 2);
    // Repeating the same length and count keeps the two buffers, so wanted equals allocated and
    // _allocate still logs a zero.
    cache.configure(100, 2);
    capture.clear();
    cache._allocate();
    EXPECT_EQ(countLines(capture, "RealtimeBufferCache assigned 0 new buffers"), 1) << capture.all();
    EXPECT_FALSE(cache.hasPendingChain());
    EXPECT_EQ(cache.allocatedCount(), 2);

    const size_t freedBefore = zel::test::AllocationCounter::deallocations();
    zel::test::AllocationCounter::arm();
    // A new length discards the old buffers: two buffers at two deallocations each gives the
    // expected 4.
    cache.configure(50, 3);
    zel::test::AllocationCounter::disarm();
    EXPECT_EQ(zel::test::AllocationCounter::deallocations() - freedBefore, 2u * 2u)
        << "two old buffers, each a node and its floats";
    EXPECT_EQ(cache.bufferLength(), 50);
    EXPECT_EQ(cache.allocatedCount(), 3);
    EXPECT_EQ(cache.freeCount(), 3);
    Buffer* b = cache.take();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 50);
    cache.giveBack(b);

    // With length zero nothing is created even by a top-up, and giveBack accepts nullptr.
    cache.configure(0, 0);
    EXPECT_EQ(cache.allocatedCount(), 0);
    EXPECT_EQ(cache.take(), nullptr);
    cache._allocate();
    EXPECT_EQ(cache.allocatedCount(), 0) << "no length, no buffers";
    cache.giveBack(nullptr);
}

TEST(RealtimeBufferCache, TakeAndGiveBackAllocateNothing)
{
    RealtimeBufferCache cache;
    cache.configure(2205, 8);
    // Eight takes succeed and four fail: wanted goes 8 + 7 + 4 = 19, so _allocate adds 19 - 8 = 11
    // as a chain.
    for (int i = 0; i < 12; ++i)
        cache.take();
    cache._allocate();
    Buffer* slots[64];
    int n = 0;
    // Only the chain's eleven buffers pass through here, so adopting a chain and refilling the
    // free list must not allocate.
    EXPECT_NO_ALLOCATION({
        while (n < 64 && (slots[n] = cache.take()))
            ++n;
        for (int i = 0; i < n; ++i)
            cache.giveBack(slots[i]);
    });
    EXPECT_EQ(n, 11) << "the buffers the top-up brought up for the eleven wanted";
}

TEST(RealtimeBufferCache, TakingWhileToppingUpNeverSharesOrLosesABuffer)
{
    zel::test::DebugCapture capture;
    RealtimeBufferCache cache;
    cache.configure(16, 8);
    std::atomic<bool> done{false};
    // The idle thread tops up continuously, racing takes that may adopt its chain at any moment.
    std::thread idle([&] {
        while (!done.load()) {
            cache._allocate();
            std::this_thread::yield();
        }
    });
    std::vector<Buffer*> held;
    held.reserve(4096);
    std::set<Buffer*> seen;
    bool shared = false;
    // Runs until the idle thread has topped up a few times; on a loaded machine
    // it may get little time, so the loop yields now and then and stops only
    // at a generous deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Runs at least 20000 rounds, then continues until 64 buffers exist or the 60-second deadline
    // passes.
    for (int round = 0; round < 20000 || (cache.allocatedCount() < 64 && std::chrono::steady_clock::now() < deadline);
         ++round) {
        if (round % 256 == 255)
            std::this_thread::yield();
        // Two rounds in three take while fewer than 200 are held; the rest give back the newest
        // buffer, so the free list keeps emptying and refilling.
        if (held.size() < 200 && round % 3 != 2) {
            if (Buffer* b = cache.take()) {
                // A match with a held pointer would mean one buffer lent out twice.
                for (Buffer* h : held)
                    shared = shared || h == b;
                b->data[0] = float(round);
                held.push_back(b);
                seen.insert(b);
            }
        } else if (!held.empty()) {
            cache.giveBack(held.back());
            held.pop_back();
        }
    }
    done.store(true);
    idle.join();
    EXPECT_FALSE(shared);
    for (Buffer* b : held)
        cache.giveBack(b);
    // Drain: every buffer the pool created comes back exactly once.
    std::set<Buffer*> drained;
    while (Buffer* b = cache.take())
        drained.insert(b);
    // Draining with take also adopts any chain still pending, so the set must reach the allocated
    // count.
    EXPECT_EQ(int32_t(drained.size()), cache.allocatedCount());
    EXPECT_GE(drained.size(), seen.size());
    // More than the eight configured buffers shows at least one top-up landed during the race.
    EXPECT_GT(cache.allocatedCount(), 8);
}

} // namespace realtimebuffercache_test
