/*
 * Checks CTessalineMidiLearn, which fills a QMenu for one parameter row of a DSP and exposes each
 * menu action as an Action attribute named by its text. The fixture learns assignments by starting
 * a learn, sending a CC and folding it in, then builds a menu and triggers actions by name. What
 * the menu offers depends on whether the row has an assignment, on the last field of its parameter
 * descriptor, and on whether assignments exist at all. The range actions edit the min and max of
 * the first assignment.
 */
#include "EditorFixtures.h"
#include "TessalineMidiLearn.h"
#include "ToolkitApplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

namespace midilearn_test {

namespace {

using namespace editortest;
using toolkittest::kAmount;

// A menu entry as its text and enabled state; the defaulted == lets whole menus be compared in one
// EXPECT.
struct Item {
    std::string text;
    bool enabled;
    bool operator==(const Item&) const = default;
};

std::vector<Item> itemsOf(const QMenu& menu)
{
    std::vector<Item> out;
    for (QAction* a : menu.actions())
        out.push_back({a->isSeparator() ? std::string("--") : a->text().toStdString(), a->isEnabled()});
    return out;
}

// The application exists before the fixture's widgets.
struct WithApplication {
    WithApplication() { toolkittest::toolkitApplication(); }
};

// WithApplication is a base, and bases are built before data members, so the application exists
// before rig, root and menu.
class MidiLearnTest : public ::testing::Test, private WithApplication {
protected:

    // Learns (dsp, row) on controller cc.
    void learn(int32_t row, uint8_t cc)
    {
        // foldLearned after the CC commits the learn into the assignments, so findFirst can see
        // it.
        rig.assignments->startLearn(new CTessalineAssignment(rig.dsp, row, -1), false);
        control(cc, 0);
        rig.assignments->foldLearned();
    }
    void control(uint8_t cc, uint8_t value)
    {
        // 0xB0 is a control change on channel 1, and cc is its controller number.
        const uint8_t m[3] = {0xB0, cc, value};
        rig.assignments->midiEvent(m, 0, 0);
    }
    std::unique_ptr<CTessalineMidiLearn> menuFor(int32_t row)
    {
        // root becomes the learn object's parent node, and the menu is cleared first so only this
        // row's items remain.
        auto learnMenu = std::make_unique<CTessalineMidiLearn>(&root, rig.dsp, rig.assignments, row);
        menu.clear();
        learnMenu->fillMenu(&menu);
        // Returned to the caller, who keeps it alive while its actions are triggered.
        return learnMenu;
    }
    bool trigger(CTessalineMidiLearn& m, const char* name)
    {
        // Finds the action by its menu text and returns its trigger result, which is false for a
        // disabled action.
        return static_cast<Action*>(m.getAttribute(name))->trigger();
    }

