// The phrase sequencer's parameter table, factory name and patch XML.
#include "PhraseSeqRig.h"

#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace polyphraseseq_params_test {

using namespace phraserig;
namespace PP = Zel::Q2::PolyPhraseSeqParameters;

namespace {

// Checks a sample of the descriptor table row by row; indexes with no row here are counted but not
// checked.
TEST(PolyPhraseSeqParams, TableRowsTable)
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
        {11, "Grid", "Edit Grid", 0.67f, false, 13},
        {12, "NoteRange", "Note Range", 0.5f, true, 3},
        {13, "RandDepth", "ZirbelDepth", 0.5f, false, 0},
        {14, "RandParamReorder", "Zirbel Phrase", 1.0f, false, 0},
        {18, "RandParamPan", "Zirbel Pan", 0.0f, false, 0},
        {19, "Phrase1", "Phrase 1", 0.0f, true, 0},
        {30, "Phrase12", "Phrase 12", 0.0f, true, 0},
        {31, "PhraseName1", "PhraseName 1", 0.0f, true, 0},
        {42, "PhraseName12", "PhraseName 12", 0.0f, true, 0},
        {43, "FillMode1", "Pattern 1 Mode", 0.0f, false, 3},
        {54, "FillMode12", "Pattern 12 Mode", 0.0f, false, 3},
        {55, "MaxNoteLength", "Max Note Length", 1.0f, true, 9},
        {56, "NoteRepeat", "Note Repeat", 1.0f, true, 9},
        {57, "NoteRepeatMode", "Note Repeat Mode", 0.2f, true, 5},
        {58, "NoteRepeatModeDepth", "Note Repeat Depth", 0.0f, true, 0},
        {59, "VeloOffset", "Velocity", 0.5f, true, 0},
        {60, "Dynamics", "Dynamics", 0.5f, true, 0},
        {61, "Accentuate", "Note Repeat", 0.0f, true, 0},
        {62, "AccentuateMode", "Note Repeat", 0.0f, true, 6},
    };
    Rig rig;
    PolyPhraseSeq& seq = rig.seq();
    // With true the count is 63, one more than the highest index in the table, 62; with false it
    // is 9.
    EXPECT_EQ(seq.getNumParameters(true), 63);
    EXPECT_EQ(seq.getNumParameters(false), 9);
    for (const Row& row : rows) {
        const qxParameterDescriptor* d = seq.getParameterDescriptor(row.index);
        ASSERT_NE(d, nullptr) << row.index;
        EXPECT_STREQ(d->id, row.id);
        EXPECT_STREQ(d->label, row.label) << row.id;
        EXPECT_EQ(d->defaultValue, row.defaultValue) << row.id;
        // The live value right after construction must match the descriptor's default, not only
        // the descriptor itself.
        EXPECT_EQ(seq.getParameter(row.index), row.defaultValue) << row.id;
        // A row counts as automatable when the kParameterNotAutomatable bit is clear.
        EXPECT_EQ((d->flags & kParameterNotAutomatable) == 0, row.automatable) << row.id;
        // options stays 0 when the descriptor has no type; otherwise getStrings writes the length
        // of its list, so rows without a list expect 0.
        int32_t options = 0;
        if (d->type)
            d->type->getStrings(&options);
        EXPECT_EQ(options, row.options) << row.id;
    }
    // Phrase names carry the "text" four-character kind, while phrase parameters such as index 19
    // have no type at all.
    EXPECT_EQ(seq.getParameterDescriptor(31)->kind, int32_t(zel::fourCC("text")));
    EXPECT_EQ(seq.getParameterDescriptor(19)->type, nullptr);
}

TEST(PolyPhraseSeqParams, BuildsByNameAndRoundTripsPhrasesNamesAndFillModesThroughPatchXml)
{
    Rig rig;
    PolyPhraseSeq& seq = rig.seq();
    // A tied note and a plain note in a loop from 0 to 4 quarters, loaded into phrase slot 3.
    const PhraseRecord r = makePhrase({{0.5f, 1.0f, 7, PhraseNote::kTied}, {3.0f, 0.25f, 40}}, 0.0f, 4.0f);
    ASSERT_TRUE(loadPhrase(seq, 3, r));
    // The length 6 is the five letters of "Verse" plus its terminator; the copy later reports this
    // name for pattern 3.
    ASSERT_TRUE(seq.setProperty(34, "Verse", 6));
    // FillMode1 + 5 is the sixth fill mode; 0.5 is the middle of its three options.
    seq.setParameter(PP::FillMode1 + 5, 0.5f);
    seq.setParameter(PP::Speed, 0.75f);
    int32_t length = 0;
    const char* state = rig.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    // The string is built with the length getState reported, so the buffer needs no terminator.
    const std::string xml(state, size_t(length));
    EXPECT_NE(xml.find("PolyPhraseSeq"), std::string::npos);
    // The XML is parsed into a new patch, whose part 0 must be a PolyPhraseSeq for the checks
    // below.
    Q2Patch* copy = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(copy, nullptr);
    auto* other = dynamic_cast<PolyPhraseSeq*>(copy->getPart(0));
    ASSERT_NE(other, nullptr);
    int32_t size = 0;
    // The copy's property 22 must give 76 bytes that equal r.bytes() byte for byte, so the loaded
    // phrase survives the XML unchanged.
    const void* wire = other->getProperty(22, &size);
    ASSERT_EQ(size, 12 + 64);
    EXPECT_EQ(std::memcmp(wire, r.bytes(), size_t(size)), 0);
    EXPECT_STREQ(other->getPatternName(3), "Verse");
    EXPECT_EQ(other->getParameter(PP::FillMode1 + 5), 0.5f);
    EXPECT_EQ(other->getParameter(PP::Speed), 0.75f);
    // Phrase 0 was never loaded, so its 8 notes from construction must come through the XML as
    // well.
    EXPECT_EQ(other->phrase(0).count, 8) << "untouched phrases keep the construction content";
    rig.instance->addPatch(copy);
}

} // namespace

} // namespace polyphraseseq_params_test
