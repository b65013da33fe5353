/*
 * Edits a phrase record's note array in place, without allocating. Removals shift later notes
 * down, so functions that remove or reorder notes answer a tracked index at its new slot, and
 * callers pass −1 to track nothing. fillLoop chains the others: it trims to the loop, repeats it,
 * then sorts, and only then runs the overlap clean-up, which expects notes in start order.
 */
#include "PhraseEditing.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Zel::Q2::PhraseEditing {

namespace {

// Two pitch classes share a letter when their entries are equal; scaleCorrect uses this to choose
// which way to move a key.
constexpr int32_t kLetterStep[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};

// C++ % keeps the sign of the dividend, so −1 gives (−1 + 12) % 12 = 11 rather than −1.
int32_t mod12(int32_t v) { return ((v % 12) + 12) % 12; }

} // namespace

int32_t sortNotes(PhraseRecord& r, int32_t t)
{
    for (int32_t i = 0; i + 1 < r.count; ++i)
        for (int32_t j = i + 1; j < r.count; ++j)
            if (r.notes[j].start < r.notes[i].start) {
                std::swap(r.notes[i], r.notes[j]);
                // The tracked index follows its note through each swap.
                t = t == i ? j : t == j ? i : t;
            }
    return t;
}

void removeNote(PhraseRecord& r, int32_t n)
{
    if (n < 0 || n >= r.count)
        return;
    // memmove because source and destination overlap; for the last note the size is 0.
    std::memmove(&r.notes[n], &r.notes[n + 1], sizeof(PhraseNote) * size_t(r.count - n - 1));
    r.count = r.count > 0 ? r.count - 1 : 0;
}

int32_t removeOverlapping(PhraseRecord& r, int32_t b)
{
    constexpr uint32_t kKeep = PhraseNote::kRecording | PhraseNote::kUnchecked;
    for (int32_t j = 0; j < r.count; ++j) {
        for (int32_t n = 0; n < r.count; ++n) {
            if (n == j || r.notes[n].key != r.notes[j].key)
                continue;
            // j is the reference note spanning [c, c + e), and n is another note of the same key
            // starting at g.
            const float c = r.notes[j].start, e = r.notes[j].length, g = r.notes[n].start;
            const bool same = std::fabs(g - c) < 0.0001f;
            const bool inside = c <= g && g < c + e;
            const bool kept = n == b || (r.notes[n].flags & kKeep);
            if (!kept && (same || inside)) {
                removeNote(r, n);
                b = b > n ? b - 1 : b;
                j = j > n ? j - 1 : j;
                // Re-examines slot n, which now holds the next note.
                --n;
            } else if (kept && same) {
                removeNote(r, j);
                b = b > j ? b - 1 : b;
                // A kept note at the same start removes j instead; break and the outer ++j revisit
                // slot j.
                --j;
                break;
            } else if (kept && inside) {
                // Shortens j to end where the kept note starts, e.g. j at 1.0 of length 2 and kept
                // n at 2.0 leave length 1.0.
                r.notes[j].length = g - c;
            }
        }
    }
    for (int32_t i = 0; i < r.count; ++i) {
        PhraseNote& note = r.notes[i];
        if (note.start + note.length > PhraseRecord::kLength)
            note.length = PhraseRecord::kLength - note.start;
        note.flags &= ~PhraseNote::kUnchecked;
    }
    return b;
}

int32_t loopStartNote(const PhraseRecord& r)
{
    for (int32_t i = 0; i < r.count; ++i)
        if (r.notes[i].start >= r.loopStart)
            return r.notes[i].start < r.loopEnd - 0.05f ? i : -1;
    return -1;
}

int32_t appendNote(PhraseRecord& r, int32_t key, float start, float velocity, float length)
{
    // The caller keeps the count below capacity; nothing here checks it.
    const int32_t i = r.count++;
    PhraseNote& note = r.notes[i];
    note = PhraseNote{0.0f, 0.25f, 0, 1.0f, 0.5f, 1.0f, 1.0f, 0};
    note.start = start;
    note.key = key;
    note.velocity = velocity;
    note.length = length;
    return i;
}

void transposeOctave(PhraseRecord& r, bool down)
{
    for (int32_t i = 0; i < r.count; ++i) {
        const int32_t k = r.notes[i].key + (down ? -12 : 12);
        // Out-of-range notes stay put, so one call can split octaves.
        if (k >= 0 && k <= PhraseNote::kTopKey)
            r.notes[i].key = k;
    }
}

