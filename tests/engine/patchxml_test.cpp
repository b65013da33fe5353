/*
 * Tests loading and writing patches as XML. A Rig registers a probe part and builds a prepared
 * instance. Patches are created from XML text through that instance, and their state is read back
 * with getState or getPartState, then compared or parsed again. XmlProbe has one row of every
 * kind, so reading values, text and hex data rows, and writing hidden rows can all be checked.
 * Other tests cover number formatting, unknown parts, assignments and their modes, child counts,
 * damaged input, and processing that must not allocate.
 */
#include "AllocationCounter.h"
#include "DebugCapture.h"
#include "Q2Instance.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2PatchXml.h"
#include "Q2StreamManager.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelStreamInfo.h"
#include "zelXml.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace patchxml_test {

using namespace Zel::Q2;
namespace P = PatchParameters;

namespace {

// A part with one row of every kind the XML knows: continuous, an option
// list, plain steps, a text row, a data row, and a hidden continuous row.
class XmlProbe : public qxDSP {
public:
    // Returns one static table shared by every probe. Static storage keeps the pointers to the
    // type objects valid for as long as any part is bound to the table.
    static const qxParameterDescriptor* table()
    {
        // Continuous 0..1 type written with two decimals, used by both Pan and the Depth row.
        static const qxParameterTypeFloat amount("%.2f", nullptr, 0.0f, 1.0f);
        // Option list of three names. The load test reads Poly, the second of three, back as 0.5.
        static const qxParameterTypeString modes("Mono|Poly|Legato");
        // Integer steps 0 to 10 by 1. The stored value is the step over the range, so 7 becomes
        // 0.7 and 3 becomes 0.3.
        static const qxParameterTypeInt steps("%d", nullptr, 0, 10, 1);
        // Rows 3 and 4 have no type object. Row 3 carries the fourCC text tag and loads as text.
        // Row 4 has no tag, and the tests load and write it as hex bytes.
        static const qxParameterDescriptor rows[6] = {
            {0, "Pan", 0, 0.5f, "Pan", &amount, nullptr, 0},
            {1, "Mode", 0, 0.0f, "Mode", &modes, nullptr, 0},
            {2, "Steps", 0, 0.0f, "Steps", &steps, nullptr, 0},
            {3, "Label", int32_t(zel::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0},
            {4, "Blob", 0, 0.0f, nullptr, nullptr, nullptr, 0},
            {5, "Depth", 0, 0.25f, "Depth", &amount, nullptr, 0},
        };
        return rows;
    }
    // In the write tests, Pan, Mode and Steps are written only when changed, while Depth, past
    // them, is written at its default value.
    XmlProbe(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) { bindParameterTable(table(), 3, 6); }

    // The text row is kept as a string, with a null pointer becoming empty text and the size
    // ignored. The data row copies exactly size bytes. Any other id returns false.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override
    {
        if (id == 3) {
            label.assign(data ? static_cast<const char*>(data) : "");
            return true;
        }
        if (id == 4) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            blob.assign(bytes, bytes + size);
            return true;
        }
        return false;
    }
    // Returns a pointer into the probe's own storage, which stays valid until the next set. The
    // text size counts the terminating zero and the data size does not. An empty row gives null
    // with size 0, which the tests see as an empty element when every row is written and as no
    // element otherwise.
    void* getProperty(uint32_t id, int32_t* size) override
    {
        *size = 0;
        if (id == 3 && !label.empty()) {
            *size = int32_t(label.size() + 1);
            return label.data();
        }
        if (id == 4 && !blob.empty()) {
            *size = int32_t(blob.size());
            return blob.data();
        }
        return nullptr;
    }
    // Value of row 3, empty until set.
    std::string label;
    // Bytes of row 4 as decoded from the stored hex.
    std::vector<uint8_t> blob;
};

// Factory registered under two class names below.
qxDSP* makeProbe(qxDSP* parent, qxStreamInfo* info) { return new XmlProbe(parent, info); }

// Patches are released rather than deleted. A null pointer from a refused load is skipped.
struct PatchDeleter {
    void operator()(Q2Patch* p) const
    {
        if (p)
            p->release();
    }
};
using PatchPtr = std::unique_ptr<Q2Patch, PatchDeleter>;

// Shared setup: the factory registrations plus a prepared instance that every patch in a test is
// created from.
struct Rig {
    explicit Rig(int32_t blockSize = 1536)
    {
        // Built-in classes first, then the probe twice: once as an effect and once as a MIDI
        // router, so the same code can stand in as a part that has children.
        Q2Factory::registerAll();
        Q2Factory::registerClass("XmlProbe", &makeProbe, Q2Factory::Effect);
        Q2Factory::registerClass("XmlRouter", &makeProbe, Q2Factory::MidiRouter);
        // 48 kHz stereo in and out. The block size defaults to 1536 so the processing test can
        // feed a full block in one call.
        info.setSampleRate(48000.0f);
        info.setBlockSize(blockSize);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        // The instance is prepared before any patch is created from it.
        instance->prepare(nullptr);
    }
    PatchPtr load(const std::string& xml)
    {
        // createPatch takes a pointer and a byte count, so the text needs no terminator. A refused
        // load gives a null PatchPtr, which tests check with ASSERT_TRUE or EXPECT_FALSE.
        return PatchPtr(instance->createPatch(xml.data(), uint32_t(xml.size())));
    }
    // Smallest valid patch, with no parts, used to see default rows and built-in assignments.
    PatchPtr empty() { return load("<Q2Patch Version=\"1.0\"/>"); }

    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
};

// Copies the state using the length the patch reports rather than a terminator. The buffer stays
// owned by the patch.
std::string stateOf(Q2Patch& patch)
{
    int32_t length = 0;
    const char* text = patch.getState(&length);
    return text ? std::string(text, size_t(length)) : std::string();
}

std::string partStateOf(Q2Patch& patch, int32_t i, bool writeAll)
{
    int32_t length = 0;
    // Unlike getState, this buffer is handed to the caller and must be freed with delete[] after
    // the copy. A part index that does not exist gives null, which becomes an empty string.
    char* text = patch.getPartState(i, &length, writeAll);
    std::string out = text ? std::string(text, size_t(length)) : std::string();
    delete[] text;
    return out;
}

// The names of the root's child elements (attributes left out).
std::vector<std::string> elementNames(const std::string& xml, const char* within = nullptr)
{
    std::vector<std::string> names;
    // The parsed tree is owned here and deleted before returning. Text that does not parse gives
    // an empty list.
    XmlNode* root = parseXml(xml.data(), int32_t(xml.size()));
    if (!root)
        return names;
    const XmlNode* parent = root;
    // When a name is given, the last root child with that name becomes the parent. If none
    // matches, the root's own children are listed.
    if (within)
        for (const XmlNode* c = root->firstChild; c; c = c->next)
            if (std::strcmp(c->name, within) == 0)
                parent = c;
    // Nodes that stand for attributes are skipped, so only real child elements are collected, in
    // document order.
    for (const XmlNode* c = parent->firstChild; c; c = c->next)
        if (!c->isWrittenAttribute())
            names.push_back(c->name);
    delete root;
    return names;
}

int chainLength(Q2Patch& patch, int32_t s)
{
    int n = 0;
    // Follows nextInSource from the chain head. A source with no assignment counts 0.
    for (Q2Assignment* a = patch.sourceChain(s); a; a = a->nextInSource)
        ++n;
    return n;
}

std::string sourceNameOf(Q2Patch& patch, int32_t s)
{
    const Q2Buffer& name = patch.getSourceName(s);
    // Names are stored as bytes with a terminating zero. An empty buffer gives an empty string
    // instead of reading its data.
    return name.empty() ? std::string() : std::string(reinterpret_cast<const char*>(name.data()));
}

// Written with CRLF line ends and tabs, as the writer produces. It holds one probe with an escaped
// ampersand and lower-case hex, one part of an unregistered type, and a patch-level Level row.
const char kTwoParts[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                         "<Q2Patch Version=\"1.0\" id=\"piano\">\r\n"
                         "\t<Q2Part Type=\"XmlProbe\" Name=\"First\" id=\"p1\">\r\n"
                         "\t\t<Pan>0.25</Pan>\r\n"
                         "\t\t<Mode>Poly</Mode>\r\n"
                         "\t\t<Steps>7</Steps>\r\n"
                         "\t\t<Label>Keys &amp; Pads</Label>\r\n"
                         "\t\t<Blob>00ab7F</Blob>\r\n"
                         "\t</Q2Part>\r\n"
                         "\t<Q2Part Type=\"NoSuchPart\" Name=\"Ghost\"/>\r\n"
                         "\t<Level>0.5</Level>\r\n"
                         "</Q2Patch>\r\n";

} // namespace

// The cases show fixed notation, up to eight significant figures, and no trailing zeros except one
// kept after the point. So 1.0 stays 1.0, and 0.7072f prints its stored value as 0.70719999.
TEST(PatchXmlFormat, FloatsKeepAtLeastOneFigureAfterThePoint)
{
    const struct {
        float value;
        const char* text;
    } cases[] = {{0.5f, "0.5"},       {1.0f, "1.0"},   {0.0f, "0.0"}, {0.7072f, "0.70719999"}, {0.75f, "0.75"},
                 {0.125f, "0.125"},   {-0.5f, "-0.5"}, {0.33333334f, "0.33333334"},
                 {0.0000001f, "0.0000001"}};
    for (const auto& c : cases) {
        char text[32];
        formatXmlFloat(text, sizeof text, c.value);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

// Each pair of hex digits makes one byte, in either letter case. An odd last digit is dropped, and
// null or empty text gives no bytes.
TEST(PatchXmlFormat, HexDecodesBothLetterCases)
{
    const struct {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"00AB7F", {0x00, 0xAB, 0x7F}}, {"00ab7f", {0x00, 0xAB, 0x7F}}, {"aBcDeF", {0xAB, 0xCD, 0xEF}},
        {"ABC", {0xAB}}, // a last odd character is ignored
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexToBytes(c.text), c.bytes) << c.text;
    EXPECT_TRUE(hexToBytes(nullptr).empty());
}

// The unregistered part is logged and left out, so one part remains. Its Name attribute becomes
// the part name and its id the part's own name, while the root's id names the patch.
TEST(PatchXmlLoad, UnknownPartIsLoggedAndSkipped)
{
    Rig rig;
    zel::test::DebugCapture log;
    PatchPtr patch = rig.load(kTwoParts);
    ASSERT_TRUE(patch);
    EXPECT_NE(log.all().find("failed to create NoSuchPart \"Ghost\""), std::string::npos) << log.all();
    ASSERT_EQ(patch->getPartCount(), 1);
    EXPECT_STREQ(patch->getPartType(0), "XmlProbe");
    EXPECT_STREQ(patch->getPartName(0), "First");
    EXPECT_EQ(patch->getPart(0)->getName(), "p1");
    EXPECT_EQ(patch->getName(), "piano");

    // Values through their types.
    auto* probe = static_cast<XmlProbe*>(patch->getPart(0));
    // Pan is read through the patch and the other rows directly on the probe. Poly is the middle
    // of three options, so 0.5, and step 7 of 0..10 gives 0.7.
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(probe->getParameter(1), 0.5f) << "option \"Poly\"";
    EXPECT_FLOAT_EQ(probe->getParameter(2), 0.7f) << "step 7 of 10";
    EXPECT_EQ(probe->label, "Keys & Pads");
    EXPECT_EQ(probe->blob, (std::vector<uint8_t>{0x00, 0xAB, 0x7F})) << "lower-case hex";
    EXPECT_FLOAT_EQ(patch->getParameter(P::Level), 0.5f);
}

TEST(PatchXmlLoad, StateRoundTripsByteForByte)
{
    Rig rig;
    PatchPtr patch = rig.load(kTwoParts);
    ASSERT_TRUE(patch);
    // The written state, loaded again, must write the same bytes. Data rows come back as
    // upper-case hex and text keeps its escapes.
    const std::string first = stateOf(*patch);
    PatchPtr again = rig.load(first);
    ASSERT_TRUE(again);
    EXPECT_EQ(stateOf(*again), first);
    EXPECT_NE(first.find("<Blob>00AB7F</Blob>"), std::string::npos) << first;
    EXPECT_NE(first.find("<Label>Keys &amp; Pads</Label>"), std::string::npos);
    int32_t size = 0;
    // The chnk property returns the same text, and its size equals the text length without a
    // terminator.
    EXPECT_EQ(std::string(static_cast<const char*>(patch->getProperty(zel::fourCC("chnk"), &size))), first);
    EXPECT_EQ(size_t(size), first.size());
}

// A loaded patch with an added plain part must write silence over a host buffer prefilled with
// 0.5. First one full block is processed, then 1 to 1024 frames at shifting offsets, none of which
// may allocate.
TEST(PatchXmlLoad, LoadedPatchProcessesSilenceInEverySlice)
{
    Rig rig(1536);
    PatchPtr made = rig.load(kTwoParts);
    ASSERT_TRUE(made);
    // addPatch takes ownership, so the smart pointer gives the patch up first.
    Q2Patch* patch = made.release();
    const char plain[] = "<Q2Part Type=\"Q2Part\"/>";
    // sizeof minus one leaves the terminating zero out of the byte count.
    ASSERT_TRUE(patch->insertPartFromXml(1, plain, int32_t(sizeof plain - 1), false));
    rig.instance->addPatch(patch);

    std::vector<std::vector<float>> host(2, std::vector<float>(1536, 0.5f));
    float* channels[2] = {host[0].data(), host[1].data()};
    uint32_t flags = 0;
    auto silent = [&] {
        for (auto& c : host)
            for (float x : c)
                if (x != 0.0f)
                    return false;
        return true;
    };
    EXPECT_NO_ALLOCATION(rig.instance->process(nullptr, channels, 1536, &flags, 0));
    EXPECT_TRUE(silent());
    bool allSilent = true;
    EXPECT_NO_ALLOCATION({
        for (int32_t frames = 1; frames <= 1024; ++frames) {
            // Keeps offset plus frames within 1536. For example, 1024 frames give 7168 % 513 =
            // 499, which ends at 1523, and 7 frames give 49 % 1530 = 49.
            const int32_t offset = (frames * 7) % (1536 - frames + 1);
            // One sample is set before each call, so the check sees whether that call wrote over
            // it.
            channels[0][offset] = 0.5f;
            rig.instance->process(nullptr, channels, frames, &flags, offset);
            allSilent = allSilent && channels[0][offset] == 0.0f;
        }
    });
    EXPECT_TRUE(allSilent);
    EXPECT_TRUE(silent());
}

// A patch with one plain part writes the header and root, a self-closing part, then patch rows 73
// to 127 in table order. Row 86 and rows 101 to 111 are left out, except Mod1Data and Mod2Data.
// Built-in assignments are not written.
TEST(PatchXmlWrite, NewPatchWritesHiddenRowsAndLfoDataOnly)
{
    Rig rig;
    PatchPtr patch = rig.load("<Q2Patch><Q2Part Type=\"Q2Part\"/></Q2Patch>");
    ASSERT_TRUE(patch);
    const std::string xml = stateOf(*patch);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Q2Patch Version=\"1.0\">\r\n", 0), 0u) << xml;
    EXPECT_NE(xml.find("\t<Q2Part Type=\"Q2Part\"/>\r\n"), std::string::npos);

