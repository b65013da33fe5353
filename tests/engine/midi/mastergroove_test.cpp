// The master groove part: its table, presets, step edits with the played
// order kept, byte-order detection, groove templates, refusals, and its
// place in an engine instance ('nwgr', 'carp', 'mgrv', patch XML).

#include "BaskelMasterGroove.h"
#include "MidiPartRigs.h"
#include "Q2Instance.h"
#include "zelByteOrder.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

namespace mastergroove_test {

using namespace miditest;

namespace {

using Table = std::array<float, 16>;
using MG = BaskelMasterGroove;

// The notification index that GrooveRig counts, four characters packed by zel::fourCC and compared
// as an unsigned value.
constexpr uint32_t kUpdated = zel::fourCC("updt");

// Counts notices through a pointer into the rig, so the count lives in GrooveRig and survives the
// observer being handed to the part.
struct CountingObserver : qxObserver {
    void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
    {
        // Only user notifications whose index is 'updt' count. Any other code, or a user notice
        // with another index, leaves the count unchanged.
        if (code == kUserNotification && uint32_t(index) == kUpdated)
            ++(*updates);
    }
    int* updates;
    explicit CountingObserver(int* u) : updates(u) {}
};

// A groove part without a patch, with a count of its 'updt' notices.
struct GrooveRig {
    // The part gets no owner and borrows info, which is declared before part so it is built first.
    // The observer is installed before any test step, so every later 'updt' is counted.
    GrooveRig() : part(nullptr, &info) { part.setObserver(new CountingObserver(&updates)); }

    // Copies the sixteen raw step values out of the part. Comparisons then see a snapshot, not a
    // live pointer that later edits would change.
    Table table() const
    {
        Table t;
        std::copy(part.table(), part.table() + 16, t.begin());
        return t;
    }
    Table scaled() const
    {
        Table t;
        std::copy(part.scaled(), part.scaled() + 16, t.begin());
        return t;
    }
    // A table is exactly 16 floats, so the size passed is always 64 bytes. BadInputChangesNothing
    // shows that other sizes are refused.
    bool setTable(const Table& t) { return part.setProperty(MG::kTableId, t.data(), 64); }
    bool preset(int32_t n) { return part.setProperty(MG::kPresetId, &n, 4); }
    // Mode 0 sets a step absolutely, mode 1 moves it relative to the edit base, and other modes
    // change no value. The last field of StepEdit is always 0 here.
    bool edit(int32_t mode, int32_t step, uint32_t flags, float value)
    {
        const MG::StepEdit e{mode, step, flags, value, 0};
        return part.setProperty(MG::kStepEditId, &e, sizeof e);
    }
    // The length includes the terminating zero, the form NamesReadBackWithTheirTerminatingZero
    // reads back.
    void name(const char* text) { part.setProperty(MG::kGrooveNameId, text, uint32_t(std::strlen(text) + 1)); }
    // A null name becomes "(none)", so EXPECT_EQ on strings still works when the part holds no
    // name.
    std::string grooveName() const { return part.grooveName() ? part.grooveName() : "(none)"; }

    qxStreamInfo info;
    int updates = 0;
    BaskelMasterGroove part;
};

// Compares all sixteen steps within 1e-6 and reports the failing step index alongside the case
// text.
void expectTable(const Table& actual, const Table& expected, const std::string& what)
{
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(actual[size_t(k)], expected[size_t(k)], 1e-6f) << what << ", step " << k;
}

// The expected table of a fresh part: 0.083333 on every odd step and zero on the even ones.
Table swing16()
{
    Table t{};
    for (int k = 1; k < 16; k += 2)
        t[size_t(k)] = 0.083333f;
    return t;
}

// A raw groove template in little-endian layout; times in quarter notes.
struct RawEntry {
    double start, end, target;
};
// Builds a template blob: an 86-byte header, then one 43-byte record per entry, with every other
// byte zero. Times are multiplied by 960000 and rounded before being stored.
std::vector<uint8_t> rawTemplate(double length, const std::vector<RawEntry>& entries)
{
    std::vector<uint8_t> blob(86 + 43 * entries.size(), 0);
    // The entry count is a single byte at offset 61, so at most 255 entries fit.
    blob[61] = uint8_t(entries.size());
    // Length goes as a little-endian 32-bit integer at offset 53. A negative length survives the
    // cast as its two's complement bits, which the negative-length refusal case relies on.
    zel::storeLE32(&blob[53], uint32_t(int32_t(std::lround(length * 960000.0))));
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* r = &blob[86 + 43 * i];
        // Within a record, start, end and target sit at offsets 0, 8 and 16, each a little-endian
        // 32-bit value.
        zel::storeLE32(r, uint32_t(int32_t(std::lround(entries[i].start * 960000.0))));
        zel::storeLE32(r + 8, uint32_t(int32_t(std::lround(entries[i].end * 960000.0))));
        zel::storeLE32(r + 16, uint32_t(int32_t(std::lround(entries[i].target * 960000.0))));
        r[32] = 100;
    }
    return blob;
}

} // namespace