void voiceToTriad(PhraseRecord& r, bool major)
{
    int32_t lowest = 127;
    for (int32_t i = 0; i < r.count; ++i)
        lowest = r.notes[i].key < lowest ? r.notes[i].key : lowest;
    const int32_t targets[3] = {0, major ? 4 : 3, 7};
    for (int32_t i = 0; i < r.count; ++i) {
        const int32_t k = r.notes[i].key;
        const int32_t d = mod12(k - lowest);
        int32_t best = 99, move = 0;
        // Strict < keeps the earlier target on ties. Minor, lowest 60, key 65: d = 5; distances 5,
        // 2, 2 choose the third, move −2, giving 63.
        for (const int32_t x : targets) {
            const int32_t y = mod12(d - x);
            const int32_t distance = y < 12 - y ? y : 12 - y;
            if (distance < best) {
                best = distance;
                int32_t m = x - d;
                m = m >= 7 ? m - 12 : m < -6 ? m + 12 : m;
                move = m;
            }
        }
        int32_t key = k + move;
        key = key < 0 ? key + 12 : key > PhraseNote::kTopKey ? key - 12 : key;
        r.notes[i].key = key;
    }
}

bool fillLoop(PhraseRecord& r)
{
    // The +0.01 absorbs float error such as 3.999; lengths round to 1, 2, 4 or 8 quarters (3
    // becomes 2, above 4 becomes 8).
    int32_t m = int32_t(std::trunc(r.loopEnd - r.loopStart + 0.01f));
    m = m <= 0 ? 1 : m == 3 ? 2 : m > 4 ? 8 : m;
    // Checked before any change, so false leaves the record untouched.
    if (int64_t(r.count) * (16 / m) > PhraseRecord::kMaxNotes)
        return false;
    // Backwards, so the shifts of removeNote skip nothing.
    for (int32_t i = r.count - 1; i >= 0; --i)
        if (!(r.notes[i].start >= r.loopStart && r.notes[i].start < r.loopEnd))
            removeNote(r, i);
    if (r.loopStart >= 1.0f) {
        const float shift = r.loopStart;
        r.loopEnd -= shift;
        for (int32_t i = 0; i < r.count; ++i)
            r.notes[i].start -= shift;
    }
    const int32_t n = r.count;
    // n freezes the count so copies are not copied again; m = 4 adds copies at +4, +8 and +12.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 1; c * m <= 16 - m && r.count < PhraseRecord::kMaxNotes; ++c) {
            PhraseNote copy = r.notes[i];
            copy.start += float(c * m);
            r.notes[r.count++] = copy;
        }
    r.loopEnd = 16.0f;
    r.loopStart = 0.0f;
    sortNotes(r, -1);
    removeOverlapping(r, -1);
    return true;
}

void clear(PhraseRecord& r, float loopEnd)
{
    r.count = 0;
    r.loopStart = 0.0f;
    r.loopEnd = loopEnd;
}

float loopEndFor(float a)
{
    const float whole = 4.0f * std::trunc(a / 4.0f);
    // Rounds to a multiple of 4: a = 9 gives 12, a = 8.3 gives 8, a = 0.2 gives 1, a = 20 gives
    // 16.
    float end = std::fmod(a, 4.0f) > 0.5f ? whole + 4.0f : whole;
    end = end <= 0.0f ? 1.0f : end;
    return end > 16.0f ? 16.0f : end;
}

int32_t scaleCorrect(int32_t m, int32_t r, int32_t type, int32_t root)
{
    // c is r's pitch class above root. Type 1, root 0, r = m = 61: c = 1 and 61 shares its letter
    // with 62, so the answer is 62.
    const int32_t c = mod12(r - root + 60);
    const bool sameUp = kLetterStep[mod12(m + 1)] == kLetterStep[mod12(m)];
    const bool sameDown = kLetterStep[mod12(m - 1)] == kLetterStep[mod12(m)];
    if (type == 1 && (c == 1 || c == 3 || c == 6 || c == 8 || c == 10))
        return sameUp ? r + 1 : r - 1;
    if (type == 2 && (c == 1 || c == 6))
        return sameUp ? r + 1 : r - 1;
    if (type == 2 && (c == 4 || c == 9 || c == 11))
        return sameDown ? r - 1 : r + 1;
    return r;
}

} // namespace Zel::Q2::PhraseEditing