    std::vector<std::string> expected = {"Q2Part"};
    const qxParameterDescriptor* table = P::table();
    // Builds the expected element list in the same order the writer uses.
    for (int32_t row = 73; row <= 127; ++row) {
        if (row == 86 || (row >= 101 && row <= 111)) {
            if (row == P::Mod1Data || row == P::Mod2Data)
                expected.push_back(table[row].id);
            continue;
        }
        expected.push_back(table[row].id);
    }
    EXPECT_EQ(elementNames(xml), expected) << xml;
    EXPECT_NE(xml.find("<MasterVolume>0.5</MasterVolume>"), std::string::npos);
    // Integer step rows are written with %d, and option rows by option name.
    EXPECT_NE(xml.find("<KeyswitchStartNote>24</KeyswitchStartNote>"), std::string::npos) << "steps as %d";
    EXPECT_NE(xml.find("<AuxEffectPatch>-</AuxEffectPatch>"), std::string::npos) << "options as text";
    EXPECT_EQ(xml.find("Q2Assign"), std::string::npos) << "built-in assignments are not written";
}

// Patch state writes Pan, changed to 0.25, and Depth at its default. It leaves out unchanged Mode
// and Steps and the empty Label and Blob. With writeAll, the part state lists every row after a
// Name element, and a part index past the end gives empty text.
TEST(PatchXmlWrite, PartsWriteChangedPublicRowsAndEveryHiddenRow)
{
    Rig rig;
    PatchPtr patch = rig.load("<Q2Patch><Q2Part Type=\"XmlProbe\"><Pan>0.25</Pan></Q2Part></Q2Patch>");
    ASSERT_TRUE(patch);
    const std::string xml = stateOf(*patch);
    EXPECT_EQ(elementNames(xml, "Q2Part"), (std::vector<std::string>{"Pan", "Depth"})) << xml;
    EXPECT_NE(xml.find("<Pan>0.25</Pan>"), std::string::npos);
    EXPECT_NE(xml.find("<Depth>0.25</Depth>"), std::string::npos);

    const std::string all = partStateOf(*patch, 0, true);
    EXPECT_EQ(elementNames(all), (std::vector<std::string>{"Name", "Pan", "Mode", "Steps", "Label", "Blob", "Depth"}))
        << all;
    EXPECT_NE(all.find("<Q2Part Version=\"1.0\" Type=\"XmlProbe\">"), std::string::npos) << all;
    EXPECT_NE(all.find("<Name/>"), std::string::npos) << "no name: an empty element";
    EXPECT_NE(all.find("<Mode>Mono</Mode>"), std::string::npos);
    EXPECT_NE(all.find("<Label/>"), std::string::npos);
    EXPECT_EQ(partStateOf(*patch, 1, true), "");
}

