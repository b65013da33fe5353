#pragma once
#include "FixedPos.h"

namespace Pellory {

// One read window of a cell oscillator: frames of the sample, interleaved
// (frame f, channel c at f * channels + c), and the read phase relative to
// the window's first frame. The render kernel reads `buffer`, `phase` and
// `validEnd` and advances `phase`; the oscillator refills the window before
// every render step and keeps at least 16 held frames after `validEnd`, so
// frame whole + 1 is readable for every whole index below it.
struct SegmentReader {
    static constexpr int32_t kBufferFloats = 1152;
    static constexpr int32_t kCapacityFrames = 96;
    static constexpr int32_t kSpareFrames = 16;

    float buffer[kBufferFloats];
    FixedPos phase = 0;
    int32_t validEnd = 0; // first whole index at which a checked read stops
};

} // namespace Pellory
