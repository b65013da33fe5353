/*
 * Exercises the editor of MonoStepSequencer by sending it three-word commands (command, x, y)
 * through the "edit" property and reading back the pattern block, display lists, popup menus and
 * view parameters. Each test builds a fresh Editor, which hosts one part in a Harness at 44.1 kHz
 * and 120 bpm. A typical test presses at a pixel position to pick a zone or marker, drags or
 * chooses a menu item, and then checks the lane that changed. The pixel positions follow the
 * layout that the display-list test pins down: step cells 26 pixels wide starting at x 5, with
 * lane rows 53 pixels apart.
 */
#include "MonoStepSequencer.h"
#include "PlayerFixtures.h"
#include "zelFourCC.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace monostep_editor_test {

using namespace playerfixtures;
namespace MP = Zel::Q2::MonoStepParameters;

namespace {

using Notes = std::vector<std::pair<int64_t, int32_t>>;

// Each test owns its own Harness, so parameters, patterns and transport never leak between tests.
// The constructor throws when hosting fails, so a test stops at construction instead of
// dereferencing a null part.
struct Editor {
    Harness h{44100.0f, 120.0};
    MonoStepSequencer* part = nullptr;
    Editor()
    {
        part = static_cast<MonoStepSequencer*>(hostPart(h, "MonoStepSequencer"));
        if (!part)
            throw std::runtime_error("no MonoStepSequencer");
    }
    // Packs the command and both coordinates into a 12-byte block for the "edit" property and
    // checks that the property accepts it.
    void cmd(int32_t c, int32_t x, int32_t y)
    {
        const int32_t words[3] = {c, x, y};
        EXPECT_TRUE(part->setProperty(zel::fourCC("edit"), words, sizeof words));
    }
    // Copies the whole MonoPattern of pattern p (Patt1 + p) into a local value, so the caller
    // holds a snapshot that later commands do not change. The size the part reports is not checked
    // here.
    MonoPattern pattern(int p = 0)
    {
        MonoPattern out;
        int32_t size = 0;
        std::memcpy(&out, part->getProperty(uint32_t(MP::Patt1 + p), &size), sizeof out);
        return out;
    }
    MonoLane lane(int l) { return pattern().lanes[l]; }
    // Read-modify-write of pattern 0: only lane l is replaced and the other lanes keep the values
    // just read. The block is always written back to Patt1, whatever pattern the view shows.
    void setLane(int l, const MonoLane& lane)
    {
        MonoPattern p = pattern();
        p.lanes[l] = lane;
        EXPECT_TRUE(part->setProperty(MP::Patt1, &p, sizeof p));
    }
    // Uses exactly the first four characters of id, so every id passed in must have at least four.
    static uint32_t code(const char* id) { return zel::fourCC(id[0], id[1], id[2], id[3]); }
    // Walks the list in 24-byte elements while i * 24 stays inside the reported size. It stops
    // after the first element with a negative srcLeft and keeps that terminator, so a list with
    // nothing to draw still comes back with one element. A null pointer gives an empty vector.
    std::vector<DisplayElement> list(const char* id)
    {
        int32_t size = 0;
        const auto* e = static_cast<const DisplayElement*>(part->getProperty(code(id), &size));
        std::vector<DisplayElement> out;
        for (int i = 0; e && i * 24 < size; ++i) {
            out.push_back(e[i]);
            if (e[i].srcLeft < 0)
                break;
        }
        return out;
    }
    // Returns null when no popup is open, which is how the tests detect that a menu closed.
    const MenuBuffer* menu(const char* id)
    {
        int32_t size = 0;
        return static_cast<const MenuBuffer*>(part->getProperty(code(id), &size));
    }
};

// Stops at the first empty name. Each name is read up to 32 characters, so a name without a
// terminator is cut at 32.
std::vector<std::string> names(const MenuBuffer& m)
{
    std::vector<std::string> out;
    for (const auto& n : m.names) {
        if (!n[0])
            break;
        out.emplace_back(n, strnlen(n, 32));
    }
    return out;
}

} // namespace