// Mute and Solo accept On in any letter case and are written back as On. Children sets the
// router's child count, and id is written after Children.
TEST(PatchXmlWrite, PartAttributesMuteSoloChildrenAndId)
{
    Rig rig;
    const std::string xml = "<Q2Patch>"
                            "<Q2Part Type=\"XmlRouter\" Name=\"R\" Mute=\"On\" Solo=\"on\" Children=\"1\" id=\"r1\"/>"
                            "<Q2Part Type=\"XmlProbe\"/>"
                            "</Q2Patch>";
    PatchPtr patch = rig.load(xml);
    ASSERT_TRUE(patch);
    EXPECT_TRUE(patch->getPartSlot(0)->muted.load());
    EXPECT_TRUE(patch->getPartSlot(0)->soloed.load());
    EXPECT_EQ(patch->getPartChildCount(0), 1);
    const std::string out = stateOf(*patch);
    EXPECT_NE(out.find("<Q2Part Type=\"XmlRouter\" Name=\"R\" Mute=\"On\" Solo=\"On\" Children=\"1\" id=\"r1\">"),
              std::string::npos)
        << out;
}

// The root name compares without regard to case but must match in full. Text that is not XML, or a
// null pointer, is refused.
TEST(PatchXmlLoad, RootNameIgnoresCaseAndBadInputIsRefused)
{
    Rig rig;
    EXPECT_TRUE(rig.load("<Q2PATCH><Level>0.5</Level></Q2PATCH>"));
    EXPECT_TRUE(rig.load("<q2patch/>"));
    EXPECT_FALSE(rig.load("<Q2Patchx/>"));
    EXPECT_FALSE(rig.load("no xml at all"));
    EXPECT_FALSE(rig.instance->createPatch(nullptr, 0));

    PatchPtr patch = rig.load(kTwoParts);
    zel::test::DebugCapture log;
    // setState on a patch that already has parts logs the message and returns false, and the part
    // count stays 1.
    EXPECT_FALSE(patch->setState(kTwoParts, 0, false, false));
    EXPECT_NE(log.all().find("Q2Patch::setState should not be called if parts already exist!"), std::string::npos);
    EXPECT_EQ(patch->getPartCount(), 1);
}

