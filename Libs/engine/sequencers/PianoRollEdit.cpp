/*
 * Edits a piano-roll phrase held as a fixed array of notes kept in start order. addNote appends a
 * note, sorts with sortNotes while following the new note's index, and then removeOverlaps trims
 * or deletes the notes it collides with, giving back the index where the added note ends up.
 * deleteNote closes the gap and resets the freed slot. The other functions read or reshape a
 * phrase: they find the first note at the loop start, map keys into a scale, round a span to bars,
 * snap keys to a triad and check that every stored time and value can be played.
 */
#include "PianoRollEdit.h"
#include "PhraseEvents.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Zel::Q2::PianoRoll {

namespace {
// Scale degree of each semitone.
constexpr int32_t kDegree[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};

// The result is never negative: -1 gives 11.
int32_t mod12(int32_t x) { return (x % 12 + 12) % 12; }

// A shift folded into -6..6.
int32_t foldShift(int32_t s) { return s > 6 ? s - 12 : s < -6 ? s + 12 : s; }
// A distance of 0..11 semitones folded into 0..6.
int32_t foldDistance(int32_t d) { return d > 6 ? 12 - d : d; }
} // namespace

PianoRollNote noteTemplate(float grid)
{
    PianoRollNote n;
    n.length = grid;
    return n;
}

// A bubble sort that swaps only strictly earlier starts, so notes with equal starts keep their
// order. tracked follows its note through each swap: a note at index 3 that starts before note 2
// moves to 2, and so does tracked.
int32_t sortNotes(PianoRollPhrase& p, int32_t tracked)
{
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int32_t i = 0; i + 1 < p.noteCount; ++i)
            if (p.notes[i + 1].start < p.notes[i].start) {
                std::swap(p.notes[i], p.notes[i + 1]);
                tracked = tracked == i ? i + 1 : tracked == i + 1 ? i : tracked;
                swapped = true;
            }
    }
    return tracked;
}

void deleteNote(PianoRollPhrase& p, int32_t i)
{
    if (i < 0 || i >= p.noteCount)
        return;
    // Later notes shift down one place, and the last slot is reset to a default note.
    std::memmove(&p.notes[i], &p.notes[i + 1], sizeof(PianoRollNote) * size_t(p.noteCount - i - 1));
    --p.noteCount;
    p.notes[p.noteCount] = PianoRollNote{};
}

// Note i wins every overlap. A note starting inside it, by more than 0.001, is removed. A note
// that starts earlier and runs into it is cut to end at its start if that leaves at least one grid
// step; otherwise it is removed too. With grid 0.25 and note i at 2 of length 1, a note at 1.5 of
// length 1 is cut to 0.5, a note at 1.9 is removed, and so is one at 2.5.
int32_t removeOverlaps(PianoRollPhrase& p, int32_t i, float grid)
{
    if (i < 0 || i >= p.noteCount)
        return i;
    const float s = p.notes[i].start, l = p.notes[i].length;
    for (int32_t j = 0; j < p.noteCount;) {
        if (j == i) {
            ++j;
            continue;
        }
        PianoRollNote& n = p.notes[j];
        bool remove = s <= n.start && s + l > n.start + 0.001f;
        if (!remove && n.start < s && n.start + n.length > s + 0.001f) {
            if (s - n.start >= grid)
                n.length = s - n.start;
            else
                remove = true;
        }
        if (!remove) {
            ++j;
            continue;
        }
        // j is not advanced here because the next note has moved into slot j. i moves down when an
        // earlier note is deleted.
        deleteNote(p, j);
        if (j < i)
            --i;
    }
    return i;
}

int32_t addNote(PianoRollPhrase& p, const PianoRollNote& note, float grid)
{
    // A full array gives -1 and leaves the phrase unchanged.
    if (p.noteCount < 0 || p.noteCount >= PianoRollPhrase::kMaxNotes)
        return -1;
    p.notes[p.noteCount] = note;
    const int32_t i = sortNotes(p, p.noteCount++);
    return removeOverlaps(p, i, grid);
}

