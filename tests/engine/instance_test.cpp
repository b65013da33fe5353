/*
 * Checks the Q2Instance that hosts patches: its instance parameters and their XML, its text and
 * routing properties, the CPU guard, the lock-free patch list, patch creation and loading, MIDI
 * routing and exclusive messages, and allocation-free blocks. Rig builds a prepared
 * RecordingInstance whose host buffers start at 1.0. ProbePatch records what the instance passes
 * to each patch, and TonePart gives a patch something that sounds. FakeClock swaps the performance
 * counter for one the test steps. Patches are added from the test thread, become live at the next
 * block, are unlinked by a later block and are released one per idle.
 */
#include "AllocationCounter.h"
#include "PerfCounter.h"
#include "Q2ContentPool.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2StreamManager.h"
#include "Q2VoiceManager.h"
#include "Q2VoiceUser.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace instance_test {

using namespace Zel::Q2;
namespace P = PatchParameters;

namespace {

// A folder of this process under the temporary folder: test runs of other
// builds on the machine use folders of their own.
std::filesystem::path testFolder(const std::string& name)
{
    return std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
}

std::atomic<int>& patchesAlive()
{
    // Raised by each ProbePatch constructor and lowered by its destructor, so a test sees when the
    // instance really deleted a patch. It is atomic because one test builds and drops patches
    // while an audio thread runs. It is never reset, so every test that checks it depends on
    // earlier tests having released their patches.
    static std::atomic<int> n{0};
    return n;
}

// A part that writes a constant into two channels while `sounding` is set.
class TonePart : public qxDSP {
public:
    TonePart(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) {}
    // Writes 0.25 into frames offset..offset+frames-1 of channels 0 and 1 and clears both silence
    // flags, so the patch counts the part as outputting. When not sounding, it leaves the channels
    // and flags as they came.
    int64_t process(float**, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        if (!sounding)
            return 0;
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < frames; ++i)
                channels[c][offset + i] = 0.25f;
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent | zelPlugin::kProcessInputSilent);
        return 0;
    }
    // Cleared by a test between blocks to make the patch report silence and let a fading removal
    // finish.
    bool sounding = true;
};

// Factory function that Rig registers under InstanceProbeTone as an instrument.
qxDSP* makeTonePart(qxDSP* parent, qxStreamInfo* info) { return new TonePart(parent, info); }

// A patch that records what its instance tells it.
class ProbePatch : public Q2Patch {
public:
    // Built from the instance's own stream info, content pool, voice manager and stream manager,
    // the same pieces the instance hands to patches it makes itself.
    explicit ProbePatch(Q2Instance& instance)
        : Q2Patch(&instance, instance.getStreamInfo(), instance.getContentPool(), instance.getVoiceManager(),
                  instance.getStreamManager())
    {
        ++patchesAlive();
    }
    ~ProbePatch() override { --patchesAlive(); }

    // Keeps the first eight transport flags, then forwards them so the patch still handles them.
    void transportChanged(uint32_t flags, double amount) override
    {
        if (transportCount < 8)
            transports[transportCount++] = flags;
        Q2Patch::transportChanged(flags, amount);
    }
    // The channel pointers are kept so a test can see which buffers the instance hands to a patch.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        ++blocks;
        receivedChannels = channels;
        return Q2Patch::process(context, channels, frames, flags, offset);
    }
    void sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) override
    {
        ++midiCount;
        // Channel messages have three bytes; an exclusive one may be shorter.
        std::memcpy(lastMidi, bytes, bytes[0] < 0xF0 ? 3 : 1);
        lastBus = bus;
        Q2Patch::sendMidi(bytes, bus, flag);
    }
    // Q2sd and Q2sr are counted and answered with answerPassedOn instead of going to the base
    // class, so a test decides whether any slot handled the call.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override
    {
        if (id == zel::fourCC("Q2sd") || id == zel::fourCC("Q2sr")) {
            ++passedOn;
            return answerPassedOn;
        }
        return Q2Patch::setProperty(id, data, size);
    }
    void* getProperty(uint32_t id, int32_t* size) override
    {
        // Builds the chain back to front, pushing each entry in front of the last, so it reads in
        // contentNames order: {"a1", "a2"} gives a1 then a2. An empty list falls through to the
        // base class.
        if (id == zel::fourCC("Q2ls") && !contentNames.empty()) {
            // A new chain at every call, as parts answer it.
            ContentEntry* first = nullptr;
            for (auto it = contentNames.rbegin(); it != contentNames.rend(); ++it) {
                auto* entry = new ContentEntry(it->c_str(), nullptr);
                entry->next = first;
                first = entry;
            }
            *size = 8;
            return first;
        }
        return Q2Patch::getProperty(id, size);
    }
    void idle() override
    {
        ++idles;
        Q2Patch::idle();
    }

    // The part XML is inserted after the last part, its length taken without the terminator. The
    // new last part is cast to TonePart, which holds only while Rig has registered
    // InstanceProbeTone.
    TonePart* addTone()
    {
        static const char xml[] = "<Q2Part Type=\"InstanceProbeTone\"/>";
        insertPartFromXml(getPartCount(), xml, int32_t(sizeof xml - 1), false);
        return static_cast<TonePart*>(getPart(getPartCount() - 1));
    }

    // The fields below are written only by the overrides above. transports holds at most eight
    // entries, with transportCount as its fill.
    uint32_t transports[8] = {};
    int transportCount = 0;
    int blocks = 0;
    int midiCount = 0;
    uint8_t lastMidi[3] = {};
    int32_t lastBus = -1;
    int passedOn = 0;
    // What this patch answers to Q2sd and Q2sr; false means it did not handle them.
    bool answerPassedOn = false;
    int idles = 0;
    float** receivedChannels = nullptr;
    std::vector<std::string> contentNames;
};

// An instance that records its hooks.
class RecordingInstance : public Q2Instance {
public:
    using Q2Instance::Q2Instance;
    struct ProgramChange {
        int32_t channel, bank, program;
        bool same;
    };
    void onChannelProgramChange(int32_t channel, int32_t bank, int32_t program, bool same) override
    {
        programChanges.push_back({channel, bank, program, same});
    }
    // gmModes is a ring of four and gmCount counts every call, so the newest mode sits at (gmCount
    // - 1) % 4.
    void onGeneralMidiMode(int32_t mode, int32_t, uint8_t) override { gmModes[gmCount++ % 4] = mode; }
    // Recorded before forwarding, so the instance's own handling still runs.
    void onChildParameterChanged(qxDSP* child, int32_t index, float value) override
    {
        lastChild = child;
        lastChildIndex = index;
        lastChildValue = value;
        Q2Instance::onChildParameterChanged(child, index, value);
    }
    std::vector<ProgramChange> programChanges;
    int32_t gmModes[4] = {};
    int gmCount = 0;
    qxDSP* lastChild = nullptr;
    // Starting markers that tests reset before a call, to tell whether the hook ran.
    int32_t lastChildIndex = -100;
    float lastChildValue = -1.0f;
};

