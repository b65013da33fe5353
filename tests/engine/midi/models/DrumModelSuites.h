/*
 * Typed gtest suites that check the drum pattern model and pattern-set model against whatever host
 * the factory parameter builds. Each test gets a fresh host and both models bound to it. It then
 * edits through a model and checks the result in two places: the host's stored patterns, read
 * directly, and the requests the host logged by name. Between calls, the factory's static setters
 * change host state such as playing, chaining, a lane's step or the triplet grid. Reads that the
 * model keeps until told otherwise are refreshed with notifyDataChanged or notifySettingsChanged.
 */
#pragma once
// The typed suites of the drum sequencer's pattern model and pattern-set
// model, over any host factory: instantiate with
// INSTANTIATE_TYPED_TEST_SUITE_P(name, DrumModel, Factories). A factory
// gives make(), the two models, and setters for the current pattern, the
// transport, a lane's step, chaining, the chain and the triplet grid; its
// host records its calls in a CallLog.

#include "SimpleDrumSeqMultiPatternModel.h"
#include "SimpleDrumSeqPatternModel.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace drumfixtures {

using namespace Zel::Q2;

// What a host was asked: pattern selections and the other calls by name.
struct CallLog {
    // Each pattern index the host was asked to select, in order; the selection test clears it per
    // case and expects at most one entry.
    std::vector<int32_t> selections;
    // Every other request as text, such as "resync" or "publish 7", matched exactly by calls().
    std::vector<std::string> log;
    // Counts exact matches only, so "publish 0" and "publish 7" are counted apart, and an entry
    // never logged gives 0.
    int32_t calls(const std::string& entry) const { return int32_t(std::count(log.begin(), log.end(), entry)); }
};

// Members initialise in declaration order: owner first, then host and both model references are
// bound into it, so they stay valid for the whole test.
template <class Factory>
class DrumModelTest : public ::testing::Test {
protected:
    std::unique_ptr<typename Factory::Host> owner = Factory::make();
    typename Factory::Host& host = *owner;
    SimpleDrumSeqPatternModel& model = Factory::patternModel(*owner);
    SimpleDrumSeqMultiPatternModel& set = Factory::multiModel(*owner);

    // Reads the host's stored pattern directly, not through a model, so tests see what an edit
    // actually wrote.
    DrumPattern& pattern(int32_t p) { return host.pattern(p); }
};

template <class F>
using DrumModel = DrumModelTest<F>;
TYPED_TEST_SUITE_P(DrumModel);

// The read-back value of level L is (L + 1) / 3, so levels 0, 1 and 2 read as 1/3, 2/3 and 1, and
// level -1 reads as 0; values past 1 clamp to level 2 and values at or below 0 give -1.
TYPED_TEST_P(DrumModel, LevelsAreThirdsOfTheValueRange)
{
    const struct {
        float value;
        int32_t level;
        float readBack;
    } cases[] = {{0.0f, -1, 0.0f}, {0.2f, 0, 1.0f / 3.0f}, {0.5f, 0, 1.0f / 3.0f}, {0.7f, 1, 2.0f / 3.0f},
                 {1.0f, 2, 1.0f},  {5.0f, 2, 1.0f},         {-3.0f, -1, 0.0f}};
    auto& model = this->model;
    for (auto c : cases) {
        // Every in-grid edit answers 1 here, including the edits below that change nothing.
        EXPECT_EQ(model.setEventValue(3, 5, 0, c.value), 1);
        EXPECT_EQ(this->pattern(0).lanes[3].steps[5].level, c.level) << c.value;
        const PatternEvent e = model.getEvent(3, 5);
        ASSERT_EQ(e.values.size(), 1);
        EXPECT_FLOAT_EQ(e.values[0], c.readBack) << c.value;
    }
    EXPECT_EQ(model.setEventValue(3, 5, 1, 0.0f), 1) << "other kinds change nothing";
    EXPECT_EQ(this->pattern(0).lanes[3].steps[5].level, -1);
    // NaN must leave the previous level, -1, in place rather than map onto any level.
    EXPECT_EQ(model.setEventValue(3, 5, 0, std::numeric_limits<float>::quiet_NaN()), 1);
    EXPECT_EQ(this->pattern(0).lanes[3].steps[5].level, -1);
    // Kind 0 is expected to have no value index even though getEvent lists one value.
    EXPECT_EQ(model.getValueIndex(0), -1);
}

