/*
 * Builds a new phrase that resembles a base phrase, then scatters the notes' sound fields. The
 * constructor reduces each rhythm row to a density and a mean length and each contour to a
 * movement and a range. These use the same scales as the figures chooseRhythm and chooseContour
 * take from the base, so rows can be ranked by squared distance. regenerate builds two candidates,
 * mixes them, moves them into the base's key, repeats their openings, mixes the result into the
 * base and cuts it to the base's length. run copies the base, regenerates when phrase is set, then
 * applies the switches with depth.
 */
#include "PianoRollGenerator.h"

#include "PianoRollEdit.h"
#include "PhraseRandomizeTables.h"
#include "base/GaussianRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Zel::Q2 {

namespace PR = PianoRoll;

namespace {

namespace tables = phrase_randomize;

// The rhythm rows and pitch contours are those of the phrase randomizer.
static_assert(sizeof tables::kRhythm / sizeof tables::kRhythm[0] == PianoRollGenerator::kRhythms);
static_assert(sizeof tables::kMelody / sizeof tables::kMelody[0] == PianoRollGenerator::kContours);

int32_t pairsOf(int32_t row)
{
    const int32_t n = tables::kRhythm[row].count;
    // The table's count is clamped into 0..kPairs, so a negative count gives no pairs and a larger
    // one is read only up to kPairs.
    return n < 0 ? 0 : n > PianoRollGenerator::kPairs ? PianoRollGenerator::kPairs : n;
}
const tables::Onset& pairAt(int32_t row, int32_t i) { return tables::kRhythm[row].onsets[i]; }
int32_t contourKey(int32_t row, int32_t sixteenth) { return tables::kMelody[row][sixteenth]; }

// Divides the draw by 32767, so a draw of 32767 gives 1 and a draw of 0 gives 0.
float unitDraw(zel::Random15& random) { return float(random.next()) / 32767.0f; }

// Indices 0..n-1 by ascending distance, the lower index first on ties; answers the one at `rank`.
template <int N>
int32_t atRank(const float (&distance)[N], int32_t rank)
{
    int32_t order[N];
    for (int32_t i = 0; i < N; ++i)
        order[i] = i;
    std::stable_sort(order, order + N, [&](int32_t a, int32_t b) { return distance[a] < distance[b]; });
    // Out-of-range ranks are clamped, so a rank below 0 picks the nearest entry and one past the
    // end the farthest; with distances {0.3, 0.1, 0.1} the order is 1, 2, 0 and rank 1 answers 2.
    return order[rank < 0 ? 0 : rank >= N ? N - 1 : rank];
}

// A value of 0..1 moved by r × depth towards 1 (r >= 0) or towards 0.
float scatter(float v, float depth, zel::Random15& random)
{
    const float r = 2.0f * unitDraw(random) - 1.0f;
    // For v 0.5 and depth 0.5, r 0.5 gives 0.625 and r -0.5 gives 0.375; with v in 0..1 and depth
    // at most 1 the result stays in 0..1.
    return r >= 0.0f ? v + r * depth * (1.0f - v) : v * (1.0f + r * depth);
}

// The second modulo lifts negative remainders, so key -1 gives class 11.
int32_t pitchClass(int32_t key) { return (key % 12 + 12) % 12; }

// Histogram tonic (the lower class on equal counts) and lowest key (127 when empty).
void tonicOf(const PianoRollPhrase& p, int32_t& tonic, int32_t& lowest)
{
    int32_t counts[12] = {};
    lowest = 127;
    for (int32_t i = 0; i < p.noteCount; ++i) {
        ++counts[pitchClass(p.notes[i].key)];
        lowest = p.notes[i].key < lowest ? p.notes[i].key : lowest;
    }
    tonic = 0;
    // The strict comparison keeps the lower class on equal counts; an empty phrase gives tonic 0.
    for (int32_t c = 1; c < 12; ++c)
        tonic = counts[c] > counts[tonic] ? c : tonic;
}

} // namespace

