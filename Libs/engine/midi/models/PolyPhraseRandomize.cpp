/*
 * Varies a phrase in place. apply moves each enabled note parameter (level, cutoff, decay, pan)
 * toward 1 or 0 by up to depth, and first recomposes the notes when reorderPhrase is set.
 * Recomposing detects a scale and root, peels chord notes into layers and splits the rest into
 * non-overlapping lines. It then rebuilds each line from preset rhythm and melody rows ranked by
 * feature distance, merges them, re-attaches layer notes, snaps keys to a scale and trims to 16
 * beats. apply sets source and the loop fields that build and mix read.
 */
#include "PolyPhraseRandomize.h"

#include "GaussianRandom.h"
#include "PhraseRandomizeTables.h"
#include "zelCurves.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zel::Q2 {

using namespace phrase_randomize;

namespace {

// Notes whose starts differ by less than this many beats count as one chord.
constexpr float kChordWindow = 0.05f;
// In cleanUp, same-key notes with starts closer than this are duplicates.
constexpr float kSameStart = 0.0001f;
// Redraws for a note whose lookup finds nothing before its own is kept.
constexpr int32_t kMaxRedraws = 1 << 16;

// Stays in 0..11 for negative keys: -1 gives ((-1 % 12) + 12) % 12 = 11.
int32_t pitchClass(int32_t key) { return ((key % 12) + 12) % 12; }

// Closed intervals, so touching notes count: a at 0..1 and b at 1..2 overlap because a ends at b's
// start.
bool overlaps(const PhraseNote& a, const PhraseNote& b)
{
    const float aEnd = a.start + a.length;
    const float bEnd = b.start + b.length;
    const auto inside = [](float t, float s, float e) { return t >= s && t <= e; };
    return inside(a.start, b.start, bEnd) || inside(aEnd, b.start, bEnd) || inside(b.start, a.start, aEnd) ||
           inside(bEnd, a.start, aEnd);
}

// A null note means nothing of b lay within 8 beats.
struct Nearest {
    const PhraseNote* note = nullptr;
    float shift = 0.0f;
};

// The note of b nearest to t, its start moved by 0, 4 or 8 beats.
Nearest nearestInTime(const std::vector<PhraseNote>& b, float t)
{
    Nearest best;
    float bestDistance = std::numeric_limits<float>::infinity();
    // Shift 0 is tried first; 4 and 8 only when no note is within 4 beats. For notes at 0..3 and t
    // = 9.5, shift 0 gives 6.5 and shift 4 gives 2.5. The note at 3 is then used, moved to 7.
    for (float shift : {0.0f, 4.0f, 8.0f}) {
        for (const PhraseNote& n : b) {
            const float d = std::fabs(n.start + shift - t);
            if (d < bestDistance) {
                bestDistance = d;
                best = {&n, shift};
            }
        }
        if (bestDistance <= 4.0f)
            break;
    }
    // Farther than 8 beats even after shifting: no match.
    return bestDistance > 8.0f ? Nearest{} : best;
}

using Features = PolyPhraseRandomize::Features;

// Preset rows ordered by their distance to the line in two features, with
// the exchange sort the picks use (its order on ties).
template <int32_t N>
void orderByDistance(const Features* presets, const Features& line, float Features::*x, float Features::*y,
                     int32_t (&order)[N])
{
    // Squared Euclidean distance in the two chosen features.
    float distance[N];
    for (int32_t i = 0; i < N; ++i) {
        const float a = line.*x - presets[i].*x;
        const float b = line.*y - presets[i].*y;
        distance[i] = a * a + b * b;
        order[i] = i;
    }
    // Strict comparison, so a row tied with the one already at slot j never displaces it.
    for (int32_t j = 0; j < N; ++j)
        for (int32_t k = j + 1; k < N; ++k)
            if (distance[order[k]] < distance[order[j]])
                std::swap(order[j], order[k]);
}

// With no notes, dominant stays 0 and lowest 127.
struct KeyCentre {
    int32_t dominant = 0;
    int32_t lowest = 127;
};

KeyCentre keyCentre(const std::vector<PhraseNote>& notes)
{
    int32_t histogram[12] = {};
    KeyCentre centre;
    for (const PhraseNote& n : notes) {
        ++histogram[pitchClass(n.key)];
        centre.lowest = std::min(centre.lowest, n.key);
    }
    // Ties go to the lower pitch class.
    for (int32_t c = 1; c < 12; ++c)
        if (histogram[c] > histogram[centre.dominant])
            centre.dominant = c;
    return centre;
}

} // namespace

