#pragma once
// "AnaloguePoly": a polyphonic analogue-style synthesizer. Each note plays
// an AnaloguePolyVoice; eight "Easy Edit" macros bend groups of parameters
// without changing their stored values. The module owns a randomizer and
// an edit-state buffer for its editor.

#include "AnaloguePolyVoice.h"
#include "Q2VoiceUser.h"
#include "RandomizerModel.h"
#include "qxDSP.h"
#include "realtime/RelaxedAtomic.h"
#include "zelMonoNoteStack.h"
#include "zelRandom.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace Zel::Q2 {

class AnaloguePoly;

// Blobs of the editor, by id: an int32 byte length followed by the bytes.
// Nothing in the module reads them (control thread).
class EditStateBuffer {
public:
    EditStateBuffer() = default;
    virtual ~EditStateBuffer() = default;
    // Replaces the blob under id with a copy of length bytes of data.
    const std::vector<uint8_t>& set(int32_t id, const void* data, int32_t length);
    const std::vector<uint8_t>* find(int32_t id) const;

private:
    std::map<int32_t, std::vector<uint8_t>> _blobs;
};

// AnaloguePoly's randomizer: 68 parameters in six groups; the two LFO
// rates are varied by every randomization.
class AnalogueRandomizer : public ModuleRandomizer {
public:
    explicit AnalogueRandomizer(AnaloguePoly* module);
    void randomize() override;

private:
    float stepped(int32_t index, float F) const;
    float interval();
    AnaloguePoly* _poly;
};

// fastExp's table: e^(i / 1000 - 20), filled once for all instances.
float fastExp(float x);
// 4 y (1 - |y|) with y = (x mod 2) - 1.
float parabolicSine(float x);

class AnaloguePoly : public qxDSP, public Q2VoiceUser {
public:
    enum Index : int32_t {
        EasyComplexity = 0, EasyTone, EasyPunch, EasyLength, EasyFat, EasyContour, EasyMod, EasyEmph, Polyphony,
        Doubling, DoublingDetune, GlideTime, Osc1Range, Osc1Fine, Osc1Shape, Osc1EnvShape, Osc1Quad, Osc1QuadDetune,
        Osc2Range, Osc2Fine, Osc2Shape, Osc2EnvShape, Osc2Quad, Osc2QuadDetune, Osc2Sync, Osc2Phase, MixOsc1, MixOsc2,
        MixRing, MixDrive, LpfCutoff, LpfReso, LpfSlope, LpfDrive, LpfEnv, LpfKey, Env1Att, Env1Dec, Env1Sus, Env1Rel,
        Env2Att, Env2Dec, Env2Sus, Env2Rel, Env3StartLevel, Env3AttackTime, Env3Slope1, Env3Slope2, Env3Dest,
        LFO1Dest, LFO1Depth, Mod1Source, Mod1Depth, Mod1Dest, Mod2Depth, Mod2Dest, LFO1DepthFade, LFO2DepthFade,
        ModLfoMode, ModLfo2Mode, ModLfoRate, ModLfo2Rate, AmpShape, AmpLevel, Width, Velo2Amp, Velo2Hpf, Velo2Lpf,
        kParameterCount
    };
    static constexpr int32_t kNoteOffset = -24;
    static constexpr int32_t kDoublerLines = 16;
    static const float kNoteLengths[20];

    // Control thread.
    AnaloguePoly(qxDSP* parent, qxStreamInfo* streamInfo);
    ~AnaloguePoly() override;
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* table();
    static float macroBend(float v, float m, int kind, float s);

    bool prepare(qxStreamInfo* streamInfo) override;
    // Any thread: stores, derives the control values, invalidates the randomizer's base.
    void setParameter(int32_t index, float value) override;
    // Rows 13, 19, 60 and 61 describe this instance's current ranges and modes.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    // 77 the effective values, 'CADi', 'CADs', 'esbf', 'rand'.
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio thread.
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void killVoice(Q2Voice* voice, float* out) override;
    Q2Voice* stealVoice(Q2Voice* voice) override;
    // Control thread: reports notes dropped since the last call (q2Print level 128).
    void idle() override;

    AnalogueRandomizer& randomizer() { return *_randomizer; }
    EditStateBuffer& editState() { return _editState; }
    const AnalogueControls& controls() const { return _m; }
    float effective(int32_t i) const { return _effective[i]; }
    // Notes that found no voice (audio thread counts, any thread reads).
    int32_t droppedNotes() const { return _dropped.load(std::memory_order_relaxed); }
    float meter() const { return _meter; }
    zel::Random15& random() { return _random; }
    float* lendLine();
    void returnLine(float* line);

private:
    friend class AnalogueRandomizer;
    friend class AnaloguePolyVoice;
    void apply(int32_t index) { setParameter(index, values[index]); }
    void applyRate(int lfo, float x);
    void killAll();
    void stepLfos(int32_t frames);
    float transportPhase(float noteLength, int32_t extraFrames) const;

    AnalogueControls _m;
    zel::RelaxedAtomic<float> _effective[kParameterCount];
    qxParameterDescriptor _rows[4]; // this instance's rows 13, 19, 60, 61
    std::unique_ptr<AnalogueRandomizer> _randomizer;
    EditStateBuffer _editState;

    float _sampleRate = 44100.0f;
    float _lnLfoBase = 0.0f;
    float _lnCutoffBase = 0.0f;
    float _lnPitchBase = 0.0f;
    float _driftScale = 500.0f;
    float _killFade = 0.0f;
    zel::RelaxedAtomic<float> _meter{0.0f};
    int32_t _meterAnswer = 0;
    std::atomic<bool> _polyphonyChanged{false};
    std::atomic<bool> _driftRestart[2] = {false, false};
    std::atomic<int32_t> _dropped{0};
    int32_t _droppedReported = 0; // control thread

    // Audio thread.
    AnalogueLfoGenerator _lfo[2];
    MonoNoteStack _noteStack;
    float _pitchBendRaw = 0.0f;
    float _pressure = 0.0f;
    int32_t _lastNote = 48;
    int32_t _glidePending = 0;
    int32_t _glideFromNote = 0;
    bool _hold = false;
    zel::Random15 _random;
    std::vector<float> _lineMemory;
    float* _lines[kDoublerLines] = {};
    bool _lineUsed[kDoublerLines] = {};
};

} // namespace Zel::Q2
