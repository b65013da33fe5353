#pragma once
// One note of the analogue polysynth: two oscillators with hard sync, ring
// modulation and drive, a four-pole cascade with crossfaded slope and a
// resonance filter, three envelopes, two LFOs, an amplifier shaper, a DC
// blocker, an optional doubler and a mid/side stereo output. Control work
// runs in ticks of about 1 ms. Lives in a voice pool slot (audio thread).

#include "AnalogueOscillators.h"
#include "Q2Voice.h"
#include "SlewClipper.h"
#include "realtime/RelaxedAtomic.h"

#include <cstdint>

namespace Zel::Q2 {

class AnaloguePoly;

// The module's derived control values: written by setParameter (any
// thread), read by the voices (audio thread).
struct AnalogueControls {
    using F = zel::RelaxedAtomic<float>;
    using I = zel::RelaxedAtomic<int32_t>;
    using B = zel::RelaxedAtomic<bool>;
    I polyphony{1};
    B doubling{true};
    F doublingDetune{0.04f}; // semitones
    F doublerRate{1.0f};
    F glide{0.0f};
    F osc1RangePitch{0.0f};
    B osc1Wide{false};
    F osc1Pitch{0.0f};
    F osc1Shape{0.0f};
    F osc1EnvShape{0.0f};
    B osc1Quad{false};
    F osc1QuadDetune{0.25f};
    F osc2RangePitch{0.0f};
    B osc2Lo{false};
    F osc2Pitch{0.0f};
    F osc2Shape{0.0f};
    F osc2EnvShape{0.0f};
    B osc2Quad{false};
    F osc2QuadDetune{0.5f};
    B osc2Sync{false};
    F osc2Phase{0.0f};
    F osc1Level{1.0f};
    F osc2Level{1.0f};
    F ringLevel{0.0f};
    F drive{0.0f};
    F driveAsym{0.0f};
    F cutoff{0.0f};
    F damping{1.0f};
    F slope{1.0f};
    F satGain{1.021f};
    F cascadeScale{0.63661975f};
    F satAmount{0.0f};
    F contourOffset{0.0f};
    F filterEnv{0.0f};
    F keyTrack{1.0f};
    F envCoefficient[2][3] = {}; // Env 1 / Env 2: attack, decay, release
    F envSustain[2] = {};
    F env3StartLevel{0.0f};
    F env3StartTime{0.0f};
    F env3SlopeTime[2] = {};
    B env3SlopeDown[2] = {};
    I env3Dest{0};
    I lfo1Code{0};
    F lfo1Scale{0.0f};
    F lfo1Depth{1e-8f};
    I mod1Source{1};
    F mod1Depth{0.0f};
    I mod1Code{1};
    F lfo2Depth{0.0f};
    I lfo2Code{2};
    F lfoDepthFade[2] = {};
    B lfoDrift[2] = {};
    B lfoSyncOrDrift[2] = {};
    F lfoRate[2] = {};
    F lfoNoteLength[2] = {};
    F lfoIncrement[2] = {};
    I driftSegment[2] = {};
    F tempoFactor{0.125f};
    F ampShape{0.0f};
    F ampLevel{0.25f};
    F ampLevelGain{0.25f};
    F width{0.7f};
    F velo2Amp{0.0f};
    F velo2Hpf{0.0f};
    F velo2Lpf{0.0f};
    F pitchBend{0.0f}; // log-frequency
};

// Four one-pole low-passes in series, y = y + (x - y) c each, and the slope
// crossfaded between their outputs (0 the input .. 4 the fourth pole).
struct AnalogueCascade {
    float stage[5] = {};

    void clear()
    {
        for (float& s : stage)
            s = 0.0f;
    }
    float process(float in, float c, float slope)
    {
        stage[0] = in;
        for (int k = 1; k <= 4; ++k)
            stage[k] += (stage[k - 1] - stage[k]) * c;
        const int k = slope <= 0.0f ? 0 : slope >= 3.0f ? 3 : int(slope);
        const float phi = slope - float(k);
        return stage[k] + (stage[k + 1] - stage[k]) * phi;
    }
};

// One LFO's phase and drift state (the module's generators and each voice's copy).
struct AnalogueLfoGenerator {
    float phase = 0.0f; // module: 0..2; voice: -1..1
    int32_t tickCountdown = 1;
    int32_t driftLeft = 0;
    float driftTarget = 0.0f;
    float driftPrev = 0.0f;
    int32_t driftIndex = 0;
};

class AnaloguePolyVoice : public Q2Voice {
public:
    enum State : int32_t { Killed = 0, Released = 1, Held = 2, Sounding = 4 };
    // The engine note record's fields a voice uses.
    struct Note {
        int32_t key = 60;
        int32_t velocity = 100;
        int32_t keyOffset = 0;
        float pitchOffset = 0.0f;
        float gain = 1.0f;
    };

    void start(const Note& note, AnaloguePoly* module, float cutoffAmount, float decayAmount, float panValue,
               int32_t glideFromNote);
    void retrigger(const Note& note);
    // Adds frames samples into both buffers; false once the voice has ended.
    bool render(float* left, float* right, int32_t frames);
    // Note-off: envelopes to their release, Env 3 to its release slope.
    void release();
    void kill(float fadeCoefficient);
    // A synced LFO's phase (-1..1) from the transport.
    void syncLfo(int lfo, float phase) { _lfo[lfo].phase = phase; }
    float lfoPhase(int lfo) const { return _lfo[lfo].phase; }

