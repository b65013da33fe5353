#pragma once
#include "PeriodSearch.h"
#include "PitchInput.h"
#include "realtime/RelaxedAtomic.h"

#include <cstdint>

namespace Zel::Q2 {

// The period search of the pitch-correction voice on its own: the same input
// pipeline (100 ms of history) and search, with a fixed analysis position;
// a coarse peak must exceed 0.12, the confidence is not weighted by the lag,
// and the lag keeps its fractional peak offset.
//
// Threads: reset while nothing processes; setRange from any thread; push
// and findPeriod on the audio thread.
class PeriodFinder {
public:
    virtual ~PeriodFinder() = default;

    // With allocate: histories, coefficients and search sized for the rate
    // (allocates); without: histories zeroed. Then states cleared, adaptive
    // range restarted, no last period.
    void reset(float sampleRate, bool allocate);
    // Range option; applied at the next push.
    void setRange(int32_t option);
    void push(float x);
    // Decimated lag (0: none) and confidence, searched from `position`
    // full-rate samples back, near `hint` (decimated lag; 0: none).
    PeriodSearch::Result findPeriod(float position, int32_t hint) { return search.find(input, position, hint, kRule); }

    PeriodSearch search;
    PitchInput input;
    int32_t lastPeriod = -1;
    float sampleRate = 44100.0f;

private:
    static constexpr PeriodSearch::Rule kRule{0.12f, false, PeriodSearch::Rule::Fractional};
    zel::RelaxedAtomic<int32_t> rangeIndex{2};
    zel::RelaxedAtomic<bool> rangeChanged{true};
};

} // namespace Zel::Q2
