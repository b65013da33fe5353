#pragma once
// The drum voice's Metal layer: three sine-like oscillators at free
// frequencies (the first optionally late, a flam), pitch-modulated by band
// noise, driven into a clipper and filtered by an oversampled low-pass and a
// high-pass. One mono sample per frame; reports when the attacks are over.
// Settings on the control side; the generator lives in the voice.

#include "DrumDsp.h"

#include <cstdint>

namespace Zel::Q2 {

struct MetalSettings {
    float frequency[3] = {220.0f, 440.0f, 880.0f}; // Hz (2 and 3 as ratios x frequency 1)
    float attack = 0.0f;                           // s
    float level[3] = {};
    float decay[3] = {1.0f, 1.0f, 1.0f};
    float drive = 1.0f;
    float lowPass = 1.0f;
    float linearStep = 0.0f; // per sample (negative), run by the voice
    float highPass = 0.0f;
    float noise = 0.0f;
    float fadeStep = 1.0f;
    float flam = 0.0f; // s
    float scale = 1.0f;
};

// From values[232..249].
MetalSettings deriveMetalSettings(const float* values, float sampleRate);

class MetalLayer {
public:
    // noise: the module's 100 Hz band sample (null: no modulation).
    void start(float T, const MetalSettings& settings, float pitchRatio, const int16_t* noise, int32_t noiseFrames,
               int32_t noiseChannels);
    void wrapPhases();
    // One sample; attackDone tells whether every oscillator is past its attack.
    float frame(bool& attackDone);

private:
    float _T = 1.0f / 44100.0f;
    MetalSettings _s;
    DrumDsp::LoopedSampleReader _reader;
    float _phase[3] = {};
    float _increment[3] = {};
    float _gain[3] = {};
    float _elapsed = 0.0f;
    float _fade = 0.0f;
    float _fadeStep = 1.0f;
    float _previous = 0.0f;
    DrumDsp::DrumLadderFilter _lowPass, _highPass;
};

} // namespace Zel::Q2
