#include "realtime/CombiningWriter.h"

#include "AllocationCounter.h"
#include "RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace combiningwriter_test {

// An object that allows one writer at a time: each slot is derived from an
// input that any thread may store, and a plain counter shows every apply.
struct Derived {
    static constexpr int kSlots = 8;
    std::atomic<int32_t> inputs[kSlots] = {};
    int32_t slots[kSlots] = {};
    int64_t applies = 0;
    zel::CombiningWriter writer;

    void apply(uint32_t marks)
    {
        ++applies;
        for (int s = 0; s < kSlots; ++s)
            if (marks & (1u << s))
                slots[s] = inputs[s].load(std::memory_order_relaxed);
    }
    void set(int s, int32_t value)
    {
        inputs[s].store(value, std::memory_order_relaxed);
        writer.write(1u << s, [this](uint32_t marks) { apply(marks); });
    }
};

TEST(CombiningWriter, AFreeGateAppliesTheMarksAtOnce)
{
    Derived d;
    EXPECT_NO_ALLOCATION(d.set(3, 7));
    EXPECT_EQ(d.slots[3], 7);
    EXPECT_EQ(d.applies, 1);
    EXPECT_FALSE(d.writer.pending());

    // A write from inside an apply finds the gate taken: the holder takes
    // its mark in its next round.
    std::vector<uint32_t> seen;
    d.writer.write(1u, [&](uint32_t marks) {
        seen.push_back(marks);
        if (seen.size() == 1)
            d.writer.write(4u, [&](uint32_t) { ADD_FAILURE() << "a second holder"; });
    });
    EXPECT_EQ(seen, (std::vector<uint32_t>{1u, 4u}));
}

// A holder that writers keep marking stops after its rounds; what is left
// waits for catchUp.
TEST(CombiningWriter, AHolderStopsAfterItsRoundsAndCatchUpTakesTheRest)
{
    zel::CombiningWriter writer;
    int rounds = 0;
    auto marking = [&](uint32_t) {
        ++rounds;
        writer.write(2u, [](uint32_t) { ADD_FAILURE() << "a second holder"; });
    };
    writer.write(1u, marking);
    EXPECT_EQ(rounds, zel::CombiningWriter::kRounds);
    EXPECT_TRUE(writer.pending());
    uint32_t left = 0;
    writer.catchUp([&](uint32_t marks) { left = marks; });
    EXPECT_EQ(left, 2u);
    EXPECT_FALSE(writer.pending());
}

// Two threads set slots of one object, the same slots and their own, as
// fast as they can: ThreadSanitizer sees the object written by one thread
// at a time, and once both are done (and a last catch-up) every slot holds
// the input stored last.
TEST(CombiningWriter, TwoThreadsWritingAtOnceLeaveTheLastInputsApplied)
{
    constexpr int32_t kSteps = 20000;
    Derived d;
    zel::test::runTwoThreads(
        [&] {
            for (int32_t i = 1; i <= kSteps; ++i)
                d.set(i % 4, i);
        },
        [&] {
            for (int32_t i = 1; i <= kSteps; ++i)
                d.set(2 + i % 6, -i);
        },
        true);
    d.writer.catchUp([&](uint32_t marks) { d.apply(marks); });
    EXPECT_FALSE(d.writer.pending());
    for (int s = 0; s < Derived::kSlots; ++s)
        EXPECT_EQ(d.slots[s], d.inputs[s].load()) << "slot " << s;
    EXPECT_GT(d.applies, 0);
}

} // namespace combiningwriter_test
