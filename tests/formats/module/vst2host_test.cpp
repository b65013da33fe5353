// A VST 2 host in a test: loads the built plug-in file through its VST 2
// entry with a callback of its own, as the standalone host does.
#include "AllocationCounter.h"
#include "Vst2Interface.h"
#include "WavAnalysis.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <limits>
#include <map>
#include <vector>

namespace {

using namespace vst2;

// Path of the shared object inside the bundle the build provides; each test loads it afresh with
// dlopen in SetUp.
const char* const kPluginFile = BREVANDO_BUNDLE "/Contents/x86_64-linux/Brevando.so";

// State the callback answers from and records into. There is one static instance for every effect
// the host opens, and it is reset before each test.
struct Host {
    // Returned for audioMasterVersion. Setting it to 0 makes the entry refuse to create an effect,
    // as the first test checks.
    VstIntPtr version = kVstVersion;
    // Copied into the plug-in's buffer on audioMasterGetProductString; an empty string makes the
    // callback answer 0 instead.
    std::string product = "Testhost";
    std::vector<VstInt32> opcodes;
    // Window size requests from audioMasterSizeWindow, as (index, value) pairs in arrival order.
    std::vector<std::pair<VstInt32, VstIntPtr>> sizes;
    // Parameter index and value of each audioMasterAutomate, in order, so a test can find the last
    // value reported for each parameter.
    std::vector<std::pair<VstInt32, float>> automated;
    // Handed out by address on audioMasterGetTime, so the plug-in reads whatever sample rate,
    // tempo and flags the fixture writes here.
    VstTimeInfo time{};
};

// A function-local static, so that the free callback, which gets no pointer of its own, reaches
// the same state the tests set.
Host& host()
{
    static Host h;
    return h;
}

// Host side of the dispatch: answers from host() and logs size and automation requests. Any opcode
// not listed returns 0, which the plug-in takes as unsupported.
VstIntPtr callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    Host& h = host();
    switch (opcode) {
    case audioMasterVersion:
        return h.version;
    case audioMasterGetProductString:
        if (h.product.empty() || !ptr)
            return 0;
        // snprintf cuts the string to kVstMaxProductStrLen bytes including the terminator, so a
        // longer product string is truncated rather than written past the buffer.
        std::snprintf(static_cast<char*>(ptr), kVstMaxProductStrLen, "%s", h.product.c_str());
        return 1;
    case audioMasterGetTime:
        // The pointer stays valid for the whole run because host() is static.
        return reinterpret_cast<VstIntPtr>(&h.time);
    case audioMasterSizeWindow:
        h.sizes.emplace_back(index, value);
        return 1;
    case audioMasterAutomate:
        h.automated.emplace_back(index, opt);
        return 1;
    default:
        return 0;
    }
}

// Temporary user and program folders with the generated content.
class Vst2Process : public ::testing::Environment {
public:
    // Runs once before all tests. It points the XDG and ProgramFiles variables at the temporary
    // folder, so the plug-in's settings and content lookups during the run land there.
    void SetUp() override
    {
        ASSERT_TRUE(folders.isValid());
        setenv("XDG_CONFIG_HOME", qPrintable(folders.filePath("config")), 1);
        setenv("XDG_DATA_HOME", qPrintable(folders.filePath("data")), 1);
        setenv("ProgramFiles", qPrintable(folders.filePath("programs")), 1);
        const QString content = folders.filePath("programs/Brisvale/Brevando");
        ASSERT_TRUE(QDir().mkpath(content));
        // The content file is symlinked rather than copied into the program folder, so it is not
        // duplicated for each run.
        ASSERT_TRUE(QFile::link(QStringLiteral(BREVANDO_CONTENT_DIR "/Brevando.big"), content + "/Brevando.big"));
    }
    // The environment lives until the run ends, so the folders and the link exist for every test;
    // QTemporaryDir removes them on destruction.
    QTemporaryDir folders;
};

// Registering from a static initializer adds the environment before the test main runs, without a
// custom main.
const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new Vst2Process);
    return true;
}();