// Host state of no byte or one, in a buffer of exactly that size, and a size
// that turns negative in 32 bits: refused, nothing read past the buffer
// (AddressSanitizer), nothing changed.
TEST(PatchXmlLoad, EmptyAndOneByteStateIsRefused)
{
    Rig rig;
    PatchPtr patch = rig.load(kTwoParts);
    ASSERT_TRUE(patch);
    const std::string before = stateOf(*patch);
    for (uint32_t size : {0u, 1u, 0x80000000u}) {
        SCOPED_TRACE(size);
        // For size 0 the pointer is still non-null, so the refusal must come from the length check
        // rather than from a null check.
        const std::unique_ptr<char[]> bytes(new char[size == 0 ? 0 : 1]);
        if (size)
            bytes[0] = '<';
        EXPECT_EQ(PatchPtr(rig.instance->createPatch(bytes.get(), size)), nullptr);
        EXPECT_FALSE(patch->setProperty(zel::fourCC("para"), bytes.get(), size));
        EXPECT_FALSE(patch->setPartState(0, bytes.get(), int32_t(size), true, true, true));
        EXPECT_FALSE(patch->setPartParametersFromXml(0, bytes.get(), int32_t(size), true));
        EXPECT_FALSE(patch->insertPartFromXml(0, bytes.get(), int32_t(size), false));
        EXPECT_FALSE(patch->replacePartFromXml(0, bytes.get(), int32_t(size), false, false));
        // Every refusal must leave the written state byte for byte as before.
        EXPECT_EQ(stateOf(*patch), before);
    }
}

// Stored numbers beyond the float range (infinite when read) leave the row
// as it is; finite ones far outside 0..1 are clamped (UndefinedBehaviorSanitizer
// checks the conversions on the way).
TEST(PatchXmlLoad, DamagedStoredNumbersLeaveTheRow)
{
    Rig rig;
    struct Row {
        const char* text;
        float expected;
    };
    const float defaultValue = 0.5f;
    // 3e333, -3e333 and 5e50 overflow float, and nan is no number, so those rows keep the default
    // 0.5. The values ±1e30 fit in float and clamp to 1 or 0.
    for (const Row& row : {Row{"3e333", defaultValue}, Row{"-3e333", defaultValue}, Row{"5e50", defaultValue},
                           Row{"nan", defaultValue}, Row{"1e30", 1.0f}, Row{"-1e30", 0.0f}, Row{"0.25", 0.25f}}) {
        SCOPED_TRACE(row.text);
        // The test reads this row back as SFFiltMode + 6.
        PatchPtr patch = rig.load(std::string("<Q2Patch><SFFiltDecay>") + row.text + "</SFFiltDecay></Q2Patch>");
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->getParameter(P::SFFiltMode + 6), row.expected);
    }
}

