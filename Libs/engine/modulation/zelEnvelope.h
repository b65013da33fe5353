#pragma once
#include "realtime/RelaxedAtomic.h"
#include "zelCurves.h"
#include <cstdint>

// Voice envelopes: a settings block owned by a module and a small per-voice
// generator advanced once per control tick.
namespace Zel::Q2 {

// One stage of an envelope, as the settings block stores it.
// Written by the control thread, read by voices on the audio thread.
struct EnvelopeStageSettings {
    zel::RelaxedAtomic<float> time;        // normalised 0..1
    zel::RelaxedAtomic<float> timeVelSens; // stored as 1 - 2x
    zel::RelaxedAtomic<float> curve;       // normalised 0..1; 0.5 is a straight segment
    zel::RelaxedAtomic<float> level;       // stored as x^2
};

// Seconds of the envelope time curve for a normalised time x with maximum M:
// M * 0.04 * x^2 below 0.5, exponential above; T(0.5) = 0.01 M, T(1) = M.
float envelopeTimeSeconds(float x, float maxSeconds);

class EnvelopeParams {
public:
    enum Stage : int32_t { Attack = 0, Hold = 1, Decay = 2, Sustain = 3, Release = 4, Fadeout = 5, Off = 6 };
    enum VelCurve : int32_t { VelInverse = 0, VelLinear, VelNormal, VelSquared, VelCubed, VelDecibel };

    EnvelopeParams();
    virtual ~EnvelopeParams() = default;

    // Stores one normalised parameter (0..21, 24); every call, also for an
    // ignored index, raises the change counter.
    void setParameter(int index, float x);

    // Ticks of a normalised time (at least _minTimeOnce, which is then
    // cleared; at most 1).
    float timeToTicks(float t);

    // Tells voices the settings changed; the control thread is the only writer.
    void touch(int32_t n = 1) { _changeCount = _changeCount + n; }

    // Settings the control thread writes and voices read on the audio thread.
    zel::RelaxedAtomic<int32_t> _changeCount = 1;
    zel::RelaxedAtomic<float> _tickRate = zel::kDefaultSampleRate;
    zel::RelaxedAtomic<bool> _syncOn = false;
    zel::RelaxedAtomic<float> _syncFactor = 1.0f;
    EnvelopeStageSettings _stages[6];
    zel::RelaxedAtomic<float> _initLevel = 0.0f;
    zel::RelaxedAtomic<float> _sustainLevel = 1.0f;
    zel::RelaxedAtomic<float> _sustainVelSens = 0.0f;
    zel::RelaxedAtomic<float> _keyTimeScale = 0.0f;
    zel::RelaxedAtomic<float> _keyReleaseScale = 0.0f;
    zel::RelaxedAtomic<float> _velRangeLog = -2.7631f;
    zel::RelaxedAtomic<float> _velMinGain = 0.063096f;
    zel::RelaxedAtomic<int32_t> _velCurve = VelNormal;
    zel::RelaxedAtomic<float> _minTimeOnce = 0.0f;
};

// Per-voice envelope state. The current value is _pos * _range + _target.
struct EnvelopeGenerator {
    float _timeOffset[6] = {0, 0, 0, 0, 0, 0};
    float _gate = 0.0f;
    float _pos = 1.0f;
    float _mult = 1.0f;
    float _add = 0.0f;
    float _target = 0.0f;
    float _range = 0.0f;
    float _velGain = 1.0f;
    float _keyTimeFactor = 1.0f;
    float _velOffset = 0.0f;
    float _key = 0.0f;
    bool _oneShot = false;
    int32_t _stage = EnvelopeParams::Off;
    EnvelopeParams* _params = nullptr;
    int32_t _seenChange = 0;

    // velocity 0..1, key = ln of the note's frequency ratio to the reference
    // key. Returns the first value.
    float start(EnvelopeParams& params, float velocity, float key);
    void enterStage(int stage);
    // Re-derives the running segment when the settings changed.
    void updateRates();

    // One control tick.
    float tick()
    {
        _pos = _pos * _mult + _add;
        if (!(_pos >= 0.0f))
            enterStage(_stage + 1);
        return _pos * _range + _target;
    }

    float value() const { return _pos * _range + _target; }
    bool finished() const { return _stage == EnvelopeParams::Off; }

private:
    float stageTicks(int stage);
    float decayLevel() const;
    void setShape(float curve, float ticks);
    void reanchor(float level);
    void setOff();
};

} // namespace Zel::Q2

using Zel::Q2::EnvelopeGenerator;