struct Rig {
    // Registers every factory class and the probe tone before the instance exists, then prepares
    // it. info is declared before instance, so the instance is destroyed first while the stream
    // info it was given still lives.
    explicit Rig(int32_t blockSize = 512, float rate = 48000.0f, int32_t outputs = 2) : blockSize(blockSize)
    {
        Q2Factory::registerAll();
        Q2Factory::registerClass("InstanceProbeTone", &makeTonePart, Q2Factory::Instrument);
        info.setSampleRate(rate);
        info.setBlockSize(blockSize);
        info.setNumInputs(2);
        info.setNumOutputs(outputs);
        instance = std::make_unique<RecordingInstance>(nullptr, &info);
        instance->prepare(nullptr);
        // Host buffers start at 1.0 so a test can tell whether blocks wrote them.
        host.assign(size_t(outputs), std::vector<float>(size_t(blockSize), 1.0f));
        for (auto& channel : host)
            hostChannels.push_back(channel.data());
    }
    // The patch is handed to the instance, which keeps it kNew until the next block makes it live.
    ProbePatch* add()
    {
        auto* patch = new ProbePatch(*instance);
        instance->addPatch(patch);
        return patch;
    }
    // Each block asks the instance to clear the outputs, 0 frames means the full block size, and
    // offset moves the start inside the host buffers. The CPU guard tests compare the returned
    // value with clock ticks.
    int64_t block(int32_t frames = 0, int32_t offset = 0)
    {
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        return instance->process(nullptr, hostChannels.data(), frames > 0 ? frames : blockSize, &flags, offset);
    }
    std::vector<Q2Patch*> listed() const
    {
        std::vector<Q2Patch*> out;
        // Walks from the head through the atomic next links; the last added patch comes first.
        for (auto* node = instance->getPatchList(); node; node = node->next.load())
            out.push_back(node->patch);
        return out;
    }
    // -1 means the patch is not in the list at all.
    int32_t stateOf(const Q2Patch* patch) const
    {
        for (auto* node = instance->getPatchList(); node; node = node->next.load())
            if (node->patch == patch)
                return node->state.load();
        return -1;
    }

    int32_t blockSize;
    qxStreamInfo info;
    std::unique_ptr<RecordingInstance> instance;
    std::vector<std::vector<float>> host;
    std::vector<float*> hostChannels;
};

std::string instanceXml(Q2Instance& instance)
{
    int32_t size = 0;
    // Q2in answers with the instance text and its size; a null answer gives an empty string.
    auto* text = static_cast<const char*>(instance.getProperty(zel::fourCC("Q2in"), &size));
    return text ? std::string(text, size_t(size)) : std::string();
}

bool setInstanceXml(Q2Instance& instance, const std::string& xml)
{
    return instance.setProperty(zel::fourCC("Q2in"), xml.data(), uint32_t(xml.size()));
}

// A clock the tests move by hand: each reading advances it by `step`.
std::atomic<int64_t> fakeNow{0};
std::atomic<int64_t> fakeStep{0};
// fetch_add returns the reading and moves the clock on by the current step, so two readings lie
// exactly one step apart; with step 12000 a block measures 12000 ticks.
int64_t fakeCounter() { return fakeNow.fetch_add(fakeStep.load()) ; }

struct FakeClock {
    // Installs the counter at the given frequency for the object's lifetime and removes it on
    // destruction. fakeNow keeps running across tests.
    explicit FakeClock(int64_t frequency) { zel::platform::setPerfCounterOverride(&fakeCounter, frequency); }
    ~FakeClock() { zel::platform::setPerfCounterOverride(nullptr, 0); }
    // The next block measures ticks (start and end read once each).
    static void blockTakes(int64_t ticks) { fakeStep.store(ticks); }
};

} // namespace

// A fresh instance has full polyphony and CPU rows, a 1024-voice limit, C3 note names and six knob
// controllers. Each knob row stores controller / 119, so 91 reads as 91 / 119 ≈ 0.765.
TEST(InstanceSettings, FreshInstanceDefaults)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kMaxPolyphony), 1.0f);
    EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kMaxCPUUsage), 1.0f);
    EXPECT_EQ(in.getVoiceManager()->effectiveLimit(), 1024);
    EXPECT_EQ(qxParameterTypeNote::middleCOctave.load(), 3) << "C3 note names";
    EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kOctaveDisplay), 0.5f);
    const int32_t knobs[6] = {91, 93, 74, 71, 73, 72};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(in.getKnobController(k), knobs[k]);
        EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kKnob1DefaultCC + k), float(knobs[k]) / 119.0f);
    }
    // Keyswitch notes 1 and 2 start at 24 and 84, and index 0 gives -1.
    EXPECT_EQ(in.getFactoryKeyswitchNote(1), 24);
    EXPECT_EQ(in.getFactoryKeyswitchNote(2), 84);
    EXPECT_EQ(in.getFactoryKeyswitchNote(0), -1);
    // Descriptor rows 15 to 22 are the eight view group names, which carry no type. With false and
    // true, getViewGroupPropertyId gives 15 and 23: the first name row and the row past the last.
    EXPECT_EQ(in.getViewGroupPropertyId(false), 15);
    EXPECT_EQ(in.getViewGroupPropertyId(true), 23);
    EXPECT_EQ(in.getPropertyId(0), 0u);
    EXPECT_STREQ(in.getInstanceParameterDescriptor(14)->id, "MaxCPUUsage");
    EXPECT_STREQ(in.getInstanceParameterDescriptor(22)->id, "ViewGroupName8");
    EXPECT_EQ(in.getInstanceParameterDescriptor(22)->type, nullptr);

    // The written text holds the master rows with four decimals and leaves out view group names
    // while they are empty.
    const std::string xml = instanceXml(in);
    EXPECT_NE(xml.find("<Q2Instance>"), std::string::npos) << xml;
    for (const char* row : {"MasterVolume>0.5000<", "MasterFineTune>0.5000<", "MasterTranspose>0.5000<",
                            "MaxPolyphony>1.0000<", "MaxCPUUsage>1.0000<"})
        EXPECT_NE(xml.find(row), std::string::npos) << row << " in " << xml;
    EXPECT_EQ(xml.find("ViewGroupName"), std::string::npos);
}

