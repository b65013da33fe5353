#pragma once
// The drum voice's Modal tone layers: a fundamental and five partials whose
// ratios morph from an inharmonic to a harmonic set, a pitch drop, two
// frequency modulators (a wave, and a wave mixed with smoothed noise), a
// spike, a right channel spread by detuning and a cubic shaper. A small state
// machine drops the parts that have fallen silent. Settings on the control
// side; the generator lives in the voice (audio thread or the shadow voice).

#include "DrumDsp.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

struct ModalSettings {
    float level = 0.125f;
    float frequency = 127.0f; // Hz (the X10 range applied)
    float holdTime = 0.0f;    // s
    float decay = 1.0f;
    float release = 1.0f;
    float preAttack = 0.0f;   // s
    float attackRamp = 0.0f;  // s
    float spike = 1.0f;
    float spikeCompensation = 1.0f;
    float spikeCoefficient = 0.0f;
    float partialLevel = 0.0f;
    float partialDecay = 1.0f;
    float tilt = 1.0f;
    float width = 0.0f;
    int32_t spectrum = 0; // 0 "Kettle", 1 "Conga"
    float morphCoefficient = 0.0f;
    float pitchStart = 1.0f;
    float pitchCoefficient = 0.0f;
    float fm1Depth = 0.0f;
    float fm1Ratio = 1.0f;
    float fm1Shape = 0.0f;
    float fm1Decay = 1.0f;
    bool fm1Track = false;
    float fm2Depth = 0.0f;
    float fm2Ratio = 1.0f;
    float fm2Shape = 0.0f;
    float fm2Decay = 1.0f;
    bool fm2Track = false;
    bool fm2IntoFm1 = false;
    float shaper = 0.0f;
    float shaperDecay = 1.0f;
};

// Layer 1 from values[44..78], layer 2 (first = 109) from values[109..143].
ModalSettings deriveModalSettings(const float* values, int32_t first, float sampleRate);

class ModalToneLayer {
public:
    static constexpr int32_t kPartials = 6;
    enum State : int32_t { kFull = 0, kMono, kMonoUnshaped, kFundamentalFm, kMonoNoFm, kFundamental, kStereoNoFm };

    void start(float T, const ModalSettings& settings, float pitchRatio);
    // Block start: the six left phases to their fractional parts.
    void wrapPhases();
    void frame(float& left, float& right);
    // Block end: moves the state machine on.
    void endBlock();

    int32_t state() const { return _state; }
    // Forces a render state (tests compare states against the full one).
    void setState(int32_t state) { _state = state; }
    float frequency() const { return _current / _T; }
    float morph() const { return _morph; }
    float fm1Phase() const { return _fm1Phase; }

private:
    template <bool Stereo, bool Partials, bool Fm, bool Shaper>
    void compute(float& left, float& right);

    float _T = 1.0f / 44100.0f;
    int32_t _state = kFull;
    ModalSettings _s;
    float _spike = 1.0f;
    float _current = 0.0f;
    float _target = 0.0f;
    float _left[kPartials] = {};
    float _right[kPartials] = {};
    float _amplitude[kPartials] = {};
    float _partialDecay = 1.0f;
    float _fm1Phase = 0.0f, _fm2Phase = 0.0f;
    float _fm1Amplitude = 0.0f, _fm2Amplitude = 0.0f;
    float _fm1Decay = 1.0f, _fm2Decay = 1.0f;
    float _morph = 0.0f;
    float _elapsed = 0.0f;
    float _noise = 0.0f;
    float _noiseCoefficient = 0.0f;
    float _shaper = 0.0f;
    float _shaperDecay = 1.0f;
    float _attackGain = 1.0f;
    float _attackStep = 0.0f;
    float _outputGain = 0.0f;
    float _detune[kPartials] = {};
    const float* _start = nullptr;
    const float* _goal = nullptr;
    zel::Random15 _random;
};

} // namespace Zel::Q2
