// The observer chain holds values from other threads until idle; proxies
// forget a DSP that went away.

#include "Q2ObserverChain.h"
#include "ToolkitFixtures.h"
#include "qxDSPProxy.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace observers_test {

using namespace toolkittest;
using Zel::Q2::Q2ObserverChain;

namespace {

// One delivered notification, including the id of the thread it arrived on, so tests can tell
// delivery on the sending thread from delivery held until idle.
struct Heard {
    int32_t code;
    int32_t index;
    float value;
    std::thread::id thread;
    bool operator==(const Heard& o) const
    {
        // Floats compare exactly because each expected value is the same literal that was sent.
        return code == o.code && index == o.index && value == o.value && thread == o.thread;
    }
};

// Appends every notify to `heard` and counts idle calls; `immediate` is only what it answers when
// the chain asks whether it wants news on the sending thread.
class Recorder : public qxObserver {
public:
    explicit Recorder(bool immediate = false) : immediate(immediate) {}
    void notify(qxDSP*, int32_t code, int32_t index, float value, void*, int32_t) override
    {
        // The calling thread's id is what separates held delivery (the test thread) from immediate
        // delivery (the sender).
        heard.push_back({code, index, value, std::this_thread::get_id()});
    }
    void idle() override { ++idles; }
    bool wantsImmediateNotification() override { return immediate; }

    bool immediate;
    std::vector<Heard> heard;
    int idles = 0;
};

// The join means the test body goes on only after every notification from that thread has been
// sent, and the by-reference captures stay valid throughout.
template <typename F>
void onOtherThread(F f)
{
    std::thread t(f);
    t.join();
}

class ObserverChain : public ::testing::Test {
protected:
    ObserverChain()
    {
        // Both recorders are on the DSP's chain before each test; nodes go in at the front, so
        // `other` is told before `later`.
        chain = Q2ObserverChain::of(&dsp, true);
        chain->addObserver(&later);
        chain->addObserver(&other);
    }
    // The shape of a held notification once idle delivers it: code 1, which is how kValueChanged
    // is recorded (see the literals in OtherCodesAndOtherDSPsAreNeverHeld), and the id of the
    // test's own thread, which plays the GUI thread.
    Heard gui(int32_t index, float value) const { return {1, index, value, std::this_thread::get_id()}; }

