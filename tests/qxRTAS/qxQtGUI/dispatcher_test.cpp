// Binding by target text, refreshes from the DSP, gestures to the router,
// user and idle notifications, and unbinding.

#include "ParameterConnection.h"
#include "Q2ObserverChain.h"
#include "ToolkitFixtures.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dispatcher_test {

using namespace toolkittest;

namespace {

// Signal names of the recorded emissions, in order.
std::vector<std::string> names(const std::vector<Emitted>& emitted)
{
    std::vector<std::string> out;
    for (const Emitted& e : emitted)
        out.push_back(e.signal);
    return out;
}

// Keeps only the recorded emissions of one signal.
std::vector<Emitted> only(const std::vector<Emitted>& emitted, const std::string& signal)
{
    std::vector<Emitted> out;
    for (const Emitted& e : emitted)
        if (e.signal == signal)
            out.push_back(e);
    return out;
}

// Converts to the interface type the emissions record, so pointer comparisons use the same base.
zelPlugin::IDSPInterface* iface(qxDSP* dsp) { return dsp; }

class DispatcherTest : public ::testing::Test {
protected:
    bool bind(QObject* widget, const char* target) { return rig.dispatcher->canConnect(widget, target); }
    Rig rig;
};

// Ids made only of digits read as numbers; other ids use at most four characters as a
// four-character code, and shorter ones are padded.
TEST_F(DispatcherTest, NotificationIdsReadAsNumbersOrFourCharacterCodes)
{
    struct Case {
        const char* id;
        bool bound;
        int32_t expected;
    };
    const Case cases[] = {
        {"3000", true, 3000},
        {"0003", true, 3}, // equal length: the number wins
        {"123456", true, 123456},
        {"mute", true, int32_t(zel::fourCC("mute"))},
        {"12ab", true, int32_t(zel::fourCC("12ab"))},
        {"abcde", true, int32_t(zel::fourCC("abcd"))},
        {"ab", true, 0x61620000},
        {"99999999999", true, 0}, // does not fit an int
        {"", false, 0},
        {"-1", false, 0},
    };
    for (const Case& c : cases) {
        QObject widget;
        rig.factory->made.clear();
        const std::string target = std::string("ChildA/user:") + c.id;
        EXPECT_EQ(bind(&widget, target.c_str()), c.bound) << c.id;
        if (!c.bound) {
            EXPECT_TRUE(rig.factory->made.empty()) << c.id;
            continue;
        }
        ASSERT_EQ(rig.factory->made.size(), 1u) << c.id;
        const auto& made = rig.factory->made[0];
        EXPECT_EQ(made.id, c.expected) << c.id;
        EXPECT_EQ(made.dsp, iface(rig.childA));
        EXPECT_EQ(made.widget, &widget);
        EXPECT_EQ(made.target.toStdString(), target);
        // Creating a user-notification binding triggers its action once.
        EXPECT_EQ(made.action->triggers, 1) << "a user notification binding triggers once at once";
    }
}

TEST_F(DispatcherTest, NotificationPiecesThatDoNotBind)
{
    QObject widget;
    EXPECT_FALSE(bind(&widget, "Controller/user:1")) << "the node is no DSP";
    EXPECT_FALSE(bind(&widget, "Missing/user:1"));
    EXPECT_FALSE(bind(&widget, "../user:1")) << "above the root";
    EXPECT_TRUE(rig.factory->made.empty());
    // When the factory refuses, or is absent, even a valid user target fails.
    rig.factory->refuse = true;
    EXPECT_FALSE(bind(&widget, "ChildA/user:1")) << "the factory made no action";
    rig.dispatcher->setFactory(nullptr);
    rig.factory = nullptr;
    EXPECT_FALSE(bind(&widget, "ChildA/user:1")) << "no factory";
    EXPECT_FALSE(bind(&widget, "ChildA/Nothing"));
    EXPECT_FALSE(bind(&widget, ""));
}

// The path before the first marker names the DSP, and the number after the last colon is the id;
// the binding is a user one, so the pump does not trigger it.
TEST_F(DispatcherTest, BothMarkersMakeAUserNotificationOnTheFirstPath)
{
    QObject widget;
    EXPECT_TRUE(bind(&widget, "./ChildB/user:12/idle:3"));
    ASSERT_EQ(rig.factory->made.size(), 1u);
    EXPECT_EQ(rig.factory->made[0].dsp, iface(rig.childB));
    EXPECT_EQ(rig.factory->made[0].id, 3) << "the id follows the last colon";
    EXPECT_EQ(rig.factory->made[0].action->triggers, 1);
    rig.pump();
    EXPECT_EQ(rig.factory->made[0].action->triggers, 1) << "not an idle binding";
    rig.childB->announce(3);
    EXPECT_EQ(rig.factory->made[0].action->triggers, 2);
}

// An idle binding starts with no trigger, ignores announcements, and triggers once per pump.
TEST_F(DispatcherTest, IdleBindingsTriggerOnEveryIdle)
{
    QObject widget;
    EXPECT_TRUE(bind(&widget, "ChildA/idle:1"));
    ASSERT_EQ(rig.factory->made.size(), 1u);
    CountingAction* action = rig.factory->made[0].action;
    EXPECT_EQ(action->triggers, 0);
    rig.childA->announce(1);
    EXPECT_EQ(action->triggers, 0) << "user notifications do not reach idle bindings";
    rig.pump();
    rig.pump();
    EXPECT_EQ(action->triggers, 2);
}

// Pieces separated by '|' each bind, and the result is that of the last piece; Open is bound
// twice, so one click triggers it twice.
TEST_F(DispatcherTest, SeveralPiecesBindEachAndAnswerForTheLast)
{
    FullWidget widget;
    CountingAction* open = rig.controller->action("Open");
    EXPECT_FALSE(bind(&widget, "ChildA/Amount|Controller/Open"));
    EXPECT_TRUE(bind(&widget, "Controller/Open|ChildA/Level"));
    EXPECT_FALSE(bind(&widget, "ChildA/Level|Nothing"));
    // Three parameter bindings: Amount from the first target, and Level from the second and the
    // third.
    EXPECT_EQ(rig.dispatcher->getParametersOf(&widget).size(), 3u);
    Q_EMIT widget.clicked();
    EXPECT_EQ(open->triggers, 2) << "bound by both targets";
}

// connectObject fills the proxy and the index on success and leaves both untouched on failure.
TEST_F(DispatcherTest, ParameterBindingPointsTheProxyAndReportsTheIndex)
{
    FullWidget widget;
    qxDSPProxy proxy;
    int index = -1;
    EXPECT_TRUE(rig.dispatcher->connectObject(&widget, "ChildB/Amount", &proxy, &index));
    EXPECT_EQ(proxy.dsp, rig.childB);
    EXPECT_EQ(index, int(kAmount));
    qxDSPProxy other;
    index = -1;
    EXPECT_FALSE(rig.dispatcher->connectObject(&widget, "Controller/Open", &other, &index));
    EXPECT_EQ(other.dsp, nullptr);
    EXPECT_EQ(index, -1);
    // Root-relative without a path: the root's own parameter.
    EXPECT_TRUE(bind(&widget, "Level"));
    const auto params = rig.dispatcher->getParametersOf(&widget);
    ASSERT_EQ(params.size(), 2u);
    const auto automation = only(rig.emitted, "automation");
    ASSERT_EQ(automation.size(), 2u);
    EXPECT_EQ(automation[0].dsp, iface(rig.childB));
    EXPECT_EQ(automation[0].index, kAmount);
    EXPECT_EQ(automation[1].dsp, iface(rig.root));
    EXPECT_EQ(automation[1].index, kLevel);
}

// One write refreshes both widgets of that parameter and emits someValueChanged once for each
// binding.
TEST_F(DispatcherTest, OneChangeReachesEveryWidgetOfTheParameter)
{
    FullWidget a, b, elsewhere;
    ASSERT_TRUE(bind(&a, "ChildA/Amount"));
    ASSERT_TRUE(bind(&b, "ChildA/Amount"));
    ASSERT_TRUE(bind(&elsewhere, "ChildB/Amount"));
    rig.emitted.clear();
    rig.childA->setParameter(kAmount, 0.3f);
    EXPECT_EQ(a.values.back(), double(0.3f));
    EXPECT_EQ(b.values.back(), double(0.3f));
    EXPECT_EQ(elsewhere.values.size(), 1u) << "only its binding value";
    const auto some = only(rig.emitted, "someValueChanged");
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0].dsp, iface(rig.childA));
    EXPECT_EQ(some[0].index, kAmount);
    EXPECT_EQ(some[1].value, 0.3f);
}