// Each row is set and read back unchanged. The knob row stores controller / 119 and the keyswitch
// row stores note / 127, so 7 / 119 gives controller 7 and 36 / 127 gives note 36. MaxPolyphony 0
// gives a user limit of 32 voices.
TEST(InstanceSettings, InstanceParametersRoundTripThroughTheirTypes)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    struct Case {
        int32_t row;
        float set;
        float expected;
    } cases[] = {
        {Q2Instance::kMasterVolume, 0.3f, 0.3f},
        {Q2Instance::kMasterFineTune, 0.7f, 0.7f},
        {Q2Instance::kMasterTranspose, 0.25f, 0.25f},
        {Q2Instance::kBypassAllFX, 1.0f, 1.0f},
        {Q2Instance::kKnob1DefaultCC + 2, 1.0f, 1.0f},                  // controller 119
        {Q2Instance::kKnob1DefaultCC + 3, 7.0f / 119.0f, 7.0f / 119.0f}, // controller 7
        {Q2Instance::kKeyswitchStart, 36.0f / 127.0f, 36.0f / 127.0f},
        {Q2Instance::kMaxPolyphony, 0.0f, 0.0f},                         // 32 voices
        {Q2Instance::kMaxCPUUsage, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        in.setInstanceParameter(c.row, c.set);
        EXPECT_FLOAT_EQ(in.getInstanceParameter(c.row), c.expected) << c.row;
    }
    EXPECT_EQ(in.getKnobController(3), 7);
    EXPECT_EQ(in.getVoiceManager()->userLimit(), 32);
    EXPECT_EQ(in.getFactoryKeyswitchNote(1), 36);
    // The first view group name reads 0 as a parameter; its text is reached only as a property.
    EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kViewGroupName1), 0.0f);

    const struct {
        float value;
        int32_t octave;
    } labels[] = {{0.0f, 0}, {0.5f, 3}, {1.0f, 4}};
    // The octave display row picks the middle C octave (0.0 gives 0, 0.5 gives 3, 1.0 gives 4) and
    // reads back as set.
    for (const auto& l : labels) {
        in.setInstanceParameter(Q2Instance::kOctaveDisplay, l.value);
        EXPECT_EQ(qxParameterTypeNote::middleCOctave.load(), l.octave);
        EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kOctaveDisplay), l.value);
    }
    // middleCOctave is a static of the note type shared by every test, so the default 0.5 is put
    // back.
    in.setInstanceParameter(Q2Instance::kOctaveDisplay, 0.5f);
}

// Master rows set on the instance land in every listed patch; transpose 1.0 gives a transpose of
// 24 in each.
TEST(InstanceSettings, MasterValuesReachEveryListedPatch)
{
    Rig rig;
    ProbePatch* a = rig.add();
    ProbePatch* b = rig.add();
    rig.instance->setInstanceParameter(Q2Instance::kMasterVolume, 0.25f);
    rig.instance->setInstanceParameter(Q2Instance::kMasterFineTune, 0.75f);
    rig.instance->setInstanceParameter(Q2Instance::kMasterTranspose, 1.0f);
    rig.instance->setInstanceParameter(Q2Instance::kBypassAllFX, 1.0f);
    for (ProbePatch* p : {a, b}) {
        EXPECT_FLOAT_EQ(p->getParameter(P::MasterVolume), 0.25f);
        EXPECT_FLOAT_EQ(p->getParameter(P::MasterFineTune), 0.75f);
        EXPECT_FLOAT_EQ(p->getParameter(P::MasterTranspose), 1.0f);
        EXPECT_FLOAT_EQ(p->getParameter(P::BypassAllFX), 1.0f);
        EXPECT_EQ(p->getTranspose(), 24);
    }
}

// Element names match in any case, an empty element resets the row to its default, and unknown
// elements are skipped. A view group name in the text becomes property 17, with size 6 for "Drums"
// and its terminator.
TEST(InstanceXml, ReadsRowsByNameIgnoringCase)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    in.setInstanceParameter(Q2Instance::kMaxPolyphony, 0.0f);
    EXPECT_TRUE(setInstanceXml(in, "<q2instance><maxpolyphony/><MASTERVOLUME>0.25</MASTERVOLUME>"
                                   "<Unknown>3</Unknown><viewgroupname3>Drums</viewgroupname3></q2instance>"));
    EXPECT_EQ(in.getVoiceManager()->userLimit(), 1024) << "an empty element takes the row's default";
    EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kMasterVolume), 0.25f);
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(in.getProperty(17, &size)), "Drums");
    EXPECT_EQ(size, 6);

    // Text under another root is accepted without changing a row. Text that is not XML, and a null
    // buffer of size 0, are accepted as well.
    EXPECT_TRUE(setInstanceXml(in, "<Q2Patch><MasterVolume>0.9</MasterVolume></Q2Patch>"));
    EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kMasterVolume), 0.25f) << "another root is ignored";
    EXPECT_TRUE(setInstanceXml(in, "not xml"));
    EXPECT_TRUE(in.setProperty(zel::fourCC("Q2in"), nullptr, 0));
}

// Damaged stored numbers leave the row as it is; numbers far outside 0..1
// are clamped; an empty or one-byte state changes nothing and reads no byte
// past its buffer.
TEST(InstanceXml, DamagedStateLeavesTheRows)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    struct Row {
        const char* text;
        float expected;
    };
    // 5e50 lies past the float range, 3e333 past the double range, and inf is not finite, so these
    // leave the row at 0.75. ±1e30 are finite floats and clamp to 1 and 0.
    for (const Row& row : {Row{"5e50", 0.75f}, Row{"-5e50", 0.75f}, Row{"3e333", 0.75f}, Row{"inf", 0.75f},
                           Row{"1e30", 1.0f}, Row{"-1e30", 0.0f}}) {
        SCOPED_TRACE(row.text);
        // Each case starts from 0.75 so an untouched row is visible.
        in.setInstanceParameter(Q2Instance::kMasterFineTune, 0.75f);
        setInstanceXml(in, std::string("<Q2Instance><MasterFineTune>") + row.text + "</MasterFineTune></Q2Instance>");
        EXPECT_EQ(in.getInstanceParameter(Q2Instance::kMasterFineTune), row.expected);
    }

    in.setInstanceParameter(Q2Instance::kMasterVolume, 0.25f);
    const std::string before = instanceXml(in);
    // Covers a zero-length buffer, a one-byte buffer holding '<', and that same byte claimed as
    // 0x80000000 bytes; each must leave the written text as before.
    for (uint32_t size : {0u, 1u, 0x80000000u}) {
        SCOPED_TRACE(size);
        const std::unique_ptr<char[]> bytes(new char[size == 0 ? 0 : 1]);
        if (size)
            bytes[0] = '<';
        in.setProperty(zel::fourCC("Q2in"), bytes.get(), size);
        EXPECT_EQ(instanceXml(in), before);
    }
}

