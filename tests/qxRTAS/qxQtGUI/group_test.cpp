// Button groups: which buttons they take, ids, the selected id, clicks by
// id and the painted group's value.

#include "PainterFixtures.h"
#include "ToolkitApplication.h"
#include "qxButtonGroup.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace group_test {

using namespace toolkittest;

namespace {

class Group : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so repaints scheduled by the test are handled while
    // the group and its buttons still exist.
    ~Group() override { RepaintScheduler::flushRepaints(); }
    qxApplication& app = toolkitApplication();
    qxButtonGroup group;
};

TEST_F(Group, OnlyExclusiveButtonsAreTakenIn)
{
    EXPECT_FALSE(group.isExclusive());
    EXPECT_TRUE(group.isRadioButtonExclusive());
    QPushButton push(&group);
    qxRadioButton radio(&group);
    struct Case {
        bool exclusive, radioExclusive;
        bool takesPush, takesRadio;
    };
    // Push buttons are expected to be taken only by an exclusive group, and radio buttons by a
    // group that is exclusive or radio-exclusive. insert returns the requested id when it takes
    // the button.
    const Case cases[] = {
        {false, false, false, false},
        {false, true, false, true},
        {true, false, true, true},
        {true, true, true, true},
    };
    for (const Case& c : cases) {
        group.setExclusive(c.exclusive);
        group.setRadioButtonExclusive(c.radioExclusive);
        EXPECT_EQ(group.insert(&push, 4) == 4, c.takesPush) << c.exclusive << c.radioExclusive;
        EXPECT_EQ(group.insert(&radio, 5) == 5, c.takesRadio) << c.exclusive << c.radioExclusive;
        EXPECT_EQ(group.count(), int(c.takesPush) + int(c.takesRadio));
        // Removing both buttons after each case keeps the count at zero for the next row.
        group.remove(&push);
        group.remove(&radio);
        EXPECT_EQ(group.count(), 0);
    }
    std::vector<int> clicks;
    QObject::connect(&group, &qxButtonGroupBase::clicked, [&](int id) { clicks.push_back(id); });
    group.setExclusive(false);
    group.setRadioButtonExclusive(false);
    // With both flags off, the push button is refused, as in the first row, so its click must not
    // reach the group.
    group.insert(&push, 1);
    push.click();
    EXPECT_TRUE(clicks.empty()) << "a refused button is not connected";
}

TEST_F(Group, FreeIdsAndDesignerIds)
{
    group.setExclusive(true);
    std::vector<std::unique_ptr<QPushButton>> buttons;
    std::vector<int> ids;
    // -1 asks for the lowest free id and 5 is taken as given, so the ids come out 0, 1, 5, 2, 3,
    // 4.
    for (int wanted : {-1, -1, 5, -1, -1, -1}) {
        buttons.push_back(std::make_unique<QPushButton>(&group));
        ids.push_back(group.insert(buttons.back().get(), wanted));
    }
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 5, 2, 3, 4}));
    EXPECT_EQ(group.count(), 6) << "no button replaced another";

    qxRadioButton radio(&group);
    // Setting the id on a radio button inside the group inserts it. Setting it again moves it from
    // 9 to 7 without a second entry, so the count is 7.
    radio.setButtonGroupId(9);
    EXPECT_EQ(radio.buttonGroupId(), 9);
    radio.setButtonGroupId(7);
    EXPECT_EQ(radio.buttonGroupId(), 7);
    EXPECT_EQ(group.id(&radio), 7);
    EXPECT_EQ(group.count(), 7);
    QWidget elsewhere;
    qxRadioButton loose(&elsewhere);
    // A radio button whose parent is not a group keeps -1.
    loose.setButtonGroupId(3);
    EXPECT_EQ(loose.buttonGroupId(), -1);
}