TEST_F(DispatcherTest, RefreshesSnapSteppedValuesAndSendOffsets)
{
    FullWidget mode, depth;
    ASSERT_TRUE(bind(&mode, "ChildA/Mode"));
    ASSERT_TRUE(bind(&depth, "ChildA/Depth"));
    // Mode is stepped: 0.3 snaps to 0.5, and each refresh also sends the offset the DSP reports.
    rig.childA->setParameter(kMode, 0.3f);
    EXPECT_EQ(mode.values.back(), 0.5);
    EXPECT_EQ(mode.offsets, std::vector<double>{0.125}) << "refreshes send the offset the DSP reports";
    rig.childA->offset = 0.25f;
    // The Depth binding follows kOffsetRow, and it picks up the new 0.25 offset.
    rig.childA->setParameter(kOffsetRow, 0.7f);
    EXPECT_EQ(depth.values.back(), double(0.7f));
    EXPECT_EQ(depth.offsets, (std::vector<double>{0.125, 0.25}));
}

TEST_F(DispatcherTest, DisabledNotifyHoldsRefreshesUntilEnabled)
{
    FullWidget a, b;
    ASSERT_TRUE(bind(&a, "ChildA/Amount"));
    ASSERT_TRUE(bind(&b, "Level"));
    // While notification is disabled refreshes are held; enabling it delivers the latest value of
    // each parameter.
    rig.dispatcher->disableNotify();
    rig.childA->setParameter(kAmount, 0.9f);
    rig.root->setParameter(kLevel, 0.1f);
    EXPECT_EQ(a.values.size(), 1u);
    EXPECT_EQ(b.values.size(), 1u);
    rig.dispatcher->enableNotify();
    EXPECT_EQ(a.values.back(), double(0.9f));
    EXPECT_EQ(b.values.back(), double(0.1f));
}