// Checks each row of the descriptor table against its expected id, label, default, live value,
// whether it has a value type, and its kind.
TEST(MasterGroove, ParameterTableHasItsEightRows)
{
    GrooveRig rig;
    const int32_t text = int32_t(zel::fourCC("text"));
    struct Row {
        const char* id;
        const char* label;
        float value;
        bool typed;
        int32_t kind;
    };
    const Row rows[] = {
        {"AccentDepth", "Accent Depth", 1.0f, true, 0},
        {"GrooveDepth", "Groove Depth", 0.5f, true, 0},
        {"DUMMY1", " ", 0.0f, false, 0},
        {"DUMMY2", " ", 0.0f, false, 0},
        {"ACCENTPATT", "Accent Pattern", 0.0f, false, 0},
        {"GROOVEPATT", "Groove Pattern", 0.0f, false, 0},
        {"ACCENTNAME", "Accent Pattern Name", 0.0f, false, text},
        {"GROOVENAME", "Groove Pattern Name", 0.0f, false, text},
    };
    // Only the first two rows, the two depths, count when the part is asked without the hidden
    // rows. With them there are eight.
    EXPECT_EQ(rig.part.getNumParameters(false), 2);
    EXPECT_EQ(rig.part.getNumParameters(true), 8);
    for (int32_t i = 0; i < 8; ++i) {
        const qxParameterDescriptor* d = rig.part.getParameterDescriptor(i);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, rows[i].id);
        EXPECT_STREQ(d->label, rows[i].label);
        EXPECT_FLOAT_EQ(d->defaultValue, rows[i].value) << rows[i].id;
        EXPECT_FLOAT_EQ(rig.part.getParameter(i), rows[i].value) << rows[i].id;
        EXPECT_EQ(d->type != nullptr, rows[i].typed) << rows[i].id;
        EXPECT_EQ(d->kind, rows[i].kind) << rows[i].id;
    }
    char shown[32];
    // Groove depth 0.5 shows as "50" with unit "%", so the display is the value times 100.
    rig.part.getParameterDescriptor(1)->type->getValueText(shown, sizeof shown, 0.5f);
    EXPECT_STREQ(shown, "50");
    rig.part.getParameterDescriptor(1)->type->getUnitText(shown, sizeof shown, 0.5f);
    EXPECT_STREQ(shown, "%");
}

// The published table is the raw table times a factor read off the cases as 2 × depth − 1. For
// example, depth 0.75 gives 0.5 and depth 0.5 gives 0, hence zeros at the default of 50 %.
TEST(MasterGroove, NewPartHoldsTheSixteenthSwingAndDepthScalesIt)
{
    GrooveRig rig;
    expectTable(rig.table(), swing16(), "initial table");
    EXPECT_EQ(rig.grooveName(), "1/16 Swing");
    EXPECT_FALSE(rig.part.isModified());
    expectTable(rig.scaled(), Table{}, "50 % publishes zeros");

    const struct {
        float depth;
        float factor;
    } depths[] = {{1.0f, 1.0f}, {0.0f, -1.0f}, {0.75f, 0.5f}, {0.5f, 0.0f}};
    for (const auto& d : depths) {
        const int before = rig.updates;
        rig.part.setParameter(1, d.depth);
        Table expected = swing16();
        for (float& v : expected)
            v *= d.factor;
        expectTable(rig.scaled(), expected, "depth " + std::to_string(d.depth));
        // Each depth change sends exactly one 'updt' notice.
        EXPECT_EQ(rig.updates, before + 1);
    }
    // Accent depth is only stored.
    const int before = rig.updates;
    rig.part.setParameter(0, 0.3f);
    EXPECT_FLOAT_EQ(rig.part.getParameter(0), 0.3f);
    EXPECT_EQ(rig.updates, before);
}