// Kind 1 switches a step; switching one on in lane 2 must make the lane active and log "activity 2
// 3" exactly once.
TYPED_TEST_P(DrumModel, StepsSwitchWithKindOneAndTheLaneBecomesActive)
{
    auto& model = this->model;
    auto& host = this->host;
    EXPECT_EQ(model.getLaneInfo(2).active, 0);
    EXPECT_TRUE(model.setEventFlag(2, 4, 1, true));
    EXPECT_EQ(host.calls("activity 2 3"), 1);
    EXPECT_EQ(model.getLaneInfo(2).active, 1);
    EXPECT_EQ(model.getEvent(2, 4).state, 1);
    // Step 4 on a quarter-beat grid starts at 4 × 0.25 = 1.0.
    EXPECT_EQ(model.getEvent(2, 4).position, 1.0f);
    EXPECT_EQ(model.getLaneInfo(2).gridB, 0.25f);
    EXPECT_TRUE(model.setEventFlag(2, 4, 0, false)) << "other kinds answer true";
    EXPECT_EQ(model.getEvent(2, 4).state, 1);
    // Clearing twice checks that a repeated clear still answers true and leaves state 0.
    EXPECT_TRUE(model.setEventFlag(2, 4, 1, false));
    EXPECT_TRUE(model.setEventFlag(2, 4, 1, false));
    EXPECT_EQ(model.getEvent(2, 4).state, 0);
    EXPECT_EQ(host.calls("resync"), 0) << "resynchronised only while playing";
    // Only once playing does an edit log a resync; the four kind-1 edits above are expected to
    // publish pattern 0 at least once each.
    TypeParam::setPlaying(host, true);
    model.setEventFlag(2, 4, 1, true);
    EXPECT_GE(host.calls("resync"), 1);
    EXPECT_GE(host.calls("publish 0"), 4);
}

// With triplets on, each lane is expected to have 12 steps of a third of a beat: step 11 starts at
// 11/3 and lasts 1/3. notifyDataChanged is needed for the model to pick up the new grid.
TYPED_TEST_P(DrumModel, StepGridFollowsTheGlobalCountAndLength)
{
    auto& model = this->model;
    TypeParam::setTriplets(this->host, true);
    model.notifyDataChanged();
    EXPECT_EQ(model.getLaneCount(), 10);
    EXPECT_EQ(model.getEventCount(0), 12);
    EXPECT_FLOAT_EQ(model.getEvent(9, 11).position, 11.0f / 3.0f);
    EXPECT_FLOAT_EQ(model.getEvent(9, 11).length, 1.0f / 3.0f);
}

// While stopped, the cursor sits at -1 with value 0.
TYPED_TEST_P(DrumModel, CursorIsMinusOneWhileStoppedAndTheLaneStepWhilePlaying)
{
    auto& model = this->model;
    auto& host = this->host;
    PatternEvent c = model.getCursorEvent(0);
    EXPECT_EQ(c.position, -1.0f);
    EXPECT_EQ(c.values[0], 0.0f);
    TypeParam::setPlaying(host, true);
    TypeParam::setLaneStep(host, 0, 6);
    TypeParam::setLaneStep(host, 1, -1);
    this->pattern(0).lanes[0].steps[6].flags = 1;
    // The cursor was cached while stopped, so it must keep reading -1 until notifySettingsChanged
    // marks it stale.
    EXPECT_EQ(model.getCursorEvent(0).position, -1.0f) << "read again only when stale";
    model.notifySettingsChanged();
    c = model.getCursorEvent(0);
    // Step 6 × 0.25 = 1.5; state 1 comes from the step's flags set above, and the value is 100.
    EXPECT_EQ(c.position, 1.5f);
    EXPECT_EQ(c.state, 1);
    EXPECT_EQ(c.values[0], 100.0f);
    // A lane step of -1 while playing gives position 0, not -1.
    EXPECT_EQ(model.getCursorEvent(1).position, 0.0f);
}

