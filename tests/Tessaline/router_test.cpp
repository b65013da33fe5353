/*
 * Tests the Router with one recording DSP. The parent and the automation append to a shared log.
 * Table cases each run one action on a fresh RouterRig and compare the log. Other tests cover
 * forwarding to the DSP, per-parameter automation lights, Dispatcher signals, and DSP lifetime.
 */
#include "QtApplication.h"
#include "RouterFixtures.h"
#include "zelFourCC.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace router_test {

namespace {

using namespace routertest;

// The DSP counts its own release in deleted. The destructor releases the router, and with it the
// DSP.
struct RouterRig {
    RouterRig() : parent(log), automation(log)
    {
        toolkittest::application();
        router = new Router(&parent);
        dsp = new RouterDSP(&deleted);
        router->connectDsp(dsp);
    }
    ~RouterRig() { router->release(); }

    Log log;
    int deleted = 0;
    RecordingParent parent;
    RecordingAutomation automation;
    RouterDSP* dsp;
    Router* router;
};

// One table row: name becomes the test name, act runs on the rig, and expected is the full log it
// must leave.
struct RouterCase {
    const char* name;
    std::function<void(RouterRig&)> act;
    Log expected;
};

const RouterCase kCases[] = {
    {"gestures reach the host with the flat index",
     [](RouterRig& r) {
         // With no nested DSP, the flat index equals the DSP's own index, so 3 reaches the host as
         // 3.
         r.router->setAutomation(&r.automation);
         r.router->touchParameter(r.dsp, 3);
         r.router->editParameter(r.dsp, 3, 0.25f);
         r.router->releaseParameter(r.dsp, 3);
     },
     {"begin 3", "perform 3 0.250000", "end 3"}},
    {"nested pair mapped by the DSP",
     [](RouterRig& r) {
         // The DSP maps the child's index 3 to flat index 7. Index 4 maps to nothing and is
         // dropped.
         toolkittest::TestDSP child("child");
         r.dsp->nested = &child;
         r.router->setAutomation(&r.automation);
         r.router->releaseParameter(&child, 3);
         r.router->releaseParameter(&child, 4); // maps to nothing
     },
     {"end 7"}},
    {"index past the DSP's parameters maps to nothing",
     [](RouterRig& r) {
         r.router->setAutomation(&r.automation);
         r.router->touchParameter(r.dsp, 10);
     },
     {}},
    {"gestures before automation do nothing",
     [](RouterRig& r) {
         // The touch before automation is set is lost. The later release still reaches the host
         // without a matching begin.
         r.router->touchParameter(r.dsp, 2);
         r.router->setAutomation(&r.automation);
         r.router->releaseParameter(r.dsp, 5);
     },
     {"end 5"}},
    {"a change by the DSP is reported, except while it prepares",
     [](RouterRig& r) {
         // setStreamInfo prepares the DSP, and the change made during that is not reported. The
         // change made afterwards is reported to the parent as "touched 6".
         r.dsp->duringPrepare = [&r] { r.dsp->changeByItself(4); };
         r.router->setStreamInfo(nullptr);
         r.dsp->changeByItself(6);
         r.dsp->setParameter(2, 0.5f); // a plain value change is not reported
     },
     {"touched 6"}},
    {"compare light and general changes",
     [](RouterRig& r) {
         // Of the four calls, two reach the parent, both as a general change with index -1 and
         // value 0.
         r.router->activateCompareLight();
         r.router->onSomeValueChanged(r.dsp, 3);
         r.router->onSomeValueChanged(r.dsp, -1);
         r.dsp->duringPrepare = [&r] { r.router->activateCompareLight(); };
         r.router->setStreamInfo(nullptr);
     },
     {"changed -1 0.000000", "changed -1 0.000000"}},
    {"every parameter to the parent",
     [](RouterRig& r) {
         r.dsp->setParameter(0, 0.5f);
         // The log is cut to two entries, which shows the order starts at 0 and that each entry
         // carries the current value.
         r.router->notifyAllParameters();
         r.log.resize(2);
     },
     {"changed 0 0.500000", "changed 1 0.000000"}},
};

class RouterTest : public ::testing::TestWithParam<RouterCase> {};

TEST_P(RouterTest, ReportsToHostAndParent)
{
    RouterRig rig;
    GetParam().act(rig);
    EXPECT_EQ(rig.log, GetParam().expected);
}

// caseName turns each row's name into the test name.
INSTANTIATE_TEST_SUITE_P(Cases, RouterTest, ::testing::ValuesIn(kCases), tessalinetest::caseName<RouterCase>);

// With a single DSP, counts, indices, descriptors and values match the DSP's. Indices 10 and up
// are out of range and get neutral answers.
TEST(RouterForwardingTest, WithoutExtrasTheRouterIsTheDsp)
{
    RouterRig rig;
    EXPECT_EQ(rig.router->getNumParameters(false), rig.dsp->getNumParameters(false));
    EXPECT_EQ(rig.router->getNumParameters(true), rig.dsp->getNumParameters(true));
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(rig.router->indexOfParameter(rig.dsp, i), i);
        EXPECT_EQ(rig.router->getParameterDescriptor(i), rig.dsp->getParameterDescriptor(i));
    }
    rig.router->setParameter(4, 0.75f);
    EXPECT_FLOAT_EQ(rig.dsp->getParameter(4), 0.75f);
    EXPECT_FLOAT_EQ(rig.router->getParameter(4), 0.75f);
    // Past the parameter set: ignored, 0, null, automatable.
    rig.router->setParameter(10, 1.0f);
    EXPECT_EQ(rig.router->getParameter(10), 0.0f);
    EXPECT_EQ(rig.router->getParameterDescriptor(10), nullptr);
    EXPECT_TRUE(rig.router->isParameterAutomatable(10));
    EXPECT_EQ(rig.router->indexOfParameter(rig.dsp, 10), -1);
    EXPECT_EQ(rig.router->getChildParameterIndex(rig.dsp, 1), -1);
    int32_t valid = -1;
    EXPECT_EQ(rig.router->getParameterValueOffset(12, &valid), 0.0f);
    EXPECT_EQ(valid, 0);
}

