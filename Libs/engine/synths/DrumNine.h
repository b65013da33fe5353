#pragma once
// The drum voice's Nine kick layer: an attack phase of its own, a body that
// blends a shaped sine with a soft-clipped triangle, a glide from a start to
// an end frequency (which can glide again between notes), a noise band through
// a ladder filter with a pulse, a decaying high boost and an output soft
// clipper. One mono sample per frame. Settings are derived on the control
// side; the generator lives in the voice (audio thread or the shadow voice).

#include "DrumDsp.h"

#include <cstdint>

namespace Zel::Q2 {

struct NineSettings {
    float level = 0.49f;
    float bodyLevel = 0.49f;
    float holdTime = 0.0f; // s
    float decay = 1.0f;    // per-sample factor
    float endFrequency = 45.0f;
    float outputKnee = 0.1f;
    float startFrequency = 14000.0f;
    float glide = 0.0f; // k
    float tweak = 2.0f; // glide exponent
    float highLevel = 0.0f;
    float midLevel = 0.0f;
    float bodyGain = 1.0f;
    float bodyKnee = 0.5f;
    float noiseLevel = 0.0f;
    float noiseCutoff = 0.5f;
    float noiseResonance = 0.0f;
    float outputGain = 1.0f;
    float outputCompensation = 1.0f;
    float noiseDecay = 1.0f;
    float noiseAttack = 0.0f; // s
    float pulseLevel = 0.0f;
    float pulseDecay = 1.0f;
    float attackFromFrequency = 0.0f; // F
    float startPhase = 0.0f;
    float alpha = 1.0f;
    float alphaDecay = 1.0f;
    bool nine = true;
    bool f808 = false;
    bool f909 = false;
    float unbalance = 1.0f;
};

// The settings from the module's normalised values (indexed by module
// parameter index; 254-280 are read).
NineSettings deriveNineSettings(const float* values, float sampleRate);

// Triangle from a phase in radians: 1 at phase 0, -1 at pi.
struct TriangleOscillator {
    float phase = 0.0f;
    float rate = 44100.0f;
    float tick(float frequency);
};

// Soft clip with a quadratic knee of half-width h round 1; gains per sign.
struct SoftClipper {
    float positiveGain = 1.0f;
    float negativeGain = 1.0f;
    float knee = 0.0f;
    float process(float x) const;
};

class NineKickLayer {
public:
    static constexpr int32_t kLoopFrames = 88200;

    // bands: the module's 12 noise bands (frames and channels alike), or null.
    void start(float T, const NineSettings& settings, float pitchRatio, const int16_t* const* bands,
               const int32_t* bandFrames, const int32_t* bandChannels);
    // The module's glide between notes: a new target end frequency and coefficient.
    void glideTo(float target, float coefficient)
    {
        _glideTarget = target;
        _glideCoefficient = coefficient;
    }
    void wrapPhases() { _bodyPhase = DrumDsp::wrapPhase(_bodyPhase); }
    float frame();

    float frequency() const { return _increment / _T; }
    float endFrequency() const { return _end; }
    float attackTime() const { return _attackTime; }
    float startGain() const { return _startGain; }

private:
    float gainByFrequency(float f);

    float _T = 1.0f / 44100.0f;
    NineSettings _s;
    float _elapsed = 0.0f;
    float _attackTime = 0.0f;
    float _increment = 0.0f;
    float _end = 0.0f;
    float _glideTarget = 0.0f;
    float _glideCoefficient = 1.0f;
    float _bodyPhase = 0.0f;
    float _v = 1.0f;
    bool _shaped = false;
    float _alpha = 0.0f;
    TriangleOscillator _triangle;
    SoftClipper _bodyClip, _outClip;
    DrumDsp::DrumLadderFilter _filter;
    float _noiseEnv = 1.0f;
    float _pulse = 0.0f;
    float _highBoost = 1.0f;
    float _startGain = 0.0f; // gain by frequency at the start
    bool _lowFrequency = false;
    float _outputGain = 0.0f;
    DrumDsp::BandNoiseReader _noise;
};

} // namespace Zel::Q2