// A Children count is clamped to the parts created after the router: 5 with one part after it
// becomes 1, and a negative or non-numeric count becomes 0. A nested router's count is cut to end
// within its parent's span. A count on a part that failed to load carries over to the next part
// that is created.
TEST(PatchXmlLoad, ChildCountsAreCheckedAgainstTheArray)
{
    Rig rig;
    const struct {
        const char* xml;
        std::vector<int32_t> counts;
    } cases[] = {
        // A count beyond the parts that exist.
        {"<Q2Patch><Q2Part Type=\"XmlRouter\" Children=\"5\"/><Q2Part Type=\"XmlProbe\"/></Q2Patch>", {1, 0}},
        {"<Q2Patch><Q2Part Type=\"XmlRouter\" Children=\"-3\"/><Q2Part Type=\"XmlProbe\"/></Q2Patch>", {0, 0}},
        {"<Q2Patch><Q2Part Type=\"XmlRouter\" Children=\"x\"/><Q2Part Type=\"XmlProbe\"/></Q2Patch>", {0, 0}},
        // A child's subtree may not reach beyond its parent's.
        {"<Q2Patch><Q2Part Type=\"XmlRouter\" Children=\"1\"/><Q2Part Type=\"XmlRouter\" Children=\"2\"/>"
         "<Q2Part Type=\"XmlProbe\"/><Q2Part Type=\"XmlProbe\"/></Q2Patch>",
         {1, 0, 0, 0}},
        // The count of a part that was not created stays for the next one.
        {"<Q2Patch><Q2Part Type=\"Gone\" Children=\"1\"/><Q2Part Type=\"XmlRouter\"/>"
         "<Q2Part Type=\"XmlProbe\"/></Q2Patch>",
         {1, 0}},
        {"<Q2Patch><Q2Part Type=\"XmlRouter\"/><Q2Part Type=\"Gone\" Children=\"9\"/></Q2Patch>", {0}},
    };
    for (const auto& c : cases) {
        PatchPtr patch = rig.load(c.xml);
        ASSERT_TRUE(patch) << c.xml;
        ASSERT_EQ(patch->getPartCount(), int32_t(c.counts.size())) << c.xml;
        for (size_t i = 0; i < c.counts.size(); ++i)
            EXPECT_EQ(patch->getPartChildCount(int32_t(i)), c.counts[i]) << c.xml << " part " << i;
        // Entries past the part count in the latest array must have no slot, so no clamped count
        // can reach an unused entry.
        PartArray* array = patch->getParts().latest();
        for (int32_t i = patch->getPartCount(); i < array->count; ++i)
            EXPECT_EQ(array->entries[i].slot, nullptr);
    }
}

// Reading attributes stops at the first empty value, so the id after Name="" is logged as ignored
// under debug mask 4. Mute placed before Type has no effect. The mask is cleared again right after
// loading.
TEST(PatchXmlLoad, AttributeWalkStopsAtAnEmptyValue)
{
    Rig rig;
    zel::test::DebugCapture log;
    setQ2DebugLevelMask(4);
    PatchPtr patch = rig.load("<Q2Patch><Q2Part Mute=\"On\" Type=\"XmlProbe\" Name=\"\" id=\"late\"/></Q2Patch>");
    setQ2DebugLevelMask(0);
    ASSERT_TRUE(patch);
    EXPECT_FALSE(patch->getPartSlot(0)->muted.load()) << "Mute before Type has no effect";
    EXPECT_EQ(patch->getPart(0)->getName(), "") << "attributes after an empty one are not read as attributes";
    EXPECT_NE(log.all().find("ignored: id = late"), std::string::npos) << log.all();
}

// Source text maps as the table shows. CC takes 0 to 131 in any letter case. Edit1 gives 132 and a
// bare Edit gives 137. Keyswitch 1 to 32 gives 138 to 169, DrumPad1 gives 170, and AutoLane gives
// 197 with or without a number. A failure logs a line ending in "- failed!".
TEST(PatchXmlAssign, SourceIsReadByItsSecondLetter)
{
    Rig rig;
    const struct {
        const char* source;
        int32_t expected; // -1: fails
    } cases[] = {
        {"CC0", 0},          {"CC131", 131},   {"CC132", -1},        {"CC", -1},
        {"cc12", 12},        {"Edit1", 132},   {"Edit", 137},        {"Edit7", -1},
        {"Keyswitch1", 138}, {"Keyswitch32", 169}, {"Keyswitch33", -1}, {"AutoLane12", 197},
        {"AutoLane", 197},   {"DrumPad1", 170}, {"Xy1", -1},          {"C", -1},
    };
    for (const auto& c : cases) {
        const std::string xml = std::string("<Q2Patch><Q2Assign Source=\"") + c.source +
                                "\" Dest=\"Pan\" Mode=\"Held\" SourceValue=\"0.25\"/></Q2Patch>";
        zel::test::DebugCapture log;
        PatchPtr patch = rig.load(xml);
        ASSERT_TRUE(patch);
        if (c.expected < 0) {
            EXPECT_NE(log.all().find(" - failed!"), std::string::npos) << c.source;
            continue;
        }
        Q2Assignment* a = patch->sourceChain(c.expected);
        ASSERT_NE(a, nullptr) << c.source;
        EXPECT_FALSE(a->provisional);
        // Drum-pad sources ignore Mode and Dest and become DrumPad assignments with destination 0.
        if (c.expected >= Q2Patch::kDrumPadSourceBase && c.expected < Q2Patch::kAutomationSourceBase) {
            EXPECT_EQ(a->mode, Q2Assignment::DrumPad);
            EXPECT_EQ(a->destinationIndex, 0u);
        } else {
            EXPECT_EQ(a->mode, Q2Assignment::Held) << c.source;
            EXPECT_EQ(a->destinationIndex, uint32_t(P::Pan));
        }
        const bool lane = c.expected >= Q2Patch::kAutomationSourceBase;
        // Automation lanes ignore SourceValue and hold 0.5, while other sources take the given
        // 0.25.
        EXPECT_FLOAT_EQ(a->value, lane ? 0.5f : 0.25f) << "automation lanes keep their value";
    }
}

