// A host in a test: loads the built bundle, and runs the checks a VST 3
// validator makes at its strictest against the piano with generated content.
#include "AllocationCounter.h"
#include "HostFixtures.h"
#include "WavAnalysis.h"
#include "zelRandom.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <set>
#include <thread>

// Qt's containers in the plug-in call malloc: counted too, outside sanitizer builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
// glibc's internal allocator entry points; the replacements below note each call and then forward
// to them, so allocations made inside the plug-in are seen too.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t n)
{
    // Every call is noted; whether it counts is left to AllocationCounter, which the tests arm for
    // one thread at a time.
    zel::test::AllocationCounter::noteMalloc(n);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    zel::test::AllocationCounter::noteMalloc(n * size);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    // A resize counts as an allocation of the new size, even when it shrinks the block.
    zel::test::AllocationCounter::noteMalloc(n);
    return __libc_realloc(p, n);
}
void free(void* p)
{
    // Freeing a null pointer releases nothing and is not counted.
    if (p)
        zel::test::AllocationCounter::noteFree();
    __libc_free(p);
}
}
#endif

namespace {

using namespace vsttest;
using zel::test::AllocationCounter;

// Shared by the environment and all tests: the library handle, its factory and the class ids of
// the processor and controller.
struct Module {
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    TUID processorId{};
    TUID controllerId{};
};

Module& module()
{
    static Module m;
    return m;
}

// Temporary user and program folders with the generated content, a decimal-
// comma locale in the environment, then the bundle loaded as a host loads it.
class ModuleProcess : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(folders.isValid());
        setenv("XDG_CONFIG_HOME", qPrintable(folders.filePath("config")), 1);
        setenv("XDG_DATA_HOME", qPrintable(folders.filePath("data")), 1);
        setenv("ProgramFiles", qPrintable(folders.filePath("programs")), 1);
        // The locale variables ask for a decimal comma; the bus and parameter scan later checks
        // that the numeric locale is back at "C".
        setenv("LANG", "de_DE.UTF-8", 1);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        const QString content = folders.filePath("programs/Brisvale/Brevando");
        ASSERT_TRUE(QDir().mkpath(content));
        ASSERT_TRUE(QFile::link(QStringLiteral(BREVANDO_CONTENT_DIR "/Brevando.big"), content + "/Brevando.big"));

        Module& m = module();
        m.handle = dlopen(BREVANDO_BUNDLE "/Contents/x86_64-linux/Brevando.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m.handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(m.handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(m.handle, "GetPluginFactory"));
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(getFactory, nullptr);
        // ModuleExit must be exported as well; ModuleEntry gets the library handle and must
        // succeed before the factory is fetched.
        ASSERT_NE(dlsym(m.handle, "ModuleExit"), nullptr);
        ASSERT_TRUE(entry(m.handle));
        m.factory = getFactory();
        ASSERT_NE(m.factory, nullptr);
        for (int32 i = 0; i < m.factory->countClasses(); ++i) {
            PClassInfo info{};
            m.factory->getClassInfo(i, &info);
            if (std::strcmp(info.category, kVstAudioEffectClass) == 0)
                std::memcpy(m.processorId, info.cid, sizeof(TUID));
            if (std::strcmp(info.category, kVstComponentControllerClass) == 0)
                std::memcpy(m.controllerId, info.cid, sizeof(TUID));
        }
    }
    void TearDown() override
    {
        Module& m = module();
        // The factory is released before ModuleExit runs, the reverse of setup.
        if (m.factory)
            m.factory->release();
        if (auto exitCall = reinterpret_cast<bool (*)()>(dlsym(m.handle, "ModuleExit")))
            exitCall();
        dlclose(m.handle); // linked with nodelete: stays mapped
    }
    QTemporaryDir folders;
};

const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new ModuleProcess);
    return true;
}();

template <class T>
IPtr<T> create(const TUID cid)
{
    T* object = nullptr;
    EXPECT_EQ(module().factory->createInstance(cid, T::iid, reinterpret_cast<void**>(&object)), kResultOk);
    return owned(object);
}

