// Every part of this library built by name from patch XML inside an engine
// instance: it takes a note there and keeps its settings through the
// patch's part XML.

#include "Q2Instance.h"
#include "TimedPatch.h"

namespace midiparts_instance_test {

using namespace miditest;

namespace {

// Builds one engine instance at 44.1 kHz with 128-frame blocks and two inputs and outputs, then
// loads a single patch made from the given part XML. registerParts and the MidiStamper
// registration run first on every construction, so each part type can be found by name when the
// patch is created. When createPatch fails, patch stays null and no patch is added; each test
// asserts on that before going on.
struct InstanceRig {
    explicit InstanceRig(const std::string& parts)
    {
        registerParts();
        Q2Factory::registerClass("MidiStamper", &makeStamper, Q2Factory::Instrument);
        info.setSampleRate(44100.0f);
        info.setBlockSize(128);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        const std::string xml = "<Q2Patch>" + parts + "</Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (patch)
            instance->addPatch(patch);
    }
    // Runs n blocks of 128 frames, matching the block size in info and the length of each host
    // buffer, through the same two buffers; the flags word is cleared before each call.
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i) {
            uint32_t flags = 0;
            instance->process(nullptr, channels, 128, &flags, 0);
        }
    }

    // instance is given the address of info, which is declared before it and so outlives it.
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    // channels holds pointers into host, so host must stay declared first: members are built in
    // declaration order, and the pointers would otherwise come from vectors not yet constructed.
    std::vector<float> host[2] = {std::vector<float>(128), std::vector<float>(128)};
    float* channels[2] = {host[0].data(), host[1].data()};
};

// One part type under test: its registered name, its non-default settings (empty when it has none)
// and how many MidiStamper parts follow it to catch what it sends.
struct Module {
    const char* type;
    const char* settings; // non-default values as part XML
    int children;
};

// Every test walks all entries. AlternationControl appears twice so that one entry carries its
// sync switches, and only entries whose settings contain "<Sync" run in the whole-patch read test.
const Module kModules[] = {
    {"Arpeggiator", "<Active>On</Active><Rate>1/8 note</Rate><Latch>1</Latch><Retrig>Each Note</Retrig>"
                    "<Mode>Up then Down</Mode><Octaves>3</Octaves>",
     1},
    {"TestArp", "", 1},
    {"PolyArp", "<Rate>1/4 triplet</Rate><Mode>Down Alt</Mode><Scale>C#m</Scale><Swing>0.25</Swing><Gate>0.75</Gate>"
                "<Add2>1</Add2><Add7>1</Add7><AddOctave2>1</AddOctave2><AccentEvery>4/6</AccentEvery>"
                "<BreakEvery>5</BreakEvery><CombineEvery>7/8</CombineEvery><ResetEvery>16</ResetEvery>",
     1},
    {"MidiTransformer", "<Input>Sostenuto</Input><Random>0.2</Random><Smooth>0.3</Smooth><Convert>Offset</Convert>"
                        "<Output>Pitch Bend</Output><X0>0.1</X0><Y0>0.2</Y0><X1>0.4</X1><Y1>0.1</Y1><X2>0.8</X2>"
                        "<Y2>0.9</Y2><X3>0.95</X3><Y3>0.5</Y3>",
     1},
    {"MidiChord", "<On4>1</On4><Semi4>12</Semi4><Cent2>0.75</Cent2><Vel3>-20</Vel3><On1>0</On1>", 1},
    {"Thru", "", 1},
    {"ControllerToNote", "<SusDown>40</SusDown><SusUp>41</SusUp><UserCC>20</UserCC><UserDown>70</UserDown>", 1},
    {"TuningScales", "<Length>19</Length><Root>62</Root><Depth>0.8</Depth><Mode>Re-pitch only</Mode>"
                     "<Select>Scale B</Select><CommentA>Meantone</CommentA>"
                     "<ScaleB>0000803F0000003F</ScaleB>",
     1},
    {"AlternationControl", "<MinTime>0.3</MinTime><MaxTime>0.7</MaxTime><FirstAlt>3</FirstAlt><NumAlt>4</NumAlt>"
                           "<Dest>Parts</Dest><LoKey>20</LoKey><HiKey>100</HiKey>",
     2},
    // The time rows come before the sync switches that change their value type.
    {"AlternationControl",
     "<SyncMinTime>1</SyncMinTime><SyncMaxTime>1</SyncMaxTime><MinTime>8T</MinTime><MaxTime>2</MaxTime>", 2},
    {"LegatoIntervalControl", "<NoteChokeTime>120</NoteChokeTime><HasExtraLowPart>0</HasExtraLowPart>"
                              "<DownIntervals>-2</DownIntervals><UpIntervals>3</UpIntervals>",
     7},
};

// Builds the module's part with a Children attribute and the settings as its inner XML, then that
// many empty MidiStamper parts as siblings. For Thru with no settings and one child this gives
// <Q2Part Type="Thru" Children="1"></Q2Part><Q2Part Type="MidiStamper"/>, so part 0 is the module
// and parts 1 to children are the stampers.
std::string partsOf(const Module& m, const std::string& settings)
{
    std::string xml = std::string("<Q2Part Type=\"") + m.type + "\" Children=\"" + std::to_string(m.children) +
                      "\">" + settings + "</Q2Part>";
    for (int i = 0; i < m.children; ++i)
        xml += "<Q2Part Type=\"MidiStamper\"/>";
    return xml;
}

} // namespace