// The list has one entry per parameter. States are kept even with no Dispatcher connected. A
// resend of a state never set sends -1, and an index with no flat position sends nothing. The
// reset resends all 10 in index order.
TEST(RouterLightsTest, StatesAreKeptPerParameterAndReachTheWidgets)
{
    RouterRig rig;
    RecordingDispatcher dispatcher(rig.dsp, rig.log);
    ASSERT_EQ(rig.router->getAutomationStates().size(), 10u);
    rig.router->setAutomationState(9, 2);
    const auto& states = rig.router->getAutomationStates();
    ASSERT_EQ(states.size(), 10u);
    EXPECT_EQ(states[9], 2);
    EXPECT_TRUE(rig.log.empty()); // no Dispatcher yet

    rig.router->connectDispatcher(&dispatcher);
    rig.router->setAutomationState(3, 1);
    rig.router->resendAutomationState(rig.dsp, 5); // never set
    rig.router->resendAutomationState(rig.dsp, 3);
    rig.router->resendAutomationState(rig.dsp, 99); // no flat index
    EXPECT_EQ(rig.log, (Log{"light 3 1", "light 5 -1", "light 3 1"}));

    rig.log.clear();
    rig.router->resetAutomationLightsFromCache();
    ASSERT_EQ(rig.log.size(), 10u);
    EXPECT_EQ(rig.log[3], "light 3 1");
    EXPECT_EQ(rig.log[0], "light 0 -1");
    rig.router->setDispatcher(nullptr);
}

TEST(RouterLightsTest, AHostIndexPastTheParametersIsIgnored)
{
    RouterRig rig;
    RecordingDispatcher dispatcher(rig.dsp, rig.log);
    rig.router->connectDispatcher(&dispatcher);
    rig.router->setAutomationState(4, 1);
    // Each of these once grew the list to the index (2^31 entries for the last).
    for (int32_t index : {10, 11, 40, 1 << 20, INT32_MAX, -1, INT32_MIN}) {
        rig.router->setAutomationState(index, 2);
        EXPECT_EQ(rig.router->getAutomationStates().size(), 10u) << index;
    }
    EXPECT_EQ(rig.log, (Log{"light 4 1"}));
    EXPECT_EQ(rig.router->getAutomationStates()[4], 1);
    rig.router->setDispatcher(nullptr);
}

// Begin, change and end signals become host edits, and a state change becomes a general change.
// The lock property is always answered false. After a Dispatcher is connected, it turns
// notifications off for 1 and back on for 0.
TEST(RouterDispatcherTest, SignalsBecomeHostAutomationAndLockSwitchesNotifications)
{
    RouterRig rig;
    Dispatcher dispatcher(rig.dsp);
    constexpr uint32_t lock = zel::fourCC("elck");
    const uint8_t on = 1, off = 0;
    // Before any editor: refused, nothing happens.
    EXPECT_FALSE(rig.router->setProperty(lock, &on, 1));

    rig.router->connectDispatcher(&dispatcher);
    rig.router->setAutomation(&rig.automation);
    Q_EMIT dispatcher.beginValueChange(rig.dsp, 2);
    Q_EMIT dispatcher.valueChanged(rig.dsp, 2, 0.5f);
    Q_EMIT dispatcher.endValueChange(rig.dsp, 2);
    Q_EMIT dispatcher.stateChanged();
    EXPECT_EQ(rig.log, (Log{"begin 2", "perform 2 0.500000", "end 2", "changed -1 0.000000"}));

    EXPECT_FALSE(rig.router->setProperty(lock, &on, 1));
    EXPECT_FALSE(dispatcher.isNotifyEnabled());
    EXPECT_FALSE(rig.router->setProperty(lock, &off, 1));
    EXPECT_TRUE(dispatcher.isNotifyEnabled());
    rig.router->setDispatcher(nullptr);
}

// Connecting a second DSP releases the first at once. The second is wired to report its own
// changes and is released with the router.
TEST(RouterLifetimeTest, EachDspIsReleasedOnce)
{
    Log log;
    RecordingParent parent(log);
    int first = 0, second = 0;
    auto* router = new Router(&parent);
    router->connectDsp(new RouterDSP(&first));
    auto* next = new RouterDSP(&second);
    router->connectDsp(next);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // The new DSP's changes still reach the Router.
    next->changeByItself(1);
    EXPECT_EQ(log, (Log{"touched 1"}));
    router->release();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(RouterForwardingTest, PropertiesGoToTheDsp)
{
    RouterRig rig;
    // The test DSP keeps no properties: the defaults answer.
    int32_t size = -1;
    EXPECT_EQ(rig.router->getProperty(zel::fourCC("abcd"), &size), rig.dsp->getProperty(zel::fourCC("abcd"), &size));
    EXPECT_EQ(rig.router->getPropertyId(0), rig.dsp->getPropertyId(0));
    int32_t out = -1;
    // The call answers null and sets out to 0.
    EXPECT_EQ(rig.router->reserved1(0, 0, &out), nullptr);
    EXPECT_EQ(out, 0);
}

} // namespace

} // namespace router_test
