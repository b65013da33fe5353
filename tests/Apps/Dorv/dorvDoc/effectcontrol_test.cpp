// The effect parameter control: a stream of values of one parameter runs
// in one titled group, another parameter or effect ends it, groups end on
// the manager that opened them, and failing group calls are logged.

#include <gtest/gtest.h>

#include "Doc/CommandManager.h"
#include "Doc/GroupCommands.h"
#include "doctestsupport.h"
#include "dorvDoc/EffectStackControl.h"
#include "dorvDoc/EffectStackDoc.h"
#include "dorvDoc/ProgramDocCommands.h"

namespace effectcontrol_test {

using namespace dorvtest;

namespace {

// Four parameters, indexes 0 to 3, all starting at 0. Group titles use their names: index 2 is
// "mix" and index 3 is "width". An index such as 7 lies outside the effect.
const QByteArray kParams = "<Effect><Name>Delay</Name>"
                           "<Param><idx>0</idx><value>0</value><name>time</name></Param>"
                           "<Param><idx>1</idx><value>0</value><name>feedback</name></Param>"
                           "<Param><idx>2</idx><value>0</value><name>mix</name></Param>"
                           "<Param><idx>3</idx><value>0</value><name>width</name></Param></Effect>";

// A manager that can refuse group starts and ends (as its executeCommand
// override answers), and counts the commands it is given.
class ScriptedManager : public CommandManager {
public:
    // Every command is counted before any refusal. A refused group command returns NotSupported
    // without calling the base class, so it neither reaches the undo stack nor changes
    // _groupDepth.
    ErrorCode executeCommand(std::unique_ptr<Command> command) override
    {
        ++calls;
        // Only group starts and ends can be refused; parameter commands always go through to the
        // base class.
        if (refuseStart && dynamic_cast<StartGroupCommand*>(command.get()))
            return Err::NotSupported;
        if (refuseEnd && dynamic_cast<EndGroupCommand*>(command.get()))
            return Err::NotSupported;
        return CommandManager::executeCommand(std::move(command));
    }
    // "S<title>", "E", "<effect name>.<index>=<value>".
    std::string stack() const
    {
        std::string out;
        // Walks _undoStack in the order the container holds it. In every test the group start
        // comes out first.
        for (const auto& command : _undoStack) {
            if (!out.empty())
                out += ' ';
            // A command of any other kind adds only the separating space.
            if (auto* start = dynamic_cast<StartGroupCommand*>(command.get()))
                out += "S<" + start->_name.toStdString() + ">";
            else if (dynamic_cast<EndGroupCommand*>(command.get()))
                out += "E";
            else if (auto* set = dynamic_cast<setEffectParamCommand*>(command.get()))
                out += set->Doc()->name.toStdString() + "." + std::to_string(set->Idx()) + "=" +
                       QByteArray::number(set->_value).toStdString();
        }
        return out;
    }
    // calls includes refused commands. The two flags affect only calls made after they are set.
    int calls = 0;
    bool refuseStart = false;
    bool refuseEnd = false;
};

// Each test gets a fresh stack holding two effects, A at index 0 and B at index 1. Both are read
// from kParams. No manager is bound until a test calls bind().
class EffectControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each effect is read on its own, so A and B keep separate parameter sets. The name
        // assigned after reading replaces the "Delay" from the XML.
        for (const char* name : {"A", "B"}) {
            ref_ptr<EffectDoc> effect = readNew<EffectDoc>(kParams);
            effect->name = name;
            // Inserting at EffectCount appends, which keeps A before B.
            ASSERT_EQ(stack->insertEffect(stack->EffectCount(), effect), 0);
        }
        a = stack->Effects().at(0);
        b = stack->Effects().at(1);
        // Gives the two effects different uid words as well as different names.
        a->uid.w0 = 0xa;
        b->uid.w0 = 0xb;
    }
    // The stack's control holds a reference to the stack (refCount 2 in the stack tests), so the
    // fixture lets it go here.
    void TearDown() override { stack->release(); }
    // Until this is called, CmdMgr is null and setEffectParam changes nothing.
    void bind() { stack->setCommandManager(&manager); }
    // group defaults to true: each call opens a group for its parameter or continues the one
    // already open.
    ErrorCode set(const ref_ptr<EffectDoc>& effect, int32_t index, float value, bool group = true)
    {
        return control()->setEffectParam(effect, index, value, group);
    }
    // Reached through effect A; once bound, it is the stack's own control (checked below).
    EffectControl* control() { return a->control(); }

