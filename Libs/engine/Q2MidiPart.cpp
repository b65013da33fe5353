/*
 * Tracks the keys held on a MIDI part, names the triad they form, and routes audio and MIDI from a
 * MIDI part to the child parts that follow it in the patch's parts array. HeldNotes is written
 * only by the thread that feeds it notes; beginChange and endChange bracket every change with the
 * odd/even sequence count that copyTo retries on. CurrentOrLastTriad runs analyse after each add,
 * remove or clear, so the chord fields always reflect the current keys. Q2MidiPart does nothing
 * until the patch has sent 'Q2pc' with its entry, and its loops then step over each child's own
 * subtree.
 */
#include "Q2MidiPart.h"

#include <algorithm>

#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelFourCC.h"

#include <cstring>

namespace Zel::Q2 {

// HeldNotes

void HeldNotes::beginChange()
{
    // Moves the count to odd; the release fence keeps this store ordered before the note and count
    // stores that follow, so a reader that sees any of them also sees the count changed.
    std::atomic_ref<int32_t>(changeCount).store(changeCount + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

// Back to even; the release store publishes every note and count store made since beginChange.
void HeldNotes::endChange() { std::atomic_ref<int32_t>(changeCount).store(changeCount + 1, std::memory_order_release); }

int32_t HeldNotes::copyTo(int8_t* keys, int32_t* keyCount) const
{
    // The atomic_ref wrappers need non-const objects, but this method only loads through them.
    auto& self = const_cast<HeldNotes&>(*this);
    std::atomic_ref<int32_t> sequence(self.changeCount);
    for (;;) {
        const int32_t before = sequence.load(std::memory_order_acquire);
        // A writer is mid-change, so spin until the count is even again.
        if (before & 1)
            continue;
        // Clamped to 0..128 so a torn or stray count can never overrun keys or notes.
        const int32_t n = std::clamp(std::atomic_ref<int32_t>(self.count).load(std::memory_order_relaxed), 0,
                                     int32_t(sizeof notes));
        for (int32_t i = 0; i < n; ++i)
            keys[i] = std::atomic_ref<int8_t>(self.notes[i]).load(std::memory_order_relaxed);
        // Orders the note loads before the second count load; if the count is unchanged, no writer
        // touched the copy.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before) {
            *keyCount = n;
            // Always an even value, so two copies with the same result saw the same keys.
            return before;
        }
    }
}

void HeldNotes::addNote(int32_t note)
{
    for (int32_t i = 0; i < count; ++i)
        if (notes[i] == int8_t(note))
            return;
    // A duplicate or a full array of 128 returns before beginChange, so changeCount moves only
    // when something changes.
    if (count >= int32_t(sizeof notes))
        return;
    beginChange();
    storeNote(count, int8_t(note));
    storeCount(count + 1);
    endChange();
}

int32_t HeldNotes::removeNote(int32_t note)
{
    // Only the first match is removed; an absent note changes nothing and just returns the count.
    for (int32_t i = 0; i < count; ++i) {
        if (notes[i] != int8_t(note))
            continue;
        beginChange();
        // Shifting the later keys down one keeps the rest in press order, so last() stays the most
        // recent key.
        for (int32_t j = i; j + 1 < count; ++j)
            storeNote(j, notes[j + 1]);
        storeCount(count - 1);
        endChange();
        break;
    }
    return count;
}

void HeldNotes::clear()
{
    beginChange();
    // The stale bytes in notes are left in place; readers and analyse see only the first count
    // entries.
    storeCount(0);
    endChange();
}

// CurrentOrLastTriad

namespace {

constexpr char kChordNames[36][CurrentOrLastTriad::kChordNameSize] = {
    "A-Maj",  "A-min",  "A-sus4",  "Bb-Maj", "Bb-min", "Bb-sus4", "B-Maj",  "B-min",  "B-sus4",
    "C-Maj",  "C-min",  "C-sus4",  "Db-Maj", "Db-min", "Db-sus4", "D-Maj",  "D-min",  "D-sus4",
    "Eb-Maj", "Eb-min", "Eb-sus4", "E-Maj",  "E-min",  "E-sus4",  "F-Maj",  "F-min",  "F-sus4",
    "Gb-Maj", "Gb-min", "Gb-sus4", "G-Maj",  "G-min",  "G-sus4",  "Ab-Maj", "Ab-min", "Ab-sus4"};

// One recognised pitch-class set, stored shifted so its lowest class is bit 0, with the chord type
// it names and the root's distance above that lowest class.
struct ChordShape {
    int32_t shiftedMask;
    int32_t type;
    int32_t rootOffset;
};

constexpr ChordShape kChordShapes[] = {
    {1, 1, 0},     {129, 2, 0},  {33, 2, 5},   {17, 3, 0},   {257, 3, 8},  {9, 4, 0},    {513, 4, 9},
    {145, 5, 0},   {265, 5, 8},  {545, 5, 5},  {137, 6, 0},  {289, 6, 5},  {529, 6, 9},  {161, 7, 0},
    {133, 7, 7},   {1057, 7, 5}, {1161, 8, 0}, {297, 8, 5},  {549, 8, 2},  {657, 8, 9},  {1169, 9, 0},
    {329, 9, 8},   {553, 9, 5},  {581, 9, 2},  {2193, 10, 0}, {393, 10, 8}, {561, 10, 5}, {291, 10, 1},
};

// Quality of each type: 0 major, 1 minor, 2 sus4, -1 by memory.
constexpr int32_t kQuality[11] = {-1, -1, -1, 0, 1, 0, 1, 2, 1, 0, 0};
// Types of the same class at the same root keep the chord's name.
constexpr int32_t kClass[11] = {0, 0, 0, 1, 2, 1, 2, 3, 4, 5, 6};

// d is a circular semitone distance, 0 to 6, as computed in analyse.
float distanceWeight(int32_t d)
{
    static constexpr float f[7] = {0.0f, 5.0f, 4.0f, 1.5f, 1.5f, 0.1f, 8.0f};
    return f[d];
}

} // namespace

// Each override updates the keys first, so analyse always sees the new set.
void CurrentOrLastTriad::addNote(int32_t note)
{
    HeldNotes::addNote(note);
    analyse();
}

int32_t CurrentOrLastTriad::removeNote(int32_t note)
{
    const int32_t n = HeldNotes::removeNote(note);
    analyse();
    return n;
}

void CurrentOrLastTriad::clear()
{
    HeldNotes::clear();
    analyse();
}

const char* CurrentOrLastTriad::chordNameOf(int32_t index)
{
    // Any index outside 0..35 yields the empty string.
    return index >= 0 && index < 36 ? kChordNames[index] : "";
}

int32_t CurrentOrLastTriad::chordName(char* buffer) const
{
    if (buffer)
        std::memcpy(buffer, chordNameOf(chordIndex), kChordNameSize);
    return chordIndex;
}

// The result is kept in chordType, root and chordIndex; chordIndex only changes when a new chord
// is accepted, so the name holds the last chord while partial or unmatched sets are played.
void CurrentOrLastTriad::analyse()
{
    bool present[12] = {};
    int32_t weight[12] = {};
    for (int32_t i = 0; i < count; ++i) {
        // Adding 3 counts pitch classes from A: MIDI note 57 gives (57 + 3) % 12 = 0.
        const int32_t c = (int32_t(notes[i]) + 3) % 12;
        present[c] = true;
        ++weight[c];
    }
    int32_t d = 0;
    for (bool p : present)
        d += p ? 1 : 0;
    // Seven or more classes reset type and root to 0 without touching chordIndex, memory or
    // lastChord.
    if (d >= 7) {
        chordType = 0;
        root = 0;
        return;
    }
    // Five or six classes are cut to three: each class scores the weighted distances to the
    // others, and the d - 3 highest scores are dropped, so d = 5 removes two.
    if (d == 5 || d == 6) {
        float score[12] = {};
        for (int32_t j = 0; j < 12; ++j) {
            if (!present[j])
                continue;
            for (int32_t k = 0; k < 12; ++k) {
                if (k == j || !present[k])
                    continue;
                // Folded to the shorter way round the circle, so classes 1 and 11 are 2 apart, not
                // 10.
                int32_t distance = j > k ? j - k : k - j;
                if (12 - distance < distance)
                    distance = 12 - distance;
                score[j] += float(weight[k]) * distanceWeight(distance);
            }
        }
        for (int32_t removed = 0; removed < d - 3; ++removed) {
            int32_t best = -1;
            for (int32_t j = 0; j < 12; ++j)
                if (present[j] && (best < 0 || score[j] > score[best]))
                    best = j;
            present[best] = false;
        }
        d = 3;
    }

    int32_t mask = 0;
    for (int32_t c = 0; c < 12; ++c)
        if (present[c])
            mask |= 1 << c;
    int32_t t = 0;
    int32_t r = 0;
    if (mask) {
        int32_t lowest = 0;
        while (!(mask >> lowest & 1))
            ++lowest;
        // Shifting makes the match independent of transposition: if the lowest class is 10 and the
        // matching shape has rootOffset 5, root is (10 + 5) % 12 = 3.
        const int32_t shifted = mask >> lowest;
        for (const ChordShape& shape : kChordShapes) {
            if (shape.shiftedMask == shifted) {
                t = shape.type;
                r = (lowest + shape.rootOffset) % 12;
                break;
            }
        }
    }

    // Each analysis fades old classes by 1% and resets the present ones to 1, so classMemory
    // favours recently played classes.
    for (float& m : classMemory)
        m *= 0.99f;
    for (int32_t c = 0; c < 12; ++c)
        if (present[c])
            classMemory[c] = 1.0f;

    auto copyPresent = [&] {
        if (d > 2)
            std::memcpy(lastChord, present, sizeof lastChord);
    };
    // A changed root, or two or fewer classes, keeps the current chord when every present class
    // belongs to the last accepted chord; an empty set always ends here.
    if (r != root || d <= 2) {
        bool allInLast = true;
        for (int32_t c = 0; c < 12; ++c)
            if (present[c] && !lastChord[c])
                allInLast = false;
        if (allInLast)
            return;
    }
    // No match or the weakest types never rename the chord; lastChord follows only a full set
    // matching the current chord.
    if (t <= 1) {
        if (t == chordType && r == root && d > 2)
            std::memcpy(lastChord, present, sizeof lastChord);
        return;
    }
    // Same root and a compatible type keep the name; class 0 types are compatible with any current
    // type.
    if (r == root && (t == chordType || kClass[t] == 0 || kClass[t] == kClass[chordType])) {
        copyPresent();
        return;
    }
    chordType = t;
    root = r;
    int32_t quality = kQuality[t];
    if (quality < 0)
        quality = classMemory[(r + 4) % 12] >= classMemory[(r + 3) % 12] ? 0 : 1;
    // For example, root 9 and quality 1 give index 28, "Gb-min".
    chordIndex = 3 * r + quality;
    std::memcpy(lastChord, present, sizeof lastChord);
}

// Q2MidiPart

Q2MidiPart::Q2MidiPart(qxDSP* owner, qxStreamInfo* info) : qxDSP(owner, info)
{
    // Without a patch, process and solo checks stay inactive for this part's lifetime.
    patch = Q2Patch::fromParent(owner);
    if (patch) {
        int32_t size = 0;
        // The patch answers property 136 with the address of its solo flag; the size it reports is
        // not used.
        soloActive = static_cast<const std::atomic<bool>*>(patch->getProperty(136, &size));
    }
}

bool Q2MidiPart::setProperty(uint32_t id, const void* data, uint32_t)
{
    if (id != zel::fourCC("Q2pc"))
        return false;
    // Stores the array address itself, so the entry must stay put while this part uses it.
    ownEntry = static_cast<PartEntry*>(const_cast<void*>(data));
    return true;
}

int64_t Q2MidiPart::process(float**, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!ownEntry || !patch)
        return 0;
    // Children sit in the array after this entry; each is followed by its own childCount
    // descendants.
    const int32_t subtree = ownEntry->childCount;
    for (int32_t k = 1; k <= subtree;) {
        PartEntry* child = ownEntry + k;
        if (!child->slot)
            break;
        patch->processParts(child, channels, frames, flags, offset);
        // Skipping the child's descendants reaches its next sibling: with a subtree of 4 and a
        // first child holding 2, the next child is at k = 4, and after a leaf there k = 5 ends the
        // walk.
        k += child->childCount + 1;
    }
    return 0;
}

bool Q2MidiPart::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!ownEntry)
        return false;
    // Read once per event, so every child sees the same solo state.
    const bool solo = soloActive && soloActive->load(std::memory_order_relaxed);
    const int32_t subtree = ownEntry->childCount;
    for (int32_t k = 1; k <= subtree;) {
        PartEntry* child = ownEntry + k;
        PartSlot* slot = child->slot;
        if (!slot)
            break;
        // Advanced before the checks so the continue below still moves to the next sibling.
        k += child->childCount + 1;
        if (!slot->part || !slot->receivesMidi)
            continue;
        if (!slot->muted.load(std::memory_order_relaxed)) {
            // While a solo is on, only soloed children and MIDI routers get the event; bus and
            // flag go on as 0.
            if (!solo || slot->soloed.load(std::memory_order_relaxed) || slot->category == Q2Factory::MidiRouter)
                slot->part->midiEvent(bytes, 0, 0);
        } else if (slot->category == Q2Factory::MidiProcessor && patch) {
            // A muted MIDI processor is passed over, and the patch hands the event to its children
            // instead.
            patch->deliverToChildren(child, bytes);
        }
    }
    return true;
}

} // namespace Zel::Q2