// Written text carries all rows and view group names, with & escaped as &amp;. Read into a fresh
// instance, it gives the same rows within 0.0001, since four decimals are stored, and writes back
// the identical text.
TEST(InstanceXml, WrittenTextReadsBackIntoAnotherInstance)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    in.setInstanceParameter(Q2Instance::kMasterVolume, 0.125f);
    in.setInstanceParameter(Q2Instance::kMasterTranspose, 0.75f);
    in.setInstanceParameter(Q2Instance::kMaxPolyphony, 0.5f);
    in.setInstanceParameter(Q2Instance::kMaxCPUUsage, 0.25f);
    const char group[] = "Strings & Pads";
    // Property 16 is the second view group name; sizeof includes the terminator.
    in.setProperty(16, group, sizeof group);
    const std::string xml = instanceXml(in);
    EXPECT_NE(xml.find("<ViewGroupName2>Strings &amp; Pads</ViewGroupName2>"), std::string::npos) << xml;

    Rig other;
    ASSERT_TRUE(setInstanceXml(*other.instance, xml));
    for (int32_t row : {0, 1, 2, 3, 14})
        EXPECT_NEAR(other.instance->getInstanceParameter(row), in.getInstanceParameter(row), 0.0001f) << row;
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(other.instance->getProperty(16, &size)), group);
    EXPECT_EQ(instanceXml(*other.instance), xml);
}

TEST(InstanceXml, ViewGroupNamesSurviveWholeWhateverTheyHold)
{
    // Long names and names with format characters come back as they were.
    const std::string names[] = {std::string(3000, 'n') + "end", "100% wet %s %d", std::string(200, '%')};
    // Each name must come back as given, with a size one more than its length.
    for (const std::string& name : names) {
        Rig rig;
        ASSERT_TRUE(rig.instance->setProperty(19, name.c_str(), uint32_t(name.size() + 1)));
        Rig other;
        ASSERT_TRUE(setInstanceXml(*other.instance, instanceXml(*rig.instance)));
        int32_t size = 0;
        const auto* text = static_cast<const char*>(other.instance->getProperty(19, &size));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), name);
        EXPECT_EQ(size, int32_t(name.size() + 1));
    }
}