TEST_F(Group, SelectedIdNeedsExactlyOneCheckedButton)
{
    group.setExclusive(true);
    QPushButton a(&group), b(&group), c(&group);
    for (QPushButton* x : {&a, &b})
        x->setCheckable(true);
    group.insert(&a, 0);
    group.insert(&b, 1);
    group.insert(&c, 2);
    EXPECT_EQ(group.selectedId(), -1);
    // selectedId is -1 unless exactly one button is checked. setButton and the selectedId property
    // both check the button with the given id.
    group.setButton(1);
    EXPECT_EQ(group.selectedId(), 1);
    // Goes through the Qt property system instead of a direct call.
    group.setProperty("selectedId", 0);
    EXPECT_EQ(group.selectedId(), 0);
    EXPECT_FALSE(b.isChecked()) << "exclusive";
    group.setExclusive(false);
    group.setRadioButtonExclusive(false);
    b.setChecked(true);
    EXPECT_EQ(group.selectedId(), -1) << "two checked";
    // c is not checkable and a and b stay checked, so the id stays -1.
    group.setButton(2); // not checkable
    EXPECT_EQ(group.selectedId(), -1);
}

TEST_F(Group, AnUnknownIdOnlyRepaintsTheButtons)
{
    group.setExclusive(true);
    group.resize(100, 30);
    qxPushButton a(&group), b(&group);
    a.setCheckable(true);
    b.setCheckable(true);
    group.insert(&a, 0);
    group.insert(&b, 1);
    a.updateCache();
    b.updateCache();
    // Clearing invalid after updateCache ensures that the true values checked below come from
    // setButton.
    a.invalid = b.invalid = false;
    // Id 7 matches no button: both buttons are unchecked and marked for repainting.
    group.setButton(7);
    EXPECT_FALSE(a.isChecked());
    EXPECT_FALSE(b.isChecked());
    EXPECT_TRUE(a.invalid);
    EXPECT_TRUE(b.invalid);
}

TEST_F(Group, PressesReleasesAndClicksAreReportedById)
{
    group.setExclusive(true);
    QPushButton a(&group);
    group.insert(&a, 3);
    std::vector<std::string> seen;
    QObject::connect(&group, &qxButtonGroupBase::pressed, [&](int id) { seen.push_back("pressed " + std::to_string(id)); });
    QObject::connect(&group, &qxButtonGroupBase::released, [&](int id) { seen.push_back("released " + std::to_string(id)); });
    QObject::connect(&group, &qxButtonGroupBase::clicked, [&](int id) { seen.push_back("clicked " + std::to_string(id)); });
    a.click();
    EXPECT_EQ(seen, (std::vector<std::string>{"pressed 3", "released 3", "clicked 3"}));
}

TEST_F(Group, AClickedChildSetsThePositionAndEmitsTheValue)
{
    group.setExclusive(true);
    QPushButton buttons[4];
    for (int i = 0; i < 4; ++i) {
        buttons[i].setParent(&group);
        group.insert(&buttons[i], i);
    }
    std::vector<double> values;
    std::vector<int> positions;
    QObject::connect(&group, &qxButtonGroup::valueChanged, [&](double v) { values.push_back(v); });
    QObject::connect(&group, &qxButtonGroup::positionChanged, [&](int p) { positions.push_back(p); });
    // With emitValue off, a child click emits no valueChanged.
    group.childButtonClicked(2);
    EXPECT_TRUE(values.empty()) << "emitValue is off";
    group.setEmitValue(true);
    group.childButtonClicked(2);
    EXPECT_EQ(group.getPosition(), 2);
    ASSERT_EQ(values.size(), 1u);
    // The value is the position over the last position: position 2 of 0 to 3 gives 2/3. Setting
    // 0.9 gives 0.9 × 3 = 2.7, which becomes position 3, and the value then reads 3/3 = 1.0.
    EXPECT_DOUBLE_EQ(values[0], 2.0 / 3);
    EXPECT_EQ(positions, std::vector<int>{2});
    group.setValue(0.9);
    EXPECT_EQ(group.getPosition(), 3);
    EXPECT_EQ(group.value(), 1.0);
}

TEST_F(Group, SentLayerTextsAreClamped)
{
    for (int i = 0; i < 8; ++i)
        group.layers[i].text = QString("layer%1").arg(i);
    std::vector<QString> sent;
    QObject::connect(&group, &qxButtonGroup::sendRenderDataString, [&](QString s) { sent.push_back(s); });
    // 12 is clamped to the last layer, 7, and -1 to layer 0. true converts to 1.
    group.sendRenderDataState(12);
    group.sendRenderDataState(-1);
    group.sendRenderDataState(true);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], group.layers[7].toString());
    EXPECT_EQ(sent[1], group.layers[0].toString());
    EXPECT_EQ(sent[2], group.layers[1].toString());
}

} // namespace

} // namespace group_test
