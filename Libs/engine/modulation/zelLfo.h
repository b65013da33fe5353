#pragma once
#include <cstdint>

#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"
#include "zelCurves.h"

class qxStreamInfo;

// LFOs: a settings block per LFO (shape, rate, delay, randomness) and a small
// per-voice state stepped once per control tick.
namespace Zel::Q2 {

struct LfoPoint {
    float time;  // phase 0..1, ascending
    float value; // -1..1
};

// The step data: the shape as kept in memory and saved (8 + 8 * N bytes).
struct LfoStepData {
    static constexpr int kCapacity = 33;

    uint8_t version;   // 1
    uint8_t byteOrder; // 0: little-endian floats; other: big-endian (input only)
    uint8_t capacity;  // 33
    int8_t count;      // N, breakpoints in use
    uint8_t loopStart; // S
    uint8_t loopEnd;   // L
    uint8_t quantize;  // Q, random-start steps in Step mode
    uint8_t reserved;
    LfoPoint points[kCapacity];
};
static_assert(sizeof(LfoStepData) == 272, "step data layout");

class ModulatorParams {
public:
    enum Trigger : int32_t { TriggerOff = 0, TriggerFirst = 1, TriggerOn = 2 };
    static constexpr int kNumParameters = 10;
    static constexpr int kHeaderSize = 8;

    ModulatorParams();
    virtual ~ModulatorParams() = default;

    // Stores one normalised parameter (0..9); every call raises the change
    // counter.
    void setParameter(int index, float x);
    // Restores saved step data; returns N, or 0 after resetting to the
    // default shape when the blob is refused.
    int setData(const void* blob, int length);
    // The step data and its length 8 + 8 * N.
    const uint8_t* getData(int* length) const;
    // Default triangle shape; returns 0.
    int reset();
    // Tells the voices that settings changed.
    void touch() { _changeCount = _changeCount + 1; }

    // Owner's prepare: the sample rate and the control tick rate.
    void setTiming(float sampleRate, float tickRate);
    // Re-derives the rate fields from _rate, _syncOn and the tempo.
    void updateRate();

    // Rate curve in Hz of a normalised rate (0.01 Hz .. 1 Hz .. 20 Hz).
    static double rateHz(float x);
    // Delay and fade curve in seconds (0 s .. 1 s .. 10 s).
    static float delaySeconds(float x);
    // Cycles per quarter note of the sync options "8/4" .. "16".
    static const double kSyncCycles[16];

    // Settings: written by the control thread, read by voices on the audio
    // thread. The step data is shared the same way, field by field through
    // atomic references (zelLfo.cpp), so that it keeps its saved layout.
    zel::RelaxedAtomic<int32_t> _changeCount = 0;
    zel::RelaxedAtomic<float> _ticksPerSample = 1.0f / float(zel::kControlTickFrames);
    zel::RelaxedAtomic<float> _tickRate = zel::kDefaultSampleRate / float(zel::kControlTickFrames);
    zel::RelaxedAtomic<float> _tickPeriod = float(zel::kControlTickFrames) / zel::kDefaultSampleRate;
    zel::RelaxedAtomic<float> _samplePeriod = 1.0f / zel::kDefaultSampleRate;
    LfoStepData _stepData;
    zel::RelaxedAtomic<bool> _on = true;
    zel::RelaxedAtomic<bool> _stepMode = false;
    zel::RelaxedAtomic<bool> _syncOn = false;
    zel::RelaxedAtomic<float> _rate = 0.5f;
    zel::RelaxedAtomic<float> _delayTicks = 0.0f;
    zel::RelaxedAtomic<float> _fadeRate = 1.0f;
    zel::RelaxedAtomic<float> _randomRate = 0.0f;
    zel::RelaxedAtomic<float> _randomDepth = 0.0f;
    zel::RelaxedAtomic<float> _randomStart = 0.0f;
    zel::RelaxedAtomic<int32_t> _trigger = TriggerOff;
    const qxStreamInfo* _streamInfo = nullptr;
    // Phases and draws below are the audio thread's own.
    double _freePhase = 0.0;
    uint8_t _ownerData[8] = {};
    zel::RelaxedAtomic<double> _ratePerTick = 0.0;
    zel::RelaxedAtomic<double> _ratePerSample = 0.0;
    double _syncPhase = 0.0;
    zel::RelaxedAtomic<double> _syncCycles = 0.0;
    // Draws of the LFOs bound to this block (random rate, depth and start).
    zel::Random15 _random;
};

// Per-voice LFO state. Its value is (_remaining * _slope + _base) * _fade.
struct Lfo {
    float _base = 0.0f;
    float _slope = 0.0f;
    float _remaining = 0.0f;
    float _phaseStep = 0.0f;
    float _fade = 0.0f;
    float _fadeStep = 0.0f;
    int32_t _segment = 0;
    double _rateSpread = 1.0;
    float _depth = 1.0f;
    ModulatorParams* _params = nullptr;

    // firstNote: the note is the only one held. Returns the first value.
    float start(ModulatorParams& params, bool firstNote);

    float tick() { return tickScaled(1.0f); }
    // One control tick with the phase step scaled by factor.
    float tickScaled(float factor)
    {
        if (_fade < 1.0f) {
            _fade += _fadeStep;
            if (!(_fade >= 0.0f))
                return 0.0f;
            if (_fade > 1.0f)
                _fade = 1.0f;
        }
        _remaining -= factor * _phaseStep;
        if (!(_remaining >= 0.0f))
            advanceStep();
        return (_remaining * _slope + _base) * _fade;
    }

    void advanceStep();
    // Note-off: leaves the loop when breakpoints follow the loop end.
    void release();
    // Takes changed settings; false when the LFO is off (the owner's output
    // is then 0).
    bool applySettings();

    float value() const { return (_remaining * _slope + _base) * _fade; }

private:
    void setSegment(int i);
    void drawSpread();
};

} // namespace Zel::Q2

using Zel::Q2::Lfo;
