#pragma once
// Numbers and curves the engine's modules share: the default rate, the
// control tick, level and depth curves, fades. Pure functions of their
// arguments, safe on any thread.

#include <cmath>
#include <cstdint>

namespace zel {

// The rate a module assumes before the host gives one.
inline constexpr float kDefaultSampleRate = 44100.0f;
// Frames per control tick: modulators and smoothed values step once per tick.
inline constexpr int32_t kControlTickFrames = 32;
// The level value (and send value) that gives unity gain through levelGain.
inline constexpr float kUnityLevel = 0.7072f;
// Scales of the pitch and the filter depth curves.
inline constexpr float kPitchDepthScale = 2.7725887f;
inline constexpr float kFilterDepthScale = 3.80045f;

// v limited to 0..1; NaN gives 0.
constexpr float clamp01(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// 0..1 to -1..1.
constexpr float bipolar(float v) { return 2.0f * v - 1.0f; }

// Gain of a level value g (already scaled by its trim): 8 g², unity at
// kUnityLevel with a trim of 0.5.
constexpr float levelGain(float g) { return 8.0f * g * g; }

// Gain of a send value: 2 v², unity at kUnityLevel.
constexpr float sendGain(float v) { return 2.0f * v * v; }

// Gain of a master volume value: 4 v², unity at 0.5.
constexpr float masterGain(float v) { return 4.0f * v * v; }

// Pitch depth of a depth value: |v - 0.5| (v - 0.5) scaled, so that the
// ends give ±0.6931 (an octave in natural-log pitch) and the middle 0.
constexpr float pitchDepth(float v)
{
    const float d = v - 0.5f;
    return (d < 0.0f ? -d : d) * d * kPitchDepthScale;
}

// Cutoff depth of an LFO depth value: with y = 2v - 1, the scale times
// y - y⁴ (y > 0) or y + y⁴: zero at the ends and the middle.
constexpr float lfoCutoffDepth(float v)
{
    const float y = bipolar(v);
    const float y4 = y * y * y * y;
    return y > 0.0f ? kFilterDepthScale * (y - y4) : kFilterDepthScale * (y + y4);
}

// Filter amount of a depth value: with y = 2v - 1, the scale times y + y⁴
// (y > 0) or y - y⁴: steepest at the ends.
constexpr float filterAmountDepth(float v)
{
    const float y = bipolar(v);
    const float y4 = y * y * y * y;
    return y > 0.0f ? (y + y4) * kFilterDepthScale : (y - y4) * kFilterDepthScale;
}

// Fade factor of a fade of n steps over a key or velocity range edge.
constexpr float fadeFactor(int32_t n) { return 1.0f / float(n + 1); }

// Per-sample gain step of a part or output fade: one tick's share of a
// second, at most a whole fade per block.
constexpr float fadeStep(float sampleRate, int32_t blockSize)
{
    const float step = float(kControlTickFrames) / sampleRate;
    return float(blockSize) * step > 1.0f ? 1.0f / float(blockSize) : step;
}

// Per-tick approach of a glide of t seconds (3.5 time constants over t);
// 1 (a jump) for no glide.
inline float glideCoefficient(float seconds, float sampleRate, int32_t tickFrames = kControlTickFrames)
{
    return seconds > 0.0f ? 1.0f - std::exp(-3.5f * float(tickFrames) / (sampleRate * seconds)) : 1.0f;
}

} // namespace zel