// An empty name reads as null with size 0, a set text reports its size with the terminator, and a
// text shorter than two bytes clears the name. Id 23, past the last name, is refused.
TEST(InstanceProperties, ViewGroupNamesAreTextProperties)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    int32_t size = -1;
    EXPECT_EQ(in.getProperty(15, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(in.setProperty(22, "Keys", 5));
    EXPECT_STREQ(static_cast<const char*>(in.getProperty(22, &size)), "Keys");
    EXPECT_EQ(size, 5);
    EXPECT_TRUE(in.setProperty(22, "K", 1)) << "shorter than two bytes clears";
    EXPECT_EQ(in.getProperty(22, &size), nullptr);
    // A text given without its terminator is still kept as a text.
    EXPECT_TRUE(in.setProperty(15, "Bass", 4));
    EXPECT_STREQ(static_cast<const char*>(in.getProperty(15, &size)), "Bass");
    EXPECT_FALSE(in.setProperty(23, "x", 2));
    EXPECT_EQ(in.getProperty(zel::fourCC("Q2zz"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// Each auxo setting is a channel and an on/off pair, and the bus is channel / 2: channels 2 and 3
// reach bus 1, 6 and 7 reach bus 3, and only that bus may change. Channels 0 and 1 belong to the
// main pair, 8 lies past the eight outputs, and negative or huge channels are refused.
TEST(InstanceProperties, AuxOutputChannelIsChecked)
{
    Rig rig(256, 48000.0f, 8); // main pair plus three auxiliary pairs
    Q2Instance& in = *rig.instance;
    Q2StreamManager& sm = *in.getStreamManager();
    struct Case {
        int32_t channel;
        int32_t enabled;
        bool accepted;
        int32_t bus;
    } cases[] = {
        {2, 1, true, 1}, {3, 1, true, 1}, {6, 1, true, 3}, {7, 1, true, 3},
        {6, 0, true, 3}, {1, 1, false, 0},                   // a main channel
        {8, 1, false, 0},                                    // beyond the host's outputs
        {-5, 1, false, 0}, {100000, 1, false, 0}, {0x7FFFFFFF, 1, false, 0},
    };
    for (const Case& c : cases) {
        bool before[Q2StreamManager::kBuses];
        for (int b = 0; b < Q2StreamManager::kBuses; ++b)
            before[b] = sm.buses[b].enabled.load();
        const int32_t data[2] = {c.channel, c.enabled};
        EXPECT_EQ(in.setProperty(zel::fourCC("auxo"), data, sizeof data), c.accepted) << c.channel;
        // Bus 0 is left out of the comparison; every other bus must keep its earlier state unless
        // it is the case's bus.
        for (int b = 1; b < Q2StreamManager::kBuses; ++b) {
            const bool expected = b == c.bus ? c.enabled != 0 : before[b];
            EXPECT_EQ(sm.buses[b].enabled.load(), expected) << "channel " << c.channel << " bus " << b;
        }
    }
    // A payload shorter than two ints, or a null pointer, is refused; auxM takes exactly one byte.
    const int32_t shortData[1] = {2};
    EXPECT_FALSE(in.setProperty(zel::fourCC("auxo"), shortData, sizeof shortData));
    EXPECT_FALSE(in.setProperty(zel::fourCC("auxo"), nullptr, 8));

    const uint8_t on = 1;
    EXPECT_TRUE(in.setProperty(zel::fourCC("auxM"), &on, 1));
    EXPECT_TRUE(sm.auxMode.load());
    EXPECT_FALSE(in.setProperty(zel::fourCC("auxM"), &on, 2));
}

// replacePatch on slots 0 and 2 grows the slot list to three and leaves slot 1 empty. Q2sd goes to
// each slot's patch once and returns true only when one of them answers true. Q2ls joins the
// slots' chains with later slots in front.
TEST(InstanceProperties, SharedPropertiesArePassedToSlotsAndThePatchUnderConstruction)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    auto* a = new ProbePatch(in);
    auto* b = new ProbePatch(in);
    in.replacePatch(0, a);
    in.replacePatch(2, b);
    in.replacePatch(2, b); // the same patch again changes nothing
    EXPECT_EQ(in.getIndexedPatchCount(), 3);
    EXPECT_EQ(in.getIndexedPatch(1), nullptr);
    EXPECT_FALSE(in.setProperty(zel::fourCC("Q2sd"), "x", 2)) << "nobody handled it";
    EXPECT_EQ(a->passedOn, 1);
    EXPECT_EQ(b->passedOn, 1);
    b->answerPassedOn = true;
    EXPECT_TRUE(in.setProperty(zel::fourCC("Q2sd"), "x", 2));

    a->contentNames = {"a1", "a2"};
    b->contentNames = {"b1"};
    int32_t size = 0;
    auto* chain = static_cast<ContentEntry*>(in.getProperty(zel::fourCC("Q2ls"), &size));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(size, 8);
    std::vector<std::string> names;
    for (ContentEntry* e = chain; e; e = e->next)
        names.push_back(e->name.get());
    EXPECT_EQ(names, (std::vector<std::string>{"b1", "a1", "a2"})) << "later chains go in front";
    delete chain;
    a->contentNames.clear();
    b->contentNames.clear();
    EXPECT_EQ(in.getProperty(zel::fourCC("Q2ls"), &size), nullptr);
    EXPECT_EQ(size, 0);

    // A slot whose patch was removed and released forgets it.
    rig.block();
    // replacePatch also lists the patches, so two are listed after a block.
    EXPECT_EQ(rig.listed().size(), 2u);
    // removePatch with true, one block to unlink b, then idle to release it.
    in.removePatch(b, true);
    rig.block();
    in.idle();
    EXPECT_EQ(in.getIndexedPatch(2), nullptr);
    EXPECT_FALSE(in.setProperty(zel::fourCC("Q2sd"), "x", 2));
}

// A shared content item follows a rename given to Q2sr as an old and a new path. Without a
// listener the call is refused and the path stays. With a listener the path changes, and the
// listener hears event 1 with the old path, then event 0 with the new one.
TEST(InstanceProperties, SharedContentTakesANewPath)
{
    struct Listener : ContentListener {
        void notify(int event, const char* path) override
        {
            events.push_back(std::to_string(event) + ":" + (path ? path : "-"));
        }
        std::vector<std::string> events;
    } listener;
    // A folder of its own under the temporary folder holds the file and is removed at the end.
    const auto dir = testFolder("instance_test_shared");
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "notes.txt").string();
    std::ofstream(path) << "some content";

    Rig rig;
    content& pool = *rig.instance->getContentPool();
    Q2ContentItem* item = pool.load(path.c_str(), true, false);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(pool.getItems(), item) << "registered as shared";
    const std::string renamed = (dir / "moved.txt").string();
    const char* paths[2] = {path.c_str(), renamed.c_str()};

    EXPECT_FALSE(rig.instance->setProperty(zel::fourCC("Q2sr"), paths, sizeof paths)) << "no listener";
    EXPECT_EQ(std::string(item->path), path);

    pool.listener = &listener;
    EXPECT_TRUE(rig.instance->setProperty(zel::fourCC("Q2sr"), paths, sizeof paths));
    EXPECT_EQ(std::string(item->path), renamed);
    ASSERT_EQ(listener.events.size(), 2u);
    EXPECT_EQ(listener.events[0], "1:" + path);
    EXPECT_EQ(listener.events[1], "0:" + renamed);
    // The item is released and the pool's listener pointer cleared before the local listener goes
    // away.
    item->release();
    pool.listener = nullptr;
    std::filesystem::remove_all(dir);
}

// At 10 MHz and 48 kHz one frame lasts 10000000 / 48000 ≈ 208.3 ticks, and 55 % of that is 114.6,
// giving the limit 114; 135 is the severe limit. At 96 kHz a frame lasts 104.2 ticks, and 55 %
// gives 57 once prepare runs again.
TEST(InstanceCpuGuard, LimitsFollowRateAndCounterFrequency)
{
    FakeClock clock(10000000);
    Rig rig(512, 48000.0f);
    rig.instance->setInstanceParameter(Q2Instance::kMaxCPUUsage, 0.5f); // 55 %
    EXPECT_EQ(rig.instance->getCpuLimit(), 114);
    EXPECT_EQ(rig.instance->getCpuLimitSevere(), 135);
    rig.info.setSampleRate(96000.0f);
    rig.instance->prepare(nullptr);
    EXPECT_EQ(rig.instance->getCpuLimit(), 57) << "prepare follows a new rate";
}

// 41 voices from one user keep the guard active. Blocks of 100 frames then take 100, 120, 200 and
// 10 ticks per frame: below the 114 limit, between it and the severe 135, above both, and far
// below. The guard acts on the block after the measured one. It caps polyphony at the remaining
// voices after ending one, steals and frees a voice at once when severe, and lifts the cap back to
// 1024 when blocks are fast.
TEST(InstanceCpuGuard, SlowBlocksLowerPolyphonyAndFastOnesLiftIt)
{
    FakeClock clock(10000000);
    Rig rig(512, 48000.0f);
    Q2Instance& in = *rig.instance;
    in.setInstanceParameter(Q2Instance::kMaxCPUUsage, 0.5f);
    Q2VoiceManager& vm = *in.getVoiceManager();
    Q2PatchVoices voices;
    voices.voiceManager = &vm;
    voices.maxPolyphony = 0;
    Q2VoiceUser user;
    user.init(&voices);
    // Each voice gets its own level, from 0.5 up to 0.9.
    for (int i = 0; i < 41; ++i) {
        Q2Voice* v = user.allocateVoice(0, nullptr);
        ASSERT_NE(v, nullptr);
        v->level = 0.5f + 0.01f * float(i);
    }
    const int32_t frames = 100;

    FakeClock::blockTakes(100 * frames); // below 114 per frame
    // process returns the ticks the block took, here 100 for each of 100 frames.
    EXPECT_EQ(rig.block(frames), 100 * frames);
    rig.block(frames);
    EXPECT_EQ(vm.cpuCap(), 1024);

    FakeClock::blockTakes(120 * frames); // moderate: above 114, at most 135
    rig.block(frames);
    EXPECT_EQ(vm.cpuCap(), 1024) << "the guard reacts in the next block";
    rig.block(frames);
    EXPECT_EQ(vm.cpuCap(), 40) << "one voice ended, capped at the rest";
    EXPECT_EQ(vm.effectiveLimit(), 40);
    in.setInstanceParameter(Q2Instance::kMaxPolyphony, 1.0f);
    // MaxPolyphony spans 32 to 1024 voices, so a limit of 40 reads as (40 - 32) / 992 ≈ 0.0081.
    EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kMaxPolyphony), (40.0f - 32.0f) / 992.0f)
        << "reads the effective limit";

    FakeClock::blockTakes(200 * frames); // severe
    rig.block(frames);
    // before is taken after the first severe block, so the drop seen in the next block is the
    // guard's own.
    const int32_t before = vm.activeCount();
    rig.block(frames);
    EXPECT_EQ(vm.activeCount(), before - 1) << "a severe block steals and frees a voice at once";
    EXPECT_EQ(vm.cpuCap(), before - 1);

    FakeClock::blockTakes(10 * frames);
    rig.block(frames);
    rig.block(frames);
    EXPECT_EQ(vm.cpuCap(), 1024);
    EXPECT_FLOAT_EQ(in.getInstanceParameter(Q2Instance::kMaxPolyphony), 1.0f);
    user.releaseAllVoices();
}

// Without voices, even 10000 ticks per frame, far past the severe limit, leaves the cap at 1024.
TEST(InstanceCpuGuard, NoVoicesNoGuard)
{
    FakeClock clock(10000000);
    Rig rig(512, 48000.0f);
    FakeClock::blockTakes(1000000);
    rig.block(100);
    rig.block(100);
    EXPECT_EQ(rig.instance->getVoiceManager()->cpuCap(), 1024);
}

// A new patch stays kNew until a block, which tells it the transport once and then processes it. A
// patch added while the host plays gets a different flag value, and patches already live are not
// told again. Patches are handed the stream manager's scratchA channels, not the host's.
TEST(InstancePatchList, NewPatchesHearTheTransportBeforeTheirFirstBlock)
{
    Rig rig;
    ProbePatch* stopped = rig.add();
    EXPECT_EQ(rig.stateOf(stopped), Q2Instance::kNew);
    rig.block();
    EXPECT_EQ(rig.stateOf(stopped), Q2Instance::kLive);
    ASSERT_EQ(stopped->transportCount, 1);
    EXPECT_EQ(stopped->transports[0], 0x68u);
    EXPECT_EQ(stopped->blocks, 1);

    rig.info.setPlaying(true);
    ProbePatch* playing = rig.add();
    rig.block();
    ASSERT_EQ(playing->transportCount, 1);
    EXPECT_EQ(playing->transports[0], 0x6Cu);
    EXPECT_EQ(stopped->transportCount, 1) << "listed patches are not told again";
    EXPECT_EQ(playing->receivedChannels, rig.instance->getStreamManager()->scratchA.channels);
}

// Removal without the immediate flag sets Disabled and waits. The patch stays kRemoving while its
// tone sounds; one block then reports the silence and the next unlinks it. Unlinked patches are
// deleted only by idle, one per call, and a patch no longer listed cannot be removed again.
TEST(InstancePatchList, RemovalWithFadeWaitsForSilence)
{
    Rig rig;
    ProbePatch* keep = rig.add();
    ProbePatch* fading = rig.add();
    TonePart* tone = fading->addTone();
    ASSERT_NE(tone, nullptr);
    rig.block();
    rig.block();
    ASSERT_GT(fading->getPartsOutputting(), 0);

    EXPECT_TRUE(rig.instance->removePatch(fading, false));
    EXPECT_FLOAT_EQ(fading->getParameter(P::Disabled), 1.0f) << "its MIDI input is disabled";
    rig.block();
    rig.block();
    EXPECT_EQ(rig.stateOf(fading), Q2Instance::kRemoving) << "still sounding";
    tone->sounding = false;
    rig.block(); // reports silence
    rig.block(); // unlinked
    EXPECT_EQ(rig.listed(), std::vector<Q2Patch*>{keep});
    EXPECT_EQ(patchesAlive(), 2) << "released on the UI thread, not here";

    EXPECT_FALSE(rig.instance->removePatch(fading, true)) << "no longer listed";
    EXPECT_TRUE(rig.instance->removePatch(keep, true));
    rig.block();
    EXPECT_TRUE(rig.listed().empty());
    rig.instance->idle();
    EXPECT_EQ(patchesAlive(), 1) << "one patch per idle";
    rig.instance->idle();
    EXPECT_EQ(patchesAlive(), 0);
    rig.instance->idle();
}

// With b at the head, removing it while c is pushed in front before the next block must unlink b
// alone and keep c, which then gets its first block.
TEST(InstancePatchList, RemovingTheFirstNodeKeepsPatchesPushedInFront)
{
    Rig rig;
    ProbePatch* a = rig.add();
    ProbePatch* b = rig.add();
    rig.block();
    rig.instance->removePatch(b, true); // b is the head
    ProbePatch* c = rig.add();          // pushed in front before the update
    rig.block();
    EXPECT_EQ(rig.listed(), (std::vector<Q2Patch*>{c, a}));
    EXPECT_EQ(c->blocks, 1);
}

// An audio thread runs 64-frame blocks nonstop while this thread adds 200 patches, removes every
// odd one at once and calls idle each round. Afterwards one block finishes pending unlinks and
// every kept patch must be listed. Then 200 idles release the removed ones, leaving only the 100
// kept alive.
TEST(InstancePatchList, ConcurrentAddsSurviveRemovalsOnTheAudioThread)
{
    Rig rig(64);
    Q2Instance& in = *rig.instance;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load())
            rig.block();
    });
    std::vector<ProbePatch*> kept;
    for (int i = 0; i < 200; ++i) {
        auto* patch = new ProbePatch(in);
        in.addPatch(patch);
        if (i % 2)
            in.removePatch(patch, true);
        else
            kept.push_back(patch);
        in.idle();
    }
    stop.store(true);
    audio.join();
    rig.block();
    std::vector<Q2Patch*> listed = rig.listed();
    EXPECT_EQ(listed.size(), kept.size());
    for (ProbePatch* p : kept)
        EXPECT_NE(std::find(listed.begin(), listed.end(), p), listed.end());
    for (int i = 0; i < 200; ++i)
        in.idle();
    EXPECT_EQ(patchesAlive(), int(kept.size()));
}