    ref_ptr<EffectStackDoc> stack{new EffectStackDoc};
    ref_ptr<EffectDoc> a;
    ref_ptr<EffectDoc> b;
    ScriptedManager manager;
};

// With no manager the call still returns 0, but the value stays 0 and no group opens.
TEST_F(EffectControlTest, WithoutAManagerNothingHappens)
{
    EXPECT_EQ(stack->control()->CmdMgr(), nullptr);
    EXPECT_EQ(stack->control()->setEffectParam(a, 2, 0.5f, true), 0);
    EXPECT_EQ(a->params[2].value, 0.0f);
    EXPECT_FALSE(stack->control()->hasOpenGroup());
}

// The three values become one start and one value command that holds the latest 0.75. The group
// stays open (depth 1) until closeEffectParamGroup appends its end.
TEST_F(EffectControlTest, AStreamOfOneParameterRunsInOneGroupThatOneUndoTakesBack)
{
    bind();
    ASSERT_EQ(control(), stack->control());
    for (float v : {0.25f, 0.5f, 0.75f})
        ASSERT_EQ(set(a, 2, v), 0);
    EXPECT_EQ(a->params[2].value, 0.75f);
    EXPECT_EQ(manager.stack(), "S<setting parameter A mix> A.2=0.75");
    EXPECT_EQ(manager._groupDepth, 1);
    ASSERT_EQ(control()->closeEffectParamGroup(), 0);
    EXPECT_EQ(manager._groupDepth, 0);
    EXPECT_EQ(manager.stack(), "S<setting parameter A mix> A.2=0.75 E");
    // Undoing the group (its end, the merged value, its start).
    while (!manager._undoStack.empty())
        ASSERT_EQ(manager._undoSingle(), 0);
    // Undoing the merged command restores 0, not 0.5 or 0.25, so it keeps the value from before
    // the first set.
    EXPECT_EQ(a->params[2].value, 0.0f);
}

// Moving to index 3 closes A's "mix" group before opening "width". Moving to effect B closes that
// group in turn. The last group is left open.
TEST_F(EffectControlTest, AnotherParameterOrEffectEndsTheGroupFirst)
{
    bind();
    ASSERT_EQ(set(a, 2, 0.5f), 0);
    ASSERT_EQ(set(a, 3, 0.5f), 0);
    ASSERT_EQ(set(b, 3, 0.25f), 0);
    EXPECT_EQ(manager.stack(), "S<setting parameter A mix> A.2=0.5 E S<setting parameter A width> A.3=0.5 E "
                               "S<setting parameter B width> B.3=0.25");
}

// With group false, a value for the open group's parameter is merged into that group. A value for
// another parameter first closes the group and then runs alone, outside any group.
TEST_F(EffectControlTest, WithoutGroupAValueJoinsTheOpenGroupOfItsParameterOrRunsOutside)
{
    bind();
    ASSERT_EQ(set(a, 2, 0.5f), 0);
    ASSERT_EQ(set(a, 2, 0.25f, false), 0); // inside, merged
    EXPECT_EQ(manager.stack(), "S<setting parameter A mix> A.2=0.25");
    ASSERT_EQ(set(a, 1, 0.75f, false), 0);
    EXPECT_EQ(manager.stack(), "S<setting parameter A mix> A.2=0.25 E A.1=0.75");
    EXPECT_FALSE(control()->hasOpenGroup());
    EXPECT_EQ(manager._groupDepth, 0);
}

// Closing when nothing is open returns 0 and sends the manager nothing (calls stays 0). Trying to
// open a second group while one is open is refused and leaves the stack as it was.
TEST_F(EffectControlTest, OpeningWhileAGroupIsOpenIsRefusedAndClosingNoneCallsNothing)
{
    bind();
    EXPECT_EQ(control()->closeEffectParamGroup(), 0);
    EXPECT_EQ(manager.calls, 0);
    ASSERT_EQ(set(a, 2, 0.5f), 0);
    setEffectParamCommand other(b, 1, 0.5f);
    EXPECT_EQ(control()->_openEffectParamGroup(&other), Err::InvalidArgument);
    EXPECT_EQ(manager.stack(), "S<setting parameter A mix> A.2=0.5");
    EXPECT_EQ(manager._groupDepth, 1);
}

