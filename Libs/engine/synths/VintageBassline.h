#pragma once
// "VintageBassline": a monophonic acid bass line. One morphing oscillator
// with a sub-octave, a resonant three-pole low-pass with a decaying filter
// envelope, accent and slide, a drive stage and a pan position that
// sequencer notes set. It owns its single voice and a randomizer.

#include "BasslineBlocks.h"
#include "RandomizerModel.h"
#include "qxDSP.h"
#include "realtime/RelaxedAtomic.h"
#include "zelMonoNoteStack.h"

#include <atomic>
#include <memory>

namespace Zel::Q2 {

class VintageBassline : public qxDSP {
public:
    enum Index : int32_t {
        Wave = 0, Sub, Glide, Cutoff, Reso, EnvMod, Invert, Decay, AccentDecay, AccentLevel, Drive, DriveType, Level,
        kParameterCount
    };

    // Control thread.
    VintageBassline(qxDSP* parent, qxStreamInfo* streamInfo);
    ~VintageBassline() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    // Any thread: stores, derives the settings and invalidates the randomizer's base.
    void setParameter(int32_t index, float value) override;
    // 'rand' the randomizer, 'CADi' five int32 values, 'CADs' the display frame.
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    VintageBasslineRandomizer& randomizer() { return *_randomizer; }

    // Voice state, for tests (audio thread).
    float getEnvelope() const { return envelope; }
    float getAmplitude() const { return smoothing; }
    float getIncrement() const { return currentInc; }
    float getTargetIncrement() const { return targetInc; }
    float getBendFactor() const { return bendFactor; }
    float getCutoffValue() const { return cutoffValue; }
    float getPan() const { return pan; }

private:
    void trigger(const uint8_t* record, bool stepRecord, int32_t velocity);
    void noteOff(int32_t key);
    void startRelease();
    float accentDecayCoefficient() const;

    // Derived settings: written by setParameter (any thread), read per block.
    struct Settings {
        zel::RelaxedAtomic<float> wave{1.0f};      // w
        zel::RelaxedAtomic<float> subLevel{0.0f};
        zel::RelaxedAtomic<float> glide{0.0f};
        zel::RelaxedAtomic<float> baseCutoff{0.0f};
        zel::RelaxedAtomic<float> damping{1.5f};
        zel::RelaxedAtomic<float> envAmount{0.0f};
        zel::RelaxedAtomic<float> decay{0.0f};
        zel::RelaxedAtomic<float> accentDecay{0.0f};
        zel::RelaxedAtomic<float> accentBoost{0.0f};
        zel::RelaxedAtomic<float> driveGain{1.0f};
        zel::RelaxedAtomic<float> knee{40.0f};
        zel::RelaxedAtomic<bool> bright{false};
        zel::RelaxedAtomic<float> level{0.0f};
        zel::RelaxedAtomic<float> release{0.0f}; // c
    } settings;

    std::unique_ptr<VintageBasslineRandomizer> _randomizer;
    float sampleRate = 44100.0f;
    float T = 1.0f / 44100.0f;
    int32_t blockSize = 512;
    zel::RelaxedAtomic<float> masterGain{1.0f};

    // Voice (audio thread).
    MonoNoteStack notes;
    BasslineOscillator osc;
    ThreePoleLowpass filter;
    float currentInc = 0.0f;
    float targetInc = 0.0f;
    float bendFactor = 0.5f;
    float y = 0.0f;
    float cutoffValue = 0.0f;
    float filterDecay = 0.0f;
    float envelope = 0.0f;
    float smoothing = 0.0f;
    float amplitudeDecay = 1.0f;
    float amplitudeSmoothing = 0.0f;
    float accentFreeDecay = 1.0f;
    float overshootDecay = 1.0f;
    float leak = 0.0f;
    float highpass = 0.0f;
    float pan = 0.5f;
    float panTarget = 0.5f;
    float panCoefficient = 0.0f;
    float currentDrive = 1.0f;
    float currentLevel = 0.0f;
    float rampStep = 0.0f;
    bool retrigger = false;
    bool portamentoSource = false;
    zel::RelaxedAtomic<float> silenceSeconds{100.0f};
    std::atomic<int32_t> displayFrame{0};
    int32_t displayAnswer = 0; // control thread
};

} // namespace Zel::Q2
