#pragma once
#include "MultimodeFilter.h"

#include <cmath>
#include <cstdint>

// The voice's steps on its multimode state-variable filter (the 24 dB
// low-pass chain is SvfStage::tick of the filter itself). Single precision,
// one rounded operation at a time; the order is the result. The output and
// second-input selectors of each channel follow the filter's mode. Audio
// thread, one voice.
namespace Pellory {

using Zel::Q2::MultimodeFilter;
using Zel::Q2::SvfStage;

namespace SvfFilter {

// The first section: a resonant two-integrator section driven by x plus the
// previous input plus the offset. Updates low, band, low - band and the held
// input; answers the section's high-pass node.
inline float firstSection(const MultimodeFilter& f, SvfStage& s, float x)
{
    const float hp = ((x - s.low) - s.band * f.damping) + s.heldInput;
    s.band = hp * f.bandGain + s.band;
    s.low = s.band * f.lowGain + s.low;
    s.lowMinusBand = s.low - s.band;
    s.heldInput = x + f.inputOffset;
    return hp;
}

// One sample of channel c through the single section; answers the selected
// state (low, low - band or band).
inline float processSection(MultimodeFilter& f, int32_t c, float x)
{
    SvfStage& s = f.channels[c];
    firstSection(f, s, x);
    return *s.output;
}

// One sample of channel c through both sections: the second is fed the
// selected state of the previous sample, so it lags the first by one;
// the first section's high-pass is smoothed by a one-pole filter.
inline float processChannel(MultimodeFilter& f, int32_t c, float x)
{
    SvfStage& s = f.channels[c];
    const float g3 = f.secondGain;
    s.high2 = (*s.secondInput - s.low2) - s.band2;
    s.band2 = s.high2 * g3 + s.band2;
    s.low2 = s.band2 * g3 + s.low2;
    const float hp = firstSection(f, s, x);
    s.highSmoothed = (hp - s.highSmoothed) * (1.9f - g3) + s.highSmoothed;
    return *s.output;
}

} // namespace SvfFilter

// Whether the filter still rings: some channel below `channels` has
// |low| + |band| of 1e-5 or more; not a number counts as silent.
inline bool filterTailActive(const MultimodeFilter& filter, int32_t channels)
{
    for (int32_t c = 0; c < channels && c < MultimodeFilter::kStages; ++c) {
        const SvfStage& s = filter.channels[c];
        if (std::fabs(s.low) + std::fabs(s.band) >= 1e-5f)
            return true;
    }
    return false;
}

} // namespace Pellory