// Every preset starts from a part already edited at depth 1.0. The preset must set its table,
// replace the edited name, clear the modified flag and notify.
TEST(MasterGroove, PresetsSetTableNameAndClearTheModifiedFlag)
{
    const struct {
        int32_t n;
        const char* name;
        std::vector<std::pair<int, float>> steps;
    } presets[] = {
        {0, "1/16 Swing", {{0, 0.0f}, {1, 0.08325f}, {14, 0.0f}, {15, 0.08325f}}},
        {1, "1/8 Swing", {{0, 0.0f}, {1, 0.09185f}, {2, 0.18315f}, {3, 0.09185f}, {4, 0.0f}, {14, 0.18315f}}},
        {2, "1/4 Swing", {{3, 0.247f}, {4, 0.333f}, {7, 0.082f}, {8, 0.0f}, {12, 0.333f}}},
        {3, "Laid Back", {{0, 0.1f}, {1, 0.0875f}, {2, 0.025f}, {13, 0.0875f}, {15, 0.075f}}},
        {4, "Ahead", {{0, -0.1f}, {2, -0.0375f}, {6, 0.0f}, {8, -0.1f}, {15, -0.05f}}},
    };
    for (const auto& p : presets) {
        GrooveRig rig;
        rig.part.setParameter(1, 1.0f);
        // An absolute edit marks the part modified and sets the base that later relative edits
        // start from.
        rig.edit(0, 9, 0, 0.1f); // modified, edit base taken
        ASSERT_TRUE(rig.part.isModified());
        const int before = rig.updates;
        EXPECT_TRUE(rig.preset(p.n));
        for (const auto& [k, v] : p.steps)
            EXPECT_NEAR(rig.table()[size_t(k)], v, 1e-6f) << p.name << " step " << k;
        // At depth 1.0 the factor is 1, so the published table must equal the raw one.
        expectTable(rig.scaled(), rig.table(), std::string(p.name) + " published at 100 %");
        EXPECT_EQ(rig.grooveName(), p.name);
        EXPECT_FALSE(rig.part.isModified()) << p.name;
        EXPECT_GT(rig.updates, before);
    }
}

// Loading a preset replaces the table but not the edit base. A relative edit of 0 afterwards
// restores the base's 0.2 at step 5 instead of the preset's 0.075.
TEST(MasterGroove, PresetsKeepTheEditBase)
{
    GrooveRig rig;
    rig.setTable(Table{});
    rig.edit(0, 5, 0, 0.2f); // base: 0.2 at step 5
    rig.preset(3);
    EXPECT_NEAR(rig.table()[5], 0.075f, 1e-6f);
    rig.edit(1, 5, 0, 0.0f);
    EXPECT_NEAR(rig.table()[5], 0.2f, 1e-6f) << "relative edits still start from the old base";
}

// Steps are a sixteenth apart, 0.25 in table units, so playing order holds when each step is at
// least the previous step minus 0.25. For example, 0.5 at step 3 forces step 4 up to 0.25, and
// −0.6 at step 8 pulls step 7 to −0.35 and step 6 to −0.1.
TEST(MasterGroove, AbsoluteEditsKeepThePlayedOrder)
{
    const struct {
        const char* what;
        Table start;
        int32_t step;
        uint32_t flags;
        float value;
        Table expected;
    } cases[] = {
        {"late step pulls the next one", {}, 3, 0, 0.5f, {0, 0, 0, 0.5f, 0.25f}},
        {"early step pulls the two before it, walking in order",
         {},
         8,
         0,
         -0.6f,
         {0, 0, 0, 0, 0, 0, -0.1f, -0.35f, -0.6f}},
        {"not limited", {}, 0, 0, 0.9f, {0.9f, 0.65f, 0.4f, 0.15f}},
        {"wraps past step 15", {}, 15, 0, 0.4f, {0.15f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.4f}},
        {"the edited step is protected",
         {0, 0, 0.6f, 0.2f},
         3,
         MG::kReset,
         7.0f,
         {0, 0, 0.6f, 0.0f, 0.1f}},
    };
    // Each case starts from its own table, and every edit is accepted.
    for (const auto& c : cases) {
        GrooveRig rig;
        rig.setTable(c.start);
        EXPECT_TRUE(rig.edit(0, c.step, c.flags, c.value));
        expectTable(rig.table(), c.expected, c.what);
    }
}

