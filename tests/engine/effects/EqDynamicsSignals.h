#pragma once
// Measurements of the EQ and dynamics tests: the gain of a steady sine
// through an effect, and the peak of a stretch of signal.

#include "EffectSignals.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace effecttest {

// The effect's gain in dB at a frequency: a sine of the amplitude through
// both channels for `seconds`, measured over the second half (left channel).
inline double gainDbAt(qxDSP& effect, double frequency, double rate, double amplitude = 0.25, double seconds = 1.0)
{
    const int32_t frames = int32_t(rate * seconds);
    const std::vector<float> x = sine(frequency, rate, frames, amplitude);
    StereoRun run(x, x);
    run.through(effect, 512);
    return toDb(amplitudeAt(run.left, frequency, rate, size_t(frames / 2)) / amplitude);
}

// Blocks of silent input flagged silent; answers the last block's flags.
inline uint32_t silentBlocks(qxDSP& effect, int32_t blocks, int32_t frames = 512)
{
    std::vector<float> l(size_t(frames), 0.0f), r(size_t(frames), 0.0f);
    float* ch[2] = {l.data(), r.data()};
    uint32_t flags = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        flags = zelPlugin::kProcessInputSilent;
        effect.process(ch, ch, frames, &flags, 0);
    }
    return flags;
}

inline float peakOf(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

} // namespace effecttest
