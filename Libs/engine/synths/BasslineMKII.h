#pragma once
// "BasslineMKII": the second monophonic bass synthesizer. VintageBassline's
// oscillator with a fifth oscillator and a sine blend, a pitch-tracking peak
// boost with its own envelope, the three-pole filter, an attack shaper, an
// amplitude decay, velocity routing, two drive characters and a high-pass;
// mono output. Also keeps a name and a path text for its host.

#include "BasslineBlocks.h"
#include "qxDSP.h"
#include "realtime/RelaxedAtomic.h"
#include "zelMonoNoteStack.h"

#include <atomic>
#include <string>

namespace Zel::Q2 {

class BasslineMKII : public qxDSP {
public:
    enum Index : int32_t {
        Wave = 0, Sub, Fifth, StartPhaseMode, Glide, EQGain, EQFreq, EQEnv, Cutoff, Reso, EnvMod, HPFCutoff, Attack,
        AmpDecay, FilterDecay, PitchAttack, Drive, DriveType, VeloToAmp, VeloToFilter, VeloToEQ, RetriggerEnv,
        PitchBendRange, Level, kParameterCount
    };
    static constexpr uint32_t kNameId = 1030;
    static constexpr uint32_t kPathId = 1031;
    static constexpr int32_t kChunkMagic = 1089;
    static constexpr int32_t kChunkSize = 260; // the magic and 256 bytes of path

    // Control thread.
    BasslineMKII(qxDSP* parent, qxStreamInfo* streamInfo);
    ~BasslineMKII() override = default;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    // Any thread.
    void setParameter(int32_t index, float value) override;
    // Control thread: the name (1030), the path (1031) and 'chnk'/'chna'
    // (a 260-byte block of 1089 and the path). A refused block answers false.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    const std::string& getNameText() const { return name; }
    const std::string& getPathText() const { return path; }

    // Voice state, for tests (audio thread).
    float getAmplitude() const { return amplitude; }
    float getAttackValue() const { return attackValue; }
    float getIncrement() const { return currentInc; }

private:
    void trigger(int32_t velocity, bool retriggered);
    void startRelease();
    void setText(std::string& target, const char* data, uint32_t size);
    void updateBoostCoefficients(float frequencyFactor, float gainDb, float u);

    struct Settings {
        zel::RelaxedAtomic<float> wave{1.0f};
        zel::RelaxedAtomic<float> sineBlend{0.0f};
        zel::RelaxedAtomic<float> sawScale{1.0f};
        zel::RelaxedAtomic<float> subLevel{0.0f};
        zel::RelaxedAtomic<float> fifthLevel{0.0f};
        zel::RelaxedAtomic<int32_t> startPhase{0};
        zel::RelaxedAtomic<float> glide{0.0f};
        zel::RelaxedAtomic<float> boost{0.0f};         // dB
        zel::RelaxedAtomic<float> boostFrequency{1.0f}; // factor of the pitch
        zel::RelaxedAtomic<float> boostFrequencyOffset{0.0f};
        zel::RelaxedAtomic<float> boostFrequencyEnv{0.0f};
        zel::RelaxedAtomic<float> boostGainOffset{0.0f};
        zel::RelaxedAtomic<float> boostGainEnv{0.0f};
        zel::RelaxedAtomic<float> baseCutoff{0.0f};
        zel::RelaxedAtomic<int32_t> cutoffVersion{0};
        zel::RelaxedAtomic<float> cutoffOffset{0.0f};
        zel::RelaxedAtomic<float> damping{1.5f};
        zel::RelaxedAtomic<float> envAmount{0.0f};
        zel::RelaxedAtomic<float> highpass{0.0f};
        zel::RelaxedAtomic<float> attackStart{1.0f};
        zel::RelaxedAtomic<float> attackRate{0.0f};
        zel::RelaxedAtomic<float> ampDecay{1.0f};
        zel::RelaxedAtomic<float> filterDecay{0.0f};
        zel::RelaxedAtomic<float> pitchEnvAmount{0.0f};
        zel::RelaxedAtomic<float> driveGain{1.0f};
        zel::RelaxedAtomic<float> knee{40.0f};
        zel::RelaxedAtomic<float> softClipGain{0.125f}; // m
        zel::RelaxedAtomic<float> clipGain{20.0f};
        zel::RelaxedAtomic<bool> clip{false};
        zel::RelaxedAtomic<float> veloAmp{0.5f};
        zel::RelaxedAtomic<float> veloFilter{0.0f};
        zel::RelaxedAtomic<float> veloBoost{0.0f};
        zel::RelaxedAtomic<bool> retrigger{false};
        zel::RelaxedAtomic<int32_t> bendRange{2};
        zel::RelaxedAtomic<float> level{0.0f};
    } settings;

    float sampleRate = 44100.0f;
    float T = 1.0f / 44100.0f;
    zel::RelaxedAtomic<float> masterGain{1.0f};
    std::string name = "-";
    std::string path = "-";
    char chunk[kChunkSize] = {};

    // Rate constants (prepare).
    float K = 1.0f;
    float fastRiseK = 1.0f;
    float releaseSmoothing = 1.0f;
    float releaseMultiplier = 1.0f;
    float quietK = 1.0f;
    float s = 1.0f;
    float pitchEnvDecay = 1.0f;
    float rampStep = 0.0f;
    float tailFactor = 1.0f;

    // Voice (audio thread).
    MonoNoteStack notes;
    BasslineOscillator main;
    BasslineOscillator fifth;
    ThreePoleLowpass filter;
    float sinePhase[3] = {}; // fundamental, fifth, sub-octave, in -1..1
    float currentInc = 0.0f;
    float targetInc = 0.0f;
    float bendFactor = 1.0f;
    float pitchEnv = 0.0f;
    float y = 0.0f;
    float previousX = 0.0f;  // the filter's input
    float previousAmp = 0.0f; // the drive's input
    float previousBoost = 0.0f;
    float noteCutoff = 0.0f;
    int32_t seenCutoffVersion = 0;
    float filterEnv = 0.0f;
    float filterGoal = 0.0f;
    float filterReference = 1.0f;
    float cutoffRatio = 0.0f;
    float modController = 0.0f;
    float modTerm = 0.0f;
    float boostGoal = 0.0f;
    float boostGain = 0.0f;
    float boostFrequencyFactor = 1.0f;
    // Peaking filter: coefficients now, their per-sample steps, state.
    float bq[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float bqStep[5] = {};
    float bqState[4] = {};
    int32_t bqCountdown = 0;
    float attackValue = 1.0f;
    float attackRate = 0.0f;
    bool attacking = false;
    float amplitude = 0.0f;
    float envelope = 0.0f;
    float decayFactor = 1.0f;
    float decayMultiplier = 1.0f;
    float smoothing = 1.0f;
    bool fastRise = false;
    float velocityGain = 1.0f;
    float outputGain = 0.0f;
    float currentDrive = 1.0f;
    float currentSoftClip = 0.125f;
    float currentClip = 20.0f;
    float highpassState = 0.0f;
    float tail = 0.0f;
};

} // namespace Zel::Q2
