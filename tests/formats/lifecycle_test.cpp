/*
 * Exercises the VST 3 processor and controller pair built on a shared test host. It covers how
 * instances share an init object and pair up within one context, and how initialise and terminate
 * succeed, refuse and release. It also covers how bus layouts follow the aux output names, how the
 * idle moves between a run loop and a fallback thread, and when setup re-prepares the DSP. Each
 * test builds its instances from the fixture's host and checks live counts of the created objects
 * to show that release is complete.
 */
#include "VstRig.h"
#include "ZelVstInstances.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lifecycle_test {

namespace {

using namespace vsttest;

// Two instances made from the same host share one init object: the count of made objects rises by
// one only, and the object stays live until the last processor goes, after which no init object or
// plugin remains.
TEST_F(VstTest, InitObjectLivesFromTheFirstProcessorToTheLast)
{
    const int made = FakeInit::made();
    {
        // The first instance lives on the heap so it can be destroyed while the second, on the
        // stack, is still alive.
        auto first = std::make_unique<Instance>(host);
        Instance second(host);
        EXPECT_EQ(FakeInit::made(), made + 1);
        EXPECT_EQ(FakeInit::live(), 1);
        // Dropping the earlier instance must not end the init object, since the later one still
        // holds it.
        first.reset();
        EXPECT_EQ(FakeInit::live(), 1);
    }
    EXPECT_EQ(FakeInit::live(), 0);
    EXPECT_EQ(FakePlugin::live(), 0);
}

// A second initialise on an already initialised processor returns kResultFalse and leaves its
// plugin pointer, its input bus count and the single live plugin as they were; the controller
// refuses a repeat the same way.
TEST_F(VstTest, SecondInitialiseIsRefusedAndChangesNothing)
{
    Instance vst(host);
    CTessalinePlugin* before = vst.processor->getPlugin();
    const int32 buses = vst.processor->getBusCount(kAudio, kInput);
    EXPECT_EQ(vst.processor->initialize(host), kResultFalse);
    EXPECT_EQ(vst.processor->getPlugin(), before);
    EXPECT_EQ(vst.processor->getBusCount(kAudio, kInput), buses);
    EXPECT_EQ(FakePlugin::live(), 1);
    EXPECT_EQ(vst.controller->initialize(host), kResultFalse);
}

// After terminate destroys the plugin, a fresh initialise must make a new one and the still-paired
// controller must reach it: a normalised 0.75 set on parameter 1 through the controller shows up
// in the new DSP.
TEST_F(VstTest, ReinitialisedProcessorHandsItsNewPluginToThePairedController)
{
    Instance vst(host);
    vst.processor->terminate();
    EXPECT_EQ(FakePlugin::live(), 0);
    ASSERT_EQ(vst.processor->initialize(host), kResultOk);
    ASSERT_EQ(vst.controller->getProcessor(), vst.processor.get());
    ASSERT_EQ(vst.controller->setParamNormalized(1, 0.75), kResultOk);
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(1), 0.75f);
}

// A controller initialised in a context that has no processor returns kResultFalse and binds to
// none; terminate is still called on it, so it must cope with never having been bound.
TEST_F(VstTest, ControllerWithoutAnyProcessorStaysUnbound)
{
    IPtr<ZelVstController> controller = owned(new ZelVstController);
    EXPECT_EQ(controller->initialize(host), kResultFalse);
    EXPECT_EQ(controller->getProcessor(), nullptr);
    controller->terminate();
}

// With plugin information withheld the initialise is refused, yet one plugin has already been made
// and stays until terminate; both live counters are zero once the processor is released.
TEST_F(VstTest, MissingPluginInformationRefusesTheInitialiseAndTerminateCleansUp)
{
    fakeSettings().offerPluginInfo = false;
    {
        IPtr<ZelVstProcess> processor = owned(new ZelVstProcess);
        EXPECT_EQ(processor->initialize(host), kResultFalse);
        EXPECT_EQ(FakePlugin::live(), 1);
        Block block;
        // The buffer is prefilled with 0.5 so that a zero in the last of the 256 frames proves the
        // processor wrote silence instead of leaving the data untouched.
        std::fill(block.left.begin(), block.left.end(), 0.5f);
        EXPECT_EQ(processor->process(block.frames(256)), kResultOk);
        EXPECT_EQ(block.left[255], 0.0f) << "a processor without a DSP is silent";
        processor->terminate();
    }
    EXPECT_EQ(FakePlugin::live(), 0);
    EXPECT_EQ(FakeInit::live(), 0);
}