int32_t loopStartNote(const PianoRollPhrase& p)
{
    for (int32_t i = 0; i < p.noteCount; ++i)
        if (p.notes[i].start >= p.loopStart)
            return p.notes[i].start < p.length - 0.05f ? i : -1;
    return -1;
}

int32_t mapKey(int32_t k, int32_t transpose, int32_t scaleType, int32_t scaleRoot)
{
    const int32_t r = k + transpose;
    if (scaleType != 1 && scaleType != 2)
        return r;
    const int32_t c = (r - scaleRoot) % 12; // truncated: below the root nothing matches
    const int32_t d = mod12(k);
    const bool stepUp = kDegree[d] != kDegree[mod12(d + 1)];
    const bool sameDown = kDegree[d] == kDegree[mod12(d - 1)];
    // A key whose transposed class falls on one of the listed classes moves by a semitone, in a
    // direction set by the degree table for the original key. For example, with type 1 and root 0,
    // key 61 has class 1 and moves up to 62 because semitones 1 and 2 share a degree, while key 60
    // transposed to 61 moves back down to 60.
    if (c == 1 || c == 6 || (scaleType == 1 && (c == 3 || c == 8 || c == 10)))
        return stepUp ? r - 1 : r + 1;
    if (scaleType == 2 && (c == 4 || c == 9 || c == 11))
        return sameDown ? r - 1 : r + 1;
    return r;
}

float wholeBars(float span)
{
    // A span is rounded up to whole 4-quarter bars when more than 0.5 is left over, and down
    // otherwise, then kept within 4..16. So 9 gives 12, 8.4 gives 8, 20 gives 16 and 1 gives 4.
    const float bars = std::fmod(span, 4.0f) > 0.5f ? 4.0f * (std::trunc(span / 4.0f) + 1.0f)
                                                     : 4.0f * std::trunc(span / 4.0f);
    return bars > 16.0f ? 16.0f : bars >= 4.0f ? bars : 4.0f;
}

void snapToTriad(PianoRollPhrase& p, int32_t third)
{
    if (p.noteCount <= 0)
        return;
    int32_t lowest = 127;
    for (int32_t i = 0; i < p.noteCount; ++i)
        lowest = p.notes[i].key < lowest ? p.notes[i].key : lowest;
    for (int32_t i = 0; i < p.noteCount; ++i) {
        const int32_t e = mod12(p.notes[i].key - lowest);
        // Each key moves to the nearest of the lowest key's class, the third and the fifth (7
        // semitones), with shifts folded into -6..6; on a tie the earlier choice wins. With third
        // 4, a note 5 above the lowest key has distances 5, 1 and 2, so it moves down 1.
        const int32_t shifts[3] = {foldShift(-e), foldShift(third - e), foldShift(7 - e)};
        const int32_t distances[3] = {foldDistance(e), foldDistance(mod12(e - third)), foldDistance(mod12(e + 5))};
        int32_t best = 0;
        for (int32_t c = 1; c < 3; ++c)
            best = distances[c] < distances[best] ? c : best;
        p.notes[i].key += shifts[best];
    }
}

bool isPlayable(const PianoRollPhrase& p)
{
    // NaN times fail the ±kMaxBeats comparisons, so they are rejected along with out-of-range
    // counts and non-finite note values.
    if (p.noteCount < 0 || p.noteCount > PianoRollPhrase::kMaxNotes || !playableTime(p.length) ||
        !playableTime(p.loopStart))
        return false;
    for (int32_t i = 0; i < p.noteCount; ++i) {
        const PianoRollNote& n = p.notes[i];
        if (!playableTime(n.start) || !playableTime(n.length))
            return false;
        for (float f : {n.velocity, n.pan, n.filter, n.decay})
            if (!std::isfinite(f))
                return false;
    }
    return true;
}

} // namespace Zel::Q2::PianoRoll
