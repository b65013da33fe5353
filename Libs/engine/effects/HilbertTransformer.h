#pragma once

namespace Zel::Q2 {

// The two phase-difference chains of the frequency shifter, six allpass
// sections y[n] = a (x[n] - y[n-2]) + x[n-2] each. The shifter runs them;
// this record holds their state and coefficients.
struct HilbertTransformer {
    static constexpr int kStates = 26;
    static constexpr int kSections = 6;

    float states[kStates] = {};
    float sequence[4] = {};  // stepped by the shifter
    float stepState[2] = {}; // stepped by the shifter
    float inputOffset = 0.0f;
    float coefficientsA[kSections] = {};
    float coefficientsB[kSections] = {};

    HilbertTransformer() { init(); }
    // Clears the states, sequence 1, -1, -1, 1, offset -1e-10, coefficients.
    void init();
};

} // namespace Zel::Q2
