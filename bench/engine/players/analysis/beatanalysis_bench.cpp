/*
 * Times the beat analysis: the tracker fed one frame at a time, the whole analysis of a sample,
 * and the waveform overview's construction and rendering. Each benchmark builds its test signal
 * once before the timed loop, so only the analysis or overview work is measured.
 */
#include "BeatAnalysis.h"
#include "BeatSignals.h"
#include "BeatTracker.h"
#include "WaveformOverview.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Zel::Q2;

namespace {

constexpr double kRate = 44100.0;

// The tracker over 4 s of a rock beat; items are frames (ns per frame).
void trackerPerFrame(benchmark::State& state)
{
    const std::vector<float> x = beattest::rockLoop(kRate, 120.0, 2);
    auto tracker = std::make_unique<BeatTracker>();
    for (auto _ : state) {
        // Calling init inside the loop gives every pass a freshly started tracker over the same
        // frames, so the passes are comparable.
        tracker->init(kRate);
        int32_t frame = 0;
        float strength = 0.0f;
        for (size_t i = 0; i < x.size(); ++i) {
            frame = int32_t(i);
            benchmark::DoNotOptimize(tracker->process(x[i], frame, strength, false));
        }
    }
    // Items are frames: iterations × x.size(), so the reported rate reads as frames per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(x.size()));
}
BENCHMARK(trackerPerFrame)->Unit(benchmark::kMillisecond);

// The whole analysis of a 10 s stereo 16-bit loop: reduction, bands,
// tracker, tempo and classes.
void wholeAnalysis(benchmark::State& state)
{
    const std::vector<float> x = beattest::rockLoop(kRate, 120.0, 5);
    // A half-level copy of the loop is what becomes the stereo 16-bit sample.
    std::vector<float> half(x);
    for (float& v : half)
        v *= 0.5f;
    std::unique_ptr<Sample> sample(beattest::makeSample(beattest::stereo(half), 2, 16, kRate));
    for (auto _ : state) {
        benchmark::DoNotOptimize(findOrMakeBeatAnalysis(*sample));
        // Freeing and clearing the metadata after each pass means findOrMakeBeatAnalysis meets a
        // sample without metadata every time, so each timed pass runs the whole analysis.
        delete sample->metadata;
        sample->metadata = nullptr;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * sample->frames);
}
BENCHMARK(wholeAnalysis)->Unit(benchmark::kMillisecond);

std::unique_ptr<Sample> overviewSample()
{
    const std::vector<float> x = beattest::stereo(beattest::rockLoop(kRate, 120.0, 5));
    return std::unique_ptr<Sample>(beattest::makeSample(x, 2, 32, kRate));
}

void overviewConstruction(benchmark::State& state)
{
    auto sample = overviewSample();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::make_unique<WaveformOverview>(*sample, nullptr));
    state.SetItemsProcessed(int64_t(state.iterations()) * sample->frames);
}
BENCHMARK(overviewConstruction)->Unit(benchmark::kMicrosecond);

// 1000 columns over the whole sample (from the pairs) and over 0.5 % of it
// (from the sample data).
void overviewRender(benchmark::State& state)
{
    auto sample = overviewSample();
    WaveformOverview overview(*sample, nullptr);
    std::vector<PeakPair> out(1000);
    // Arg 0 renders the whole sample (width 1.0); Arg 1 renders 0.005 of it.
    const float width = state.range(0) == 0 ? 1.0f : 0.005f;
    for (auto _ : state) {
        overview.render(0.25f, width, 200, 1000, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(overviewRender)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