    // State the tests read.
    int32_t note = 0;
    float pitchRatio = 1.0f;
    float pitchTarget = 0.0f;
    float pitchNow = 0.0f;
    float env1 = 0.0f;
    float env2 = 0.0f;
    float osc1Freq[4] = {};
    float osc2Freq[4] = {};
    float gain = 0.0f;
    float dc = 0.0f;
    float velCurve = 1.0f;
    float velOffset = 0.0f;
    float dblReadPos = 0.0f;
    bool dblFading = false;
    float* delayLine = nullptr; // lent by the module: a guard value and 10,000 values
    int32_t starts = 0;         // envelope restarts, for tests

private:
    void tick();
    void setFrequencies(bool osc1, bool osc2);
    void shapes(float u, AnalogueShape& s);
    float pitchOf(int32_t k) const;
    void setupDoubler();
    float readLine(float q) const;

    AnaloguePoly* _module = nullptr;
    const AnalogueControls* _m = nullptr;
    Note _noteRecord;
    float _sr = 44100.0f;

    int32_t _writeIndex = 0;
    float _dblJumpPos = 0.0f, _dblDistance = 0.0f, _dblFade = 0.0f, _dblFadeStep = 0.0f;
    float _dblTrigger = 0.0f, _dblJump = 0.0f, _dblRate = 1.0f;

    float _lastLeft = 0.0f, _lastRight = 0.0f, _fadeCoef = 1.0f;

    AnalogueOscillator _osc1;
    AnalogueQuadOscillator _osc1Quad;
    AnalogueSyncOscillator _osc2;
    AnalogueQuadSyncOscillator _osc2Quad;
    bool _quad1 = false, _quad2 = false;

    bool _firstTick = true;
    int32_t _tickCountdown = 1, _tickSamples = 44;
    float _tickStep = 1.0f / 44.0f, _levelStepScale = 0.0f;
    int32_t _osc1Countdown = 1, _osc2Countdown = 1;

    float _env1Limit = 1.0f, _env1Target = 1.5f;
    float _env2Limit = 1.0f, _env2Target = 1.5f;
    int32_t _env1Rate = 0, _env2Rate = 0; // which module coefficient: 0 attack, 1 decay, 2 release
    float _lfoValue[2] = {};
    float _lfo1DepthNow = 0.0f;
    float _env3Value = 0.0f, _env3Time = 0.0f, _env3ReleaseStart = 0.0f;
    int32_t _env3Stage = 0;
    float _env3Mod[10] = {};
    int32_t _env3Dest = 0;

    float _bendNow = 0.0f;
    float _osc1ShapeNow = 0.0f, _osc1ShapeSum = 0.0f, _osc2ShapeNow = 0.0f;
    float _osc1EnvShapeNow = 0.0f, _osc2EnvShapeNow = 0.0f;
    float _osc1PitchNow = 0.0f, _osc2PitchNow = 0.0f;
    bool _lfoFading[2] = {};
    float _lfoFade[2] = {1.0f, 1.0f}, _lfoFadeStep[2] = {}, _lfoFadeTarget[2] = {1.0f, 1.0f};
    float _modAudioPrev = 0.0f;
    float _lpfEnvNow = 0.0f, _keyTrackNow = 0.0f, _slopeNow = 0.0f;
    float _mod1DepthNow = 0.0f, _mod2DepthNow = 0.0f;
    float _osc1Detune = 0.5f, _osc2Detune = 0.5f;
    float _lastOsc[2] = {};

    float _osc1Level = 0.0f, _osc1LevelStep = 0.0f, _osc2Level = 0.0f, _osc2LevelStep = 0.0f;
    float _ringLevel = 0.0f, _ringLevelStep = 0.0f;
    float _mixLow = 0.0f, _mixLowCoef = 0.0f, _drive = 0.0f, _driveAsym = 0.0f;
    SlewClipper _mixClipper;

    float _cutoffNow = 0.0f, _svfG = 0.0f, _svfGTarget = 0.0f, _svfGStep = 0.0f, _svfDamping = 1.0f;
    float _svfInGain = 0.0f, _svfGLimit = 1.0f, _poleCoef = 0.0f, _poleCoefTarget = 0.0f, _poleCoefStep = 0.0f;
    AnalogueCascade _cascade;
    float _svfBand = 0.0f, _svfLow = 0.0f;
    float _satAmount = 0.0f, _satEnv = 0.0f, _satPrev = 0.0f;
    SlewClipper _satClipper;

    float _ampShapeNow = 0.0f, _shapeCubic = 2.0833333f, _shapeOffset = 0.0979167f;
    float _ampLowCoef = 0.0f, _ampLow = 0.0f;
    SlewClipper _shapeClipper;
    float _dcCoef = 0.0f, _ampLevelNow = 0.0f, _noteGain = 1.0f;
    float _gainStep = 0.0f, _pan = 0.5f, _panNow = 0.5f, _panStep = 0.0f;

    AnalogueLfoGenerator _lfo[2];
    int32_t _driftLength[2] = {20, 20};
    bool _lfoDrift[2] = {}, _lfoSync[2] = {};

    bool _doubling = false;
    float _width = 0.7f, _outGain = 0.5f, _cutoffOffset = 0.0f, _panBase = 0.5f, _decayStep = 1.0f,
          _decayGain = 1.0f;
};

} // namespace Zel::Q2