// The pattern model's own notifications reach no listener. A listener added there hears the set's
// selection change, and once removed it no longer hears the set's content change.
TYPED_TEST_P(DrumModel, NotifyDataChangedCallsNoListener)
{
    auto& model = this->model;
    auto& set = this->set;
    int heard = 0;
    const auto listener = [](void* c, uint8_t) { ++*static_cast<int*>(c); };
    EXPECT_EQ(model.addListener(listener, &heard), 1);
    model.notifyDataChanged();
    model.notifySettingsChanged();
    EXPECT_EQ(heard, 0);
    set.notifySelectionChanged();
    EXPECT_EQ(heard, 1) << "the pattern model's listeners are the pattern set's";
    model.removeListener(listener, &heard);
    set.notifyContentChanged();
    EXPECT_EQ(heard, 1);
}

// The cases expect the index wrapped modulo 16 while chaining is off (17 gives 1, -1 gives 15).
// With chaining on, add puts 16 on the index (3 gives 19), and requests outside 0..31 (20 + 16,
// -2, 32) are dropped.
TYPED_TEST_P(DrumModel, SelectRequestsAPatternOrAChainToggle)
{
    auto& host = this->host;
    const struct {
        int32_t chaining;
        int32_t index;
        int32_t add;
        int32_t request;
    } cases[] = {{0, 17, 0, 1}, {0, 17, 1, 1}, {0, -1, 0, 15}, {0, 5, 0, 5},   {1, 17, 0, 17},
                 {1, 3, 1, 19}, {1, 3, 0, 3},  {1, 20, 1, -1}, {1, -2, 0, -1}, {1, 32, 0, -1}};
    for (auto c : cases) {
        // Cleared per case so each comparison sees only that case's request.
        host.selections.clear();
        TypeParam::setChaining(host, c.chaining);
        this->set.selectPattern(c.index, c.add);
        if (c.request < 0) {
            EXPECT_TRUE(host.selections.empty()) << c.index;
        } else {
            EXPECT_EQ(host.selections, (std::vector<int32_t>{c.request})) << c.chaining << " " << c.index;
        }
    }
}

// With chaining off, the list holds only the current pattern, 6.
TYPED_TEST_P(DrumModel, ActivePatternsAreTheChainInIndexOrderOrTheCurrentOne)
{
    auto& host = this->host;
    auto& set = this->set;
    TypeParam::setChaining(host, 0);
    TypeParam::setCurrent(host, 6);
    int32_t count = 0;
    const int32_t* list = set.getActivePatterns(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[0], 6);
    // Chain slots 9 and 2 are set in that order to check that the list comes back sorted by
    // pattern index, not by the order they were set.
    TypeParam::setChain(host, 9, 0);
    TypeParam::setChain(host, 2, 1);
    list = set.getActivePatterns(&count);
    EXPECT_EQ(count, 1) << "chain entries count only with chaining on";
    TypeParam::setChaining(host, 1);
    list = set.getActivePatterns(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 9);
    // A chain entry of -1 removes the pattern from the chain; with none left, the list falls back
    // to the current pattern.
    for (int32_t p = 0; p < DrumSeqHost::kPatternCount; ++p)
        TypeParam::setChain(host, p, -1);
    list = set.getActivePatterns(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[0], 6);
}

// Pattern i is named i + 1 with a note name rising one semitone per pattern from C3; indices
// outside 0..15 give an empty string.
TYPED_TEST_P(DrumModel, PatternNamesNameTheTriggerKeys)
{
    const char* names[] = {"1 - C3", "2 - C#3", "3 - D3",  "4 - D#3",  "5 - E3",   "6 - F3",  "7 - F#3",  "8 - G3",
                           "9 - G#3", "10 - A3", "11 - A#3", "12 - B3", "13 - C4", "14 - C#4", "15 - D4", "16 - D#4"};
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(this->set.getPatternName(i), names[i]);
    EXPECT_EQ(this->set.getPatternName(16), "");
    EXPECT_EQ(this->set.getPatternName(-1), "");
}