// One instance as a host drives it: processor, controller, connection,
// handler; the run loop of its context is pumped by the test.
struct Plugin {
    // Builds in host order: both parts are made, and the component is initialised before the
    // controller. Then the recording handler is set, and the two are connected both ways only if
    // each exposes a connection point. Failed initialises are recorded, not asserted, so tests can
    // check them.
    explicit Plugin(TestHost* context) : context(context)
    {
        component = create<IComponent>(module().processorId);
        processor = FUnknownPtr<IAudioProcessor>(component);
        controller = create<IEditController>(module().controllerId);
        handler = owned(new RecordingHandler);
        initialised = component->initialize(context) == kResultOk;
        controllerInitialised = controller->initialize(context) == kResultOk;
        controller->setComponentHandler(handler);
        FUnknownPtr<IConnectionPoint> a(component), b(controller);
        componentPoint = a;
        controllerPoint = b;
        if (a && b) {
            a->connect(b);
            b->connect(a);
        }
    }
    ~Plugin()
    {
        // Undoes the constructor in reverse: deactivate, disconnect, then terminate the controller
        // before the component.
        component->setActive(false);
        if (componentPoint && controllerPoint) {
            componentPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(componentPoint);
        }
        controller->terminate();
        component->terminate();
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    tresult setup(double rate, int32 maxBlock)
    {
        // A realtime, 32-bit setup at the given rate and largest block.
        ProcessSetup s{kRealtime, kSample32, maxBlock, rate};
        return processor->setupProcessing(s);
    }
    void start(double rate, int32 maxBlock)
    {
        // Deactivates first because a processing setup is applied only while inactive, then
        // activates and turns processing on.
        component->setActive(false);
        ASSERT_EQ(setup(rate, maxBlock), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
        processor->setProcessing(true);
    }
    void idle()
    {
        // Pumps only when the context was built with a run loop.
        if (context->runLoop)
            context->runLoop->pump();
    }
    // Holds A4 and renders, pumping idle (the content loads there), until
    // the output sounds or the time is up; whether it sounded.
    bool playUntilSounding(Block& block, int32 frames, double seconds = 2.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            block.events.clear();
            block.changes.clear();
            // The note is sent again in every block because events are cleared each round; only
            // the left channel is tested against the 1e-4 threshold.
            block.events.noteOn(0, 69, 100.0f / 127.0f);
            processor->process(block.frames(frames));
            for (int32 i = 0; i < frames; ++i)
                if (std::fabs(block.left[size_t(i)]) > 1e-4f)
                    return true;
            // Idling between blocks lets the content loading progress.
            idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::string state()
    {
        // The component's state as raw bytes, read through an in-memory stream.
        IPtr<MemoryStream> stream = owned(new MemoryStream);
        EXPECT_EQ(component->getState(stream), kResultOk);
        return std::string(stream->getData(), size_t(stream->getSize()));
    }
    tresult setState(const std::string& bytes)
    {
        IPtr<MemoryStream> stream = owned(new MemoryStream(const_cast<char*>(bytes.data()), TSize(bytes.size())));
        return component->setState(stream);
    }

    TestHost* context;
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    IPtr<IEditController> controller;
    IPtr<RecordingHandler> handler;
    IPtr<IConnectionPoint> componentPoint, controllerPoint;
    bool initialised = false;
    bool controllerInitialised = false;
};

bool finite(const Block& block, int32 frames)
{
    // Whether both channels hold finite samples over the first frames frames.
    for (int32 i = 0; i < frames; ++i)
        if (!std::isfinite(block.left[size_t(i)]) || !std::isfinite(block.right[size_t(i)]))
            return false;
    return true;
}

std::string text(const String128 s)
{
    // Keeps the low byte of each UTF-16 unit up to the first zero or 128 units, enough to compare
    // ASCII names.
    std::string out;
    for (int i = 0; i < 128 && s[i]; ++i)
        out += char(s[i]);
    return out;
}

TEST(Module, FactoryAnnouncesOneInstrumentUnderTheConfiguredIdentity)
{
    IPluginFactory* factory = module().factory;
    // Exactly two classes, each with the expected name, no class flags and the SDK's version
    // string, and exactly one audio effect among them, of the Instrument|Sampler subcategories.
    ASSERT_EQ(factory->countClasses(), 2);
    FUnknownPtr<IPluginFactory2> factory2(factory);
    ASSERT_TRUE(factory2);
    int instruments = 0;
    for (int32 i = 0; i < 2; ++i) {
        PClassInfo2 info{};
        ASSERT_EQ(factory2->getClassInfo2(i, &info), kResultOk);
        EXPECT_STREQ(info.name, "Brevando");
        EXPECT_EQ(info.classFlags, 0u);
        EXPECT_STREQ(info.sdkVersion, kVstVersionString);
        const TUID zero{};
        EXPECT_NE(std::memcmp(info.cid, zero, 16), 0) << "identity loaded by the factory itself";
        if (std::strcmp(info.category, kVstAudioEffectClass) == 0) {
            ++instruments;
            EXPECT_STREQ(info.subCategories, "Instrument|Sampler");
        }
    }
    EXPECT_EQ(instruments, 1);
    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Brisvale");
}

TEST(Module, BusAndParameterScanAndTheHostsLocale)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    ASSERT_TRUE(p.initialised);
    ASSERT_TRUE(p.controllerInitialised);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C") << "the toolkit's start gives the host its locale back";

    // Two audio inputs, one stereo output named MainOut1, one event input and no event output.
    EXPECT_EQ(p.component->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(p.component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(p.component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(p.component->getBusCount(kEvent, kOutput), 0);
    BusInfo bus{};
    ASSERT_EQ(p.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(text(bus.name), "MainOut1");
    EXPECT_EQ(bus.channelCount, 2);

    FUnknownPtr<IUnitInfo> units(p.controller);
    ASSERT_TRUE(units);
    std::set<UnitID> declared;
    for (int32 u = 0; u < units->getUnitCount(); ++u) {
        UnitInfo info{};
        ASSERT_EQ(units->getUnitInfo(u, info), kResultOk);
        declared.insert(info.id);
    }
    // Eight main parameters plus 2080 more; every id must be unique, every default within 0..1 and
    // every unit id declared by IUnitInfo. Only the first eight need a title and a printable
    // default.
    ASSERT_EQ(p.controller->getParameterCount(), 8 + 2080);
    std::set<ParamID> ids;
    for (int32 i = 0; i < p.controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(p.controller->getParameterInfo(i, info), kResultOk);
        EXPECT_TRUE(ids.insert(info.id).second) << info.id;
        EXPECT_GE(info.stepCount, 0);
        EXPECT_GE(info.defaultNormalizedValue, 0.0);
        EXPECT_LE(info.defaultNormalizedValue, 1.0);
        EXPECT_TRUE(declared.count(info.unitId)) << "unit " << info.unitId;
        if (i < 8) {
            EXPECT_FALSE(text(info.title).empty());
            String128 value{};
            EXPECT_EQ(p.controller->getParamStringByValue(info.id, info.defaultNormalizedValue, value), kResultOk);
            EXPECT_FALSE(text(value).empty()) << text(info.title);
        }
    }
    ParameterInfo first{};
    p.controller->getParameterInfo(0, first);
    EXPECT_EQ(text(first.title), "Level");
}

TEST(Module, ProcessingBeforeActivationAndAfterDeactivationIsSilent)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    ASSERT_EQ(p.setup(44100.0, 512), kResultOk);
    // Before activation, a block with a note in it must come out all zero even though its buffer
    // was filled with ones; the same holds after deactivation.
    Block block(512);
    std::fill(block.left.begin(), block.left.end(), 1.0f);
    block.events.noteOn(0, 69, 0.8f);
    ASSERT_EQ(p.processor->process(block.frames(512)), kResultOk);
    EXPECT_EQ(*std::max_element(block.left.begin(), block.left.end()), 0.0f);

    p.start(44100.0, 512);
    p.playUntilSounding(block, 512);
    p.component->setActive(false);
    std::fill(block.left.begin(), block.left.end(), 1.0f);
    p.processor->process(block.frames(512));
    EXPECT_EQ(*std::max_element(block.left.begin(), block.left.end()), 0.0f);

    // Zero frames and no buses: the parameters still arrive.
    p.component->setActive(true);
    block.changes.clear();
    block.changes.add(0, 0, 0.25);
    // With no buses and zero frames, the change to parameter 0 at offset 0 must still reach the
    // controller as 0.25.
    block.data.numOutputs = block.data.numInputs = 0;
    block.data.outputs = block.data.inputs = nullptr;
    ASSERT_EQ(p.processor->process(block.frames(0)), kResultOk);
    EXPECT_NEAR(p.controller->getParamNormalized(0), 0.25, 1e-6);
}

TEST(Module, EveryRateAndBlockSizeIsFiniteAndAllocatesNothingOnTheAudioThread)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    // Four rates times 14 block sizes, including odd ones; each setup uses 2048 as the largest
    // block so every size fits.
    const int32 blocks[] = {1, 3, 33, 100, 441, 1000, 1537, 64, 128, 256, 512, 1024, 2048, 777};
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        p.start(rate, 2048);
        Block block(2048);
        p.playUntilSounding(block, 512);
        for (int32 frames : blocks) {
            // The audio thread is its own, the counter armed on it alone.
            size_t allocations = 0;
            bool allFinite = true;
            std::thread audio([&] {
                AllocationCounter::armThisThread();
                // Twelve blocks per size, the note on only in the first, each with a change to
                // parameter 0 halfway through; allocations and frees on the audio thread together
                // must total zero.
                for (int n = 0; n < 12; ++n) {
                    block.events.clear();
                    block.changes.clear();
                    if (n == 0)
                        block.events.noteOn(0, 60 + n, 0.9f);
                    block.changes.add(0, frames / 2, 0.8);
                    p.processor->process(block.frames(frames));
                    allFinite = allFinite && finite(block, frames);
                }
                AllocationCounter::disarm();
                allocations = AllocationCounter::allocations() + AllocationCounter::deallocations();
            });
            audio.join();
            EXPECT_TRUE(allFinite) << rate << " x " << frames;
            EXPECT_EQ(allocations, 0u) << rate << " x " << frames;
            // Note off and an idle run on the test thread, outside the counted thread, before the
            // next size.
            block.events.clear();
            block.events.noteOff(0, 60);
            p.processor->process(block.frames(1));
            p.idle();
        }
    }
}

TEST(Module, TheCounterSeesAPluginAllocationOnTheArmedThread)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    size_t seen = 0;
    // Checks the counter itself: saving state inside the plug-in on an armed thread must show more
    // than one allocation, so a zero elsewhere is not a counter that sees nothing.
    std::thread t([&] {
        AllocationCounter::armThisThread();
        IPtr<MemoryStream> stream = owned(new MemoryStream);
        p.component->getState(stream);
        AllocationCounter::disarm();
        seen = AllocationCounter::allocations();
    });
    t.join();
    EXPECT_GT(seen, 1u) << "the state's buffers inside the plug-in are counted";
}

TEST(Module, StateTravelsIntoASecondInstanceAndBackByteForByte)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin a(host), b(host);
    a.controller->setParamNormalized(0, 0.3);
    a.controller->setParamNormalized(3, 0.6);
    const std::string saved = a.state();
    ASSERT_EQ(b.setState(saved), kResultOk);
    EXPECT_NEAR(b.controller->getParamNormalized(3), 0.6, 1e-6);
    // b's own saved state must equal what it loaded byte for byte, and a later change on a must
    // not reach b.
    EXPECT_EQ(b.state(), saved);
    a.controller->setParamNormalized(3, 0.2);
    EXPECT_NEAR(b.controller->getParamNormalized(3), 0.6, 1e-6) << "instances stay apart";
}

TEST(Module, BadStatesAreRefusedAndChangeNothing)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    p.controller->setParamNormalized(3, 0.7);
    const std::string saved = p.state();
    zel::Random15 random(11);
    std::vector<std::string> bad;
    // Truncations at 1, 3 and 6 bytes, just past half, and one byte short of the whole.
    for (size_t cut : {size_t(1), size_t(3), size_t(6), saved.size() / 2 + 1, saved.size() - 1})
        bad.push_back(saved.substr(0, cut));
    // Then fixed malformed inputs built by hand, each of which must be refused as well.
    bad.push_back(std::string("\xff\xff\xff\xff", 4));
    bad.push_back(saved.substr(0, 36) + std::string("\xf0\xff\xff\x7f", 4));
    bad.push_back("VstW" + std::string(20, '\0'));
    bad.push_back("CcnK" + std::string(20, '\0'));
    // Twenty random blocks of 40 to 139 bytes, every byte with its top bit set, from a fixed seed
    // so runs repeat.
    for (int i = 0; i < 20; ++i) {
        std::string junk(size_t(40 + random.next() % 100), '\0');
        for (char& c : junk)
            c = char(random.next() | 0x80);
        bad.push_back(junk);
    }
    // Each bad state must be refused with no single allocation reaching 1 MiB, and must leave the
    // saved state unchanged.
    for (const std::string& bytes : bad) {
        AllocationCounter::armThisThread();
        const tresult result = p.setState(bytes);
        AllocationCounter::disarm();
        EXPECT_EQ(result, kResultFalse) << bytes.size();
        EXPECT_LT(AllocationCounter::largestAllocation(), size_t(1) << 20);
        EXPECT_EQ(p.state(), saved);
    }
}

