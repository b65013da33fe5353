#pragma once
// What the whole-voice benchmarks share: their synthesised sample and their
// counters.
#include "OscillatorFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Pellory::test {

constexpr int32_t kBenchHostFrames = 64;
constexpr int32_t kBenchSampleRate = 48000;
constexpr int32_t kBenchSampleFrames = 6 * kBenchSampleRate;

// 6 s of stereo partials decaying like a struck string, with a little
// noise: 16-bit sample values times `scale`.
inline std::vector<float> pianoLikeSample(float scale = 1.0f)
{
    zel::Random15 random(17);
    return sampleData(2, kBenchSampleFrames, [&](int32_t f, int) {
        const double t = double(f) / kBenchSampleRate;
        const double tone = std::sin(2.0 * M_PI * 220.0 * t) + 0.5 * std::sin(2.0 * M_PI * 441.3 * t) +
                            0.25 * std::sin(2.0 * M_PI * 663.1 * t);
        const double v = 9000.0 * tone * std::exp(-0.6 * t) + (random.next() - 16384) * 0.02;
        return float(std::lround(std::clamp(v, -32768.0, 32767.0))) * scale;
    });
}

// Time per stereo voice-frame, stereo voices per core at 48 kHz (shown as a
// rate with "/s"), and every voice-frame rendered so far (for
// scripts/bench-instructions).
inline void setVoiceCounters(benchmark::State& state, int32_t voices, uint64_t framesRendered)
{
    const double frames = double(voices) * kBenchHostFrames;
    state.counters["per_voice_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["voices_per_core"] =
        benchmark::Counter(frames / kBenchSampleRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames_total"] = double(framesRendered);
}

} // namespace Pellory::test