// Soloing b sets SoloActive in a and silences it. Removing the soloed b clears solo at the next
// block, and a patch added later starts with SoloActive 0.
TEST(InstancePatchList, SoloFollowsThePatches)
{
    Rig rig;
    ProbePatch* a = rig.add();
    ProbePatch* b = rig.add();
    rig.block();
    b->setParameter(P::Solo, 1.0f); // tells the instance through 'Q2so'
    EXPECT_TRUE(rig.instance->isSoloActive());
    EXPECT_FLOAT_EQ(a->getParameter(P::SoloActive), 1.0f);
    EXPECT_TRUE(a->isSilenced());
    EXPECT_FALSE(b->isSilenced());

    rig.instance->removePatch(b, true);
    rig.block();
    EXPECT_FALSE(rig.instance->isSoloActive()) << "the removed patch was the soloed one";
    EXPECT_FLOAT_EQ(a->getParameter(P::SoloActive), 0.0f);
    EXPECT_FALSE(a->isSilenced());

    ProbePatch* c = rig.add();
    EXPECT_EQ(c->getParameter(P::SoloActive), 0.0f);
}

// The routing rows of a slot's patch move to its replacement, while Comment does not. The old
// patch goes to kRemoving with Disabled set, and since it holds no sounding part the next block
// unlinks it. Replacing with null empties the slot and unlists its patch.
TEST(InstancePatchList, ReplacingASlotHandsOverRoutingAndFadesTheOldPatch)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    auto* first = new ProbePatch(in);
    in.replacePatch(1, first);
    const struct {
        int32_t row;
        float value;
    } routing[] = {{P::Mute, 1.0f},      {P::Level, 0.3f},  {P::Pan, 0.2f},
                   {P::OutputBus, 0.06f}, {P::MidiChannel, 3.0f / 16.0f}, {P::MidiBus, 0.25f},
                   {P::AutomationChannel, 0.5f}, {P::UiGroup, 1.0f}};
    for (const auto& r : routing)
        first->setParameter(r.row, r.value);
    first->setParameter(P::Comment, 0.7f); // not routing: stays behind
    rig.block();

    auto* second = new ProbePatch(in);
    in.replacePatch(1, second);
    for (const auto& r : routing)
        EXPECT_FLOAT_EQ(second->getParameter(r.row), first->getParameter(r.row)) << r.row;
    EXPECT_FLOAT_EQ(second->getParameter(P::Comment), 0.0f);
    EXPECT_EQ(in.getIndexedPatch(1), second);
    EXPECT_EQ(rig.stateOf(first), Q2Instance::kRemoving);
    EXPECT_FLOAT_EQ(first->getParameter(P::Disabled), 1.0f);
    rig.block(); // the old patch was silent: unlinked
    EXPECT_EQ(rig.listed(), std::vector<Q2Patch*>{second});

    in.replacePatch(1, nullptr);
    EXPECT_EQ(in.getIndexedPatch(1), nullptr);
    rig.block();
    EXPECT_TRUE(rig.listed().empty());
}

