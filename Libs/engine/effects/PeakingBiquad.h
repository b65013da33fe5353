#pragma once

namespace Zel::Q2 {

// A peaking biquad with a fixed bandwidth, normalised to a0 = 1:
// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. The two states are the user's.
struct PeakingBiquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float state1 = 0.0f, state2 = 0.0f;

    // frequency in Hz, gain linear (not dB); reset clears both states.
    void design(float frequency, float gain, float sampleRate, bool reset);
};

} // namespace Zel::Q2
