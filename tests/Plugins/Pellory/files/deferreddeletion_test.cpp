/*
 * Checks a queue that takes references from producer threads and releases them later, when another
 * thread drains it. A taken push leaves the caller's pointer empty. A push refused because the
 * ring is full or the mutex is held leaves the reference with the caller. A drain returns a count
 * of entries and, in these tests, grows a more than half full ring before releasing. Tracked
 * counts destructions, and through a thread-local flag it counts those that ran on a producer
 * thread, so the tests can prove that push never releases anything. The fixture zeroes both
 * counters before each test.
 */
#include "AllocationCounter.h"
#include "DeferredDeletionQueue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace deferreddeletion_test {

namespace {

// Counts its destructions and remembers whether one ran on a producer.
struct Tracked : ref_base {
    // Atomic because producers, the drainer and the test thread all destroy objects at once.
    static inline std::atomic<int> destroyed{0};
    static inline std::atomic<int> destroyedOnProducer{0};
    // Each thread has its own copy, so only a thread that sets it on itself has its destructions
    // counted as producer ones.
    static inline thread_local bool onProducer = false;
    ~Tracked() override
    {
        destroyed.fetch_add(1);
        if (onProducer)
            destroyedOnProducer.fetch_add(1);
    }
};

struct DeferredDeletion : ::testing::Test {
    void SetUp() override
    {
        // The counters are static and outlive each test, so they start from zero here.
        Tracked::destroyed = 0;
        Tracked::destroyedOnProducer = 0;
    }
    // Pushes n new objects; each push must be taken.
    static void pushNew(DeferredDeletionQueue& queue, int n)
    {
        for (int i = 0; i < n; ++i) {
            ref_ptr<ref_base> r(new Tracked);
            // An ASSERT in this void helper returns only from pushNew, not from the test that
            // calls it.
            ASSERT_TRUE(queue.push(r));
            ASSERT_FALSE(r);
        }
    }
};

TEST_F(DeferredDeletion, AFullRingRefusesThePushAndReleasesNothing)
{
    DeferredDeletionQueue queue;
    // 4096 pushes fill the ring exactly to the capacity checked below.
    pushNew(queue, 4096);
    ref_ptr<ref_base> extra(new Tracked);
    EXPECT_FALSE(queue.push(extra));
    EXPECT_TRUE(extra); // the caller keeps it for its next block
    EXPECT_EQ(Tracked::destroyed, 0);
    EXPECT_EQ(queue.capacity(), 4096u);
    EXPECT_EQ(queue.pending(), 4096u);
}

TEST_F(DeferredDeletion, ADrainOfAMoreThanHalfFullRingGrowsItFirst)
{
    DeferredDeletionQueue queue;
    pushNew(queue, 3000);
    // The 3000 references go with the old ring, the new ring's one entry.
    EXPECT_EQ(queue.drain(), 1);
    EXPECT_EQ(Tracked::destroyed, 3000);
    // 3000 is more than 2048, half of 4096, so the ring doubles to 8192 before anything is
    // released.
    EXPECT_EQ(queue.capacity(), 8192u);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST_F(DeferredDeletion, AHalfFullRingIsDrainedInPlace)
{
    DeferredDeletionQueue queue;
    // 2048 is exactly half, not more, so the ring keeps its 4096 entries and each pushed reference
    // counts once.
    pushNew(queue, 2048);
    EXPECT_EQ(queue.drain(), 2048);
    EXPECT_EQ(Tracked::destroyed, 2048);
    EXPECT_EQ(queue.capacity(), 4096u);
}

TEST_F(DeferredDeletion, APushWhileTheMutexIsBusyAnswersFalseAndKeepsTheReference)
{
    DeferredDeletionQueue queue;
    ref_ptr<ref_base> r(new Tracked);
    bool pushed = true;
    {
        // The test thread holds the queue's own lock. If push waited for it instead of answering
        // false, join would never return.
        std::lock_guard<std::mutex> busy(queue.mutex());
        std::thread producer([&] { pushed = queue.push(r); });
        producer.join();
    }
    EXPECT_FALSE(pushed);
    EXPECT_TRUE(r);
    EXPECT_EQ(Tracked::destroyed, 0);
    EXPECT_TRUE(queue.push(r));
}

TEST_F(DeferredDeletion, PushNeitherAllocatesNorReleases)
{
    DeferredDeletionQueue queue;
    ref_ptr<ref_base> r(new Tracked);
    EXPECT_NO_ALLOCATION(EXPECT_TRUE(queue.push(r)));
    EXPECT_EQ(Tracked::destroyed, 0);
    queue.drain();
    EXPECT_EQ(Tracked::destroyed, 1);
}

TEST_F(DeferredDeletion, CountersWrapAroundWithoutLosingReferences)
{
    DeferredDeletionQueue queue;
    // Starting 10 below the 32-bit maximum, 100 pushes carry the counters past 0xFFFFFFFF, and
    // pending and drain must still see 100.
    queue.setCountersForTest(0xFFFFFFFFu - 10);
    pushNew(queue, 100);
    EXPECT_EQ(queue.pending(), 100u);
    EXPECT_EQ(queue.drain(), 100);
    EXPECT_EQ(Tracked::destroyed, 100);
}

TEST_F(DeferredDeletion, TwoProducersAndADrainerDestroyEachObjectOnceNeverOnAProducer)
{
    DeferredDeletionQueue queue;
    constexpr int kPerProducer = 20000;
    std::atomic<bool> done{false};
    auto produce = [&] {
        // From here on, every Tracked destroyed on this thread counts as destroyed on a producer.
        Tracked::onProducer = true;
        std::vector<ref_ptr<ref_base>> kept;
        kept.reserve(kPerProducer);
        for (int i = 0; i < kPerProducer; ++i)
            kept.emplace_back(new Tracked);
        // Like an audio thread: retry what was refused on a later round.
        while (!kept.empty()) {
            // Walking from the back means erase only shifts entries that were already tried in
            // this round.
            for (size_t i = kept.size(); i-- > 0;)
                if (queue.push(kept[i]))
                    kept.erase(kept.begin() + std::ptrdiff_t(i));
            std::this_thread::yield();
        }
        Tracked::onProducer = false;
    };
    std::thread drainer([&] {
        while (!done.load())
            queue.drain();
    });
    std::thread a(produce), b(produce);
    a.join();
    b.join();
    // Set only after both producers have handed over everything, so the drainer keeps running
    // until then.
    done = true;
    drainer.join();
    // Releases what came in after the drainer's last pass.
    queue.drain();
    EXPECT_EQ(Tracked::destroyed, 2 * kPerProducer);
    EXPECT_EQ(Tracked::destroyedOnProducer, 0);
}

} // namespace

} // namespace deferreddeletion_test