TEST_F(DispatcherTest, IndicesOutsideTheListsRefreshNothing)
{
    FullWidget a;
    ASSERT_TRUE(bind(&a, "ChildA/Amount"));
    // Negative, past-the-end and unbound pseudo indices refresh no widget and emit nothing.
    for (int32_t index : {-1, -1000, 4, 9, 1000, int32_t(qxMuteIndex)})
        rig.dispatcher->notify(rig.childA, qxObserver::kValueChanged, index, 0.5f, nullptr, 0);
    EXPECT_EQ(a.values.size(), 1u);
    EXPECT_TRUE(only(rig.emitted, "someValueChanged").empty());
}

TEST_F(DispatcherTest, PseudoIndicesBindWithoutAGiantList)
{
    // A DSP whose attribute names its mute row.
    FullWidget widget;
    qxDSP::qxParameter mute(rig.childA, qxMuteIndex);
    // A local node whose attribute "A" is the mute parameter, so a pseudo index binds through a
    // path.
    class MuteNode : public zel::Node {
    public:
        MuteNode(zel::INode* parent, qxDSP::qxParameter* p) : zel::Node(parent), p(p) { setName("Mutes"); }
        IAttribute* getAttribute(const std::string& n) const override { return n == "A" ? p : nullptr; }
        qxDSP::qxParameter* p;
    } node(rig.root, &mute);
    ASSERT_TRUE(bind(&widget, "Mutes/A"));
    EXPECT_EQ(widget.defaults, std::vector<double>{0.0});
    rig.dispatcher->notify(rig.childA, qxObserver::kValueChanged, qxMuteIndex, 0.8f, nullptr, 0);
    // Mute is on/off, so 0.8 arrives as 1.0; updateParameter passes the automation state to the
    // widget.
    EXPECT_EQ(widget.values.back(), 1.0) << "on/off snaps";
    rig.dispatcher->updateParameter(rig.childA, qxMuteIndex, 3);
    EXPECT_EQ(widget.automation, std::vector<int>{3});
    // The node is detached before the local goes out of scope.
    rig.root->removeChild(&node);
}

