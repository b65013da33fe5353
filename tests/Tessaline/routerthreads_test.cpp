/*
 * Stress test of the Router under two threads. The audio thread sets and reads parameters, raises
 * the DSP's own changes, and processes. Meanwhile the GUI thread prepares the DSP, sets automation
 * states, runs full gestures and calls idle. The parent and automation only count calls with
 * atomics, so the checks are bounds: some DSP changes may be dropped while a prepare runs, but no
 * gesture is lost.
 */
#include "QtApplication.h"
#include "RouterFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace routerthreads_test {

namespace {

using namespace routertest;

class CountingParent : public zelPlugin::IDSPParentInterface {
public:
    bool setProperty(uint32_t, const void*, uint32_t) override { return false; }
    void* getProperty(uint32_t, int32_t*) override { return nullptr; }
    uint32_t getPropertyId(int32_t) override { return 0; }
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t, float) override { changed.fetch_add(1); }
    // Counts only touches with an index from 0 to 9, so a touch with a wrong index cannot raise
    // the count.
    void childParameterTouched(zelPlugin::IDSPInterface*, int32_t index) override
    {
        if (index >= 0 && index < 10)
            touched.fetch_add(1);
    }
    std::atomic<int> changed{0};
    std::atomic<int> touched{0};
};

// Each gesture step counts one edit, so one full gesture adds 3.
class CountingAutomation : public zelPlugin::IAutomationInterface {
public:
    void beginEdit(int32_t) override { edits.fetch_add(1); }
    void performEdit(int32_t, float) override { edits.fetch_add(1); }
    void endEdit(int32_t) override { edits.fetch_add(1); }
    void setProgramName(const char*) override {}
    void programChanged() override {}
    std::atomic<int> edits{0};
};

// The audio thread processes, sets parameters and raises the DSP's own
// changes while the GUI thread prepares the DSP, drives gestures and lights.
TEST(RouterThreadsTest, AudioThreadWorkWhileTheEditorWorks)
{
    toolkittest::application();
    CountingParent parent;
    CountingAutomation automation;
    auto* router = new Router(&parent);
    auto* dsp = new RouterDSP(nullptr);
    router->connectDsp(dsp);
    router->setAutomation(&automation);

    constexpr int kRounds = 20000;
    std::atomic<bool> started{false};
    std::thread audio([&] {
        started.store(true);
        uint32_t flags = 0;
        for (int i = 0; i < kRounds; ++i) {
            router->setParameter(i % 10, float(i % 100) / 100.0f);
            (void)router->getParameter((i + 3) % 10);
            dsp->changeByItself(i % 10);
            router->process(nullptr, nullptr, 0, &flags, 0);
        }
    });
    // Waits until the audio thread is running, so the two loops overlap.
    while (!started.load())
        std::this_thread::yield();
    for (int i = 0; i < kRounds / 10; ++i) {
        router->setStreamInfo(nullptr);
        // i % 12 also produces 10 and 11, which lie past the 10 parameters.
        router->setAutomationState(i % 12, i % 3);
        router->touchParameter(dsp, i % 10);
        router->editParameter(dsp, i % 10, 0.5f);
        router->releaseParameter(dsp, i % 10);
        router->idle();
    }
    audio.join();

    // Touches land between 1 and kRounds because changes raised during a prepare are dropped.
    // Edits must be exactly 3 per gesture: 3 × 2000 = 6000.
    EXPECT_GT(parent.touched.load(), 0);
    EXPECT_LE(parent.touched.load(), kRounds);
    EXPECT_EQ(automation.edits.load(), 3 * (kRounds / 10));
    // Once nothing prepares, every change by the DSP is reported.
    const int before = parent.touched.load();
    // After join nothing is preparing, so this single change must give exactly one touch.
    dsp->changeByItself(2);
    EXPECT_EQ(parent.touched.load(), before + 1);
    router->release();
}

} // namespace

} // namespace routerthreads_test