class Vst2Host : public ::testing::Test {
protected:
    // Resets the shared host state so a version change or automation log from one test does not
    // reach the next, then loads the library anew.
    void SetUp() override
    {
        host() = Host{};
        host().time.sampleRate = 44100.0;
        host().time.tempo = 120.0;
        host().time.flags = kVstTempoValid;
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's
        // message rather than partway through a test.
        handle = dlopen(kPluginFile, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        entry = reinterpret_cast<PluginEntryProc>(dlsym(handle, "VSTPluginMain"));
        ASSERT_NE(entry, nullptr);
    }
    // Closes every effect still open before unloading the library, because their dispatchers live
    // in its code; reversing the two steps would call into unmapped code.
    void TearDown() override
    {
        for (AEffect* e : effects)
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        if (handle)
            dlclose(handle);
    }
    // Each created effect is recorded before effOpen, so TearDown still closes it if an assertion
    // ends the test early.
    AEffect* open()
    {
        AEffect* e = entry(&callback);
        if (e) {
            effects.push_back(e);
            e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
        }
        return e;
    }
    void close(AEffect* e)
    {
        // Removed from the list first so TearDown does not send effClose to it a second time.
        std::erase(effects, e);
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    static VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f)
    {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    static std::string text(AEffect* e, VstInt32 opcode)
    {
        // Zeroed 256-byte buffer, so an opcode that writes nothing yields an empty string.
        char buffer[256] = {};
        call(e, opcode, 0, 0, buffer);
        return buffer;
    }

    void* handle = nullptr;
    PluginEntryProc entry = nullptr;
    std::vector<AEffect*> effects;
};

TEST_F(Vst2Host, AHostOfVersionZeroGetsNoEffect)
{
    host().version = 0;
    EXPECT_EQ(entry(&callback), nullptr);
    // A null callback must also yield no effect.
    EXPECT_EQ(entry(nullptr), nullptr);
}

TEST_F(Vst2Host, TheRecordIsThePianosIdentity)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->uniqueID, 0x644E7642);
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->numParams, 8);
    EXPECT_GE(e->numOutputs, 2);
    EXPECT_NE(e->processReplacing, nullptr);
    const VstInt32 wanted =
        effFlagsCanReplacing | effFlagsProgramChunks | effFlagsHasEditor | effFlagsIsSynth;
    EXPECT_EQ(e->flags & wanted, wanted);
    EXPECT_EQ(text(e, effGetEffectName), "Brevando");
    EXPECT_EQ(text(e, effGetProductString), "Brevando");
    EXPECT_EQ(text(e, effGetVendorString), "Brisvale");
    EXPECT_EQ(call(e, effGetVendorVersion), 0);
    // The upper-case spelling checks that effCanDo matches the string without regard to case.
    char upper[] = "RECEIVEVSTTIMEINFO";
    EXPECT_EQ(call(e, effCanDo, 0, 0, upper), 1);
    char events[] = "receiveVstEvents";
    EXPECT_EQ(call(e, effCanDo, 0, 0, events), 1);
    unsigned char id[16] = {};
    // The index and value select the query; the effect writes a 16-byte id into the buffer and
    // returns 1.
    EXPECT_EQ(call(e, effVendorSpecific, fourCC('s', 't', 'C', 'A'), fourCC('F', 'U', 'I', 'D'), id), 1);
    EXPECT_NE(std::memcmp(id, std::string(16, '\0').data(), 16), 0) << "the processor's class id";
}

TEST_F(Vst2Host, ChunkRoundTripsByteForByteIntoASecondEffect)
{
    AEffect* a = open();
    AEffect* b = open();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    void* data = nullptr;
    // The size comes back as the return value and the data pointer through ptr; the buffer belongs
    // to the plug-in.
    const VstIntPtr size = call(a, effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 16);
    int64_t sizes[2] = {};
    // The chunk starts with two 64-bit sizes, 16 bytes, then the two states. With sizes 40 and 60,
    // for example, the total must be 116.
    std::memcpy(sizes, data, sizeof sizes);
    EXPECT_EQ(16 + sizes[0] + sizes[1], size);
    // Copied, so the comparison does not rely on the plug-in's buffer staying unchanged across
    // later calls.
    const std::string first(static_cast<char*>(data), size_t(size));
    EXPECT_EQ(call(b, effSetChunk, 0, size, const_cast<char*>(first.data())), 1);
    void* again = nullptr;
    const VstIntPtr size2 = call(b, effGetChunk, 0, 0, &again);
    EXPECT_EQ(std::string(static_cast<char*>(again), size_t(size2)), first);
}

