#include "PitchTracker.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Zel::Q2;

namespace {

// One analysis of a decimated 180 Hz pulse-like wave: the long window
// (270 x 240, the curve's) and the short one (85 x 76, the harmonizer's).
void analyse(benchmark::State& state)
{
    const int32_t window = int32_t(state.range(0)), lags = int32_t(state.range(1));
    std::vector<float> x(size_t(window + lags));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(std::sin(0.154 * double(i)) + 0.3 * std::sin(0.462 * double(i)));
    PitchTracker tracker;
    tracker.resize(window, lags);
    float confidence = 0.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(tracker.analyse(x.data(), lags, &confidence));
}
BENCHMARK(analyse)->Args({270, 240})->Args({85, 76});

} // namespace
