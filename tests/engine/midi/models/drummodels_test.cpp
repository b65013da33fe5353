// The drum sequencer's models and the undo-only models of the piano roll
// and the loop automator, over small sequencers.

#include "SimpleDrumSeqMultiPatternModel.h"
#include "SimpleDrumSeqPatternModel.h"
#include "UndoPatternModels.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Zel::Q2;

namespace {

class SmallDrumHost : public DrumSeqHost {
public:
    DrumPattern patterns[kPatternCount];
    DrumPattern clip;
    int32_t current = 0;
    float stepLength = 0.25f;
    int32_t stepCount = 16;
    bool playing = false;
    int32_t laneStep[DrumPattern::kLaneCount] = {};
    int32_t chaining = 0;
    int32_t chain[kPatternCount];
    std::vector<int32_t> requests;
    std::vector<std::string> log;
    SimpleDrumSeqMultiPatternModel set{*this};
    SimpleDrumSeqPatternModel model{*this, set.getListeners()};

    SmallDrumHost() { std::fill(std::begin(chain), std::end(chain), -1); }

    int32_t calls(const std::string& entry) const { return int32_t(std::count(log.begin(), log.end(), entry)); }

    DrumPattern& pattern(int32_t index) override { return patterns[index]; }
    DrumPattern& clipboard() override { return clip; }
    int32_t getCurrentPattern() const override { return current; }
    float getStepLength() const override { return stepLength; }
    int32_t getStepCount() const override { return stepCount; }
    bool isPlaying() const override { return playing; }
    int32_t getLaneStep(int32_t lane) const override { return laneStep[lane]; }
    int32_t getChaining() const override { return chaining; }
    const int32_t* getChainOrder() const override { return chain; }
    void requestPattern(int32_t request) override { requests.push_back(request); }
    void publishPattern(int32_t index) override { log.push_back("publish " + std::to_string(index)); }
    void updateLaneActivity(int32_t first, int32_t end) override
    {
        log.push_back("activity " + std::to_string(first) + " " + std::to_string(end));
        for (int32_t lane = first; lane < end; ++lane) {
            DrumLane& l = patterns[current].lanes[lane];
            l.hasSteps = std::any_of(std::begin(l.steps), std::end(l.steps), [](const DrumStep& s) { return s.flags & 1; });
        }
    }
    void clearLanePattern(int32_t lane, int32_t index) override
    {
        patterns[index].lanes[lane] = DrumLane{};
        log.push_back("clear lane");
    }
    void resyncPlayPosition() override { log.push_back("resync"); }
    void notifyPatternChanged() override
    {
        log.push_back("notify");
        model.markEventsStale();
    }
    void reportPropertyChanged(uint32_t id, int32_t kind) override
    {
        log.push_back(zel::fourCCText(id) + " " + std::to_string(kind));
    }
};

class DrumModels : public ::testing::Test {
protected:
    SmallDrumHost host;
    SimpleDrumSeqPatternModel& model = host.model;
    SimpleDrumSeqMultiPatternModel& set = host.set;
};

} // namespace

TEST_F(DrumModels, LevelsAreThirdsOfTheValueRange)
{
    const struct {
        float value;
        int32_t level;
        float readBack;
    } cases[] = {{0.0f, -1, 0.0f}, {0.2f, 0, 1.0f / 3.0f}, {0.5f, 0, 1.0f / 3.0f}, {0.7f, 1, 2.0f / 3.0f},
                 {1.0f, 2, 1.0f},  {5.0f, 2, 1.0f},         {-3.0f, -1, 0.0f}};
    for (auto c : cases) {
        EXPECT_EQ(model.setEventValue(3, 5, 0, c.value), 1);
        EXPECT_EQ(host.patterns[0].lanes[3].steps[5].level, c.level) << c.value;
        const PatternEvent e = model.getEvent(3, 5);
        ASSERT_EQ(e.values.size(), 1);
        EXPECT_FLOAT_EQ(e.values[0], c.readBack) << c.value;
    }
    EXPECT_EQ(model.setEventValue(3, 5, 1, 0.0f), 1) << "other kinds change nothing";
    EXPECT_EQ(host.patterns[0].lanes[3].steps[5].level, -1);
    EXPECT_EQ(model.setEventValue(3, 5, 0, std::numeric_limits<float>::quiet_NaN()), 1);
    EXPECT_EQ(host.patterns[0].lanes[3].steps[5].level, -1);
    EXPECT_EQ(model.getValueIndex(0), -1);
}

