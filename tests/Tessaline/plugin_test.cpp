#include "QtApplication.h"
#include "TessalinePlugin.h"
#include "qxDSP.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

#include <QMessageBox>

#include <string>
#include <vector>

namespace plugin_test {

namespace {

// Turns a four-character literal into the signed tag that getChunk and setChunk take.
constexpr int32_t tag(const char (&s)[5]) { return int32_t(zel::fourCC(s)); }

// The DSP side: records every property set, lists 'prst', keeps 'chnk' data.
class ChunkDSP : public qxDSP {
public:
    ChunkDSP() : qxDSP(nullptr, nullptr) {}

    // Keeps a copy of the bytes, whether the data was null, and the raw pointer. The pointer lets
    // a test check where the payload was read from, and it is only meaningful while the source
    // block lives.
    struct Set {
        uint32_t id;
        std::string bytes;
        bool null;
        const void* where;
    };

    // Copies size bytes when data is non-null and returns answer, so a test can make the DSP
    // refuse.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override
    {
        sets.push_back({id, data ? std::string(static_cast<const char*>(data), size) : std::string(), data == nullptr,
                        data});
        return answer;
    }
    void* getProperty(uint32_t id, int32_t* size) override
    {
        // "chnk" and "midi" share one buffer. An empty buffer and any unlisted id both report size
        // 0 and return null.
        std::string* s = id == zel::fourCC("chnk") || id == zel::fourCC("midi") ? &chunk
                         : id == zel::fourCC("prst")                             ? &preset
                         : id == zel::fourCC("ltcy")                             ? &latency
                                                                                 : nullptr;
        if (!s || s->empty()) {
            *size = 0;
            return nullptr;
        }
        *size = int32_t(s->size());
        return s->data();
    }
    // Index 0 lists "prst" and every other index gives 0.
    uint32_t getPropertyId(int32_t n) override { return n == 0 ? zel::fourCC("prst") : 0; }