    EditorRig rig;
    zel::Node root;
    QMenu menu;
};

TEST_F(MidiLearnTest, UnassignedParameterOffersOnlyTheLearn)
{
    auto m = menuFor(kAmount);
    EXPECT_EQ(itemsOf(menu), (std::vector<Item>{{"Amount", false},
                                                {"--", true},
                                                {"Learn MIDI CC", true},
                                                {"Forget MIDI CC", false},
                                                {"Set Min", false},
                                                {"Set Max", false},
                                                {"Invert Range", false}}));
    EXPECT_EQ(m->getParent(), &root);
}

TEST_F(MidiLearnTest, AssignedParameterNamesItsController)
{
    learn(kAmount, 74);
    auto m = menuFor(kAmount);
    const auto items = itemsOf(menu);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[3], (Item{"Forget MIDI CC 74", true}));
    EXPECT_EQ(items[4], (Item{"Set Min", true}));
    EXPECT_EQ(items[6], (Item{"Invert Range", true}));
}

TEST_F(MidiLearnTest, ParametersFlaggedOneOrThreeGetNoMenu)
{
    // Last field of each row: 1 and 3 give no menu, while 2 gives the full one.
    static const qxParameterDescriptor rows[] = {{0, "A", 0, 0.0f, "A", nullptr, nullptr, 1},
                                                 {1, "B", 0, 0.0f, "B", nullptr, nullptr, 3},
                                                 {2, "C", 0, 0.0f, "C", nullptr, nullptr, 2}};
    class FlaggedDSP : public toolkittest::TestDSP {
    public:
        FlaggedDSP() : TestDSP("Flagged") {}
        // Rows past 2 have no descriptor, so row 5 gets no menu either.
        const qxParameterDescriptor* getParameterDescriptor(int32_t i) override { return i < 3 ? &rows[i] : nullptr; }
    } flagged;
    for (int32_t row : {0, 1, 5}) {
        CTessalineMidiLearn m(&root, &flagged, rig.assignments, row);
        menu.clear();
        m.fillMenu(&menu);
        EXPECT_TRUE(menu.actions().isEmpty()) << row;
    }
    CTessalineMidiLearn m(&root, &flagged, rig.assignments, 2);
    m.fillMenu(&menu);
    EXPECT_EQ(menu.actions().size(), 7);
}

TEST_F(MidiLearnTest, SetMaxTakesTheCurrentValue)
{
    learn(kAmount, 20);
    // 0.8 is the value Set Max copies into the assignment.
    rig.dsp->setParameter(kAmount, 0.8f);
    auto m = menuFor(kAmount);
    EXPECT_TRUE(trigger(*m, "Set Max"));
    EXPECT_TRUE(rig.assignments->isChanged());
    rig.dsp->setParameter(kAmount, 0.0f);
    control(20, 127);
    // CC 127 now maps to the new max of 0.8, and CC 0 still maps to the min of 0.
    EXPECT_FLOAT_EQ(rig.dsp->getParameter(kAmount), 0.8f);
    control(20, 0);
    EXPECT_FLOAT_EQ(rig.dsp->getParameter(kAmount), 0.0f);
}

TEST_F(MidiLearnTest, InvertTwiceRestoresTheRange)
{
    learn(kAmount, 20);
    rig.dsp->setParameter(kAmount, 0.25f);
    auto m = menuFor(kAmount);
    // Set Min copies 0.25 as min with max left at 1.0, and inverting swaps the two.
    trigger(*m, "Set Min");
    trigger(*m, "Invert Range");
    const CTessalineAssignment* a = rig.assignments->findFirst(rig.dsp, kAmount, nullptr);
    EXPECT_FLOAT_EQ(a->min, 1.0f);
    EXPECT_FLOAT_EQ(a->max, 0.25f);
    trigger(*m, "Invert Range");
    a = rig.assignments->findFirst(rig.dsp, kAmount, nullptr);
    EXPECT_FLOAT_EQ(a->min, 0.25f);
    EXPECT_FLOAT_EQ(a->max, 1.0f);
}

TEST_F(MidiLearnTest, ForgetRemovesTheFirstAssignmentOnly)
{
    learn(kAmount, 20);
    learn(kAmount, 30);
    auto m = menuFor(kAmount);
    EXPECT_EQ(itemsOf(menu)[3].text, "Forget MIDI CC 20");
    // The first assignment found is CC 20, so only it goes and CC 30 stays.
    EXPECT_TRUE(trigger(*m, "Forget MIDI CC 20"));
    int slot = -1;
    EXPECT_NE(rig.assignments->findFirst(rig.dsp, kAmount, &slot), nullptr);
    EXPECT_EQ(slot, 30);
}

TEST_F(MidiLearnTest, RangeActionsWithoutAnAssignmentChangeNothing)
{
    // Disabled from the start: refused.
    auto m = menuFor(kAmount);
    for (const char* name : {"Set Min", "Set Max", "Invert Range"})
        EXPECT_FALSE(trigger(*m, name)) << name;
    EXPECT_FALSE(rig.assignments->isChanged());

    // Gone after the menu was made: accepted, nothing changes.
    learn(kAmount, 20);
    auto later = menuFor(kAmount);
    // The assignment vanishes after the menu enabled its actions; they then run but find nothing
    // to change.
    rig.assignments->clear();
    rig.assignments->setChanged(false);
    for (const char* name : {"Set Min", "Set Max", "Invert Range"})
        EXPECT_TRUE(trigger(*later, name)) << name;
    EXPECT_FALSE(rig.assignments->isChanged());
    EXPECT_EQ(rig.assignments->findFirst(rig.dsp, kAmount, nullptr), nullptr);
}

TEST_F(MidiLearnTest, TwoLearnsKeepTheSecond)
{
    auto amount = menuFor(kAmount);
    auto level = menuFor(toolkittest::kLevel);
    EXPECT_TRUE(trigger(*amount, "Learn MIDI CC"));
    EXPECT_TRUE(trigger(*level, "Learn MIDI CC"));
    // The second learn replaces the first, so the next CC goes only to Level.
    EXPECT_TRUE(rig.assignments->isReplaceOnLearn());
    control(40, 127);
    rig.assignments->foldLearned();
    EXPECT_EQ(rig.assignments->findFirst(rig.dsp, kAmount, nullptr), nullptr);
    int slot = -1;
    EXPECT_NE(rig.assignments->findFirst(rig.dsp, toolkittest::kLevel, &slot), nullptr);
    EXPECT_EQ(slot, 40);
}

TEST_F(MidiLearnTest, WithoutAssignmentsEverythingIsDisabled)
{
    CTessalineMidiLearn m(&root, rig.dsp, nullptr, kAmount);
    m.fillMenu(&menu);
    for (const Item& i : itemsOf(menu)) {
        if (i.text != "--") {
            EXPECT_FALSE(i.enabled) << i.text;
        }
    }
    // Learn is refused as well when there are no assignments.
    EXPECT_FALSE(static_cast<Action*>(m.getAttribute("Learn MIDI CC"))->trigger());
}

} // namespace

} // namespace midilearn_test
