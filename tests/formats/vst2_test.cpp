// The VST 2 wrapper in front of the processor and controller over the fake
// plug-in objects, driven as a VST 2 host drives an effect.
#include "AllocationCounter.h"
#include "VstRig.h"
#include "ZELVst2Wrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vst2_test {

namespace {

using namespace vsttest;
using namespace vst2;
using zelVst::ZELVst2Wrapper;

// The host's side: its product string, the requests it saw.
struct FakeHost {
    // Reported for audioMasterGetProductString. An empty string makes the callback answer 0, as a
    // host without a product string would.
    std::string product = "Testhost";
    // Every opcode the effect sent, in order, except audioMasterGetTime.
    std::vector<VstInt32> opcodes;
    // Index and value of each audioMasterAutomate call.
    std::vector<std::pair<VstInt32, float>> automated;
    // Index and value of each audioMasterSizeWindow call.
    std::vector<std::pair<VstInt32, VstIntPtr>> sizes;
    // Returned by address for audioMasterGetTime, so the effect reads the fields SetUp fills in.
    VstTimeInfo time{};

    // A single slot for the whole process, because the static callback carries no per-host
    // context. The fixture sets it in SetUp and clears it in TearDown.
    static FakeHost*& current()
    {
        static FakeHost* host = nullptr;
        return host;
    }
    static VstIntPtr callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        FakeHost* h = current();
        // Calls that arrive while no fixture is installed are answered with 0 and recorded
        // nowhere.
        if (!h)
            return 0;
        // Time queries stay out of opcodes, so the list shows only the other requests however
        // often the effect reads the time.
        if (opcode != audioMasterGetTime)
            h->opcodes.push_back(opcode);
        switch (opcode) {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterGetProductString:
            if (h->product.empty())
                return 0;
            // Writes at most 64 bytes, terminator included, into the buffer the effect supplies; a
            // longer product string is cut.
            std::snprintf(static_cast<char*>(ptr), 64, "%s", h->product.c_str());
            return 1;
        case audioMasterAutomate:
            h->automated.emplace_back(index, opt);
            return 1;
        case audioMasterSizeWindow:
            h->sizes.emplace_back(index, value);
            return 1;
        case audioMasterGetTime:
            return reinterpret_cast<VstIntPtr>(&h->time);
        default:
            return 0;
        }
    }
};

