#pragma once
// "AudioInputSynth": plays the module's audio input as a polyphonic
// instrument. Each note opens a voice that gates the input, ring-modulates it
// with a sine at the note's pitch, or rings it through a resonant band-pass;
// the input can also pass straight through ("Thru").

#include "Q2VoiceUser.h"
#include "qxDSP.h"
#include "zelEnvelope.h"
#include "zelRandom.h"

#include <atomic>
#include <vector>

namespace Zel::Q2 {

class Q2StreamManager;

class AudioInputVoice : public Q2Voice {
public:
    enum VoiceState : int32_t { Killed = 0, Released = 1, Playing = 2 };

    int32_t key = 0;
    bool flagged = false;
    float frequency = 0.0f; // normalised
    float pan = 0.5f;
    float noteGain = 1.0f;
    float voiceGain = 1.0f;
    EnvelopeGenerator envelope;
    float gain[2] = {};
    float ramp[2] = {};
    int32_t tickCountdown = 0;
    float resonance = 0.0f; // the band-pass coefficient
    float phase = 0.0f;
    float low[2] = {};
    float band[2] = {};
    int32_t seenVersion = 0;
};

class AudioInputSynth : public qxDSP, public Q2VoiceUser {
public:
    enum Index : int32_t { Pitch = 0, Fine, Polyphony, Input, Mode, Thru, Attack, Hold, Decay, Sustain, Release, Level,
                           VelSens, kParameterCount };
    enum Source : int32_t { Stereo = 0, LeftOnly, RightOnly, Noise };
    enum VoiceMode : int32_t { Gate = 0, Ring, Reso };
    static constexpr uint32_t kThruOffId = 0x51327a7a; // 'Q2zz'
    static constexpr uint32_t kDisplayInfoId = 0x43414469; // 'CADi'
    static constexpr uint32_t kDisplayStateId = 0x43414473; // 'CADs'
    static constexpr uint32_t kInputMeterId = 14;
    static constexpr uint32_t kVoiceLevelId = 15;

    // Control thread.
    AudioInputSynth(qxDSP* parent, qxStreamInfo* streamInfo);
    ~AudioInputSynth() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void killVoice(Q2Voice* voice, float* out) override;

    float getThruGain() const { return thruTarget; }
    float getPitchRatio() const { return pitchRatio; }
    const EnvelopeParams& getEnvelope() const { return envelope; }

private:
    void startNote(const uint8_t* record, bool sequencerRecord);
    void releaseVoice(AudioInputVoice& voice);
    void updatePitchRatio();
    void renderVoice(AudioInputVoice& voice, const float* const inputs[2], float** channels, int32_t frames,
                     int32_t offset);

    float sampleRate = 44100.0f;
    float inverseRate = 1.0f / 44100.0f;
    EnvelopeParams envelope;
    std::atomic<int32_t> version{1};
    std::atomic<float> semitones{0.0f};
    std::atomic<float> pitchRatio{1.0f};
    std::atomic<float> levelGain{1.0f};
    std::atomic<float> thruTarget{1.0f};
    std::atomic<bool> thruOff{false};
    std::atomic<int32_t> source{Stereo};
    std::atomic<int32_t> mode{Gate};
    float thruGain = 1.0f; // smoothed, audio thread
    float bend = 0.0f;
    float bendOffset = 0.0f;
    std::vector<float> inputCopy; // two channels of the block size; sized in prepare
    Q2StreamManager* streams = nullptr; // the instance's, holding the host inputs; null outside one
    zel::Random15 random;
    std::atomic<float> heldPeak{0.0f};
    std::atomic<float> firstVoiceLevel{0.0f};
    std::atomic<int32_t> displayFrame{0};
    float propertyFloat = 0.0f;
    int32_t propertyInts[5] = {};
};

} // namespace Zel::Q2