// The loop is set to 4-8, and the press at 8 * 26 - 2 lands near the right edge of step 7's cell,
// where the end marker sits. A drag to x 0 is clamped to start + 1 = 5. A drag to 5000 is clamped
// to 64, and the view scrolls to its fourth page (index 3, steps 49-64).
TEST(MonoStepEditor, EndMarkerDragsStayInsideTheLoop)
{
    Editor e;
    MonoLane l = e.lane(0);
    l.start = 4;
    l.end = 8;
    e.setLane(0, l);
    e.cmd(MonoStepSequencer::Press, 8 * 26 - 2, 5);
    e.cmd(MonoStepSequencer::DragMarker, 0, 5);
    EXPECT_EQ(e.lane(0).end, 5) << "never before start + 1";
    e.cmd(MonoStepSequencer::DragMarker, 5000, 5);
    EXPECT_EQ(e.lane(0).end, 64);
    EXPECT_EQ(e.part->getParameterDescriptor(MP::ViewStep)->type->getIndex(e.part->getParameter(MP::ViewStep)), 3);
    e.cmd(MonoStepSequencer::Press, 7, 5); // start marker is off view now: nothing is hovered
    e.cmd(MonoStepSequencer::Release, 0, 0);
    e.cmd(MonoStepSequencer::DragMarker, 0, 5);
    EXPECT_EQ(e.lane(0).end, 64);
}

// The press at 16 * 26 - 2 grabs the default end marker at 16. Dragging to 17 * 26, one cell past
// the visible 16, sets end to 17 and scrolls ViewStep to 1/3, the second of its four choices. It
// also starts a scroll hold of 22050 frames, half a second at 44.1 kHz, during which drags are
// ignored.
TEST(MonoStepEditor, DraggingPastTheViewScrollsAndHoldsFurtherDrags)
{
    Editor e;
    e.cmd(MonoStepSequencer::Press, 16 * 26 - 2, 5);
    e.cmd(MonoStepSequencer::DragMarker, 17 * 26, 5);
    EXPECT_EQ(e.lane(0).end, 17);
    EXPECT_EQ(e.part->getParameter(MP::ViewStep), 0.33333334f);
    EXPECT_EQ(e.part->getScrollHold(), 22050);
    e.cmd(MonoStepSequencer::DragMarker, 0, 5);
    EXPECT_EQ(e.lane(0).end, 17) << "held";
    // The hold counts down only as frames are rendered, so the drag right after this still does
    // nothing.
    e.h.run(22000, 1000);
    e.cmd(MonoStepSequencer::DragMarker, 0, 5);
    EXPECT_EQ(e.lane(0).end, 17) << "still held after 22000 frames";
    e.h.run(22050, 1000);
    EXPECT_EQ(e.part->getScrollHold(), 0);
    // With the view at steps 17-32, x 52 falls in cell 2, so 16 + 2 gives end 18.
    e.cmd(MonoStepSequencer::DragMarker, 2 * 26, 5); // view 17-32: step 18
    EXPECT_EQ(e.lane(0).end, 18);

    // x 0 maps to end 16, which lies in the previous page, so the view scrolls back and a new hold
    // starts.
    e.cmd(MonoStepSequencer::DragMarker, 0, 5); // 16: back into view 1-16 scrolls again
    EXPECT_EQ(e.lane(0).end, 16);
    EXPECT_GT(e.part->getScrollHold(), 0);
    e.cmd(MonoStepSequencer::Release, 0, 0);
    EXPECT_EQ(e.part->getScrollHold(), 0) << "a release ends the hold";
}