class Vst2Test : public VstTest {
protected:
    void SetUp() override
    {
        // The base setup runs first, so the fake plug-in objects exist before any effect is
        // created.
        VstTest::SetUp();
        FakeHost::current() = &fakeHost;
        fakeHost.time.sampleRate = 44100.0;
        fakeHost.time.tempo = 120.0;
        // The transport plays at 120 bpm and 44.1 kHz, with the tempo marked valid.
        fakeHost.time.flags = kVstTempoValid | kVstTransportPlaying;
    }
    void TearDown() override
    {
        // Effects still open are closed while current() still points at fakeHost, so their
        // close-time callbacks get answers.
        for (AEffect* e : effects)
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        effects.clear();
        FakeHost::current() = nullptr;
    }
    AEffect* open()
    {
        // A null result is returned unchanged and not tracked; each test asserts on it.
        AEffect* e = zelVst::createEffectInstance(&FakeHost::callback);
        if (e) {
            effects.push_back(e);
            e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
        }
        return e;
    }
    void close(AEffect* e)
    {
        // Removed from the list first, so TearDown does not close it a second time.
        std::erase(effects, e);
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    static VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f)
    {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    static ZELVst2Wrapper* wrapper(AEffect* e) { return static_cast<ZELVst2Wrapper*>(zelVst::Vst2Wrapper::of(e)); }
    static std::string text(AEffect* e, VstInt32 opcode)
    {
        // Zeroed, so a request that writes nothing reads back as an empty string.
        char buffer[256] = {};
        call(e, opcode, 0, 0, buffer);
        return buffer;
    }
    static void start(AEffect* e, double rate = 44100.0, int block = 512)
    {
        // The usual host start sequence: sample rate and block size, mains on, then start
        // processing. Processing tests call this before processReplacing.
        call(e, effSetSampleRate, 0, 0, nullptr, float(rate));
        call(e, effSetBlockSize, 0, block);
        call(e, effMainsChanged, 0, 1);
        call(e, effStartProcess);
    }

    FakeHost fakeHost;
    std::vector<AEffect*> effects;
};

TEST_F(Vst2Test, TheRecordCarriesTheIdentityAndTheVisibleParameters)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, fourCC('V', 's', 't', 'P'));
    EXPECT_EQ(e->uniqueID, 0x644E7642);
    EXPECT_EQ(e->version, 1);
    // The DSP's eight; the MIDI-mapping parameters stay hidden.
    EXPECT_EQ(e->numParams, 8);
    EXPECT_EQ(e->numOutputs, 2);
    // Only these three bits are required; other flags may be set as well.
    const VstInt32 wanted = effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth;
    EXPECT_EQ(e->flags & wanted, wanted);
    EXPECT_EQ(e->flags & effFlagsHasEditor, 0) << "the fake plug-in has no editor";
    EXPECT_EQ(text(e, effGetEffectName), "Testvando");
    EXPECT_EQ(text(e, effGetProductString), "Testvando");
    EXPECT_EQ(text(e, effGetVendorString), "Brisvale");
    EXPECT_EQ(call(e, effGetVendorVersion), 0);
    EXPECT_EQ(call(e, effGetPlugCategory), kPlugCategSynth);
}

// One product string and the host type the wrapper should derive from it.
struct HostTypeCase {
    const char* product;
    int32 type;
};

class HostTypeTest : public Vst2Test, public ::testing::WithParamInterface<HostTypeCase> {};

TEST_P(HostTypeTest, TheProductStringGivesTheTypeOnceForTheWrappersLife)
{
    fakeHost.product = GetParam().product;
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    // The wrapper doubles as the IHostApplication handed to the plug-in, and IVstHostType is
    // queried through it.
    FUnknownPtr<zelVst::IVstHostType> type(static_cast<Vst::IHostApplication*>(wrapper(e)));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->getHostType(), GetParam().type) << GetParam().product;
    // Changing the product afterwards must leave the answer unchanged, because the type is read
    // once and kept.
    fakeHost.product = "Nal";
    EXPECT_EQ(type->getHostType(), GetParam().type) << "fixed by the first call";
}

// The table encodes these rules. "Nal", "Harvane" and "ostrel" match in any case but only as the
// whole string, so "Nal 2" gives 1. "cubase" matches anywhere in any case. "WaveLab" must lead
// with exactly that case. "Symbiosis" must match exactly. Anything else, including the empty
// string, gives 1.
INSTANTIATE_TEST_SUITE_P(
    Products, HostTypeTest,
    ::testing::Values(HostTypeCase{"Nal", 0}, HostTypeCase{"nal", 0}, HostTypeCase{"Harvane", 0},
                      HostTypeCase{"HARVANE", 0}, HostTypeCase{"", 1}, HostTypeCase{"x", 1},
                      HostTypeCase{"Nal 2", 1}, HostTypeCase{"ostrel", 4}, HostTypeCase{"Ostrel", 4},
                      HostTypeCase{"cubase 12", 2}, HostTypeCase{"My CUBASE Pro", 2}, HostTypeCase{"WaveLab", 3},
                      HostTypeCase{"WaveLab Elements", 3}, HostTypeCase{"WAVELAB", 1},
                      HostTypeCase{"Symbiosis", 5}, HostTypeCase{"symbiosis", 1}));