// Destroying the instance deletes both the listed patch and the removed one that no idle has
// released yet.
TEST(InstancePatchList, DestructionReleasesListedAndRemovedPatches)
{
    {
        Rig rig;
        rig.add();
        ProbePatch* removed = rig.add();
        rig.block();
        rig.instance->removePatch(removed, true);
        rig.block();
        EXPECT_EQ(patchesAlive(), 2);
    }
    EXPECT_EQ(patchesAlive(), 0);
}

// createPatch with text that is not a patch gives null, as does loadPatch with null or a missing
// file, and none of these leaves a patch under construction. A created patch stays under
// construction until it is added or released.
TEST(InstancePatches, CreateAndLoadRefuseWhatThePatchRefuses)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    EXPECT_EQ(in.createPatch("not a patch", 11), nullptr);
    EXPECT_EQ(in.getPatchUnderConstruction(), nullptr);
    EXPECT_EQ(in.loadPatch(nullptr), nullptr);
    EXPECT_EQ(in.loadPatch("/nonexistent/folder/patch.xml"), nullptr);

    // A created patch that is dropped instead of added is forgotten, not passed properties.
    const char xml[] = "<Q2Patch/>";
    Q2Patch* dropped = in.createPatch(xml, sizeof xml - 1);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(in.getPatchUnderConstruction(), dropped);
    dropped->release();
    EXPECT_EQ(in.getPatchUnderConstruction(), nullptr);
    EXPECT_FALSE(in.setProperty(zel::fourCC("Q2sd"), "x", 2));
}

// The file's id becomes the patch name, its Level row is read, and master values come from the
// instance. The patch stays out of the list until addPatch, which also ends its construction, and
// a following block.
TEST(InstancePatches, LoadPatchReadsTheFileThroughThePool)
{
    const auto dir = testFolder("instance_test_load");
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "patch.xml").string();
    std::ofstream(path) << "<Q2Patch id=\"loaded\"><Level>0.25</Level></Q2Patch>";
    Rig rig;
    rig.instance->setInstanceParameter(Q2Instance::kMasterVolume, 0.75f);
    Q2Patch* patch = rig.instance->loadPatch(path.c_str());
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->getName(), "loaded");
    EXPECT_FLOAT_EQ(patch->getParameter(P::Level), 0.25f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::MasterVolume), 0.75f) << "the instance's master values";
    EXPECT_EQ(rig.listed().size(), 0u) << "not listed until added";
    rig.instance->addPatch(patch);
    EXPECT_EQ(rig.instance->getPatchUnderConstruction(), nullptr);
    rig.block();
    EXPECT_EQ(rig.listed(), std::vector<Q2Patch*>{patch});
    std::filesystem::remove_all(dir);
}

// Status 0xB2 is channel index 2. Bank select MSB 3 and LSB 5 give bank 3 * 128 + 5 = 389, and
// program 17 follows. All three are consumed, idle reports the change once, and a later report of
// the same program sets same.
TEST(InstanceMidi, BankAndProgramAreReportedInTheNextIdle)
{
    Rig rig;
    RecordingInstance& in = *rig.instance;
    ProbePatch* patch = rig.add();
    const uint8_t bankMsb[3] = {0xB2, 0, 3};
    const uint8_t bankLsb[3] = {0xB2, 32, 5};
    const uint8_t program[3] = {0xC2, 17, 0};
    // Each message returns true when the instance takes it.
    EXPECT_TRUE(in.midiEvent(bankMsb, 0, 0));
    EXPECT_TRUE(in.midiEvent(bankLsb, 0, 0));
    EXPECT_TRUE(in.midiEvent(program, 0, 0));
    EXPECT_EQ(patch->midiCount, 0) << "bank select and program change are consumed";
    EXPECT_TRUE(in.programChanges.empty());
    in.idle();
    ASSERT_EQ(in.programChanges.size(), 1u);
    EXPECT_EQ(in.programChanges[0].channel, 2);
    EXPECT_EQ(in.programChanges[0].bank, 3 * 128 + 5);
    EXPECT_EQ(in.programChanges[0].program, 17);
    EXPECT_FALSE(in.programChanges[0].same);
    in.idle();
    EXPECT_EQ(in.programChanges.size(), 1u) << "reported once";
    in.midiEvent(program, 0, 0);
    in.idle();
    ASSERT_EQ(in.programChanges.size(), 2u);
    EXPECT_TRUE(in.programChanges[1].same);
    EXPECT_EQ(in.getChannelState(2).lastProgram, 17);
    EXPECT_EQ(in.getChannelState(2).pendingProgram, -1);
}

// midiEvent delivers on bus 0 to every patch, and sendMidi on the bus given. A one-byte clock and
// a null pointer are not routed. Other exclusive messages, even the short F0 7F F7, go on to the
// patches, so a's count climbs to 3 and then 4.
TEST(InstanceMidi, MessagesReachThePatchesOnTheirBus)
{
    Rig rig;
    Q2Instance& in = *rig.instance;
    ProbePatch* a = rig.add();
    ProbePatch* b = rig.add();
    const uint8_t note[3] = {0x91, 60, 100};
    EXPECT_TRUE(in.midiEvent(note, 5, 0));
    EXPECT_EQ(a->midiCount, 1);
    EXPECT_EQ(b->midiCount, 1);
    EXPECT_EQ(a->lastBus, 0) << "midiEvent is bus 0";
    in.sendMidi(note, 3, 1);
    EXPECT_EQ(a->lastBus, 3);
    const uint8_t clock[1] = {0xF8};
    EXPECT_FALSE(in.routeMidi(clock, 0, 0));
    EXPECT_FALSE(in.routeMidi(nullptr, 0, 0));
    const uint8_t otherSysex[4] = {0xF0, 0x43, 0x10, 0xF7};
    EXPECT_TRUE(in.routeMidi(otherSysex, 0, 0));
    EXPECT_EQ(a->midiCount, 3) << "other exclusive messages go to the patches";
    const uint8_t truncated[3] = {0xF0, 0x7F, 0xF7};
    EXPECT_TRUE(in.routeMidi(truncated, 0, 0)) << "read up to its end, then passed on";
    EXPECT_EQ(a->midiCount, 4);
}

