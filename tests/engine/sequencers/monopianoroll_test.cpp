// The mono piano roll's parameter table, factory name, patch XML, phrase
// helpers and refusals of bad input.
#include "PianoRollEdit.h"
#include "PianoRollRig.h"

#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace monopianoroll_test {

using namespace pianorollrig;
namespace PR = Zel::Q2::PianoRoll;

namespace {

// Rows cover a subset of the 64 indexes; each checks id, label, default, that the live value
// starts at that default, the automatable flag and the option count.
TEST(MonoPianoRollParams, TableRowsTable)
{
    struct Row {
        int32_t index;
        const char* id;
        const char* label;
        float defaultValue;
        bool automatable;
        int32_t options; // 0: not a list
    };
    const Row rows[] = {
        {0, "Active", "Modul Active", 1.0f, false, 0},
        {1, "Latch", "Latch On/Off", 0.0f, true, 0},
        {2, "Speed", "Speed", 0.5f, true, 5},
        {3, "Sync", "Sync Mode", 0.0f, true, 4},
        {4, "GrooveDepth", "Groove", 1.0f, true, 0},
        {5, "GrooveMode", "Groove Mode", 0.0f, true, 8},
        {6, "HumanizeVelo", "Humanize Velocity", 0.0f, true, 0},
        {7, "HumanizeTime", "Humanize Timing", 0.0f, true, 0},
        {8, "Scale", "Scale", 0.0f, true, 25},
        {9, "DUMMY1", " ", 0.0f, true, 0},
        {10, "DUMMY2", " ", 0.0f, true, 0},
        {11, "Grid", "Edit Grid", 0.67f, false, 4},
        {12, "KeyFollow", "KeyFollow", 1.0f, false, 0},
        {13, "PosFollow", "Position Follow", 1.0f, false, 0},
        {14, "ViewPhrase", "Edit Phrase Select", 0.0f, false, 0},
        {15, "ViewKey", "Keyboard Shift", 1.0f, false, 0},
        {16, "ViewBar", "Edit Bar", 0.0f, false, 2},
        {17, "ViewPage", "View Page", 0.0f, false, 5},
        {18, "NoteRange", "Note Range", 0.0f, true, 3},
        {19, "EditTool", "Edit Tool", 0.34f, false, 4},
        {20, "RandDepth", "ZirbelDepth", 0.5f, false, 0},
        {21, "RandParamReorder", "Zirbel Phrase", 1.0f, false, 0},
        {22, "RandParamLev", "Zirbel Level", 0.0f, false, 0},
        {26, "RandParamGlide", "Zirbel Glide", 0.0f, false, 0},
        {27, "Phrase1", "Phrase 1", 0.0f, true, 0},
        {38, "Phrase12", "Phrase 12", 0.0f, true, 0},
        {39, "PhraseName1", "PhraseName 1", 0.0f, true, 0},
        {50, "PhraseName12", "PhraseName 12", 0.0f, true, 0},
        {51, "FillMode1", "Pattern 1 Mode", 0.0f, false, 3},
        {52, "FillMode2", "Pattern 2 Mode", 0.5f, false, 3},
        {54, "FillMode4", "Pattern 4 Mode", 0.5f, false, 3},
        {55, "FillMode5", "Pattern 5 Mode", 0.0f, false, 3},
        {57, "FillMode7", "Pattern 7 Mode", 0.5f, false, 3},
        {59, "FillMode9", "Pattern 9 Mode", 0.5f, false, 3},
        {61, "FillMode11", "Pattern 11 Mode", 0.5f, false, 3},
        {62, "FillMode12", "Pattern 12 Mode", 0.0f, false, 3},
        {63, "RESET_NONSAVEABLE_PARAMS", "", 0.0f, true, 0},
    };
    Rig rig;
    MonoPianoRoll& roll = rig.roll();
    // The last row's index is 63, matching 64 for getNumParameters(true); getNumParameters(false)
    // is expected to give 9.
    EXPECT_EQ(roll.getNumParameters(true), 64);
    EXPECT_EQ(roll.getNumParameters(false), 9);
    for (const Row& row : rows) {
        const qxParameterDescriptor* d = roll.getParameterDescriptor(row.index);
        ASSERT_NE(d, nullptr) << row.index;
        EXPECT_STREQ(d->id, row.id);
        EXPECT_STREQ(d->label, row.label) << row.id;
        EXPECT_EQ(d->defaultValue, row.defaultValue) << row.id;
        EXPECT_EQ(roll.getParameter(row.index), row.defaultValue) << row.id;
        // A row counts as automatable exactly when the kParameterNotAutomatable bit is clear.
        EXPECT_EQ((d->flags & kParameterNotAutomatable) == 0, row.automatable) << row.id;
        int32_t options = 0;
        // A parameter without a type keeps options at 0, which the table writes as 0 for "not a
        // list"; otherwise getStrings reports the count.
        if (d->type)
            d->type->getStrings(&options);
        EXPECT_EQ(options, row.options) << row.id;
    }
    // Phrase names are of kind "text", and phrase blobs such as 27 carry no type at all.
    EXPECT_EQ(roll.getParameterDescriptor(39)->kind, int32_t(zel::fourCC("text")));
    EXPECT_EQ(roll.getParameterDescriptor(27)->type, nullptr);
    char text[32] = {};
    // ViewKey's type formats the value 1.0 as "64".
    roll.getParameterDescriptor(MP::ViewKey)->type->getValueText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "64");
}

