#pragma once
#include "q2Sample.h"

#include <cstdint>
#include <memory>

namespace Zel::Q2 {

struct PeakPair {
    int16_t min;
    int16_t max;
};

// A coarse min/max picture of a sample for drawing ('WfOv'): one pair per
// 40 frames, normalised by gain = 1 / sqrt(peak). Built on the editor's
// thread; render reads the sample's data too, so the sample outlives it.
class WaveformOverview : public Sample::Metadata {
public:
    WaveformOverview(const Sample& sample, Metadata* following);

    // One (min, max) per column for the part of the sample from `start` over
    // `width` (fractions of its length, limited to 0..1, NaN as 0), spanning
    // +-height/2. From the pairs when there are at least as many in view as
    // columns, else from the sample's data. Nothing without pairs.
    void render(float start, float width, int32_t height, int32_t columns, PeakPair* output) const;

    const Sample* sample;
    std::unique_ptr<PeakPair[]> peaks;
    int32_t peakCount = 0;
    float gain = 1.0f;
};

// The sample's overview, made and put at the head of its chain when it has none.
WaveformOverview* findOrMakeWaveformOverview(Sample& sample);

} // namespace Zel::Q2