// Relative edits add to the base and are limited to ±1/3. Here the base 0.2 plus 1.0 becomes 1/3,
// which pulls step 6 up to 1/3 − 0.25. A fine edit of 0.5 lands at 0.3, and all-steps adds 0.1 to
// every base value.
TEST(MasterGroove, RelativeEditsStartFromTheBaseAndAreLimited)
{
    constexpr float kThird = 0.33333334f;
    const struct {
        const char* what;
        int32_t step;
        uint32_t flags;
        float value;
        std::vector<std::pair<int, float>> expected;
    } cases[] = {
        {"+1.0 from 0.2 is limited, the next step pulled", 5, 0, 1.0f, {{5, kThird}, {4, 0.0f}, {6, kThird - 0.25f}}},
        {"-2.0 from 0.2 is limited", 5, 0, -2.0f, {{5, -kThird}, {4, 0.25f - kThird}, {6, 0.0f}}},
        {"fine", 5, MG::kFine, 0.5f, {{5, 0.3f}}},
        {"reset", 5, MG::kReset, 0.5f, {{5, 0.0f}}},
        {"all steps", 5, MG::kAllSteps, 0.1f, {{0, 0.1f}, {5, 0.3f}, {15, 0.1f}}},
        {"all steps reset", 5, MG::kAllSteps | MG::kReset, 0.1f, {{0, 0.0f}, {5, 0.0f}}},
    };
    for (const auto& c : cases) {
        GrooveRig rig;
        rig.setTable(Table{});
        // Sets the base: zeros everywhere except 0.2 at step 5.
        rig.edit(0, 5, 0, 0.2f);
        // Twice: a relative edit does not move the base.
        rig.edit(1, c.step, c.flags, c.value);
        // The second identical relative edit must give the same result as the first, which only
        // holds if relative edits never move the base.
        EXPECT_TRUE(rig.edit(1, c.step, c.flags, c.value));
        for (const auto& [k, v] : c.expected)
            EXPECT_NEAR(rig.table()[size_t(k)], v, 1e-6f) << c.what << ", step " << k;
    }
}

// The first edit appends "*" to the groove name once. Later edits, and names already ending in
// "*", get no second star.
TEST(MasterGroove, FirstEditMarksTheNameOnce)
{
    GrooveRig rig;
    rig.preset(3);
    rig.edit(0, 2, 0, 0.05f);
    EXPECT_EQ(rig.grooveName(), "Laid Back*");
    EXPECT_TRUE(rig.part.isModified());
    rig.edit(1, 2, 0, 0.05f);
    // Mode 7 changes no step, yet it still counts as an edit for the name mark.
    rig.edit(7, 2, 0, 0.05f); // unknown mode: no value, but still an edit
    EXPECT_EQ(rig.grooveName(), "Laid Back*");

    rig.name("Mine*");
    EXPECT_TRUE(rig.part.isModified()) << "a name ending in * is a modified groove";
    rig.edit(0, 2, 0, 0.05f);
    EXPECT_EQ(rig.grooveName(), "Mine*");

    rig.name("Clean");
    EXPECT_FALSE(rig.part.isModified());
    // A name of just the zero byte removes the name entirely, so the next edit's mark produces "*"
    // alone.
    rig.part.setProperty(MG::kGrooveNameId, "", 1); // clears
    EXPECT_EQ(rig.part.grooveName(), nullptr);
    const Table before = rig.table();
    rig.edit(9, 0, 0, 0.0f);
    EXPECT_EQ(rig.grooveName(), "*");
    expectTable(rig.table(), before, "an unknown mode changes no value");
}

// Names are answered with their stored length including the zero. An absent name answers null with
// size 0.
TEST(MasterGroove, NamesReadBackWithTheirTerminatingZero)
{
    GrooveRig rig;
    int32_t n = -1;
    EXPECT_EQ(rig.part.getProperty(MG::kAccentNameId, &n), nullptr);
    EXPECT_EQ(n, 0);
    rig.part.setProperty(MG::kAccentNameId, "Backbeat", 9);
    const auto* accent = static_cast<const char*>(rig.part.getProperty(MG::kAccentNameId, &n));
    ASSERT_NE(accent, nullptr);
    EXPECT_STREQ(accent, "Backbeat");
    EXPECT_EQ(n, 9);
    // A text without its zero within the given length stops there.
    rig.part.setProperty(MG::kGrooveNameId, "Shuffle and more", 7);
    EXPECT_EQ(rig.grooveName(), "Shuffle");
    // A one-byte name holds only its zero, so it clears the accent name again.
    rig.part.setProperty(MG::kAccentNameId, "x", 1);
    EXPECT_EQ(rig.part.getProperty(MG::kAccentNameId, &n), nullptr);
}

