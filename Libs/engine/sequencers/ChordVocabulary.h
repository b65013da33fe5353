#pragma once
// The chord vocabulary of the chord parts: 26 chord types with their
// intervals and name suffixes, recognition of held keys, the key tables
// of the create and correct modes, and the voicing table. Every table is
// static or built once; the functions allocate nothing (audio thread).

#include <cstdint>

namespace Zel::Q2::Chords {

constexpr int32_t kTypes = 26;
constexpr int32_t kLayouts = 8;
constexpr int32_t kInversions = 3;
constexpr int32_t kVoices = 10;

// Builds the computed tables (correction, voicing); the parts call it when
// they are constructed, so the audio thread never builds them.
void prepareTables();

struct Chord {
    int32_t type = -1; // 0..25, -1 none
    int32_t root = -1; // pitch class, -1 none
};

// Intervals above the root, ascending; their count is 3 to 5.
int32_t intervalCount(int32_t type);
int32_t interval(int32_t type, int32_t i);
// "", "min", "7" …; empty for a type outside 0..25.
const char* suffix(int32_t type);
// "C" … "B"; one blank for -1 or any other value.
const char* rootName(int32_t root);
// Root name and suffix, terminated, in at most 16 bytes.
void composeName(Chord chord, char* out16);

// The first candidate of the recognition table for distinct keys (any
// order, all >= 0): the one on the bass pitch class when several match.
// Type -1 when none matches. minimumCount is the number compared with the
// entries' minimum key counts.
Chord matchTable(const int32_t* keys, int32_t count, int32_t minimumCount);

// Pitch class 0..11 is a black key.
bool isBlackKey(int32_t pitchClass);

enum Scale : int32_t { Major = 0, Minor = 1 };
// The shift that moves degree d into the scale; 0 inside it.
int32_t scaleShift(int32_t scale, int32_t degree);
// The created type for a scale degree and column a × 4 + b.
int32_t createType(int32_t scale, int32_t degree, int32_t column);

// The nearest chord of the key (scale, keyRoot) by the correction table.
Chord correct(Chord chord, int32_t scale, int32_t keyRoot);
// The correction table's entry: degree' × 256 + type'.
int32_t correctionEntry(int32_t scale, int32_t degree, int32_t type);
// The cost of candidate (type k, shift h) for the chord (degree d, type j).
int32_t correctionCost(int32_t scale, int32_t d, int32_t j, int32_t k, int32_t h);

enum Layout : int32_t { Wide, Piano, Guitar, Strings, Brass, ThreeNote, TwoNote, Octaves };
// Row of layout, type and inversion for root C: notes, 0 empty, -1 behind
// the last slot; a first value of -1 marks an inversion the layout lacks.
const int32_t* voicingRow(int32_t layout, int32_t type, int32_t inversion);

// The distance of voicing (shift, inversion) of a chord from a reference
// voicing; 1000 when it starts below bassLimit or the inversion is missing.
int32_t voiceLeadingDistance(int32_t layout, Chord chord, int32_t shift, int32_t inversion, const int32_t* reference,
                             int32_t bassLimit);

struct VoicingChoice {
    int32_t shift = 0;
    int32_t inversion = 0;
};
// The voicing nearest to the reference (10 voices, -1 none): shifts -1, 0,
// inversions 0..2 (0 only without the inversion search); strictly smaller wins.
VoicingChoice chooseVoicing(int32_t layout, Chord chord, const int32_t* reference, bool autoInversion,
                            int32_t bassLimit);

} // namespace Zel::Q2::Chords
