#include "AllocationCounter.h"
#include "ParkedReferences.h"

#include <gtest/gtest.h>

#include <vector>

namespace parkedreferences_test {

namespace {

// Notes the order in which the objects go.
struct Tracked : ref_base {
    static inline std::vector<int> destroyed;
    explicit Tracked(int id) : id(id) {}
    ~Tracked() override { destroyed.push_back(id); }
    int id;
};

struct ParkedReferencesTest : ::testing::Test {
    void SetUp() override { Tracked::destroyed.clear(); }
    static ref_ptr<ref_base> make(int id) { return ref_ptr<ref_base>(new Tracked(id)); }
};

// A ring with room for two: the third reference waits, the ring takes the
// parked ones oldest first, and once drained they go in that order.
TEST_F(ParkedReferencesTest, AFlushHandsTheOldestFirstAndKeepsWhatTheRingRefuses)
{
    DeferredDeletionQueue ring(2);
    ParkedReferences<4> parked;
    for (int id = 1; id <= 3; ++id) {
        ref_ptr<ref_base> r = make(id);
        EXPECT_NO_ALLOCATION(EXPECT_TRUE(parked.park(r)));
        EXPECT_FALSE(r);
    }
    EXPECT_NO_ALLOCATION(parked.flush(ring));
    EXPECT_EQ(parked.count(), 1);
    EXPECT_EQ(ring.pending(), 2u);
    EXPECT_TRUE(Tracked::destroyed.empty()) << "nothing is released while parked or in the ring";

    ring.drain();
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{1, 2}));
    parked.flush(ring);
    EXPECT_TRUE(parked.empty());
    ring.drain();
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{1, 2, 3}));
}

TEST_F(ParkedReferencesTest, AFullParkingRefusesAndLeavesTheReference)
{
    ParkedReferences<2> parked;
    ref_ptr<ref_base> a = make(1), b = make(2), c = make(3), none;
    EXPECT_TRUE(parked.park(a));
    EXPECT_TRUE(parked.park(none)) << "an empty reference takes no place";
    EXPECT_TRUE(parked.park(b));
    EXPECT_FALSE(parked.park(c));
    EXPECT_TRUE(c) << "the caller keeps what found no place";
    EXPECT_EQ(parked.count(), 2);
    EXPECT_TRUE(Tracked::destroyed.empty());
}

// moveTo moves as many as the other has room for; the rest stay, in order.
TEST_F(ParkedReferencesTest, MovingToAnotherTakesWhatFitsInOrder)
{
    ParkedReferences<4> from;
    ParkedReferences<2> to;
    for (int id = 1; id <= 3; ++id) {
        ref_ptr<ref_base> r = make(id);
        ASSERT_TRUE(from.park(r));
    }
    EXPECT_NO_ALLOCATION(from.moveTo(to));
    EXPECT_EQ(to.count(), 2);
    EXPECT_EQ(from.count(), 1);
    DeferredDeletionQueue ring;
    to.flush(ring);
    from.flush(ring);
    ring.drain();
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{1, 2, 3}));
}

} // namespace

} // namespace parkedreferences_test