// Each mode name maps to its number and a missing Mode gives 0. Tx reads as 6, the same as Toggle.
// SourceValue is written only for the modes marked true, and every written form loads back to the
// same text.
TEST(PatchXmlAssign, ModesAndFieldsRoundTrip)
{
    Rig rig;
    const struct {
        const char* mode;
        int32_t expected;
        bool writesSourceValue;
    } modes[] = {
        {nullptr, 0, false}, {"Switch", 1, false}, {"Relative", 2, true}, {"Proportional", 3, false},
        {"Current", 4, true}, {"Trigger", 5, true}, {"Toggle", 6, true},   {"Held", 7, true},
        {"Velocity", 8, true}, {"Glide", 9, true},  {"DrumPad", 10, true}, {"Tx", 6, true},
    };
    for (const auto& m : modes) {
        std::string xml = "<Q2Patch><Q2Part Type=\"XmlProbe\"><Q2Assign Source=\"CC20\" Dest=\"Steps\" Min=\"0.25\" "
                          "Max=\"0.75\" Active=\"0\" SourceValue=\"0.125\"";
        if (m.mode)
            xml += std::string(" Mode=\"") + m.mode + "\"";
        xml += "/></Q2Part></Q2Patch>";
        PatchPtr patch = rig.load(xml);
        ASSERT_TRUE(patch);
        Q2Assignment* a = patch->sourceChain(20);
        ASSERT_NE(a, nullptr) << xml;
        EXPECT_EQ(a->mode, m.expected) << xml;
        EXPECT_EQ(a->destination, patch->getPartSlot(0));
        // Dest Steps resolves to row 2 of the part that holds the assignment.
        EXPECT_EQ(a->destinationIndex, 2u);
        EXPECT_FLOAT_EQ(a->min, 0.25f);
        EXPECT_FLOAT_EQ(a->max, 0.75f);
        EXPECT_FALSE(a->active);
        const std::string out = stateOf(*patch);
        EXPECT_EQ(out.find("SourceValue=\"0.125\"") != std::string::npos, m.writesSourceValue) << out;
        PatchPtr again = rig.load(out);
        ASSERT_TRUE(again);
        EXPECT_EQ(stateOf(*again), out);
        EXPECT_EQ(again->sourceChain(20)->mode, m.expected);
    }
}

// An empty patch already has a provisional CC7 assignment to Level. The first CC7 read from XML
// replaces that head instead of joining it, the second CC7 is chained after it, and the built-in
// chain on source 10 stays.
TEST(PatchXmlAssign, ProvisionalHeadIsReplacedNotJoined)
{
    Rig rig;
    PatchPtr plain = rig.empty();
    ASSERT_TRUE(plain->sourceChain(7) && plain->sourceChain(7)->provisional) << "built-in CC7 to Level";

    PatchPtr patch = rig.load("<Q2Patch><Q2Assign Source=\"CC7\" Dest=\"Level\" Mode=\"Toggle\"/>"
                              "<Q2Assign Source=\"CC7\" Dest=\"Pan\"/></Q2Patch>");
    ASSERT_TRUE(patch);
    ASSERT_EQ(chainLength(*patch, 7), 2) << "the first replaces the built-in head, the second joins it";
    EXPECT_EQ(patch->sourceChain(7)->mode, Q2Assignment::Toggle);
    EXPECT_EQ(patch->sourceChain(7)->destinationIndex, uint32_t(P::Level));
    EXPECT_EQ(patch->sourceChain(7)->nextInSource->destinationIndex, uint32_t(P::Pan));
    EXPECT_EQ(chainLength(*patch, 10), 1) << "other built-in chains stay";
}

// Dest Mute inside a part targets that part's mute index, and outside it the patch's Mute row. A
// Q2Assign with only a Name stores a source name but no assignment, and naming CC7 drops its
// provisional chain. CCName, KnobName and KeyName count their sources from 1, and a lower-case
// prefix names nothing. Names and the patch-level mute assignment are written back, and the result
// round-trips.
TEST(PatchXmlAssign, NamesAndMuteDestinations)
{
    Rig rig;
    PatchPtr patch = rig.load("<Q2Patch>"
                              "<Q2Part Type=\"XmlProbe\"><Q2Assign Source=\"CC30\" Dest=\"Mute\"/></Q2Part>"
                              "<Q2Assign Source=\"CC31\" Dest=\"Mute\"/>"
                              "<Q2Assign Source=\"Keyswitch3\" Name=\"Legato\"/>"
                              "<Q2Assign Source=\"CC7\" Name=\"Volume\"/>"
                              "<Q2Assign Source=\"Edit2\" Name=\"Tone\"/>"
                              "<CCName1>Mod Wheel</CCName1><KnobName6>Air</KnobName6><KeyName32>Last</KeyName32>"
                              "<CCName200>x</CCName200><ccname2>lower</ccname2>"
                              "</Q2Patch>");
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->sourceChain(30)->destinationIndex, kPartMuteIndex) << "a part's mute";
    EXPECT_EQ(patch->sourceChain(31)->destinationIndex, uint32_t(P::Mute)) << "the patch's row 0";
    EXPECT_EQ(patch->sourceChain(Q2Patch::kKeyswitchSourceBase + 2), nullptr) << "a name is no assignment";
    EXPECT_EQ(sourceNameOf(*patch, Q2Patch::kKeyswitchSourceBase + 2), "Legato");
    EXPECT_EQ(patch->sourceChain(7), nullptr) << "naming drops a provisional chain";
    EXPECT_EQ(sourceNameOf(*patch, 7), "Volume");
    EXPECT_EQ(sourceNameOf(*patch, Q2Patch::kKnobSourceBase + 1), "Tone");
    EXPECT_EQ(sourceNameOf(*patch, 1), "Mod Wheel");
    EXPECT_EQ(sourceNameOf(*patch, Q2Patch::kKnobSourceBase + 5), "Air");
    EXPECT_EQ(sourceNameOf(*patch, Q2Patch::kKeyswitchSourceBase + 31), "Last");
    EXPECT_EQ(sourceNameOf(*patch, 2), "") << "name prefixes compare exactly";

    const std::string out = stateOf(*patch);
    for (const char* written : {"<Q2Assign Source=\"CC1\" Name=\"Mod Wheel\"/>", "<Q2Assign Source=\"CC7\" Name=\"Volume\"/>",
                                "<Q2Assign Source=\"Edit2\" Name=\"Tone\"/>", "<Q2Assign Source=\"Keyswitch3\" Name=\"Legato\"/>",
                                "<Q2Assign Source=\"CC31\" Dest=\"Mute\"/>"})
        EXPECT_NE(out.find(written), std::string::npos) << written << " in " << out;
    PatchPtr again = rig.load(out);
    EXPECT_EQ(stateOf(*again), out);
}

