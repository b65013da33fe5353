/*
 * Exercises a fixed pool of 1024 voice slots shared by several voice users of one patch:
 * allocation, stealing, ending by the owner and the limits that trigger it (user limit, per-user
 * maximum, patch polyphony, mute groups, CPU cap). TestUser overrides the kill and free hooks to
 * record them, then forwards to the base so the real bookkeeping still runs. The VoicePool fixture
 * builds a fresh manager and patch and attaches two users to them. Table-driven cases call SetUp
 * again before each case. Many steps run inside a no-allocation check, which fails if they touch
 * the heap.
 */
#include "AllocationCounter.h"
#include "Q2PatchVoices.h"
#include "Q2VoiceManager.h"
#include "Q2VoiceUser.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace voicemanager_test {

using namespace Zel::Q2;
using zel::test::NoAllocationScope;

namespace {

// The level a voice has before it renders. The cases below treat it as louder than any rendered
// level, so fresh voices are the last chosen.
constexpr float kFresh = Q2Voice::kFreshLevel;

// A module's voice class: own state in the slot, own reported values.
struct TestVoice : Q2Voice {
    // The tag makes the reported values identify the voice: tag 2 reports 2 and 2.5. A kill passes
    // them out in its output array.
    explicit TestVoice(int tag) : tag(tag) {}
    float getReportedValue1() const override { return float(tag); }
    float getReportedValue2() const override { return float(tag) + 0.5f; }
    int tag;
    // Makes the object larger than Q2Voice, so emplace has to fit the whole object into the slot.
    float buffer[100] = {};
};

// Records which voices it was asked to kill (fixed storage: no allocation).
class TestUser : public Q2VoiceUser {
public:
    // Records only the first 64 kills so nothing allocates. Forwarding to the base is required: it
    // does the ending and writes the reported values into out.
    void killVoice(Q2Voice* voice, float* out) override
    {
        if (killedCount < 64)
            killed[killedCount++] = voice;
        Q2VoiceUser::killVoice(voice, out);
    }
    // Counts frees. The severe CPU guard case checks that this count does not move.
    void freeVoice(Q2Voice* voice) override
    {
        ++freed;
        Q2VoiceUser::freeVoice(voice);
    }
    // Walks the user's singly linked list through nextInUser.
    bool holds(const Q2Voice* voice) const
    {
        for (const Q2Voice* v = head; v; v = v->nextInUser)
            if (v == voice)
                return true;
        return false;
    }
    int listLength() const
    {
        int n = 0;
        for (const Q2Voice* v = head; v; v = v->nextInUser)
            ++n;
        return n;
    }
    // Clears the recorded calls and the per-user limits between cases. The base-class state is
    // reset separately through init in SetUp.
    void reset()
    {
        killedCount = 0;
        freed = 0;
        maxVoices = 0;
        stampOffset = 0;
    }
    Q2Voice* killed[64] = {};
    int killedCount = 0;
    int freed = 0;
};

int patchListLength(const Q2PatchVoices& patch)
{
    int n = 0;
    for (const Q2Voice* v = patch.voiceHead; v; v = v->nextInPatch)
        ++n;
    return n;
}

class VoicePool : public ::testing::Test {
protected:
    // Also called inside table-driven tests to start each case afresh.
    void SetUp() override
    {
        // Both users are detached before the manager and patch they point to are replaced, and
        // reattached at the end.
        a.init(nullptr);
        b.init(nullptr);
        a.reset();
        b.reset();
        manager = std::make_unique<Q2VoiceManager>();
        patch = Q2PatchVoices{};
        patch.voiceManager = manager.get();
        // Zero leaves the patch polyphony limit off. Only the patch-limit cases set it.
        patch.maxPolyphony = 0;
        a.init(&patch);
        b.init(&patch);
    }
    // A note that has rendered once at the given level.
    Q2Voice* play(TestUser& user, float level, int32_t group = 0)
    {
        // Setting a level stands in for one rendered block. Stealing and mute groups treat a voice
        // still at the fresh level differently.
        Q2Voice* v = user.allocateVoice(group, nullptr);
        if (v)
            v->level = level;
        return v;
    }

    std::unique_ptr<Q2VoiceManager> manager;
    Q2PatchVoices patch;
    TestUser a, b;
};

} // namespace

