#pragma once
#include "Q2StreamManager.h"

#include <cstdint>
#include <cstring>

namespace Zel::Q2 {

// A delay line written backwards: the write index falls by one per written
// slot, so a larger index is older. When it falls below 0 it restarts near
// the end and the first `guard` slots are copied past the end, so that
// interpolated reads up to `guard` slots beyond the length stay valid.
// resize allocates (initialise only); everything else is audio-thread work.
struct BackwardsDelayLine {
    AudioBuffer buffer;
    int32_t length = 0;
    int32_t guard = 0;
    int32_t write = 0;

    void resize(int32_t frames, int32_t guardFrames)
    {
        buffer.resize(frames, guardFrames);
        length = frames;
        guard = guardFrames;
        write = 0;
        if (buffer.data)
            std::memset(buffer.data, 0, sizeof(float) * size_t(buffer.size()));
    }
    float* data() const { return buffer.data; }

    // One step back; below 0 the index becomes `restart` and the guard is
    // refreshed.
    void stepBack(int32_t restart)
    {
        if (--write < 0) {
            write = restart;
            std::memcpy(buffer.data + length, buffer.data, sizeof(float) * size_t(guard));
        }
    }
    // Index of an integer distance from the write index.
    int32_t indexAt(int32_t distance) const
    {
        const int32_t i = write + distance;
        return i >= length ? i - length : i;
    }
};

// The half-sample pair read at index i with fraction f: two linear reads
// half a sample apart, summed (about twice the delayed sample). k is the
// neighbour step (2 in interleaved lines).
inline float halfSamplePairRead(const float* b, int32_t i, float f, int32_t k)
{
    const float a = b[i] + (b[i + k] - b[i]) * f;
    float f2 = f + 0.5f;
    int32_t j = i;
    if (f2 > 1.0f) {
        f2 -= 1.0f;
        j = i + k;
    }
    return a + b[j] + (b[j + k] - b[j]) * f2;
}

// The over-relaxed one-pole after a pair read (e above 1 restores treble).
inline float overRelaxed(float& state, float x, float e)
{
    state += (x - state) * e;
    return state;
}

} // namespace Zel::Q2