// Reading the table property gives a 64-byte copy, while the live and scaled ids give the part's
// own arrays.
TEST(MasterGroove, TableReadsBackAndForeignByteOrderIsDetected)
{
    GrooveRig rig;
    int32_t n = 0;
    const auto* copy = static_cast<const float*>(rig.part.getProperty(MG::kTableId, &n));
    ASSERT_EQ(n, 64);
    EXPECT_NE(copy, rig.part.table()) << "property 5 answers a copy";
    EXPECT_EQ(rig.part.getProperty(MG::kTableLiveId, &n), rig.part.table());
    EXPECT_EQ(rig.part.getProperty(MG::kScaledId, &n), rig.part.scaled());

    Table values{};
    for (int k = 0; k < 16; ++k)
        values[size_t(k)] = 0.05f * float(k % 5) - 0.1f;
    Table swapped = values;
    for (float& v : swapped) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        // Reverses the byte order of each float. The assertion below requires that at least one
        // swapped value falls outside −1..+1, since detection depends on that.
        bits = zel::loadBE32(&bits);
        std::memcpy(&v, &bits, 4);
    }
    ASSERT_LT(std::count_if(swapped.begin(), swapped.end(), [](float v) { return v >= -1.0f && v <= 1.0f; }), 16);

    rig.setTable(values);
    expectTable(rig.table(), values, "native order");
    rig.setTable(swapped);
    expectTable(rig.table(), values, "other order");

    // One native value outside -1..+1 makes the whole table foreign.
    Table wide{};
    // A single 1.5 is enough for the part to read the whole table in the other byte order.
    wide[3] = 1.5f;
    const int before = rig.updates;
    rig.setTable(wide);
    uint32_t bits = 0;
    std::memcpy(&bits, &rig.table()[3], 4);
    EXPECT_EQ(bits, 0x0000C03Fu) << "1.5 read with its bytes reversed";
    // The swap-detected table still counts as a change, so depth is re-applied and 'updt' goes
    // out.
    EXPECT_GE(rig.updates, before + 2) << "depth re-applied and 'updt' sent";
}

// A template step at k × 0.25 takes the target of the entry covering it, minus the step's own
// time. For example, step 2 at 0.5 falls in 0.4–0.6 with target 0.6, giving 0.1, and step 14 at
// 3.5 gives 3.45 − 3.5 = −0.05. Templates shorter than four quarters repeat, as the dense cases
// show every four steps.
TEST(MasterGroove, TemplatesAreSampledAtTheSteps)
{
    const struct {
        const char* what;
        std::vector<uint8_t> blob;
        Table expected;
    } cases[] = {
        {"entries far from every step give zeros", rawTemplate(4.0, {{0.0, 4.0, 2.0}}), Table{}},
        {"sparse: odd steps are the means of their neighbours",
         rawTemplate(4.0, {{0.4, 0.6, 0.6}, {3.4, 3.6, 3.45}}),
         {0, 0.05f, 0.1f, 0.05f, 0, 0, 0, 0, 0, 0, 0, 0, 0, -0.025f, -0.05f, -0.025f}},
        {"dense: every step sampled",
         rawTemplate(1.0, {{0.0, 0.2, 0.05}, {0.2, 0.45, 0.3}, {0.45, 0.7, 0.45}, {0.7, 1.0, 0.9}}),
         {0.05f, 0.05f, -0.05f, 0.15f, 0.05f, 0.05f, -0.05f, 0.15f, 0.05f, 0.05f, -0.05f, 0.15f, 0.05f, 0.05f,
          -0.05f, 0.15f}},
        {"ordering rule runs with no step protected",
         rawTemplate(1.0, {{0.0, 0.2, 0.23}, {0.2, 0.45, 0.22}, {0.45, 0.7, 0.5}, {0.7, 1.0, 0.75}}),
         {0.23f, -0.02f, 0, 0, 0.23f, -0.02f, 0, 0, 0.23f, -0.02f, 0, 0, 0.23f, -0.02f, 0, 0}},
    };
    // The last case shows the ordering rule: step 1 would be 0.22 − 0.25 = −0.03, but it must stay
    // at least 0.23 − 0.25, so it becomes −0.02.
    for (const auto& c : cases) {
        GrooveRig rig;
        rig.preset(3);
        rig.part.setParameter(1, 1.0f);
        // The part is given a copy, so the final check can compare it with the untouched original.
        std::vector<uint8_t> blob = c.blob;
        EXPECT_TRUE(rig.part.setProperty(MG::kTemplateId, blob.data(), uint32_t(blob.size())));
        expectTable(rig.table(), c.expected, c.what);
        expectTable(rig.scaled(), c.expected, std::string(c.what) + ", published");
        // Loading a template keeps the current name and modified flag.
        EXPECT_EQ(rig.grooveName(), "Laid Back") << "the name stays";
        EXPECT_FALSE(rig.part.isModified());
        EXPECT_EQ(blob, c.blob) << "the caller's bytes are not decoded in place";
    }
}

