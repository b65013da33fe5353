#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

namespace Zel::Q2 {

// The engine's event records as the MIDI parts read and build them. Plain
// MIDI travels as three bytes (status, data 1, data 2); note records are 32
// bytes and pitch records 12, little-endian.
namespace MidiRecord {

constexpr uint8_t kNote = 0x10;
constexpr uint8_t kPitch = 0x30;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kController = 0xB0;
constexpr int32_t kNoteSize = 32;
constexpr int32_t kPitchSize = 12;
constexpr int32_t kKeys = 128;

constexpr uint8_t kModWheel = 1;
constexpr uint8_t kSustainPedal = 64;
constexpr uint8_t kSoftPedal = 67;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;

// Key bytes come from outside and are passed on unmasked.
inline bool isKey(uint8_t byte) { return byte < kKeys; }
inline bool clearsNotes(uint8_t controller) { return controller == kAllSoundOff || controller == kAllNotesOff; }

} // namespace MidiRecord

// The 32-byte note record (type 0x10, the patch may put a channel into the
// low nibble).
struct NoteRecord {
    uint8_t type = MidiRecord::kNote;
    uint8_t key = 0;
    uint8_t velocity = 0;
    uint8_t zero0 = 0;
    int32_t pitchOffset = 0; // semitones, added to the key by the sampler
    float finePitch = 0.0f;  // semitones
    float level = 0.0f;      // gain
    uint8_t oneShot = 0;     // the receiver ignores this note's note-off
    uint8_t zero1[3] = {};
    uint32_t passThrough = 0; // copied by parts, 0 when built from plain MIDI
    uint32_t zero2 = 0;
    int32_t alternation = 0;

    static NoteRecord from(const uint8_t* bytes)
    {
        NoteRecord r;
        std::memcpy(&r, bytes, sizeof r);
        return r;
    }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
};
static_assert(sizeof(NoteRecord) == MidiRecord::kNoteSize, "the note record is 32 bytes");

// The 12-byte pitch-bend record (type 0x30).
struct PitchRecord {
    uint8_t type = 0;
    uint8_t rangeUp = 0;   // semitones
    uint8_t rangeDown = 0; // semitones
    uint8_t zero = 0;
    float position = 0.0f;    // -1..+1
    float pitchOffset = 0.0f; // semitones

    static PitchRecord from(const uint8_t* bytes)
    {
        PitchRecord r;
        std::memcpy(&r, bytes, sizeof r);
        return r;
    }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
};
static_assert(sizeof(PitchRecord) == MidiRecord::kPitchSize, "the pitch record is 12 bytes");

// A setting written on the parameter paths (any thread) and read by the
// audio thread: one relaxed atomic, read and assigned like the plain value.
template <class T>
class Relaxed {
public:
    Relaxed(T value = T{}) : _value(value) {}
    Relaxed(const Relaxed&) = delete;
    Relaxed& operator=(const Relaxed&) = delete;

    operator T() const { return _value.load(std::memory_order_relaxed); }
    Relaxed& operator=(T value)
    {
        _value.store(value, std::memory_order_relaxed);
        return *this;
    }
    T exchange(T value) { return _value.exchange(value, std::memory_order_relaxed); }

private:
    std::atomic<T> _value;
};

} // namespace Zel::Q2