// Pressing the pitch zone of step 2 opens a 49-entry menu from "+24" to "-24", with the entry for
// 0 selected at index 24.
TEST(MonoStepEditor, PopupMenusAndChoices)
{
    Editor e;
    EXPECT_EQ(e.menu("menu"), nullptr);
    e.cmd(MonoStepSequencer::Press, 2 * 26 + 5, 38); // pitch zone of step 2
    const MenuBuffer* m = e.menu("menu");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, 1);
    EXPECT_EQ(m->selected, 24);
    const std::vector<std::string> pitch = names(*m);
    ASSERT_EQ(pitch.size(), 49u);
    EXPECT_EQ(pitch[0], "+24");
    EXPECT_EQ(pitch[23], "+1");
    EXPECT_EQ(pitch[24], "0");
    EXPECT_EQ(pitch[48], "-24");
    struct Choice {
        int kind, item;
        int pitch, gate, chord, rate;
    };
    // Each row gives a MenuChoice (kind, item) and the expected pitch, gate and chord of step 2
    // plus the lane rate afterwards. Choices keep acting on step 2 because the press picked it.
    // Pitch item 0 gives +24 and item 48 gives -24. The out-of-range items 49 and -1, gate 25,
    // chord 27 and rate 6, as well as kinds 4 and -1, leave every value as it was.
    const Choice choices[] = {
        {1, 0, 24, 6, 0, 2},   {1, 48, -24, 6, 0, 2}, {1, 49, -24, 6, 0, 2}, {1, -1, -24, 6, 0, 2},
        {0, 24, -24, 24, 0, 2}, {0, 25, -24, 24, 0, 2}, {2, 26, -24, 24, 26, 2}, {2, 27, -24, 24, 26, 2},
        {3, 5, -24, 24, 26, 5}, {3, 6, -24, 24, 26, 5}, {4, 0, -24, 24, 26, 5}, {-1, 0, -24, 24, 26, 5},
    };
    for (const Choice& c : choices) {
        e.cmd(MonoStepSequencer::MenuChoice, c.kind, c.item);
        const MonoLane l = e.lane(0);
        EXPECT_EQ(std::make_tuple(l.steps[2].pitchOffset, l.steps[2].gate, l.steps[2].chord, l.rate),
                  std::make_tuple(c.pitch, c.gate, c.chord, c.rate))
            << "kind " << c.kind << " item " << c.item;
    }
    // The gate menu of step 0 ends at "16/4", the chord menu has 27 entries starting with "-", and
    // the rate menu offers the six values listed.
    e.cmd(MonoStepSequencer::Press, 5, 14); // gate zone of step 0, below the start marker
    ASSERT_NE(e.menu("menu"), nullptr);
    EXPECT_EQ(names(*e.menu("menu")).back(), "16/4");
    e.cmd(MonoStepSequencer::Press, 5, 45); // chord zone
    EXPECT_EQ(names(*e.menu("menu")).size(), 27u);
    EXPECT_EQ(names(*e.menu("menu"))[0], "-");
    e.cmd(MonoStepSequencer::Press, 460, 5); // rate menu
    EXPECT_EQ(names(*e.menu("menu")), (std::vector<std::string>{"1/32", "1/32T", "1/16", "1/16T", "1/8", "1/8T"}));
    // This press lands on a switch rather than a menu zone: it closes the open menu and turns
    // pingPong on for lane 0.
    e.cmd(MonoStepSequencer::Press, 460, 22); // back-and-forth switch closes the menu
    EXPECT_EQ(e.menu("menu"), nullptr);
    EXPECT_EQ(e.lane(0).pingPong, 1);
}

// Dragging the velocity of step 0 down 21 pixels lowers it from 100 to 90. A drag far upwards
// clamps it at 127.
TEST(MonoStepEditor, VelocityAndValueDrags)
{
    Editor e;
    e.cmd(MonoStepSequencer::Press, 5, 25); // velocity of step 0 (on, 100)
    e.cmd(MonoStepSequencer::DragValue, 5, 25 + 21);
    EXPECT_EQ(e.lane(0).steps[0].velocity, 90);
    e.cmd(MonoStepSequencer::DragValue, 5, -1000);
    EXPECT_EQ(e.lane(0).steps[0].velocity, 127);
    // Lane 2 is automation by default. Enabling it and turning step 3 on makes the value zone at y
    // 53 + 30 pressable. A 25-pixel drag gives -0.5, and a 500-pixel drag clamps at -1.
    MonoLane a = e.lane(1);
    a.enabled = 1;
    a.steps[3].flags = 1;
    e.setLane(1, a);
    e.cmd(MonoStepSequencer::Press, 3 * 26 + 5, 53 + 30);
    e.cmd(MonoStepSequencer::DragValue, 0, 53 + 30 + 25);
    EXPECT_FLOAT_EQ(e.lane(1).steps[3].value, -0.5f);
    e.cmd(MonoStepSequencer::DragValue, 0, 53 + 30 + 500);
    EXPECT_FLOAT_EQ(e.lane(1).steps[3].value, -1.0f);
}

