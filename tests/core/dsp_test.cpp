/*
 * Exercises qxDSP over a fixed six-row parameter table: binding and reading back descriptors,
 * defaults, attribute lookup by identifier and by tree path, index search, value changes and their
 * notifications, output clearing in process, observer ownership and release, stream information
 * changes, and the stub MIDI and property calls. SixRowDSP binds the table in its constructor and
 * records what reaches its prepare, midiEvent and onChildParameterChanged overrides.
 * RecordingObserver keeps notifications in a fixed array, so a notification made inside a
 * no-allocation scope does not allocate. Most tests use DSPFixture, which builds one ownerless
 * SixRowDSP over a local stream information object.
 */
#include "AllocationCounter.h"
#include "qxDSP.h"
#include "zelFourCC.h"
#include "zelNumberText.h"
#include "zelStreamInfo.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace core_dsp_test {

using zel::fourCC;

namespace {

// A value type of our own; the table below only points at it.
class TestType : public qxParameterType {
public:
    constexpr TestType() : qxParameterType("%.2f", "dB", 0, 0, true) {}
    // Formats through snprintfC, so the text reads "0.50" whatever the process locale.
    void getValueText(char* out, size_t size, float x) const override { zel::snprintfC(out, size, "%.2f", x); }
};
// constinit makes the object constant-initialized, so the constexpr table below can point at it.
constinit const TestType kLevelType;

// These asserts fix the field order the brace-initialized rows below depend on; a reordered struct
// would fail to compile here rather than silently shift values.
static_assert(offsetof(qxParameterDescriptor, index) < offsetof(qxParameterDescriptor, id));
static_assert(offsetof(qxParameterDescriptor, id) < offsetof(qxParameterDescriptor, kind));
static_assert(offsetof(qxParameterDescriptor, kind) < offsetof(qxParameterDescriptor, defaultValue));
static_assert(offsetof(qxParameterDescriptor, defaultValue) < offsetof(qxParameterDescriptor, label));
static_assert(offsetof(qxParameterDescriptor, label) < offsetof(qxParameterDescriptor, type));
static_assert(offsetof(qxParameterDescriptor, type) < offsetof(qxParameterDescriptor, help));
static_assert(offsetof(qxParameterDescriptor, help) < offsetof(qxParameterDescriptor, flags));

// Six rows, rows 3 and 5 without identifier; four offered to the host.
constexpr qxParameterDescriptor kSixRows[] = {
    {0, "Level", 0, 0.8f, "Level", &kLevelType, "Output level", 0},
    {1, "Gain", 0, 0.5f, "Gain", &kLevelType, nullptr, 0},
    {2, "Pan", 0, 0.25f, "Pan", &kLevelType, nullptr, 0},
    {3, nullptr, 0, 0.125f, "Hidden", &kLevelType, nullptr, kParameterNotAutomatable},
    {4, "Name", int32_t(fourCC("text")), 0.0f, "Name", nullptr, nullptr, kParameterNotAutomatable | kParameterRouting},
    {5, nullptr, int32_t(fourCC("butn")), 1.0f, "Trigger", &kLevelType, "Press", kParameterRouting},
};

// Binds kSixRows and records each prepare, MIDI event and child parameter change so tests can
// inspect what reached the overrides.
class SixRowDSP : public qxDSP {
public:
    // The 4 is the number of parameters offered to the host and the 6 is the full row count, as
    // getNumParameters(false) and getNumParameters(true) read back.
    SixRowDSP(qxDSP* owner, qxStreamInfo* info) : qxDSP(owner, info) { bindParameterTable(kSixRows, 4, 6); }

    bool prepare(qxStreamInfo* info) override
    {
        // Records the pointer, null included, before handing it to the base class.
        prepared.push_back(info);
        return qxDSP::prepare(info);
    }
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override
    {
        // Only the status byte is kept.
        midi.push_back({bytes[0], bus, flag});
        return true;
    }
    void onChildParameterChanged(qxDSP* child, int32_t index, float value) override
    {
        childChanges.push_back({child, index, value});
    }