TYPED_TEST_P(DrumModel, CopyPasteAndClear)
{
    auto& host = this->host;
    auto& set = this->set;
    int heard = -1;
    // The listener keeps the flag byte of its last call, so -1 means it was never called.
    set.addListener([](void* c, uint8_t f) { *static_cast<int*>(c) = f; }, &heard);
    this->pattern(3).lanes[1].steps[2] = {1, 0};
    this->pattern(3).length = 3.0f;
    set.copyPattern(3);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(host.calls("ptch 5"), 1);
    set.pastePattern(7);
    // The paste must reproduce every byte of the source, including the step set above and the
    // length of 3.
    EXPECT_EQ(std::memcmp(&this->pattern(7), &this->pattern(3), sizeof(DrumPattern)), 0);
    EXPECT_EQ(host.calls("publish 7"), 1);
    EXPECT_EQ(host.calls("resync"), 1);

    set.clearPattern(7);
    EXPECT_EQ(this->pattern(7).length, 4.0f);
    EXPECT_EQ(this->pattern(7).reserved, 0);
    // Clearing is expected to reset the length to 4 and ask the host to clear each of the 10 lanes
    // once.
    EXPECT_EQ(host.calls("clear lane"), 10);
    EXPECT_EQ(this->pattern(7).lanes[1].steps[2].flags, 0);

    // Indices just outside 0..15 must add no log entries, as the unchanged counts below show.
    for (int32_t bad : {-1, 16}) {
        set.copyPattern(bad);
        set.pastePattern(bad);
        set.clearPattern(bad);
    }
    EXPECT_EQ(host.calls("ptch 5"), 1);
    EXPECT_EQ(host.calls("clear lane"), 10);
}

TYPED_TEST_P(DrumModel, StepsOutsideTheGridAreRefusedAndUnsupportedEditsAnswerMinusOne)
{
    auto& model = this->model;
    const DrumPattern before = this->pattern(0);
    // These four coordinates lie one step outside the 10 × 16 grid on each side.
    for (auto [lane, step] : {std::pair{-1, 0}, {10, 0}, {0, -1}, {0, 16}}) {
        EXPECT_EQ(model.setEventValue(lane, step, 0, 1.0f), -1);
        EXPECT_FALSE(model.setEventFlag(lane, step, 1, true));
        EXPECT_TRUE(model.getEvent(lane, step).values.empty());
    }
    // Insert, delete and length edits are unsupported and answer -1; the play position, loop
    // range, key limit and marked keys are fixed answers.
    EXPECT_EQ(model.insertEvent(0, 1.0f, 3), -1);
    EXPECT_EQ(model.deleteEvent(0, 1), -1);
    EXPECT_EQ(model.setEventLength(0, 1, 1.0f), -1);
    EXPECT_EQ(model.getPlayPosition(), -1.0f);
    EXPECT_TRUE(model.getLoopRange().empty());
    EXPECT_EQ(model.getKeyLimit(), 127);
    EXPECT_EQ(model.getMarkedKeys().count, 0);
    // Comparing against the copy taken first shows that no refused call wrote to the pattern.
    EXPECT_EQ(std::memcmp(&before, &this->pattern(0), sizeof before), 0);
}

// Each TYPED_TEST_P above must be listed here; gtest reports a defined but unlisted test as an
// error.
REGISTER_TYPED_TEST_SUITE_P(DrumModel, LevelsAreThirdsOfTheValueRange, StepsSwitchWithKindOneAndTheLaneBecomesActive,
                            StepGridFollowsTheGlobalCountAndLength, CursorIsMinusOneWhileStoppedAndTheLaneStepWhilePlaying,
                            NotifyDataChangedCallsNoListener, SelectRequestsAPatternOrAChainToggle,
                            ActivePatternsAreTheChainInIndexOrderOrTheCurrentOne, PatternNamesNameTheTriggerKeys,
                            CopyPasteAndClear, StepsOutsideTheGridAreRefusedAndUnsupportedEditsAnswerMinusOne);

} // namespace drumfixtures
