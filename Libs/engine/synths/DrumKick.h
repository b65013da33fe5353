#pragma once
// The drum voice's Kick layer: a skewed-sine body gliding from a start to an
// end frequency, two harmonics, rumble (frequency modulation by band noise),
// a shaper and frequency-dependent attack and punch gains. One mono sample per
// frame. Settings are derived on the control side; the generator lives in the
// voice and runs on the audio thread (or in idle for the shadow voice).

#include "DrumDsp.h"

#include <cstdint>

namespace Zel::Q2 {

struct KickSettings {
    float level = 0.49f;      // KLevel a^2
    float holdTime = 0.0f;    // s
    float decay = 1.0f;       // per-sample factor
    float click = 0.0f;
    float endFrequency = 45.0f;
    float startFrequency = 14000.0f;
    float glide = 0.0f;       // k
    float tweak = 2.0f;       // glide exponent
    float tweakScale = 10.0f; // (1 - a) * 90 + 10, kept for the layer
    float attack = 0.0f;
    float punch = 0.0f;
    float rumble = 0.0f;
    float drive = 0.0f;
    bool evenShaper = true;
    float harm2 = 0.0f;
    bool harmTrack = false;
    float harmDecay = 1.0f;
    float harm3 = 0.0f;
    float rumbleFadeInMs = 0.0f;
    float startFadeMs = 0.0f;
};

// The kick settings from the module's normalised values (indexed by module
// parameter index; only 17-43 are read).
KickSettings deriveKickSettings(const float* values, float sampleRate);

class KickLayer {
public:
    // T = 1 / sample rate; noise: the 100 Hz band sample (null: no rumble noise).
    void start(float T, const KickSettings& settings, float pitchRatio, const int16_t* noise, int32_t noiseFrames,
               int32_t noiseChannels);
    void wrapPhases();
    float frame();

    float frequency() const { return _increment / _T; }
    float bodyPhase() const { return _phase[0]; }
    float startGain() const { return _startGain; }

private:
    float _T = 1.0f / 44100.0f;
    float _rate = 44100.0f;
    KickSettings _s;
    float _increment = 0.0f;
    float _endIncrement = 0.0f;
    float _harmIncrement[2] = {};
    float _phase[3] = {};
    DrumDsp::LoopedSampleReader _reader;
    float _harmLevel[2] = {};
    float _drive = 0.0f;
    float _punchDecay = 1.0f;
    float _rumbleGain = 1.0f;
    float _rumbleStep = 0.0f;
    float _startGain = 1.0f;
    float _startStep = 1.0f;
    bool _lowFrequency = false;
    float _driveFall = 1.0f;
    float _punchFall = 1.0f;
};

} // namespace Zel::Q2