namespace phrase_randomize {

// Stable, so notes with equal starts keep their relative order.
void sortByStart(std::vector<PhraseNote>& notes)
{
    std::stable_sort(notes.begin(), notes.end(),
                     [](const PhraseNote& a, const PhraseNote& b) { return a.start < b.start; });
}

// upper_bound places the note after any with the same start.
void insertSorted(std::vector<PhraseNote>& notes, const PhraseNote& note)
{
    const auto at = std::upper_bound(notes.begin(), notes.end(), note,
                                     [](const PhraseNote& a, const PhraseNote& b) { return a.start < b.start; });
    notes.insert(at, note);
}

// Removes same-key notes that start inside another, or at nearly its start, then drops notes
// starting at or past 16 beats. Lengths are cut to end at 16: a note at 15 of length 2 keeps
// length 1.
void cleanUp(std::vector<PhraseNote>& notes)
{
    const size_t n = notes.size();
    std::vector<bool> removed(n, false);
    for (size_t i = 0; i < n; ++i) {
        // Once note i itself is removed, it stops judging later notes.
        for (size_t j = i + 1; j < n && !removed[i]; ++j) {
            if (removed[j] || notes[j].key != notes[i].key)
                continue;
            const PhraseNote& a = notes[i];
            const PhraseNote& b = notes[j];
            // Whichever note starts inside the other is dropped; j also goes when both starts
            // nearly coincide.
            if (std::fabs(a.start - b.start) < kSameStart || (b.start >= a.start && b.start < a.start + a.length))
                removed[j] = true;
            else if (a.start >= b.start && a.start < b.start + b.length)
                removed[i] = true;
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        // The negated test also drops a NaN start.
        if (removed[i] || !(notes[i].start < PhraseRecord::kLength))
            continue;
        PhraseNote note = notes[i];
        if (note.start + note.length > PhraseRecord::kLength)
            note.length = PhraseRecord::kLength - note.start;
        notes[kept++] = note;
    }
    notes.resize(kept);
}

// Replaces everything from x on with a copy of the first x beats, shifted by x. With x = 4 and
// notes at 0, 1 and 5, the result is 0, 1, 4 and 5. With no note before x, nothing changes.
void repeatAt(PhraseLine& line, float x)
{
    auto& notes = line.notes;
    if (std::none_of(notes.begin(), notes.end(), [x](const PhraseNote& n) { return n.start < x; }))
        return;
    std::erase_if(notes, [x](const PhraseNote& n) { return n.start >= x; });
    // Count taken before inserting, so the copies are not copied again.
    const size_t n = notes.size();
    for (size_t i = 0; i < n; ++i) {
        PhraseNote copy = notes[i];
        copy.start += x;
        insertSorted(notes, copy);
    }
}

} // namespace phrase_randomize

// Precomputes each preset row's features in the same scales lineFeatures uses. Only rows below
// kRhythmRows get density and mean length.
PolyPhraseRandomize::PolyPhraseRandomize(uint32_t seed) : generator(seed)
{
    for (int32_t i = 0; i < kMelodyRows; ++i) {
        Features& f = presets[i];
        if (i < kRhythmRows) {
            const RhythmRow& row = kRhythm[i];
            float sum = 0.0f;
            for (int32_t k = 0; k < row.count; ++k)
                sum += row.onsets[k].length;
            // Rhythm rows span one 4-beat bar, so 16 onsets give density 1.
            f.density = float(row.count) / 16.0f;
            f.meanLength = sum / float(row.count) * 0.5f;
        }
        float motion = 0.0f;
        int32_t high = 0;
        int32_t low = 127;
        for (int32_t k = 0; k < 16; ++k) {
            if (k < 15)
                motion += float(std::abs(kMelody[i][k + 1] - kMelody[i][k]));
            high = std::max(high, int32_t(kMelody[i][k]));
            low = std::min(low, int32_t(kMelody[i][k]));
        }
        // Motion sums the 15 steps between the row's 16 entries; range spans high minus low.
        f.motion = motion / 180.0f;
        f.range = float(high - low) / 15.0f;
    }
}

void PolyPhraseRandomize::setDepth(float value)
{
    depth = zel::clamp01(value);
    variation = value < 0.33f ? 0.1f : value < 0.66f ? 0.5f : 1.0f;
}

// Tests the bit of the pitch's class in the scale mask; the caller subtracts the root first.
bool PolyPhraseRandomize::inScale(int32_t scale, int32_t pitch) { return kScaleMask[scale] >> pitchClass(pitch) & 1; }

// Density is notes starting before the loop end per beat, divided by 4: 8 notes in an 8-beat loop
// give 0.25, matching the 4-beat presets. Mean length is halved, range is in 15-semitone units and
// motion is the mean step in octaves.
PolyPhraseRandomize::Features PolyPhraseRandomize::lineFeatures(const Line& line)
{
    Features f;
    const auto& notes = line.notes;
    const size_t n = notes.size();
    int32_t before = 0;
    float lengths = 0.0f;
    int32_t high = 0;
    int32_t low = 127;
    float motion = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        if (notes[i].start < line.loopEnd)
            ++before;
        lengths += notes[i].length;
        high = std::max(high, notes[i].key);
        low = std::min(low, notes[i].key);
        if (i > 0)
            motion += float(std::abs(notes[i].key - notes[i - 1].key));
    }
    f.density = line.loopEnd > 0.0f ? float(before) / line.loopEnd * 0.25f : 0.0f;
    f.meanLength = n > 0 ? lengths / float(n) * 0.5f : 1.0f;
    f.range = float(high - low) / 15.0f;
    // A line of fewer than two notes gets motion 1.
    f.motion = n > 1 ? motion / float(n - 1) / 12.0f : 1.0f;
    return f;
}