// With default settings, each part type must be created under its own name and pass a held note on
// to at least one of its children.
TEST(MidiPartsInInstance, EachBuildsByNameAndPlaysANote)
{
    for (const Module& m : kModules) {
        InstanceRig rig(partsOf(m, ""));
        ASSERT_NE(rig.patch, nullptr) << m.type;
        ASSERT_NE(rig.patch->getPart(0), nullptr) << m.type;
        EXPECT_STREQ(rig.patch->getPartType(0), m.type);
        // One block runs before the events are sent; then a note-on for key 60 at velocity 100 and
        // a fully pressed sustain pedal (controller 64) arrive together.
        rig.blocks(1);
        const uint8_t on[3] = {0x90, 60, 100};
        const uint8_t pedal[3] = {0xB0, 64, 127};
        rig.instance->midiEvent(on, 0, 0);
        rig.instance->midiEvent(pedal, 0, 0);
        // 100 blocks of 128 frames is 12800 frames, about 0.29 s at 44.1 kHz. Note-ons are summed
        // over all stampers because a module may send to any of its children.
        rig.blocks(100);
        size_t notes = 0;
        for (int c = 0; c < m.children; ++c)
            notes += notesOf(dynamic_cast<Stamper*>(rig.patch->getPart(1 + c))->log).ons.size();
        EXPECT_GT(notes, 0u) << m.type;
    }
}

// Builds a part with the module's settings and checks they took effect. It then saves the part's
// XML, loads it into a default part in a second instance and compares every row.
TEST(MidiPartsInInstance, NonDefaultSettingsSurviveThePartXml)
{
    for (const Module& m : kModules) {
        InstanceRig source(partsOf(m, m.settings));
        ASSERT_NE(source.patch, nullptr) << m.type;
        qxDSP* part = source.patch->getPart(0);
        // rows, the count with true, bounds the comparison below; the check that settings were
        // taken uses the count with false.
        const int32_t rows = part->getNumParameters(true);
        int32_t changed = 0;
        for (int32_t i = 0; i < part->getNumParameters(false); ++i)
            changed += part->getParameter(i) != part->getParameterDescriptor(i)->defaultValue ? 1 : 0;
        // Empty settings must leave every value at its default and non-empty settings must change
        // at least one, so a settings row ignored on read fails here.
        EXPECT_EQ(changed > 0, std::strlen(m.settings) > 0) << m.type << ": the settings were taken";

        int32_t length = 0;
        // getPartState returns a buffer released with delete[] together with its length; the text
        // is copied out first and the buffer freed at once.
        char* xml = source.patch->getPartState(0, &length, false);
        ASSERT_NE(xml, nullptr);
        const std::string text(xml, size_t(length));
        delete[] xml;
        InstanceRig copy(partsOf(m, ""));
        ASSERT_TRUE(copy.patch->setPartState(0, text.data(), int32_t(text.size()), false, false, false)) << text;
        qxDSP* restored = copy.patch->getPart(0);
        for (int32_t i = 0; i < rows; ++i) {
            const qxParameterDescriptor* d = part->getParameterDescriptor(i);
            // Rows with a nonzero descriptor type hold a float and are compared within 1e-6. Type
            // 0 rows are compared as property blobs, first by size and then byte for byte when
            // non-empty.
            if (d->type) {
                EXPECT_NEAR(restored->getParameter(i), part->getParameter(i), 1e-6f) << m.type << " " << d->id;
                continue;
            }
            int32_t a = 0, b = 0;
            const auto* before = static_cast<const uint8_t*>(part->getProperty(uint32_t(i), &a));
            const auto* after = static_cast<const uint8_t*>(restored->getProperty(uint32_t(i), &b));
            ASSERT_EQ(a, b) << m.type << " " << d->id;
            if (a > 0) {
                EXPECT_EQ(std::memcmp(before, after, size_t(a)), 0) << m.type << " " << d->id;
            }
        }
    }
}

// A whole patch read from text: a time row written before the sync switch that
// changes its value type keeps its synced value.
TEST(MidiPartsInInstance, SyncedTimesSurviveAWholePatchRead)
{
    // Only entries with sync switches run. The saved part XML is turned back into a whole patch
    // body and read through createPatch, not through setPartState.
    for (const Module& m : kModules) {
        if (!std::strstr(m.settings, "<Sync"))
            continue;
        InstanceRig source(partsOf(m, m.settings));
        ASSERT_NE(source.patch, nullptr) << m.type;
        int32_t length = 0;
        char* xml = source.patch->getPartState(0, &length, false);
        ASSERT_NE(xml, nullptr);
        std::string text(xml, size_t(length));
        delete[] xml;
        // The Children attribute goes just after the 7 characters of "<Q2Part", so for
        // AlternationControl the first tag begins <Q2Part Children="2"; the stampers are appended
        // after it, as in partsOf.
        const size_t open = text.find("<Q2Part");
        ASSERT_NE(open, std::string::npos) << text;
        text.insert(open + 7, " Children=\"" + std::to_string(m.children) + "\"");
        for (int i = 0; i < m.children; ++i)
            text += "<Q2Part Type=\"MidiStamper\"/>";
        InstanceRig copy(text);
        ASSERT_NE(copy.patch, nullptr) << text;
        qxDSP* part = source.patch->getPart(0);
        qxDSP* restored = copy.patch->getPart(0);
        // Only float rows are compared, and text is printed on failure so the row order in the
        // saved XML can be seen.
        for (int32_t i = 0; i < part->getNumParameters(true); ++i) {
            if (part->getParameterDescriptor(i)->type) {
                EXPECT_NEAR(restored->getParameter(i), part->getParameter(i), 1e-6f)
                    << m.type << " " << part->getParameterDescriptor(i)->id << "\n"
                    << text;
            }
        }
    }
}

} // namespace midiparts_instance_test
