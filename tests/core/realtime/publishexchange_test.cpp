/*
 * Tests PublishExchange<Table>: a control side publishes heap objects, and a real-time side adopts
 * the latest, which retires the old one until the control side frees it. A single-thread script
 * steps through publish, adopt, freeRetired and the beginChange/finishChange pair, using g_alive
 * to count live tables. A second test runs adopt under the allocation counter. A third runs
 * publishing and adopting on two threads and checks that the adopted table is whole and that its
 * generation never goes back.
 */
#include "realtime/PublishExchange.h"

#include "AllocationCounter.h"
#include "RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

namespace publishexchange_test {

using zel::PublishExchange;

namespace {

// Live Table count: comparing it before and after a step shows whether the exchange destroyed or
// kept tables.
std::atomic<int32_t> g_alive{0};

struct Table {
    explicit Table(uint32_t g) : generation(g)
    {
        for (uint32_t& v : values)
            v = g;
        g_alive.fetch_add(1);
    }
    // The values are overwritten on destruction, so a reader that reaches a freed table finds
    // values that no longer all equal its generation, which the two-thread test checks.
    ~Table()
    {
        for (uint32_t& v : values)
            v = 0xDEADu;
        g_alive.fetch_sub(1);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    uint32_t generation;
    uint32_t values[16];
    Table* nextRetired = nullptr;
};

} // namespace

TEST(PublishExchange, SingleThreadSemantics)
{
    const int32_t before = g_alive.load();
    {
        PublishExchange<Table> x;
        EXPECT_EQ(x.adopt(), nullptr) << "nothing published";
        EXPECT_EQ(x.latest(), nullptr);

        auto* a = new Table(1);
        x.publish(a);
        EXPECT_EQ(x.latest(), a);
        EXPECT_EQ(x.getPending(), a);
        EXPECT_EQ(x.getCurrent(), nullptr) << "the real-time side sees it only after adopting";
        EXPECT_EQ(x.adopt(), a);
        EXPECT_EQ(x.getCurrent(), a);
        EXPECT_EQ(x.getPending(), nullptr);
        EXPECT_EQ(x.adopt(), nullptr) << "adopted once";
        EXPECT_FALSE(x.hasRetired());

        // Published twice before an adoption: the first is taken back and freed.
        x.publish(new Table(2));
        const int32_t withTwo = g_alive.load();
        auto* c = new Table(3);
        x.publish(c);
        // The count stays the same after making table 3 only if the second publish destroyed table
        // 2: one made, one freed.
        EXPECT_EQ(g_alive.load(), withTwo) << "2 freed, 3 made";
        EXPECT_EQ(x.getCurrent(), a) << "the real-time side keeps its object until it adopts";

        // Adopting retires the old one; it lives until the control side frees it.
        EXPECT_EQ(x.adopt(), c);
        EXPECT_TRUE(x.hasRetired());
        EXPECT_EQ(a->generation, 1u) << "retired, not freed";
        x.freeRetired();
        EXPECT_FALSE(x.hasRetired());

        // beginChange hands back an unadopted object and records the adopted one.
        auto* d = new Table(4);
        x.publish(d);
        Table* taken = nullptr;
        EXPECT_EQ(x.beginChange(&taken), d);
        EXPECT_EQ(taken, d);
        EXPECT_EQ(x.inUse(), c);
        auto* e = new Table(5);
        x.finishChange(e);
        delete taken;
        EXPECT_EQ(x.adopt(), e);
        // taken is first set to a non-null value, so the check below shows that beginChange wrote
        // nullptr rather than leaving it untouched.
        taken = reinterpret_cast<Table*>(1);
        x.beginChange(&taken);
        EXPECT_EQ(taken, nullptr) << "nothing pending";
        EXPECT_EQ(x.inUse(), e);
    }
    EXPECT_EQ(g_alive.load(), before) << "the exchange frees everything it holds";
}

TEST(PublishExchange, AdoptNeverAllocatesOrFrees)
{
    PublishExchange<Table> x;
    for (uint32_t g = 1; g < 6; ++g) {
        x.publish(new Table(g));
        EXPECT_NO_ALLOCATION(x.adopt());
    }
}

// The control thread publishes and frees while the real-time thread adopts
// and reads: the object it reads is always whole and never freed under it
// (AddressSanitizer and ThreadSanitizer builds see a free or a race).
TEST(PublishExchange, TwoThreadsNeverReadAFreedObject)
{
    constexpr uint32_t kTables = 3000;
    PublishExchange<Table> x;
    x.publish(new Table(1));
    std::atomic<bool> done{false};
    bool whole = true;
    uint32_t lastSeen = 0;
    bool forward = true;
    zel::test::runTwoThreads(
        [&] {
            for (uint32_t g = 2; g <= kTables; ++g) {
                x.publish(new Table(g));
                if (g % 8 == 0)
                    x.freeRetired();
            }
            done.store(true, std::memory_order_release);
        },
        [&] {
            for (;;) {
                // done is read before adopting, so the round that sees it true starts after every
                // publish; that round's adopt takes the final table, which lastSeen is checked
                // against.
                const bool last = done.load(std::memory_order_acquire);
                x.adopt();
                if (const Table* t = x.getCurrent()) {
                    for (uint32_t v : t->values)
                        whole = whole && v == t->generation;
                    forward = forward && t->generation >= lastSeen;
                    lastSeen = t->generation;
                }
                if (last)
                    break;
            }
        },
        false);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(forward) << "never an older object after a newer one";
    EXPECT_EQ(lastSeen, kTables) << "the last object published is the one in use";
}

} // namespace publishexchange_test