TEST_F(DrumModels, StepsSwitchWithKindOneAndTheLaneBecomesActive)
{
    EXPECT_EQ(model.getLaneInfo(2).active, 0);
    EXPECT_TRUE(model.setEventFlag(2, 4, 1, true));
    EXPECT_EQ(host.calls("activity 2 3"), 1);
    EXPECT_EQ(model.getLaneInfo(2).active, 1);
    EXPECT_EQ(model.getEvent(2, 4).state, 1);
    EXPECT_EQ(model.getEvent(2, 4).position, 1.0f);
    EXPECT_EQ(model.getLaneInfo(2).gridB, 0.25f);
    EXPECT_TRUE(model.setEventFlag(2, 4, 0, false)) << "other kinds answer true";
    EXPECT_EQ(model.getEvent(2, 4).state, 1);
    EXPECT_TRUE(model.setEventFlag(2, 4, 1, false));
    EXPECT_TRUE(model.setEventFlag(2, 4, 1, false));
    EXPECT_EQ(model.getEvent(2, 4).state, 0);
    EXPECT_EQ(host.calls("resync"), 0) << "resynchronised only while playing";
    host.playing = true;
    model.setEventFlag(2, 4, 1, true);
    EXPECT_EQ(host.calls("resync"), 1);
    EXPECT_GE(host.calls("publish 0"), 4);
}

TEST_F(DrumModels, StepGridFollowsTheGlobalCountAndLength)
{
    host.stepCount = 12;
    host.stepLength = 1.0f / 3.0f;
    model.notifyDataChanged();
    EXPECT_EQ(model.getLaneCount(), 10);
    EXPECT_EQ(model.getEventCount(0), 12);
    EXPECT_FLOAT_EQ(model.getEvent(9, 11).position, 11.0f / 3.0f);
    EXPECT_FLOAT_EQ(model.getEvent(9, 11).length, 1.0f / 3.0f);
}

TEST_F(DrumModels, CursorIsMinusOneWhileStoppedAndTheLaneStepWhilePlaying)
{
    PatternEvent c = model.getCursorEvent(0);
    EXPECT_EQ(c.position, -1.0f);
    EXPECT_EQ(c.values[0], 0.0f);
    host.playing = true;
    host.laneStep[0] = 6;
    host.laneStep[1] = -1;
    host.patterns[0].lanes[0].steps[6].flags = 1;
    EXPECT_EQ(model.getCursorEvent(0).position, -1.0f) << "read again only when stale";
    model.notifySettingsChanged();
    c = model.getCursorEvent(0);
    EXPECT_EQ(c.position, 1.5f);
    EXPECT_EQ(c.state, 1);
    EXPECT_EQ(c.values[0], 100.0f);
    EXPECT_EQ(model.getCursorEvent(1).position, 0.0f);
}

