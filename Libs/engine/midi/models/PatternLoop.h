#pragma once
// Loop-range arithmetic shared by the pattern models: positions in beats,
// editor positions normalised by the 16-beat pattern length.

#include "zelCurves.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2::pattern_loop {

inline constexpr float kPatternBeats = 16.0f;

// The new loop start for a normalised position: whole beats, at least one
// beat below the loop end.
inline float startFor(float position, float loopEnd)
{
    const float s = std::max(std::floor(kPatternBeats * zel::clamp01(position) + 0.5f), 0.0f);
    return loopEnd - s < 1.0f ? loopEnd - 1.0f : s;
}

// The new loop end: whole beats, at least one beat above the loop start.
inline float endFor(float position, float loopStart)
{
    const float e = std::floor(kPatternBeats * zel::clamp01(position) + 0.5f);
    return e - loopStart < 1.0f ? loopStart + 1.0f : e;
}

// The play head in beats as a fraction of the loop; a head before the loop
// start counts from one loop earlier.
inline float fraction(float beats, float loopStart, float loopEnd)
{
    const float loop = loopEnd - loopStart;
    float p = beats;
    if (p < loopStart)
        p += loop;
    if (!(p > -1.0f))
        return p;
    return loop > 0.0f ? (p - loopStart) / loop : 0.0f;
}

} // namespace Zel::Q2::pattern_loop