    std::vector<Set> sets;
    bool answer = true;
    // The latency string is built with an explicit length, so its zero bytes are not cut off as a
    // C-string end.
    std::string chunk, preset = "/Jazz/Warm", latency = std::string("\0\0\1\0", 4);
};

struct PluginRig {
    PluginRig()
    {
        toolkittest::application();
        plugin.setDspSide(&dsp);
    }
    std::string save(const char (&t)[5])
    {
        auto block = plugin.getChunk(tag(t));
        // "(null)" keeps a null block apart from an empty one in comparisons.
        return block ? block->toStdString() : std::string("(null)");
    }
    bool restore(const char (&t)[5], const std::string& bytes)
    {
        return plugin.setChunk(tag(t), bytes.data(), int32_t(bytes.size()));
    }
    ChunkDSP dsp;
    CTessalinePlugin plugin{nullptr};
};

std::string be32(uint32_t v)
{
    // Four bytes with the most significant byte first; for example, be32(16) gives 00 00 00 10.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The explicit length keeps the embedded zero bytes. Its 16 bytes match the be32(16) name length
// that chunk() writes.
const std::string kName = std::string("\0B\0r\0e\0v\0a\0n\0d\0o", 16);

std::string chunk(uint32_t version, const std::string& payload)
{
    // Frames a payload. For "data" this gives 4 + 4 + 16 + 4 + 4 + 4 + 4 = 40 bytes.
    return be32(version) + be32(16) + kName + be32(0) + be32(uint32_t(payload.size())) + payload + be32(0xDEADBEEF);
}

TEST(PluginChunkTest, EmptyChunkLayout)
{
    PluginRig rig;
    const std::string expected = std::string("\x06\x32\xEA\x00", 4) + std::string("\0\0\0\x10", 4) + kName
                                 + std::string(4, '\0') + std::string(4, '\xFF') + "\xDE\xAD\xBE\xEF";
    EXPECT_EQ(rig.save("chnk"), expected);
    EXPECT_EQ(expected.size(), 36u);
}

TEST(PluginChunkTest, SavedChunkRestoresUnderEitherTag)
{
    PluginRig rig;
    rig.dsp.chunk = std::string("state\0bytes", 11);
    const std::string saved = rig.save("chnk");
    EXPECT_EQ(saved, chunk(104000000, rig.dsp.chunk));
    // Each of the three tags hands only the payload to the DSP, under that same tag.
    for (const char* t : {"chnk", "chna", "chck"}) {
        rig.dsp.sets.clear();
        EXPECT_TRUE(rig.plugin.setChunk(int32_t(zel::fourCC(t[0], t[1], t[2], t[3])), saved.data(), int32_t(saved.size())));
        ASSERT_EQ(rig.dsp.sets.size(), 1u) << t;
        EXPECT_EQ(rig.dsp.sets[0].id, zel::fourCC(t[0], t[1], t[2], t[3]));
        EXPECT_EQ(rig.dsp.sets[0].bytes, rig.dsp.chunk);
    }
    EXPECT_FALSE(rig.plugin.isSettingsIncompatible());
    // The DSP's answer is the result, except for 'midi' chunks, whose
    // assignments' part counts as accepted while there are no assignments.
    rig.dsp.answer = false;
    // With the DSP refusing, a restore under "chna" fails, but "midi" still succeeds.
    EXPECT_FALSE(rig.restore("chna", saved));
    rig.dsp.sets.clear();
    const std::string midi = rig.save("midi");
    EXPECT_EQ(midi, saved);
    EXPECT_TRUE(rig.restore("midi", midi));
    ASSERT_EQ(rig.dsp.sets.size(), 1u);
    EXPECT_EQ(rig.dsp.sets[0].id, zel::fourCC("midi"));
    EXPECT_EQ(rig.dsp.sets[0].bytes, rig.dsp.chunk);
}

TEST(PluginChunkTest, NewerChunkIsRefusedAndWarnedAboutAtTheNextTick)
{
    PluginRig rig;
    // A newer version still returns true, but nothing reaches the DSP and the plugin is flagged.
    EXPECT_TRUE(rig.restore("chna", chunk(104000001, "data")));
    EXPECT_TRUE(rig.plugin.isSettingsIncompatible());
    EXPECT_TRUE(rig.dsp.sets.empty());
    auto boxes = [] {
        std::vector<QMessageBox*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                out.push_back(box);
        return out;
    };
    EXPECT_TRUE(boxes().empty());
    // The warning box appears only on the next idle call.
    rig.plugin.idle();
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->windowTitle(), QStringLiteral("incompatible settings"));
    EXPECT_EQ(shown[0]->text(), QStringLiteral("The settings you are trying to load are incompatible with this "
                                               "version of the plug-in. \n Please upgrade to the latest version!"));
    EXPECT_EQ(shown[0]->icon(), QMessageBox::Warning);
    EXPECT_FALSE(shown[0]->isModal());
    EXPECT_TRUE(shown[0]->testAttribute(Qt::WA_DeleteOnClose));
    shown[0]->close();
    // Closing marks the box for deferred deletion, and posting DeferredDelete events removes it
    // before the test ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The current version is accepted again and clears the flag.
    EXPECT_TRUE(rig.restore("chnk", chunk(104000000, "x")));
    EXPECT_FALSE(rig.plugin.isSettingsIncompatible());
}

// The name labels each instantiated case, through caseName and PrintTo.
struct PassCase {
    const char* name;
    std::string block;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class PassThroughTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassThroughTest, BlockReachesTheDspUnchanged)
{
    PluginRig rig;
    const std::string& block = GetParam().block;
    EXPECT_TRUE(rig.restore("chnk", block));
    ASSERT_EQ(rig.dsp.sets.size(), 1u);
    EXPECT_EQ(rig.dsp.sets[0].id, zel::fourCC("chnk"));
    EXPECT_EQ(rig.dsp.sets[0].bytes, block);
}

// The block is either only the trailer word, a valid frame with one extra byte so the frame no
// longer ends at its trailer, or text with no frame at all.
const PassCase kPassCases[] = {
    {"four bytes", "\xDE\xAD\xBE\xEF"},
    {"no trailer", chunk(104000000, "data") + "x"},
    {"foreign state", "<state/>"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PassThroughTest, ::testing::ValuesIn(kPassCases), tessalinetest::caseName<PassCase>);

class MalformedChunkTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(MalformedChunkTest, IsRefusedWithNothingApplied)
{
    PluginRig rig;
    // A refused frame is not marked incompatible either.
    EXPECT_FALSE(rig.restore("chnk", GetParam().block));
    EXPECT_TRUE(rig.dsp.sets.empty());
    EXPECT_FALSE(rig.plugin.isSettingsIncompatible());
}

const PassCase kMalformed[] = {
    {"version only", be32(104000000) + be32(0xDEADBEEF)},
    {"name past the block", be32(104000000) + be32(0x7FFFFFF0) + kName + be32(0xDEADBEEF)},
    {"name cut", be32(104000000) + be32(16) + kName.substr(0, 6) + be32(0xDEADBEEF)},
    {"payload past the block", be32(104000000) + be32(16) + kName + be32(0) + be32(0xFFFFFFF0) + "ab"
                                   + be32(0xDEADBEEF)},
    {"payload one past the block", be32(104000000) + be32(16) + kName + be32(0) + be32(5) + be32(0xDEADBEEF)},
};

INSTANTIATE_TEST_SUITE_P(Cases, MalformedChunkTest, ::testing::ValuesIn(kMalformed), tessalinetest::caseName<PassCase>);

TEST(PluginChunkTest, PayloadIsHandedFromInsideTheBlock)
{
    PluginRig rig;
    const std::string block = chunk(104000000, "payload");
    ASSERT_TRUE(rig.restore("chnk", block));
    ASSERT_EQ(rig.dsp.sets.size(), 1u);
    const char* at = static_cast<const char*>(rig.dsp.sets[0].where);
    // The pointer the DSP gets lies inside the restored block, with all 7 payload bytes in range.
    EXPECT_GE(at, block.data());
    EXPECT_LE(at + 7, block.data() + block.size());
    // A null payload reaches the DSP as no data.
    rig.dsp.sets.clear();
    // A payload length of 0xFFFFFFFF with nothing after it reaches the DSP as null data.
    const std::string empty = be32(104000000) + be32(16) + kName + be32(0) + be32(0xFFFFFFFF) + be32(0xDEADBEEF);
    EXPECT_TRUE(rig.restore("chnk", empty));
    ASSERT_EQ(rig.dsp.sets.size(), 1u);
    EXPECT_TRUE(rig.dsp.sets[0].null);
}

TEST(PluginTagsTest, OtherTagsFollowTheDspsList)
{
    PluginRig rig;
    EXPECT_EQ(rig.save("prst"), "/Jazz/Warm");
    EXPECT_EQ(rig.save("ltcy"), std::string("\x00\x00\x01\x00", 4));
    EXPECT_EQ(rig.save("abcd"), "(null)");
    rig.dsp.preset.clear();
    EXPECT_EQ(rig.save("prst"), "(null)");

    // Of the four restores, only "abcd" is refused, and it records no set. "plfi" reaches the DSP
    // with null data whatever bytes are given, so the log holds exactly three sets.
    EXPECT_TRUE(rig.restore("prst", "/A/B"));
    EXPECT_FALSE(rig.restore("abcd", "x"));
    EXPECT_TRUE(rig.restore("plfi", "ignored"));
    EXPECT_TRUE(rig.restore("elck", "\x01"));
    ASSERT_EQ(rig.dsp.sets.size(), 3u);
    EXPECT_EQ(rig.dsp.sets[0].bytes, "/A/B");
    EXPECT_EQ(rig.dsp.sets[1].id, zel::fourCC("plfi"));
    EXPECT_TRUE(rig.dsp.sets[1].null);
    EXPECT_EQ(rig.dsp.sets[2].id, zel::fourCC("elck"));
}

// Logs each trigger, and each destruction with a "~" prefix, so tests can check both order and
// deletion.
class LoggingAction : public Action {
public:
    LoggingAction(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    ~LoggingAction() override { log.push_back("~" + name); }
    bool trigger() override
    {
        log.push_back(name);
        return true;
    }
    std::vector<std::string>& log;
    std::string name;
};

TEST(PluginIdleTest, OneQueuedActionPerTickOldestFirst)
{
    // Declared outside the block because each action holds a reference to it after the rig is
    // gone.
    std::vector<std::string> log;
    {
        PluginRig rig;
        rig.plugin.queueAction(new LoggingAction(log, "first"));
        rig.plugin.queueAction(new LoggingAction(log, "second"));
        rig.plugin.queueAction(new LoggingAction(log, "left"));
        // Each idle call runs the oldest queued action and deletes it straight away, one per call.
        rig.plugin.idle();
        EXPECT_EQ(log, (std::vector<std::string>{"first", "~first"}));
        rig.plugin.idle();
        EXPECT_EQ(log, (std::vector<std::string>{"first", "~first", "second", "~second"}));
        EXPECT_EQ(rig.plugin.pendingActionCount(), 1u);
    }
    // The plug-in object deletes what is still queued.
    EXPECT_EQ(log.back(), "~left");
}

TEST(PluginInterfacesTest, AnswersStreamInformationAndItself)
{
    PluginRig rig;
    // The plugin interface id returns the plugin itself, and the stream-info id returns its
    // stream-info object.
    EXPECT_EQ(rig.plugin.queryInterface(zel::kPluginInterfaceId), static_cast<zel::IObject*>(&rig.plugin));
    EXPECT_EQ(rig.plugin.queryInterface(zel::kStreamInfoInterfaceId), static_cast<zel::IObject*>(rig.plugin.getStreamInfo()));
    // No DSP side yet: nothing is saved or restored.
    CTessalinePlugin bare(nullptr);
    EXPECT_EQ(bare.getChunk(tag("chnk")), nullptr);
    const std::string block = chunk(104000000, "x");
    // Without a DSP side a well-formed frame is refused, and both idle calls still run.
    EXPECT_FALSE(bare.setChunk(tag("chnk"), block.data(), int32_t(block.size())));
    bare.idle();
    bare.editorIdle();
}

} // namespace

} // namespace plugin_test
