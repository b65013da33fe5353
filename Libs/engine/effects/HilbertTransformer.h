#pragma once

namespace Zel::Q2 {

// The two phase-difference chains of the frequency shifter, six allpass
// sections y[n] = a (x[n] - y[n-2]) + x[n-2] each, and the sign ring that
// turns them into a quadrature pair.
struct HilbertTransformer {
    static constexpr int kStates = 26;
    static constexpr int kSections = 6;

    float states[kStates] = {};
    float sequence[4] = {};  // stepped by the shifter
    float stepState[2] = {}; // stepped by the shifter
    float inputOffset = 0.0f;
    float coefficientsA[kSections] = {};
    float coefficientsB[kSections] = {};
    float inPhase = 0.0f;    // I of the last tick
    float quadrature = 0.0f; // Q of the last tick

    HilbertTransformer() { init(); }
    // Clears the states, sequence 1, -1, -1, 1, offset -1e-10, coefficients.
    void init();
    // One sample through both chains; leaves the pair in inPhase and
    // quadrature. states: the last two inputs, then each section's last two
    // outputs, chain A then chain B; stepState[0] the previous chain-B output.
    void tick(float x);
};

} // namespace Zel::Q2