// Two instances under one host must keep their own pairing, parameter values and handler traffic.
TEST_F(VstTest, InstancesUnderOneSharedContextStayApart)
{
    Instance a(host);
    Instance b(host);
    ASSERT_EQ(a.controller->getProcessor(), a.processor.get());
    ASSERT_EQ(b.controller->getProcessor(), b.processor.get());
    a.controller->setParamNormalized(0, 0.9);
    b.controller->setParamNormalized(0, 0.1);
    EXPECT_FLOAT_EQ(a.dsp().getParameter(0), 0.9f);
    EXPECT_FLOAT_EQ(b.dsp().getParameter(0), 0.1f);

    // Draining both handlers first discards whatever initialise recorded, so the checks below see
    // only the edit made here.
    a.handler->take();
    b.handler->take();
    a.processor->getHostSide().performEdit(2, 0.5f);
    EXPECT_EQ(a.handler->take(), std::vector<std::string>{"perform 2 0.500000"});
    EXPECT_TRUE(b.handler->take().empty());
}

// Acts as a host's message proxy: connect and disconnect do nothing and notify forwards to target,
// so a processor connected to it never sees the controller object itself, only the messages.
// target is not owned and must outlive the proxy.
class Proxy : public FObject, public IConnectionPoint {
public:
    explicit Proxy(IConnectionPoint* target) : target(target) {}
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override { return target->notify(message); }
    IConnectionPoint* target;