TEST_F(Vst2Test, CapabilitiesAnswerCaseInsensitively)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    const std::vector<std::pair<std::string, VstIntPtr>> table = {
        {"RECEIVEVSTTIMEINFO", 1},
        {"receiveVstTimeInfo", 1},
        // An instrument with an event input takes MIDI.
        {"receiveVstEvents", 1},
        {"receiveVstMidiEvent", 1},
        {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1},
        {"sendSysexToKestrune", -1},
        {"HASORVEXTENSIONS", kOrvExtensionsAcknowledge},
        {"offline", 1},
        {"midiProgramNames", -1},
        {"bypass", -1},
        {"somethingElse", 0},
    };
    for (const auto& [name, answer] : table) {
        // effCanDo takes a writable char pointer, so each name is passed from a mutable copy.
        std::string copy = name;
        EXPECT_EQ(call(e, effCanDo, 0, 0, copy.data()), answer) << name;
    }
}

TEST_F(Vst2Test, VendorRequestsReachTheProgramPathTheProcessorAndTheClassId)
{
    fakeSettings().offerPrograms = true;
    fakeHost.product = "Nal";
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    const VstInt32 orv = fourCC('O', 'R', 'V', '!');
    char* path = nullptr;
    // An opt of -1 asks for the current program's path; the wrapper writes a pointer to the path
    // text into path.
    EXPECT_EQ(call(e, effVendorSpecific, orv, fourCC('M', 'A', 'N', 'g'), &path, -1.0f), kProgramTextAcknowledge);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/Presets/0");
    call(e, effSetProgram, 0, 2);
    EXPECT_EQ(call(e, effGetProgram), 2);
    // The mixed-case tag is accepted just like the uppercase one.
    EXPECT_EQ(call(e, effVendorSpecific, fourCC('O', 'r', 'v', '!'), fourCC('M', 'A', 'N', 'g'), &path, -1.0f),
              kProgramTextAcknowledge);
    EXPECT_STREQ(path, "/Presets/2");
    // A non-negative opt names the program directly: 1.0 gives "/Presets/1" while program 2 stays
    // current.
    EXPECT_EQ(call(e, effVendorSpecific, orv, fourCC('M', 'A', 'N', 'g'), &path, 1.0f), kProgramTextAcknowledge);
    EXPECT_STREQ(path, "/Presets/1");

    EXPECT_EQ(call(e, effVendorSpecific, fourCC('N', 'A', 'L', '!'), 0, nullptr, zelVst::kNalProbe),
              zelVst::kNalAcknowledge);
    EXPECT_EQ(call(e, effVendorSpecific, fourCC('N', 'a', 'l', '!'), 0, nullptr, zelVst::kNalProbe),
              zelVst::kNalAcknowledge);
    unsigned char id[16] = {};
    // The identifier is written into the 16-byte buffer the caller supplies.
    EXPECT_EQ(call(e, effVendorSpecific, fourCC('s', 't', 'C', 'A'), fourCC('F', 'U', 'I', 'D'), id), 1);
    const unsigned char expected[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(std::memcmp(id, expected, 16), 0);
    EXPECT_EQ(call(e, effVendorSpecific, 77, 0, nullptr, 0.0f), 0) << "unknown requests go nowhere";
}

TEST_F(Vst2Test, ProgramsUnderTheMakersHostFollowThePluginsPresets)
{
    fakeSettings().offerPrograms = true;
    fakeHost.product = "Nal";
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numPrograms, 2) << "the preset without a name is left out";
    char name[kVstMaxProgNameLen] = {};
    EXPECT_EQ(call(e, effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ(name, "Warm");
    call(e, effSetProgram, 0, 1);
    EXPECT_EQ(call(e, effGetProgram), 1);
    // Walks from the wrapper's processor down to the fake plug-in, to check that the selection
    // reached its preset list.
    auto* plugin = dynamic_cast<FakePlugin*>(dynamic_cast<ZelVstProcess*>(wrapper(e)->getProcessor())->getPlugin());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->programs.current, 1);
}

TEST_F(Vst2Test, ChunkIsBothStatesWithTheirSizesAndRoundTripsIntoASecondEffect)
{
    AEffect* a = open();
    AEffect* b = open();
    ASSERT_TRUE(a && b);
    a->setParameter(a, 2, 0.75f);
    call(a, effEditIdle); // the host's edit reaches the controller on the UI thread
    void* data = nullptr;
    // effGetChunk returns the size and writes the chunk's address into data.
    const VstIntPtr size = call(a, effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 16);
    ASSERT_NE(data, nullptr);
    int64 sizes[2] = {};
    // The chunk begins with two int64 sizes, processor state first, then both states follow. The
    // total is therefore 16 plus both sizes.
    std::memcpy(sizes, data, sizeof sizes);
    EXPECT_GT(sizes[0], 0);
    EXPECT_GE(sizes[1], 0);
    EXPECT_EQ(16 + sizes[0] + sizes[1], size);
    // Copied, so the comparisons below do not depend on a's buffer.
    const std::string first(static_cast<char*>(data), size_t(size));

    EXPECT_EQ(call(b, effSetChunk, 0, size, const_cast<char*>(first.data())), 1);
    // After the chunk is loaded, b holds a's edited value for parameter 2.
    EXPECT_FLOAT_EQ(b->getParameter(b, 2), 0.75f);
    void* again = nullptr;
    const VstIntPtr size2 = call(b, effGetChunk, 0, 0, &again);
    // Reading b's chunk back gives a's bytes exactly.
    EXPECT_EQ(std::string(static_cast<char*>(again), size_t(size2)), first);

    // Truncated or lying sizes are refused.
    EXPECT_EQ(call(b, effSetChunk, 0, 8, const_cast<char*>(first.data())), 0);
    std::string bad = first;
    // A first size of 2^40 bytes claims far more than the chunk holds.
    const int64 huge = int64(1) << 40;
    std::memcpy(bad.data(), &huge, sizeof huge);
    EXPECT_EQ(call(b, effSetChunk, 0, VstIntPtr(bad.size()), bad.data()), 0);
}

TEST_F(Vst2Test, ChunkValuesOutsideTheUnitRangeReachTheHostLimited)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    // A processor state of eight values and no records, no controller state.
    const float values[8] = {std::numeric_limits<float>::quiet_NaN(), 262144.0f, -1.0f,
                             std::numeric_limits<float>::infinity(), 0.5f, 0.0f, 1.0f, 0.75f};
    const int32 count = 8;
    // The first size counts the int32 count and the eight floats, 4 + 32 = 36 bytes; the
    // controller state is empty.
    const int64 sizes[2] = {int64(sizeof count + sizeof values), 0};
    std::string chunk(reinterpret_cast<const char*>(sizes), sizeof sizes);
    chunk.append(reinterpret_cast<const char*>(&count), sizeof count);
    chunk.append(reinterpret_cast<const char*>(values), sizeof values);
    ASSERT_EQ(call(e, effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data()), 1);
    // NaN becomes 0.25, values above 1 and +infinity become 1, and -1 becomes 0. In-range values
    // pass unchanged.
    const float expected[8] = {0.25f, 1.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f, 0.75f};
    for (VstInt32 i = 0; i < 8; ++i)
        EXPECT_EQ(e->getParameter(e, i), expected[i]) << i;
}

