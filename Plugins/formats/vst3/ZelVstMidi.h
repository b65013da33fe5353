#pragma once
#include "pluginterfaces/vst/ivstevents.h"

#include <algorithm>
#include <cstdint>

// What the processor turns into DSP calls: slices of a span, events and
// MIDI-mapping parameters as four MIDI bytes. Audio thread, no allocation.
namespace zelVst {

// The block size promised to the DSP at initialise.
constexpr int32_t kDspBlockSize = 1536;
// Spans longer than kDspBlockSize go out in slices of this size first.
constexpr int32_t kLongSpanSlice = 1024;

// Frames of the next DSP call for a span of f frames.
constexpr int32_t sliceFrames(int32_t f) { return f <= kDspBlockSize ? f : kLongSpanSlice; }

// Controller parameters that carry MIDI: 16 channels x 130 numbers
// (0..127 control change, 128 channel pressure, 129 pitch bend).
constexpr int32_t kMidiMappingBase = 9999;
constexpr int32_t kMidiMappingChannels = 16;
constexpr int32_t kMidiMappingNumbers = 130;
constexpr int32_t kMidiMappingCount = kMidiMappingChannels * kMidiMappingNumbers;

constexpr int32_t midiMappingId(int32_t channel, int32_t number)
{
    return kMidiMappingBase + channel * kMidiMappingNumbers + number;
}

// A host's normalised value limited to 0..1; NaN gives 0.
inline double unitValue(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// Steps of a range, truncated; a value within a thousandth of a step below
// it is that step (a host's n / 127 in float or double times 127 lands just
// under n).
inline int32_t steps(double v, int32_t range) { return int32_t(unitValue(v) * range + 1e-3); }

inline uint8_t scaled7(double v, int32_t range) { return uint8_t(steps(v, range)); }

// Note-on and note-off; false for every other event type (nothing is sent).
inline bool eventToMidi(const Steinberg::Vst::Event& e, uint8_t out[4])
{
    using Steinberg::Vst::Event;
    if (e.type == Event::kNoteOnEvent) {
        out[0] = uint8_t(0x90 + (e.noteOn.channel & 0x0F));
        out[1] = uint8_t(e.noteOn.pitch & 0x7F);
        out[2] = scaled7(e.noteOn.velocity, 127);
        out[3] = 0;
        return true;
    }
    if (e.type == Event::kNoteOffEvent) {
        out[0] = uint8_t(0x80 + (e.noteOff.channel & 0x0F));
        out[1] = uint8_t(e.noteOff.pitch & 0x7F);
        out[2] = 0;
        out[3] = 0;
        return true;
    }
    return false;
}

// A point of a MIDI-mapping parameter; false for ids outside the mapping.
inline bool mappingToMidi(int32_t id, double v, uint8_t out[4])
{
    const int32_t n = id - kMidiMappingBase;
    if (n < 0 || n >= kMidiMappingCount)
        return false;
    const int32_t channel = n / kMidiMappingNumbers;
    const int32_t k = n % kMidiMappingNumbers;
    out[3] = 0;
    if (k < 128) {
        out[0] = uint8_t(0xB0 + channel);
        out[1] = uint8_t(k);
        out[2] = scaled7(v, 127);
    } else if (k == 128) {
        out[0] = uint8_t(0xD0 + channel);
        out[1] = scaled7(v, 127);
        out[2] = 0;
    } else {
        const int32_t b = steps(v, 16383);
        out[0] = uint8_t(0xE0 + channel);
        out[1] = uint8_t(b & 0x7F);
        out[2] = uint8_t((b >> 7) & 0x7F);
    }
    return true;
}

} // namespace zelVst