// t is 2·draw() − 1. A positive t moves v toward 1 by t·depth of the gap; a negative t scales v
// down. With v = 0.5 and depth 1, t = 0.5 gives 0.75 and t = −0.5 gives 0.25.
float PolyPhraseRandomize::perturb(float v)
{
    const float t = 2.0f * draw() - 1.0f;
    const float a = t * depth;
    return t >= 0.0f ? v + a * (1.0f - v) : v * (1.0f + a);
}

// source and the loop fields are set first, because recompose, build and mix read them.
void PolyPhraseRandomize::apply(PhraseRecord& phrase)
{
    source = &phrase;
    loopStart = phrase.loopStart;
    loopEnd = phrase.loopEnd;
    if (reorderPhrase)
        recompose(phrase);
    // The clamp keeps the loop inside notes[] whatever count holds.
    const int32_t n = std::clamp(phrase.count, 0, PhraseRecord::kMaxNotes);
    for (int32_t i = 0; i < n; ++i) {
        PhraseNote& note = phrase.notes[i];
        if (varyLevel)
            note.velocity = perturb(note.velocity);
        if (varyCutoff)
            note.param2 = perturb(note.param2);
        if (varyDecay)
            note.param3 = perturb(note.param3);
        // Pan is mapped from −1..1 into 0..1 for perturb, then mapped back.
        if (varyPan)
            note.param1 = zel::clamp01(2.0f * perturb((note.param1 + 1.0f) / 2.0f) - 1.0f);
    }
    // source points at the phrase only for the length of this call.
    source = nullptr;
}

// Tries every scale with every root 0..11 and counts the notes outside it. Strict < keeps the
// first best, so ties favour the lower scale, then the lower root; an empty phrase picks scale 0,
// root 0.
void PolyPhraseRandomize::detectKey(const PhraseRecord& phrase)
{
    int32_t fewest = std::numeric_limits<int32_t>::max();
    for (int32_t s = 0; s < kScaleCount; ++s) {
        for (int32_t j = 0; j < 12; ++j) {
            int32_t misfits = 0;
            for (int32_t i = 0; i < phrase.count; ++i)
                misfits += !inScale(s, phrase.notes[i].key - j);
            if (misfits < fewest) {
                fewest = misfits;
                scaleIndex = s;
                scaleRoot = j;
            }
        }
    }
}