// A relative assignment offsets the live value by 2 × SourceValue − 1, so 0.5 + 2 × 0.75 − 1 =
// 1.0. The patch keeps and writes the stored 0.5, so loading the output gives the same live value
// again.
TEST(PatchXmlAssign, RelativeAssignmentWritesTheCachedValue)
{
    Rig rig;
    PatchPtr patch = rig.load("<Q2Patch><Q2Part Type=\"XmlProbe\"><Pan>0.5</Pan>"
                              "<Q2Assign Source=\"CC40\" Dest=\"Pan\" Mode=\"Relative\" SourceValue=\"0.75\"/>"
                              "</Q2Part></Q2Patch>");
    ASSERT_TRUE(patch);
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(0), 1.0f) << "0.5 + 2 × 0.75 − 1";
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.5f);
    const std::string out = stateOf(*patch);
    EXPECT_NE(out.find("<Pan>0.5</Pan>"), std::string::npos) << "the value before the offsets, although default";
    EXPECT_NE(out.find("Mode=\"Relative\" SourceValue=\"0.75\""), std::string::npos) << out;
    PatchPtr again = rig.load(out);
    EXPECT_FLOAT_EQ(again->getPart(0)->getParameter(0), 1.0f);
    EXPECT_EQ(stateOf(*again), out);
}

// Loading through the para property changes rows but leaves parts untouched. Listed rows take
// their XML values, and rows 2, Octave and SoloSafe go back to their defaults. The rows in
// keptRows, AuxMasterSend and UiGroup stay as set, and assignments in the text are ignored.
TEST(PatchXmlLoad, ParameterLoadKeepsPartsAndRoutingAndIgnoresAssignments)
{
    Rig rig;
    PatchPtr patch = rig.load(kTwoParts);
    ASSERT_TRUE(patch);
    const int32_t keptRows[] = {0, 1, 3, 4, 5, 20, 21, 76};
    for (int32_t row : keptRows)
        patch->setParameter(row, 0.9f);
    patch->setParameter(2, 0.9f);
    patch->setParameter(P::Octave, 0.75f);
    patch->setParameter(P::SoloSafe, 1.0f);
    patch->setParameter(P::AuxMasterSend, 0.3f);   // row 83: not reset
    patch->setParameter(P::UiGroup, 1.0f);         // row 112: not reset
    const std::string para = "<Q2Patch><Pan>0.1</Pan><FineTune>0.75</FineTune>"
                             "<Q2Assign Source=\"CC50\" Dest=\"Level\"/><Q2Part Type=\"XmlProbe\"/></Q2Patch>";
    ASSERT_TRUE(patch->setProperty(zel::fourCC("para"), para.data(), uint32_t(para.size())));
    EXPECT_EQ(patch->getPartCount(), 1);
    EXPECT_STREQ(patch->getPartName(0), "First");
    for (int32_t row : keptRows)
        EXPECT_FLOAT_EQ(patch->getParameter(row), 0.9f) << row;
    EXPECT_FLOAT_EQ(patch->getParameter(2), 0.5f) << "reset to its default";
    EXPECT_FLOAT_EQ(patch->getParameter(P::Octave), 0.5f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::SoloSafe), 0.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::FineTune), 0.75f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::AuxMasterSend), 0.3f);
    EXPECT_FLOAT_EQ(patch->getParameter(P::UiGroup), 1.0f);
    EXPECT_EQ(patch->sourceChain(50), nullptr);
}

