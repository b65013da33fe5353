// The drum sequencer's models over a small sequencer, and the undo-only
// models of the piano roll and the loop automator.

#include "DrumModelSuites.h"
#include "SnapshotModelSuites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Zel::Q2;

namespace drumfixtures {
namespace {

// Keeps the drum patterns in memory and records requests and callbacks through CallLog, so the
// typed suite can check both the data and the calls.
class SmallDrumHost : public DrumSeqHost, public CallLog {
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
    // Declared before model because model's constructor takes set's listeners; members are built
    // in declaration order.
    SimpleDrumSeqMultiPatternModel set{*this};
    SimpleDrumSeqPatternModel model{*this, set.getListeners()};

    // Every chain entry starts at -1; setChain overwrites single entries.
    SmallDrumHost() { std::fill(std::begin(chain), std::end(chain), -1); }

    DrumPattern& pattern(int32_t index) override { return patterns[index]; }
    DrumPattern& clipboard() override { return clip; }
    int32_t getCurrentPattern() const override { return current; }
    float getStepLength() const override { return stepLength; }
    int32_t getStepCount() const override { return stepCount; }
    bool isPlaying() const override { return playing; }
    int32_t getLaneStep(int32_t lane) const override { return laneStep[lane]; }
    int32_t getChaining() const override { return chaining; }
    const int32_t* getChainOrder() const override { return chain; }
    // Pattern requests go to selections rather than to log.
    void requestPattern(int32_t request) override { selections.push_back(request); }
    void publishPattern(int32_t index) override { log.push_back("publish " + std::to_string(index)); }
    void updateLaneActivity(int32_t first, int32_t end) override
    {
        log.push_back("activity " + std::to_string(first) + " " + std::to_string(end));
        // Recomputes hasSteps for lanes first to end - 1 of the current pattern only: a lane
        // counts as having steps if any step has flag bit 0 set.
        for (int32_t lane = first; lane < end; ++lane) {
            DrumLane& l = patterns[current].lanes[lane];
            l.hasSteps = std::any_of(std::begin(l.steps), std::end(l.steps), [](const DrumStep& s) { return s.flags & 1; });
        }
    }
    void clearLanePattern(int32_t lane, int32_t index) override
    {
        // The lane goes back to its default-constructed state in the given pattern, which need not
        // be the current one.
        patterns[index].lanes[lane] = DrumLane{};
        log.push_back("clear lane");
    }
    void resyncPlayPosition() override { log.push_back("resync"); }
    void notifyPatternChanged() override
    {
        log.push_back("notify");
        // Besides logging, marks the events of the model owned here as stale, so a change reported
        // by the host also reaches the pattern model.
        model.markEventsStale();
    }
    void reportPropertyChanged(uint32_t id, int32_t kind) override
    {
        // The property id is logged as its four-character text, followed by the kind.
        log.push_back(zel::fourCCText(id) + " " + std::to_string(kind));
    }
};

struct SmallHostFactory {
    using Host = SmallDrumHost;
    static std::unique_ptr<Host> make() { return std::make_unique<Host>(); }
    static SimpleDrumSeqPatternModel& patternModel(Host& h) { return h.model; }
    static SimpleDrumSeqMultiPatternModel& multiModel(Host& h) { return h.set; }
    static void setPlaying(Host& h, bool playing) { h.playing = playing; }
    static void setCurrent(Host& h, int32_t p) { h.current = p; }
    static void setLaneStep(Host& h, int32_t lane, int32_t step) { h.laneStep[lane] = step; }
    static void setChaining(Host& h, int32_t chaining) { h.chaining = chaining; }
    static void setChain(Host& h, int32_t p, int32_t ordinal) { h.chain[p] = ordinal; }
    static void setTriplets(Host& h, bool on)
    {
        // Both settings span the same length: 12 steps of 1/3 and 16 steps of 0.25 each make 4.
        h.stepCount = on ? 12 : 16;
        h.stepLength = on ? 1.0f / 3.0f : 0.25f;
    }
};

using SmallHost = ::testing::Types<SmallHostFactory>;

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(SmallDrumHost, DrumModel, SmallHost);

} // namespace drumfixtures

// Undo-only models.

using namespace snapshotfixtures;
// Runs the piano roll typed suite from SnapshotModelSuites.h against its small host.
INSTANTIATE_TYPED_TEST_SUITE_P(Small, PianoRollModel, ::testing::Types<SmallPianoRollFactory>);

TEST(UndoModels, PianoRollStepsOnlyWhenTheHistoryAllows)
{
    SmallPianoRoll host;
    MonoPianoRollPatternModel model(host);
    host.edit(1);
    // After only one edit there is nothing to undo, and the undo call logs just baseline.
    EXPECT_FALSE(model.canUndo());
    model.undo();
    EXPECT_EQ(host.log, (std::vector<std::string>{"baseline"}));
    host.edit(2);
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(host.records[0][0], 1);
    // The step back restores the record written by edit(1); the log gains baseline, next, resync
    // and publish in that order.
    EXPECT_EQ(host.log, (std::vector<std::string>{"baseline", "baseline", "next", "resync", "publish"}));
    EXPECT_TRUE(model.canRedo());
    model.redo();
    EXPECT_EQ(host.records[0][0], 2);
    EXPECT_FALSE(model.canRedo());
    // Pattern 12 is past the last of the twelve histories (0 to 11); the test expects canUndo to
    // be false and then calls undo.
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
    // With a single edit, undo changes nothing: the pending points stay at 5 and no callback runs.
    EXPECT_EQ(host.pendingPoints, 5);
    EXPECT_TRUE(host.log.empty());
    host.edit(2);
    model.undo();
    EXPECT_EQ(host.pendingPoints, 0);
    EXPECT_EQ(host.records[0][0], 1);
    EXPECT_EQ(host.log, (std::vector<std::string>{"resync", "publish"}));
    // Reset to a non-zero count so the test can see that redo clears it as well.
    host.pendingPoints = 3;
    model.redo();
    EXPECT_EQ(host.pendingPoints, 0);
    EXPECT_EQ(host.records[0][0], 2);
    // With pattern -1 current, canRedo must report false.
    host.current = -1;
    EXPECT_FALSE(model.canRedo());
}
