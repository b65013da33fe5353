#include "realtime/SpscRing.h"

#include "AllocationCounter.h"
#include "RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace spscring_test {

using zel::SpscRing;

namespace {

// One step of a single-thread script: push a value (expecting accepted or
// refused) or pop (expecting a value, or -1 for empty).
struct Step {
    char op; // 'u' push, 'o' pop, 'c' clear
    int32_t value;
    int32_t expected; // push: 1 accepted, 0 refused; pop: the value or -1
    uint32_t sizeAfter;
};

template <uint32_t N>
void runScript(const std::vector<Step>& steps, const char* name)
{
    SpscRing<int32_t, N> ring;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const std::string where = std::string(name) + " step " + std::to_string(i);
        if (s.op == 'u') {
            EXPECT_EQ(ring.push(s.value), s.expected == 1) << where;
        } else if (s.op == 'o') {
            int32_t v = -1;
            const bool got = ring.pop(v);
            EXPECT_EQ(got, s.expected >= 0) << where;
            if (got) {
                EXPECT_EQ(v, s.expected) << where;
            }
        } else {
            ring.clear();
        }
        EXPECT_EQ(ring.size(), s.sizeAfter) << where;
    }
}

} // namespace

TEST(SpscRing, SingleThreadSemantics)
{
    // Capacity 1: one item, then full until popped.
    runScript<1>({{'o', 0, -1, 0}, {'u', 7, 1, 1}, {'u', 8, 0, 1}, {'o', 0, 7, 0}, {'o', 0, -1, 0}, {'u', 9, 1, 1},
                  {'o', 0, 9, 0}},
                 "capacity 1");
    // Capacity 3 (storage 4): full at three, first in first out, refusal keeps the items.
    runScript<3>({{'u', 1, 1, 1}, {'u', 2, 1, 2}, {'u', 3, 1, 3}, {'u', 4, 0, 3}, {'o', 0, 1, 2}, {'u', 5, 1, 3},
                  {'o', 0, 2, 2}, {'o', 0, 3, 1}, {'o', 0, 5, 0}, {'o', 0, -1, 0}},
                 "capacity 3");
    // Wrapping many times round the storage keeps the order.
    std::vector<Step> wrap;
    for (int32_t i = 0; i < 40; ++i) {
        wrap.push_back({'u', i, 1, 1});
        wrap.push_back({'u', 100 + i, 1, 2});
        wrap.push_back({'o', 0, i, 1});
        wrap.push_back({'o', 0, 100 + i, 0});
    }
    runScript<2>(wrap, "wrap");
    // clear drops everything and makes room again.
    runScript<2>({{'u', 1, 1, 1}, {'u', 2, 1, 2}, {'u', 3, 0, 2}, {'c', 0, 0, 0}, {'o', 0, -1, 0}, {'u', 4, 1, 1},
                  {'o', 0, 4, 0}},
                 "clear");
}

TEST(SpscRing, CarriesWholeRecords)
{
    struct Message {
        uint8_t bytes[3];
    };
    SpscRing<Message, 31> ring;
    for (int i = 0; i < 31; ++i)
        ASSERT_TRUE(ring.push({{uint8_t(0x90), uint8_t(i), uint8_t(127 - i)}}));
    EXPECT_FALSE(ring.push({{0, 0, 0}})) << "31 is the capacity, not the storage of 32";
    for (int i = 0; i < 31; ++i) {
        Message m{};
        ASSERT_TRUE(ring.pop(m));
        EXPECT_EQ(m.bytes[0], 0x90);
        EXPECT_EQ(m.bytes[1], i);
        EXPECT_EQ(m.bytes[2], 127 - i);
    }
}

TEST(SpscRing, NoAllocationAfterConstruction)
{
    auto ring = std::make_unique<SpscRing<void*, 4096>>();
    int x = 0;
    EXPECT_NO_ALLOCATION({
        for (int round = 0; round < 3; ++round) {
            while (ring->push(&x)) {
            }
            void* p = nullptr;
            while (ring->pop(p)) {
            }
        }
        ring->clear();
    });
}

// A producer and a consumer on two threads: every item arrives once, in
// order, whole, and the producer hears "full" rather than overwriting.
TEST(SpscRing, TwoThreadsPassEveryItemInOrder)
{
    struct Item {
        uint32_t sequence;
        uint32_t check;
    };
    constexpr uint32_t kItems = 100000;
    SpscRing<Item, 7> ring;
    uint32_t refused = 0;
    uint32_t received = 0;
    bool inOrder = true;
    zel::test::runTwoThreads(
        [&] {
            for (uint32_t i = 0; i < kItems;) {
                if (ring.push({i, ~i})) {
                    ++i;
                } else {
                    ++refused;
                    std::this_thread::yield(); // lets a consumer on the same core run
                }
            }
        },
        [&] {
            Item item{};
            while (received < kItems) {
                if (!ring.pop(item)) {
                    std::this_thread::yield();
                    continue;
                }
                inOrder = inOrder && item.sequence == received && item.check == ~received;
                ++received;
            }
        },
        true);
    EXPECT_EQ(received, kItems);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(ring.empty());
    (void)refused; // how often it was full depends on the scheduler
}

} // namespace spscring_test