PianoRollGenerator::PianoRollGenerator()
{
    for (int32_t a = 0; a < kRhythms; ++a) {
        const int32_t n = pairsOf(a);
        float sum = 0.0f;
        for (int32_t i = 0; i < n; ++i)
            sum += pairAt(a, i).length;
        // Pairs per sixteenth of a 4-beat bar, the scale of chooseRhythm's notes per sixteenth of
        // the base: a row of 4 pairs gives 0.25.
        density[a] = float(n) * 0.0625f;
        meanLength[a] = n > 0 ? sum / float(n) * 0.5f : 0.0f;
    }
    for (int32_t b = 0; b < kContours; ++b) {
        int32_t steps = 0, largest = 0, smallest = 127;
        for (int32_t k = 0; k < 16; ++k) {
            if (k > 0)
                steps += std::abs(contourKey(b, k) - contourKey(b, k - 1));
            largest = std::max(largest, contourKey(b, k));
            smallest = std::min(smallest, contourKey(b, k));
        }
        // The step total is divided by 180, that is by the 15 steps of a 16-key contour and by 12,
        // as chooseContour divides its mean step by 12; range is divided by 15 there too. Steps
        // totalling 36 give 0.2.
        movement[b] = float(steps) * 0.0055555557f;
        range[b] = float(largest - smallest) * 0.06666667f;
    }
}

void PianoRollGenerator::setDepth(float value)
{
    // depth is clamped to 0..1, but step comes from the unclamped value: below 0.33 gives 0.1,
    // below 0.66 gives 0.5, otherwise 1.
    depth = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    step = value < 0.33f ? 0.1f : value < 0.66f ? 0.5f : 1.0f;
}

int32_t PianoRollGenerator::chooseRhythm(const PianoRollPhrase& base, float x, zel::Random15& random) const
{
    int32_t before = 0;
    float sum = 0.0f;
    for (int32_t i = 0; i < base.noteCount; ++i) {
        before += base.notes[i].start < base.length ? 1 : 0;
        sum += base.notes[i].length;
    }
    // Eight notes starting inside an 8-beat phrase give d 0.25, nearest to rows of 4 pairs; an
    // empty phrase gives d 0 and m 1.
    const float d = base.length > 0.0f ? float(before) / (4.0f * base.length) : 0.0f;
    const float m = base.noteCount > 0 ? sum / float(base.noteCount) * 0.5f : 1.0f;
    float distance[kRhythms];
    for (int32_t a = 0; a < kRhythms; ++a)
        distance[a] = (d - density[a]) * (d - density[a]) + (m - meanLength[a]) * (m - meanLength[a]);
    // The rank grows with x, so x 0 always picks the nearest row and large ranks are clamped to
    // the farthest.
    return atRank(distance, int32_t(gaussianRandom(random) * x * float(kRhythms)));
}

int32_t PianoRollGenerator::chooseContour(const PianoRollPhrase& base, float x, zel::Random15& random) const
{
    int32_t largest = 0, smallest = 127, steps = 0;
    for (int32_t i = 0; i < base.noteCount; ++i) {
        largest = std::max(largest, base.notes[i].key);
        smallest = std::min(smallest, base.notes[i].key);
        if (i > 0)
            steps += std::abs(base.notes[i].key - base.notes[i - 1].key);
    }
    const float r = float(largest - smallest) / 15.0f;
    const float m = base.noteCount >= 2 ? float(steps) / float(base.noteCount - 1) / 12.0f : 1.0f;
    float distance[kContours];
    for (int32_t b = 0; b < kContours; ++b)
        distance[b] = (r - range[b]) * (r - range[b]) + (m - movement[b]) * (m - movement[b]);
    return atRank(distance, int32_t(float(random.next()) * x * float(kContours) / 32767.0f));
}

