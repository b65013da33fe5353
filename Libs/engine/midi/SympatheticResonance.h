#pragma once
#include "MidiRecords.h"
#include "Q2MidiPart.h"

#include <cstdint>

namespace Zel::Q2 {

namespace SympatheticResonanceParameters {

constexpr int32_t kCount = 10;
enum Index : int32_t { Minus24 = 0, Minus19, Minus12, Minus7, Minus5, Dummy, Plus5, Plus7, Plus12, Plus19 };

const qxParameterDescriptor* table();

} // namespace SympatheticResonanceParameters

// Strings of held keys that ring along when another key is struck: for each
// new note, one resonance note per held key whose interval to it lets a
// harmonic of one meet a harmonic of the other. The struck note itself never
// reaches the children.
//
// Threads: midiEvent and process on the audio thread, allocating nothing;
// setParameter from the parameter paths; prepare from the patch.
class SympatheticResonance : public Q2MidiPart {
public:
    // Gains by 24 - d, d = held key - struck key (+24 down to -24).
    static constexpr int32_t kIntervals = 49;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    SympatheticResonance(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // The gain of a resonance at d = held key - struck key (0 outside -24..+24).
    float gainAt(int32_t d) const { return d >= -24 && d <= 24 ? float(gains[24 - d]) : 0.0f; }
    const HeldNotes& heldKeys() const { return held; }

private:
    void resonate(int32_t struck, int32_t velocity);

    Relaxed<float> gains[kIntervals];
    HeldNotes held; // audio thread
};

} // namespace Zel::Q2