TEST_F(DispatcherTest, UpdateParameterReachesOnlyThatParameter)
{
    FullWidget a, b;
    ASSERT_TRUE(bind(&a, "ChildA/Amount"));
    ASSERT_TRUE(bind(&b, "ChildA/Level"));
    // Only the exact DSP and index pair reaches a widget; unbound, missing and negative indices do
    // nothing.
    rig.dispatcher->updateParameter(rig.childA, kAmount, 1);
    rig.dispatcher->updateParameter(rig.childA, 9, 1);   // nothing bound there
    rig.dispatcher->updateParameter(rig.childB, kAmount, 1); // no entry
    rig.dispatcher->updateParameter(rig.childA, -1, 1);
    EXPECT_EQ(a.automation, std::vector<int>{1});
    EXPECT_TRUE(b.automation.empty());
}

TEST_F(DispatcherTest, AGestureEmitsBeginTheNewValueAndEnd)
{
    FullWidget knob;
    ASSERT_TRUE(bind(&knob, "ChildB/Level"));
    rig.emitted.clear();
    Q_EMIT knob.beginValueChange();
    Q_EMIT knob.valueChanged(0.6);
    Q_EMIT knob.endValueChange();
    Q_EMIT knob.contextMenuRequested(QPoint(5, 6));
    rig.childB->setParameter(kLevel, 0.4f);
    Q_EMIT knob.displayValueRequested();
    // The write inside the gesture emits someValueChanged before valueChanged; the later DSP write
    // emits it again, and display carries the current 0.4.
    EXPECT_EQ(names(rig.emitted), (std::vector<std::string>{"begin", "someValueChanged", "valueChanged", "end",
                                                            "contextMenu", "someValueChanged", "display"}));
    for (const Emitted& e : rig.emitted) {
        EXPECT_EQ(e.dsp, iface(rig.childB)) << e.signal;
        EXPECT_EQ(e.index, kLevel) << e.signal;
    }
    EXPECT_EQ(only(rig.emitted, "valueChanged")[0].value, 0.6f);
    EXPECT_EQ(only(rig.emitted, "display")[0].value, 0.4f);
    EXPECT_FLOAT_EQ(rig.childB->getParameter(kLevel), 0.4f);
}

TEST_F(DispatcherTest, AfterTheDSPsReleaseNothingIsWrittenOrEmitted)
{
    FullWidget knob;
    ASSERT_TRUE(bind(&knob, "ChildB/Level"));
    // The pointer is cleared so that the rig does not use the released DSP again.
    rig.childB->release();
    rig.childB = nullptr;
    rig.emitted.clear();
    Q_EMIT knob.valueChanged(0.6);
    Q_EMIT knob.displayValueRequested();
    rig.dispatcher->refreshAll();
    EXPECT_TRUE(rig.emitted.empty());
    EXPECT_EQ(knob.values.size(), 1u);
    // A gesture still emits, but with a null DSP.
    Q_EMIT knob.beginValueChange();
    ASSERT_EQ(rig.emitted.size(), 1u);
    EXPECT_EQ(rig.emitted[0].dsp, nullptr) << "gestures still go out, without a DSP";
}