TEST(MonoPianoRollParams, BuildsByNameAndRoundTripsBlobsNamesAndFillModesThroughPatchXml)
{
    Rig rig;
    MonoPianoRoll& roll = rig.roll();
    // Two notes, one gliding and one at the negative key -40, plus pan and filter values set
    // below, so every field the blob carries is checked after the XML round trip.
    PianoRollPhrase r = makePhrase({{0.5f, 1.0f, 7, PianoRollNote::kGlide}, {3.0f, 0.25f, -40}}, 4.0f, 1.0f);
    r.notes[0].pan = -0.5f;
    r.notes[1].filter = 0.25f;
    ASSERT_TRUE(loadPhrase(roll, 3, r));
    ASSERT_TRUE(roll.setProperty(MP::PhraseName1 + 3, "Verse", 6));
    roll.setParameter(MP::FillMode1 + 5, 1.0f);
    roll.setParameter(MP::Speed, 0.75f);
    int32_t length = 0;
    const char* state = rig.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    // Built from pointer and length together, so the XML copy does not depend on a terminator.
    const std::string xml(state, size_t(length));
    EXPECT_NE(xml.find("MonoPianoRoll"), std::string::npos);
    // Parsing the XML into a new patch; its part 0 must again be a MonoPianoRoll.
    Q2Patch* copy = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(copy, nullptr);
    auto* other = dynamic_cast<MonoPianoRoll*>(copy->getPart(0));
    ASSERT_NE(other, nullptr);
    int32_t size = 0;
    const void* blob = other->getProperty(MP::Phrase1 + 3, &size);
    // 84 bytes: a 12-byte header plus 36 bytes for each of the 2 notes.
    ASSERT_EQ(size, 12 + 36 * 2);
    EXPECT_EQ(std::memcmp(blob, r.bytes(), size_t(size)), 0);
    EXPECT_STREQ(static_cast<const char*>(other->getProperty(MP::PhraseName1 + 3, &size)), "Verse");
    // The name property reports 128 bytes even though "Verse" with its terminator is only 6.
    EXPECT_EQ(size, 128);
    EXPECT_EQ(other->getParameter(MP::FillMode1 + 5), 1.0f);
    EXPECT_EQ(other->getParameter(MP::Speed), 0.75f);
    other->getProperty(MP::Phrase1, &size);
    EXPECT_EQ(size, 12) << "an empty phrase is its header";
    // Phrase 0 was never loaded, yet it still comes back with length 8.0.
    EXPECT_EQ(other->phrase(0).length, 8.0f);
    rig.instance->addPatch(copy);
}