void PianoRollGenerator::build(int32_t rhythm, int32_t contour, const PianoRollPhrase& base, PianoRollPhrase& out,
                               float grid) const
{
    out = PianoRollPhrase{};
    out.length = 4.0f;
    int32_t offGrid = 0;
    for (int32_t i = 0; i < base.noteCount; ++i)
        offGrid += std::fmod(base.notes[i].start, 0.125f) > 0.0f ? 1 : -1;
    // When starts off the 0.125-beat grid outnumber those on it, starts and lengths round to
    // thirds of a beat: 0.25 gives floor(1.25) / 3 = 0.333. A tie rounds nothing, and a negative
    // start counts as on-grid.
    auto snap = [&](float v) { return offGrid > 0 ? std::floor(3.0f * v + 0.50000995f) * 0.33333334f : v; };
    const int32_t n = pairsOf(rhythm);
    for (int32_t i = 0; i < n && out.noteCount < PianoRollPhrase::kMaxNotes; ++i) {
        PianoRollNote note = PR::noteTemplate(grid);
        note.start = snap(pairAt(rhythm, i).start);
        note.length = snap(pairAt(rhythm, i).length);
        // The start's place inside a 4-beat bar picks the contour key: start 6.6 gives 2.6 beats,
        // sixteenth 10.
        const int32_t sixteenth = std::clamp(int32_t(std::fmod(note.start, 4.0f) * 4.0f), 0, 15);
        note.key = contourKey(contour, sixteenth);
        out.notes[out.noteCount++] = note;
    }
}

void PianoRollGenerator::mix(const PianoRollPhrase& first, const PianoRollPhrase& other, float p,
                             PianoRollPhrase& out, zel::Random15& random, float grid)
{
    PianoRollPhrase mixed;
    mixed.length = 4.0f;
    for (int32_t j = 0; j < first.noteCount; ++j) {
        PianoRollNote note = first.notes[j];
        // The draw is taken even when other is empty. A note is replaced when p exceeds it, taken
        // cyclically from other, and a note borrowed past other's count moves 4 beats later.
        if (p > unitDraw(random) && other.noteCount > 0) {
            note = other.notes[j % other.noteCount];
            if (j >= other.noteCount)
                note.start += 4.0f;
        }
        PR::addNote(mixed, note, grid);
    }
    // removeOverlaps answers the note's new index, so the loop goes on from where that note moved.
    for (int32_t i = 0; i < mixed.noteCount; ++i)
        i = PR::removeOverlaps(mixed, i, grid);
    out = mixed;
}

void PianoRollGenerator::cutAt(PianoRollPhrase& p, float end)
{
    for (int32_t i = 0; i < p.noteCount; ++i) {
        // Relies on sorted starts: the first note at or after end and every one after it are
        // cleared. A last note at 3.5 of length 1 cut at 4 keeps 0.5.
        if (p.notes[i].start < end)
            continue;
        for (int32_t j = i; j < p.noteCount; ++j)
            p.notes[j] = PianoRollNote{};
        p.noteCount = i;
        break;
    }
    if (p.noteCount > 0) {
        PianoRollNote& last = p.notes[p.noteCount - 1];
        if (last.start + last.length > end)
            last.length = end - last.start;
    }
}

void PianoRollGenerator::repeatFrom(PianoRollPhrase& p, float x, float grid)
{
    cutAt(p, x);
    // The copy keeps the notes added below from being copied again; x 1 keeps beats 0..1 and adds
    // them again at 1..2.
    const PianoRollPhrase kept = p;
    for (int32_t i = 0; i < kept.noteCount; ++i) {
        PianoRollNote note = kept.notes[i];
        note.start += x;
        if (PR::addNote(p, note, grid) < 0)
            break; // full
    }
}

