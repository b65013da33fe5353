#pragma once
// The phrase sequencer's pattern record. In memory it is its own
// little-endian wire form: the first 12 + 32 × count bytes.

#include <bit>
#include <cstdint>

namespace Zel::Q2 {

struct PhraseNote {
    static constexpr uint32_t kMuted = 1u << 0;
    static constexpr uint32_t kTied = 1u << 1;
    static constexpr uint32_t kRecording = 1u << 2;
    static constexpr uint32_t kUnchecked = 1u << 7; // waiting for the overlap clean-up
    // Keys at or above this mark deleted notes (controller events).
    static constexpr int32_t kFirstDeletedKey = 128;
    // Keys in use; the MIDI key is key + kMidiKeyOffset.
    static constexpr int32_t kTopKey = 79;
    static constexpr int32_t kMidiKeyOffset = 48;

    float start = 0.0f;    // beats from the phrase start
    float length = 0.25f;  // beats
    int32_t key = 0;
    float velocity = 1.0f; // level, 0..1
    float param1 = 0.5f;   // pan
    float param2 = 1.0f;   // cutoff
    float param3 = 1.0f;   // decay
    uint32_t flags = 0;

    bool muted() const { return flags & kMuted; }
};
static_assert(sizeof(PhraseNote) == 32, "a phrase note is 32 bytes");

struct PhraseRecord {
    static constexpr int32_t kMaxNotes = 1024;
    static constexpr int32_t kHeaderSize = 12;
    static constexpr float kLength = 16.0f; // beats a phrase can span

    int32_t count = 0;
    float loopEnd = 0.0f;   // beats
    float loopStart = 0.0f; // beats
    PhraseNote notes[kMaxNotes] = {};

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }

    // Copies the wire form in: false (record unchanged) when the bytes are
    // fewer than the header and count notes, the count is outside 0..1024
    // or a number field is not finite.
    bool readWireForm(const uint8_t* data, int32_t size);
};
static_assert(sizeof(PhraseRecord) == 32780, "a phrase record is 32,780 bytes");
static_assert(std::endian::native == std::endian::little, "records are kept in their little-endian wire form");

} // namespace Zel::Q2
