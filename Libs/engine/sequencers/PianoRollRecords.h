#pragma once
// The mono piano roll's records: notes, phrases (also the phrase blob of
// the patch state), the per-note sound list of the MIDI exchange and the
// editor's display record. Little-endian, fixed sizes.

#include <bit>
#include <cstdint>

namespace Zel::Q2 {

static_assert(std::endian::native == std::endian::little, "piano-roll records are little-endian");

struct PianoRollNote {
    static constexpr int32_t kMuted = 1;
    static constexpr int32_t kGlide = 2;
    static constexpr int32_t kRecording = 4;
    // The sent key is key + kKeyOffset after transposition.
    static constexpr int32_t kKeyOffset = 48;

    float start = 0.0f;  // beats from the phrase start
    float length = 0.0f; // beats
    int32_t key = 0;     // semitones above MIDI key 48
    float velocity = 1.0f;
    int32_t reserved = 0;
    float pan = 0.0f; // -1..1
    float filter = 1.0f;
    float decay = 1.0f;
    int32_t flags = 0;
};
static_assert(sizeof(PianoRollNote) == 36, "a piano-roll note is 36 bytes");

struct PianoRollPhrase {
    static constexpr int32_t kMaxNotes = 64;
    static constexpr int32_t kHeaderSize = 12;

    int32_t noteCount = 0;
    float length = 8.0f;    // beats
    float loopStart = 0.0f; // beats
    PianoRollNote notes[kMaxNotes];

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
    // Bytes of the blob: the header and the used notes.
    int32_t blobSize() const { return kHeaderSize + int32_t(sizeof(PianoRollNote)) * noteCount; }
};
static_assert(sizeof(PianoRollPhrase) == 2316, "a piano-roll phrase is 2,316 bytes");

// One note's sound in the MIDI exchange (property 71).
struct NoteSoundRecord {
    float zero0 = 0.0f;
    float decay = 1.0f;
    float filter = 1.0f;
    float one = 1.0f;
    float pan = 0.0f;
    float zero5 = 0.0f;
    float zero6 = 0.0f;
    uint8_t unused[4] = {};
    float grid = 0.25f;
    float glide = 0.0f; // 1 or 0
    float zero10 = 0.0f;
};
static_assert(sizeof(NoteSoundRecord) == 44, "a note sound record is 44 bytes");

// What the editor draws of the view phrase (property 79).
struct PianoRollDisplay {
    static constexpr int32_t kEntries = 4096;

    int32_t reserved = 0;
    int32_t noteCount = 0;
    float length = 0.0f;
    float loopStart = 0.0f;
    float viewBarOffset = 0.0f;
    int32_t viewPhrase = 0;
    int32_t lastTouchedNote = -1;
    float start[kEntries] = {};
    float length_[kEntries] = {};
    int32_t key[kEntries] = {};
    int32_t playedKey[kEntries] = {};
    int32_t pageValue[kEntries] = {};
    int32_t flags[kEntries] = {};
};
static_assert(sizeof(PianoRollDisplay) == 98332, "the display record is 98,332 bytes");

} // namespace Zel::Q2