TEST_F(DispatcherTest, DestroyingAWidgetRemovesAllItsBindings)
{
    // Made actions in order: user 5 and user 6 for doomed, user 5 for kept, and idle 1 for doomed,
    // so index 2 is kept's.
    auto* doomed = new FullWidget;
    FullWidget kept;
    ASSERT_TRUE(bind(doomed, "ChildA/Amount"));
    ASSERT_TRUE(bind(doomed, "ChildA/Amount")); // two in a row in one list
    ASSERT_TRUE(bind(&kept, "ChildA/Amount"));
    ASSERT_TRUE(bind(doomed, "ChildA/Amount"));
    ASSERT_TRUE(bind(doomed, "ChildA/user:5|ChildA/user:6"));
    ASSERT_TRUE(bind(&kept, "ChildA/user:5"));
    ASSERT_TRUE(bind(doomed, "ChildA/idle:1"));
    ASSERT_EQ(rig.factory->made.size(), 4u);
    CountingAction* keptAction = rig.factory->made[2].action;

    // Deleting the widget removes its three parameter bindings and deletes its three actions.
    delete doomed;
    EXPECT_EQ(rig.factory->deleted, 3) << "its actions go with it";
    EXPECT_EQ(rig.dispatcher->getParametersOf(doomed).size(), 0u);
    ASSERT_EQ(rig.dispatcher->getParametersOf(&kept).size(), 1u);
    rig.emitted.clear();
    rig.childA->setParameter(kAmount, 0.2f);
    EXPECT_EQ(only(rig.emitted, "someValueChanged").size(), 1u);
    EXPECT_EQ(kept.values.back(), double(0.2f));
    rig.childA->announce(5);
    rig.pump();
    // Kept's action has one trigger from binding and one from the announcement at the pump.
    EXPECT_EQ(keptAction->triggers, 2);
}

TEST_F(DispatcherTest, DisconnectingEverythingEmptiesTheMaps)
{
    FullWidget a, b;
    ASSERT_TRUE(bind(&a, "ChildA/Amount"));
    ASSERT_TRUE(bind(&b, "ChildA/user:5"));
    ASSERT_TRUE(bind(&b, "ChildA/idle:5"));
    // A null object disconnects every binding and deletes both actions.
    rig.dispatcher->disconnectObject(nullptr);
    EXPECT_EQ(rig.factory->deleted, 2);
    rig.emitted.clear();
    rig.childA->setParameter(kAmount, 0.2f);
    rig.childA->announce(5);
    rig.pump();
    EXPECT_TRUE(rig.emitted.empty());
    EXPECT_EQ(a.values.size(), 1u);
    // Binding again works as before.
    ASSERT_TRUE(bind(&a, "ChildA/Amount"));
    rig.childA->setParameter(kAmount, 0.4f);
    EXPECT_EQ(a.values.back(), double(0.4f));
}

// Controller actions are no parameters, so bind reports false but still connects them.
TEST_F(DispatcherTest, ActionsTriggerOnClickOrOnPressAndRelease)
{
    FullWidget button, hold;
    CountingAction* open = rig.controller->action("Open");
    CountingAction* play = rig.controller->action("PlayUntriggering");
    EXPECT_FALSE(bind(&button, "Controller/Open"));
    EXPECT_FALSE(bind(&hold, "Controller/PlayUntriggering"));
    // Open triggers only on click; PlayUntriggering triggers on press and untriggers on release.
    Q_EMIT button.pressed();
    Q_EMIT button.released();
    EXPECT_EQ(open->triggers, 0);
    Q_EMIT button.clicked();
    EXPECT_EQ(open->triggers, 1);
    EXPECT_EQ(open->untriggers, 0);

    Q_EMIT hold.clicked();
    EXPECT_EQ(play->triggers, 0);
    Q_EMIT hold.pressed();
    EXPECT_EQ(play->triggers, 1);
    EXPECT_EQ(play->untriggers, 0);
    Q_EMIT hold.released();
    EXPECT_EQ(play->untriggers, 1);

    rig.emitted.clear();
    // A state change from the action and one from the widget each emit stateChanged.
    Q_EMIT open->dspStateChanged();
    Q_EMIT hold.stateChanged();
    EXPECT_EQ(names(rig.emitted), (std::vector<std::string>{"stateChanged", "stateChanged"}));
}

