#pragma once
#include "Q2StreamManager.h"

#include <cstdint>

namespace Zel::Q2 {

// One chain of a reverb tail: six Schroeder allpass sections in series, each
// with its own delay line, all sharing one write index that moves down.
// Section k reads its line L_k samples back (r), outputs y = r - g_k v and
// writes v + g_k y for its input v.
//
// Threads: resize() while no audio runs; the rest on the audio side (gains
// and delays are set by the owner at set-up or at a swap).
class ReverbDelayBank {
public:
    static constexpr int32_t kSections = 6;
    static constexpr int32_t kMidSection = 2; // the mid tap is the third section's output

    ReverbDelayBank() = default;
    ReverbDelayBank(const ReverbDelayBank&) = delete;
    ReverbDelayBank& operator=(const ReverbDelayBank&) = delete;

    // Lines of n samples (n + 1 floats each, reallocated only when that
    // changes), cleared; write index 0.
    void resize(int32_t n);
    // Zeroes every line over its whole storage and the write index.
    void clear();

    // One sample through the chain; returns the last section's output and
    // keeps the third's as midTap. The anti-denormal offset is added to the
    // input. With Faded, every delayed read is scaled by fadeGain.
    template <bool Faded>
    float tick(float input, float fadeGain)
    {
        float v = input + antiDenormal;
        for (int32_t k = 0; k < kSections; ++k) {
            v = section<Faded>(data[k], writeIndex, readIndex(writeIndex, delays[k], size), gains[k], v, fadeGain);
            if (k == kMidSection)
                midTap = v;
        }
        writeIndex = nextWriteIndex(writeIndex, sizeMinusOne);
        return v;
    }

    // The read position `delay` samples behind write index w of a line of
    // `size` samples (delay 1..size-1).
    static int32_t readIndex(int32_t w, int32_t delay, int32_t size)
    {
        const int32_t index = w + delay;
        return index > size - 1 ? index - size : index;
    }
    static int32_t nextWriteIndex(int32_t w, int32_t sizeMinusOne) { return w > 0 ? w - 1 : sizeMinusOne; }

    // One allpass section: r = line[read] (scaled by fadeGain when Faded),
    // y = r - g v; writes v + g y at w and returns y.
    template <bool Faded>
    static float section(float* line, int32_t w, int32_t read, float g, float v, float fadeGain)
    {
        float r = line[read];
        if (Faded)
            r *= fadeGain;
        const float y = r - g * v;
        line[w] = v + g * y;
        return y;
    }

    float gains[kSections] = {};
    int32_t delays[kSections] = {}; // samples, 1..size-1
    float midTap = 0.0f;
    float antiDenormal = 1e-18f;
    float* data[kSections] = {};
    int32_t size = 0;
    int32_t sizeMinusOne = -1;
    int32_t writeIndex = 0;
    AudioBuffer buffers[kSections];
};

} // namespace Zel::Q2