// Lane 2 is switched to notes and its slB2 choice is set to 1. Lane 1 then plays for 30000 frames
// before the click on lane 2, step 1.
TEST(MonoStepEditor, ClickingAnEmptyStepJoinsThePlayingLanes)
{
    Editor e;
    e.part->setParameter(MP::LaneType1 + 1, 0.0f); // lane 2: notes
    int32_t octave = 1;
    EXPECT_TRUE(e.part->setProperty(zel::fourCC("slB2"), &octave, 4));
    e.h.at(midi(0, 0x90, 36, 100));
    e.h.run(30000, 64);
    e.cmd(MonoStepSequencer::Press, 26 + 5, 53 + 25); // lane 2, step 1
    e.cmd(MonoStepSequencer::Release, 26 + 5, 53 + 25);
    const MonoLane l = e.lane(1);
    EXPECT_EQ(l.enabled, 1);
    EXPECT_EQ(l.steps[1].flags, 1);
    e.h.run(100000, 64);
    Notes lane2;
    for (const auto& n : of(received(e.h), 0x10))
        if (n.second == 36)
            lane2.push_back(n);
    // One 16-step pass at 120 bpm lasts 88200 frames, and step 1 starts 5512 frames into a pass.
    // The new lane's note therefore lands at 93712, in phase with lane 1, not at the frame of the
    // click.
    EXPECT_EQ(lane2, (Notes{{88200 + 5512, 36}})) << "step 1 of the next pass, in time with lane 1";
}

// Lane 2 is set up as an enabled automation lane whose only step on is step 5, at value -0.5. The
// redraw counter "redr" is read first so the clear at the end can be seen to raise it.
TEST(MonoStepEditor, DisplayListOfAFixturePattern)
{
    Editor e;
    MonoLane a = e.lane(1);
    a.enabled = 1;
    a.steps[5] = {1, 0, 100, 0, 6, -0.5f};
    e.setLane(1, a);
    int32_t size = 0;
    const int32_t before = *static_cast<const int32_t*>(e.part->getProperty(zel::fourCC("redr"), &size));
    const std::vector<DisplayElement> d = e.list("ele1");
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back().srcLeft, -1);
    EXPECT_LE(d.size(), 1201u);
    auto at = [&](size_t i) { return std::make_pair(d[i].x, d[i].y); };
    // Row 0: loop markers, 16 strip pieces, symbol, rate, lane window, then the steps.
    EXPECT_EQ(at(0), std::make_pair(3, 20));
    // The end marker for end 16 sits 6 pixels inside the right edge of the last cell: 5 + 16 * 26
    // - 6.
    EXPECT_EQ(at(1), std::make_pair(5 + 16 * 26 - 6, 20));
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(at(size_t(2 + c)), std::make_pair(5 + 26 * c, 17));
    EXPECT_EQ(at(18), std::make_pair(422, 17));
    EXPECT_EQ(at(19).first, 422);
    EXPECT_EQ(at(20).first, 423);
    // In row 0, each step that is on is drawn as six pieces, and each step that is off as one
    // empty cell. An on/off pair of steps therefore spans 7 elements, so step 4 starts at 21 + 2 *
    // 7.
    const std::pair<int, int> onStep[6] = {{5, 23}, {5, 38}, {5, 53}, {11, 53}, {17, 53}, {5, 60}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(at(size_t(21 + i)), onStep[i]) << i;
    EXPECT_EQ(at(27), std::make_pair(31, 17)) << "step 1 is off: one empty cell";
    // Step 4 (shaded) and step 0 use different skin parts for the same piece.
    EXPECT_NE(d[21].srcLeft, d[21 + 2 * 7].srcLeft);
    EXPECT_EQ(d[21].srcTop, d[21 + 2 * 7].srcTop);
    // Row 1: an automation lane with a loop 0-16 and step 5 at -50.
    size_t row1 = 21 + 8 * 6 + 8;
    EXPECT_EQ(at(row1), std::make_pair(3, 17 + 53 + 3));
    // Row 1's 21 header pieces are followed by five empty cells for steps 0-4 before step 5's
    // cell.
    size_t cell = row1 + 2 + 16 + 3 + 5; // steps 0-4 are empty cells
    EXPECT_EQ(at(cell), std::make_pair(5 + 26 * 5, 70));
    EXPECT_EQ(at(cell + 1), std::make_pair(5 + 26 * 5 + 11, 70 + 25)) << "value bar downward from the middle";
    EXPECT_EQ(d[cell + 1].srcBottom - d[cell + 1].srcTop, 6);
    const int x0 = 5 + 26 * 5;
    EXPECT_EQ(at(cell + 2), std::make_pair(x0 + 2, 110)) << "minus";
    EXPECT_EQ(at(cell + 3), std::make_pair(x0 + 6, 110)) << "5";
    EXPECT_EQ(at(cell + 4), std::make_pair(x0 + 10, 110)) << "0, after the 4-pixel 5";
    // The total is row 0's 77 elements, row 1's 41 (21 header pieces, 15 empty cells and 5 pieces
    // for step 5), two further rows of 19 each, and the terminator.
    EXPECT_EQ(d.size(), size_t(77 + 41 + 19 + 19 + 1));

    e.cmd(MonoStepSequencer::ClearLane, 0, 0);
    EXPECT_GT(*static_cast<const int32_t*>(e.part->getProperty(zel::fourCC("redr"), &size)), before);
}

