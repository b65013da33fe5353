/*
 * Drives the chord processor part through a Rig and checks several things: its parameter table,
 * the chord it names in each definition mode, the voicing it plays in Manual mode, the reference
 * voicing that steers later chords, the onset-spread start delays and the effect of the 'scal'
 * property. Each test builds its own Rig. It feeds key-downs (0x90) and key-ups (0x80) with r.key,
 * or timed events with r.h.at, and advances time with r.h.block or r.h.run. Names, notes, voices
 * or delays are then read from the part.
 */
#include "ChordRig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zelFourCC.h"

namespace chordprocessor_test {

using namespace chordrig;

TEST(ChordProcessor, TableOfParameters)
{
    Rig r;
    // The two counts differ: 39 descriptors with true, 20 with false. The rows below sample both
    // ranges and skip indices 21 and 23–32.
    EXPECT_EQ(r.part->getNumParameters(true), 39);
    EXPECT_EQ(r.part->getNumParameters(false), 20);
    struct Row {
        int index;
        const char* id;
        const char* label;
        float def;
        bool automatable;
        const char* options; // list options, or null
    };
    // Each options string is the descriptor's list joined with '|', so a changed label, order or
    // number of options fails its row.
    const Row rows[] = {
        {0, "Active", "Modul Active", 1.0f, false, nullptr},
        {1, "Latch", "Latch", 0.0f, true, nullptr},
        {2, "Speed", "Speed", 0.5f, true, "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note"},
        {3, "Sync", "Sync Mode", 0.0f, true, "Bar|Beat|1/16|Off"},
        {4, "ChordMode", "Chord Definition Mode", 0.0f, true, "Detect|Create|Detect/Correct"},
        {5, "Scale", "Scale Type", 1.0f, true, "Major|Minor"},
        {6, "Root", "Root Note", 0.0f, true, "C|C#|D|D#|E|F|F#|G|G#|A|A#|B"},
        {7, "Add76", "Add 7th or 6th", 0.0f, true, "Never|Few|Some|Many"},
        {8, "Add9", "Add 9th", 0.0f, true, "Never|Few|Some|Many"},
        {9, "ChordLayout", "Chord Layout", 0.0f, true, "Wide|Piano|Guitar|Strings|Brass|3-Note|2-Note|Octaves"},
        {10, "Transpose", "Transpose", 0.21f, true, "-1 Oct.|0 Oct.|1 Oct.|2 Oct.|3 Oct."},
        {11, "Mode", "Playing Mode", 1.0f, true, "Manual|Arpeggio"},
        {12, "ChordTime", "Chord Time", 0.0f, true, nullptr},
        {13, "GrooveMode", "Groove Mode", 0.0f, true, "Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random"},
        {14, "GrooveDepth", "Groove", 1.0f, true, nullptr},
        {15, "HumanizeDepth", "Humanize Depth", 0.3f, true, nullptr},
        {16, "HumanizeMode", "Humanize Mode", 0.0f, true, "Velocity|Timing|Velo+Time"},
        {17, "CorrectMode", "Keep/Choke/Retune wrong held Notes", 0.5f, true, "Kept|Choked|Retuned"},
        {18, "BassLimit", "Lowest Bass Key", 0.4f, true, "C1|C#1|D1|D#1|E1|F1|F#1|G1|G#1|A1|A#1|B1|C2"},
        {19, "AutoInversion", "Automatic Inversion", 1.0f, true, nullptr},
        {20, "DUMMY1", " ", 0.0f, true, nullptr},
        {22, "Phrase1", "Phrase 1", 0.0f, true, nullptr},
        {33, "Phrase12", "Phrase 12", 0.0f, true, nullptr},
        {34, "RandDepth", "Zirbel Depth", 0.5f, false, nullptr},
        {35, "RandParamReorder", "Zirbel Phrase", 1.0f, false, nullptr},
        {36, "RandParamVelo", "Zirbel Level", 1.0f, false, nullptr},
        {37, "RandParamType", "Zirbel Chord-Type", 0.0f, false, nullptr},
        {38, "Grid", "Edit Grid", 0.6f, false, "1/32|1/16T|1/16|1/8T|1/8"},
    };
    for (const Row& row : rows) {
        const qxParameterDescriptor* d = r.part->getParameterDescriptor(row.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, row.id);
        EXPECT_STREQ(d->label, row.label);
        EXPECT_FLOAT_EQ(d->defaultValue, row.def) << row.id;
        // A row counts as automatable exactly when the kParameterNotAutomatable bit is clear;
        // Active and the Zirbel and Grid rows are the ones expected to carry it.
        EXPECT_EQ((d->flags & kParameterNotAutomatable) == 0, row.automatable) << row.id;
        if (!row.options)
            continue;
        int32_t n = 0;
        const char* const* s = d->type->getStrings(&n);
        std::string joined;
        // If getStrings returns null the loop is skipped, and the empty string then fails against
        // the expected options.
        for (int32_t i = 0; s && i < n; ++i)
            joined += (i ? "|" : "") + std::string(s[i]);
        EXPECT_EQ(joined, row.options);
    }
    // ChordTime has no option list, so its mapping is checked at two points instead; 0.5 giving
    // 0.1 while 1.0 gives 1.0 shows the mapping is not linear.
    const qxParameterDescriptor* time = r.part->getParameterDescriptor(CP::ChordTime);
    EXPECT_NEAR(time->type->getPlainValue(0.5f), 0.1f, 1e-5f);
    EXPECT_NEAR(time->type->getPlainValue(1.0f), 1.0f, 1e-5f);
}

TEST(ChordProcessor, ChordDefinitionByMode)
{
    struct Case {
        int mode;      // 0 Detect, 1 Create, 2 Detect/Correct
        int scale;     // 0 Major, 1 Minor
        int add76, add9;
        std::vector<uint8_t> keys;
        const char* name;
    };
    const Case cases[] = {
        {0, 0, 0, 0, {60, 64, 67}, "C"},
        {0, 0, 0, 0, {64, 67, 72}, "C"},
        {0, 0, 0, 0, {57, 60, 64}, "Amin"},
        {0, 0, 0, 0, {64, 68, 72}, "Eaug"},
        {0, 0, 0, 0, {64, 67}, "G7"},     // a minor third, white lower key
        {0, 0, 0, 0, {61, 64}, "Emin"},   // black lower key
        {0, 0, 0, 0, {60, 65}, "C"},      // more than 3 apart: major on the lower
        {0, 0, 0, 0, {60, 61, 62}, "Dmin7"},
        {2, 0, 0, 0, {54, 61}, "Gsus4"},  // F# major corrected in C major
        {2, 0, 0, 0, {60, 64, 67}, "C"},
        {1, 0, 3, 0, {67}, "Gmaj7"},
        {1, 0, 3, 0, {61}, "C#dim7"},
        {1, 0, 0, 0, {61}, "C#dim"},
        {1, 0, 1, 0, {61}, "C#dim"},
        {0, 0, 0, 0, {40, 60, 64, 67}, "C"}, // a pattern key is not a chord key
    };
    for (const Case& c : cases) {
        // A new Rig per case keeps one case's chord or reference voicing from leading the next.
        Rig r(true);
        // The last argument matches the number of options in that list in the table above: 3
        // modes, 2 scales, 4 levels each for Add76 and Add9.
        r.option(CP::ChordMode, c.mode, 3);
        r.option(CP::Scale, c.scale, 2);
        r.option(CP::Add76, c.add76, 4);
        r.option(CP::Add9, c.add9, 4);
        for (uint8_t k : c.keys)
            r.key(0x90, k);
        // One 64-frame block lets the processor evaluate the held keys before chordName is read.
        r.h.block(64);
        EXPECT_EQ(r.chordName(), c.name) << c.name;
    }
}

TEST(ChordProcessor, ManualModePlaysTheVoicingAndReleasesItAtTheLastKeyUp)
{
    Rig r(true);
    r.key(0x90, 60);
    r.key(0x90, 64);
    r.key(0x90, 67);
    r.h.block(64);
    // Wide, C major, inversion 0, no transposition in Manual mode.
    std::vector<std::pair<int64_t, int32_t>> expected;
    // These are the Wide row for C major, inversion 0, each paired with time 0, so all seven
    // voices are expected together.
    for (int32_t k : {36, 43, 52, 60, 67, 76, 84})
        expected.emplace_back(0, k);
    const auto notes = r.notes();
    ASSERT_GE(notes.size(), 7u);
    using Notes = std::vector<std::pair<int64_t, int32_t>>;
    // Only the last seven recorded notes are compared, so anything recorded before them does not
    // affect the check.
    EXPECT_EQ(Notes(notes.end() - 7, notes.end()), expected);
    // Clearing the recorded steps makes offs() report only what the following key-ups produce.
    r.h.state.steps.clear();
    r.key(0x80, 64);
    r.key(0x80, 67);
    r.h.block(64);
    EXPECT_TRUE(r.offs().empty()) << "a key still held";
    r.key(0x80, 60);
    r.h.block(64);
    // The last key-up releases the chord with one note-off per voice of the seven-voice voicing,
    // after which voice 0 reads 0.
    EXPECT_EQ(r.offs().size(), 7u);
    EXPECT_EQ(r.part->voice(0), 0);
}

TEST(ChordProcessor, ReferenceVoicingLeadsTheNextChord)
{
    Rig r(true);
    // Option 0 of the 8 layouts is Wide, so the reference captured below is the Wide voicing whose
    // bass is 36.
    r.option(CP::ChordLayout, 0, 8);
    r.key(0x90, 60);
    r.key(0x90, 64);
    r.key(0x90, 67);
    r.h.run(6000, 64); // the capture timer takes the reference after 5000 frames
    EXPECT_EQ(r.part->referenceVoice(0), 36);
    r.key(0x80, 60);
    r.key(0x80, 64);
    r.key(0x80, 67);
    r.key(0x90, 67);
    r.key(0x90, 71);
    r.key(0x90, 74); // G major against the C reference
    r.h.block(64);
    int32_t reference[10];
    for (int32_t v = 0; v < 10; ++v)
        reference[v] = r.part->referenceVoice(v);
    // The expected voicing is recomputed with the same library call: G major ({0, 7}), the
    // captured reference, automatic inversion on and 29 as lowest bass key. The test therefore
    // checks that the processor applies that choice, not a fixed answer.
    const Chords::VoicingChoice c = Chords::chooseVoicing(Chords::Wide, {0, 7}, reference, true, 29);
    const int32_t* row = Chords::voicingRow(Chords::Wide, 0, c.inversion);
    // Each voice is root 7, plus 12 per octave of shift, plus the row entry; for example, shift -1
    // with row[0] = 36 would give 31.
    EXPECT_EQ(r.part->voice(0), 7 + 12 * c.shift + row[0]);
    EXPECT_EQ(r.part->voice(3), 7 + 12 * c.shift + row[3]);
    // After 70000 frames of silence the reference is forgotten.
    r.key(0x80, 67);
    r.key(0x80, 71);
    r.key(0x80, 74);
    r.h.run(r.h.frame + 70100, 64);
    // referenceVoice returns -1 once no reference is held.
    EXPECT_EQ(r.part->referenceVoice(0), -1);
}

TEST(ChordProcessor, ChokedOnsetsDelayByTheLargestOfTheLastThreeSpreads)
{
    Rig r(true);
    r.option(CP::CorrectMode, 1, 3); // Choked
    // Three onsets of three keys each, spread over 640, 1280 and 1920 frames
    // (counted per 64-frame block), 6400 frames apart; a fourth ends the third.
    const int32_t spreads[4] = {640, 1280, 1920, 0};
    // Each iteration starts at the current frame, so onsets begin 6400 frames apart; the spread of
    // 0 puts all three keys on one frame.
    for (int32_t s : spreads) {
        const int64_t t = r.h.frame;
        r.h.at(midi(t, 0x90, 60, 100));
        r.h.at(midi(t + s / 2, 0x90, 64, 100));
        r.h.at(midi(t + s, 0x90, 67, 100));
        // The key-ups come one block after the last key-down, so each onset is closed before the
        // next one starts.
        r.h.at(midi(t + s + 64, 0x80, 60, 0));
        r.h.at(midi(t + s + 64, 0x80, 64, 0));
        r.h.at(midi(t + s + 64, 0x80, 67, 0));
        r.h.run(t + 6400, 64);
    }
    // M = 1200 (1920 counts 1200), A = (640 + 1200 + 1200) / 3.
    EXPECT_EQ(r.part->startDelay(), 1600);
    // A is 3040 / 3 = 1013.33, truncated to 1013.
    EXPECT_EQ(r.part->stoppedStartDelay(), 1013);
    int32_t size = 0;
    // The fourth onset put all keys on one frame, so its spread reads 0 ms.
    EXPECT_STREQ(static_cast<const char*>(r.part->getProperty(42, &size)), "0 ms") << "the last onset's spread";

    Rig kept(true);
    kept.option(CP::CorrectMode, 2, 3); // Retuned: D = A, D0 = 0
    // No key-ups are sent in this loop, so the keys of each onset stay held when the next onset
    // arrives.
    for (int32_t s : spreads) {
        const int64_t t = kept.h.frame;
        kept.h.at(midi(t, 0x90, 60, 100));
        kept.h.at(midi(t + s / 2, 0x90, 64, 100));
        kept.h.at(midi(t + s, 0x90, 67, 100));
        kept.h.run(t + 6400, 64);
    }
    EXPECT_EQ(kept.part->startDelay(), 1013);
    EXPECT_EQ(kept.part->stoppedStartDelay(), 0);
}

TEST(ChordProcessor, AnOnsetCounterOfExactly5000EndsTheOnset)
{
    Rig r(true);
    r.option(CP::CorrectMode, 1, 3);
    // Blocks of 1000 frames: the counter lands exactly on 5000.
    for (int32_t onset = 0; onset < 2; ++onset) {
        r.key(0x90, 60);
        // The first key-down is one 1000-frame block ahead of the other two, which gives each
        // onset a spread of 1000.
        r.h.block(1000);
        r.key(0x90, 64);
        r.key(0x90, 67);
        for (int i = 0; i < 5; ++i)
            r.h.block(1000);
        r.key(0x80, 60);
        r.key(0x80, 64);
        r.key(0x80, 67);
    }
    // The delay is read right after a further key-down, without processing a block.
    r.key(0x90, 62);
    // 4 * 1000 / 3 is 1333 in integer division.
    EXPECT_EQ(r.part->startDelay(), 4 * 1000 / 3) << "both onsets entered the ring";
}

TEST(ChordProcessor, ScaleReceivedThroughScalSetsCreateModeAndKey)
{
    Rig r(true);
    // Eight bytes: scale index 0 (Major) and root 7 (G), as the index checks below confirm.
    const int32_t key[2] = {0, 7}; // G major
    EXPECT_TRUE(r.part->setProperty(zel::fourCC("scal"), key, 8));
    // Setting a scale switches ChordMode to index 1, Create, so a single held key is then built
    // into a chord of that key.
    EXPECT_EQ(r.part->getParameterDescriptor(CP::ChordMode)->type->getIndex(r.part->getParameter(CP::ChordMode)), 1);
    EXPECT_EQ(r.part->getParameterDescriptor(CP::Scale)->type->getIndex(r.part->getParameter(CP::Scale)), 0);
    EXPECT_EQ(r.part->getParameterDescriptor(CP::Root)->type->getIndex(r.part->getParameter(CP::Root)), 7);
    r.key(0x90, 66); // F# is degree 11 of G major: dim
    r.h.block(64);
    EXPECT_EQ(r.chordName(), "F#dim");
    // A 7-byte payload still returns true; per its message it changes nothing.
    EXPECT_TRUE(r.part->setProperty(zel::fourCC("scal"), key, 7)) << "other sizes are accepted and ignored";
}

} // namespace chordprocessor_test
