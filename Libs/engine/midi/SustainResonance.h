#pragma once
#include "MidiRecords.h"
#include "Q2MidiPart.h"

#include <cstdint>

namespace Zel::Q2 {

namespace SustainResonanceParameters {

constexpr int32_t kCount = 5;
enum Index : int32_t { TimeToLevel = 0, TimeToVelocity, TimeKeytrack, SlowDelay, SlowDecay };

const qxParameterDescriptor* table();

} // namespace SustainResonanceParameters

// Strings that ring while the sustain pedal is down: the children hear no
// played note until the pedal goes down, then every held key once, with
// velocity and level decayed by how long it has been held; notes struck with
// the pedal down pass; the pedal's release sends all-notes-off.
//
// Threads: midiEvent and process on the audio thread, allocating nothing;
// setParameter from the parameter paths; prepare from the patch.
class SustainResonance : public Q2MidiPart {
public:
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    SustainResonance(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    // Read by tests.
    float levelRate() const { return levelPerSecond; }
    float velocityRate() const { return velocityPerSecond; }
    float keytrackFactor() const { return keytrack; }
    float slowDelaySeconds() const { return slowDelay; }
    float slowDecayFactor() const { return slowDecay; }
    uint32_t sampleCounter() const { return counter; }
    bool isPedalDown() const { return pedalDown; }
    const HeldNotes& heldKeys() const { return held; }

private:
    struct Strike {
        uint32_t counter = 0;
        int32_t velocity = 0;
        int32_t pitchOffset = 0;
        float finePitch = 0.0f;
        float level = 0.0f;
    };

    void pedalPressed();

    Relaxed<float> levelPerSecond{0.0f};
    Relaxed<float> velocityPerSecond{0.0f};
    Relaxed<float> keytrack{0.0f};
    Relaxed<float> slowDelay{0.0f};
    Relaxed<float> slowDecay{0.0f};

    // Audio thread.
    uint32_t counter = 0; // frames since prepare; wraps
    Strike strikes[MidiRecord::kKeys];
    HeldNotes held;
    bool pedalDown = false;
    double sampleRate = 44100.0;
};

} // namespace Zel::Q2
