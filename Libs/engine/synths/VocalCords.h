#pragma once
// "VocalCords": a singing voice source. A band-limited glottal pulse train
// with pitch scoop, vibrato and jitter, breath and buzz noise, a nasal
// resonance and a body high-pass; polyphonic, or one mono legato voice.
// The same signal goes to both channels.

#include "Q2VoiceUser.h"
#include "qxDSP.h"
#include "realtime/RelaxedAtomic.h"
#include "zelBlepBuffer.h"
#include "zelMonoNoteStack.h"
#include "zelRandom.h"

#include <atomic>

namespace Zel::Q2 {

class VocalCordsVoice : public Q2Voice {
public:
    enum VoiceState : int32_t { Released = 1, Held = 2, Playing = 4 };

    int32_t key = 0;
    int32_t seenChange = 0;
    float note = 0.0f;      // p: semitones from key 60, octave applied
    float velocity2 = 0.0f; // v²
    int32_t countdown = 0;
    float s1 = 0.0f;
    float frequency = 0.0f; // f, cycles per frame
    float target = 0.0f;    // F0
    float vibratoPhase = 0.0f;
    float jitter = 0.0f;
    float vibratoIncrement = 0.0f;
    float vibratoDepth = 0.0f;
    float pulse = 0.0f;
    BlepBuffer blep;
    float glottal = 0.0f;    // y
    float bright = 0.0f;     // z
    float previousBright = 0.0f;
    float brightCoefficient = 0.0f;
    float brightTarget = 0.0f;
    float crossover = 0.0f;  // l
    float low = 0.0f;        // u
    float band = 0.0f;       // b
    float body = 0.0f;       // h
    float bodyCoefficient = 0.0f;
    float nose = 0.0f;
    float breath = 0.0f;
    float buzz = 0.0f;
    float gain = 0.0f;       // g
    float levelTarget = 0.0f;
    float levelRate = 0.0f;
};

class VocalCords : public qxDSP, public Q2VoiceUser {
public:
    enum Index : int32_t {
        Mono = 0, Octave, Scoop, Jitter, VibRate, VibDepth, VibAT, Bright, KeyBright, VelBright, VelLevel, Breath, Buzz,
        Nose, Body, kParameterCount
    };

    // Control thread.
    VocalCords(qxDSP* parent, qxStreamInfo* streamInfo);
    ~VocalCords() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    // Any thread.
    void setParameter(int32_t index, float value) override;

    // Audio thread. Notes arrive as engine note records (0x10); a raw 0x90
    // here is a release.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    float getScoopFactor() const { return scoop; }
    zel::Random15& random() { return _random; }

private:
    void startVoice(VocalCordsVoice& v, int32_t key, int32_t velocity);
    void retune(VocalCordsVoice& v, int32_t key, int32_t velocity);
    void releaseVoice(VocalCordsVoice& v, bool fast);
    void copySettings(VocalCordsVoice& v);
    // False once the voice has finished.
    bool renderVoice(VocalCordsVoice& v, float* left, float* right, int32_t frames);
    void changed() { changeCount.fetch_add(1, std::memory_order_release); }

    float sampleRate = 44100.0f;
    float T = 1.0f / 44100.0f;
    float coefficient2800 = 0.0f;
    float resonance = 0.0f; // k = 12000 / sample rate

    // Settings: written by setParameter (any thread), read by the voices.
    zel::RelaxedAtomic<bool> mono{false};
    zel::RelaxedAtomic<int32_t> octave{0};
    zel::RelaxedAtomic<float> scoop{1.0f};
    zel::RelaxedAtomic<float> jitter{0.0f};
    zel::RelaxedAtomic<float> vibratoIncrement{0.0f};
    zel::RelaxedAtomic<float> vibratoDepth{0.0f};
    zel::RelaxedAtomic<float> aftertouchDepth{0.0f};
    zel::RelaxedAtomic<float> brightness{1.0f};
    zel::RelaxedAtomic<float> keyBrightness{0.0f};
    zel::RelaxedAtomic<float> velocityBrightness{0.0f};
    zel::RelaxedAtomic<float> velocityToLevel{0.0f};
    zel::RelaxedAtomic<float> breathScale{0.0f};
    zel::RelaxedAtomic<float> buzzScale{0.0f};
    zel::RelaxedAtomic<float> nose{0.0f};
    zel::RelaxedAtomic<float> bodyCoefficient{0.0f};
    std::atomic<int32_t> changeCount{1};

    // Audio thread.
    MonoNoteStack notes;
    bool sustain = false;
    float aftertouch = 0.0f;
    float bendFactor = 1.0f;
    zel::Random15 _random;
};

} // namespace Zel::Q2