TEST_F(Vst2Host, ProcessingNotesAndHostParametersAllocateNothingOnTheAudioThread)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    // The sample rate goes in opt and the block size in value, and only then does effMainsChanged
    // 1 start processing.
    call(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(e, effSetBlockSize, 0, 512);
    call(e, effMainsChanged, 0, 1);
    // At least one input channel, so every pointer handed to processReplacing points at real
    // storage even when the effect has no inputs.
    std::vector<std::vector<float>> in(size_t(std::max(e->numInputs, 1)), std::vector<float>(512));
    std::vector<std::vector<float>> out(size_t(e->numOutputs), std::vector<float>(512));
    std::vector<float*> ins, outs;
    for (auto& c : in)
        ins.push_back(c.data());
    for (auto& c : out)
        outs.push_back(c.data());
    e->processReplacing(e, ins.data(), outs.data(), 512); // the first block may prepare
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = char(0x90);
    note.midiData[1] = 69;
    note.midiData[2] = 100;
    VstEventsBlock<2> list;
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<VstEvent*>(&note);
    // Twenty rounds walk the parameters with n % 8 and the values 0, 0.25, 0.5, 0.75 and 1 with n
    // % 5 / 4; n = 13, for example, sets parameter 5 to 0.75.
    for (int n = 0; n < 20; ++n) {
        zel::test::NoAllocationScope scope("effProcessEvents and processReplacing", true);
        call(e, effProcessEvents, 0, 0, list.list());
        e->setParameter(e, n % 8, float(n % 5) / 4.0f);
        // Ends the check before the block that carries the parameter change into the DSP.
        scope.finish();
        // The piano's DSP may allocate when a parameter reaches it; not the wrapper's part.
        e->processReplacing(e, ins.data(), outs.data(), 512);
        // This block brings nothing new, so it must not allocate; the scope lasts until the end of
        // the iteration.
        zel::test::NoAllocationScope again("processReplacing", true);
        e->processReplacing(e, ins.data(), outs.data(), 512);
    }
    for (const auto& c : out)
        for (float v : c)
            ASSERT_TRUE(std::isfinite(v));
    call(e, effMainsChanged, 0, 0);
}

// Renders blocks of 512 frames into left (first channel), events before the first.
void render(AEffect* e, int blocks, std::vector<VstMidiEvent> events, std::vector<float>& left)
{
    std::vector<std::vector<float>> in(size_t(std::max(e->numInputs, 1)), std::vector<float>(512));
    std::vector<std::vector<float>> out(size_t(e->numOutputs), std::vector<float>(512));
    std::vector<float*> ins, outs;
    for (auto& c : in)
        ins.push_back(c.data());
    for (auto& c : out)
        outs.push_back(c.data());
    // Holds eight events; any further events are dropped.
    VstEventsBlock<8> list;
    for (size_t i = 0; i < events.size() && i < 8; ++i) {
        // Type and size are filled in here, so callers build events with midi() alone. The vector
        // is a copy taken by value, so the pointers stay valid through the dispatch.
        events[i].type = kVstMidiType;
        events[i].byteSize = sizeof(VstMidiEvent);
        list.events[i] = reinterpret_cast<VstEvent*>(&events[i]);
    }
    list.numEvents = int(std::min<size_t>(events.size(), 8));
    for (int n = 0; n < blocks; ++n) {
        // Events go only with the first block, each at its own deltaFrames.
        if (n == 0 && list.numEvents > 0)
            e->dispatcher(e, effProcessEvents, 0, 0, list.list(), 0.0f);
        e->processReplacing(e, ins.data(), outs.data(), 512);
        // Only the first output channel is kept, and each block appends 512 samples, so 87 blocks
        // give 44544.
        left.insert(left.end(), out[0].begin(), out[0].end());
    }
}

VstMidiEvent midi(int status, int d1, int d2)
{
    VstMidiEvent m{};
    // The casts to char keep only the low 8 bits of each argument.
    m.midiData[0] = char(status);
    m.midiData[1] = char(d1);
    m.midiData[2] = char(d2);
    return m;
}