TEST(PatchXmlPart, SetPartStateChecksTheTypeAndStartsFromDefaults)
{
    Rig rig;
    PatchPtr patch = rig.load(kTwoParts);
    ASSERT_TRUE(patch);
    // Each byte count is the exact length of its literal. The call needs a Q2Part root, a part
    // index that exists, and a Type that matches the existing part in exact case.
    EXPECT_FALSE(patch->setPartState(0, "<Q2Part Type=\"Q2Part\"/>", 23, true, true, true));
    EXPECT_FALSE(patch->setPartState(0, "<Q2Part Type=\"xmlprobe\"/>", 25, true, true, true)) << "type case counts";
    EXPECT_FALSE(patch->setPartState(1, "<Q2Part Type=\"XmlProbe\"/>", 25, true, true, true));
    EXPECT_FALSE(patch->setPartState(0, "<Other Type=\"XmlProbe\"/>", 24, true, true, true));

    const char xml[] = "<Q2Part Type=\"XmlProbe\" Name=\"Renamed\" id=\"n2\"><Steps>3</Steps>"
                       "<Q2Assign Source=\"CC21\" Dest=\"Pan\"/></Q2Part>";
    // On success, rows go back to their defaults before the XML is applied, so Pan and Mode reset.
    // Name and id are replaced, and the part's assignments load as active.
    ASSERT_TRUE(patch->setPartState(0, xml, int32_t(std::strlen(xml)), true, true, true));
    EXPECT_STREQ(patch->getPartName(0), "Renamed");
    EXPECT_EQ(patch->getPart(0)->getName(), "n2");
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.5f) << "Pan went back to its default";
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(1), 0.0f) << "Mode too";
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(2), 0.3f);
    ASSERT_NE(patch->sourceChain(21), nullptr);
    EXPECT_TRUE(patch->sourceChain(21)->active) << "kept active";

    // Parameters only: no defaults, no assignments.
    const char values[] = "<Q2Part Type=\"XmlProbe\" Name=\"Third\"><Pan>0.75</Pan>"
                          "<Q2Assign Source=\"CC22\" Dest=\"Pan\"/></Q2Part>";
    // Sets only the listed rows and the Name, with no reset to defaults and no assignments. An
    // index with no part fails.
    ASSERT_TRUE(patch->setPartParametersFromXml(0, values, int32_t(std::strlen(values)), false));
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.75f);
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(2), 0.3f) << "untouched";
    EXPECT_STREQ(patch->getPartName(0), "Third");
    EXPECT_EQ(patch->sourceChain(22), nullptr);
    EXPECT_FALSE(patch->setPartParametersFromXml(3, values, int32_t(std::strlen(values)), false));
}

// An inserted part's CC assignment becomes inactive when that controller already has one, and
// stays active on a free controller. A knob source is made inactive. Passing true keeps the
// conflicting CC60 assignment active.
TEST(PatchXmlPart, InsertedPartMakesConflictingAssignmentsInactive)
{
    Rig rig;
    PatchPtr patch = rig.load("<Q2Patch><Q2Assign Source=\"CC60\" Dest=\"Pan\"/></Q2Patch>");
    ASSERT_TRUE(patch);
    const char xml[] = "<Q2Part Type=\"XmlProbe\"><Q2Assign Source=\"CC60\" Dest=\"Pan\"/>"
                       "<Q2Assign Source=\"CC61\" Dest=\"Pan\"/><Q2Assign Source=\"Edit1\" Dest=\"Pan\"/></Q2Part>";
    ASSERT_TRUE(patch->insertPartFromXml(0, xml, int32_t(std::strlen(xml)), false));
    EXPECT_FALSE(patch->sourceChain(60)->nextInSource->active) << "the controller already had an assignment";
    EXPECT_TRUE(patch->sourceChain(61)->active) << "a free controller";
    EXPECT_FALSE(patch->sourceChain(Q2Patch::kKnobSourceBase)->active) << "not a controller";
    ASSERT_TRUE(patch->insertPartFromXml(1, xml, int32_t(std::strlen(xml)), true));
    EXPECT_TRUE(patch->sourceChain(60)->nextInSource->nextInSource->active) << "kept active on request";
}

TEST(PatchXmlSystem, DebugMaskAndFactoryKeyswitch)
{
    Rig rig;
    // Sets the instance's drum keyswitch parameter so that FactoryPatch 2 takes its start note
    // from it: 90/127 gives note 90.
    rig.instance->setInstanceParameter(Q2Instance::kKeyswitchDrums, 90.0f / 127.0f);
    zel::test::DebugCapture log;
    PatchPtr patch = rig.load("<Q2Patch><Q2System><Debug>4</Debug><FactoryPatch>2</FactoryPatch></Q2System>"
                              "</Q2Patch>");
    EXPECT_EQ(getQ2DebugLevelMask(), 4);
    EXPECT_NE(log.all().find("Enabled Q2 debug text output (level 4)"), std::string::npos);
    EXPECT_EQ(patch->getKeyswitchStart(), 90);
    PatchPtr other = rig.load("<Q2Patch><Q2System><Debug>on</Debug><FactoryPatch>1</FactoryPatch></Q2System>"
                              "</Q2Patch>");
    // Debug text that is not a number sets mask 65535. FactoryPatch 1 keeps the start note at 24.
    EXPECT_EQ(getQ2DebugLevelMask(), 65535) << "not a number";
    EXPECT_EQ(other->getKeyswitchStart(), 24);
    // The debug mask is global and is cleared so later tests do not log.
    setQ2DebugLevelMask(0);
}

// Patch text rows escape &, <, > and double quotes when written and unescape them on load. A
// 300-character author survives the round trip, and the reloaded patch writes the same bytes.
TEST(PatchXmlText, TextAndDataRowsOfThePatchRoundTrip)
{
    Rig rig;
    PatchPtr patch = rig.empty();
    const std::string comment = "Bright & <warm> \"grand\" 100%";
    // A size of 0 is passed here and the text is read up to its terminating zero, as the reload
    // below shows.
    patch->setProperty(P::Comment, comment.c_str(), 0);
    const std::string longText(300, 'x');
    patch->setProperty(P::Author, longText.c_str(), 0);
    const std::string out = stateOf(*patch);
    EXPECT_NE(out.find("<Comment>Bright &amp; &lt;warm&gt; &quot;grand&quot; 100%</Comment>"), std::string::npos) << out;
    PatchPtr again = rig.load(out);
    int32_t size = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(again->getProperty(P::Comment, &size))), comment);
    EXPECT_EQ(std::string(static_cast<const char*>(again->getProperty(P::Author, &size))), longText);
    EXPECT_EQ(stateOf(*again), out);
}

} // namespace patchxml_test
