#pragma once
// The slice sequencer's stored records, byte for byte as they are
// exchanged through its properties.
#include <cstdint>

namespace Zel::Q2 {

// One step of a slice pattern.
struct SliceEvent {
    enum Flags : int32_t { Muted = 1, Reverse = 4 };

    float position = 0.0f; // pattern beats from the pattern start, 0 to under 16
    int32_t slice = 0;     // the note sent is 48 + slice
    int32_t tag = 0;
    int32_t flags = 0;
    float level = 0.78f;   // 0..1
    float pitch = 0.0f;    // -1..1, pitch × 24 + 0.5 semitones (toward zero)
    float pan = 0.0f;      // -1..1
    float filter = 1.0f;   // 0..1
    float decay = 1.0f;    // 0..1
    int32_t reserved[3] = {};
};
static_assert(sizeof(SliceEvent) == 48);

// One variation: events sorted by position, playback wraps from length
// back to loop start.
struct SlicePattern {
    static constexpr int32_t kMaxEvents = 208;

    int32_t count = 0;
    float length = 4.0f;
    SliceEvent events[kMaxEvents];
    float loopStart = 0.0f;
};
static_assert(sizeof(SlicePattern) == 9996);

// Per-event values that a MIDI export cannot carry.
struct SliceEventParams {
    float pitch = 0.0f;
    float decay = 1.0f;
    float filter = 1.0f;
    float one = 1.0f;
    float pan = 0.0f;
    float reverse = 0.0f; // 1 or 0
    float zero = 0.0f;
    int32_t unused = 0;
    float editGrid = 0.0f; // beats
    float zeros[2] = {};
};
static_assert(sizeof(SliceEventParams) == 44);

} // namespace Zel::Q2