TEST_F(Vst2Test, NotesAndHostParametersReachProcessAndTheNoteSoundsAtItsPitch)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    start(e);
    auto* plugin = dynamic_cast<FakePlugin*>(
        dynamic_cast<ZelVstProcess*>(wrapper(e)->getProcessor())->getPlugin());
    ASSERT_NE(plugin, nullptr);

    std::vector<float> left(512), right(512);
    float* outs[2] = {left.data(), right.data()};
    std::vector<float> inL(512), inR(512), inL2(512), inR2(512);
    float* ins[4] = {inL.data(), inR.data(), inL2.data(), inR2.data()};
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    // A note-on with status 0x90, key 69 and velocity 100. In standard MIDI tuning, key 69 is the
    // A at 440 Hz.
    note.midiData[0] = char(0x90);
    note.midiData[1] = 69;
    note.midiData[2] = 100;
    // Room for four events, with one used; list() gives the view that effProcessEvents takes.
    VstEventsBlock<4> list;
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<VstEvent*>(&note);
    // Drains what the DSP recorded during setup, so only items from the calls below are checked.
    plugin->dsp.takeItems();

    int crossings = 0;
    float last = 0.0f;
    // 86 blocks of 512 frames make 44032 frames, about 0.998 s at 44.1 kHz.
    const int blocks = 86; // about a second
    {
        // Any heap allocation during the event hand-off, the parameter change or processing fails
        // the test while this scope lives.
        zel::test::NoAllocationScope scope("effProcessEvents, setParameter and processReplacing");
        call(e, effProcessEvents, 0, 0, list.list());
        e->setParameter(e, 5, 0.5f);
        for (int n = 0; n < blocks; ++n) {
            e->processReplacing(e, ins, outs, 512);
            for (float v : left) {
                // Counts rising zero crossings of the left channel, one per cycle. last carries
                // across blocks, so a crossing at a block edge still counts.
                crossings += (last < 0.0f && v >= 0.0f) ? 1 : 0;
                last = v;
            }
        }
    }
    // At 440 Hz, about 439 crossings over 44032 frames give 439 × 44100 / 44032 ≈ 439.7 Hz, inside
    // the 1% tolerance.
    const double hz = crossings * 44100.0 / (blocks * 512.0);
    EXPECT_NEAR(hz, 440.0, 4.4);
    bool sawNote = false, sawParameter = false;
    for (const Item& item : plugin->dsp.takeItems()) {
        // Both the note and the change to parameter 5 must show up among the DSP's recorded items.
        sawNote |= item.kind == 'M' && item.a == 0x90 && item.b == 69;
        sawParameter |= item.kind == 'P' && item.a == 5;
    }
    EXPECT_TRUE(sawNote);
    EXPECT_TRUE(sawParameter);
    EXPECT_FLOAT_EQ(e->getParameter(e, 5), 0.5f);
    // Mains go off before TearDown closes the effect.
    call(e, effMainsChanged, 0, 0);
}