// The state's eight values, as floats (count, then the values, little-endian).
std::vector<float> stateValues(const std::string& state)
{
    std::vector<float> values;
    int32_t count = 0;
    // A state shorter than four bytes gives nothing. The bound 4 + 4 * i + 4 <= size stops at the
    // first value the data cannot hold whole, so a count larger than the data yields only the
    // floats present, and a negative count none.
    if (state.size() < 4)
        return values;
    std::memcpy(&count, state.data(), 4);
    for (int32_t i = 0; i < count && 4 + 4 * size_t(i) + 4 <= state.size(); ++i) {
        float v;
        std::memcpy(&v, state.data() + 4 + 4 * i, 4);
        values.push_back(v);
    }
    return values;
}

TEST(Module, BadValuesFromAStateAreLimitedTheGoodOnesRestoreAndTheStateWritesThemBack)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    for (ParamID i = 0; i < 8; ++i)
        p.controller->setParamNormalized(i, 0.25);
    std::string state = p.state();
    ASSERT_EQ(stateValues(state).size(), 8u);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float bad[8] = {nan, inf, -inf, 1e30f, -5.0f, 0.4f, 5.0f, -1e30f};
    // After all eight are set to 0.25, the stored floats are overwritten. NaN keeps the previous
    // 0.25, infinities and out-of-range values clamp to 0 or 1, and 0.4 is kept; the next saved
    // state carries the limited values.
    const float expected[8] = {0.25f, 1.0f, 0.0f, 1.0f, 0.0f, 0.4f, 1.0f, 0.0f};
    std::memcpy(state.data() + 4, bad, sizeof bad);
    ASSERT_EQ(p.setState(state), kResultOk);
    for (ParamID i = 0; i < 8; ++i)
        EXPECT_EQ(p.controller->getParamNormalized(i), double(expected[i])) << i;
    EXPECT_EQ(stateValues(p.state()), std::vector<float>(std::begin(expected), std::end(expected)));
}

