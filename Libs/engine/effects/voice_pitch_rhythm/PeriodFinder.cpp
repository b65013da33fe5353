/*
 * Keeps a period search over a history of pitch input. reset sizes or clears the history and
 * search, setRange stores a clamped option, and push applies a pending range to the search bounds
 * before adding each sample.
 */
#include "PeriodFinder.h"

#include "PitchCorrection.h"

#include <algorithm>

namespace Zel::Q2 {

void PeriodFinder::reset(float rate, bool allocate)
{
    if (allocate && rate > 0.0f) {
        sampleRate = rate;
        search.resize(rate);
        input.allocate(int32_t(0.1f * rate), rate);
    }
    input.clear();
    search.restartRange();
    lastPeriod = -1;
}

void PeriodFinder::setRange(int32_t option)
{
    rangeIndex = std::clamp(option, 0, PitchCorrection::kRanges - 1);
    rangeChanged = true;
}

void PeriodFinder::push(float x)
{
    if (rangeChanged.load()) {
        rangeChanged = false;
        const PitchCorrection::VoiceRange& range = PitchCorrection::voiceRange(rangeIndex);
        search.setBounds(sampleRate / range.low / 4.0f, sampleRate / range.high / 4.0f);
    }
    if (input.full.data)
        input.push(x);
}

} // namespace Zel::Q2