// Every case is accepted with true, yet must leave table, scaled values, name, modified flag and
// notice count exactly as they were.
TEST(MasterGroove, BadInputChangesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto table = [](int at, float v) {
        Table t{};
        t[size_t(at)] = v;
        return t;
    };
    auto bytes = [](const void* p, size_t n) {
        return std::vector<uint8_t>(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    auto edit = [&](int32_t mode, int32_t step, float value) {
        const MG::StepEdit e{mode, step, 0, value, 0};
        return bytes(&e, sizeof e);
    };
    const Table nanTable = table(4, nan), infTable = table(9, -inf), ok = table(1, 0.1f);
    const int32_t five = 5, minusOne = -1, two = 2;
    std::vector<uint8_t> noLength = rawTemplate(0.0, {{0.0, 1.0, 0.1}});
    std::vector<uint8_t> negativeLength = rawTemplate(-2.0, {{0.0, 1.0, 0.1}});
    std::vector<uint8_t> noEntries = rawTemplate(4.0, {});
    // Forty bytes is below the 86-byte header that rawTemplate writes.
    std::vector<uint8_t> shortBlob(40, 0);

    const struct {
        const char* what;
        uint32_t id;
        std::vector<uint8_t> data; // empty: no data
        uint32_t size;
    } cases[] = {
        {"table of 60 bytes", MG::kTableId, bytes(ok.data(), 60), 60},
        {"table without data", MG::kTableId, {}, 64},
        {"table with NaN", MG::kTableId, bytes(nanTable.data(), 64), 64},
        {"table with infinity", MG::kTableId, bytes(infTable.data(), 64), 64},
        {"preset 5", MG::kPresetId, bytes(&five, 4), 4},
        {"preset -1", MG::kPresetId, bytes(&minusOne, 4), 4},
        {"preset of 3 bytes", MG::kPresetId, bytes(&two, 3), 3},
        {"preset without data", MG::kPresetId, {}, 4},
        {"step edit of 16 bytes", MG::kStepEditId, edit(0, 1, 0.1f), 16},
        {"step 16", MG::kStepEditId, edit(0, 16, 0.1f), 20},
        {"step -1", MG::kStepEditId, edit(1, -1, 0.1f), 20},
        {"step value NaN", MG::kStepEditId, edit(0, 2, nan), 20},
        {"step value infinite", MG::kStepEditId, edit(1, 2, inf), 20},
        {"template without data", MG::kTemplateId, {}, 200},
        {"template shorter than its header", MG::kTemplateId, shortBlob, uint32_t(shortBlob.size())},
        {"template of length 0", MG::kTemplateId, noLength, uint32_t(noLength.size())},
        {"template of negative length", MG::kTemplateId, negativeLength, uint32_t(negativeLength.size())},
        {"template without entries", MG::kTemplateId, noEntries, uint32_t(noEntries.size())},
    };
    // Each case starts from preset 2 at depth 0.9, so the saved state has non-zero published
    // values to compare.
    for (const auto& c : cases) {
        GrooveRig rig;
        rig.preset(2);
        rig.part.setParameter(1, 0.9f);
        const Table table = rig.table(), scaled = rig.scaled();
        const int updates = rig.updates;
        std::vector<uint8_t> data = c.data;
        // The buffer is padded up to the declared size, so the part can read that many bytes even
        // when fewer are meaningful. Null is passed only for the no-data cases.
        data.resize(std::max<size_t>(data.size(), c.size));
        EXPECT_TRUE(rig.part.setProperty(c.id, c.data.empty() ? nullptr : data.data(), c.size)) << c.what;
        expectTable(rig.table(), table, c.what);
        expectTable(rig.scaled(), scaled, c.what);
        EXPECT_EQ(rig.grooveName(), "1/4 Swing") << c.what;
        EXPECT_FALSE(rig.part.isModified()) << c.what;
        EXPECT_EQ(rig.updates, updates) << c.what;
    }
}

// Unknown ids are accepted on set and answer null with size 0 on get. The part also does not
// consume a note-on.
TEST(MasterGroove, OtherIdsAreAcceptedAndAnswerNothing)
{
    GrooveRig rig;
    const Table before = rig.table();
    EXPECT_TRUE(rig.part.setProperty(zel::fourCC("Q2zz"), nullptr, 0));
    EXPECT_TRUE(rig.part.setProperty(8, "abcd", 4));
    int32_t n = -1;
    EXPECT_EQ(rig.part.getProperty(4, &n), nullptr);
    EXPECT_EQ(n, 0);
    // The current step needs an engine instance and stream position, which this rig lacks.
    EXPECT_EQ(rig.part.getProperty(MG::kCurrentStepId, &n), nullptr) << "no instance: no current step";
    expectTable(rig.table(), before, "untouched");
    const uint8_t on[3] = {0x90, 60, 100};
    EXPECT_FALSE(rig.part.midiEvent(on, 0, 0));
}

// ---- inside an engine instance --------------------------------------------

namespace {

// The object that owns the engine instance: counts 'nwgr' and answers 'carp'.
struct InstanceOwner : qxDSP {
    InstanceOwner() : qxDSP(nullptr, nullptr) {}
    // Accepts every property and counts only 'nwgr', the notice a groove change sends to the
    // instance owner.
    bool setProperty(uint32_t id, const void*, uint32_t) override
    {
        if (id == zel::fourCC("nwgr"))
            ++newGrooves;
        return true;
    }
    void* getProperty(uint32_t id, int32_t* size) override
    {
        *size = 0;
        // carpSize below zero means "no answer": size stays 0 and null is returned.
        if (id != zel::fourCC("carp") || carpSize < 0)
            return nullptr;
        *size = carpSize;
        return &carp;
    }
    int newGrooves = 0;
    int32_t carp = 0;
    int32_t carpSize = -1; // -1: no answer
};

// Builds a two-channel instance at 44100 Hz with 128-sample blocks and loads a patch from part
// XML. By default the patch holds one groove part.
struct GrooveInstance {
    explicit GrooveInstance(const std::string& parts = "<Q2Part Type=\"BaskelMasterGroove\"/>")
    {
        // Part types must be registered before createPatch can build them by name.
        registerParts();
        info.setSampleRate(44100.0f);
        info.setBlockSize(128);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(&owner, &info);
        instance->prepare(nullptr);
        const std::string xml = "<Q2Patch>" + parts + "</Q2Patch>";
        // A patch that fails to build leaves patch null and is not added, so tests check it before
        // use.
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (patch)
            instance->addPatch(patch);
    }
    // Answers null if part 0 is not a groove part.
    BaskelMasterGroove* groove() const { return dynamic_cast<BaskelMasterGroove*>(patch->getPart(0)); }

    InstanceOwner owner;
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
};

} // namespace

// The part is created from its type name in patch XML and registered as a MIDI processor.
TEST(MasterGrooveInInstance, BuiltByNameAsAMidiProcessor)
{
    GrooveInstance rig;
    ASSERT_NE(rig.patch, nullptr);
    ASSERT_NE(rig.groove(), nullptr);
    EXPECT_STREQ(rig.patch->getPartType(0), "BaskelMasterGroove");
    EXPECT_EQ(rig.patch->getPartSlot(0)->category, Q2Factory::MidiProcessor);
}

TEST(MasterGrooveInInstance, EveryChangeReachesTheInstanceOwner)
{
    GrooveInstance rig;
    ASSERT_NE(rig.groove(), nullptr);
    // Building the part already sends at least one 'nwgr', because the constructor applies the
    // depth.
    EXPECT_GE(rig.owner.newGrooves, 1) << "the constructor applies the depth";
    BaskelMasterGroove& g = *rig.groove();
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"depth", [&] { g.setParameter(1, 0.8f); }},
        {"preset", [&] { const int32_t n = 1; g.setProperty(MG::kPresetId, &n, 4); }},
        {"step edit",
         [&] {
             const MG::StepEdit e{0, 2, 0, 0.1f, 0};
             g.setProperty(MG::kStepEditId, &e, sizeof e);
         }},
        {"table", [&] { const Table t{}; g.setProperty(MG::kTableId, t.data(), 64); }},
    };
    // Depth, preset, step edit and table writes must each raise the owner's count. Accent depth
    // must not.
    for (const auto& [what, change] : changes) {
        const int before = rig.owner.newGrooves;
        change();
        EXPECT_GT(rig.owner.newGrooves, before) << what;
    }
    const int before = rig.owner.newGrooves;
    g.setParameter(0, 0.2f);
    EXPECT_EQ(rig.owner.newGrooves, before) << "the accent depth is no groove change";
}