TEST_F(Vst2Test, EffectsStayApartAndCloseReleasesEverything)
{
    AEffect* a = open();
    AEffect* b = open();
    ASSERT_TRUE(a && b);
    // Each effect gets its own processor.
    EXPECT_NE(wrapper(a)->getProcessor(), wrapper(b)->getProcessor());
    a->setParameter(a, 1, 0.25f);
    b->setParameter(b, 1, 0.5f);
    EXPECT_FLOAT_EQ(a->getParameter(a, 1), 0.25f);
    EXPECT_FLOAT_EQ(b->getParameter(b, 1), 0.5f);
    // One fake plug-in per open effect, while the init object is shared until the last close.
    EXPECT_EQ(FakePlugin::live(), 2);
    close(a);
    EXPECT_EQ(FakePlugin::live(), 1);
    EXPECT_EQ(FakeInit::live(), 1);
    close(b);
    EXPECT_EQ(FakePlugin::live(), 0);
    EXPECT_EQ(FakeInit::live(), 0) << "the init object goes with the last";
}

TEST_F(Vst2Test, NoViewMeansNoEditorToOpen)
{
    AEffect* e = open();
    ASSERT_NE(e, nullptr);
    // With no view, effEditOpen fails with 0, and idle and close must still be accepted
    // afterwards.
    EXPECT_EQ(call(e, effEditOpen, 0, 0, nullptr), 0);
    call(e, effEditIdle);
    call(e, effEditClose);
}

} // namespace

} // namespace vst2_test
