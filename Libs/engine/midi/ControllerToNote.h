#pragma once
#include "MidiRecords.h"
#include "Q2MidiPart.h"

#include <cstdint>

namespace Zel::Q2 {

namespace ControllerToNoteParameters {

constexpr int32_t kCount = 10;
enum Index : int32_t { SusDown = 0, SusUp, SostDown, SostUp, SoftDown, SoftUp, UserCC, UserDown, UserUp, UserTrigger };

const qxParameterDescriptor* table();

} // namespace ControllerToNoteParameters

// Plays notes when the sustain, sostenuto or soft pedal or a user controller
// crosses its middle (a "down" note and an "up" note, -1 for none; a half
// pedal's speed sets the velocity), and on a trigger button.
//
// Threads: midiEvent and process on the audio thread, allocating nothing;
// setParameter from the parameter paths; prepare from the patch.
class ControllerToNote : public Q2MidiPart {
public:
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    ControllerToNote(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

private:
    struct Pedal {
        int32_t lastValue = 0;
        uint32_t lastTime = 0;
    };
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void noteOff(int32_t note);
    void noteOn(int32_t note, int32_t velocity, bool oneShot);

    Relaxed<int32_t> notes[ControllerToNoteParameters::kCount]; // by index; UserCC holds the controller
    Relaxed<bool> trigger{false};
    Relaxed<bool> changed{false};

    // Audio thread.
    Pedal pedals[4]; // 64, 66, 67, user
    uint32_t counter = 0;
    bool triggerSeen = false;
    float sampleRate = 44100.0f;
};

} // namespace Zel::Q2
