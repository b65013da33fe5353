#pragma once
// Building blocks the drum voice's layers share: the skewed sine tables, a
// looped reader of 16-bit noise samples, a saturating four-stage ladder
// filter and a fast power approximation. All per frame, no allocation; any
// thread (each object is used by one thread at a time).

#include <cmath>
#include <cstdint>

namespace Zel::Q2::DrumDsp {

constexpr int32_t kTableSize = 10000;

// One period of the odd, sine-like wave (starts at 0, goes negative first).
const float* skewedSine();
// The same wave cubed.
const float* cubedSkewedSine();

// Linear lookup at a phase in cycles; wraps round the table. A phase that
// noise modulation pushed below 0 within a block wraps too.
inline float lookup(const float* table, float phase)
{
    const float x = phase * float(kTableSize);
    const float whole = std::floor(x);
    const float f = x - whole;
    int32_t i = int32_t(whole) % kTableSize;
    if (i < 0)
        i += kTableSize;
    return (1.0f - f) * table[i] + f * table[(i + 1) % kTableSize];
}

// Phases are kept in [0, 1) at each block start.
inline float wrapPhase(float phase) { return phase - std::floor(phase); }

// Advances a fade-in by its step; at 1 it stays there and the step stops.
inline void stepFade(float& value, float& step)
{
    value += step;
    if (value >= 1.0f) {
        value = 1.0f;
        step = 0.0f;
    }
}

// x to the power p (x > 0), from the float's bits: within about 1 %.
float fastPow(float x, float p);

// Plays a 16-bit noise sample in a loop; frequency 100 is its own speed.
struct LoopedSampleReader {
    float position = 0.0f;
    const int16_t* data = nullptr;
    int32_t count = 0;
    int32_t stride = 1; // samples per frame; the first channel is read

    void start(const int16_t* samples, int32_t frames, int32_t channels = 1)
    {
        position = 0.0f;
        data = frames > 0 ? samples : nullptr;
        count = frames;
        stride = channels > 0 ? channels : 1;
    }
    float read(float frequency)
    {
        if (!data)
            return 0.0f;
        const int32_t i = int32_t(position);
        const float d = position - float(i);
        float value = 0.0f;
        if (i < count - 1)
            value = (float(data[i * stride]) * (1.0f - d) + float(data[(i + 1) * stride]) * d) / 32768.0f;
        else if (i == count - 1)
            value = (float(data[i * stride]) * (1.0f - d) + float(data[0]) * d) / 32768.0f;
        position += frequency * 0.01f;
        if (position >= float(count))
            position -= float(count);
        return value;
    }
};

// Twelve 16-bit noise bands (stereo or mono) read together: a band position
// u in 0..1 mixes two neighbouring bands; the position advances by a speed per
// frame, loops or ends (then gives a tiny alternating value). Reads stay inside
// the shortest band.
struct BandNoiseReader {
    static constexpr int32_t kBands = 12;
    const int16_t* data[kBands] = {};
    int32_t stride[kBands] = {};
    int32_t frames = 0; // the shortest band's length (0: nothing to read)
    float u = 1.0f;
    float position = 0.0f;
    float speed = 1.0f;
    float end = 0.0f;
    bool loop = true;
    bool ended = false;
    float offset = 1e-8f;

    // bands/channels: 12 each (null: an empty reader that reads as ended).
    // limit: frames at most (0: all).
    void start(const int16_t* const* bands, const int32_t* bandFrames, const int32_t* channels, bool looping,
               int32_t limit, float startPosition, float framesPerFrame);
    // One frame of the mixed bands.
    void read(float& left, float& right);
};

// Four trapezoidal one-pole stages with a cubic input saturation, resonance
// feedback, a one-per-filter attack/decay envelope on the cutoff and a wet mix.
class DrumLadderFilter {
public:
    // r: the rate the cutoff is measured against; tap 0..5; the others 0..1.
    void setup(float r, int32_t tap, float cutoff, float resonance, float attack, float depth, bool mono, float mix);
    void updateCoefficients();
    // Filters one frame in place.
    void process(float& left, float& right, bool stepEnvelope);

    float envelopeValue() const { return _envelope; }
    float coefficientG() const { return _g; }
    float feedbackK() const { return _k; }
    // Another filter's stage coefficient and feedback, in place of its own.
    void takeCoefficients(const DrumLadderFilter& other)
    {
        _g = other._g;
        _k = other._k;
    }

private:
    float channel(int32_t c, float x);

    float _logCutoff = 0.0f;
    float _resonance = 0.0f;
    float _inputGain = 0.3166368f;
    int32_t _tap = 0;
    bool _mono = false;
    float _g = 0.0f;
    float _k = 0.0f;
    float _previous[2] = {};
    float _stage[2][4] = {};
    float _envelope = 1.0f;
    float _envelopeRate = 0.0f;
    float _depth = 0.0f;
    float _offset = 1e-8f;
    bool _attack = true;
    float _mix = 1.0f;
    float _rate = 1.0f;
    float _inverseRate = 1.0f;
    float _logInverseRate = 0.0f;
};

} // namespace Zel::Q2::DrumDsp
