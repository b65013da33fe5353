#pragma once
// "PhysicalModel": a plucked string. Each note plays an excitation sample
// (from the "Content" sample or sample map) into a recirculating delay line
// tuned to the note, with an all-pass for the fractional delay and the
// inharmonic stretch and a one-pole damping filter in the loop. The delay
// lines come from a cache filled off the audio thread.

#include "RealtimeBufferCache.h"
#include "Q2VoiceUser.h"
#include "SamplePlayback.h"
#include "qxDSP.h"
#include "zelRandom.h"

#include <atomic>

namespace Zel::Q2 {

class PhysicalModelVoice : public Q2Voice {
public:
    SamplePlayhead oscillator;
    Q2ContentItem* item = nullptr; // the content it started with
    int32_t key = 0;               // 0 once released
    float gain = 0.0f;             // G
    float gainMultiplier = 0.99999f;
    RealtimeBufferCache::Buffer* buffer = nullptr;
    int32_t writeIndex = 0;
    int32_t readIndex = 0;
    int32_t loopLength = 0; // n
    float loopDelay = 0.0f; // L
    float feedback = 0.0f;  // g: 0 until the first pass
    float allpass = 0.0f;
    float allpassIn = 0.0f;
    float allpassOut = 0.0f;
    float damped = 0.0f;
    float damping = 1.0f;
    float noise = 1.0f / 32767.0f;
    int32_t seenSettings = 0;
    float frequency = 0.0f; // f0 / sample rate
};

class PhysicalModel : public qxDSP, public Q2VoiceUser {
public:
    enum Index : int32_t { Formant = 0, Damping, Inharmonic, Content, kParameterCount };
    static constexpr float kBufferSeconds = 0.05f;
    static constexpr int32_t kSpareBuffers = 8;

    // Control thread.
    PhysicalModel(qxDSP* parent, qxStreamInfo* streamInfo);
    ~PhysicalModel() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    // Tops the delay-line cache up.
    void idle() override;
    void releaseAllVoices() override;

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    Q2Voice* stealVoice(Q2Voice* voice) override;
    void killVoice(Q2Voice* voice, float* out) override;

    const RealtimeBufferCache& getBufferCache() const { return cache; }
    float getFormantOffset() const { return formantOffset; }
    float getDamping() const { return damping; }
    float getInharmonicity() const { return inharmonicity; }

private:
    void startNote(int32_t key, int32_t velocity);
    // False when the voice has ended.
    bool renderVoice(PhysicalModelVoice& voice, float** channels, int32_t frames, int32_t offset);
    void retune(PhysicalModelVoice& voice) const;
    void endVoice(PhysicalModelVoice& voice);

    float sampleRate = 44100.0f;
    float inverseRate = 1.0f / 44100.0f;
    std::atomic<float> formantOffset{0.0f};
    std::atomic<float> damping{0.955f};
    std::atomic<float> inharmonicity{0.0f};
    std::atomic<int32_t> settings{1};
    RealtimeBufferCache cache;
    ContentHandOver contentItems;
    zel::Random15 random;
};

} // namespace Zel::Q2