    OBJ_METHODS(Proxy, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

TEST_F(VstTest, ConnectingPairsExactlyWhateverTheInitialiseOrder)
{
    // Both processors first, then both controllers: the second controller
    // would bind to the first free one; connect fixes every pairing.
    IPtr<ZelVstProcess> p1 = owned(new ZelVstProcess), p2 = owned(new ZelVstProcess);
    IPtr<ZelVstController> c1 = owned(new ZelVstController), c2 = owned(new ZelVstController);
    ASSERT_EQ(p1->initialize(host), kResultOk);
    ASSERT_EQ(p2->initialize(host), kResultOk);
    ASSERT_EQ(c1->initialize(host), kResultOk);
    ASSERT_EQ(c2->initialize(host), kResultOk);
    EXPECT_EQ(c1->getProcessor(), p2.get()) << "latest free processor of the context";
    p1->connect(c1);
    c1->connect(p1);
    // The second pair meets through a host's proxy, which only passes messages.
    IPtr<Proxy> proxy = owned(new Proxy(c2));
    p2->connect(proxy);
    c2->connect(p2);
    // Connecting rebinds each controller to its own processor, including c2, whose processor's
    // messages reach it only through the proxy.
    EXPECT_EQ(c1->getProcessor(), p1.get());
    EXPECT_EQ(c2->getProcessor(), p2.get());
    // The lookup by the processor's key also returns the controller it is now connected to.
    EXPECT_EQ(zelVst::instances::controllerFor(p1->getKey()), c1.get());
    p1->disconnect(c1);
    p2->disconnect(proxy);
    // Controllers are terminated before the processors they are bound to.
    for (auto* c : {c1.get(), c2.get()})
        c->terminate();
    for (auto* p : {p1.get(), p2.get()})
        p->terminate();
}

// One bus layout case: auxNames feeds the aux output names setting, outputs is the expected audio
// output bus count, and acceptIns and acceptOuts are the arrangement counts setBusArrangements
// must accept.
struct BusCase {
    const char* auxNames;
    int32 outputs;
    int32 acceptIns;
    int32 acceptOuts;
};

TEST_F(VstTest, BusesFollowTheAuxiliaryOutputNames)
{
    // An empty name list gives only the main output; each backslash-led name adds one bus, so two
    // names give 1 + 2 = 3. Two audio inputs and one 16-channel event input stay fixed in both
    // cases.
    for (const BusCase& c : {BusCase{"", 1, 2, 1}, BusCase{"\\Aux A\\Aux B", 3, 2, 3}}) {
        fakeSettings().auxOutputNames = c.auxNames;
        Instance vst(host);
        EXPECT_EQ(vst.processor->getBusCount(kAudio, kInput), 2);
        EXPECT_EQ(vst.processor->getBusCount(kAudio, kOutput), c.outputs);
        EXPECT_EQ(vst.processor->getBusCount(kEvent, kInput), 1);
        BusInfo info{};
        ASSERT_EQ(vst.processor->getBusInfo(kEvent, kInput, 0, info), kResultOk);
        EXPECT_EQ(info.channelCount, 16);
        // Four stereo arrangements cover the largest request, three outputs plus the extra one
        // passed in the last refusal.
        SpeakerArrangement arr[4] = {SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kStereo,
                                     SpeakerArr::kStereo};
        EXPECT_EQ(vst.processor->setBusArrangements(arr, c.acceptIns, arr, c.acceptOuts), kResultTrue);
        // Arrangements must match the bus counts exactly: one input too few or one output too many
        // is refused.
        EXPECT_EQ(vst.processor->setBusArrangements(arr, 1, arr, c.acceptOuts), kResultFalse);
        EXPECT_EQ(vst.processor->setBusArrangements(arr, 2, arr, c.acceptOuts + 1), kResultFalse);
    }
}

// A host built with a run loop gets the idle as a single timer of interval 40 instead of a thread;
// one pump runs both the full plugin idle and the DSP idle once.
TEST_F(VstTest, IdleRunsOnTheContextsRunLoopAndCarriesEditsFromOtherThreads)
{
    IPtr<TestHost> looping = owned(new TestHost(true));
    Instance vst(looping);
    ASSERT_EQ(looping->runLoop->timers.size(), 1u);
    EXPECT_EQ(looping->runLoop->intervals[0], 40u);
    EXPECT_FALSE(vst.processor->getIdleTimer()->threadRunning());
    looping->runLoop->pump();
    EXPECT_EQ(vst.plugin()->fullIdles, 1);
    EXPECT_EQ(vst.dsp().idles.load(), 1);

    vst.handler->take();
    // A parameter change from a thread other than the UI thread is held back and reaches the host
    // only on the next pump, as the begin, perform and end of one edit, while the DSP already
    // holds the value.
    std::thread audio([&] { vst.processor->getHostSide().childParameterChanged(nullptr, 4, 0.5f); });
    audio.join();
    EXPECT_TRUE(vst.handler->take().empty()) << "nothing reaches the host from another thread";
    looping->runLoop->pump();
    // A change made away from the UI thread reaches the host as one whole edit.
    EXPECT_EQ(vst.handler->take(), (std::vector<std::string>{"begin 4", "perform 4 0.500000", "end 4"}));
    EXPECT_FLOAT_EQ(vst.dsp().getParameter(4), 0.5f);

    auto& side = vst.processor->getHostSide();
    // An id of -1 records no begin or perform, but its end reaches the handler as 4294967295, the
    // id read as unsigned 32 bits; a begin and end with no perform between them pass through as
    // they are.
    side.beginEdit(-1);
    side.performEdit(-1, 0.5f);
    side.endEdit(-1);
    side.beginEdit(3);
    side.endEdit(3);
    EXPECT_EQ(vst.handler->take(), (std::vector<std::string>{"end 4294967295", "begin 3", "end 3"}));
}

// Without a run loop the idle runs on a thread that serves the DSP idle only. The wait polls up to
// 100 times at 20 ms, about two seconds at most, for two DSP idles.
TEST_F(VstTest, WithoutARunLoopAThreadRunsOnlyTheDspIdle)
{
    Instance vst(host);
    ASSERT_TRUE(vst.processor->getIdleTimer()->threadRunning());
    for (int i = 0; i < 100 && vst.dsp().idles.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(vst.dsp().idles.load(), 2);
    EXPECT_EQ(vst.plugin()->fullIdles, 0) << "the full idle waits for a run loop";

    IPtr<TestRunLoop> frameLoop = owned(new TestRunLoop);
    // Attaching a run loop stops the thread and moves the idle onto the loop, where a pump gives
    // the full idle; detaching takes the timer off the loop and restarts the thread.
    vst.processor->getIdleTimer()->attachRunLoop(frameLoop);
    EXPECT_FALSE(vst.processor->getIdleTimer()->threadRunning());
    frameLoop->pump();
    EXPECT_EQ(vst.plugin()->fullIdles, 1);
    vst.processor->getIdleTimer()->detachRunLoop(frameLoop);
    EXPECT_TRUE(frameLoop->timers.empty());
    EXPECT_TRUE(vst.processor->getIdleTimer()->threadRunning());
}

// Setup re-prepares the DSP only when rate or mode differ from the last one: 44100 changes
// nothing, 48000 prepares once, a repeat of 48000 nothing, and offline prepares again. A 64-bit
// sample size is refused and leaves the rate at 48000.
TEST_F(VstTest, SetUpPreparesTheDspOnlyWhenRateOrModeChange)
{
    Instance vst(host);
    const int prepared = vst.dsp().prepares;
    ASSERT_EQ(vst.setup(44100.0), kResultOk);
    EXPECT_EQ(vst.dsp().prepares, prepared);
    ASSERT_EQ(vst.setup(48000.0), kResultOk);
    EXPECT_EQ(vst.dsp().prepares, prepared + 1);
    EXPECT_EQ(vst.dsp().streamInfo->getSampleRate(), 48000.0f);
    ASSERT_EQ(vst.setup(48000.0), kResultOk);
    EXPECT_EQ(vst.dsp().prepares, prepared + 1);
    ProcessSetup offline{kOffline, kSample32, 512, 48000.0};
    ASSERT_EQ(vst.processor->setupProcessing(offline), kResultOk);
    EXPECT_TRUE(vst.dsp().streamInfo->isOffline());
    EXPECT_EQ(vst.dsp().prepares, prepared + 2);
    EXPECT_EQ(vst.setup(96000.0, 512, kSample64), kResultFalse);
    EXPECT_EQ(vst.dsp().streamInfo->getSampleRate(), 48000.0f);
    EXPECT_EQ(vst.processor->canProcessSampleSize(kSample64), kResultFalse);
}

// Latency is read from a DSP property of exactly four bytes; while it is unset, and when it holds
// only two bytes, the reported latency is zero.
TEST_F(VstTest, LatencyIsAFourByteDspProperty)
{
    Instance vst(host);
    EXPECT_EQ(vst.processor->getLatencySamples(), 0u);
    vst.dsp().properties[zel::fourCC("ltcy")] = std::string("\x40\x02\0\0", 4);
    EXPECT_EQ(vst.processor->getLatencySamples(), 576u);
    vst.dsp().properties[zel::fourCC("ltcy")] = std::string("\x40\x02", 2);
    EXPECT_EQ(vst.processor->getLatencySamples(), 0u);
}

// Both spellings of the vendor id answer the probe value with the acknowledgement. The same id
// with a zero float returns 0, and an unrelated id returns 4242 from the vendor call.
TEST_F(VstTest, VendorRequestsAnswerTheProbeAndGoToTheDsp)
{
    Instance vst(host);
    EXPECT_EQ(vst.processor->vendorSpecific(int32(zel::fourCC("NAL!")), 0, nullptr, zelVst::kNalProbe),
              zelVst::kNalAcknowledge);
    EXPECT_EQ(vst.processor->vendorSpecific(int32(zel::fourCC("Nal!")), 0, nullptr, zelVst::kNalProbe),
              zelVst::kNalAcknowledge);
    EXPECT_EQ(vst.processor->vendorSpecific(int32(zel::fourCC("NAL!")), 0, nullptr, 0.0f), 0);
    EXPECT_EQ(vst.processor->vendorSpecific(77, 0, nullptr, 0.0f), 4242);
}

// With one aux name, initialise sets the aux output property four times and gives a path of a
// single NUL byte. It also sets a block size of 1536 before any setup, and four outputs, a stereo
// main plus a stereo aux.
TEST_F(VstTest, InitialiseTellsTheDspItsPathAndConnectedChannels)
{
    fakeSettings().auxOutputNames = "\\Aux";
    Instance vst(host);
    const auto& log = vst.dsp().propertyLog;
    EXPECT_EQ(std::count(log.begin(), log.end(), zel::fourCC("auxo")), 4);
    EXPECT_EQ(vst.dsp().properties[zel::fourCC("path")], std::string(1, '\0'));
    EXPECT_EQ(vst.dsp().streamInfo->getBlockSize(), 1536);
    EXPECT_EQ(vst.dsp().streamInfo->getNumOutputs(), 4);
}

} // namespace

} // namespace lifecycle_test
