#include "ChordDetection.h"
#include "ChordVocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chordvocabulary_test {

using namespace Zel::Q2;
using Chords::Chord;

namespace {

std::string nameOf(Chord c)
{
    char text[16];
    Chords::composeName(c, text);
    return text;
}

std::vector<int32_t> row(int32_t layout, int32_t type, int32_t inversion)
{
    const int32_t* r = Chords::voicingRow(layout, type, inversion);
    std::vector<int32_t> out;
    for (int32_t v = 0; v < Chords::kVoices && r[v] >= 0; ++v)
        out.push_back(r[v]);
    return out;
}

} // namespace

TEST(ChordVocabulary, RecognitionOfHeldKeys)
{
    struct Case {
        std::vector<int32_t> keys;
        const char* name;
    };
    const Case cases[] = {
        {{60, 64, 67}, "C"},
        {{64, 67, 72}, "C"},            // relative to the smallest pitch class, not the lowest key
        {{57, 60, 64}, "Amin"},         // entry {0,4,9} -> 9
        {{64, 68, 72}, "Eaug"},         // three equal entries: the one on the bass
        {{60, 64, 67, 70}, "C7"},
        {{62, 64}, "E7"},               // two keys a tone apart, white lower key
        {{61, 63}, "D#min"},            // black lower key
        {{60, 61, 62}, "Dmin7"},        // three adjacent semitones: min7 on the highest
        {{60, 67}, "C"},                // no entry: major on the lowest
        {{55, 60, 64, 67, 70, 62}, "C9"},
        {{}, " "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameOf(ChordDetection::detect(c.keys.data(), int32_t(c.keys.size()))), c.name) << c.name;
    // Entries whose minimum key count exceeds the keys held do not match.
    const int32_t two[2] = {60, 64};
    EXPECT_EQ(Chords::matchTable(two, 2, 2).type, -1);
}

TEST(ChordVocabulary, TypesWithEveryRotationListedAreRecognisedOnEveryRoot)
{
    // The table is used as listed: for types 5, 12, 16, 20, 21 and 25 some
    // roots give a set that only another type's entry (or none) lists.
    for (int32_t type = 0; type < Chords::kTypes; ++type) {
        if (type == 5 || type == 12 || type == 16 || type == 20 || type == 21 || type == 25)
            continue;
        for (int32_t root = 0; root < 12; ++root) {
            std::vector<int32_t> keys;
            for (int32_t i = 0; i < Chords::intervalCount(type); ++i)
                keys.push_back(48 + root + Chords::interval(type, i));
            const Chord c = Chords::matchTable(keys.data(), int32_t(keys.size()), int32_t(keys.size()));
            EXPECT_EQ(c.root, root) << "type " << type;
            EXPECT_EQ(c.type, type) << "root " << root;
        }
    }
    // D#min6 (D# F# A# C) is listed only as C min7b5.
    const int32_t keys[4] = {48 + 3, 48 + 6, 48 + 10, 48 + 12};
    EXPECT_EQ(nameOf(Chords::matchTable(keys, 4, 4)), "Cmin7b5");
}

TEST(ChordVocabulary, CreateAndCorrectInAKey)
{
    // Create in C major, "Add 7th or 6th" Many (a = 3), "Add 9th" Never (b = 0).
    EXPECT_EQ(nameOf({Chords::createType(Chords::Major, 7, 3 * 4 + 0), 7}), "Gmaj7");
    EXPECT_EQ(Chords::createType(Chords::Major, 1, 3 * 4), 14);
    EXPECT_EQ(Chords::createType(Chords::Major, 1, 0 * 4), 13);
    EXPECT_EQ(Chords::createType(Chords::Major, 1, 1 * 4 + 3), 13);
    EXPECT_EQ(Chords::createType(Chords::Minor, 10, 2 * 4 + 2), 18);
    // Detect/Correct in C major: F# major (from F#3 C#4) becomes G sus4.
    EXPECT_EQ(nameOf(Chords::correct({0, 6}, Chords::Major, 0)), "Gsus4");
    // Chords inside the scale stay.
    EXPECT_EQ(nameOf(Chords::correct({1, 9}, Chords::Major, 0)), "Amin");
    EXPECT_EQ(nameOf(Chords::correct({2, 7}, Chords::Major, 0)), "G7");
    // In A minor the same table is read relative to the key root.
    EXPECT_EQ(nameOf(Chords::correct({0, 11}, Chords::Minor, 9)), nameOf(Chords::correct({0, 2}, Chords::Minor, 0)).replace(0, 1, "B"));
}

TEST(ChordVocabulary, CorrectionKeepsACandidateOnlyOnAStrictlyLowerCost)
{
    // Every entry is the first minimum in the order (k, 0), (k, shift), k = 0 … 25.
    for (int32_t s = 0; s < 2; ++s)
        for (int32_t d = 0; d < 12; ++d)
            for (int32_t j = 0; j < Chords::kTypes; ++j) {
                const int32_t e = Chords::correctionEntry(s, d, j);
                const int32_t degree = e / 256, type = e % 256;
                if (Chords::correctionCost(s, d, j, j, 0) == 0) {
                    EXPECT_EQ(e, d * 256 + j);
                    continue;
                }
                const int32_t shift = Chords::scaleShift(s, d);
                int32_t best = 1000000, bestDegree = d, bestType = j;
                for (int32_t k = 0; k < Chords::kTypes; ++k)
                    for (int32_t h : {0, shift}) {
                        const int32_t c = Chords::correctionCost(s, d, j, k, h);
                        if (c < best)
                            best = c, bestDegree = (d + h + 12) % 12, bestType = k;
                        if (shift == 0)
                            break;
                    }
                EXPECT_EQ(degree, bestDegree) << s << " " << d << " " << j;
                EXPECT_EQ(type, bestType) << s << " " << d << " " << j;
            }
    // Spot cells: a tie between (0, 0) and a later type keeps type 0.
    EXPECT_EQ(Chords::correctionCost(0, 6, 0, 0, 0), 1000000);
    EXPECT_EQ(Chords::correctionCost(0, 6, 0, 15, 1), 41);
    EXPECT_EQ(Chords::correctionCost(0, 6, 0, 0, 1), 50);
    EXPECT_EQ(Chords::correctionEntry(0, 6, 0), 7 * 256 + 15);
}

TEST(ChordVocabulary, VoicingRowsFollowRolesAndTemplates)
{
    using V = std::vector<int32_t>;
    EXPECT_EQ(row(Chords::Wide, 0, 0), (V{36, 43, 52, 60, 67, 76, 84}));
    EXPECT_EQ(row(Chords::Wide, 2, 1), (V{36, 43, 52, 64, 72, 82, 88}));
    EXPECT_EQ(row(Chords::Piano, 0, 0), (V{36, 43, 52, 55, 0, 60, 64}));
    EXPECT_EQ(row(Chords::Guitar, 1, 1), (V{0, 48, 55, 60, 63, 67}));
    EXPECT_EQ(row(Chords::Strings, 18, 2), (V{52, 60, 62, 67, 70}));
    EXPECT_EQ(row(Chords::Brass, 0, 0), (V{43, 0, 48, 0, 52}));
    EXPECT_EQ(row(Chords::ThreeNote, 2, 0), (V{36, 58, 64}));
    EXPECT_EQ(row(Chords::TwoNote, 15, 0), (V{36, 41}));
    // Missing inversions start with -1; a row ends with -1 and zeros.
    EXPECT_TRUE(row(Chords::Piano, 18, 1).empty());
    EXPECT_TRUE(row(Chords::Guitar, 20, 1).empty());
    EXPECT_TRUE(row(Chords::Octaves, 0, 2).empty());
    const int32_t* wide = Chords::voicingRow(Chords::Wide, 0, 0);
    EXPECT_EQ(wide[7], -1);
    EXPECT_EQ(wide[8], 0);
    EXPECT_EQ(wide[9], 0);
}

TEST(ChordVocabulary, VoiceLeadingPicksTheNearestVoicing)
{
    const int32_t none[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    Chords::VoicingChoice c = Chords::chooseVoicing(Chords::Wide, {0, 7}, none, true, 28);
    EXPECT_EQ(c.shift, 0);
    EXPECT_EQ(c.inversion, 0) << "no reference: shift 0, inversion 0";

    // Reference: C major, Wide inversion 1; G major is nearest one octave down.
    int32_t reference[10] = {};
    const int32_t* c1 = Chords::voicingRow(Chords::Wide, 0, 1);
    for (int32_t v = 0; v < 10; ++v)
        reference[v] = c1[v] > 0 ? c1[v] : 0;
    int32_t best = 100000;
    Chords::VoicingChoice expected;
    for (int32_t s = -1; s <= 0; ++s)
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t d = Chords::voiceLeadingDistance(Chords::Wide, {0, 7}, s, i, reference, 28);
            if (d < best)
                best = d, expected = {s, i};
        }
    c = Chords::chooseVoicing(Chords::Wide, {0, 7}, reference, true, 28);
    EXPECT_EQ(c.shift, expected.shift);
    EXPECT_EQ(c.inversion, expected.inversion);
    EXPECT_EQ(Chords::voiceLeadingDistance(Chords::Wide, {0, 0}, 0, 1, reference, 28), 0);
    // Off: only the shift is chosen.
    c = Chords::chooseVoicing(Chords::Wide, {0, 7}, reference, false, 28);
    EXPECT_EQ(c.inversion, 0);
    EXPECT_EQ(c.shift, Chords::voiceLeadingDistance(Chords::Wide, {0, 7}, -1, 0, reference, 28) <
                               Chords::voiceLeadingDistance(Chords::Wide, {0, 7}, 0, 0, reference, 28)
                           ? -1
                           : 0);
    // A bass below the lowest bass key rejects the candidate; so does a missing inversion.
    EXPECT_EQ(Chords::voiceLeadingDistance(Chords::Wide, {0, 0}, -1, 0, reference, 28), 1000);
    EXPECT_EQ(Chords::voiceLeadingDistance(Chords::Wide, {0, 0}, 0, 0, reference, 37), 1000);
    EXPECT_EQ(Chords::voiceLeadingDistance(Chords::Piano, {18, 0}, 0, 1, reference, 28), 1000);
    // Guitar inversion 1 starts with an empty slot: the second voice is the bass.
    EXPECT_NE(Chords::voiceLeadingDistance(Chords::Guitar, {1, 0}, -1, 1, reference, 36), 1000);
    EXPECT_EQ(Chords::voiceLeadingDistance(Chords::Guitar, {1, 0}, -1, 1, reference, 37), 1000);
}

TEST(ChordVocabulary, ZeroRemovalDropsOnlyTheFirstOfTwoZerosInARow)
{
    // Both lists hold four notes, so zeros are removed before the sum.
    const int32_t reference[10] = {40, 0, 0, 50, 60, 70, 0, 0, 0, 0};
    // Strings "7" inversion 0: 36 43 46 0 52 -> 36 43 46 52 after removal;
    // reference 40 0 0 50 60 70 -> 40 0 50 60 70 (the second zero stays).
    // Voices that move in Strings: 0 (36, 43, 52), 1 (43, 0, 60), 2, 3, 4.
    // Sum over positions with new != 0 and reference > 0: (36 - 40) + (46 - 50) + (52 - 60) = -16.
    EXPECT_EQ(Chords::voiceLeadingDistance(Chords::Strings, {2, 0}, 0, 0, reference, 28), 16);
}

TEST(ChordVocabulary, NamesAndChordText)
{
    EXPECT_EQ(nameOf({25, 10}), "A#7(b9)");
    EXPECT_EQ(nameOf({-1, -1}), " ");
    char text[16];
    ChordDetection::composeText({0, 0}, text);
    EXPECT_EQ(std::string(text), "C         ");
    ChordDetection::composeText({7, 1}, text);
    EXPECT_EQ(std::string(text), "C#min(maj7)");
    ChordDetection::composeText({3, 2}, text);
    EXPECT_EQ(std::string(text), "Dmin7     ");
    ChordDetection::composeText({-1, -1}, text);
    EXPECT_EQ(std::string(text), "          ");
}

TEST(ChordVocabulary, PhraseKeysMoveOntoTheChord)
{
    struct Case {
        int32_t key;
        Chord chord;
        int32_t expected;
    };
    const Case cases[] = {
        {64, {1, 9}, 60},  // E4 over A minor: octave 5, (3 + 9) mod 12
        {60, {0, 7}, 67},
        {66, {2, 2}, 68},  // F# in a 7th chord on D: (6 + 2) mod 12 in octave 5
        {123, {1, 9}, 123}, // above 119 stays
        {64, {-1, -1}, 64}, // no chord: unmoved
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChordDetection::mapKeyToChord(c.key, c.chord), c.expected) << c.key;
}

} // namespace chordvocabulary_test
