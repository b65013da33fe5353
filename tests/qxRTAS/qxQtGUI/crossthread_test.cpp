// Values and user notifications from other threads reach widgets only at
// the idle pump, without locks or allocation on the sending thread.

#include "AllocationCounter.h"
#include "ParameterConnection.h"
#include "Q2ObserverChain.h"
#include "ToolkitFixtures.h"
#include "qxPublishedPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace crossthread_test {

using namespace toolkittest;

namespace {

// Runs f on a new thread and joins it, so the change happens off the GUI thread but is complete
// before the checks.
template <typename F>
void onOtherThread(F f)
{
    std::thread t(f);
    t.join();
}

// Two widgets bound to one parameter start with the binding value 0.5; three writes from another
// thread leave them untouched until the pump.
TEST(CrossThread, ValuesWaitForThePumpAndArriveOnceWithTheLast)
{
    Rig rig;
    FullWidget a, b;
    ASSERT_TRUE(rig.dispatcher->canConnect(&a, "ChildA/Amount"));
    ASSERT_TRUE(rig.dispatcher->canConnect(&b, "ChildA/Amount"));
    onOtherThread([&] {
        for (float v : {0.1f, 0.2f, 0.7f})
            rig.childA->setParameter(kAmount, v);
    });
    EXPECT_EQ(a.values.size(), 1u) << "nothing before the pump";
    // The pump delivers only the last value, 0.7, once to each widget; a second pump adds nothing.
    rig.pump();
    EXPECT_EQ(a.values, (std::vector<double>{0.5f, 0.7f}));
    EXPECT_EQ(b.values, (std::vector<double>{0.5f, 0.7f}));
    rig.pump();
    EXPECT_EQ(a.values.size(), 2u);
}

// Binding triggers the action once; the three 3000 announcements collapse to one trigger at the
// pump, and 3001 has no binding.
TEST(CrossThread, UserNotificationsBetweenPumpsTriggerOnce)
{
    Rig rig;
    QObject widget;
    ASSERT_TRUE(rig.dispatcher->canConnect(&widget, "ChildA/user:3000"));
    CountingAction* action = rig.factory->made[0].action;
    ASSERT_EQ(action->triggers, 1);
    onOtherThread([&] {
        for (int i = 0; i < 3; ++i)
            rig.childA->announce(3000);
        rig.childA->announce(3001);
    });
    EXPECT_EQ(action->triggers, 1) << "left to idle";
    rig.pump();
    EXPECT_EQ(action->triggers, 2);
    rig.pump();
    EXPECT_EQ(action->triggers, 2);
}

// Both the notification and the parameter writes, including one to the unbound mode parameter,
// must run inside a scope that allows no allocation.
TEST(CrossThread, NotifyingFromAnotherThreadAllocatesNothing)
{
    Rig rig;
    QObject widget;
    FullWidget knob;
    ASSERT_TRUE(rig.dispatcher->canConnect(&widget, "ChildA/user:3000"));
    ASSERT_TRUE(rig.dispatcher->canConnect(&knob, "ChildA/Amount"));
    onOtherThread([&] {
        zel::test::NoAllocationScope scope("notifications from the audio thread");
        rig.childA->announce(3000);
        rig.childA->setParameter(kAmount, 0.25f);
        rig.childA->setParameter(kMode, 1.0f);
    });
    rig.pump();
    EXPECT_EQ(knob.values.back(), double(0.25f));
    EXPECT_EQ(rig.factory->made[0].action->triggers, 2);
}

// Readers never see a copy change under them, while the writer publishes.
TEST(PublishedPairTest, ACopyStaysUnchangedWhileAReaderHoldsIt)
{
    PublishedPair<std::vector<int>> pair;
    pair.publish(std::vector<int>(64, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                pair.read([&](const std::vector<int>& v) {
                    const int first = v.empty() ? -1 : v.front();
                    std::this_thread::yield();
                    for (int x : v)
                        if (x != first)
                            torn.fetch_add(1);
                });
                reads.fetch_add(1);
            }
        });
    }
    int i = 0;
    // Publishing goes on for at least 300 rounds and until the readers have made 1000 reads; the
    // loop exits after ++i, so the last value published is i - 1.
    while (++i <= 300 || reads.load() < 1000)
        pair.publish(std::vector<int>(64, i));
    stop.store(true);
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(pair.latest().front(), i - 1);
}

// A writer thread against binding, unbinding, publishing and pumping: in
// the end every bound widget shows the DSP's last value after one pump.
TEST(CrossThread, StressEndsWithEveryWidgetShowingTheLastValue)
{
    Rig rig;
    // The DSP's chain exists before the writer starts (the core installs an
    // observer with a plain store).
    std::vector<std::unique_ptr<FullWidget>> widgets;
    widgets.push_back(std::make_unique<FullWidget>());
    ASSERT_TRUE(rig.dispatcher->canConnect(widgets.back().get(), "ChildA/Level"));
    std::atomic<bool> stop{false};
    std::atomic<int> lastStep{0};
    std::atomic<int> progress{0};
    // The writer changes two parameters and announces 3000 until stopped, then records its last
    // step so the expected value can be computed.
    std::thread writer([&] {
        int step = 0;
        while (!stop.load()) {
            progress.store(++step);
            rig.childA->setParameter(kAmount, float(step % 1000) / 1000.0f);
            rig.childA->setParameter(kLevel, float(step % 7) / 7.0f);
            rig.childA->announce(3000);
            std::this_thread::yield(); // the rounds run on a busy or single core too
        }
        lastStep.store(step);
    });

    for (int round = 0; round < 200; ++round) {
        // Waits for progress to move, so each round overlaps at least one write.
        const int seen = progress.load();
        while (progress.load() == seen)
            std::this_thread::yield(); // the writer runs during every round
        auto w = std::make_unique<FullWidget>();
        ASSERT_TRUE(rig.dispatcher->canConnect(w.get(), round % 2 ? "ChildA/Amount" : "ChildA/Level"));
        ASSERT_TRUE(rig.dispatcher->canConnect(w.get(), "ChildA/user:3000")); // publishes
        widgets.push_back(std::move(w));
        // Every third round drops the oldest widget, and every fifth unbinds the newest, which the
        // check loop later skips because it has no parameters.
        if (round % 3 == 0) {
            widgets.erase(widgets.begin()); // unbinds and publishes
        }
        if (round % 5 == 0 && !widgets.empty())
            rig.dispatcher->disconnectObject(widgets.back().get());
        rig.pump();
    }
    stop.store(true);
    writer.join();
    // After the writer is joined, one more pump must bring every bound widget to the final value.
    rig.pump();

    const float amount = rig.childA->getParameter(kAmount);
    const float level = rig.childA->getParameter(kLevel);
    EXPECT_EQ(amount, float(lastStep.load() % 1000) / 1000.0f);
    int checked = 0;
    for (const auto& w : widgets) {
        const auto params = rig.dispatcher->getParametersOf(w.get());
        if (params.empty())
            continue;
        ++checked;
        const float expected = params[0].getIndex() == kAmount ? amount : level;
        ASSERT_FALSE(w->values.empty());
        EXPECT_EQ(w->values.back(), double(expected));
    }
    // 201 widgets are made and 67 are erased, leaving 134; at most 40 of those were unbound, so
    // far more than 50 should still be bound.
    EXPECT_GT(checked, 50);
}

} // namespace

} // namespace crossthread_test
