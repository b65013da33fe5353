#pragma once
// The drum synthesizer's voice: ten layers, each with its own level envelope
// (hold, decay, release, hand-over to a fast fade), summed into the outputs
// and, when recording, into the module's hit buffer; or a replay of that
// buffer. Rendered on the audio thread, or in idle for the module's shadow
// voice; a voice is used by one thread at a time.

#include "DrumGrain.h"
#include "DrumKick.h"
#include "DrumMetal.h"
#include "DrumModal.h"
#include "DrumNine.h"
#include "DrumSample.h"
#include "Q2Voice.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

class Q2ContentItem;

enum DrumLayer : int32_t {
    kDrumKick = 0,
    kDrumNine,
    kDrumModal1,
    kDrumGrain1,
    kDrumModal2,
    kDrumGrain2,
    kDrumSample1,
    kDrumSample2,
    kDrumSample3,
    kDrumMetal,
    kDrumLayerCount
};

// What a layer's level envelope starts from.
struct DrumEnvelopeSettings {
    float holdTime = 0.0f;  // s
    float decay = 0.0f;     // per-sample factor
    float release = 0.0f;   // per-sample factor at note-off
    float holdDecay = 1.0f; // Sample layers: factor while the hold lasts
    bool linear = false;    // Sample layers: "LIN-DEC"
    float linearStep = 0.0f;
};

// One consistent set of everything a note start reads, derived from the
// module's normalised values.
struct DrumSettings {
    bool layerOn[kDrumLayerCount] = {};
    DrumEnvelopeSettings envelope[kDrumLayerCount];
    KickSettings kick;
    NineSettings nine;
    ModalSettings modal[2];
    GrainSettings grain[2];
    SampleSettings sample[3];
    MetalSettings metal;
    float metalLinearStep = 0.0f;
    float volumeGain = 0.98f;
    float velocitySensitivity = 1.0f;
    float velocityToMacro = 0.0f;
    int32_t velocityTarget = 0;
    bool oneShot = true;
    double glideCoefficient = 0.0;
    bool glideOff = false;
    bool grainEnvRandom[2] = {};
    float nineFrequency = 45.0f;
};

DrumSettings deriveDrumSettings(const float* values, float sampleRate);

// One of the module's noise samples: 16-bit frames.
struct DrumNoiseSample {
    Q2ContentItem* item = nullptr;
    const int16_t* data = nullptr;
    int32_t frames = 0;
    int32_t channels = 0;
};

constexpr int32_t kDrumNoiseCount = 44;
// Where the noise sets start: the 100 Hz band, then twelve each of the noise
// bands, the OP and the RD samples, then the seven cymbal samples.
constexpr int32_t kDrumBand100 = 0;
constexpr int32_t kDrumBanks = 1;
constexpr int32_t kDrumCymbals = 37;

// The module's fields that voices read (and the hit buffer they write).
struct DrumVoiceContext {
    float samplePeriod = 1.0f / 44100.0f;
    float fastFade = 0.0f;
    float* hitLeft = nullptr;
    float* hitRight = nullptr;
    int32_t hitCapacity = 0;
    // Frames recorded: written by the recording voice, read by the note start.
    std::atomic<int32_t> hitFrames{0};
    // Seeds of the "Env-Rand" grains (note starts, audio thread).
    zel::Random15 random;
};

class DrumVoice : public Q2Voice {
public:
    enum Mode : int32_t { kRecord = 0, kLive = 1, kContinue = 2, kReplay = 3 };

    struct Layer {
        bool on = false;
        float level = 0.0f;
        float decay = 0.0f;
        float holdTime = 0.0f;
        bool released = false;
        float release = 0.0f;
        float holdDecay = 1.0f;
        bool linear = false;
        float linearStep = 0.0f;
    };

    // Everything the shadow voice copies.
    struct State {
        int32_t key = 0;
        DrumVoiceContext* context = nullptr;
        float velocityGain = 0.0f;
        int32_t mode = kLive;
        float elapsed = 0.0f;
        Layer layers[kDrumLayerCount];
        float metalGain = 0.0f, metalDecay = 1.0f, metalLinear = 0.0f, metalStep = 0.0f;
        KickLayer kick;
        NineKickLayer nine;
        ModalToneLayer modal[2];
        GrainNoiseLayer grain[2];
        SampleLayer sample[3];
        MetalLayer metal;
        int32_t replayPosition = 0;
        float replayGain = 1.0f;
        float replayDecay = 1.0f;
        int32_t glideNote = -1;
        bool held = true;
        double glideCoefficient = 0.0;
        float glideTarget = 0.0f;
    };

    // noise: the module's 44 samples when all are loaded, else null.
    void start(int32_t key, int32_t velocity, float gainFactor, const DrumSettings& settings,
               const DrumNoiseSample* noise, DrumVoiceContext* context, int32_t mode, float pitchRatio);
    void release(bool choke);
    void kill();
    // Adds frames into the outputs (null in continue mode); false once silent.
    bool render(float* left, float* right, int32_t frames);

    // The whole voice state into another voice (the module's shadow voice).
    void copyStateTo(DrumVoice& other) const;

    State s;

private:
    bool renderReplay(float* left, float* right, int32_t frames);
    void renderLayers(float* left, float* right, float* hitLeft, float* hitRight, int32_t frames);
    bool endBlock(int32_t frames);
};

} // namespace Zel::Q2
