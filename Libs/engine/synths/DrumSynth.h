#pragma once
// "DrumSynth": one drum sound per module. Instrument and Model name a kit (a
// sound file of layer values and a macro file) read from the content folder
// in idle; every note starts a voice that renders the layers switched on, or
// replays a recorded hit at the same pitch. At most two voices.
//
// Threads: construction, prepare, properties, idle and kit loads run on the
// control thread; process and midiEvent on the audio thread; setParameter on
// either. Notes read one consistent settings snapshot taken from the values
// between two kit loads (never half a kit). The shadow voice belongs to the
// note start until it is handed to idle (shadowActive) and back.

#include "DrumSynthParameters.h"
#include "DrumVoice.h"
#include "Q2VoiceUser.h"
#include "qxDSP.h"
#include "realtime/RelaxedAtomic.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace Zel::Q2 {

class content;

// One macro knob's targets, filled by a kit load, read by applyMacro.
struct DrumMacro {
    static constexpr int32_t kMaxTargets = 7;
    char name[32] = {};
    zel::RelaxedAtomic<int32_t> count{0};
    zel::RelaxedAtomic<int32_t> target[kMaxTargets];
    zel::RelaxedAtomic<float> minimum[kMaxTargets];
    zel::RelaxedAtomic<float> maximum[kMaxTargets];
    zel::RelaxedAtomic<int32_t> curve[kMaxTargets];
};

class DrumSynth : public qxDSP, public Q2VoiceUser {
public:
    using Voice = DrumVoice;
    static constexpr int32_t kVoiceLimit = 2;
    static constexpr int32_t kStateMagic = 1089;
    static constexpr uint32_t kStateSize = 260;
    static constexpr int32_t kMaxPath = 255; // longer file paths are refused
    static constexpr int32_t kShadowSteps = 8;
    static constexpr int32_t kShadowFrames = 256;
    enum Property : uint32_t {
        kParametersChanged = 282,
        kContentFolder = 283,
        kKitName = 1030,
        kKitPath = 1031,
        kMacroName = 1040,
        kNoteText = 1050,
    };

    // Control thread.
    DrumSynth(qxDSP* parent, qxStreamInfo* streamInfo);
    ~DrumSynth() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    uint32_t getPropertyId(int32_t) override { return 0; }
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    void idle() override;

    // Either thread.
    void setParameter(int32_t index, float value) override;
    void applyMacro(int32_t macro, float knob);

    // Audio thread.
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void killVoice(Q2Voice* voice, float* out) override;
    // A stolen recording voice leaves the rest of its hit to the shadow voice.
    Q2Voice* stealVoice(Q2Voice* voice) override;

    // Kits (control thread, from idle).
    void loadKit();
    void addMacroTarget(int32_t macro, int32_t parameter, float minimum, float maximum, int32_t curve,
                        float defaultValue, const char* name, bool keep);
    bool loadNoiseSamples();
    // The target value of a macro curve for knob x between a and b.
    static float macroCurve(int32_t curve, float a, float b, float x);

    const DrumMacro& macro(int32_t i) const { return _macros[size_t(i)]; }
    int32_t pitchParameter() const { return _pitchParameter; }
    bool noiseSamplesLoaded() const { return _noiseLoaded.load(std::memory_order_acquire); }
    bool kitLoadPending() const { return _kitLoadPending.load(); }
    bool restoring() const { return _restoring.load(); }
    bool isRecording() const { return _recording.load(); }
    bool hitValid() const { return _hitValid.load(); }
    bool settingsChanged() const { return _settingsChanged.load(); }
    bool shadowActive() const { return _shadowActive.load(std::memory_order_acquire); }
    const Voice& shadow() const { return _shadow; }
    int32_t recordedFrames() const { return _context.hitFrames.load(); }
    int32_t hitCapacity() const { return _context.hitCapacity; }
    // The settings the last note started from (audio thread's snapshot).
    const DrumSettings& noteSettings() const { return *_noteSettings; }
    const std::string& contentFolder() const { return _contentFolder; }

private:
    void startNote(int32_t key, int32_t velocity, float gainFactor);
    void endNote(int32_t key);
    // Copies a still-recording voice into the shadow voice and hands it to idle.
    void handToShadow(Voice& voice);
    // Takes a settings snapshot when the values changed and no kit load runs.
    void refreshNoteSettings();
    void applyVelocityMacro(int32_t velocity);
    void updateNoteText();
    void setKitPath(const char* text, uint32_t size);
    void setKitName(const char* text, uint32_t size);
    void tell(int32_t id);
    void releaseNoiseSet(int32_t set);
    bool readSoundFile(const std::string& path);
    void readMacroFile(const std::string& path);
    std::string kitFile(const char* extension) const;

    DrumVoiceContext _context;
    std::unique_ptr<float[]> _hitLeft, _hitRight;
    Voice _shadow;
    std::atomic<bool> _shadowActive{false};

    // Note-side settings: derived on the audio thread from a whole kit.
    DrumSettings _settingsA, _settingsB;
    DrumSettings* _noteSettings = &_settingsA;
    float _snapshot[DrumParams::kCount] = {};
    uint32_t _seenChanges = 0;
    std::atomic<uint32_t> _valueChanges{1};
    std::atomic<uint32_t> _kitSerial{0}; // odd while a kit load sets values

    // Control-side copies of the public settings.
    std::atomic<int32_t> _velocityTarget{0};
    std::atomic<int32_t> _instrument{-1};
    std::atomic<int32_t> _model{-1};
    std::atomic<bool> _instrumentChanging{false};
    std::atomic<bool> _kitLoadPending{false};
    std::atomic<bool> _restoring{false};
    std::atomic<bool> _parametersChanged{false};
    std::atomic<bool> _noteTextChanged{false};
    std::atomic<bool> _noteTextDirty{false};
    std::atomic<bool> _settingsChanged{true};
    std::atomic<bool> _hitValid{false};
    std::atomic<bool> _recording{false};
    std::atomic<bool> _soundingRecorder{false};
    int32_t _recordedPitch = -1; // audio thread
    int32_t _glideNote = -1;     // audio thread
    float _sampleRate = 44100.0f;
    float _inverseRate = 1.0f / 44100.0f;

    std::array<DrumMacro, DrumParams::kMacroCount> _macros;
    std::atomic<int32_t> _pitchParameter{0};
    char _noteText[64] = {};
    std::string _kitPath = "Default";
    std::string _kitName;
    std::string _contentFolder;
    std::array<uint8_t, kStateSize> _stateChunk{};
    std::string _propertyText; // answer buffer of the text properties
    char _flagByte = 0;

    // Two noise sets: the published one and the one replaced before it.
    std::array<std::array<DrumNoiseSample, kDrumNoiseCount>, 2> _noise{};
    std::atomic<int32_t> _noiseSet{-1}; // the set notes read; -1: not all loaded
    int32_t _published = -1;            // control side: the set last published
    std::atomic<bool> _noiseLoaded{false};
    content* _pool = nullptr;

    qxParameterDescriptor _modelDescriptor{};
    // "MKtFreq" and "MKt2Freq": their range follows this module's X10 switches.
    qxParameterDescriptor _modalFrequencyDescriptor[2]{};
};

} // namespace Zel::Q2
