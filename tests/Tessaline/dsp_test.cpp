/*
 * Tests CTessalineDSP: the preset name and path it keeps as properties, the notices it sends to an
 * observer and a preset listener, how a configuration file's patches are gathered into one
 * createPatch call, and how MIDI posted from outside reaches the engine within the next process
 * block. ProbeDSP records what patch creation is handed and logs one letter per call whenever MIDI
 * is sent or a block is post-processed. DspRig registers the engine's modules and fixes a 48 kHz,
 * 64-frame stereo stream.
 */
#include "AllocationCounter.h"
#include "Q2ModuleFactory.h"
#include "TessalineDSP.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

namespace tessaline_dsp_test {

namespace {

constexpr uint32_t kPreset = zel::fourCC("prst");
constexpr uint32_t kLoaded = zel::fourCC("plfi");

struct RecordingObserver : qxObserver {
    // Keeps only the code and index of each notice, in order of arrival.
    void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
    {
        seen.push_back({code, index});
    }
    std::vector<std::pair<int32_t, int32_t>> seen;
};

struct RecordingListener : PresetListener {
    // A null name is recorded as "(null)" so it can still be compared as a string.
    void presetNameChanged(const char* name) override { names.push_back(name ? name : "(null)"); }
    std::vector<std::string> names;
};

// Records what createPatch is handed, and posted MIDI delivered in order.
class ProbeDSP : public CTessalineDSP {
public:
    using CTessalineDSP::CTessalineDSP;
    using CTessalineDSP::configureFromFile;

    Zel::Q2::Q2Patch* createPatch(const char* bytes, uint32_t length) override
    {
        created.emplace_back(bytes, length);
        // Returning null means no patch is built from the text; only the bytes are kept.
        return nullptr;
    }
    bool postMidi(const uint8_t* bytes) override
    {
        // Only one posted three-byte message is held; a second post before the flush overwrites
        // it.
        std::memcpy(posted, bytes, 3);
        pending = true;
        return true;
    }
    void flushMidi(float**, float**, int32_t) override
    {
        // Delivers the held message once and clears the flag, so the next block sends nothing.
        if (pending)
            sendMidi(posted, 0, 0);
        pending = false;
    }
    void sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) override
    {
        // 0x90 is a MIDI note-on status; any other first byte is logged as '?'.
        log[logged++] = bytes[0] == 0x90 ? 'M' : '?';
        CTessalineDSP::sendMidi(bytes, bus, flag);
    }
    void postProcess(int32_t frames, int32_t offset) override
    {
        log[logged++] = 'P';
        CTessalineDSP::postProcess(frames, offset);
    }

    std::vector<std::string> created;
    uint8_t posted[3] = {};
    bool pending = false;
    // The test logs at most three calls, well inside the eight places.
    char log[8] = {};
    int logged = 0;
};

struct DspRig {
    DspRig()
    {
        Zel::Q2::Q2Factory::registerAll();
        info.setSampleRate(48000.0f);
        info.setBlockSize(64);
        info.setNumOutputs(2);
    }
    qxStreamInfo info;
};

std::string text(CTessalineDSP& dsp, uint32_t id, int32_t* size)
{
    // getProperty writes the size, which counts the terminating NUL, as 8 for "Default" shows.
    const void* p = dsp.getProperty(id, size);
    return p ? std::string(static_cast<const char*>(p)) : std::string("(null)");
}

TEST(FamilyDspTest, FreshInstanceHoldsTheDefaultPresetAndTheConfiguredPatch)
{
    DspRig rig;
    CTessalineDSP dsp(nullptr, &rig.info);
    int32_t size = 0;
    EXPECT_EQ(text(dsp, CTessalineDSP::kPresetName, &size), "Default");
    EXPECT_EQ(size, 8);
    EXPECT_EQ(text(dsp, CTessalineDSP::kPresetPath, &size), "/Default");
    EXPECT_EQ(size, 9);
    EXPECT_EQ(text(dsp, kPreset, &size), "/Default");
    EXPECT_EQ(size, 9);
    // Only the preset path is enumerable: index 1 already answers 0.
    EXPECT_EQ(dsp.getPropertyId(0), kPreset);
    EXPECT_EQ(dsp.getPropertyId(1), 0u);
    EXPECT_EQ(dsp.getInterfaceId(), zel::kDSPInterfaceId);
    // The compiled-in configuration of this test holds one patch.
    EXPECT_NE(dsp.getMasterPatch(), nullptr);
}

struct PresetCase {
    const char* name;
    uint32_t id;
    const char* data;
    uint32_t size;
    const char* presetName; // null: cleared
    const char* presetPath;
    std::vector<std::string> heard; // by the preset listener
};

class PresetTest : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetTest, SetsNameAndPath)
{
    const PresetCase& c = GetParam();
    DspRig rig;
    CTessalineDSP dsp(nullptr, &rig.info);
    RecordingListener listener;
    dsp.setPresetListener(&listener);
    // The sizes in the cases count the bytes handed in, so "Jazz/Soft/Warm" with 15 includes its
    // NUL, while "ab/cd" with 5 does not.
    EXPECT_TRUE(dsp.setProperty(c.id, c.data, c.size));
    EXPECT_STREQ(dsp.getPresetName(), c.presetName);
    EXPECT_STREQ(dsp.getPresetPath(), c.presetPath);
    EXPECT_EQ(listener.names, c.heard);
    if (c.presetName) {
        int32_t size = 0;
        EXPECT_EQ(text(dsp, CTessalineDSP::kPresetName, &size), c.presetName);
        EXPECT_EQ(size_t(size), std::strlen(c.presetName) + 1);
    }
}

