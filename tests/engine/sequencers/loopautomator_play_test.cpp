// The loop automator's playback through the patch's assignments: timing,
// speed, ramps, ping-pong, key modes, stopping, groove and start positions.
#include "AutomatorRig.h"

#include <gtest/gtest.h>

namespace loopautomator_play_test {

using namespace automatorrig;

namespace {

constexpr int64_t kQuarter = 4096;
constexpr int64_t kStep = kQuarter / 4; // step length 1/4

// Lane 0 set to the given lane before the host runs.
void loadLane0(Rig& rig, const AutomationLane& l)
{
    LaneSet set = emptySet();
    set.lanes[0] = l;
    ASSERT_TRUE(rig.load(set));
}

// Values sent at each frame, the last one per frame.
std::vector<Sent> lastPerFrame(const std::vector<Sent>& log)
{
    std::vector<Sent> out;
    for (const Sent& s : log) {
        if (!out.empty() && out.back().frame == s.frame)
            out.back() = s;
        else
            out.push_back(s);
    }
    return out;
}

TEST(LoopAutomatorPlay, PointValuesMapToUnitRangeAtTheirStepTimes)
{
    Rig rig;
    loadLane0(rig, lane({{0, 100.0f}, {8, -100.0f}, {12, 0.0f}}));
    rig.run(4 * kQuarter + 1, 64);
    EXPECT_EQ(rig.sent(), (std::vector<Sent>{{0, 1.0f}, {8 * kStep, 0.0f}, {12 * kStep, 0.5f}, {16 * kStep, 1.0f}}));
}

TEST(LoopAutomatorPlay, SpeedScalesTheLaneTime)
{
    struct Case {
        int32_t option; // of "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note"
        int64_t stepFrames;
    } cases[] = {{2, kStep}, {3, 2 * kStep}, {1, kStep / 2}, {0, kStep / 4}};
    for (const Case& c : cases) {
        Rig rig;
        rig.option(LA::Speed, c.option, 5);
        loadLane0(rig, lane({{0, 100.0f}, {8, -100.0f}}));
        rig.run(16 * c.stepFrames + 1, 64);
        EXPECT_EQ(rig.sent(), (std::vector<Sent>{{0, 1.0f}, {8 * c.stepFrames, 0.0f}, {16 * c.stepFrames, 1.0f}}))
            << "option " << c.option;
    }
}

// Any block size lands every value on the same frame, through a tempo
// change, a host jump and ping-pong turns.
TEST(LoopAutomatorPlay, BlockSizesGiveTheSameValuesThroughTempoChangeAndJump)
{
    std::vector<Sent> logs[3];
    const int32_t sizes[3] = {1, 64, 1000};
    for (int32_t i = 0; i < 3; ++i) {
        Rig rig;
        LaneSet set = emptySet();
        set.lanes[0] = lane({{0, -100.0f}, {3, 40.0f}, {6, 100.0f}}, 0, 8, 2, 1);
        set.lanes[1] = lane({{1, 20.0f}, {2, -20.0f}}, 0, 4, 1, 0, AutomationLane::kPingPong);
        set.lanes[2] = lane({{0, 80.0f}}, 2, 6, 4, 1, AutomationLane::kPingPong);
        ASSERT_TRUE(rig.load(set));
        // Lanes 1 and 2 reach the target too.
        rig.patch->setSourceAssignmentsActive(LoopAutomator::kFirstSource, true);
        rig.at({HostEvent::Tempo, 5 * kQuarter + 100, 240.0});
        rig.at({HostEvent::Jump, 9 * kQuarter + 7, 2.5});
        rig.run(14 * kQuarter, sizes[i]);
        logs[i] = rig.sent();
    }
    ASSERT_GT(logs[0].size(), 100u);
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_EQ(logs[0], logs[2]);
}

TEST(LoopAutomatorPlay, InterpolationRampsInSubStepsUpToTheNextPoint)
{
    Rig rig;
    loadLane0(rig, lane({{0, -100.0f}, {8, 100.0f}}, 0, 16, 2, 1));
    rig.run(8 * kStep + 1, 64);
    const std::vector<Sent> got = lastPerFrame(rig.sent());
    // trunc(4096 * 0.25 / 4) = 256 frames a sub-step, 32 of them to step 8.
    ASSERT_EQ(got.size(), 33u);
    for (int32_t i = 0; i <= 32; ++i) {
        EXPECT_EQ(got[size_t(i)].frame, 256 * i);
        EXPECT_FLOAT_EQ(got[size_t(i)].value, float(i) / 32.0f) << i;
    }
}

TEST(LoopAutomatorPlay, SinglePointRampsToItself)
{
    Rig rig;
    loadLane0(rig, lane({{0, 50.0f}}, 0, 4, 2, 1));
    rig.run(2 * kQuarter, 64);
    const std::vector<Sent> got = lastPerFrame(rig.sent());
    ASSERT_EQ(got.size(), 32u); // one every 256 frames
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].frame, 256 * int64_t(i));
        EXPECT_FLOAT_EQ(got[i].value, 0.75f);
    }
}

TEST(LoopAutomatorPlay, PingPongPlaysEachEndStepTwice)
{
    Rig rig;
    loadLane0(rig, lane({{0, 0.0f}, {1, 10.0f}, {2, 20.0f}, {3, 30.0f}}, 0, 4, 2, 0, AutomationLane::kPingPong));
    rig.run(10 * kStep, 1000);
    std::vector<int32_t> steps;
    for (size_t i = 0; i < rig.sent().size(); ++i) {
        EXPECT_EQ(rig.sent()[i].frame, int64_t(i) * kStep);
        steps.push_back(int32_t(std::lround((rig.sent()[i].value - 0.5f) / 0.05f)));
    }
    EXPECT_EQ(steps, (std::vector<int32_t>{0, 1, 2, 3, 3, 2, 1, 0, 0, 1}));
}