void PolyPhraseRandomize::recompose(PhraseRecord& phrase)
{
    // An empty phrase or a count above 1024 is left untouched.
    if (phrase.count <= 0 || phrase.count > PhraseRecord::kMaxNotes)
        return;
    detectKey(phrase);

    std::vector<PhraseNote> work(phrase.notes, phrase.notes + phrase.count);
    sortByStart(work);

    // Chord layers: one more note of every chord per layer.
    std::vector<Line> layers;
    // Each pass moves one partner of each chord, found within kChordWindow of its first note, into
    // a new layer. Passes continue until one finds no partner, so a three-note chord yields two
    // layers and leaves one note in work.
    for (;;) {
        Line layer{loopStart, loopEnd, {}};
        float last = -1.0f;
        for (size_t i = 0; i < work.size();) {
            if (!(work[i].start > last + kChordWindow)) {
                ++i;
                continue;
            }
            last = work[i].start;
            size_t other = work.size();
            for (size_t j = 0; j < work.size(); ++j) {
                if (j != i && std::fabs(work[j].start - last) < kChordWindow) {
                    other = j;
                    break;
                }
            }
            if (other == work.size()) {
                ++i;
                continue;
            }
            insertSorted(layer.notes, work[other]);
            work.erase(work.begin() + std::ptrdiff_t(other));
            i = 1;
        }
        if (layer.notes.empty())
            break;
        layers.push_back(std::move(layer));
    }

    // Lines: the lowest keys that overlap nothing already in the line.
    std::vector<Line> lines;
    // Each pass takes, lowest key first, every note that overlaps nothing already taken. The first
    // candidate always fits the empty line, so work shrinks and the loop ends.
    while (!work.empty()) {
        std::vector<size_t> byKey(work.size());
        for (size_t i = 0; i < byKey.size(); ++i)
            byKey[i] = i;
        std::stable_sort(byKey.begin(), byKey.end(), [&](size_t a, size_t b) { return work[a].key < work[b].key; });
        Line line{loopStart, loopEnd, {}};
        std::vector<bool> taken(work.size(), false);
        for (size_t k : byKey) {
            const PhraseNote& candidate = work[k];
            if (std::none_of(line.notes.begin(), line.notes.end(),
                             [&](const PhraseNote& n) { return overlaps(candidate, n); })) {
                line.notes.push_back(candidate);
                taken[k] = true;
            }
        }
        size_t kept = 0;
        for (size_t i = 0; i < work.size(); ++i)
            if (!taken[i])
                work[kept++] = work[i];
        work.resize(kept);
        sortByStart(line.notes);
        lines.push_back(std::move(line));
    }

    for (Line& line : lines)
        reinvent(line);
    for (Line& layer : layers)
        reinvent(layer);

    // Only the rebuilt lines are merged here; layer notes are added below.
    std::vector<PhraseNote> merged;
    for (const Line& line : lines)
        merged.insert(merged.end(), line.notes.begin(), line.notes.end());
    sortByStart(merged);
    cleanUp(merged);

    // Each layer note keeps its key and values but takes the start and length of the nearest line
    // note. Only the cleaned line notes are searched, so with none, the layer notes are dropped.
    const size_t lineNotes = merged.size();
    for (const Line& layer : layers) {
        for (const PhraseNote& note : layer.notes) {
            const PhraseNote* nearest = nullptr;
            for (size_t i = 0; i < lineNotes; ++i) {
                if (merged[i].start > -0.99f &&
                    (!nearest || std::fabs(merged[i].start - note.start) < std::fabs(nearest->start - note.start)))
                    nearest = &merged[i];
            }
            if (nearest && nearest->start >= 0.0f) {
                PhraseNote copy = note;
                copy.start = nearest->start;
                copy.length = nearest->length;
                merged.push_back(copy);
            }
        }
    }
    sortByStart(merged);
    snapToScale(merged);
    sortByStart(merged);
    // Capped at the record's capacity before the final clean-up and the copy back.
    if (merged.size() > size_t(PhraseRecord::kMaxNotes))
        merged.resize(size_t(PhraseRecord::kMaxNotes));
    cleanUp(merged);

    phrase.count = int32_t(merged.size());
    std::copy(merged.begin(), merged.end(), phrase.notes);
}

