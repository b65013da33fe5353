// The loop automator's editing: edit commands, selections, the display
// record, undo recording and the undo model with the real part.
#include "AutomatorRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace loopautomator_edit_test {

using namespace automatorrig;

namespace {

// Copies four bytes at any offset into an int in host byte order, so unaligned fields of the
// display record read without alignment rules.
int32_t at32(const uint8_t* b, int32_t offset)
{
    int32_t v = 0;
    std::memcpy(&v, b + offset, 4);
    return v;
}

// getSelection fills up to kMaxRects rectangles and answers how many; only those go into the
// vector.
std::vector<SelectionRect> selectionOf(LoopAutomator& a)
{
    SelectionRect r[AutomatorLanes::kMaxRects];
    const int32_t n = a.getSelection(r);
    return std::vector<SelectionRect>(r, r + n);
}

// Each case loads its fixture into a fresh rig, applies the edits, then checks against the set as
// loaded.
struct EditCase {
    const char* what;
    std::function<void(LaneSet&)> fixture; // the loaded set
    std::function<void(Rig&)> edits;
    std::function<void(Rig&, const LaneSet& loaded)> check;
};

TEST(LoopAutomatorEdit, CommandsEditPointsSelectionsAndView)
{
    const EditCase cases[] = {
        {"a point removed and added again keeps its value",
         [](LaneSet& s) { s.lanes[0] = lane({{3, 42.0f}}); },
         [](Rig& r) { r.edit(3, 0, 3); r.edit(2, 0, 3); },
         [](Rig& r, const LaneSet&) {
             // The point was removed and added back at step 3, and it returns with its old 42.
             EXPECT_TRUE(r.automator().lanes().lanes[0].holds(3));
             EXPECT_EQ(r.automator().lanes().lanes[0].points[3].value, 42.0f);
         }},
        {"smart removal keeps the point its gesture added",
         [](LaneSet&) {},
         [](Rig& r) { r.edit(2, 0, 5); r.edit(1, 0, 5); },
         [](Rig& r, const LaneSet&) { EXPECT_TRUE(r.automator().lanes().lanes[0].holds(5)); }},
        {"command 4 ends the gesture: smart removal removes",
         [](LaneSet&) {},
         [](Rig& r) { r.edit(2, 0, 5); r.edit(4, 0, 0); r.edit(1, 0, 5); },
         [](Rig& r, const LaneSet&) {
             // Once command 4 ends the gesture, the same removal empties lane 0, and hasPoints
             // drops to 0.
             EXPECT_FALSE(r.automator().lanes().lanes[0].holds(5));
             EXPECT_EQ(r.automator().lanes().lanes[0].hasPoints, 0);
         }},
        {"a move right by one empties the source",
         [](LaneSet& s) { s.lanes[1] = lane({{2, 10.0f}, {3, 20.0f}}); },
         [](Rig& r) {
             // Rectangles read step begin, lane begin, step end, lane end, with the ends excluded:
             // this one covers steps 2 and 3 of lane 1.
             const SelectionRect sel{2, 1, 4, 2};
             r.automator().setSelection(&sel, 1);
             r.edit(21, 0, 0);
             r.edit(20, 0, 0, 1);
         },
         [](Rig& r, const LaneSet&) {
             const AutomationLane& l = r.automator().lanes().lanes[1];
             EXPECT_FALSE(l.holds(2));
             EXPECT_TRUE(l.holds(3) && l.holds(4));
             EXPECT_EQ(l.points[3].value, 10.0f);
             EXPECT_EQ(l.points[4].value, 20.0f);
             // The selection follows the points one step right, from {2, 1, 4, 2} to {3, 1, 5, 2}.
             EXPECT_EQ(selectionOf(r.automator()), (std::vector<SelectionRect>{{3, 1, 5, 2}}));
         }},
        {"a copy (d) keeps the source; 129 moves a lane up",
         [](LaneSet& s) { s.lanes[1] = lane({{2, 10.0f}, {3, 20.0f}}); },
         [](Rig& r) {
             const SelectionRect sel{2, 1, 4, 2};
             r.automator().setSelection(&sel, 1);
             r.edit(21, 0, 0);
             // 129 * 256 puts 129 in the argument's second byte; lane 1's points then appear in
             // lane 0 as well.
             r.edit(20, 0, 0, 129 * 256, 1);
         },
         [](Rig& r, const LaneSet&) {
             EXPECT_TRUE(r.automator().lanes().lanes[1].holds(2) && r.automator().lanes().lanes[1].holds(3));
             EXPECT_TRUE(r.automator().lanes().lanes[0].holds(2) && r.automator().lanes().lanes[0].holds(3));
             EXPECT_EQ(r.automator().lanes().lanes[0].hasPoints, 1);
         }},
        {"transformation 5 ramps three points by lane, then step",
         [](LaneSet& s) {
             s.lanes[0] = lane({{1, 7.0f}, {5, 9.0f}});
             s.lanes[1] = lane({{0, 3.0f}});
         },
         [](Rig& r) { r.edit(30, 0, 0); r.edit(28, 0, 0); },
         [](Rig& r, const LaneSet&) {
             const LaneSet& s = r.automator().lanes();
             // Three points ordered by lane, then step, ramp evenly: lane 0 step 1 gets -100, lane
             // 0 step 5 gets 0, and lane 1 step 0 gets 100.
             EXPECT_EQ(s.lanes[0].points[1].value, -100.0f);
             EXPECT_EQ(s.lanes[0].points[5].value, 0.0f);
             EXPECT_EQ(s.lanes[1].points[0].value, 100.0f);
         }},
        {"transformation 5 on one point changes nothing",
         [](LaneSet& s) { s.lanes[0] = lane({{1, 7.0f}}); },
         [](Rig& r) { r.edit(30, 0, 0); r.edit(28, 0, 0); },
         [](Rig& r, const LaneSet&) { EXPECT_EQ(r.automator().lanes().lanes[0].points[1].value, 7.0f); }},
        {"transformations 2 to 4 work around the mean",
         [](LaneSet& s) { s.lanes[2] = lane({{0, -20.0f}, {1, 40.0f}}); },
         [](Rig& r) { r.edit(35, 0, 0); r.edit(26, 0, 0); },
         [](Rig& r, const LaneSet&) {
             EXPECT_EQ(r.automator().lanes().lanes[2].points[0].value, -35.0f); // trunc(-30 * 1.5) + 10
             // The mean is 10; 40 - 10 = 30, 30 * 1.5 = 45, and 45 + 10 = 55.
             EXPECT_EQ(r.automator().lanes().lanes[2].points[1].value, 55.0f);
         }},
        {"command 18 names a view position; the rectangle holds lane indices",
         [](LaneSet&) {},
         [](Rig& r) { r.automator().setParameter(LA::ViewLane, 2.0f / 8.0f); r.edit(18, 1, 3, 4 + 2 * 256); },
         [](Rig& r, const LaneSet&) {
             // Row 1 of a view at 2/8 is lane 3. The low and high bytes of 4 + 2 * 256 span four
             // steps and two lanes, which gives {3, 3, 7, 5}.
             EXPECT_EQ(selectionOf(r.automator()), (std::vector<SelectionRect>{{3, 3, 7, 5}}));
         }},
        {"commands 8 and 9 stop at the ends",
         [](LaneSet&) {},
         [](Rig& r) {
             r.edit(8, 0, 0);
             // Command 8 at the top leaves ViewLane at 0, and command 9 after the jump stops at 1.
             EXPECT_EQ(r.automator().getParameter(LA::ViewLane), 0.0f);
             r.edit(10, 11, 0);
             r.edit(9, 0, 0);
         },
         [](Rig& r, const LaneSet&) { EXPECT_EQ(r.automator().getParameter(LA::ViewLane), 1.0f); }},
        {"a second scroll within 0.1 s does nothing",
         [](LaneSet&) {},
         [](Rig& r) { r.edit(19, 0, 0, 1); r.edit(19, 0, 0, 1); },
         [](Rig& r, const LaneSet&) { EXPECT_EQ(r.automator().getParameter(LA::ViewLane), 1.0f / 8.0f); }},
        {"revert with no selection restores every point, not the loop",
         [](LaneSet& s) {
             s.lanes[0] = lane({{3, 42.0f}, {9, -5.0f}}, 2, 10);
             s.lanes[7] = lane({{0, 1.0f}});
         },
         [](Rig& r) {
             r.edit(3, 0, 3);
             r.edit(13, 0, 9, 77);
             r.edit(13, 0, 11, 12);
             r.edit(15, 0, 12);
             r.edit(47, 0, 0); // the empty selection deletes nothing
             r.edit(22, 0, 0);
         },
         [](Rig& r, const LaneSet& loaded) {
             const LaneSet& s = r.automator().lanes();
             // Revert restores the stored points of all 12 lanes, while the loop end set by
             // command 15 stays at 12.
             for (int32_t l = 0; l < 12; ++l)
                 EXPECT_EQ(std::memcmp(s.lanes[l].points, loaded.lanes[l].points, sizeof s.lanes[l].points), 0) << l;
             EXPECT_EQ(s.lanes[0].loopEnd, 12);
         }},
        {"delete and select lane",
         [](LaneSet& s) { s.lanes[4] = lane({{0, 1.0f}, {31, 2.0f}}); s.lanes[5] = lane({{0, 1.0f}}); },
         [](Rig& r) { r.edit(37, 0, 0); r.edit(47, 0, 0); },
         [](Rig& r, const LaneSet&) {
             EXPECT_EQ(r.automator().lanes().lanes[4].hasPoints, 0);
             // The delete zeroes stored values as well as the flag, and lane 5 is left alone.
             EXPECT_EQ(r.automator().lanes().lanes[4].points[31].value, 0.0f);
             EXPECT_EQ(r.automator().lanes().lanes[5].hasPoints, 1);
         }},
        {"commands 45 and 46 move the marked cells with the selection",
         [](LaneSet& s) { s.lanes[0] = lane({{0, 11.0f}, {2, 33.0f}}); s.lanes[1] = lane({{1, 5.0f}}); },
         [](Rig& r) {
             const SelectionRect sel{0, 0, 2, 1};
             r.automator().setSelection(&sel, 1);
             r.edit(45, 0, 0);
             const SelectionRect moved{1, 1, 3, 2};
             r.automator().setSelection(&moved, 1);
             // Marked lane 0, steps 0 and 1, land on lane 1, steps 1 and 2: 11 arrives with flags
             // 1, and the empty step 1 arrives empty.
             r.edit(46, 0, 0);
         },
         [](Rig& r, const LaneSet&) {
             const LaneSet& s = r.automator().lanes();
             EXPECT_TRUE(s.lanes[1].holds(1));
             EXPECT_EQ(s.lanes[1].points[1].value, 11.0f);
             EXPECT_EQ(s.lanes[1].points[1].flags, 1u);
             EXPECT_FALSE(s.lanes[1].holds(2)) << "the empty marked cell arrives empty";
             EXPECT_TRUE(s.lanes[0].holds(0)) << "a move by 46 leaves the source";
         }},
        {"step length, loop and flags of the view lane",
         [](LaneSet&) {},
         [](Rig& r) {
             r.automator().setParameter(LA::ViewLane, 3.0f / 8.0f);
             r.edit(17, 1, 0, 6);
             r.edit(14, 1, 40);
             r.edit(15, 1, 2);
             r.edit(5, 1, 0);
             r.edit(6, 1, 0);
             r.edit(7, 1, 0);
         },
         [](Rig& r, const LaneSet&) {
             // Row 1 of a view at 3/8 is lane 4, where these edits land.
             const AutomationLane& l = r.automator().lanes().lanes[4];
             EXPECT_EQ(l.stepLengthIndex, 6);
             EXPECT_EQ(l.loopStart, 15);
             EXPECT_EQ(l.loopEnd, 16);
             EXPECT_EQ(l.laneFlags, 3u);
             EXPECT_EQ(l.interpolation, 1);
         }},
    };
    for (const EditCase& c : cases) {
        Rig rig;
        LaneSet set = emptySet();
        c.fixture(set);
        ASSERT_TRUE(rig.load(set));
        c.edits(rig);
        c.check(rig, set);
        // 256 frames in 64-frame blocks let the audio side take the edited set.
        rig.run(256, 64); // the audio side takes the result
        // HasFailure stays true for the rest of the test, so the loop stops at the first failing
        // case instead of blaming the later ones.
        EXPECT_FALSE(testing::Test::HasFailure()) << c.what;
        if (testing::Test::HasFailure())
            break;
    }
}

TEST(LoopAutomatorEdit, InvertSelectionGrowsRowsThenSteps)
{
    SelectionRect out[AutomatorLanes::kMaxRects];
    const SelectionRect half{0, 0, 32, 6};
    // The grid is 32 steps by 12 lanes; a selection of lanes 0 to 5 inverts to lanes 6 to 11.
    ASSERT_EQ(AutomatorLanes::invertSelection(&half, 1, out), 1);
    EXPECT_EQ(out[0], (SelectionRect{0, 6, 32, 12}));

    const SelectionRect middle{4, 2, 8, 5};
    // A middle block leaves four rectangles: the steps before it at full height, the spans above
    // and below it, and the steps after it.
    ASSERT_EQ(AutomatorLanes::invertSelection(&middle, 1, out), 4);
    EXPECT_EQ(out[0], (SelectionRect{0, 0, 4, 12}));
    EXPECT_EQ(out[1], (SelectionRect{4, 0, 32, 2})) << "down as far as the lane span is free";
    EXPECT_EQ(out[2], (SelectionRect{4, 5, 32, 12}));
    EXPECT_EQ(out[3], (SelectionRect{8, 2, 32, 5}));

    // No selection inverts to the whole grid.
    EXPECT_EQ(AutomatorLanes::invertSelection(nullptr, 0, out), 1);
    EXPECT_EQ(out[0], (SelectionRect{0, 0, 32, 12}));

    // A scattered selection stops at 16 rectangles.
    SelectionRect dots[16];
    for (int32_t i = 0; i < 16; ++i)
        dots[i] = {i * 2, i % 12, i * 2 + 1, i % 12 + 1};
    EXPECT_EQ(AutomatorLanes::invertSelection(dots, 16, out), 16);

    Rig rig;
    rig.automator().setSelection(&middle, 1);
    // Command 31 inverts through the automator and gives the same four rectangles.
    rig.edit(31, 0, 0);
    EXPECT_EQ(selectionOf(rig.automator()).size(), 4u);
}

TEST(LoopAutomatorEdit, DisplayRecordOfAFixture)
{
    Rig rig;
    LaneSet set = emptySet();
    set.lanes[1] = lane({{2, 10.5f}, {5, 40.0f}, {12, -3.0f}}, 0, 8, 3);
    set.lanes[2] = lane({{3, -60.0f}, {6, 20.0f}}, 2, 8, 2, 1, AutomationLane::kPingPong | AutomationLane::kFollow);
    ASSERT_TRUE(rig.load(set));
    rig.automator().setParameter(LA::ViewLane, 1.0f / 8.0f);
    rig.automator().idle();
    int32_t n = 0;
    const auto* d = static_cast<const uint8_t*>(rig.automator().getProperty(59, &n));
    // Four lane blocks of 860 bytes each, starting at the view lane. A block has a 92-byte header,
    // then 32 step records of 24 bytes each: 92 + 32 * 24 = 860.
    ASSERT_EQ(n, 3440);
    const uint8_t* b = d; // lane 1
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ((std::vector<int32_t>{at32(b, 12), at32(b, 16), at32(b, 20), at32(b, 24), at32(b, 32), at32(b, 36)}),
              (std::vector<int32_t>{0, 8, 3, 0, 0, 1}));
    EXPECT_EQ(at32(b, 40), 2) << "points within the loop";
    // Last point 5: a = 3, n = 5 through the wrap to step 2.
    EXPECT_EQ(at32(b, 48), 22); // trunc(3 / 5 * (10 - 40)) + 40
    EXPECT_EQ(at32(b, 56), 2);
    EXPECT_EQ(at32(b, 60), 10);
    // Step 2's record sits 92 + 48 bytes into the lane block.
    const uint8_t* s2 = b + 92 + 24 * 2;
    EXPECT_EQ((std::vector<int32_t>{s2[0], at32(s2, 4), at32(s2, 12), at32(s2, 16)}),
              (std::vector<int32_t>{1, 10, 3, 40}));
    float v = 0.0f;
    std::memcpy(&v, s2 + 20, 4);
    EXPECT_EQ(v, 10.5f);
    const uint8_t* s5 = b + 92 + 24 * 5;
    EXPECT_EQ(at32(s5, 12), 3) << "the last point: steps to the loop end";
    EXPECT_EQ(at32(b + 92 + 24 * 12, 12), -1) << "outside the loop";
    EXPECT_EQ(b[92 + 24 * 3], 0);

    // The second block, at 860, belongs to lane 2.
    const uint8_t* p = d + 860; // lane 2, ping-pong
    EXPECT_EQ(at32(p, 24), 1);
    EXPECT_EQ(at32(p, 28), 1);
    EXPECT_EQ(at32(p, 32), 1);
    EXPECT_EQ(at32(p, 36), 0);
    EXPECT_EQ(at32(p, 48), 20) << "ping-pong: the last point's value";
    EXPECT_EQ(at32(p, 56), 1) << "lead-in: 3 steps through the wrap less 2 to the end";
    EXPECT_EQ(at32(p, 72), -60);
}

TEST(LoopAutomatorEdit, AGestureIsOneUndoStepAndTheModelRestoresAndResyncs)
{
    Rig rig;
    LoopAutomator& a = rig.automator();
    double now = 1000.0;
    // The test's clock decides which edits merge, so the time gaps are set by hand.
    a.setEditorClock([&] { return now; });
    LaneSet set = emptySet();
    set.lanes[0] = lane({{0, 10.0f}});
    ASSERT_TRUE(rig.load(set));
    rig.run(64, 64);
    LoopAutomatorPatternModel& model = a.patternModel();
    EXPECT_FALSE(model.canUndo());
    const SelectionRect kept{0, 0, 1, 1};
    a.setSelection(&kept, 1);
    // Undo with nothing recorded changes no point and keeps the selection.
    model.undo();
    EXPECT_EQ(a.lanes().lanes[0].points[0].value, 10.0f);
    EXPECT_EQ(selectionOf(a).size(), 1u) << "no step, nothing dropped";

    // One gesture: press, drag three times.
    rig.edit(12, 0, 0);
    for (int32_t k : {5, 10, 20})
        rig.edit(11, 0, 0, k);
    // Each drag sets the offset from the press instead of adding to it: only the last, 20, counts,
    // giving 10 - 38.6.
    EXPECT_FLOAT_EQ(a.lanes().lanes[0].points[0].value, 10.0f - 20.0f * 1.93f);
    // Two entries: the loaded state and the gesture.
    EXPECT_EQ(a.undoHistory(0).getCount(), 2);
    // A second gesture, seconds later, adds a point at step 4.
    now += 3.0;
    rig.edit(4, 0, 0);
    rig.edit(2, 0, 4);
    EXPECT_EQ(a.undoHistory(0).getCount(), 3);
    const SelectionRect sel{0, 0, 2, 2};
    a.setSelection(&sel, 1);

    ASSERT_TRUE(model.canUndo());
    // Undo restores the set and clears the selection, and the second undo returns to the loaded
    // 10.
    model.undo();
    EXPECT_FALSE(a.lanes().lanes[0].holds(4));
    EXPECT_TRUE(selectionOf(a).empty()) << "a restore empties the selection";
    model.undo();
    EXPECT_EQ(a.lanes().lanes[0].points[0].value, 10.0f);
    EXPECT_FALSE(model.canUndo());
    ASSERT_TRUE(model.canRedo());
    model.redo();
    model.redo();
    EXPECT_TRUE(a.lanes().lanes[0].holds(4));
    EXPECT_FALSE(model.canRedo());
    int32_t n = 0;
    const auto* d = static_cast<const uint8_t*>(a.getProperty(59, &n));
    // After two redos, step 4's record shows the point again, so the redo was published.
    EXPECT_EQ(d[92 + 24 * 4], 1) << "published";
    // The audio side plays the restored set.
    rig.target().log.clear();
    rig.run(2 * 4096, 64);
    bool stepFour = false; // its stored value 0 at one quarter
    for (const Sent& s : rig.sent())
        stepFour = stepFour || (s.frame == 4096 && s.value == 0.5f);
    EXPECT_TRUE(stepFour);

    // A load clears the history and records the loaded state at the next edit.
    ASSERT_TRUE(rig.load(set));
    EXPECT_FALSE(model.canUndo());
    now += 3.0;
    rig.edit(4, 0, 0);
    rig.edit(3, 0, 0);
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_TRUE(a.lanes().lanes[0].holds(0));
}

} // namespace

} // namespace loopautomator_edit_test
