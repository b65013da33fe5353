#pragma once
#include "MidiRecords.h"
#include "Q2MidiPart.h"

#include <cstdint>

namespace Zel::Q2 {

namespace MidiChordParameters {

constexpr int32_t kNotes = 6;
constexpr int32_t kStride = 4; // On, Semi, Cent, Vel per note
constexpr int32_t kCount = kNotes * kStride;
enum Field : int32_t { On = 0, Semi, Cent, Vel };

const qxParameterDescriptor* table();

} // namespace MidiChordParameters

// Turns every note into up to six notes, each with its own semitone, cent
// and velocity offset; note-offs pass once and end them all.
//
// Threads: midiEvent on the audio thread, allocating nothing; setParameter
// from the parameter paths.
class MidiChord : public Q2MidiPart {
public:
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    MidiChord(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

private:
    struct Voice {
        Relaxed<bool> on{false};
        Relaxed<int32_t> semitones{0};
        Relaxed<float> fine{0.0f}; // semitones
        Relaxed<int32_t> velocity{0};
    };
    Voice notes[MidiChordParameters::kNotes];
};

// Passes everything and counts activity for a display: a note (or any
// record but the all-sound/all-notes controllers) starts the count at 1,
// each display query advances it to 30 and back to 0.
class Thru : public Q2MidiPart {
public:
    static constexpr int32_t kMaxCount = 30;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    using Q2MidiPart::Q2MidiPart;

    bool prepare(qxStreamInfo* streamInfo) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    // 'CADi': five integers describing the display; 'CADs': the count (UI thread).
    void* getProperty(uint32_t id, int32_t* size) override;

private:
    std::atomic<int32_t> count{0};
    int32_t reply[5] = {};
};

} // namespace Zel::Q2
