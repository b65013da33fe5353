/*
 * Runs each sample through two chains of six second-order allpass sections that share the input
 * and its two-sample delay, with a four-step sign ring multiplying the input and outputs. init,
 * also run by the constructor, clears the states and loads both coefficient sets.
 */
#include "HilbertTransformer.h"

namespace Zel::Q2 {

void HilbertTransformer::init()
{
    static constexpr float kChainA[kSections] = {0.0638359487f, 0.422101229f, 0.73875016f,
                                                 0.898276269f,  0.963409722f, 0.989318132f};
    static constexpr float kChainB[kSections] = {0.225621775f, 0.600833118f, 0.835030317f,
                                                 0.938383281f, 0.979095101f, 0.99672395f};
    for (float& s : states)
        s = 0.0f;
    sequence[0] = 1.0f;
    sequence[1] = -1.0f;
    sequence[2] = -1.0f;
    sequence[3] = 1.0f;
    stepState[0] = stepState[1] = 0.0f;
    inPhase = quadrature = 0.0f;
    inputOffset = -1e-10f;
    for (int i = 0; i < kSections; ++i) {
        coefficientsA[i] = kChainA[i];
        coefficientsB[i] = kChainB[i];
    }
}

namespace {

// One chain of sections on u; in2 is the input two samples earlier.
inline float runChain(const float* coefficients, float* sections, float u, float in2)
{
    // A section's input two samples back is the previous section's output two samples back, so v2
    // takes that y2 before it shifts.
    float v = u;
    float v2 = in2;
    for (int k = 0; k < HilbertTransformer::kSections; ++k) {
        float* st = sections + 2 * k;
        const float y1 = st[0];
        const float y2 = st[1];
        const float y = coefficients[k] * (v - y2) + v2;
        st[1] = y1;
        st[0] = y;
        v = y;
        v2 = y2;
    }
    return v;
}

} // namespace

void HilbertTransformer::tick(float x)
{
    const float s0 = sequence[0];
    const float s3 = sequence[3];
    const float u = (x + inputOffset) * s0;
    const float a = runChain(coefficientsA, states + 2, u, states[1]);
    const float b = runChain(coefficientsB, states + 2 + 2 * kSections, u, states[1]);
    states[1] = states[0];
    states[0] = u;
    // inPhase uses chain B's output from the previous tick, while quadrature uses chain A's
    // current output.
    inPhase = stepState[0] * s3;
    quadrature = a * s0;
    // The ring rotates one step per tick, so each sign recurs every four ticks.
    sequence[3] = sequence[2];
    sequence[2] = sequence[1];
    sequence[1] = sequence[0];
    sequence[0] = s3;
    stepState[0] = b;
}

} // namespace Zel::Q2
