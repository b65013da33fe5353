#pragma once
#include "FixedPos.h"

// Linear interpolation of one frame at a 32.32 phase. Single precision, one
// rounded operation at a time; the order is part of the result.
namespace Pellory {

// The top 31 bits of the fraction, rounded to single precision, times 2^-31:
// 0 at a fraction of 0, exactly 1 from a fraction of 2^32 - 128 on.
inline float interpolationWeight(FixedPos phase)
{
    return float(int32_t(fixedFraction(phase) >> 1)) * 0x1p-31f;
}

// Where one reader's frame is taken: index of frame `whole`, channel 0
// (formed in signed 32-bit arithmetic) and the two weights.
struct FrameTap {
    int32_t base;
    float x; // weight of frame whole + 1
    float y; // weight of frame whole, 1 - x
};

template <int N>
inline FrameTap frameTap(FixedPos phase)
{
    const float x = interpolationWeight(phase);
    return {int32_t(uint32_t(fixedWhole(phase)) * uint32_t(N)), x, 1.0f - x};
}

// Channel c of the interpolated frame: x * s1 + y * s0.
template <int N>
inline float interpolate(const float* frames, const FrameTap& t, int c)
{
    return t.x * frames[t.base + N + c] + t.y * frames[t.base + c];
}

enum class FrameOp { Set, SetGain, AddGain };

// One interpolated frame at `phase`, stored, stored times g, or added times g.
template <int N, FrameOp Op>
inline void interpolateFrame(const float* frames, FixedPos phase, float* out, float g = 1.0f)
{
    const FrameTap t = frameTap<N>(phase);
    for (int c = 0; c < N; ++c) {
        const float v = interpolate<N>(frames, t, c);
        if constexpr (Op == FrameOp::Set)
            out[c] = v;
        else if constexpr (Op == FrameOp::SetGain)
            out[c] = v * g;
        else
            out[c] = v * g + out[c];
    }
}

} // namespace Pellory
