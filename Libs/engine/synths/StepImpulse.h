#pragma once
// The band-limited step impulse of the seven-oscillator synthesizer: a
// minimum-phase impulse of 32 output samples at 64 phases.

#include <cstdint>

namespace Zel::Q2 {

struct StepImpulse {
    static constexpr int32_t kTaps = 32;
    static constexpr int32_t kPhases = 64;
    static constexpr int32_t kSize = kTaps * kPhases;

    // The table, built on first use (control thread; the module's
    // constructor calls it). Every phase p sums over its taps
    // (points p, p + 64, ...) to 1.
    static const float* table();

    // The impulse at a table position (linear between points; 0 outside).
    static float at(const float* table, float position)
    {
        if (position < 0.0f)
            return 0.0f;
        const auto i = int32_t(position);
        const float f = position - float(i);
        const float a = i < kSize ? table[i] : 0.0f;
        const float b = i + 1 < kSize ? table[i + 1] : 0.0f;
        return a + (b - a) * f;
    }
};

} // namespace Zel::Q2