void PianoRollGenerator::matchKey(const PianoRollPhrase& base, PianoRollPhrase& c, zel::Random15& random)
{
    int32_t t = 0, lowest = 127;
    tonicOf(base, t, lowest);
    bool major = unitDraw(random) > 0.7f;
    for (int32_t i = 0; i < base.noteCount; ++i) {
        // The last base note 3 or 8 semitones above the tonic makes the mode minor, 4 or 9 major;
        // with none the draw decides. Keys below the tonic give negative remainders and never
        // count.
        const int32_t d = (base.notes[i].key - t) % 12;
        if (d == 3 || d == 8)
            major = false;
        else if (d == 4 || d == 9)
            major = true;
    }
    if (major)
        for (int32_t i = 0; i < c.noteCount; ++i) {
            const int32_t d = c.notes[i].key % 12;
            if (d == 3 || d == 8)
                ++c.notes[i].key;
        }
    int32_t tc = 0, lowestC = 127;
    tonicOf(c, tc, lowestC);
    // Moves c's tonic onto the base's, with the whole octaves between the lowest keys: t 2, lowest
    // 26, tc 0, lowestC 12 give shift 2 + 12 - 0 = 14.
    const int32_t shift = t + 12 * ((lowest - lowestC) / 12) - tc;
    for (int32_t i = 0; i < c.noteCount; ++i) {
        c.notes[i].key += shift;
        if (c.notes[i].key < 0)
            c.notes[i].key += 12;
    }
}

void PianoRollGenerator::regenerate(const PianoRollPhrase& base, PianoRollPhrase& out, zel::Random15& random,
                                    float grid)
{
    const float s = step;
    PianoRollPhrase a, b, c;
    const int32_t ra = chooseRhythm(base, unitDraw(random) * s, random);
    const int32_t ca = chooseContour(base, unitDraw(random) * s / 2.0f + 0.5f, random);
    build(ra, ca, base, a, grid);
    const int32_t rb = chooseRhythm(base, unitDraw(random) * s, random);
    const int32_t cb = chooseContour(base, unitDraw(random) * s, random);
    build(rb, cb, base, b, grid);
    mix(a, b, unitDraw(random) * s, c, random, grid);
    matchKey(base, c, random);
    const float q = unitDraw(random);
    // q above 0.8 repeats from 1 and from 2 beats, above 0.6 from 2; every call repeats from 4 and
    // 8 until the phrase is full.
    if (q > 0.8f)
        repeatFrom(c, 1.0f, grid);
    if (q > 0.6f)
        repeatFrom(c, 2.0f, grid);
    repeatFrom(c, 4.0f, grid);
    repeatFrom(c, 8.0f, grid);
    // Walks the base's notes, so the result has at most the base's count and an empty base stays
    // empty; each note is replaced by c's when the chance, from s to 1, exceeds its draw.
    mix(base, c, s + (1.0f - s) * unitDraw(random), out, random, grid);
    out.length = base.length;
    out.loopStart = base.loopStart;
    cutAt(out, out.length);
}

void PianoRollGenerator::run(const PianoRollPhrase& base, PianoRollPhrase& out, zel::Random15& random, float grid)
{
    out = base;
    if (phrase)
        regenerate(base, out, random, grid);
    const float d = depth;
    for (int32_t i = 0; i < out.noteCount; ++i) {
        PianoRollNote& n = out.notes[i];
        if (level)
            n.velocity = scatter(n.velocity, d, random);
        if (filter)
            n.filter = scatter(n.filter, d, random);
        if (decay)
            n.decay = scatter(n.decay, d, random);
        if (pan)
            n.pan = 2.0f * scatter((n.pan + 1.0f) * 0.5f, d, random) - 1.0f;
        if (glide) {
            // Glide is on when the draw exceeds 1 - d/2: depth 0 never sets it, depth 1 sets it
            // for draws above 0.5. Every enabled switch takes draws, so the switches shift all
            // later draws.
            const bool on = 2.0f * unitDraw(random) - 1.0f > 1.0f - d;
            n.flags = on ? n.flags | PianoRollNote::kGlide : n.flags & ~PianoRollNote::kGlide;
        }
    }
}

} // namespace Zel::Q2