// Index 7 is past the four parameters. The group start still runs first, with an empty parameter
// name in its title. The effect then refuses the value, and the group stays open.
TEST_F(EffectControlTest, AValueTheEffectRefusesLeavesItsGroupOpen)
{
    bind();
    EXPECT_EQ(set(a, 7, 0.5f), Err::InvalidArgument);
    EXPECT_EQ(manager.stack(), "S<setting parameter A >");
    EXPECT_TRUE(control()->hasOpenGroup());
}

// Each failure is logged twice: first by the call that failed, then by its caller. The rc in each
// message is the code the refusing manager returned.
TEST_F(EffectControlTest, FailingGroupCallsAreLoggedAndPassedOn)
{
    bind();
    const std::string source = "Apps/Dorv/src/dorvDoc/EffectStackControl";
    {
        FailureLog failures;
        // With the start refused, the value is never set and the control records no open group.
        manager.refuseStart = true;
        EXPECT_EQ(set(a, 2, 0.5f), Err::NotSupported);
        EXPECT_EQ(a->params[2].value, 0.0f);
        EXPECT_FALSE(control()->hasOpenGroup());
        EXPECT_EQ(failures.messages(),
                  (std::vector<std::string>{
                      source + "(62):EffectControl::_openEffectParamGroup(): CmdMgr()->startGroup( "
                               "QObject::tr(\"setting parameter %1 %2\") .arg( ecmd->Doc()->Name() ) .arg( "
                               "ecmd->Doc()->GetParamName( ecmd->Idx() ) ) ) fails with rc=-996",
                      source + "(50):EffectControl::setEffectParam(): _openEffectParamGroup( ecmd ) fails with "
                               "rc=-996"}));
    }
    {
        FailureLog failures;
        manager.refuseStart = false;
        // Opens a group for index 2. Setting index 3 must close it first, and the refused end
        // makes setEffectParam return before index 3 changes.
        ASSERT_EQ(set(a, 2, 0.5f), 0);
        manager.refuseEnd = true;
        EXPECT_EQ(set(a, 3, 0.5f), Err::NotSupported);
        EXPECT_EQ(a->params[3].value, 0.0f);
        EXPECT_EQ(failures.messages(),
                  (std::vector<std::string>{
                      source + "(76):EffectControl::closeEffectParamGroup(): CmdMgr()->endGroup() fails with rc=-996",
                      source + "(48):EffectControl::setEffectParam(): closeEffectParamGroup() fails with rc=-996"}));
        // The control forgot the group; the manager keeps it open.
        EXPECT_FALSE(control()->hasOpenGroup());
        // The control and the manager now disagree: the control has dropped the group, while the
        // manager still counts it as open.
        EXPECT_EQ(manager._groupDepth, 1);
    }
}

// A control that loses its manager while a group is open ends that group
// on the manager that opened it.
TEST_F(EffectControlTest, AGroupEndsOnItsManagerWhenTheControlLosesIt)
{
    bind();
    ASSERT_EQ(set(a, 2, 0.5f), 0);
    ScriptedManager other;
    // Binding another manager ends the open group on the old one (depth back to 0, "E" appended).
    // The next set then opens a new group on the new manager.
    stack->setCommandManager(&other);
    EXPECT_EQ(manager._groupDepth, 0);
    EXPECT_EQ(manager.stack(), "S<setting parameter A mix> A.2=0.5 E");
    ASSERT_EQ(set(a, 2, 0.25f), 0);
    EXPECT_EQ(other.stack(), "S<setting parameter A mix> A.2=0.25");

    // Unbinding ends the group on the manager that opened it. Afterwards setEffectParam returns 0
    // and changes nothing.
    stack->setCommandManager(nullptr);
    EXPECT_EQ(other._groupDepth, 0);
    EXPECT_EQ(other.stack(), "S<setting parameter A mix> A.2=0.25 E");
    EXPECT_EQ(set(a, 2, 0.75f), 0); // unbound: nothing happens
    EXPECT_EQ(a->params[2].value, 0.25f);
}

} // namespace

} // namespace effectcontrol_test
