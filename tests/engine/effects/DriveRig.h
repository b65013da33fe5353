#pragma once
// Effects built at 44.1 kHz with settings applied before preparation, and
// their steady-state gain at one frequency, for the drive effect tests.

#include "EffectSignals.h"
#include "qxDSP.h"

#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace drivetest {

using Settings = std::initializer_list<std::pair<int32_t, float>>;

template <class E>
std::unique_ptr<E> made(qxStreamInfo& info, Settings settings, int32_t block = 512)
{
    effecttest::setStream(info, 44100.0f, block);
    auto fx = std::make_unique<E>(nullptr, &info);
    for (const auto& [index, value] : settings)
        fx->setParameter(index, value);
    fx->prepare(&info);
    return fx;
}

// Gain at f of a fresh effect fed a sine of that amplitude on both
// channels (left output, second half of 16384 frames).
template <class E>
double gainAt(Settings settings, double f, double amplitude = 0.1)
{
    qxStreamInfo info;
    auto fx = made<E>(info, settings);
    const std::vector<float> in = effecttest::sine(f, 44100.0, 16384, amplitude);
    effecttest::StereoRun run(in, in);
    run.through(*fx, 512);
    return effecttest::amplitudeAt(run.left, f, 44100.0, 8192) / amplitude;
}

// Counts the value reports of each parameter index below 64.
class ReportCounter : public qxObserver {
public:
    void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
    {
        if (code == kValueChanged && index >= 0 && index < 64)
            ++(*counts)[size_t(index)];
    }
    // Shared with the test: the module owns and deletes the observer.
    std::shared_ptr<std::vector<int32_t>> counts = std::make_shared<std::vector<int32_t>>(64, 0);
};

// The normalised value of a frequency on an exponential lo..hi scale.
inline float expValue(double f, double lo, double hi) { return float(std::log(f / lo) / std::log(hi / lo)); }

} // namespace drivetest