// Picks a scale column from draw() × variation: with variation 0.1 only columns 0 and 1 are
// reachable, with 1 all 14. Each note outside the chosen scale moves to the nearest scale pitch,
// trying up before down for each distance.
void PolyPhraseRandomize::snapToScale(std::vector<PhraseNote>& notes)
{
    const int32_t column = std::min(int32_t(14.0f * draw() * variation), kScaleCount - 1);
    const int32_t scale = kScaleChoice[scaleIndex][column];
    for (PhraseNote& note : notes) {
        const int32_t pitch = note.key - scaleRoot;
        if (inScale(scale, pitch))
            continue;
        for (int32_t d = 1; d < 12; ++d) {
            if (inScale(scale, pitch + d)) {
                note.key += d;
                // An upward snap past 91 drops an octave; a downward one is taken only if the key
                // stays at or above 0.
                if (note.key > 91)
                    note.key -= 12;
                break;
            }
            if (inScale(scale, pitch - d) && note.key - d >= 0) {
                note.key -= d;
                break;
            }
        }
        // Folds any remaining key into 0..127 by octaves.
        while (note.key > 127)
            note.key -= 12;
        while (note.key < 0)
            note.key += 12;
    }
}

// Ranks rhythm presets by density and mean-length distance to the line, then picks a rank from a
// Gaussian draw scaled by x. A small x stays near the closest rows, and the clamp catches
// out-of-range ranks.
int32_t PolyPhraseRandomize::pickRhythm(const Features& line, float x)
{
    int32_t order[kRhythmRows];
    orderByDistance(presets, line, &Features::density, &Features::meanLength, order);
    lastRhythmPosition = std::clamp(int32_t(gaussianRandom(generator) * x * float(kRhythmRows)), 0, kRhythmRows - 1);
    return order[lastRhythmPosition];
}

int32_t PolyPhraseRandomize::pickMelody(const Features& line, float x)
{
    int32_t order[kMelodyRows];
    orderByDistance(presets, line, &Features::range, &Features::motion, order);
    // Uniform rank: with x = 0.5 and 32 rows, ranks 0..15 can be chosen.
    lastMelodyPosition = std::clamp(int32_t(float(kMelodyRows) * draw() * x), 0, kMelodyRows - 1);
    return order[lastMelodyPosition];
}

// Builds one 4-beat bar: onsets and lengths from the rhythm row, and each key from the melody row
// at the onset's sixteenth, so a start of 1.5 reads entry 6.
PolyPhraseRandomize::Line PolyPhraseRandomize::build(int32_t rhythm, int32_t melody)
{
    Line bar{0.0f, 4.0f, {}};
    const RhythmRow& row = kRhythm[rhythm];
    const int32_t sourceCount = source ? source->count : 0;
    for (int32_t k = 0; k < row.count && k < 16; ++k) {
        PhraseNote note;
        note.start = row.onsets[k].start;
        note.length = row.onsets[k].length;
        note.key = kMelody[melody][int32_t(4.0f * std::fmod(note.start, 4.0f))];
        // Velocity is borrowed from a random note of the phrase being applied; otherwise it keeps
        // the default 1.
        if (sourceCount > 0) {
            const int32_t pick = std::clamp(int32_t((float(sourceCount) - 0.01f) * draw()), 0, sourceCount - 1);
            note.velocity = source->notes[pick].velocity;
        }
        bar.notes.push_back(note);
    }
    return bar;
}