TEST(Module, BadValuesFromTheHostsAutomationAndMappingAreLimited)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    p.start(44100.0, 512);
    Block block(512);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        double expected; // from 0.25
    } cases[] = {{nan, 0.25}, {-nan, 0.25}, {inf, 1.0}, {-inf, 0.0}, {1e300, 1.0}, {-1e300, 0.0}, {-5.0, 0.0}, {5.0, 1.0}};
    // Each parameter is reset to 0.25 before each bad value, so an ignored NaN reads back as 0.25
    // while infinities and large values saturate at 1 or 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        for (ParamID i = 0; i < 8; ++i) {
            // The audio thread's door: a point in the block.
            p.controller->setParamNormalized(i, 0.25);
            block.changes.clear();
            block.changes.add(i, 0, c.value);
            EXPECT_EQ(p.processor->process(block.frames(512)), kResultOk);
            // A point sent through process must be limited exactly as a direct set through the
            // controller is.
            EXPECT_EQ(p.controller->getParamNormalized(i), c.expected) << "point, parameter " << i;
            // The UI thread's door: the controller.
            p.controller->setParamNormalized(i, 0.25);
            p.controller->setParamNormalized(i, c.value);
            EXPECT_EQ(p.controller->getParamNormalized(i), c.expected) << "controller, parameter " << i;
        }
        // A MIDI-mapping point (channel 1, CC 7: Level by the default
        // assignment) carries the value as a controller value 0..127.
        p.controller->setParamNormalized(0, 0.25);
        block.changes.clear();
        block.changes.add(9999 + 7, 0, c.value);
        p.processor->process(block.frames(512));
        const double level = p.controller->getParamNormalized(0);
        // Whatever the bad value, the mapped level must land exactly on one end of its range.
        EXPECT_TRUE(level == 0.0 || level == 1.0) << level;
        String128 text{};
        // Formatting a bad value as text must still succeed.
        EXPECT_EQ(p.controller->getParamStringByValue(1, c.value, text), kResultOk);
    }
    block.changes.clear();
}