// The part reports a step only when the owner answers 'carp' with 4 bytes and a value above zero.
// Position 10.6 with bar start 8 is 2.6 quarters, or 10.4 sixteenths, so step 10.
TEST(MasterGrooveInInstance, CurrentStepFollowsTheOwnersPlayState)
{
    GrooveInstance rig;
    ASSERT_NE(rig.groove(), nullptr);
    qxStreamInfo* info = rig.groove()->getStreamInfo();
    ASSERT_NE(info, nullptr);
    info->setBarStart(8.0);
    info->setPosition(10.6);
    const struct {
        int32_t carp;
        int32_t size;
        bool answers;
    } cases[] = {{0, -1, false}, {0, 4, false}, {-3, 4, false}, {1, 2, false}, {1, 4, true}, {7, 4, true}};
    for (const auto& c : cases) {
        rig.owner.carp = c.carp;
        rig.owner.carpSize = c.size;
        int32_t n = -1;
        const auto* step = static_cast<const int32_t*>(rig.groove()->getProperty(MG::kCurrentStepId, &n));
        EXPECT_EQ(step != nullptr, c.answers) << c.carp << "/" << c.size;
        if (step) {
            EXPECT_EQ(n, 4);
            EXPECT_EQ(*step, 10) << "2.6 quarters into the bar";
        }
    }
    // 20.5 quarters is 82 sixteenths, and 82 mod 16 is 2. The size pointer may also be null.
    info->setPosition(8.0 + 4.0 * 5 + 0.5); // 20.5 quarters on: wraps at 16 steps
    const auto* step = static_cast<const int32_t*>(rig.groove()->getProperty(MG::kCurrentStepId, nullptr));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(*step, 2);
}