// Each note of a is replaced, with chance about amount, by b's nearest note in time, shifted as
// nearestInTime chose. Then up to amount × |b| random b notes are added at random loop times. The
// result takes the randomizer's loop, not a's.
PolyPhraseRandomize::Line PolyPhraseRandomize::mix(const Line& a, const Line& b, float amount)
{
    Line result{loopStart, loopEnd, {}};
    for (const PhraseNote& note : a.notes) {
        bool placed = false;
        // A failed lookup redraws until a draw reaches amount or kMaxRedraws runs out; a's own
        // note is then kept.
        for (int32_t tries = 0; tries < kMaxRedraws && !placed; ++tries) {
            if (draw() >= amount)
                break;
            const Nearest found = nearestInTime(b.notes, note.start);
            if (found.note) {
                PhraseNote copy = *found.note;
                copy.start += found.shift;
                insertSorted(result.notes, copy);
                placed = true;
            }
        }
        if (!placed)
            insertSorted(result.notes, note);
    }
    const int32_t extra = int32_t(draw() * amount * float(b.notes.size()));
    for (int32_t i = 0; i < extra; ++i) {
        const float t = loopStart + (loopEnd - loopStart) * draw();
        const Nearest found = nearestInTime(b.notes, t);
        if (!found.note)
            continue;
        PhraseNote copy = *found.note;
        copy.start += found.shift;
        insertSorted(result.notes, copy);
    }
    return result;
}

// Sets major or minor from the old line: 3 or 8 semitones above its dominant class means minor, 4
// or 9 major, and the last such note decides. Otherwise a draw above 0.7 decides. In major, fresh
// notes on classes 3 and 8 are raised a semitone.
void PolyPhraseRandomize::fitKeys(const Line& line, Line& fresh)
{
    if (line.notes.empty() || fresh.notes.empty())
        return;
    const KeyCentre old = keyCentre(line.notes);
    bool major = draw() > 0.7f;
    for (const PhraseNote& n : line.notes) {
        const int32_t i = (n.key - old.dominant) % 12;
        if (i == 3 || i == 8)
            major = false;
        else if (i == 4 || i == 9)
            major = true;
    }
    if (major)
        for (PhraseNote& n : fresh.notes)
            if (pitchClass(n.key) == 3 || pitchClass(n.key) == 8)
                ++n.key;
    const KeyCentre now = keyCentre(fresh.notes);
    // Matches the dominant class and roughly the octave of the lowest key. An old line with
    // dominant 7 and lowest 55, against fresh values 0 and 36, gives 7 + 12 × (19 / 12) = 19.
    const int32_t shift = old.dominant - now.dominant + 12 * ((old.lowest - now.lowest) / 12);
    for (PhraseNote& n : fresh.notes) {
        n.key += shift;
        if (n.key < 0)
            n.key += 12;
    }
}

void PolyPhraseRandomize::reinvent(Line& line)
{
    const Features features = lineFeatures(line);
    const int32_t rhythm1 = pickRhythm(features, draw() * variation);
    // The first melody's x lies in 0.5..0.5 + variation/2, so it ranks farther from the line than
    // the second.
    const int32_t melody1 = pickMelody(features, draw() * variation / 2.0f + 0.5f);
    const Line a = build(rhythm1, melody1);
    const int32_t rhythm2 = pickRhythm(features, draw() * variation);
    const int32_t melody2 = pickMelody(features, draw() * variation);
    const Line b = build(rhythm2, melody2);
    Line fresh = mix(a, b, draw() * variation);
    fitKeys(line, fresh);
    // Repeats fill the 16 beats: a 4-beat bar copied at 4 and then at 8 spans 0..16. r above 0.8
    // also passes the 0.6 test, so the repeats at 1 and 2 both happen.
    const float r = draw();
    if (r > 0.8f)
        repeatAt(fresh, 1.0f);
    if (r > 0.6f)
        repeatAt(fresh, 2.0f);
    repeatAt(fresh, 4.0f);
    repeatAt(fresh, 8.0f);
    // The amount lies between variation and 1, so higher variation replaces more of the original
    // notes.
    Line varied = mix(line, fresh, variation + (1.0f - variation) * draw());
    varied.loopStart = line.loopStart;
    varied.loopEnd = line.loopEnd;
    // Repeats can run past the line's loop end; those notes are dropped.
    std::erase_if(varied.notes, [&](const PhraseNote& n) { return n.start >= line.loopEnd; });
    line = std::move(varied);
}

} // namespace Zel::Q2