    struct Midi {
        uint8_t status;
        int32_t bus;
        uint8_t flag;
    };
    struct ChildChange {
        qxDSP* child;
        int32_t index;
        float value;
    };
    std::vector<qxStreamInfo*> prepared;
    std::vector<Midi> midi;
    std::vector<ChildChange> childChanges;
};

// Records notifications in a fixed array (no allocation on notify) and tells
// its owner when it is deleted.
class RecordingObserver : public qxObserver {
public:
    struct Call {
        qxDSP* dsp;
        int32_t code;
        int32_t index;
        float value;
        void* data;
        int32_t size;
    };
    explicit RecordingObserver(bool* deleted = nullptr) : _deleted(deleted) {}
    ~RecordingObserver() override
    {
        if (_deleted)
            *_deleted = true;
    }
    // Only the first 16 calls are stored, but count keeps growing, so a test still sees the total
    // number of notifications.
    void notify(qxDSP* dsp, int32_t code, int32_t index, float value, void* data, int32_t size) override
    {
        if (count < 16)
            calls[count] = {dsp, code, index, value, data, size};
        ++count;
        // The optional log appends to a vector; it is set only in the release test, which runs
        // outside any no-allocation scope.
        if (log)
            log->push_back(code);
    }
    void idle() override { ++idles; }

    Call calls[16] = {};
    int count = 0;
    int idles = 0;
    // Not owned; it must outlive the observer when set.
    std::vector<int32_t>* log = nullptr;

private:
    bool* _deleted;
};

struct DSPFixture : ::testing::Test {
    qxStreamInfo info;
    // Declared after info, so info is built first and outlives dsp.
    SixRowDSP dsp{nullptr, &info};
};

TEST_F(DSPFixture, RecordsReadBackExactlyAsBound)
{
    ASSERT_EQ(dsp.getNumParameters(true), 6);
    EXPECT_EQ(dsp.getNumParameters(false), 4);
    for (int32_t i = 0; i < 6; ++i) {
        const qxParameterDescriptor* d = dsp.getParameterDescriptor(i);
        // Pointer equality: the bound descriptors are the table's own rows, not copies.
        ASSERT_EQ(d, &kSixRows[i]) << "row " << i;
        EXPECT_EQ(d->index, i);
    }
    const qxParameterDescriptor* name = dsp.getParameterDescriptor(4);
    EXPECT_STREQ(name->id, "Name");
    EXPECT_EQ(name->kind, 0x74657874); // 'text'
    EXPECT_EQ(name->type, nullptr);
    // The row's not-automatable and routing flags together read back as 3.
    EXPECT_EQ(name->flags, 3);
    const qxParameterDescriptor* level = dsp.getParameterDescriptor(0);
    EXPECT_EQ(level->kind, 0);
    EXPECT_FLOAT_EQ(level->defaultValue, 0.8f);
    EXPECT_STREQ(level->label, "Level");
    EXPECT_STREQ(level->help, "Output level");
    char text[16];
    level->type->getValueText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "0.50");

    // Out-of-range indices, including both integer extremes, give null rather than a row.
    for (int32_t bad : {-1, 6, INT_MIN, INT_MAX})
        EXPECT_EQ(dsp.getParameterDescriptor(bad), nullptr) << bad;
}

// Values start from the table's defaults for all six rows, but only the four rows with an
// identifier become attributes.
TEST_F(DSPFixture, DefaultsFillEveryRowButOnlyNamedRowsAreAttributes)
{
    const float expected[] = {0.8f, 0.5f, 0.25f, 0.125f, 0.0f, 1.0f};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(dsp.getParameter(i), expected[i]) << "row " << i;

    for (const char* id : {"Level", "Gain", "Pan", "Name"}) {
        auto* p = dynamic_cast<qxDSP::qxParameter*>(dsp.getAttribute(id));
        ASSERT_NE(p, nullptr) << id;
        // Each attribute refers back to this DSP and to the row whose identifier matches it.
        EXPECT_EQ(p->getDSP(), static_cast<zelPlugin::IDSPInterface*>(&dsp));
        EXPECT_STREQ(kSixRows[p->getIndex()].id, id);
        EXPECT_TRUE(dsp.hasAttribute(id));
    }
    EXPECT_EQ(dsp.getAttribute(""), nullptr);
    // Row 3 is labelled "Hidden" but has no identifier, so nothing answers that name.
    EXPECT_EQ(dsp.getAttribute("Hidden"), nullptr) << "labels are not identifiers";
    // Identifiers compare case-sensitively.
    EXPECT_EQ(dsp.getAttribute("level"), nullptr);
    EXPECT_FALSE(dsp.hasAttribute("Trigger"));
}

