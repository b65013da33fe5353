/*
 * Names chords from held keys, moves chords onto a key using one of two scales, and picks note
 * voicings for several instrument layouts. Constant tables give each of the kTypes chord types its
 * name suffix, its pitch-class intervals and the rotated pitch-class sets used to recognise it.
 * Two larger tables are built on first use behind function-local statics. The correction table
 * holds, for each scale, degree and type, the cheapest replacement found with correctionCost. The
 * voicing table holds note rows per layout, type and inversion. matchTable turns keys into a
 * Chord, correct reads the correction table, and chooseVoicing scores candidate rows against a
 * reference voicing through voiceLeadingDistance.
 */
#include "ChordVocabulary.h"

#include <cstring>
#include <initializer_list>

namespace Zel::Q2::Chords {

namespace {

struct TypeInfo {
    const char* suffix;
    int8_t intervals[5];
    int8_t count;
};

// Indexed by chord type number, which every other table and function uses. The intervals are
// pitch-class offsets from the root, count says how many are used, and the unused slots are zero.
// For example, type 2 lists 0, 4, 7 and 10 and is named with the suffix "7".
constexpr TypeInfo kTypeInfo[kTypes] = {
    {"", {0, 4, 7}, 3},           {"min", {0, 3, 7}, 3},         {"7", {0, 4, 7, 10}, 4},
    {"min7", {0, 3, 7, 10}, 4},   {"6", {0, 4, 7, 9}, 4},        {"min6", {0, 3, 7, 9}, 4},
    {"maj7", {0, 4, 7, 11}, 4},   {"min(maj7)", {0, 3, 7, 11}, 4}, {"aug", {0, 4, 8}, 3},
    {"aug7", {0, 4, 8, 10}, 4},   {"(b5)", {0, 4, 6}, 3},        {"min7b5", {0, 3, 6, 10}, 4},
    {"maj7b5", {0, 4, 6, 11}, 4}, {"dim", {0, 3, 6}, 3},         {"dim7", {0, 3, 6, 9}, 4},
    {"sus4", {0, 5, 7}, 3},       {"7sus4", {0, 5, 7, 10}, 4},   {"sus2", {0, 2, 7}, 3},
    {"9", {0, 2, 4, 7, 10}, 5},   {"min9", {0, 2, 3, 7, 10}, 5}, {"(add9)", {0, 2, 4, 7}, 4},
    {"min(add9)", {0, 2, 3, 7}, 4}, {"6/9", {0, 2, 4, 7, 9}, 5}, {"min6/9", {0, 2, 3, 7, 9}, 5},
    {"maj9", {0, 2, 4, 7, 11}, 5}, {"7(b9)", {0, 1, 4, 7, 10}, 5},
};

// Indexed by root pitch class 0..11; rootName returns a single space for anything outside that
// range.
constexpr const char* kRootNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// One recognition entry: a pitch-class set relative to the smallest pitch
// class (bit p = p present) and the root offset.
struct Entry {
    uint16_t set;
    int8_t root;
};

// Builds a 12-bit mask at compile time, for example {0, 4, 7} gives bits 0, 4 and 7 set (0x91).
// Values outside 0..11 are not guarded.
constexpr uint16_t pcs(std::initializer_list<int> list)
{
    uint16_t m = 0;
    for (int p : list)
        m = uint16_t(m | (1u << p));
    return m;
}

// minimum is compared against matchTable's minimumCount and must not exceed it for the type to be
// tried. count is how many entries are in use. Type 16 needs 4 notes but lists only 3 rotations.
struct Recognition {
    int8_t minimum;
    int8_t count;
    Entry entries[5];
};

// One row per type, in kTypeInfo order; every set contains bit 0 because it is taken relative to
// the lowest sounding pitch class. For example, keys 61, 64 and 69 give pitch classes 1, 4 and 9,
// which rotate to {0, 3, 8}; type 0's second entry then yields root (8 + 1) % 12 = 9.
constexpr Recognition kRecognition[kTypes] = {
    {3, 3, {{pcs({0, 4, 7}), 0}, {pcs({0, 3, 8}), 8}, {pcs({0, 5, 9}), 5}}},
    {3, 3, {{pcs({0, 3, 7}), 0}, {pcs({0, 4, 9}), 9}, {pcs({0, 5, 8}), 5}}},
    {4, 4, {{pcs({0, 4, 7, 10}), 0}, {pcs({0, 3, 6, 8}), 8}, {pcs({0, 3, 5, 9}), 5}, {pcs({0, 2, 6, 9}), 2}}},
    {4, 4, {{pcs({0, 3, 7, 10}), 0}, {pcs({0, 4, 7, 9}), 9}, {pcs({0, 3, 5, 8}), 5}, {pcs({0, 2, 5, 9}), 2}}},
    {4, 4, {{pcs({0, 4, 7, 9}), 0}, {pcs({0, 3, 5, 8}), 8}, {pcs({0, 2, 5, 9}), 5}, {pcs({0, 3, 7, 10}), 3}}},
    {4, 4, {{pcs({0, 3, 7, 9}), 0}, {pcs({0, 4, 5, 8}), 8}, {pcs({0, 1, 4, 8}), 4}, {pcs({0, 3, 7, 11}), 3}}},
    {4, 4, {{pcs({0, 4, 7, 11}), 0}, {pcs({0, 3, 7, 8}), 8}, {pcs({0, 4, 5, 9}), 5}, {pcs({0, 1, 5, 8}), 1}}},
    {4, 4, {{pcs({0, 3, 7, 11}), 0}, {pcs({0, 4, 8, 9}), 9}, {pcs({0, 4, 5, 8}), 5}, {pcs({0, 1, 4, 8}), 1}}},
    {3, 3, {{pcs({0, 4, 8}), 0}, {pcs({0, 4, 8}), 8}, {pcs({0, 4, 8}), 4}}},
    {4, 4, {{pcs({0, 4, 8, 10}), 0}, {pcs({0, 4, 6, 8}), 8}, {pcs({0, 2, 4, 8}), 4}, {pcs({0, 2, 6, 10}), 2}}},
    {3, 3, {{pcs({0, 4, 6}), 0}, {pcs({0, 2, 8}), 8}, {pcs({0, 6, 10}), 6}}},
    {4, 4, {{pcs({0, 3, 6, 10}), 0}, {pcs({0, 3, 7, 9}), 9}, {pcs({0, 4, 6, 9}), 6}, {pcs({0, 2, 5, 8}), 2}}},
    {4, 4, {{pcs({0, 4, 6, 11}), 0}, {pcs({0, 2, 7, 8}), 8}, {pcs({0, 5, 6, 10}), 6}, {pcs({0, 1, 5, 8}), 1}}},
    {3, 3, {{pcs({0, 3, 6}), 0}, {pcs({0, 3, 9}), 9}, {pcs({0, 6, 9}), 6}}},
    {4, 4, {{pcs({0, 3, 6, 9}), 0}, {pcs({0, 3, 6, 9}), 9}, {pcs({0, 3, 6, 9}), 6}, {pcs({0, 3, 6, 9}), 3}}},
    {3, 3, {{pcs({0, 5, 7}), 0}, {pcs({0, 2, 7}), 7}, {pcs({0, 5, 10}), 5}}},
    {4, 3, {{pcs({0, 5, 7, 10}), 0}, {pcs({0, 2, 5, 7}), 7}, {pcs({0, 3, 5, 10}), 5}}},
    {3, 3, {{pcs({0, 2, 7}), 0}, {pcs({0, 5, 10}), 10}, {pcs({0, 5, 7}), 5}}},
    {5, 5,
     {{pcs({0, 2, 4, 7, 10}), 0}, {pcs({0, 2, 5, 8, 10}), 10}, {pcs({0, 3, 6, 8, 10}), 8}, {pcs({0, 3, 5, 7, 9}), 5},
      {pcs({0, 2, 4, 6, 9}), 2}}},
    {5, 5,
     {{pcs({0, 2, 3, 7, 10}), 0}, {pcs({0, 1, 5, 8, 10}), 10}, {pcs({0, 4, 7, 9, 11}), 9}, {pcs({0, 3, 5, 7, 8}), 5},
      {pcs({0, 2, 4, 5, 9}), 2}}},
    {4, 4, {{pcs({0, 2, 4, 7}), 0}, {pcs({0, 2, 5, 10}), 10}, {pcs({0, 2, 8, 10}), 8}, {pcs({0, 6, 8, 10}), 6}}},
    {4, 4, {{pcs({0, 2, 3, 7}), 0}, {pcs({0, 1, 5, 10}), 10}, {pcs({0, 4, 9, 11}), 9}, {pcs({0, 4, 7, 8}), 4}}},
    {5, 5,
     {{pcs({0, 2, 4, 7, 9}), 0}, {pcs({0, 2, 5, 7, 10}), 10}, {pcs({0, 3, 5, 8, 10}), 8}, {pcs({0, 2, 5, 7, 9}), 5},
      {pcs({0, 3, 5, 7, 10}), 3}}},
    {5, 5,
     {{pcs({0, 2, 3, 7, 9}), 0}, {pcs({0, 1, 5, 7, 10}), 10}, {pcs({0, 4, 6, 9, 11}), 9}, {pcs({0, 2, 5, 7, 8}), 5},
      {pcs({0, 3, 5, 6, 10}), 3}}},
    {5, 5,
     {{pcs({0, 2, 4, 7, 11}), 0}, {pcs({0, 2, 5, 9, 10}), 10}, {pcs({0, 3, 7, 8, 10}), 8}, {pcs({0, 4, 5, 7, 9}), 5},
      {pcs({0, 1, 3, 5, 8}), 1}}},
    {5, 5,
     {{pcs({0, 1, 4, 7, 10}), 0}, {pcs({0, 3, 6, 9, 11}), 11}, {pcs({0, 3, 6, 8, 9}), 9}, {pcs({0, 3, 5, 6, 9}), 6},
      {pcs({0, 2, 3, 6, 9}), 3}}},
};

// Row 0 or 1 is picked with scale & 1, and columns are degrees relative to the key root. A nonzero
// value marks a pitch class that correctionCost rejects. The same value is also the one-step
// degree move tried when correcting a chord on that degree.
constexpr int8_t kScaleShift[2][12] = {{0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1}};
constexpr int8_t kBlackKey[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};

// Per scale and degree: the 16 columns a × 4 + b.
constexpr int8_t kCreate[2][12][16] = {
    {{0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
     {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
     {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
     {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
     {1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3},
     {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
     {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
     {0, 0, 20, 20, 2, 18, 18, 18, 2, 18, 18, 18, 6, 6, 24, 24},
     {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
     {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
     {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
     {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14}},
    {{1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
     {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
     {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
     {0, 0, 20, 20, 0, 20, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
     {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14},
     {1, 1, 21, 21, 1, 1, 21, 21, 3, 3, 19, 19, 3, 3, 19, 19},
     {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
     {1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
     {0, 0, 20, 20, 0, 0, 20, 20, 0, 0, 20, 20, 6, 6, 24, 24},
     {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
     {0, 0, 20, 20, 0, 20, 20, 20, 2, 2, 18, 18, 6, 6, 24, 24},
     {13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14}},
};

// mod12 keeps negative inputs in range, for example -1 gives 11, which the degree and root
// arithmetic below relies on.
bool validType(int32_t type) { return type >= 0 && type < kTypes; }
int32_t mod12(int32_t v) { return ((v % 12) + 12) % 12; }

// Callers must pass a valid type; pc is compared against the used intervals only, so the zero
// padding is never matched.
bool hasInterval(int32_t type, int32_t pc)
{
    const TypeInfo& t = kTypeInfo[type];
    for (int32_t i = 0; i < t.count; ++i)
        if (t.intervals[i] == pc)
            return true;
    return false;
}

// ---- correction table, computed once ----

struct CorrectionTable {
    // Stored per scale, degree and type as the pair {corrected degree, corrected type};
    // correctionEntry packs the pair as degree * 256 + type.
    uint8_t entry[2][12][kTypes][2];

    CorrectionTable()
    {
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t d = 0; d < 12; ++d)
                for (int32_t j = 0; j < kTypes; ++j) {
                    int32_t degree = d, type = j;
                    // A chord keeps its degree and type unchanged when its own cost is 0, that is,
                    // when none of its tones lands on a nonzero kScaleShift entry. For example,
                    // scale 0, degree 0 and type 0 (0, 4, 7) all hit zero entries.
                    if (correctionCost(s, d, j, j, 0) != 0) {
                        // Ties keep the earliest type and the unshifted degree because the
                        // comparison is strict. If every candidate costs 1000000, nothing beats
                        // best and the original degree and type stay. For scale 0, degree 0 and
                        // type 1, type 0 wins at cost 11 (1 for the type change plus 10 for the
                        // missing 3) ahead of the equally priced types 15 and 17.
                        int32_t best = 1000000;
                        const int32_t shift = kScaleShift[s][d];
                        for (int32_t k = 0; k < kTypes; ++k) {
                            const int32_t candidates[2] = {0, shift};
                            for (int32_t c = 0; c < (shift != 0 ? 2 : 1); ++c) {
                                const int32_t h = candidates[c];
                                const int32_t cost = correctionCost(s, d, j, k, h);
                                if (cost < best) {
                                    best = cost;
                                    degree = mod12(d + h);
                                    type = k;
                                }
                            }
                        }
                    }
                    entry[s][d][j][0] = uint8_t(degree);
                    entry[s][d][j][1] = uint8_t(type);
                }
    }
};

// Built once on first call; prepareTables calls this early so the build cost is not paid inside a
// later lookup.
const CorrectionTable& correctionTable()
{
    static const CorrectionTable table;
    return table;
}

// ---- voicing table, generated from roles and templates ----

struct Roles {
    int32_t t = 0, f = 0, s = 0, n = 0;
    bool hasS = false, hasN = false;
};

// The roles are taken by index position. Triads fill t and f from intervals 1 and 2. Types 20 and
// 21 put their 2 into n. Other four-note types add s from interval 3, and five-note types fill n,
// t, f and s. For example, type 2 gives t = 4, f = 7, s = 10 and hasS.
Roles rolesOf(int32_t type)
{
    const TypeInfo& info = kTypeInfo[type];
    Roles r;
    const int8_t* iv = info.intervals;
    if (info.count == 3) {
        r.t = iv[1], r.f = iv[2];
    } else if (info.count == 4 && (type == 20 || type == 21)) {
        r.n = iv[1], r.t = iv[2], r.f = iv[3], r.hasN = true;
    } else if (info.count == 4) {
        r.t = iv[1], r.f = iv[2], r.s = iv[3], r.hasS = true;
    } else {
        r.n = iv[1], r.t = iv[2], r.f = iv[3], r.s = iv[4], r.hasN = r.hasS = true;
    }
    return r;
}

using Row = int32_t[kVoices];

// Zero-fills the row, copies the slots and writes -1 right after them, so the number of slots must
// stay below kVoices. Zero entries act as empty slots and -1 ends the list.
void setRow(Row& row, std::initializer_list<int32_t> slots)
{
    std::memset(row, 0, sizeof row);
    int32_t i = 0;
    for (int32_t v : slots)
        row[i++] = v;
    row[i] = -1;
}

// A row whose first entry is -1 counts as absent; voiceLeadingDistance scores such a row 1000.
void missing(Row& row)
{
    std::memset(row, 0, sizeof row);
    row[0] = -1;
}

// Entries are pitches built on offsets 36, 48, 60, 72 and 84 plus role intervals;
// voiceLeadingDistance later adds the chord root. The orS and orN helpers give a fallback, often 0
// for an empty slot, when the type lacks that role. Any inversion not set below stays missing. For
// example, Brass with type 0 gives {43, 0, 48, 0, 52, -1}.
void buildRows(int32_t layout, int32_t type, Row (&rows)[kInversions])
{
    const Roles r = rolesOf(type);
    const int32_t T = r.t, F = r.f, S = r.s, N = r.n;
    auto orS = [&](int32_t x, int32_t y) { return r.hasS ? x + S : y; };
    auto orN = [&](int32_t x, int32_t y) { return r.hasN ? x + N : y; };
    for (Row& row : rows)
        missing(row);
    switch (layout) {
    case Wide: {
        const int32_t u = r.hasN && r.hasS ? 72 + N : 72 + T;
        const int32_t v = r.hasS ? 72 + S : (r.hasN ? 84 + N : 84);
        setRow(rows[0], {36, 36 + F, 48 + T, 60, 60 + F, u, v});
        setRow(rows[1], {36, 36 + F, 48 + T, 60 + T, 72, orS(72, 72 + F), orN(84, 84 + T)});
        setRow(rows[2], {36, 36 + F, 48 + T, 60 + F, u, v, 84 + F});
        break;
    }
    case Piano:
        if (r.hasN && r.hasS) {
            setRow(rows[0], {36, 36 + F, 48 + T, 48 + F, 48 + S, 60, 60 + N});
        } else if (r.hasN) {
            setRow(rows[0], {36, 36 + F, 48 + T, 48 + F, 60, 60 + N, 60 + T});
            setRow(rows[1], {36, 36 + F, 48 + T, 60 + T, 60 + F, 72, 72 + N});
            setRow(rows[2], {36, 36 + F, 48 + T, 60, 60 + N, 60 + T, 60 + F});
        } else {
            setRow(rows[0], {36, 36 + F, 48 + T, 48 + F, orS(48, 0), 60, 60 + T});
            setRow(rows[1], {36, 36 + F, 48 + T, 60 + T, 60 + F, orS(60, 0), 72});
            setRow(rows[2], {36, 36 + F, 48 + T, orS(48, 0), 60, 60 + T, 60 + F});
        }
        break;
    case Guitar:
        setRow(rows[0], {36, 36 + F, orS(36, 48), 48 + T, 48 + F, orN(60, 60)});
        if (!r.hasN)
            setRow(rows[1], {0, 48, 48 + F, orS(48, 60), 60 + T, 60 + F});
        break;
    case Strings:
        setRow(rows[0], {36, 36 + F, orS(36, 0), orN(48, 0), 48 + T});
        setRow(rows[1], {36 + F, orN(48, 0), 48 + T, orS(48, 0), 60});
        setRow(rows[2], {48 + T, 60, orN(60, 0), 60 + F, orS(60, 0)});
        break;
    case Brass:
        setRow(rows[0], {36 + F, orS(36, 0), 48, orN(48, 0), 48 + T});
        break;
    case ThreeNote: {
        // Type 9 keeps this default even though it has s. Types 11, 12 and 14 put interval 2
        // rather than interval 1 on top.
        int32_t a = 48 + F, b = 60 + T; // triads and "aug7"
        if (r.hasN && r.hasS)
            a = 48 + N, b = 48 + S;
        else if (r.hasN)
            a = 48 + T, b = 60 + N;
        else if (r.hasS && type != 9)
            a = 48 + S, b = (type == 11 || type == 12 || type == 14) ? 60 + F : 60 + T;
        setRow(rows[0], {36, a, b});
        break;
    }
    case TwoNote: {
        // Chooses the second note by type number ranges: four-note sevenths and types 22 to 24 use
        // s, types 15 to 17 use t, and the n-bearing types use n. All other types keep f.
        int32_t second = 36 + F;
        if ((type >= 2 && type <= 7) || (type >= 22 && type <= 24))
            second = 36 + S;
        else if (type >= 15 && type <= 17)
            second = 36 + T;
        else if ((type >= 18 && type <= 21) || type == 25)
            second = 36 + N;
        setRow(rows[0], {36, second});
        break;
    }
    default:
        setRow(rows[0], {36, 48, 60});
        break;
    }
}

// Fills every layout, type and inversion at construction; rows the layout does not define stay
// missing.
struct VoicingTable {
    Row rows[kLayouts][kTypes][kInversions];
    VoicingTable()
    {
        for (int32_t l = 0; l < kLayouts; ++l)
            for (int32_t t = 0; t < kTypes; ++t)
                buildRows(l, t, rows[l][t]);
    }
};

const VoicingTable& voicingTable()
{
    static const VoicingTable table;
    return table;
}

// Returned for any out-of-range lookup; the remaining entries are zero-initialised.
constexpr int32_t kMissingRow[kVoices] = {-1};

// Removes zeros up to the first negative entry; of two zeros in a row
// only the first goes (the scan resumes behind the moved-up entry).
void removeZeros(int32_t (&list)[kVoices])
{
    for (int32_t p = 0; p < kVoices && list[p] >= 0; ++p)
        if (list[p] == 0) {
            for (int32_t q = p; q + 1 < kVoices; ++q)
                list[q] = list[q + 1];
            list[kVoices - 1] = 0;
        }
}

// Counts positive entries before the -1 terminator; empty zero slots are not counted.
int32_t notesAbove0(const int32_t (&list)[kVoices])
{
    int32_t n = 0;
    for (int32_t p = 0; p < kVoices && list[p] >= 0; ++p)
        n += list[p] > 0;
    return n;
}

} // namespace

void prepareTables()
{
    correctionTable();
    voicingTable();
}

// These accessors return 0 or an empty name for invalid types instead of indexing out of range.
int32_t intervalCount(int32_t type) { return validType(type) ? kTypeInfo[type].count : 0; }
int32_t interval(int32_t type, int32_t i) { return validType(type) && i >= 0 && i < 5 ? kTypeInfo[type].intervals[i] : 0; }
const char* suffix(int32_t type) { return validType(type) ? kTypeInfo[type].suffix : ""; }
const char* rootName(int32_t root) { return root >= 0 && root < 12 ? kRootNames[root] : " "; }

// out16 must hold 16 bytes. The longest result, a two-letter root plus "min(maj7)", is 11
// characters, so the zero fill also supplies the terminator.
void composeName(Chord chord, char* out16)
{
    std::memset(out16, 0, 16);
    const char* r = rootName(chord.root);
    const size_t a = std::strlen(r);
    std::memcpy(out16, r, a);
    const char* s = suffix(chord.type);
    std::memcpy(out16 + a, s, std::strlen(s));
}

// Builds a pitch-class mask relative to the lowest pitch class and searches the types in table
// order. A rotation whose root equals the lowest key's pitch class returns at once. Otherwise the
// first match is kept, or an empty Chord if nothing matched. For example, keys 60, 64, 67 and 69
// first match type 3 with root 9, then return type 4 with root 0 because the bass is C. Keys 57,
// 60, 64 and 67 return type 3 with root 9 right away.
Chord matchTable(const int32_t* keys, int32_t count, int32_t minimumCount)
{
    if (count <= 0)
        return {};
    int32_t low = 12, bass = keys[0];
    for (int32_t i = 0; i < count; ++i) {
        low = keys[i] % 12 < low ? keys[i] % 12 : low;
        bass = keys[i] < bass ? keys[i] : bass;
    }
    uint16_t mask = 0;
    for (int32_t i = 0; i < count; ++i)
        mask = uint16_t(mask | (1u << (keys[i] % 12 - low)));
    Chord first;
    for (int32_t t = 0; t < kTypes; ++t) {
        const Recognition& r = kRecognition[t];
        if (r.minimum > minimumCount)
            continue;
        for (int32_t e = 0; e < r.count; ++e) {
            if (r.entries[e].set != mask)
                continue;
            const Chord c{t, (r.entries[e].root + low) % 12};
            if (c.root == bass % 12)
                return c;
            if (first.type < 0)
                first = c;
        }
    }
    return first;
}

bool isBlackKey(int32_t pitchClass) { return kBlackKey[mod12(pitchClass)] != 0; }
int32_t scaleShift(int32_t scale, int32_t degree) { return kScaleShift[scale & 1][mod12(degree)]; }

// Both scale and column are masked, so any input indexes inside kCreate; the result is a type
// number.
int32_t createType(int32_t scale, int32_t degree, int32_t column)
{
    return kCreate[scale & 1][mod12(degree)][column & 15];
}

// A candidate type k on degree d + h is rejected with 1000000 if any of its tones hits a nonzero
// kScaleShift entry. Otherwise the cost adds 20 for moving the root, 1 for changing the type, 100
// for gaining notes or 50 for losing them, and 10 for each of j's intervals, offset by h, that k
// lacks.
int32_t correctionCost(int32_t scale, int32_t d, int32_t j, int32_t k, int32_t h)
{
    const TypeInfo& tk = kTypeInfo[k];
    const TypeInfo& tj = kTypeInfo[j];
    for (int32_t i = 0; i < tk.count; ++i)
        if (kScaleShift[scale & 1][mod12(d + h + tk.intervals[i])] != 0)
            return 1000000;
    int32_t cost = (h != 0 ? 20 : 0) + (k != j ? 1 : 0);
    if (tj.count < tk.count)
        cost += 100;
    else if (tj.count > tk.count)
        cost += 50;
    for (int32_t a = 0; a < tj.count; ++a)
        if (!hasInterval(k, mod12(h + tj.intervals[a])))
            cost += 10;
    return cost;
}

int32_t correctionEntry(int32_t scale, int32_t degree, int32_t type)
{
    const uint8_t* e = correctionTable().entry[scale & 1][mod12(degree)][type];
    return e[0] * 256 + e[1];
}

// Chords with an invalid type or a negative root pass through unchanged. Otherwise the root is
// taken relative to keyRoot, looked up, and moved back to the key, so a corrected degree of 7 in
// key 2 yields root 9.
Chord correct(Chord chord, int32_t scale, int32_t keyRoot)
{
    if (!validType(chord.type) || chord.root < 0)
        return chord;
    const int32_t d = mod12(chord.root - keyRoot);
    const uint8_t* e = correctionTable().entry[scale & 1][d][chord.type];
    return {e[1], mod12(e[0] + keyRoot)};
}

const int32_t* voicingRow(int32_t layout, int32_t type, int32_t inversion)
{
    if (layout < 0 || layout >= kLayouts || !validType(type) || inversion < 0 || inversion >= kInversions)
        return kMissingRow;
    return voicingTable().rows[layout][type][inversion];
}

// Rows hold offsets, so the chord root plus 12 * shift is added to each positive entry while 0 and
// -1 are kept. Missing rows and basses below bassLimit score 1000. When both lists hold the same
// number of notes, empty slots are squeezed out so the notes line up. The result is the absolute
// value of the net signed movement of the voices that differ between inversions, so upward and
// downward moves cancel each other.
int32_t voiceLeadingDistance(int32_t layout, Chord chord, int32_t shift, int32_t inversion, const int32_t* reference,
                             int32_t bassLimit)
{
    const int32_t* rows[kInversions] = {voicingRow(layout, chord.type, 0), voicingRow(layout, chord.type, 1),
                                        voicingRow(layout, chord.type, 2)};
    const int32_t* row = rows[inversion < 0 || inversion >= kInversions ? 0 : inversion];
    const int32_t base = chord.root + 12 * shift;
    bool moves[kVoices];
    int32_t fresh[kVoices], ref[kVoices];
    for (int32_t v = 0; v < kVoices; ++v) {
        // A voice whose entry is the same in all three inversion rows is left out of the sum.
        moves[v] = !(rows[0][v] == rows[1][v] && rows[1][v] == rows[2][v]);
        fresh[v] = row[v] > 0 ? row[v] + base : row[v];
        ref[v] = reference[v];
    }
    if (fresh[0] < 0)
        return 1000;
    const int32_t bass = row[0] >= 1 ? fresh[0] : fresh[1];
    if (bass < bassLimit)
        return 1000;
    if (notesAbove0(fresh) == notesAbove0(ref)) {
        removeZeros(fresh);
        removeZeros(ref);
    }
    int32_t sum = 0;
    for (int32_t p = 0; p < kVoices && fresh[p] >= 0; ++p)
        if (moves[p] && fresh[p] != 0 && ref[p] > 0)
            sum += fresh[p] - ref[p];
    return sum < 0 ? -sum : sum;
}

// With no non-negative reference entry, the VoicingChoice defaults are returned. Candidates run
// from shift -1 to 0 and, when autoInversion is set, over every inversion. The strict comparison
// keeps the earliest of equal scores. Because 1000 is below the starting 100000, shift -1 with
// inversion 0 is chosen even when every candidate is rejected.
VoicingChoice chooseVoicing(int32_t layout, Chord chord, const int32_t* reference, bool autoInversion,
                            int32_t bassLimit)
{
    VoicingChoice best;
    bool hasReference = false;
    for (int32_t v = 0; v < kVoices; ++v)
        hasReference = hasReference || reference[v] >= 0;
    if (!hasReference)
        return best;
    int32_t bestDistance = 100000;
    for (int32_t shift = -1; shift <= 0; ++shift)
        for (int32_t inversion = 0; inversion < (autoInversion ? kInversions : 1); ++inversion) {
            const int32_t d = voiceLeadingDistance(layout, chord, shift, inversion, reference, bassLimit);
            if (d < bestDistance) {
                bestDistance = d;
                best = {shift, inversion};
            }
        }
    return best;
}

} // namespace Zel::Q2::Chords