// Both instance and patch answer 'mgrv' with the groove part's own scaled table of 64 bytes, even
// when the groove is not the first part.
TEST(MasterGrooveInInstance, PatchAndInstanceAnswerTheScaledGroove)
{
    GrooveInstance rig("<Q2Part Type=\"Thru\"/><Q2Part Type=\"BaskelMasterGroove\"/>");
    ASSERT_NE(rig.patch, nullptr);
    auto* groove = dynamic_cast<BaskelMasterGroove*>(rig.patch->getPart(1));
    ASSERT_NE(groove, nullptr);
    groove->setParameter(1, 1.0f);
    const uint32_t mgrv = zel::fourCC("mgrv");
    // The query must not allocate, checked with EXPECT_NO_ALLOCATION.
    for (qxDSP* asked : {static_cast<qxDSP*>(rig.instance.get()), static_cast<qxDSP*>(rig.patch)}) {
        int32_t n = 0;
        const float* g = nullptr;
        // Pattern players ask while they play.
        EXPECT_NO_ALLOCATION(g = static_cast<const float*>(asked->getProperty(mgrv, &n)));
        ASSERT_EQ(g, groove->scaled());
        EXPECT_EQ(n, 64);
        EXPECT_FLOAT_EQ(g[1], 0.083333f);
    }

    // A patch without a groove part answers null and size 0.
    GrooveInstance without("<Q2Part Type=\"Thru\"/>");
    ASSERT_NE(without.patch, nullptr);
    int32_t n = -1;
    EXPECT_EQ(without.instance->getProperty(mgrv, &n), nullptr);
    EXPECT_EQ(without.patch->getProperty(mgrv, &n), nullptr);
    EXPECT_EQ(n, 0);
}

// Saves a preset with one edit, an accent name and depth 0.7 to part XML. It then loads that into
// a fresh instance and expects table, scaled values, starred name, modified flag, accent name and
// depth back.
TEST(MasterGrooveInInstance, PatchXmlKeepsTableNamesAndDepth)
{
    GrooveInstance source;
    ASSERT_NE(source.groove(), nullptr);
    BaskelMasterGroove& g = *source.groove();
    const int32_t ahead = 4;
    g.setProperty(MG::kPresetId, &ahead, 4);
    const MG::StepEdit e{0, 6, 0, -0.12f, 0};
    g.setProperty(MG::kStepEditId, &e, sizeof e);
    g.setProperty(MG::kAccentNameId, "Backbeat", 9);
    g.setParameter(1, 0.7f);

    int32_t length = 0;
    // The returned buffer belongs to the caller and is freed with delete[] once copied into a
    // string.
    char* xml = source.patch->getPartState(0, &length, false);
    ASSERT_NE(xml, nullptr);
    const std::string text(xml, size_t(length));
    delete[] xml;

    GrooveInstance copy;
    ASSERT_TRUE(copy.patch->setPartState(0, text.data(), int32_t(text.size()), false, false, false)) << text;
    BaskelMasterGroove& r = *copy.groove();
    for (int k = 0; k < 16; ++k) {
        EXPECT_FLOAT_EQ(r.table()[k], g.table()[k]) << "step " << k << "\n" << text;
        EXPECT_FLOAT_EQ(r.scaled()[k], g.scaled()[k]) << "step " << k;
    }
    // The "*" from the step edit is carried in the saved name, and the restored part counts as
    // modified.
    EXPECT_STREQ(r.grooveName(), "Ahead*");
    EXPECT_TRUE(r.isModified());
    int32_t n = 0;
    EXPECT_STREQ(static_cast<const char*>(r.getProperty(MG::kAccentNameId, &n)), "Backbeat");
    EXPECT_NEAR(r.getParameter(1), 0.7f, 1e-6f);
}

} // namespace mastergroove_test
