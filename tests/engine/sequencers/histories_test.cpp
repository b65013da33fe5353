/*
 * Tests four editing helpers. The first is a pattern undo history that merges edits by their
 * action and by the time between them. The second is a randomizer history that steps back and
 * forward through pushed states. The third is a guard that spots one event arriving twice within a
 * time window, and the fourth is a folded-normal random source. The History helper keeps the clock
 * in a field the test moves by hand, so merging by elapsed seconds is checked without waiting.
 */
#include "AllocationCounter.h"
#include "DoubleTriggerGuard.h"
#include "GaussianRandom.h"
#include "PatternUndoHistory.h"
#include "RandomizerHistory.h"

#include <gtest/gtest.h>
#include <vector>

namespace histories_test {

using namespace Zel::Q2;

namespace {

// A one-byte pattern history on a clock the test sets.
struct History {
    // The lambda reads this field on every push, so changing it between pushes acts as elapsed
    // seconds.
    double now = 1000.0;
    PatternUndoHistory h{1, [this] { return now; }};

    // The state byte is also passed as the value, so valueBefore reports the state.
    void push(uint8_t state, int32_t action, bool timeless = false) { h.push(&state, action, state, timeless); }
    int undoTo()
    {
        // 0xEE is a sentinel: a failed undo answers -1, otherwise the restored byte.
        uint8_t s = 0xEE;
        return h.undo(&s) ? s : -1;
    }
    int redoTo()
    {
        uint8_t s = 0xEE;
        return h.redo(&s) ? s : -1;
    }
    // The starting state 1, then edits 2 and 3 of two actions, two seconds apart.
    void threeStates()
    {
        // Action -2 with timeless set marks the starting state; the first edit after it always
        // makes a new entry.
        push(1, -2, true);
        push(2, 7);
        now += 2.0;
        push(3, 8);
    }
    // Undoes everything, answering the states from newest-but-one to oldest.
    std::vector<int> walkBack()
    {
        std::vector<int> states;
        while (h.canUndo())
            states.push_back(undoTo());
        return states;
    }
};

} // namespace

TEST(PatternUndo, EditsOfOneActionMergeByActionAndTime)
{
    struct Case {
        const char* what;
        int32_t secondAction;
        double after;
        int32_t entries;
    };
    // The same action merges however late it comes, while another action gets its own entry only
    // once two seconds have passed: 2.0 gives three entries, 1.9 gives two.
    const Case cases[] = {
        {"same action within a second", 7, 0.4, 2},
        {"same action much later", 7, 10.0, 2},
        {"another action two seconds later", 8, 2.0, 3},
        {"another action within two seconds", 8, 1.9, 2},
    };
    for (const Case& c : cases) {
        History t;
        t.push(1, -2, true); // the starting state
        t.push(2, 7);        // new: the last entry had no time
        t.now += c.after;
        t.push(3, c.secondAction);
        EXPECT_EQ(t.h.getCount(), c.entries) << c.what;
        // With three entries one undo reaches state 2; with a merge, the merged entry undoes
        // straight to the starting state 1.
        EXPECT_EQ(t.undoTo(), c.entries == 3 ? 2 : 1) << c.what;
        // In every case the newest entry answers 3 as its value, even when it merged with the push
        // of 2.
        EXPECT_EQ(t.h.valueBefore(0), 3) << c.what << ": the newest keeps the latest value";
    }
}

TEST(PatternUndo, AnEqualStateAddsNothing)
{
    History t;
    t.push(1, -2, true);
    t.push(2, 7);
    t.now += 5.0;
    t.push(2, 9); // equal to the newest: nothing, and the last action stays 7
    EXPECT_EQ(t.h.getCount(), 2);
    t.push(3, 9);
    EXPECT_EQ(t.h.getCount(), 3) << "action 9 differs from the remembered 7";

    // After an undo, pushing the state reached makes it the newest entry.
    EXPECT_EQ(t.undoTo(), 2);
    EXPECT_EQ(t.h.getUndone(), 1);
    // Pushing the state already reached drops the redo entry and adds nothing: undone falls to 0
    // and the count stays 3.
    t.push(2, 9);
    EXPECT_EQ(t.h.getUndone(), 0);
    EXPECT_FALSE(t.h.canRedo());
    EXPECT_EQ(t.h.getCount(), 3);
    EXPECT_EQ(t.walkBack(), (std::vector<int>{2, 1}));
}

TEST(PatternUndo, KeepsThirtyEntries)
{
    History t;
    // Thirty-one pushes, each with a new action and two seconds apart, so each makes an entry; the
    // cap of 30 drops state 0.
    for (int i = 0; i < 31; ++i) {
        t.push(uint8_t(i), i);
        t.now += 2.0;
    }
    EXPECT_EQ(t.h.getCount(), 30);
    const std::vector<int> back = t.walkBack();
    // Walking back gives 29 states, 29 down to 1, because the newest entry, 30, is the current
    // state.
    ASSERT_EQ(back.size(), 29u);
    EXPECT_EQ(back.front(), 29);
    EXPECT_EQ(back.back(), 1) << "the first state was overwritten";
    uint8_t s = 0xEE;
    // At the oldest entry undo fails and leaves the buffer untouched.
    EXPECT_FALSE(t.h.undo(&s));
    EXPECT_EQ(s, 0xEE) << "nothing changed";
    for (int i = 2; i <= 30; ++i)
        EXPECT_EQ(t.redoTo(), i);
    EXPECT_FALSE(t.h.redo(&s)) << "nothing undone";
}

TEST(PatternUndo, UndoThenEditKeepsTheOnceUndoneEntry)
{
    History t;
    t.threeStates();
    EXPECT_EQ(t.undoTo(), 2);
    EXPECT_EQ(t.undoTo(), 1);
    t.now += 2.0;
    // The walk back reads 1, 2, 1: the newest entry, 3, was replaced by the state undone to, and 4
    // was added after it.
    t.push(4, 9);
    EXPECT_EQ(t.h.getCount(), 4);
    EXPECT_EQ(t.walkBack(), (std::vector<int>{1, 2, 1})) << "the undone state replaced only the newest";
}

TEST(PatternUndo, UndoAndRedoBackMakeTheNextPushStoreNothing)
{
    History t;
    t.threeStates();
    EXPECT_EQ(t.undoTo(), 2);
    EXPECT_EQ(t.redoTo(), 3);
    t.now += 2.0;
    // After an undo and a full redo, this push adds no entry; the count stays 3 and the walk back
    // still gives 2 then 1, so 4 took the newest entry.
    t.push(4, 9);
    EXPECT_EQ(t.h.getCount(), 3);
    EXPECT_EQ(t.walkBack(), (std::vector<int>{2, 1}));

    t.h.clear();
    EXPECT_EQ(t.h.getCount(), 0);
    EXPECT_FALSE(t.h.canUndo());
    t.push(5, 8);
    t.push(6, 8);
    EXPECT_EQ(t.h.getCount(), 1) << "after clear the last action is forgotten; 6 replaces 5";
    // A push with a null state adds nothing.
    t.h.push(nullptr, 1, 0, false);
    EXPECT_EQ(t.h.getCount(), 1);
}

TEST(RandomizerSteps, BackAndForwardThroughPushes)
{
    RandomizerHistory h(10, 2);
    uint8_t out[2] = {};
    EXPECT_FALSE(h.back(out)) << "no push yet";
    const uint8_t states[3][2] = {{1, 1}, {2, 2}, {3, 3}};
    // The first push becomes the base, and three pushes leave two back steps.
    for (const auto& s : states)
        h.push(s);
    EXPECT_TRUE(h.hasBase());
    EXPECT_EQ(h.getBase()[0], 1);
    EXPECT_EQ(h.getBackSteps(), 2);
    EXPECT_TRUE(h.back(out));
    EXPECT_EQ(out[0], 2);
    EXPECT_TRUE(h.back(out));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(h.getBackSteps(), 0);
    EXPECT_EQ(h.getForwardSteps(), 2);
    out[0] = 0;
    // After two backs the current position has wrapped to slot 9. Going back again reaches a slot
    // never written, so back fails and out keeps 0.
    EXPECT_FALSE(h.back(out)) << "a slot never written";
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(h.getCurrent(), 9) << "current has moved all the same";

    RandomizerHistory r(3, 1);
    for (uint8_t s = 1; s <= 5; ++s)
        r.push(&s);
    // Five pushes on three slots allow only three back steps.
    EXPECT_EQ(r.getBackSteps(), 3);
    uint8_t v = 0;
    ASSERT_TRUE(r.back(&v));
    EXPECT_EQ(v, 4);
    ASSERT_TRUE(r.forward(&v));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(r.getBase()[0], 1) << "the state before the first randomization";
    uint8_t six = 6;
    // A push after stepping back and forward lands after the current slot, so one back returns 5.
    r.push(&six);
    ASSERT_TRUE(r.back(&v));
    EXPECT_EQ(v, 5) << "a push after stepping goes after the current slot";

    // A restart forgets the base and every step, so the next push becomes the new base.
    r.restart();
    EXPECT_FALSE(r.hasBase());
    EXPECT_EQ(r.getBackSteps() + r.getForwardSteps(), 0);
    const uint8_t seven = 7;
    r.push(&seven);
    EXPECT_EQ(r.getBase()[0], 7) << "the first push after a restart is the new base";
    EXPECT_EQ(r.getBackSteps(), 0);
}

TEST(TriggerGuard, SpotsTheSameEventWithinTheWindow)
{
    DoubleTriggerGuard g(0.05f);
    float nearest = 0.0f;
    // With nothing recorded, the nearest distance is answered as 100.
    EXPECT_EQ(g.check(0.01f, 5, 1, &nearest), DoubleTriggerGuard::NewTrigger);
    EXPECT_EQ(nearest, 100.0f);
    // Times 0.01 and 0.03 lie within the 0.05 window for the same key and value; the nearest
    // distance is 0.02.
    EXPECT_EQ(g.check(0.03f, 5, 1, &nearest), DoubleTriggerGuard::SameValue);
    EXPECT_NEAR(nearest, 0.02f, 1e-6f);
    EXPECT_EQ(g.check(0.03f, 5, 2), DoubleTriggerGuard::DifferentValue);
    EXPECT_EQ(g.check(0.03f, 6, 2), DoubleTriggerGuard::NewTrigger) << "another event";
    // advance moves time on. After 0.025 the entry is still in the window, but after 0.075 in
    // total it has aged out, and key 5 counts as new again.
    g.advance(0.025f);
    EXPECT_EQ(g.check(0.0f, 5, 2), DoubleTriggerGuard::SameValue);
    g.advance(0.025f);
    g.advance(0.025f);
    EXPECT_EQ(g.check(0.0f, 5, 2), DoubleTriggerGuard::NewTrigger) << "aged out";
}

TEST(TriggerGuard, PastSixtyFourTheOldestIsOverwritten)
{
    DoubleTriggerGuard g(0.05f);
    // Sixty-five keys into 64 entries, with no allocation while checking or advancing.
    EXPECT_NO_ALLOCATION({
        for (int key = 0; key < 65; ++key)
            g.check(0.0f, key, 0);
        g.advance(0.001f);
    });
    EXPECT_EQ(g.getCount(), 64);
    EXPECT_EQ(g.check(0.0f, 1, 0), DoubleTriggerGuard::SameValue);
    EXPECT_EQ(g.check(0.0f, 64, 0), DoubleTriggerGuard::SameValue);
    EXPECT_EQ(g.check(0.0f, 0, 0), DoubleTriggerGuard::NewTrigger) << "the first entry was overwritten";
    // Advancing by a second, past the window, empties every entry.
    g.advance(1.0f);
    EXPECT_EQ(g.getCount(), 0);
}

TEST(GaussianRandom, FoldedNormalOfDeviationPointSix)
{
    zel::Random15 random(12345);
    double sum = 0.0;
    float low = 1.0f;
    float high = 0.0f;
    constexpr int kDraws = 100000;
    for (int i = 0; i < kDraws; ++i) {
        // Every draw must fall in 0 to 1, and with this seed the mean of 100000 draws lies within
        // 0.005 of 0.407.
        const float g = gaussianRandom(random);
        sum += g;
        low = std::min(low, g);
        high = std::max(high, g);
    }
    EXPECT_GE(low, 0.0f);
    EXPECT_LE(high, 1.0f);
    EXPECT_NEAR(sum / kDraws, 0.407, 0.005);

    // Two generators with the same seed give equal draws, so gaussianRandom keeps no state of its
    // own.
    zel::Random15 a(7);
    zel::Random15 b(7);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(gaussianRandom(a), gaussianRandom(b)) << "the caller's generator alone decides";
}

} // namespace histories_test