// On the GUI thread an announcement triggers at once, only for the announcing DSP and id, and
// leaves nothing for the pump.
TEST_F(DispatcherTest, UserNotificationsOnTheGuiThreadTriggerAtOnce)
{
    QObject widget;
    ASSERT_TRUE(bind(&widget, "ChildA/user:tran"));
    ASSERT_TRUE(bind(&widget, "ChildB/user:tran"));
    CountingAction* a = rig.factory->made[0].action;
    CountingAction* b = rig.factory->made[1].action;
    rig.childA->announce(zel::fourCC("tran"));
    rig.childA->announce(zel::fourCC("updt"));
    EXPECT_EQ(a->triggers, 2);
    EXPECT_EQ(b->triggers, 1);
    rig.pump();
    EXPECT_EQ(a->triggers, 2) << "nothing left for idle";
}

// The keeper's action deletes the doomed widget while the announcement is being delivered,
// removing three of its records during the walk.
TEST_F(DispatcherTest, AnActionThatUnbindsDuringItsTriggerIsSafe)
{
    QObject keeper;
    auto* doomed = new QObject;
    ASSERT_TRUE(bind(&keeper, "ChildA/user:7"));
    ASSERT_TRUE(bind(doomed, "ChildA/user:7"));
    ASSERT_TRUE(bind(doomed, "ChildA/user:7"));
    ASSERT_TRUE(bind(doomed, "ChildA/idle:7"));
    CountingAction* first = rig.factory->made[0].action;
    const int before = first->triggers; // every new binding of id 7 triggered it too
    first->onTrigger = [&] { delete doomed; };
    rig.childA->announce(7); // the walk must not go on over records that are gone
    EXPECT_EQ(rig.factory->deleted, 3);
    EXPECT_EQ(first->triggers, before + 1);
    first->onTrigger = nullptr;
    // The doomed idle binding is gone, so the pump triggers nothing; a new announcement reaches
    // only the keeper.
    rig.pump();
    EXPECT_EQ(first->triggers, before + 1);
    rig.childA->announce(7);
    EXPECT_EQ(first->triggers, before + 2);
}

// watchDestroyed records an action made outside the dispatcher: it triggers on announcement, not
// on registration, and is deleted along with the widget.
TEST_F(DispatcherTest, WatchDestroyedRecordsABindingMadeElsewhere)
{
    auto* widget = new QObject;
    auto* action = new CountingAction(&rig.factory->deleted);
    rig.dispatcher->watchDestroyed(widget, rig.childB, 42, action);
    EXPECT_EQ(action->triggers, 0);
    rig.childB->announce(42);
    EXPECT_EQ(action->triggers, 1);
    delete widget;
    EXPECT_EQ(rig.factory->deleted, 1);
}

// A notification sent from another thread leaves the widget's values alone until the pump.
TEST_F(DispatcherTest, CodeOneOffTheGuiThreadTouchesNoWidget)
{
    FullWidget a;
    ASSERT_TRUE(bind(&a, "ChildA/Amount"));
    std::thread t([&] { rig.dispatcher->notify(rig.childA, qxObserver::kValueChanged, kAmount, 0.5f, nullptr, 0); });
    t.join();
    EXPECT_EQ(a.values.size(), 1u);
}

} // namespace

} // namespace dispatcher_test
