#pragma once
#include <cstdint>

namespace Zel::Q2 {

// The interpolating reader of the splicing delay lines. The ring holds n + 1
// samples written backwards (the sample of age k sits at writeIndex + k,
// wrapping) followed by two guard samples that repeat ring[0] and ring[1];
// the writer refreshes them at every wrap. Answers the value at delay p
// (0 <= p < n - 1) behind the write index at about twice the signal level;
// width is half the reading speed, (1 + rate offset) / 2. Any thread, no state.
inline float spliceRead(float p, float width, int32_t writeIndex, const float* ring, int32_t n)
{
    const int32_t whole = int32_t(p);
    int32_t i = whole + writeIndex;
    if (i > n)
        i -= n + 1;
    const float f = p - float(whole);
    if (f + width > 1.0f)
        return (2.0f - width) * ring[i + 1] + (1.0f - f) * ring[i] + (f + width - 1.0f) * ring[i + 2];
    return 2.0f * ring[i] + (2.0f * f + width) * (ring[i + 1] - ring[i]);
}

// Refreshes the two guard samples behind a ring of n + 1 samples.
inline void refreshSpliceGuards(float* ring, int32_t n)
{
    ring[n + 1] = ring[0];
    ring[n + 2] = ring[1];
}

} // namespace Zel::Q2