TEST_F(DrumModels, NotifyDataChangedCallsNoListener)
{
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

TEST_F(DrumModels, SelectRequestsAPatternOrAChainToggle)
{
    const struct {
        int32_t chaining;
        int32_t index;
        int32_t add;
        int32_t request;
    } cases[] = {{0, 17, 0, 1}, {0, 17, 1, 1}, {0, -1, 0, 15}, {0, 5, 0, 5},   {1, 17, 0, 17},
                 {1, 3, 1, 19}, {1, 3, 0, 3},  {1, 20, 1, -1}, {1, -2, 0, -1}, {1, 32, 0, -1}};
    for (auto c : cases) {
        host.requests.clear();
        host.chaining = c.chaining;
        set.selectPattern(c.index, c.add);
        if (c.request < 0) {
            EXPECT_TRUE(host.requests.empty()) << c.index;
        } else {
            EXPECT_EQ(host.requests, (std::vector<int32_t>{c.request})) << c.chaining << " " << c.index;
        }
    }
}

TEST_F(DrumModels, ActivePatternsAreTheChainInIndexOrderOrTheCurrentOne)
{
    host.current = 6;
    int32_t count = 0;
    const int32_t* list = set.getActivePatterns(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[0], 6);
    host.chain[9] = 0;
    host.chain[2] = 1;
    list = set.getActivePatterns(&count);
    EXPECT_EQ(count, 1) << "chain entries count only with chaining on";
    host.chaining = 1;
    list = set.getActivePatterns(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 9);
    std::fill(std::begin(host.chain), std::end(host.chain), -1);
    list = set.getActivePatterns(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[0], 6);
}

TEST_F(DrumModels, PatternNamesNameTheTriggerKeys)
{
    const char* names[] = {"1 - C3", "2 - C#3", "3 - D3",  "4 - D#3",  "5 - E3",   "6 - F3",  "7 - F#3",  "8 - G3",
                           "9 - G#3", "10 - A3", "11 - A#3", "12 - B3", "13 - C4", "14 - C#4", "15 - D4", "16 - D#4"};
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(set.getPatternName(i), names[i]);
    EXPECT_EQ(set.getPatternName(16), "");
    EXPECT_EQ(set.getPatternName(-1), "");
}

TEST_F(DrumModels, CopyPasteAndClear)
{
    int heard = -1;
    set.addListener([](void* c, uint8_t f) { *static_cast<int*>(c) = f; }, &heard);
    host.patterns[3].lanes[1].steps[2] = {1, 0};
    host.patterns[3].length = 3.0f;
    set.copyPattern(3);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(host.calls("ptch 5"), 1);
    set.pastePattern(7);
    EXPECT_EQ(std::memcmp(&host.patterns[7], &host.patterns[3], sizeof(DrumPattern)), 0);
    EXPECT_EQ(host.calls("publish 7"), 1);
    EXPECT_EQ(host.calls("resync"), 1);

    set.clearPattern(7);
    EXPECT_EQ(host.patterns[7].length, 4.0f);
    EXPECT_EQ(host.patterns[7].reserved, 0);
    EXPECT_EQ(host.calls("clear lane"), 10);
    EXPECT_EQ(host.patterns[7].lanes[1].steps[2].flags, 0);

    for (int32_t bad : {-1, 16}) {
        set.copyPattern(bad);
        set.pastePattern(bad);
        set.clearPattern(bad);
    }
    EXPECT_EQ(host.calls("ptch 5"), 1);
    EXPECT_EQ(host.calls("clear lane"), 10);
}

TEST_F(DrumModels, StepsOutsideTheGridAreRefusedAndUnsupportedEditsAnswerMinusOne)
{
    const DrumPattern before = host.patterns[0];
    for (auto [lane, step] : {std::pair{-1, 0}, {10, 0}, {0, -1}, {0, 16}}) {
        EXPECT_EQ(model.setEventValue(lane, step, 0, 1.0f), -1);
        EXPECT_FALSE(model.setEventFlag(lane, step, 1, true));
        EXPECT_TRUE(model.getEvent(lane, step).values.empty());
    }
    EXPECT_EQ(model.insertEvent(0, 1.0f, 3), -1);
    EXPECT_EQ(model.deleteEvent(0, 1), -1);
    EXPECT_EQ(model.setEventLength(0, 1, 1.0f), -1);
    EXPECT_EQ(model.getPlayPosition(), -1.0f);
    EXPECT_TRUE(model.getLoopRange().empty());
    EXPECT_EQ(model.getKeyLimit(), 127);
    EXPECT_EQ(model.getMarkedKeys().count, 0);
    EXPECT_EQ(std::memcmp(&before, &host.patterns[0], sizeof before), 0);
}

// Undo-only models.

namespace {

constexpr int32_t kRecordSize = 16;

struct SnapshotStore {
    uint8_t records[12][kRecordSize] = {};
    std::vector<PatternUndoHistory> histories;
    int32_t current = 0;
    std::vector<std::string> log;
    SnapshotStore()
    {
        for (int i = 0; i < 12; ++i)
            histories.emplace_back(kRecordSize, [] { return 0.0; });
    }
    // The sequencer's own pushes: each value a new step.
    void edit(uint8_t value)
    {
        std::memset(records[current], value, kRecordSize);
        histories[size_t(current)].push(records[current], value, current, false);
    }
};

struct SmallPianoRoll : PianoRollHost, SnapshotStore {
    bool playing = true;
    int32_t getCurrentPattern() const override { return current; }
    PatternUndoHistory& undoHistory(int32_t p) override { return histories[size_t(p)]; }
    uint8_t* patternBytes(int32_t p) override { return records[p]; }
    void clearRandomizeBaseline() override { log.push_back("baseline"); }
    void findNextNote() override { log.push_back("next"); }
    bool isPlaying() const override { return playing; }
    void resyncPlayPosition() override { log.push_back("resync"); }
    void publishPhrase() override { log.push_back("publish"); }
};

struct SmallAutomator : LoopAutomatorHost, SnapshotStore {
    int32_t pendingPoints = 5;
    int32_t getCurrentPattern() const override { return current; }
    PatternUndoHistory& undoHistory(int32_t p) override { return histories[size_t(p)]; }
    uint8_t* patternBytes(int32_t p) override { return records[p]; }
    void clearPendingPoints() override { pendingPoints = 0; }
    void resyncPlayPosition() override { log.push_back("resync"); }
    void publishLanes() override { log.push_back("publish"); }
};

} // namespace

TEST(UndoModels, PianoRollStepsOnlyWhenTheHistoryAllows)
{
    SmallPianoRoll host;
    MonoPianoRollPatternModel model(host);
    host.edit(1);
    EXPECT_FALSE(model.canUndo());
    model.undo();
    EXPECT_EQ(host.log, (std::vector<std::string>{"baseline"}));
    host.edit(2);
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(host.records[0][0], 1);
    EXPECT_EQ(host.log, (std::vector<std::string>{"baseline", "baseline", "next", "resync", "publish"}));
    EXPECT_TRUE(model.canRedo());
    model.redo();
    EXPECT_EQ(host.records[0][0], 2);
    EXPECT_FALSE(model.canRedo());
    host.current = 12;
    EXPECT_FALSE(model.canUndo());
    model.undo();
}

TEST(UndoModels, AutomatorDropsPendingPointsOnlyWhenItSteps)
{
    SmallAutomator host;
    LoopAutomatorPatternModel model(host);
    host.edit(1);
    model.undo();
    EXPECT_EQ(host.pendingPoints, 5);
    EXPECT_TRUE(host.log.empty());
    host.edit(2);
    model.undo();
    EXPECT_EQ(host.pendingPoints, 0);
    EXPECT_EQ(host.records[0][0], 1);
    EXPECT_EQ(host.log, (std::vector<std::string>{"resync", "publish"}));
    host.pendingPoints = 3;
    model.redo();
    EXPECT_EQ(host.pendingPoints, 0);
    EXPECT_EQ(host.records[0][0], 2);
    host.current = -1;
    EXPECT_FALSE(model.canRedo());
}