// A system-exclusive message runs to its end byte: short, long or broken
// messages change nothing in the instance, and nothing past the end byte is
// read (each message sits in a buffer of exactly its length).
TEST(InstanceMidi, MalformedExclusiveMessagesChangeNothing)
{
    Rig rig;
    RecordingInstance& in = *rig.instance;
    rig.add();
    const std::vector<std::vector<uint8_t>> messages = {
        {0xF0, 0x7E, 0x7F, 0x09, 0x85, 0xF7},                   // data byte with the high bit
        {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0x03, 0xF7},             // one byte too many
        {0xF0, 0x7E, 0x7F, 0x09, 0xF7},                         // no sub-id
        {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0x90},                   // cut short by a status byte
        {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x10, 0x10, 0x10, 0xF7}, // one byte too many
        {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x10, 0xF7},             // no MSB
        {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x10, 0x90},             // cut short by a status byte
        {0xF0, 0x7F, 0x7F, 0x04, 0x81, 0x10, 0x10, 0xF7},       // sub-id with the high bit
        {0xF0, 0xF7},
    };
    const float volume = in.getInstanceParameter(Q2Instance::kMasterVolume);
    const float fine = in.getInstanceParameter(Q2Instance::kMasterFineTune);
    const float transpose = in.getInstanceParameter(Q2Instance::kMasterTranspose);
    for (size_t k = 0; k < messages.size(); ++k) {
        // Copies each message into a heap block of exactly its length, so any read past the end
        // leaves the allocation.
        auto exact = std::make_unique<uint8_t[]>(messages[k].size());
        std::memcpy(exact.get(), messages[k].data(), messages[k].size());
        // The GM call count and child index are taken before each message; neither may move.
        const int32_t gmCalls = in.gmCount;
        in.lastChildIndex = -100;
        in.midiEvent(exact.get(), 0, 0);
        EXPECT_EQ(in.gmCount, gmCalls) << "message " << k;
        EXPECT_EQ(in.lastChildIndex, -100) << "message " << k;
        EXPECT_EQ(in.getInstanceParameter(Q2Instance::kMasterVolume), volume) << "message " << k;
        EXPECT_EQ(in.getInstanceParameter(Q2Instance::kMasterFineTune), fine) << "message " << k;
        EXPECT_EQ(in.getInstanceParameter(Q2Instance::kMasterTranspose), transpose) << "message " << k;
    }
}

// Device control messages F0 7F 7F 04 carry a value as LSB then MSB. Sub 1 sets master volume as
// value * 16385 / 2^28, so LSB 0x00 with MSB 0x40 gives 8192 * 16385 / 268435456 =
// 0.500030517578125. Sub 3 with MSB 0x60 gives fine tune 0.75. Sub 4 sets transpose, with MSB 0x10
// clamped to 0.
TEST(InstanceMidi, DeviceControlAndGeneralMidiMessages)
{
    Rig rig;
    RecordingInstance& in = *rig.instance;
    ProbePatch* patch = rig.add();
    struct Case {
        uint8_t sub, lsb, msb;
        int32_t row;
        int32_t patchRow;
        float expected;
    } cases[] = {
        {1, 0x7F, 0x7F, Q2Instance::kMasterVolume, P::MasterVolume, float(16383.0 * 16385.0 / 268435456.0)},
        {1, 0x00, 0x40, Q2Instance::kMasterVolume, P::MasterVolume, 0.500030517578125f},
        {3, 0x00, 0x60, Q2Instance::kMasterFineTune, P::MasterFineTune, 0.75f},
        {4, 0x00, 0x40, Q2Instance::kMasterTranspose, P::MasterTranspose, 0.5f},
        {4, 0x00, 0x10, Q2Instance::kMasterTranspose, P::MasterTranspose, 0.0f}, // clamped
        {4, 0x00, 0x7F, Q2Instance::kMasterTranspose, P::MasterTranspose, 1.0f},
    };
    for (const Case& c : cases) {
        const uint8_t sysex[8] = {0xF0, 0x7F, 0x7F, 0x04, c.sub, c.lsb, c.msb, 0xF7};
        in.lastChildIndex = -100;
        EXPECT_TRUE(in.midiEvent(sysex, 0, 0));
        EXPECT_FLOAT_EQ(in.getInstanceParameter(c.row), c.expected) << int(c.sub);
        // Each change reaches the instance's own onChildParameterChanged, with the instance as
        // child and the patch row as index.
        EXPECT_EQ(in.lastChild, &in);
        EXPECT_EQ(in.lastChildIndex, c.patchRow);
        EXPECT_FLOAT_EQ(in.lastChildValue, c.expected);
    }
    EXPECT_EQ(patch->midiCount, 0) << "device control is consumed";
    EXPECT_FLOAT_EQ(patch->getParameter(P::MasterVolume), 0.500030517578125f)
        << "master volume is heard at once";

    const uint8_t other[8] = {0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x10, 0x10, 0xF7};
    in.lastChildIndex = -100;
    EXPECT_TRUE(in.midiEvent(other, 0, 0));
    EXPECT_EQ(in.lastChildIndex, -100) << "other device-control ids do nothing";

    // General MIDI messages F0 7E 7F 09 with sub-ids 1, 2 and 3 report modes 1, 0 and 2 and, like
    // device control, never reach the patch.
    const struct {
        uint8_t sub;
        int32_t mode;
    } gm[] = {{1, 1}, {2, 0}, {3, 2}};
    for (const auto& g : gm) {
        const uint8_t sysex[6] = {0xF0, 0x7E, 0x7F, 0x09, g.sub, 0xF7};
        EXPECT_TRUE(in.midiEvent(sysex, 0, 0));
        EXPECT_EQ(in.gmModes[(in.gmCount - 1) % 4], g.mode);
    }
    EXPECT_EQ(patch->midiCount, 0);
}

TEST(InstanceBlocks, ProcessingAllocatesNothingAndClearsTheHostOutputs)
{
    Rig rig(1536);
    ProbePatch* a = rig.add();
    a->addTone();
    rig.add();
    rig.block();
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_NO_ALLOCATION({
        for (int32_t frames : {1536, 1, 7, 64, 1024, 511}) {
            rig.block(frames);
            rig.instance->midiEvent(note, 0, 0);
        }
        rig.instance->transportChanged(0x20, 0.0);
    });
    for (auto& channel : rig.host)
        for (float x : channel)
            EXPECT_NE(x, 1.0f) << "the main outputs were written";
    // a has seen the block before the check plus the six checked ones.
    EXPECT_GT(a->blocks, 6);
}

} // namespace instance_test
