#pragma once
// "ZorivIvarev": six detuned oscillators and one at the played pitch, made
// of band-limited steps, morphing from sawtooth to square with a sub-octave
// square, through a four-pole ladder. The rest is the synthesizer base's.

#include "DetuneSynth.h"
#include "SamplePlayback.h"
#include "zelRandom.h"

namespace Zel::Q2 {

class ZorivIvarevVoice : public DetuneVoice {
public:
    static constexpr int32_t kDetuned = 6;
    static constexpr int32_t kMaster = 6;

    float ring[32] = {};
    int32_t readPosition = 0;
    float y = -3.0f;     // integrator output
    float increment = 0.0f;
    float spread = 0.0f; // D
    float oneMinusShape = 1.0f;
    float subLevel = 0.0f;
    float leak = 0.0f;
    float masterTime = 1.0f; // T
    int32_t nextEvent = kMaster;
    float nextTime = 1.0f;   // N
    float eventTime[kDetuned] = {};
    float stepSign[kDetuned + 1] = {};
    float subSign[kDetuned + 1] = {};
    LadderFilter filter;

    // One output value of the oscillators.
    float step(const float* impulse);
};

class ZorivIvarev : public DetuneSynth {
public:
    // Detune offsets of the six oscillators (periods of 1 + offset × D).
    static constexpr float kOffsets[6] = {-0.2775f, 0.04995f, 0.17205f, -0.06105f, 0.2775f, -0.160025f};
    // Master periods per second at the base's pitch ratio 1: a waveform
    // cycle takes two master events (the step signs alternate), so key 60
    // (261.6256 Hz) needs twice its frequency.
    static constexpr float kEventsAtRatio1 = 2.0f * 261.6256f;
    static constexpr float kMaxIncrement = 0.4f;

    // Control thread.
    ZorivIvarev(qxDSP* parent, qxStreamInfo* streamInfo);
    ~ZorivIvarev() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* ownTable();

    // Audio thread.
    void noteOn(const NoteEvent& event, bool glide) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    void controlStep(ZorivIvarevVoice& voice) const;

    const float* impulse;
    zel::Random15 random;
};

} // namespace Zel::Q2
