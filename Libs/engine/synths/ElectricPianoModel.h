#pragma once
// "ElectricPianoModel": a tine electric piano. Each note sets a tine
// vibrating (a sine-like polynomial wave) with a bell partial and an
// optional hammer noise, and turns its motion into sound through a mix of
// electrostatic and electromagnetic pickup laws. The voices' stereo sum
// then passes through the module's own tremolo.

#include "Q2VoiceUser.h"
#include "RandomizerModel.h"
#include "qxDSP.h"
#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Zel::Q2 {

class VintageTremolo;
class ElectricPianoModel;

class ElectricPianoVoice : public Q2Voice {
public:
    int32_t key = 0;
    float phase = 0.5f;     // tine phase, -1..1
    float increment = 0.0f;
    float pitchFactor = 1.0f; // P
    float pitch = 1.0f;       // s, smoothed
    float pitchTarget = 1.0f;
    float bellPhase = 0.0f;
    float bellIncrement = 0.0f;
    float amplitude = 0.0f; // a
    float decay = 1.0f;     // D
    float amplitude0 = 1.0f;
    bool hard = true;
    float peak = 1.0f;
    float peakCoefficient = 1.0f;
    float ramp = 1.0f;
    float rampStep = 0.0f;
    float bellDry = 0.0f;
    float bellPickup = 0.0f;
    float bellEnvelope = 1.0f;
    float bellCoefficient = 1.0f;
    bool bellOn = false;
    bool noiseOn = false;
    float noiseGain = 0.0f;
    float noiseRandom = 0.0f;
    float noiseFactor = 1.0f;
    float noisePhase = 0.0f;
    float noiseEnvelope = 1.0f;
    float noiseDecay = 1.0f;
    float noiseRamp = 1.0f;
    float noiseRampStep = 0.0f;
    float noiseLow[2] = {0.0f, 0.0f};
    float noiseCoefficient = 0.0f;
    float offsetS = 0.0f, offsetM = 0.0f; // h_s, h_m
    float denomS = 0.0f, denomM = 0.0f;   // d_s, d_m
    float gainS = 0.0f, gainM = 0.0f;     // G_s, G_m
    float highpassS = 0.0f, highpassM = 0.0f;
    float levelFactor = 1.0f; // vl
    float panLeft = 0.0f, panRight = 0.0f;
    float lastLeft = 0.0f, lastRight = 0.0f;
    float fade = 1.0f;
};

// ElectricPianoModel's randomizer: 32 parameters in five groups
// ("Polyphony" is never varied).
class ElectricPianoRandomizer : public ModuleRandomizer {
public:
    explicit ElectricPianoRandomizer(ElectricPianoModel* module);
    void randomize() override;

private:
    ElectricPianoModel* _piano;
};

class ElectricPianoModel : public qxDSP, public Q2VoiceUser {
public:
    enum Index : int32_t {
        PickupOn = 0, PickupType, PickupHeight, PickupDistance, PickupKeytrack, VeloToLevel, VeloToCharacter, Decay,
        DecayKeytrack, Attack, AttackMode, AttackVelo, Release, BellOn, BellMix, BellPUMix, BellKeytrack, BellDecay,
        BellTune, BellKey2Tune, NoiseOn, NoiseMix, NoiseDecay, NoiseFreq, NoiseRand, NoiseFreqKeytrack, NoiseAttack,
        TremoloOn, TremoloDepth, TremoloSync, TremoloRate, TremoloMode, Polyphony, kParameterCount
    };
    static constexpr int32_t kTransposition = -24;
    static constexpr int32_t kColumnFrames = 20000;

    // Control thread.
    ElectricPianoModel(qxDSP* parent, qxStreamInfo* streamInfo);
    ~ElectricPianoModel() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();

    bool prepare(qxStreamInfo* streamInfo) override;
    // Any thread: stores, derives, and invalidates the randomizer's base.
    void setParameter(int32_t index, float value) override;
    // 30 is the tremolo's Rate row.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    // 'CADi', 'CADs' and 'rand'.
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void killVoice(Q2Voice* voice, float* out) override;

    ElectricPianoRandomizer& randomizer() { return *_randomizer; }
    VintageTremolo& tremolo() { return *_tremolo; }
    zel::Random15& random() { return _random; }
    float meter() const { return _meter; }
    // Derived settings, for tests.
    float bellDryGain() const { return _bellDry; }
    float bellPickupGain() const { return _bellPickup; }
    float peakCoefficient() const { return _peakCoefficient; }
    float releaseCoefficient() const { return _release; }

private:
    friend class ElectricPianoRandomizer;
    void startVoice(ElectricPianoVoice& v, int32_t key, int32_t velocity, float pan, float decayScale,
                    float distance);
    bool renderVoice(ElectricPianoVoice& v, float* left, float* right, int32_t frames);
    void renderBlock(float* left, float* right, int32_t frames);
    void updateBell();
    float stored(int32_t i) const { return values[i]; }
    void restoreValues(const float* v);

    float _sampleRate = 44100.0f;
    float _fadeFactor = 0.0f;
    std::unique_ptr<VintageTremolo> _tremolo;
    std::unique_ptr<ElectricPianoRandomizer> _randomizer;

    // Derived settings (any thread writes, audio thread reads).
    zel::RelaxedAtomic<float> _pickupOn{1.0f};
    zel::RelaxedAtomic<float> _pickupType{0.0f};
    zel::RelaxedAtomic<float> _hardness{0.5f}; // A0
    zel::RelaxedAtomic<float> _peakCoefficient{1.0f};
    zel::RelaxedAtomic<float> _release{1.0f};
    zel::RelaxedAtomic<float> _bellDry{0.0f};
    zel::RelaxedAtomic<float> _bellPickup{0.0f};
    zel::RelaxedAtomic<float> _bellKeytrack{0.0f};
    zel::RelaxedAtomic<float> _bellDecay{1.0f};
    zel::RelaxedAtomic<int32_t> _bellTune{30};
    zel::RelaxedAtomic<float> _noiseGain{0.0f};
    zel::RelaxedAtomic<float> _noiseDecay{1.0f};
    zel::RelaxedAtomic<int32_t> _polyphony{0};
    std::atomic<bool> _releaseAll{false};

    // Audio thread.
    float _bend = 1.0f; // B
    zel::RelaxedAtomic<float> _meter{0.0f};
    int32_t _meterAnswer = 0;
    int32_t _column = 0;
    std::vector<float> _noise[2]; // four interleaved columns of kColumnFrames
    zel::Random15 _random;
};

} // namespace Zel::Q2
