#pragma once
// The drum voice's Sample layers: a cymbal noise sample played at a speed,
// with a stereo width, a fade-in, a spike and one of three shapings ("Normal"
// through a ladder pair, "Clip" as a filtered pulse following the sample's
// sign, "Swing" through a bias shaper and biquads). Applies its level itself
// and reports whether its fade-in is complete. Settings on the control side;
// the generator lives in the voice.

#include "DrumDsp.h"

#include <cstdint>

namespace Zel::Q2 {

struct SampleSettings {
    int32_t sample = 0; // 0-6; 7 and above name no sample
    float speed = 1.0f;
    float level = 4.0f;
    float fadeInMs = 0.1f;
    float spike = 1.0f;
    float spikeCompensation = 1.0f;
    float spikeCoefficient = 0.0f;
    float holdTime = 0.0f; // s
    float decay = 1.0f;
    float linearStep = 0.0f;
    float holdDecay = 1.0f;
    float release = 1.0f;
    float swingBias = 0.5f; // at least kMinimumBias
    float width = 1.0f;
    float filterCutoff = 0.0f;
    float filterFrequency = 0.0f;
    float filterResonance = 0.0f;
    float extraGain = 1.0f;
    int32_t shaping = 0; // 0 "Normal", 1 "Clip", 2 "Swing"
    float clipCutoff = 0.0f;
    int32_t clipTap = 0;
    bool linear = false; // "LIN-DEC"
    float clipResonance = 1.0f;
};

// Layer n (0-2) from values[174 + 19n ..].
SampleSettings deriveSampleSettings(const float* values, int32_t layer, float sampleRate);

// One biquad or first-order stage in direct form II.
struct DrumBiquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
    // A frequency of 0 (or below) passes the input unchanged.
    void lowPass(float f, float q, float T);
    void highPass(float f, float q, float T);
    void firstOrderHighPass(float f, float T);
    float process(float x)
    {
        const float s = x - a1 * s1 - a2 * s2;
        const float y = b0 * s + b1 * s1 + b2 * s2;
        s2 = s1;
        s1 = s;
        return y;
    }
};

class SampleLayer {
public:
    static constexpr float kMinimumBias = 1e-3f;

    // data: the chosen sample's 16-bit frames (null: silent).
    void start(float T, const SampleSettings& settings, const int16_t* data, int32_t frames, int32_t channels);
    // One frame with the voice's layer level; true once the fade-in is complete.
    bool frame(float level, float& left, float& right);

    bool ended() const { return _ended; }

private:
    void read(float& left, float& right);

    float _T = 1.0f / 44100.0f;
    SampleSettings _s;
    const int16_t* _data = nullptr;
    int32_t _frames = 0;
    int32_t _stride = 2;
    float _end = 0.0f;
    bool _loop = true;
    bool _ended = true;
    float _position = 0.0f;
    float _speed = 1.0f;
    float _offset = 1e-8f;
    DrumDsp::DrumLadderFilter _filterA[2];
    DrumDsp::DrumLadderFilter _filterC;
    bool _filterAOn = false;
    float _fade = 0.0f;
    float _fadeStep = 1.0f;
    float _spike = 1.0f;
    float _outputGain = 0.0f;
    float _previous[2] = {};
    DrumBiquad _swing[2][3];
    bool _thirdStage = false;
};

} // namespace Zel::Q2