float peak(const std::vector<float>& v, size_t from)
{
    // Returns 0 when from is at or past the end.
    float p = 0.0f;
    for (size_t i = from; i < v.size(); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

TEST_F(Vst2Host, A4SoundsAt440HzAndThePedalHoldsIt)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    call(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(e, effSetBlockSize, 0, 512);
    call(e, effMainsChanged, 0, 1);
    // The content loads in the plug-in's idle: hold A4 until it sounds.
    bool sounding = false;
    // Content loads in the background, so the loop retries with a new note-on for each block for
    // up to 30 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sounding && std::chrono::steady_clock::now() < end) {
        std::vector<float> left;
        render(e, 1, {midi(0x90, 69, 100)}, left);
        sounding = peak(left, 0) > 1e-4f;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(sounding);
    std::vector<float> left;
    // 87 blocks are 44544 frames, about one second at 44100 Hz.
    render(e, 87, {midi(0x90, 69, 100)}, left);
    // A tenth of a second from a quarter in, by autocorrelation (a struck
    // string's partials cross zero between the fundamental's crossings).
    ASSERT_GE(left.size(), size_t(left.size() / 4 + 4410));
    const double hz = wavcheck::pitch(left.data() + left.size() / 4, 4410, 44100.0);
    // Within 1 percent of 440 Hz.
    EXPECT_NEAR(hz, 440.0, 4.4);

    // CC 64 reaches the plug-in through the controller's MIDI mapping: a
    // note released under the pedal rings on, one released without dies.
    auto offAt = [](int frame) {
        VstMidiEvent m = midi(0x80, 69, 0);
        m.deltaFrames = frame;
        return m;
    };
    std::vector<float> held, dry, up;
    // Each run is 44 blocks, 22528 frames, and the note-off lands 256 frames into the first block.
    // Peaks are taken over the second half, where only a held note still rings.
    render(e, 44, {midi(0xB0, 64, 127), midi(0x90, 69, 100), offAt(256)}, held);
    // Lifts the pedal, so the dry note that follows plays without it.
    render(e, 20, {midi(0xB0, 64, 0)}, up);
    render(e, 44, {midi(0x90, 69, 100), offAt(256)}, dry);
    EXPECT_GT(peak(held, held.size() / 2), 1e-4f);
    EXPECT_GT(peak(held, held.size() / 2), 4.0f * peak(dry, dry.size() / 2)) << "the pedal holds the note";
    call(e, effMainsChanged, 0, 0);
}

TEST_F(Vst2Host, BadParameterAndChunkValuesAreLimitedAndNaNKeepsTheValue)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->numParams, 8);
    call(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(e, effSetBlockSize, 0, 512);
    call(e, effMainsChanged, 0, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float value, expected; // from 0.25
    } cases[] = {{nan, 0.25f}, {-nan, 0.25f}, {inf, 1.0f}, {-inf, 0.0f}, {1e30f, 1.0f}, {-1e30f, 0.0f}, {-5.0f, 0.0f}};
    for (const auto& c : cases) {
        for (VstInt32 i = 0; i < 8; ++i) {
            SCOPED_TRACE(std::to_string(c.value) + " parameter " + std::to_string(i));
            // Reset and one rendered block per parameter, so the processor also holds 0.25 before
            // the bad value arrives.
            e->setParameter(e, i, 0.25f);
            std::vector<float> left;
            render(e, 1, {}, left);
            e->setParameter(e, i, c.value);
            EXPECT_EQ(e->getParameter(e, i), c.expected);
            render(e, 1, {}, left);
            text(e, effGetParamDisplay); // the controller takes the value here
            EXPECT_EQ(e->getParameter(e, i), c.expected);
        }
    }

    // The chunk: two sizes, the processor's state (count, eight values, ...), the controller's.
    for (VstInt32 i = 0; i < 8; ++i)
        e->setParameter(e, i, 0.25f);
    text(e, effGetParamDisplay);
    void* data = nullptr;
    const VstIntPtr size = call(e, effGetChunk, 0, 0, &data);
    // 16 bytes of header plus 36 bytes: a 4-byte count and eight 4-byte values.
    ASSERT_GT(size, 16 + 36);
    std::string chunk(static_cast<const char*>(data), size_t(size));
    const float bad[8] = {nan, inf, -inf, 1e30f, -5.0f, 0.4f, 5.0f, -1e30f};
    const float expected[8] = {0.25f, 1.0f, 0.0f, 1.0f, 0.0f, 0.4f, 1.0f, 0.0f};
    // Both states carry the values: the processor's and the controller's.
    int64_t sizes[2];
    std::memcpy(sizes, chunk.data(), sizeof sizes);
    ASSERT_GE(sizes[1], 36);
    // Writes the bad values over the eight values just after the 4-byte count. In the processor
    // state they sit at 16 + 4; the controller state starts at 16 + sizes[0].
    std::memcpy(chunk.data() + 16 + 4, bad, sizeof bad);
    std::memcpy(chunk.data() + 16 + sizes[0] + 4, bad, sizeof bad);
    AEffect* second = open();
    ASSERT_NE(second, nullptr);
    // The running effect and a fresh one must both load the same limited values.
    for (AEffect* target : {e, second}) {
        for (VstInt32 i = 0; i < 8; ++i)
            target->setParameter(target, i, 0.25f);
        text(target, effGetParamDisplay);
        EXPECT_EQ(call(target, effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data()), 1);
        void* back = nullptr;
        const VstIntPtr backSize = call(target, effGetChunk, 0, 0, &back);
        ASSERT_GT(backSize, 16 + 36);
        for (VstInt32 i = 0; i < 8; ++i) {
            float stored;
            // Reads the stored value from the processor state of the returned chunk.
            std::memcpy(&stored, static_cast<const char*>(back) + 16 + 4 + 4 * i, 4);
            EXPECT_EQ(target->getParameter(target, i), expected[i]) << i;
            EXPECT_EQ(stored, expected[i]) << i;
        }
    }
    call(e, effMainsChanged, 0, 0);
}

TEST_F(Vst2Host, ControllersMovingParametersReachTheHostsAutomation)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    call(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(e, effSetBlockSize, 0, 512);
    call(e, effMainsChanged, 0, 1);
    std::vector<float> left;
    render(e, 1, {}, left);
    host().automated.clear();
    // CC 7 and 74 move Level, CC 72 Tuning, CC 91 Room Type.
    render(e, 1, {midi(0xB0, 7, 40), midi(0xB0, 74, 90), midi(0xB0, 72, 127), midi(0xB0, 91, 0)}, left);
    // CC 74 follows CC 7 in the same list, so Level ends at 90 / 127 rather than 40 / 127.
    const float level = 90.0f / 127.0f;
    EXPECT_EQ(e->getParameter(e, 0), level);
    // CC 72 at 127 gives index 4 the value 1, and CC 91 at 0 gives index 2 the value 0.
    EXPECT_EQ(e->getParameter(e, 4), 1.0f);
    EXPECT_EQ(e->getParameter(e, 2), 0.0f);
    // Keeps only the last report per index, since a parameter may be reported more than once.
    std::map<VstInt32, float> last;
    for (const auto& [index, value] : host().automated)
        last[index] = value;
    EXPECT_EQ(last, (std::map<VstInt32, float>{{0, level}, {2, 0.0f}, {4, 1.0f}}));
    // Nothing more once the host knows: the controller's later report is the same value.
    host().automated.clear();
    render(e, 2, {}, left);
    text(e, effGetParamDisplay);
    for (const auto& [index, value] : host().automated)
        EXPECT_EQ(value, e->getParameter(e, index)) << index;
    call(e, effMainsChanged, 0, 0);
}

TEST_F(Vst2Host, CloseReleasesTheInstanceAndTheFileReopens)
{
    AEffect* a = open();
    ASSERT_NE(a, nullptr);
    close(a);
    // Unloads the library once its only effect is closed, then reloads it. Because handle and
    // entry are reassigned, TearDown closes the new instance and unloads the new handle.
    dlclose(handle);
    handle = dlopen(kPluginFile, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    entry = reinterpret_cast<PluginEntryProc>(dlsym(handle, "VSTPluginMain"));
    AEffect* b = open();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->uniqueID, 0x644E7642);
}

} // namespace
