#pragma once
// The drum voice's Grain noise layers: stereo noise banks through a train of
// amplitude grains and a chain of up to three ladder filters, with a running
// gain that only ever falls, and a spike or a fade-in at the start. Settings
// on the control side; the generator lives in the voice (audio thread or the
// shadow voice).

#include "DrumDsp.h"

#include <cstdint>

namespace Zel::Q2 {

struct GrainSettings {
    float level = 0.125f;
    float width = 1.0f;
    float holdTime = 0.0f; // s
    float decay = 1.0f;
    float release = 1.0f;
    float midCutoff = 0.6f;
    float bandMix = 1.0f;
    float bandWidth = 0.8f;
    float clapCutoff = 0.9f;
    float resonance = 0.0f;
    float filterAttack = 0.4f;
    float filterDepth = 0.0f;
    float smoothing = 1.0f;
    float grainDecay = 0.5f;
    float grainRate = 1000.0f; // Hz
    float variation = 0.5f;
    float rateDepth = 0.0f;
    int32_t grainCount = 1;
    float rateCoefficient = 0.0f;
    float countStepBase = 0.15f;
    float bandPosition = 1.0f;
    float bandSweep = 0.0f;
    float sweepDecay = 1.0f;
    float tune = 1.0f;
    float startGain = 600.0f;
    float spike = 1.0f;
    float spikeCompensation = 1.0f;
    float fadeInMs = 0.0f;
    float spikeCoefficient = 1.0f;
    int32_t bank = 0;     // 0 noise bands, 1 OP, 2 RD; 3-5 none
    float startMs = 0.0f;
    int32_t filterMode = 0;
    float extraGain = 1.0f;
    int32_t grainMode = 1; // 0 "Count", 1 "Env-Rand", 2 "Env"
};

// Layer 1 from values[79..108], layer 2 (first = 144) from values[144..173].
GrainSettings deriveGrainSettings(const float* values, int32_t first, float sampleRate);

class GrainNoiseLayer {
public:
    enum Mode : int32_t { kCount = 0, kEnvRandom = 1, kEnv = 2 };
    enum FilterMode : int32_t { kLowHighResLow = 0, kLowHighResHigh, kSixLow, kClap, kTwoBandPass, kBandPass };

    // bands: the chosen bank's 12 samples (null: no bank, the ended value);
    // seed: the grain generator's seed in "Env-Rand" mode (rand() mod 10000).
    void start(float T, const GrainSettings& settings, const int16_t* const* bands, const int32_t* bandFrames,
               const int32_t* bandChannels, bool looping, uint32_t seed);
    void frame(float& left, float& right);

    int32_t grainsFired() const { return _fired; }
    float runningGain() const { return _gain; }
    float filterEnvelope() const { return _filter[0].envelopeValue(); }
    bool filterStepping() const { return _filterStep; }
    const DrumDsp::DrumLadderFilter& filter(int32_t i) const { return _filter[i]; }

private:
    float grain();

    float _T = 1.0f / 44100.0f;
    GrainSettings _s;
    DrumDsp::BandNoiseReader _noise;
    float _sweep = 0.0f;
    // Grain generator.
    float _raw = 1.0f;
    float _smoothed = 0.0f;
    float _rawDecay = 1.0f;
    float _rate = 0.0f;
    float _rateEnvelope = 1.0f;
    float _phase = 0.0f;
    float _accumulator = 0.0f;
    float _countStep = 0.0f;
    int32_t _fired = 1;
    uint32_t _generator = 1234;
    DrumDsp::DrumLadderFilter _filter[3];
    int32_t _counter = 0;
    bool _filterStep = true;
    float _gain = 600.0f;
    float _fade = 1.0f;
    float _fadeStep = 0.0f;
    float _outputGain = 0.0f;
    float _spike = 1.0f;
};

} // namespace Zel::Q2