// 1024 voices at 0.5, except numbers 100 and 700 at 0.1. The first steal takes 700, the newest of
// the two quietest. The stolen voice then sits at the fresh level, so the next steal takes 100.
TEST_F(VoicePool, FillsEverySlotThenStealsTheQuietestNewestAmongEquals)
{
    std::vector<Q2Voice*> voices(1024);
    {
        NoAllocationScope scope("filling the pool");
        for (int i = 0; i < 1024; ++i)
            voices[size_t(i)] = play(a, i == 100 || i == 700 ? 0.1f : 0.5f);
    }
    std::vector<bool> seen(1024);
    for (Q2Voice* v : voices) {
        ASSERT_NE(v, nullptr);
        // Each allocation must land in its own slot until the pool is full.
        ASSERT_FALSE(seen[size_t(v->slotIndex)]);
        seen[size_t(v->slotIndex)] = true;
    }
    EXPECT_EQ(manager->activeCount(), 1024);
    EXPECT_EQ(a.count, 1024);
    EXPECT_EQ(patch.voicesInUse, 1024);

    Q2Voice* stolen = nullptr;
    // Stealing moves the slot from one user to another without calling the old owner's kill. The
    // active count and the patch's voice count stay at 1024.
    EXPECT_NO_ALLOCATION(stolen = b.allocateVoice(0, nullptr));
    EXPECT_EQ(stolen, voices[700]);
    EXPECT_EQ(manager->activeCount(), 1024);
    EXPECT_EQ(a.count, 1023);
    EXPECT_FALSE(a.holds(stolen));
    EXPECT_EQ(b.head, stolen);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(stolen->owner, &b);
    EXPECT_EQ(manager->slotOwner(stolen->slotIndex), &b);
    EXPECT_EQ(stolen->level, kFresh);
    EXPECT_EQ(stolen->state, 4);
    EXPECT_EQ(patch.voicesInUse, 1024);
    EXPECT_EQ(patchListLength(patch), 1024);
    EXPECT_EQ(a.killedCount, 0); // stealing is not killing

    // The next one takes the other quiet voice; the fresh one is never chosen.
    Q2Voice* next = nullptr;
    EXPECT_NO_ALLOCATION(next = b.allocateVoice(0, nullptr));
    EXPECT_EQ(next, voices[100]);
    EXPECT_EQ(a.count + b.count, 1024);
}

// A user limit of 32 caps active voices below the pool size. The 33rd note steals voice 5, at
// level 0.05, even though free slots remain.
TEST_F(VoicePool, InstanceLimitStealsWhileSlotsAreFree)
{
    manager->setUserLimit(32);
    std::vector<Q2Voice*> voices;
    for (int i = 0; i < 32; ++i)
        voices.push_back(play(a, i == 5 ? 0.05f : 0.4f + 0.01f * float(i)));
    Q2Voice* v = nullptr;
    EXPECT_NO_ALLOCATION(v = play(a, 0.3f));
    EXPECT_EQ(v, voices[5]);
    EXPECT_EQ(manager->activeCount(), 32);
    EXPECT_EQ(a.count, 32);
    EXPECT_EQ(a.listLength(), 32);

    // Limits above the pool size are clamped to 1024, which lifts the earlier cap and lets a 33rd
    // voice take a free slot.
    manager->setUserLimit(5000);
    EXPECT_EQ(manager->userLimit(), 1024);
    EXPECT_EQ(manager->effectiveLimit(), 1024);
    EXPECT_NE(play(a, 0.3f), nullptr);
    EXPECT_EQ(manager->activeCount(), 33);
}