// The last point of the block's output queue for id; NaN when there is none.
double lastOutput(Changes& outputs, ParamID id)
{
    // Scans the output queues for the first whose id matches and returns its last point; a missing
    // id gives NaN, which fails any EXPECT_NEAR made against it.
    for (int32 q = 0; q < outputs.getParameterCount(); ++q) {
        IParamValueQueue* queue = outputs.getParameterData(q);
        int32 offset = 0;
        ParamValue v = 0;
        if (queue->getParameterId() == id && queue->getPoint(queue->getPointCount() - 1, offset, v) == kResultOk)
            return v;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

TEST(Module, ControllersMovingParametersAreReportedAsOutputChangesAndEditsFromTheController)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    p.start(44100.0, 512);
    Block block(512);
    Changes outputs;
    block.data.outputParameterChanges = &outputs;
    // The default assignments: controller → parameter.
    const struct {
        int32 cc;
        ParamID id;
    } mapped[] = {{7, 0}, {74, 0}, {14, 1}, {71, 5}, {72, 4}, {73, 3}, {91, 2}};
    // The value walks 33, 46, 59 and on, 13 apart, one per mapping. Sent as (33 + 0.5) / 127, it
    // must arrive as 33 / 127 computed in float, so half a controller step never rounds up.
    int32 value = 20;
    for (const auto& m : mapped) {
        SCOPED_TRACE(m.cc);
        value += 13;
        const double expected = double(float(value) * (1.0f / 127.0f));
        p.handler->take();
        outputs.clear();
        block.changes.clear();
        block.changes.add(ParamID(9999 + m.cc), 100, (value + 0.5) / 127.0);
        ASSERT_EQ(p.processor->process(block.frames(512)), kResultOk);
        EXPECT_NEAR(p.controller->getParamNormalized(m.id), expected, 1e-6);
        // The block tells the host...
        EXPECT_NEAR(lastOutput(outputs, m.id), expected, 1e-6);
        // Exactly one output queue, for the mapped parameter only.
        EXPECT_EQ(outputs.getParameterCount(), 1);
        // ...and when the host hands it to the controller, the controller
        // tells the host as an edit, once.
        EXPECT_TRUE(p.handler->take().empty()) << "nothing from the audio thread itself";
        p.controller->setParamNormalized(m.id, lastOutput(outputs, m.id));
        const std::string perform = "perform " + std::to_string(m.id) + " " + std::to_string(float(expected));
        EXPECT_EQ(p.handler->take(), (std::vector<std::string>{"begin " + std::to_string(m.id), perform,
                                                                "end " + std::to_string(m.id)}));
        p.idle();
        EXPECT_TRUE(p.handler->take().empty()) << "reported once";
    }
    // A host that never hands the changes back hears of them from the idle
    // or the state, with the value the parameter holds then.
    outputs.clear();
    block.changes.clear();
    // Two points for parameter 0 in one block, controller 7 at 10.5/127 and then controller 74 at
    // 90.5/127; saving the state reports one edit with 90/127, the value held at that moment.
    block.changes.add(ParamID(9999 + 7), 0, 10.5 / 127.0);
    block.changes.add(ParamID(9999 + 74), 10, 90.5 / 127.0);
    p.processor->process(block.frames(512));
    p.state();
    EXPECT_EQ(p.handler->take(), (std::vector<std::string>{"begin 0", "perform 0 " + std::to_string(90.0f / 127.0f),
                                                            "end 0"}));
    // With no output queue at all, the idle reports the change to parameter 4 instead, here at the
    // top value 1.
    block.data.outputParameterChanges = nullptr;
    block.changes.clear();
    block.changes.add(ParamID(9999 + 72), 0, 127.0 / 127.0);
    p.processor->process(block.frames(512));
    p.idle();
    EXPECT_EQ(p.handler->take(), (std::vector<std::string>{"begin 4", "perform 4 1.000000", "end 4"}));
}

TEST(Module, ParameterFuzzOnTheAudioThreadWhileTheUiThreadEdits)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    p.start(48000.0, 1024);
    Block block(1024);
    p.playUntilSounding(block, 1024);
    std::atomic<bool> stop{false};
    std::atomic<bool> allFinite{true};
    // The audio thread sends a point every 32 frames of each 1024-frame block to a random one of
    // the eight parameters, plus a note in about one block in four. Meanwhile the UI thread edits,
    // formats and idles for 600 ms; all output must stay finite.
    std::thread audio([&] {
        zel::Random15 random(5);
        while (!stop.load()) {
            block.events.clear();
            block.changes.clear();
            for (int32 at = 0; at < 1024; at += 32)
                block.changes.add(ParamID(random.next() % 8), at, double(random.next()) / 32767.0);
            if (random.next() % 4 == 0)
                block.events.noteOn(0, int16(40 + random.next() % 40), 0.7f);
            p.processor->process(block.frames(1024));
            if (!finite(block, 1024))
                allFinite = false;
        }
    });
    zel::Random15 random(9);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < end) {
        const ParamID id = ParamID(random.next() % 8);
        p.controller->setParamNormalized(id, double(random.next()) / 32767.0);
        String128 s{};
        p.controller->getParamStringByValue(id, p.controller->getParamNormalized(id), s);
        p.idle();
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(allFinite.load());
}

