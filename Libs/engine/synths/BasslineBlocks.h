#pragma once
// Signal blocks the two bass synthesizers share: the morphing oscillator
// (doubled saw, saw, square, with an alternating sub-octave step) into a
// band-limited step buffer, and the resonant three-pole low-pass. Audio
// thread; plain state, no allocation.

#include "zelBlepBuffer.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

struct BasslineOscillator {
    BlepBuffer blep;
    float phase = 0.5f;
    float threshold = 0.5f;
    float sub = 0.0f; // the alternating sub state
    bool halfStepDue = false;

    void clear()
    {
        blep.clear();
        phase = 0.5f;
        threshold = 0.5f;
        sub = 0.0f;
        halfStepDue = false;
    }

    // Moves the phase down by inc (range 1) and adds the steps it crosses:
    // w - 1 at the threshold (the half cycle), sub + 1 at the wrap.
    // w is the wave mix (1.5 doubled saw, 1 saw, 0 square).
    void step(float inc, float w, float subLevel)
    {
        phase -= inc;
        if (halfStepDue && phase <= threshold) {
            blep.addScaledStep(fraction(threshold - phase, inc), w - 1.0f);
            halfStepDue = false;
        } else if (phase < 0.0f) {
            blep.addScaledStep(fraction(-phase, inc), sub + 1.0f);
            sub = sub > 0.0f ? -sub : subLevel;
            phase += 1.0f;
            halfStepDue = w != 1.0f;
            threshold = w < 1.0f ? 0.5f - 0.1f * w * w : 0.5f;
        }
    }

    // The overshoot as a fraction of the sample: never above 1, whatever
    // the increment (a phase set back by hand overshoots by more).
    static float fraction(float overshoot, float inc)
    {
        const float x = inc > 0.0f ? overshoot / inc : 0.0f;
        return std::clamp(x, 0.0f, 1.0f);
    }
};

struct ThreePoleLowpass {
    float s1 = 0.0f;
    float s2 = 0.0f;
    float s3 = 0.0f;

    void clear() { s1 = s2 = s3 = 0.0f; }

    // u: the input plus the previous input; g: the cutoff (normalised).
    float tick(float u, float damping, float g)
    {
        s1 = ((u - s1) * damping + u - s2) * g + s1;
        s2 = s1 * g + s2;
        const float k = g >= 0.5f ? 1.0f : 2.0f * g;
        s3 = (s2 - s3) * k + s3;
        return s3;
    }
};

// The pitch increment of a key (cycles per sample at 1 / sample rate T),
// at most 8 kHz.
inline float basslineIncrement(float semitonesFromA, float T)
{
    return std::min(110.0f * std::exp2(semitonesFromA / 12.0f), 8000.0f) * T;
}

} // namespace Zel::Q2
