/*
 * Estimates a key root from per-class energies. The energies are rotated to start at the strongest
 * class and scored against six templates; the best template sets result.minor and the returned
 * root.
 */
#include "q2Chromagram.h"

namespace Zel::Q2 {

namespace {

struct Template {
    int32_t offset;
    float weights[Chromagram::kClasses];
};

// Three major readings (the root weighted 1.1), then three minor ones; the
// offset is the root's distance below the strongest class.
constexpr Template kTemplates[6] = {
    {0, {1.1f, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0}},
    {4, {1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0}},
    {7, {1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0, 1.0f, 0, 0}},
    {0, {1.0f, 0, 0, 1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0}},
    {3, {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0, 1.0f, 0, 0}},
    {7, {1.0f, 0, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0}},
};

} // namespace

int32_t Chromagram::analyse(Result& result) const
{
    // count is clamped to 1..kClasses, and n is the modulus used for rotation.
    const int32_t n = count < 1 ? 1 : (count > kClasses ? kClasses : count);
    // a is the strongest class; ties keep the lowest index.
    int32_t a = 0;
    if (n >= 2)
        for (int32_t k = 1; k < n; ++k)
            if (energies[k] > energies[a])
                a = k;
    int32_t best = 0;
    float bestScore = 0.0f;
    for (int32_t t = 0; t < 6; ++t) {
        float score = 0.0f;
        for (int32_t k = 0; k < n; ++k)
            score += energies[(a + k) % n] * kTemplates[t].weights[k];
        // A template must score above 0. All-zero energies keep template 0, which is major with
        // offset 0, so the result is a.
        if (score > bestScore) {
            bestScore = score;
            best = t;
        }
    }
    result.minor = best >= 3 ? 1 : 0;
    // The root is the strongest class minus the template's offset. For example, with 12 classes, a
    // = 9 and template 1 (offset 4) give 5.
    return ((a - kTemplates[best].offset + kClasses) % n + n) % n;
}

} // namespace Zel::Q2