    TestDSP dsp{"D"};
    Q2ObserverChain* chain = nullptr;
    Recorder later, other;
};

// Cells 0..9 are the ten parameters, 10 is mute and 11 is solo; parameter index 10 is out of range
// and maps to -1 even though a cell 10 exists.
TEST_F(ObserverChain, TenParametersGiveTwelveCells)
{
    EXPECT_EQ(chain->getCellCount(), 12);
    EXPECT_EQ(chain->cellOf(0), 0);
    EXPECT_EQ(chain->cellOf(9), 9);
    EXPECT_EQ(chain->cellOf(qxMuteIndex), 10);
    EXPECT_EQ(chain->cellOf(qxSoloIndex), 11);
    EXPECT_EQ(chain->cellOf(int32_t(0x7fffffff)), 11); // any other pseudo index shares solo's cell
    EXPECT_EQ(chain->cellOf(10), -1);                   // never the mute cell
    EXPECT_EQ(chain->cellOf(-1), -1);
    EXPECT_EQ(Q2ObserverChain::of(&dsp, true), chain); // one chain per DSP
}

TEST_F(ObserverChain, MuteAndSoloFromAnotherThreadArriveAtIdleWithTheirIndices)
{
    onOtherThread([&] {
        chain->notify(&dsp, qxObserver::kValueChanged, qxSoloIndex, 1.0f, nullptr, 0);
        chain->notify(&dsp, qxObserver::kValueChanged, qxMuteIndex, 0.0f, nullptr, 0);
        dsp.setParameter(kAmount, 0.75f);
    });
    // All three values are held in their cells while the sender runs, so nothing has been
    // delivered yet.
    EXPECT_TRUE(later.heard.empty());
    // Idle delivers in cell order, not send order: solo was sent first but arrives last.
    dsp.idle();
    // cell order: parameters, then mute, then solo
    const std::vector<Heard> expected{gui(kAmount, 0.75f), gui(qxMuteIndex, 0.0f), gui(qxSoloIndex, 1.0f)};
    EXPECT_EQ(later.heard, expected);
    EXPECT_EQ(other.heard, expected);
    // A second idle finds every cell already emptied and delivers nothing more.
    dsp.idle();
    EXPECT_EQ(later.heard.size(), 3u);
}

// The three values land in the same cell, each overwriting the last, so two idles together deliver
// exactly one notification, carrying 0.3.
TEST_F(ObserverChain, ChangesFromAnotherThreadArriveOnceWithTheLastValue)
{
    onOtherThread([&] {
        for (float v : {0.1f, 0.2f, 0.3f})
            dsp.setParameter(kLevel, v);
    });
    dsp.idle();
    dsp.idle();
    EXPECT_EQ(later.heard, std::vector<Heard>{gui(kLevel, 0.3f)});
}

// On the GUI thread values pass straight through, one per call and with no merging, so idle has
// nothing left to deliver.
TEST_F(ObserverChain, OnTheGuiThreadEveryoneHearsAtOnceAndNothingIsHeld)
{
    dsp.setParameter(kLevel, 0.5f);
    dsp.setParameter(kLevel, 0.6f);
    EXPECT_EQ(later.heard, (std::vector<Heard>{gui(kLevel, 0.5f), gui(kLevel, 0.6f)}));
    dsp.idle();
    EXPECT_EQ(later.heard.size(), 2u);
    EXPECT_EQ(other.heard.size(), 2u);
}

// An observer answering true to wantsImmediateNotification is told on the sender's thread, while
// the other observers still wait for idle.
TEST_F(ObserverChain, AnObserverWantingImmediateNewsHearsOnTheSendingThread)
{
    Recorder now(true);
    chain->addObserver(&now);
    std::thread::id sender;
    onOtherThread([&] {
        sender = std::this_thread::get_id();
        dsp.setParameter(kMode, 0.5f);
    });
    // `sender` is read only after the join, so the write on the other thread is complete.
    EXPECT_EQ(now.heard, (std::vector<Heard>{Heard{1, kMode, 0.5f, sender}}));
    EXPECT_TRUE(later.heard.empty());
    dsp.idle();
    EXPECT_EQ(now.heard.size(), 1u); // not again at idle
    EXPECT_EQ(later.heard, std::vector<Heard>{gui(kMode, 0.5f)});
}

// Each of these is passed on at once on the sending thread: a DSP other than the chain's own, a
// code other than value changed (kUserNotification is recorded as 5), and index 10, which cellOf
// maps to -1.
TEST_F(ObserverChain, OtherCodesAndOtherDSPsAreNeverHeld)
{
    TestDSP stranger("S");
    std::thread::id sender;
    onOtherThread([&] {
        sender = std::this_thread::get_id();
        chain->notify(&stranger, qxObserver::kValueChanged, 1, 0.5f, nullptr, 0);
        chain->notify(&dsp, qxObserver::kUserNotification, 3000, 0.0f, nullptr, 0);
        chain->notify(&dsp, qxObserver::kValueChanged, 10, 0.5f, nullptr, 0); // outside the cells
    });
    EXPECT_EQ(later.heard, (std::vector<Heard>{{1, 1, 0.5f, sender}, {5, 3000, 0.0f, sender}, {1, 10, 0.5f, sender}}));
    dsp.idle();
    EXPECT_EQ(later.heard.size(), 3u);
}

TEST_F(ObserverChain, AnEmptiedSlotIsReused)
{
    // Nodes are pushed at the front, so the list is: other, later. The
    // observer added after `later` left must take its slot, behind `other`.
    std::vector<const Recorder*> order;
    // Logs which observer is told, in the shared vector, so the test can check the delivery order
    // through the chain.
    class InOrder : public Recorder {
    public:
        explicit InOrder(std::vector<const Recorder*>& order) : order(order) {}
        void notify(qxDSP* d, int32_t code, int32_t index, float value, void* data, int32_t size) override
        {
            order.push_back(this);
            Recorder::notify(d, code, index, value, data, size);
        }
        std::vector<const Recorder*>& order;
    };
    InOrder first(order), second(order);
    // Both nodes stay in the list with their slots emptied; the next two adds reuse them from the
    // head onwards.
    chain->removeObserver(&later);
    chain->removeObserver(&other);
    chain->addObserver(&first);  // other's slot, at the head
    chain->addObserver(&second); // later's slot
    dsp.setParameter(kLevel, 0.5f);
    EXPECT_EQ(order, (std::vector<const Recorder*>{&first, &second}));
    EXPECT_TRUE(later.heard.empty());
    EXPECT_TRUE(other.heard.empty());
    // A third observer finds no free slot and goes in front.
    InOrder third(order);
    // With both emptied slots taken, a new node is pushed at the front.
    chain->addObserver(&third);
    order.clear();
    dsp.setParameter(kLevel, 0.25f);
    EXPECT_EQ(order, (std::vector<const Recorder*>{&third, &first, &second}));
}

// attach puts a chain on the DSP; the change made on the test thread reaches the target at once,
// and proxy.idle passes one idle on to it.
TEST(Proxy, ForwardsItsDSPsNewsAndForgetsItWhenItGoesAway)
{
    auto* dsp = new TestDSP("D");
    Recorder target;
    qxDSPProxy proxy(dsp, &target);
    proxy.attach();
    ASSERT_NE(Q2ObserverChain::of(dsp, false), nullptr);
    dsp->setParameter(kAmount, 0.5f);
    proxy.idle();
    EXPECT_EQ(target.idles, 1);

    // Releasing the DSP sends kGoingAway with index -1 after the earlier change, which makes two
    // notifications, and clears the proxy's dsp pointer.
    dsp->release();
    EXPECT_EQ(proxy.dsp, nullptr);
    ASSERT_EQ(target.heard.size(), 2u);
    EXPECT_EQ(target.heard[1].code, qxObserver::kGoingAway);
    EXPECT_EQ(target.heard[1].index, -1);
    proxy.detach(); // touches nothing
    // With dsp cleared, attaching again has no DSP to touch.
    proxy.attach();
}

// retarget moves the proxy's observation from a to b, so a change on a reaches the target no
// longer.
TEST(Proxy, RetargetLeavesTheOldChain)
{
    TestDSP a("A"), b("B");
    Recorder target;
    qxDSPProxy proxy(&a, &target);
    proxy.attach();
    proxy.retarget(&b);
    a.setParameter(kAmount, 0.5f);
    EXPECT_TRUE(target.heard.empty());
    b.setParameter(kAmount, 0.25f);
    ASSERT_EQ(target.heard.size(), 1u);
    EXPECT_EQ(target.heard[0].value, 0.25f);
}

// The DSP already has an observer of another type; attach keeps it and builds no chain, so
// of(&dsp, true) finds none and returns null.
TEST(Proxy, AnotherKindOfObserverIsLeftInPlace)
{
    TestDSP dsp("D");
    auto* own = new Recorder;
    dsp.setObserver(own);
    Recorder target;
    qxDSPProxy proxy(&dsp, &target);
    proxy.attach();
    EXPECT_EQ(dsp.getObserver(), own);
    EXPECT_EQ(Q2ObserverChain::of(&dsp, true), nullptr);
}

} // namespace

} // namespace observers_test