TEST(Module, InitialiseTerminateAndActivateCyclesAndTwoInstancesUnderOneContext)
{
    // A context without a run loop is shared by two instances, built and torn down twice. a is
    // activated and deactivated three times, values set on a and b stay apart, and b still renders
    // a finite block.
    IPtr<TestHost> shared = owned(new TestHost(false));
    for (int cycle = 0; cycle < 2; ++cycle) {
        Plugin a(shared), b(shared);
        ASSERT_TRUE(a.initialised && b.initialised);
        for (int n = 0; n < 3; ++n) {
            a.start(44100.0, 512);
            a.component->setActive(false);
        }
        a.controller->setParamNormalized(7, 0.1);
        b.controller->setParamNormalized(7, 0.9);
        EXPECT_NEAR(a.controller->getParamNormalized(7), 0.1, 1e-6);
        EXPECT_NEAR(b.controller->getParamNormalized(7), 0.9, 1e-6);
        b.start(44100.0, 512);
        Block block(512);
        block.events.noteOn(0, 69, 0.8f);
        EXPECT_EQ(b.processor->process(block.frames(512)), kResultOk);
        EXPECT_TRUE(finite(block, 512));
    }
}

// A4 at every rate, once the content is ready.
TEST(Module, A4SoundsAt440HzOnceContentIsReady)
{
    IPtr<TestHost> host = owned(new TestHost(true));
    Plugin p(host);
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        p.start(rate, 1024);
        Block block(1024);
        // Up to 60 seconds for the content to load before A4 sounds.
        ASSERT_TRUE(p.playUntilSounding(block, 1024, 60.0)) << rate;
        // One second of the held note; its pitch over a tenth of a second
        // from the middle (a struck string's partials cross zero between
        // the fundamental's crossings, so these are not counted).
        std::vector<float> heard;
        // Whole blocks for about a second: at 44100, 43 blocks give 44032 frames.
        const int32 blocks = int32(rate) / 1024;
        for (int32 n = 0; n < blocks; ++n) {
            block.events.clear();
            block.changes.clear();
            p.processor->process(block.frames(1024));
            heard.insert(heard.end(), block.left.begin(), block.left.begin() + 1024);
        }
        // The pitch is measured over a tenth of a second from the middle of what was heard, 4410
        // samples at 44100, and must lie within 1% of 440 Hz.
        const double hz = wavcheck::pitch(heard.data() + heard.size() / 2, int(rate / 10.0), rate);
        EXPECT_NEAR(hz, 440.0, 4.4) << rate;
        block.events.clear();
        block.events.noteOff(0, 69);
        // Note off before the next rate, so the held note does not carry over.
        p.processor->process(block.frames(1));
    }
}

} // namespace