TEST(DSPTree, ParametersAreReachedThroughAttributePaths)
{
    qxStreamInfo info;
    zel::Node root;
    SixRowDSP patch(nullptr, &info);
    // Setting the parent alone does not add a node to its parent's child list, so both links are
    // made here.
    root.addChild(&patch);
    patch.setParent(&root);
    patch.setName("patch");
    // Constructed with an owner, eq gets patch as its parent node without any further call.
    SixRowDSP eq(&patch, &info);
    eq.setName("eq");

    EXPECT_EQ(eq.getParent(), static_cast<zel::INode*>(&patch)) << "the owner is the parent node";
    EXPECT_EQ(eq.getOwner(), &patch);
    // Node paths end in a slash after the last name.
    EXPECT_EQ(zel::getNodePath(&root, &eq), "patch/eq/");

    auto* pan = dynamic_cast<qxDSP::qxParameter*>(zel::findAttributeByPath(&root, "patch/eq/Pan"));
    ASSERT_NE(pan, nullptr);
    EXPECT_EQ(pan->getDSP(), static_cast<zelPlugin::IDSPInterface*>(&eq));
    EXPECT_EQ(pan->getIndex(), 2);
    // The write reaches eq only: patch binds the same table but keeps its own row 2 value, still
    // the default 0.25.
    pan->getDSP()->setParameter(pan->getIndex(), 0.9f);
    EXPECT_FLOAT_EQ(eq.getParameter(2), 0.9f);
    EXPECT_FLOAT_EQ(patch.getParameter(2), 0.25f);

    auto* level = dynamic_cast<qxDSP::qxParameter*>(zel::findAttributeByPath(&root, "patch/Level"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->getDSP(), static_cast<zelPlugin::IDSPInterface*>(&patch));
    EXPECT_EQ(zel::findAttributeByPath(&root, "patch/eq/Hidden"), nullptr);
    // A missing node anywhere on the path gives null.
    EXPECT_EQ(zel::findAttributeByPath(&root, "patch/mix/Pan"), nullptr);
}

// The search starts at the given index and wraps past the end, so any start, even negative or
// beyond the table, finds the row. Matches are exact: a prefix, an empty identifier or null gives
// -1.
TEST_F(DSPFixture, FindParameterIndexWrapsAroundFromStart)
{
    const struct {
        const char* id;
        int32_t start;
        int32_t expected;
    } cases[] = {
        {"Pan", 0, 2},  {"Pan", 2, 2},     {"Pan", 3, 2},  {"Pan", 7, 2}, {"Pan", -4, 2},
        {"Level", 5, 0}, {"Name", 5, 4},   {"Missing", 0, -1}, {"", 0, -1}, {"Pa", 0, -1},
        {nullptr, 0, -1},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(dsp.findParameterIndex(tc.id, tc.start), tc.expected)
            << (tc.id ? tc.id : "(null)") << " from " << tc.start;
}

constexpr qxParameterDescriptor kDuplicateRows[] = {
    {0, "A", 0, 0.1f, "A", nullptr, nullptr, 0},
    {1, "B", 0, 0.2f, "B", nullptr, nullptr, 0},
    {2, "A", 0, 0.3f, "A again", nullptr, nullptr, 0},
};

// With two rows named "A", the attribute belongs to the later row, while findParameterIndex
// returns the first match at or after its start: from 1 it finds row 2, and from 2 it wraps to
// find "B" at row 1.
TEST(DSPTable, LaterRowWithTheSameIdentifierOwnsTheAttribute)
{
    // A DSP with no table reports no rows and a null descriptor.
    qxDSP dsp(nullptr, nullptr);
    EXPECT_EQ(dsp.getParameterDescriptor(0), nullptr) << "no table bound yet";
    EXPECT_EQ(dsp.getNumParameters(true), 0);
    dsp.bindParameterTable(kDuplicateRows, 3, 3);

    auto* a = dynamic_cast<qxDSP::qxParameter*>(dsp.getAttribute("A"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getIndex(), 2);
    EXPECT_EQ(dsp.findParameterIndex("A", 0), 0);
    EXPECT_EQ(dsp.findParameterIndex("A", 1), 2);
    EXPECT_EQ(dsp.findParameterIndex("B", 2), 1);
}

TEST_F(DSPFixture, SetParameterStoresAndNotifiesInRangeOnly)
{
    // The DSP takes ownership of the observer, so the test never deletes it.
    auto* observer = new RecordingObserver;
    dsp.setObserver(observer);
    {
        // The write, the out-of-range writes and the reads must not allocate, which is why
        // RecordingObserver stores calls in its fixed array.
        zel::test::NoAllocationScope audio("setParameter");
        dsp.setParameter(1, 0.75f);
        for (int32_t bad : {-1, 6, INT_MIN, INT_MAX})
            dsp.setParameter(bad, 0.5f);
        EXPECT_FLOAT_EQ(dsp.getParameter(1), 0.75f);
        // Reading an out-of-range index gives 0.
        EXPECT_FLOAT_EQ(dsp.getParameter(-1), 0.0f);
        EXPECT_FLOAT_EQ(dsp.getParameter(6), 0.0f);
    }
    // Out-of-range writes are dropped without a notification, so exactly one call was made.
    ASSERT_EQ(observer->count, 1);
    const auto& call = observer->calls[0];
    EXPECT_EQ(call.dsp, &dsp);
    EXPECT_EQ(call.code, qxObserver::kValueChanged);
    EXPECT_EQ(call.index, 1);
    EXPECT_FLOAT_EQ(call.value, 0.75f);
    EXPECT_EQ(call.data, nullptr);
    EXPECT_EQ(call.size, 0);
    const float expected[] = {0.8f, 0.75f, 0.25f, 0.125f, 0.0f, 1.0f};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(dsp.getParameter(i), expected[i]) << "row " << i;

    // This write notifies (the second call); loadDefaultValues then restores the table's values
    // without a notification.
    dsp.setParameter(3, 0.0f);
    dsp.loadDefaultValues();
    EXPECT_FLOAT_EQ(dsp.getParameter(1), 0.5f);
    EXPECT_FLOAT_EQ(dsp.getParameter(3), 0.125f);
    EXPECT_EQ(observer->count, 2) << "loading defaults notifies nobody";
}

// Zeroing happens only when flags contain 4; afterwards that value is removed from flags while
// other bits, such as 1 and 1 << 20, pass through. Flags of 3 clear nothing. At most 8 channels
// are cleared, however many outputs the stream reports, and only samples offset to offset plus
// frames.
TEST(DSPProcess, ClearFlagZeroesEveryOutputOverTheBlockOnly)
{
    constexpr int kLength = 16, kOffset = 3, kFrames = 10;
    const struct {
        int32_t outputs;
        uint32_t flags;
        uint32_t flagsAfter;
        int cleared; // channels zeroed
    } cases[] = {
        {2, 4, 0, 2},
        {2, 4 | 1 | (1u << 20), 1 | (1u << 20), 2},
        {8, 4, 0, 8},
        {64, 4, 0, 8}, // host outputs beyond a bus's 8 channels are not in the array
        {6, 0, 0, 0},
        {2, 3, 3, 0},
    };
    for (const auto& tc : cases) {
        qxStreamInfo info;
        info.setNumOutputs(tc.outputs);
        qxDSP dsp(nullptr, &info);
        // Buffers are longer than the block and filled with a distinct nonzero value per channel,
        // so both the zeroed span and the untouched samples around it show.
        float data[8][kLength];
        float* channels[8];
        for (int c = 0; c < 8; ++c) {
            channels[c] = data[c];
            for (int i = 0; i < kLength; ++i)
                data[c][i] = 1.0f + float(c);
        }
        uint32_t flags = tc.flags;
        EXPECT_NO_ALLOCATION(dsp.process(channels, channels, kFrames, &flags, kOffset));
        EXPECT_EQ(flags, tc.flagsAfter) << tc.outputs << " outputs, flags " << tc.flags;
        for (int c = 0; c < 8; ++c) {
            for (int i = 0; i < kLength; ++i) {
                // With kOffset 3 and kFrames 10, samples 3 through 12 of the first cleared
                // channels must be zero and samples 0 to 2 and 13 to 15 untouched.
                const bool zeroed = c < tc.cleared && i >= kOffset && i < kOffset + kFrames;
                ASSERT_EQ(data[c][i], zeroed ? 0.0f : 1.0f + float(c))
                    << tc.outputs << " outputs, flags " << tc.flags << ", channel " << c << " sample " << i;
            }
        }
    }
}

TEST(DSPLifecycle, ReleaseSendsOneFarewellThenDeletes)
{
    qxStreamInfo info;
    SixRowDSP owner(nullptr, &info);
    // Not deleted by the test: releasing it is expected to delete it.
    auto* part = new SixRowDSP(&owner, &info);
    bool observerDeleted = false;
    std::vector<int32_t> log;
    auto* observer = new RecordingObserver(&observerDeleted);
    observer->log = &log;
    part->setObserver(observer);
    // Constructing with an owner listed the part as the owner's child.
    EXPECT_EQ(owner.getChildren("").size(), 1u);

    // Release notifies the observer of kGoingAway exactly once, deletes the observer, and removes
    // the part from its owner's children.
    static_cast<zelPlugin::IDSPInterface*>(part)->release();
    EXPECT_EQ(log, std::vector<int32_t>{qxObserver::kGoingAway});
    EXPECT_TRUE(observerDeleted) << "the module owns its observer";
    EXPECT_TRUE(owner.getChildren("").empty()) << "the released part left its owner";
}

TEST(DSPLifecycle, ReplacingTheObserverDeletesTheOldOne)
{
    qxDSP dsp(nullptr, nullptr);
    bool firstDeleted = false, secondDeleted = false;
    auto* first = new RecordingObserver(&firstDeleted);
    dsp.setObserver(first);
    // Setting the same observer again must not delete it.
    dsp.setObserver(first);
    EXPECT_FALSE(firstDeleted);
    // Replacing the observer deletes the old one; the new one stays with the DSP.
    dsp.setObserver(new RecordingObserver(&secondDeleted));
    EXPECT_TRUE(firstDeleted);
    EXPECT_FALSE(secondDeleted);
    // idle is forwarded to the observer.
    dsp.idle();
    EXPECT_EQ(static_cast<RecordingObserver*>(dsp.getObserver())->idles, 1);
}

TEST_F(DSPFixture, StreamInfoReachesPrepare)
{
    qxStreamInfo other;
    // Setting stream information calls prepare with the new pointer.
    dsp.setStreamInfo(&other);
    ASSERT_EQ(dsp.prepared.size(), 1u);
    EXPECT_EQ(dsp.prepared[0], &other);
    EXPECT_EQ(dsp.getStreamInfo(), &other);

    // Null still reaches prepare, but the stored stream information stays the previous one.
    dsp.setStreamInfo(nullptr);
    ASSERT_EQ(dsp.prepared.size(), 2u);
    EXPECT_EQ(dsp.prepared[1], nullptr);
    EXPECT_EQ(dsp.getStreamInfo(), &other) << "null keeps the stream information";
}

TEST_F(DSPFixture, MidiPropertiesAndChildNews)
{
    const uint8_t noteOn[3] = {0x90, 60, 100};
    // sendMidi hands the bytes, bus and flag on to the midiEvent override.
    dsp.sendMidi(noteOn, 0, 1);
    ASSERT_EQ(dsp.midi.size(), 1u);
    EXPECT_EQ(dsp.midi[0].status, 0x90);
    EXPECT_EQ(dsp.midi[0].bus, 0);
    EXPECT_EQ(dsp.midi[0].flag, 1);
    qxDSP plain(nullptr, nullptr);
    // The base midiEvent reports the event as not handled.
    EXPECT_FALSE(plain.midiEvent(noteOn, 0, 1));
    int32_t out = 7;
    // The reserved call returns null and zeroes its out value.
    EXPECT_EQ(static_cast<zelPlugin::IMIDIInterface&>(plain).reserved1(0, 0, &out), nullptr);
    EXPECT_EQ(out, 0);

    int32_t size = 99;
    // An unknown property gives null and sets the size to 0; setting it fails.
    EXPECT_EQ(dsp.getProperty(fourCC("Q2in"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(dsp.setProperty(fourCC("Q2in"), noteOn, 3));
    EXPECT_EQ(dsp.getPropertyId(0), 0u);
    int32_t valid = 5;
    // The value offset is 0 and marks itself invalid by writing 0.
    EXPECT_EQ(dsp.getParameterValueOffset(0, &valid), 0.0f);
    EXPECT_EQ(valid, 0);

    // Null stream information is accepted for a child.
    SixRowDSP child(&dsp, nullptr);
    zelPlugin::IDSPParentInterface* parent = &dsp;
    // Through the parent interface, a child's change reaches onChildParameterChanged unchanged.
    parent->childParameterChanged(&child, 2, 0.5f);
    ASSERT_EQ(dsp.childChanges.size(), 1u);
    EXPECT_EQ(dsp.childChanges[0].child, &child);
    EXPECT_EQ(dsp.childChanges[0].index, 2);
    EXPECT_FLOAT_EQ(dsp.childChanges[0].value, 0.5f);
    // Nothing is checked: this call only has to return.
    parent->childParameterTouched(&child, 2);
}

} // namespace

} // namespace core_dsp_test