TEST_F(VoicePool, OwnLimitEndsTheQuietestRunningVoiceOldestAmongEquals)
{
    struct Case {
        const char* what;
        float levels[3]; // oldest first
        int32_t states[3];
        int victim;
    };
    // Levels run oldest first, and victim is the index of the voice that must end. Example: 0.5,
    // 0.1, 0.5 ends index 1. With state 0 on every voice, index 2, the newest, is still ended.
    const Case cases[] = {
        {"equal levels: the oldest", {0.5f, 0.5f, 0.5f}, {4, 4, 4}, 0},
        {"lowest level", {0.5f, 0.1f, 0.5f}, {4, 4, 4}, 1},
        {"newest is quietest", {0.5f, 0.5f, 0.1f}, {4, 4, 4}, 2},
        {"ended voices are passed over", {0.1f, 0.5f, 0.5f}, {0, 4, 4}, 1},
        {"the newest stays the choice when nothing qualifies", {0.1f, 0.1f, 0.1f}, {0, 0, 0}, 2},
        {"a fresh voice is louder than any", {kFresh, 0.9f, kFresh}, {4, 4, 4}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        a.setMaxVoices(3);
        Q2Voice* voices[3];
        for (int i = 0; i < 3; ++i) {
            voices[i] = play(a, c.levels[i]);
            // Emplacing with the index as tag lets the output array show which voice ended. Victim
            // 1 gives out = {1, 1.5}.
            ASSERT_TRUE(manager->emplace<TestVoice>(voices[i], i));
            voices[i]->state = c.states[i];
        }
        float out[2] = {-1, -1};
        Q2Voice* v = nullptr;
        EXPECT_NO_ALLOCATION(v = a.allocateVoice(0, out));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(a.killedCount, 1);
        EXPECT_EQ(a.killed[0], voices[c.victim]);
        EXPECT_EQ(out[0], float(c.victim));
        EXPECT_EQ(out[1], float(c.victim) + 0.5f);
        EXPECT_EQ(a.count, 3);
        EXPECT_EQ(manager->activeCount(), 3);
        EXPECT_EQ(patch.voicesInUse, 3);
    }
}

// With a maximum of one voice, each new note ends the previous one and reuses its slot. The slot
// still holds the emplaced TestVoice, so writing the tag marks what the next kill will report.
TEST_F(VoicePool, SingleVoiceUserReportsEachEndedVoice)
{
    a.setMaxVoices(1);
    Q2Voice* previous = play(a, 0.5f);
    ASSERT_TRUE(manager->emplace<TestVoice>(previous, 0));
    NoAllocationScope scope;
    for (int i = 1; i <= 5; ++i) {
        float out[2] = {};
        Q2Voice* v = a.allocateVoice(0, out);
        EXPECT_EQ(a.killed[i - 1], previous);
        EXPECT_EQ(out[0], float(i - 1));
        EXPECT_EQ(out[1], float(i - 1) + 0.5f);
        EXPECT_EQ(a.count, 1);
        EXPECT_EQ(a.head, v);
        EXPECT_EQ(v->nextInUser, nullptr);
        EXPECT_EQ(manager->activeCount(), 1);
        // The freed slot is reused and still holds the module's voice object.
        ASSERT_EQ(v, previous);
        static_cast<TestVoice*>(v)->tag = i;
        // Puts the reused voice back at a rendered level before the next note.
        v->level = 0.5f;
        previous = v;
    }
}

TEST_F(VoicePool, MuteGroups)
{
    // Group 3 with polyphony 1: a new note ends the older sounding one.
    Q2Voice* first = play(a, 0.5f, 3);
    Q2Voice* other = play(b, 0.5f, 2);
    Q2Voice* plain = play(b, 0.5f, 0);
    Q2Voice* second = nullptr;
    EXPECT_NO_ALLOCATION(second = play(b, 0.5f, 3));
    ASSERT_EQ(a.killedCount, 1);
    EXPECT_EQ(a.killed[0], first);
    EXPECT_EQ(b.killedCount, 0);
    EXPECT_EQ(second->group, 3);
    EXPECT_EQ(other->owner, &b);
    EXPECT_EQ(plain->owner, &b);

    // Not rendered yet (same block): it is not counted and not ended.
    Q2Voice* third = b.allocateVoice(3, nullptr); // still fresh
    Q2Voice* fourth = b.allocateVoice(3, nullptr);
    EXPECT_EQ(b.killedCount, 1); // only "second" (rendered)
    EXPECT_EQ(b.killed[0], second);
    EXPECT_TRUE(b.holds(third));
    EXPECT_TRUE(b.holds(fourth));

    // Polyphony 2: the newest older voice stays, the ones before it end.
    SetUp();
    // The array is indexed by group minus one.
    patch.muteGroupPolyphony[4] = 2; // group 5
    Q2Voice* g1 = play(a, 0.5f, 5);
    Q2Voice* g2 = play(a, 0.5f, 5);
    // g3 makes three voices against a polyphony of 2, so g1 ends. The next note ends g2 and keeps
    // g3.
    Q2Voice* g3 = play(a, 0.5f, 5);
    ASSERT_EQ(a.killedCount, 1);
    EXPECT_EQ(a.killed[0], g1);
    play(a, 0.5f, 5);
    ASSERT_EQ(a.killedCount, 2);
    EXPECT_EQ(a.killed[1], g2);
    EXPECT_TRUE(a.holds(g3));

    // A group outside 1-8 is no group.
    SetUp();
    play(a, 0.5f, 9);
    Q2Voice* nine = play(a, 0.5f, 9);
    EXPECT_EQ(a.killedCount, 0);
    // An out-of-range group is stored as 0, so repeated notes in it end nothing.
    EXPECT_EQ(nine->group, 0);
}

TEST_F(VoicePool, PatchLimitWeighsOlderVoices)
{
    // Scores: the newest its level, the k-th older one level + 0.9^(k-1).
    struct Case {
        const char* what;
        float levels[4]; // newest first
        int32_t states[4];
        int victim; // index in levels
    };
    const Case cases[] = {
        {"equal levels: the newest", {0.5f, 0.5f, 0.5f, 0.5f}, {4, 4, 4, 4}, 0},
        {"fresh newest: the oldest of equal older voices", {kFresh, 0.5f, 0.5f, 0.5f}, {4, 4, 4, 4}, 3},
        {"weights do not outweigh a quieter voice", {kFresh, 0.5f, 0.7f, 0.7f}, {4, 4, 4, 4}, 1},
        {"falling weights favour older voices", {kFresh, 0.5f, 0.55f, 0.6f}, {4, 4, 4, 4}, 3},
        {"the first older voice carries the full weight", {0.95f, 0.0f, 5.0f, 5.0f}, {4, 4, 4, 4}, 0},
        {"quiet newest beats weighted older", {0.2f, 0.0f, 0.0f, 0.0f}, {4, 4, 4, 4}, 0},
        {"ended voices are passed over", {kFresh, 0.5f, 0.5f, 0.5f}, {4, 4, 4, 0}, 2},
        {"all fresh: the newest", {kFresh, kFresh, kFresh, kFresh}, {4, 4, 4, 4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        patch.maxPolyphony = 4;
        Q2Voice* voices[4];
        // Playing in reverse leaves index 0 as the newest voice, matching the case tables.
        for (int i = 3; i >= 0; --i) // oldest first
            voices[i] = play(a, c.levels[i]);
        for (int i = 0; i < 4; ++i)
            voices[i]->state = c.states[i];
        Q2Voice* v = nullptr;
        // Another user's allocation hits the patch limit. The victim is ended through its owner,
        // and the new voice becomes the head of the patch list.
        EXPECT_NO_ALLOCATION(v = b.allocateVoice(0, nullptr));
        ASSERT_EQ(a.killedCount, 1);
        EXPECT_EQ(a.killed[0], voices[c.victim]);
        EXPECT_EQ(patch.voicesInUse, 4);
        EXPECT_EQ(patchListLength(patch), 4);
        EXPECT_EQ(patch.voiceHead, v);
    }
}

TEST_F(VoicePool, StampIsPatchBasePlusUserOffset)
{
    // Stamp is the patch base plus the user's offset: 5 + 3 = 8 for a, 5 + 0 for b.
    patch.stampBase = 5;
    a.setStampOffset(3);
    EXPECT_EQ(a.allocateVoice(0, nullptr)->stamp, 8.0f);
    EXPECT_EQ(b.allocateVoice(0, nullptr)->stamp, 5.0f);
}

TEST_F(VoicePool, CpuGuard)
{
    for (int i = 0; i < 16; ++i)
        play(a, 0.5f);
    {
        NoAllocationScope scope("guard");
        // With 16 active voices, the guard only sets the cap to the active count and ends nothing.
        manager->limitVoices(true, true, 512);
    }
    EXPECT_EQ(manager->cpuCap(), 16);
    EXPECT_EQ(manager->effectiveLimit(), 16);
    EXPECT_EQ(manager->activeCount(), 16);
    EXPECT_EQ(a.killedCount, 0);

    // Moderate: the quietest (newest among equals) is ended by its owner.
    SetUp();
    std::vector<Q2Voice*> voices;
    for (int i = 0; i < 20; ++i)
        voices.push_back(play(i < 10 ? a : b, i == 3 || i == 12 ? 0.1f : 0.5f));
    EXPECT_NO_ALLOCATION(manager->limitVoices(true, true, 512));
    EXPECT_EQ(b.killedCount, 1);
    EXPECT_EQ(b.killed[0], voices[12]);
    EXPECT_EQ(manager->activeCount(), 19);
    EXPECT_EQ(manager->cpuCap(), 19);
    EXPECT_EQ(manager->effectiveLimit(), 19);

    // Severe: stolen and freed at once, bypassing the owner's kill and free.
    const int freedBefore = b.freed;
    // The severe mode takes voice 3 without a kill or free call: its owner and slot owner become
    // null, a keeps 9 voices, and the cap drops to 18.
    EXPECT_NO_ALLOCATION(manager->limitVoices(true, false, 512));
    EXPECT_EQ(a.killedCount, 0);
    EXPECT_EQ(b.freed, freedBefore);
    EXPECT_EQ(a.count, 9);
    EXPECT_FALSE(a.holds(voices[3]));
    EXPECT_EQ(voices[3]->owner, nullptr);
    EXPECT_EQ(manager->slotOwner(voices[3]->slotIndex), nullptr);
    EXPECT_EQ(patch.voicesInUse, 18);
    EXPECT_EQ(manager->activeCount(), 18);
    EXPECT_EQ(manager->cpuCap(), 18);

    // Capped: a new note steals although slots are free.
    play(a, 0.5f);
    EXPECT_EQ(manager->activeCount(), 18);

    // Guard off: the cap is lifted, the user limit holds.
    manager->setUserLimit(100);
    // Turning the guard off resets the cap to 1024. The effective limit is the lower of the cap
    // and the user limit: 100 here, and 16 or 19 above.
    manager->limitVoices(false, false, 512);
    EXPECT_EQ(manager->cpuCap(), 1024);
    EXPECT_EQ(manager->effectiveLimit(), 100);
}

TEST_F(VoicePool, ReleaseAndDestructionReturnEverySlot)
{
    {
        TestUser c;
        c.init(&patch);
        // 1200 notes exceed the 1024 slots, so the later ones steal between a and c.
        for (int i = 0; i < 600; ++i) {
            play(a, 0.5f);
            play(c, 0.5f);
        }
        EXPECT_EQ(manager->activeCount(), 1024);
        a.releaseAllVoices();
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(a.head, nullptr);
        EXPECT_EQ(patch.voicesInUse, c.count);
    }
    // Leaving the scope destroyed c, and its slots came back with it.
    EXPECT_EQ(manager->activeCount(), 0);
    EXPECT_EQ(patch.voicesInUse, 0);
    EXPECT_EQ(patch.voiceHead, nullptr);

    // The free list is whole again: 1024 distinct slots without stealing.
    std::vector<bool> seen(1024);
    for (int i = 0; i < 1024; ++i) {
        Q2Voice* v = play(b, 0.5f);
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(seen[size_t(v->slotIndex)]);
        seen[size_t(v->slotIndex)] = true;
    }
    EXPECT_EQ(b.killedCount, 0);
}

TEST_F(VoicePool, NoVoiceWhenNothingCanBeTaken)
{
    manager->setUserLimit(0);
    EXPECT_EQ(a.allocateVoice(0, nullptr), nullptr);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(patch.voicesInUse, 0);

    // A slot freed twice is linked once.
    manager->setUserLimit(1024);
    Q2Voice* v = play(a, 0.5f);
    // stealVoice detaches the voice from a and returns it, leaving the slot to be freed by hand.
    ASSERT_EQ(a.stealVoice(v), v);
    manager->freeVoice(v);
    // The second free of the same slot must not link it into the free list again. Otherwise the
    // 1024 allocations below would hand out a slot twice.
    manager->freeVoice(v);
    EXPECT_EQ(manager->activeCount(), 0);
    std::vector<bool> seen(1024);
    for (int i = 0; i < 1024; ++i) {
        Q2Voice* w = b.allocateVoice(0, nullptr);
        ASSERT_FALSE(seen[size_t(w->slotIndex)]);
        seen[size_t(w->slotIndex)] = true;
    }
}

TEST(VoiceSlots, FixedSizeAlignedZeroedSlots)
{
    Q2VoiceManager manager;
    ASSERT_GE(manager.slotSize(), Q2VoiceManager::kDefaultVoiceSize);
    EXPECT_EQ(manager.slotSize() % Q2VoiceManager::kVoiceAlignment, 0u);
    for (int32_t i = 0; i < Q2VoiceManager::kSlotCount; ++i) {
        Q2Voice* v = manager.voiceAt(i);
        ASSERT_EQ(v->slotIndex, i);
        // Every slot is aligned and sits exactly one slot size after the previous one, so slot i
        // is at the base plus i times the slot size.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(v) % Q2VoiceManager::kVoiceAlignment, 0u);
        if (i > 0) {
            ASSERT_EQ(reinterpret_cast<char*>(v) - reinterpret_cast<char*>(manager.voiceAt(i - 1)),
                      ptrdiff_t(manager.slotSize()));
        }
    }
    // The bytes past the Q2Voice part of a slot start as zero.
    const unsigned char* tail = reinterpret_cast<const unsigned char*>(manager.voiceAt(3)) + sizeof(Q2Voice);
    for (size_t i = 0; i < manager.slotSize() - sizeof(Q2Voice); ++i)
        ASSERT_EQ(tail[i], 0);
    // Indices outside 0..1023 give null.
    EXPECT_EQ(manager.voiceAt(-1), nullptr);
    EXPECT_EQ(manager.voiceAt(1024), nullptr);
}

TEST(VoiceSlots, EmplaceKeepsBookkeepingAndRespectsTheSlotSize)
{
    struct BigVoice : Q2Voice {
        char data[3000] = {};
    };
    static_assert(sizeof(BigVoice) > Q2VoiceManager::kDefaultVoiceSize);

    Q2PatchVoices patch;
    auto small = std::make_unique<Q2VoiceManager>();
    patch.voiceManager = small.get();
    TestUser user;
    user.init(&patch);
    Q2Voice* v = user.allocateVoice(2, nullptr);
    v->level = 0.25f;
    TestVoice* t = nullptr;
    // Emplace builds the object in place but keeps level, group, owner and list links. Virtual
    // calls through the base pointer then reach TestVoice.
    EXPECT_NO_ALLOCATION(t = small->emplace<TestVoice>(v, 42));
    ASSERT_EQ(static_cast<Q2Voice*>(t), v);
    EXPECT_EQ(t->tag, 42);
    EXPECT_EQ(t->level, 0.25f);
    EXPECT_EQ(t->group, 2);
    EXPECT_EQ(t->owner, &user);
    EXPECT_EQ(user.head, v);
    EXPECT_EQ(patch.voiceHead, v);
    EXPECT_EQ(small->voiceAt(v->slotIndex), v);
    EXPECT_EQ(v->getReportedValue1(), 42.0f); // dispatches to the slot's class

    // The voice size is static and may already have been raised earlier in the same process, so
    // the refusal is checked only while BigVoice still doesn't fit.
    if (Q2VoiceManager::voiceSize() < sizeof(BigVoice)) {
        EXPECT_EQ(small->emplace<BigVoice>(v), nullptr);
        EXPECT_EQ(t->tag, 42); // the slot keeps its object
    }
    // Raising the size affects managers built afterwards. The existing small manager keeps its
    // slot size.
    Q2VoiceManager::raiseVoiceSizeFor<BigVoice>();
    EXPECT_GE(Q2VoiceManager::voiceSize(), sizeof(BigVoice));
    Q2VoiceManager::raiseVoiceSize(16); // never lowered
    EXPECT_GE(Q2VoiceManager::voiceSize(), sizeof(BigVoice));

    // Built after the raise, this manager has slots large enough for BigVoice, up to the last
    // index.
    Q2VoiceManager big;
    EXPECT_GE(big.slotSize(), sizeof(BigVoice));
    BigVoice* made = big.emplace<BigVoice>(big.voiceAt(1023));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->slotIndex, 1023);
    user.releaseAllVoices();
}

} // namespace voicemanager_test