// The name is the text after the last slash; a trailing slash leaves it empty, which reads back as
// null. Only the persistent preset property and the load notice reach the listener.
const PresetCase kPresetCases[] = {
    {"persistent path of several parts", kPreset, "Jazz/Soft/Warm", 15, "Warm", "Jazz/Soft/Warm", {"Warm"}},
    {"path without a slash names the whole text", CTessalineDSP::kPresetPath, "Warm", 5, "Warm", "Warm", {}},
    {"path without its NUL is stored terminated", CTessalineDSP::kPresetPath, "ab/cd", 5, "cd", "ab/cd", {}},
    {"path ending in a slash gives an empty name", CTessalineDSP::kPresetPath, "ab/", 4, nullptr, "ab/", {}},
    {"name alone", CTessalineDSP::kPresetName, "Solo", 5, "Solo", "/Default", {}},
    {"name of size 1 clears it", CTessalineDSP::kPresetName, "", 1, nullptr, "/Default", {}},
    {"path of size 0 clears both", CTessalineDSP::kPresetPath, nullptr, 0, nullptr, nullptr, {}},
    {"load notice tells the listener", kLoaded, nullptr, 0, "Default", "/Default", {"Default"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PresetTest, ::testing::ValuesIn(kPresetCases), tessalinetest::caseName<PresetCase>);

TEST(FamilyDspTest, ClearedNameFallsThroughToTheEngine)
{
    DspRig rig;
    CTessalineDSP dsp(nullptr, &rig.info);
    ASSERT_TRUE(dsp.setProperty(CTessalineDSP::kPresetName, "", 1));
    int32_t size = -1;
    // With no name of its own stored, the answer must equal the base Q2Instance's answer for the
    // same id.
    EXPECT_EQ(dsp.getProperty(CTessalineDSP::kPresetName, &size), dsp.Q2Instance::getProperty(CTessalineDSP::kPresetName, &size));
}

TEST(FamilyDspTest, AFieldsOwnTextStoredBackStaysIntact)
{
    // The text handed in is the field's own buffer: it must be copied before
    // the old buffer goes (the memory pass reads freed memory otherwise).
    const std::string path = "Library/Jazz Pianos/Warm and Soft Evening";
    for (uint32_t id : {CTessalineDSP::kPresetName, CTessalineDSP::kPresetPath, kPreset}) {
        DspRig rig;
        CTessalineDSP dsp(nullptr, &rig.info);
        ASSERT_TRUE(dsp.setProperty(CTessalineDSP::kPresetPath, path.c_str(), uint32_t(path.size() + 1)));
        const std::string before = text(dsp, id, nullptr);
        int32_t size = 0;
        const void* own = dsp.getProperty(id, &size);
        ASSERT_NE(own, nullptr) << id;
        // Handing back the field's own pointer must leave the stored text and its size unchanged.
        EXPECT_TRUE(dsp.setProperty(id, own, uint32_t(size))) << id;
        EXPECT_EQ(text(dsp, id, &size), before) << id;
        EXPECT_EQ(size_t(size), before.size() + 1) << id;
        EXPECT_STREQ(dsp.getPresetName(), "Warm and Soft Evening") << id;
    }
}

TEST(FamilyDspTest, PresetChangesAreAnnouncedToTheObserver)
{
    DspRig rig;
    CTessalineDSP dsp(nullptr, &rig.info);
    auto* observer = new RecordingObserver;
    dsp.setObserver(observer);
    dsp.setProperty(kPreset, "A/B", 4);
    using P = std::pair<int32_t, int32_t>;
    // Setting the persistent property produces two notices with code 5, indexes 3000 then 3001, in
    // that order.
    EXPECT_EQ(observer->seen, (std::vector<P>{{5, 3000}, {5, 3001}}));
}

TEST(FamilyDspTest, ConfigurationPatchesGoToOneCreatePatchCall)
{
    DspRig rig;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.xml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Two patch elements, one empty and one with a child, must arrive in one text with their order
    // kept.
    f.write("<PlugIn><Info/><ConfigureQ2Instance>\n  <Q2Patch name=\"one\"/>\n  <Q2Patch name=\"two\"><x/></Q2Patch>\n"
            "</ConfigureQ2Instance></PlugIn>");
    f.close();
    ProbeDSP dsp(nullptr, &rig.info);
    dsp.created.clear();
    dsp.configureFromFile(path);
    ASSERT_EQ(dsp.created.size(), 1u);
    const std::string& xml = dsp.created[0];
    const size_t one = xml.find("<Q2Patch name=\"one\"/>");
    const size_t two = xml.find("<Q2Patch name=\"two\"><x/></Q2Patch>");
    ASSERT_NE(one, std::string::npos) << xml;
    ASSERT_NE(two, std::string::npos) << xml;
    EXPECT_LT(one, two);

    // Without the section, or without a readable file, nothing is created.
    dsp.created.clear();
    // A file that does not exist yields no createPatch call at all.
    dsp.configureFromFile(dir.filePath(QStringLiteral("missing.xml")));
    EXPECT_TRUE(dsp.created.empty());
}

TEST(FamilyDspTest, PostedMidiReachesTheEngineInTheSameBlockBeforeItRenders)
{
    DspRig rig;
    ProbeDSP dsp(nullptr, &rig.info);
    dsp.prepare(nullptr);
    std::vector<float> left(64), right(64);
    float* channels[] = {left.data(), right.data()};
    const uint8_t noteOn[] = {0x90, 60, 100};
    // The message is only held here; it reaches the engine through flushMidi during process.
    ASSERT_TRUE(dsp.postMidi(noteOn));
    uint32_t flags = zelPlugin::kProcessClearOutputs;
    EXPECT_NO_ALLOCATION(dsp.process(nullptr, channels, 64, &flags, 0));
    // "MP" means the posted note went to sendMidi before the block's postProcess.
    EXPECT_EQ(std::string(dsp.log, size_t(dsp.logged)), "MP");
    EXPECT_NO_ALLOCATION(dsp.process(nullptr, channels, 64, &flags, 0));
    // The second block adds only a 'P', so a held message is delivered once.
    EXPECT_EQ(std::string(dsp.log, size_t(dsp.logged)), "MPP");
}

TEST(FamilyDspTest, FamilyAsyncMidiAcceptsAndDrops)
{
    DspRig rig;
    CTessalineDSP dsp(nullptr, &rig.info);
    const uint8_t noteOn[] = {0x90, 60, 100};
    EXPECT_TRUE(dsp.postMidi(noteOn));
    // The base class accepts the post, and its flush with null buffers is checked under the
    // allocation counter.
    EXPECT_NO_ALLOCATION(dsp.flushMidi(nullptr, nullptr, 64));
}

} // namespace

} // namespace tessaline_dsp_test