// While stopped, the playhead list is only its -1 terminator. After 12000 frames, lane 1 is past
// step 2 (11025), and the list shows the cell of step 3, the next step already scheduled.
TEST(MonoStepEditor, PlayheadList)
{
    Editor e;
    EXPECT_EQ(e.list("ele2").front().srcLeft, -1) << "stopped";
    e.h.at(midi(0, 0x90, 36, 100));
    e.h.run(12000, 64); // lane 1 at step 2
    const std::vector<DisplayElement> p = e.list("ele2");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(std::make_pair(p[0].x, p[0].y), std::make_pair(5 + 26 * 3, 17)) << "the next step is scheduled";
    // A second read with no new step gives a first element with srcLeft -2. list() stops there, so
    // only that element comes back.
    EXPECT_EQ(e.list("ele2").front().srcLeft, -2) << "unchanged";
    e.h.run(20000, 64);
    EXPECT_GE(e.list("ele2").front().srcLeft, 0);
}

// CADi is five int32 values (20 bytes). slA menus list the instruments, and slB menus list either
// octaves or, once an instrument is chosen, that instrument's parameters.
TEST(MonoStepEditor, LaneMenusAndTargets)
{
    Editor e;
    int32_t size = 0;
    const auto* cadi = static_cast<const int32_t*>(e.part->getProperty(zel::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(cadi, cadi + 5), (std::vector<int32_t>{0, 0, 1, 1, 2}));
    EXPECT_EQ(names(*e.menu("slA1")), (std::vector<std::string>{"Electric Piano", "Bass Synth", "Drum Module"}));
    EXPECT_EQ(names(*e.menu("slB1")), (std::vector<std::string>{"C0", "C1", "C2", "C3", "C4", "C5"}));
    int32_t one = 1;
    EXPECT_TRUE(e.part->setProperty(zel::fourCC("slA2"), &one, 4));
    EXPECT_EQ(e.menu("slA2")->selected, 1);
    EXPECT_EQ(names(*e.menu("slB2")), (std::vector<std::string>{"Prm 1", "Prm 2", "Prm 3"}));
    int32_t two = 2;
    EXPECT_TRUE(e.part->setProperty(zel::fourCC("slB4"), &two, 4));
    EXPECT_EQ(e.menu("slB4")->selected, 2);
    // The asserted indices show the slA choice of lane 2 at CurOutputs[2] and the slB choice of
    // lane 4 at CurOutputs[7], two words per lane.
    const auto* targets = static_cast<const int32_t*>(e.part->getProperty(MP::CurOutputs, &size));
    EXPECT_EQ(targets[2], 1);
    EXPECT_EQ(targets[7], 2);
    e.h.run(64, 64);
    EXPECT_EQ(of(received(e.h), 0xB0), (Notes{{0, 0x7B}})) << "a target change sends all notes off once";
    // A two-byte block for a four-byte menu choice is refused, as is a four-byte block for
    // property 61.
    EXPECT_FALSE(e.part->setProperty(zel::fourCC("slA1"), &one, 2));
    EXPECT_FALSE(e.part->setProperty(61, &one, 4)) << "a target menu block is 528900 bytes";
}

// The press at x 470 in row 0 hits no zone but selects lane 1 for the lane commands that follow.
TEST(MonoStepEditor, ClipboardCommands)
{
    Editor e;
    const MonoPattern original = e.pattern();
    auto same = [&](const MonoPattern& p) { return std::memcmp(&p, &original, sizeof original) == 0; };
    e.cmd(MonoStepSequencer::Press, 470, 5); // row 0, no zone
    e.cmd(MonoStepSequencer::CopyLane, 0, 0);
    // Clearing turns the steps off but keeps the lane header, such as the loop end of 16. Pasting
    // then restores the lane byte for byte.
    e.cmd(MonoStepSequencer::ClearLane, 0, 0);
    EXPECT_EQ(e.lane(0).steps[0].flags, 0);
    EXPECT_EQ(e.lane(0).end, 16) << "the header stays";
    e.cmd(MonoStepSequencer::PasteLane, 0, 0);
    EXPECT_TRUE(same(e.pattern()));
    e.cmd(MonoStepSequencer::CopyPattern, 0, 0);
    e.cmd(MonoStepSequencer::ClearPattern, 0, 0);
    for (const MonoLane& l : e.pattern().lanes)
        EXPECT_EQ(l.enabled, 0);
    e.cmd(MonoStepSequencer::PastePattern, 0, 0);
    EXPECT_TRUE(same(e.pattern()));
    e.cmd(MonoStepSequencer::ClearPattern, 0, 0);
    // After the whole pattern is cleared, RestoreLane brings back lane 1 as it was, including its
    // enabled flag. RestorePattern does the same for every lane.
    e.cmd(MonoStepSequencer::RestoreLane, 0, 0);
    const MonoPattern restored = e.pattern();
    EXPECT_EQ(std::memcmp(&restored.lanes[0], &original.lanes[0], sizeof original.lanes[0]), 0) << "lane 1 restored";
    EXPECT_EQ(e.pattern().lanes[0].enabled, 1);
    e.cmd(MonoStepSequencer::ClearPattern, 0, 0);
    e.cmd(MonoStepSequencer::RestorePattern, 0, 0);
    EXPECT_TRUE(same(e.pattern()));
}

// Each row is a raw command word with its coordinates. After every row, the pattern must match the
// original byte for byte. Coordinates outside the cells and unknown command numbers such as -7 and
// 1000 are among them.
TEST(MonoStepEditor, CommandsOutOfRangeChangeNothing)
{
    Editor e;
    const MonoPattern original = e.pattern();
    const int32_t commands[][3] = {
        {3, -100, -100}, {3, 100000, 100000}, {18, 1, 0}, {3, 415, 30}, {2, 0, 100000}, {1, -5000, 5},
        {4, 0, 0},       {9, 5, 5},           {19, 0, 0},  {-7, 0, 0},     {1000, 1, 1},  {3, 423, 1000},
    };
    for (const auto& c : commands) {
        e.cmd(c[0], c[1], c[2]);
        const MonoPattern now = e.pattern();
        EXPECT_EQ(std::memcmp(&now, &original, sizeof original), 0) << c[0] << " " << c[1] << " " << c[2];
    }
    EXPECT_EQ(e.part->getParameterDescriptor(MP::ViewLane)->type->getIndex(e.part->getParameter(MP::ViewLane)), 4)
        << "a press far below the lane map scrolls to the last lanes";
    // An eight-byte block for property 60 is refused.
    EXPECT_FALSE(e.part->setProperty(60, commands[0], 8));
}

} // namespace monostep_editor_test