// Each case adds a note to phrase notes at 0, 1 and 3 (one beat each) with a 0.25 grid: a note
// starting inside the added one is deleted, one running into its start is cut when at least a grid
// step is left (1.0 to 1.5 leaves 0.5) and deleted otherwise (1.0 to 1.125 leaves 0.125).
TEST(PianoRollPhraseOps, AddingSortsInCutsAndDeletesAroundTheNote)
{
    struct Case {
        const char* what;
        N added;
        std::vector<std::pair<float, float>> expected; // (start, length) after the add
    } cases[] = {
        {"starts inside the added note: deleted", {1.0f, 1.5f, 9}, {{0.0f, 1.0f}, {1.0f, 1.5f}, {3.0f, 1.0f}}},
        {"runs into its start with a grid left: cut", {1.5f, 0.5f, 9}, {{0.0f, 1.0f}, {1.0f, 0.5f}, {1.5f, 0.5f}, {3.0f, 1.0f}}},
        {"runs into its start, under a grid left: deleted", {1.125f, 0.5f, 9}, {{0.0f, 1.0f}, {1.125f, 0.5f}, {3.0f, 1.0f}}},
        {"touching ends stay", {2.0f, 1.0f, 9}, {{0.0f, 1.0f}, {1.0f, 1.0f}, {2.0f, 1.0f}, {3.0f, 1.0f}}},
    };
    for (const Case& c : cases) {
        PianoRollPhrase p = makePhrase({{0.0f, 1.0f, 0}, {1.0f, 1.0f, 2}, {3.0f, 1.0f, 4}});
        PianoRollNote n = PR::noteTemplate(0.25f);
        n.start = c.added.start;
        n.length = c.added.length;
        n.key = c.added.key;
        // addNote returns the added note's index in the sorted phrase, or -1 when nothing was
        // added.
        const int32_t i = PR::addNote(p, n, 0.25f);
        ASSERT_GE(i, 0) << c.what;
        EXPECT_EQ(p.notes[i].key, 9) << c.what;
        std::vector<std::pair<float, float>> got;
        for (int32_t j = 0; j < p.noteCount; ++j)
            got.emplace_back(p.notes[j].start, p.notes[j].length);
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // 64 notes of 0.125 beats each fill the phrase, so even a note in a free spot is refused.
    PianoRollPhrase full;
    for (int32_t i = 0; i < PianoRollPhrase::kMaxNotes; ++i)
        full.notes[full.noteCount++] = PianoRollNote{float(i) * 0.125f, 0.125f};
    EXPECT_EQ(PR::addNote(full, PR::noteTemplate(0.25f), 0.25f), -1) << "a full phrase takes nothing";
    EXPECT_EQ(full.noteCount, 64);
}

// Each row gives stored key, transpose, scale type and root with the expected mapped key; type 0
// just adds the transpose (12 + 2 = 14).
TEST(PianoRollPhraseOps, MapKeyFollowsTheDegreesOfTheStoredKey)
{
    struct Case {
        int32_t k, transpose, type, root, expected;
    } cases[] = {
        {12, 0, 0, 0, 12},  {12, 2, 0, 0, 14},  {12, 1, 1, 0, 12}, // C + 1 = C# in C major: down (D[0] != D[1])
        {13, 0, 1, 0, 14},                                          // C# in C major: up (D[1] == D[2])
        {14, 1, 1, 0, 14},                                          // D + 1 = D#: down to D
        {12, 3, 1, 0, 14},  {17, 1, 1, 0, 17},  {19, 1, 1, 0, 19}, {21, 1, 1, 0, 21},
        {12, 4, 2, 9, 16},  // C + 4 = E over A minor: c = 7, in the scale
        {12, 1, 2, 9, 14},  // C# over A: c = 4, D[0] != D[11]: up
        {-12, 1, 1, 0, -11}, // below the root nothing matches (truncated remainder)
        {-11, 24, 1, 0, 14}, // a negative stored key looks its degrees up at its remainder (C#: up)
        {-11, 0, 1, 0, -11}, // C#, a negative key: c = -11, no match
        {1, -1, 1, 0, 0},   // r = 0 (C) stays
        {0, 1, 1, 0, 0},    // C + 1 in C major: down
        {0, 4, 2, 0, 5},    // E over C minor, k = 0 looks down at degree 11: D[0] != D[11]: up
    };
    for (const Case& c : cases)
        EXPECT_EQ(PR::mapKey(c.k, c.transpose, c.type, c.root), c.expected)
            << c.k << " + " << c.transpose << " scale " << c.type << "/" << c.root;
}

// Every case must return false and leave phrase 0 byte for byte as loaded.
TEST(MonoPianoRollRefusals, BadInputTable)
{
    Rig rig;
    MonoPianoRoll& roll = rig.roll();
    const PianoRollPhrase good = makePhrase({{0.0f, 1.0f, 12}});
    ASSERT_TRUE(loadPhrase(roll, 0, good));
    PianoRollPhrase tooMany = good;
    // One past the 64-note capacity checked in the test above.
    tooMany.noteCount = 65;
    PianoRollPhrase nan = good;
    nan.notes[0].start = std::numeric_limits<float>::quiet_NaN();
    PianoRollPhrase infiniteLength = good;
    infiniteLength.length = std::numeric_limits<float>::infinity();
    infiniteLength.noteCount = 0;
    // sizeof(PianoRollPhrase) is 12 + 64 * 36 = 2,316 bytes, so four extra bytes exceed it.
    std::vector<uint8_t> oversized(sizeof(PianoRollPhrase) + 4, 0);
    // 127 characters plus terminator; the table passes 126 bytes, which is refused, while 125
    // below is accepted.
    const char longName[130] = "0123456789012345678901234567890123456789012345678901234567890123456789"
                               "012345678901234567890123456789012345678901234567890123456";
    const struct {
        const char* what;
        uint32_t id;
        const void* data;
        uint32_t size;
    } cases[] = {
        {"blob over 2,316 bytes", MP::Phrase1, oversized.data(), uint32_t(oversized.size())},
        {"blob above 64 notes", MP::Phrase1, tooMany.bytes(), uint32_t(sizeof tooMany)},
        {"blob shorter than its count", MP::Phrase1, good.bytes(), 12 + 35},
        {"blob under its header", MP::Phrase1, good.bytes(), 11},
        {"NaN start", MP::Phrase1, nan.bytes(), uint32_t(nan.blobSize())},
        {"infinite length", MP::Phrase1, infiniteLength.bytes(), 12},
        {"name of 126 bytes", MP::PhraseName1, longName, 126},
        {"null blob", MP::Phrase1, nullptr, 100},
        {"property 69", 69, good.bytes(), 4},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(roll.setProperty(c.id, c.data, c.size)) << c.what;
        EXPECT_EQ(std::memcmp(roll.phrase(0).bytes(), good.bytes(), sizeof good), 0) << c.what;
    }
    EXPECT_TRUE(roll.setProperty(MP::PhraseName1, longName, 125)) << "125 bytes fit";
    // Wrong sizes change nothing.
    const int32_t one = 1, scale[2] = {1, 9};
    // Two int32 values need 8 bytes; with 7 the scale stays at its default 0.
    roll.setProperty(zel::fourCC("scal"), scale, 7);
    EXPECT_EQ(roll.getParameter(MP::Scale), 0.0f);
    roll.setProperty(zel::fourCC("patt"), &one, 3);
    roll.setProperty(76, &one, 2);
    roll.setProperty(78, &one, 4);
    // After the mis-sized sets on "patt", 76 and 78, 256 frames of blocks must leave the roll
    // stopped.
    rig.run(256, 64);
    EXPECT_FALSE(roll.isRunning());
    // Edit commands on notes that are not there.
    for (int32_t command : {1, 2, 3, 4, 5, 6, 7, 9, 13})
        for (int32_t bad : {-1, 1, 64, 100000}) {
            const int32_t words[4] = {command, bad, 8, bad};
            roll.setProperty(78, words, 16);
            EXPECT_EQ(std::memcmp(roll.phrase(0).bytes(), good.bytes(), sizeof good), 0) << command << " " << bad;
            roll.editCommand(8, 0, 0, 0);
        }
}

TEST(MonoPianoRollRefusals, AddsToAFullPhraseAreRefused)
{
    Rig rig;
    MonoPianoRoll& roll = rig.roll();
    PianoRollPhrase full;
    full.length = 16.0f;
    for (int32_t i = 0; i < PianoRollPhrase::kMaxNotes; ++i)
        full.notes[full.noteCount++] = PianoRollNote{float(i) * 0.25f, 0.125f, i % 12};
    ASSERT_TRUE(loadPhrase(roll, 0, full));
    const int32_t add[4] = {0, 1, 5, 0};   // a free step (0.25 .. 0.375 is empty)
    const int32_t copy[4] = {1, 1, 5, 3};
    roll.setProperty(78, add, 16);
    EXPECT_EQ(roll.phrase(0).noteCount, 64);
    EXPECT_EQ(roll.phrase(0).notes[1].key, 1) << "nothing replaced";
    roll.setProperty(78, copy, 16);
    EXPECT_EQ(roll.phrase(0).noteCount, 64);
    // Pasting the viewed bars onto a phrase that fills up: the first notes that fit.
    roll.editCommand(14, 6, 0, 0); // copy bars 1+2 (32 notes)
    roll.setParameter(MP::ViewBar, 1.0f);
    roll.editCommand(14, 7, 0, 0);
    // The paste may add only what fits, so the count stays at the 64-note capacity.
    EXPECT_EQ(roll.phrase(0).noteCount, 64);
}

} // namespace

} // namespace monopianoroll_test