TEST(LoopAutomatorPlay, KeyTriggerPlaysToTheLoopEndAndKeyHeldStopsOnRelease)
{
    {
        Rig rig;
        rig.option(LA::LaneMode1, 2, 3); // Key Trig, trigger key option 0 ("C-1"): key 12
        loadLane0(rig, lane({{4, 100.0f}, {12, -100.0f}}));
        rig.key(kQuarter, 13);
        rig.key(kQuarter, 12);
        rig.run(8 * kQuarter, 64);
        // From step 4 (the position, one quarter) to step 15; then the stop's 0.5.
        EXPECT_EQ(rig.sent(), (std::vector<Sent>{{4 * kStep, 1.0f}, {12 * kStep, 0.0f}, {15 * kStep, 0.5f}}));
        EXPECT_FALSE(rig.automator().isLaneRunning(0));
    }
    {
        Rig rig;
        rig.option(LA::LaneMode1, 1, 3); // Key Held
        rig.option(LA::LaneKey1, 3, 12); // key 15
        loadLane0(rig, lane({{0, 100.0f}, {4, -100.0f}}));
        rig.key(64, 15); // just after step 0: the next point is step 4's
        rig.key(6 * kStep + 10, 15, 0);
        rig.run(4 * kQuarter, 64);
        EXPECT_EQ(rig.sent(), (std::vector<Sent>{{4 * kStep, 0.0f}, {6 * kStep + 10, 0.5f}}));
    }
}

TEST(LoopAutomatorPlay, StoppingSendsHalfAndDisablesTheAssignmentsUntilARestart)
{
    Rig rig;
    loadLane0(rig, lane({{0, 100.0f}, {8, -100.0f}}));
    rig.run(kQuarter, 64);
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_TRUE(rig.laneAssignment()->active);
    rig.automator().setParameter(LA::LaneActive1, 0.0f);
    rig.run(kQuarter + 64, 64);
    EXPECT_EQ(rig.sent().back(), (Sent{kQuarter, 0.5f}));
    EXPECT_FALSE(rig.laneAssignment()->active);
    // A host stop does not stop lanes; a value of the stopped lane reaches nothing.
    rig.patch->applySourceAssignments(LoopAutomator::kFirstSource, 1.0f);
    rig.run(3 * kQuarter, 64);
    EXPECT_EQ(rig.sent().size(), 2u);
    rig.automator().setParameter(LA::LaneActive1, 1.0f);
    rig.run(4 * kQuarter + 1, 64);
    EXPECT_TRUE(rig.laneAssignment()->active);
    // Restarted at the host's bar position, three quarters: step 0 comes next.
    ASSERT_EQ(rig.sent().size(), 3u);
    EXPECT_EQ(rig.sent()[2], (Sent{4 * kQuarter, 1.0f}));
}

TEST(LoopAutomatorPlay, HostStopLeavesLanesRunning)
{
    Rig rig;
    loadLane0(rig, lane({{0, 100.0f}, {8, -100.0f}}));
    rig.at({HostEvent::Stop, 100, 0.0});
    rig.run(4 * kQuarter + 1, 64);
    EXPECT_EQ(rig.sent().size(), 3u);
    EXPECT_TRUE(rig.automator().isLaneRunning(0));
}

TEST(LoopAutomatorPlay, GrooveShiftsPoints)
{
    Rig rig("<Q2Part Type=\"GrooveSource\"/>");
    auto& groove = *static_cast<GrooveSource*>(rig.patch->getPart(rig.automatorIndex() + 2));
    for (float& g : groove.groove)
        g = 0.125f;
    groove.groove[2] = 0.25f; // the third sixteenth
    loadLane0(rig, lane({{0, 100.0f}, {2, 0.0f}, {4, -100.0f}}, 0, 8));
    rig.run(2 * kQuarter + kStep, 64);
    EXPECT_EQ(rig.sent(), (std::vector<Sent>{{kStep / 2, 1.0f}, {2 * kStep + kStep, 0.5f}, {4 * kStep + kStep / 2, 0.0f},
                                             {8 * kStep + kStep / 2, 1.0f}}));
}

TEST(LoopAutomatorPlay, FirstPointStartsAtARunningLanePositionElseAtTheHostBarPosition)
{
    {
        Rig rig;
        rig.run(5 * kQuarter + 3 * kStep, 64); // 1 3/4 quarters into the second bar
        rig.edit(2, 0, 8);
        rig.run(8 * kQuarter, 64);
        // Step 7 was due; the first value is step 8's, at 2 quarters into a bar.
        ASSERT_FALSE(rig.sent().empty());
        EXPECT_EQ(rig.sent()[0], (Sent{6 * kQuarter, 0.5f}));
    }
    {
        Rig rig;
        LaneSet set = emptySet();
        set.lanes[1] = lane({{0, 10.0f}}, 0, 16, 4); // step 1/2, running since frame 0
        ASSERT_TRUE(rig.load(set));
        rig.run(kQuarter + kStep, 64); // lane 1 at 1.25 of its quarters
        rig.edit(2, 0, 6);             // lane 0: step 6 at 1.5
        rig.run(4 * kQuarter, 64);
        ASSERT_FALSE(rig.sent().empty());
        EXPECT_EQ(rig.sent()[0].frame, kQuarter + 2 * kStep);
    }
}

} // namespace

} // namespace loopautomator_play_test
