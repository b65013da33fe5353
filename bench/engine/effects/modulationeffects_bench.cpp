// The modulation effects at 512-frame blocks, 48 kHz, noise in;
// "time_per_sample" is the time per stereo frame.

#include "Chorus.h"
#include "Ensemble.h"
#include "Flanger.h"
#include "FrequencyShifter.h"
#include "MultiChorus.h"
#include "Phaser.h"
#include "RotarySpeaker.h"
#include "VintageChorus.h"
#include "VintageFlanger.h"
#include "VintagePhaser.h"
#include "VintageTremolo.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace Zel::Q2;

namespace {

// Every call processes 512 frames at the 48 kHz rate set in run.
constexpr int32_t kFrames = 512;

// Constructs the effect on the stack, applies each index/value pair, then times in-place stereo
// processing of the same noise block.
template <class Effect>
void run(benchmark::State& state, std::vector<std::pair<int32_t, float>> settings)
{
    qxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(kFrames);
    // The first constructor argument is null and the second is the local stream info.
    Effect effect(nullptr, &info);
    for (const auto& [index, value] : settings)
        effect.setParameter(index, value);
    zel::Random15 random(1);
    // Only two channels are used, matching the two pointers handed to process.
    std::vector<float> source[2], buffers[2];
    for (int c = 0; c < 2; ++c) {
        source[c].resize(kFrames);
        for (float& v : source[c])
            v = 0.5f * random.nextBipolar();
        buffers[c] = source[c];
    }
    // Input and output are the same two buffers, so the input is overwritten by each block.
    float* channels[2] = {buffers[0].data(), buffers[1].data()};
    for (auto _ : state) {
        // The noise is restored before every block, and that copy is counted in the timing.
        for (int c = 0; c < 2; ++c)
            std::copy(source[c].begin(), source[c].end(), buffers[c].begin());
        // The flags start at zero on every call.
        uint32_t flags = 0;
        effect.process(channels, channels, kFrames, &flags, 0);
        benchmark::DoNotOptimize(buffers[0][kFrames - 1]);
    }
    // Items are frames, so the items-per-second figure counts stereo frames.
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["time_per_sample"] = benchmark::Counter(
        double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Chorus(benchmark::State& state) { run<Chorus>(state, {{ChorusParameters::Feedback, 0.5f}}); }
BENCHMARK(BM_Chorus);

void BM_Flanger(benchmark::State& state)
{
    run<Flanger>(state, {{FlangerParameters::Feedback, 0.8f}, {FlangerParameters::LfoWave, 0.7f}});
}
BENCHMARK(BM_Flanger);

// Voices "3", "4" and "6" with the sine, and "6" with the triangle (the cascade).
void BM_MultiChorus(benchmark::State& state)
{
    // Arguments 0, 1 and 2 give Mode values 0, 0.5 and 1.0; for example, {2, 0} sends Mode 1.0
    // with LfoWave 0.
    const float mode = float(state.range(0)) * 0.5f;
    const float wave = state.range(1) ? 1.0f : 0.0f;
    run<MultiChorus>(state, {{MultiChorusParameters::Mode, mode}, {MultiChorusParameters::LfoWave, wave}});
}
// The four registered pairs are the voice and wave combinations named in the comment above.
BENCHMARK(BM_MultiChorus)->ArgNames({"mode", "sine"})->Args({0, 1})->Args({1, 1})->Args({2, 1})->Args({2, 0});

void BM_Ensemble(benchmark::State& state) { run<Ensemble>(state, {}); }
BENCHMARK(BM_Ensemble);

void BM_VintageChorus(benchmark::State& state) { run<VintageChorus>(state, {{VintageChorusParameters::Feedback, 0.5f}}); }
BENCHMARK(BM_VintageChorus);

void BM_VintageFlanger(benchmark::State& state) { run<VintageFlanger>(state, {}); }
BENCHMARK(BM_VintageFlanger);

// Poles "2" to "8".
void BM_Phaser(benchmark::State& state)
{
    // DenseRange(0, 3) gives 0 to 3, which divided by 3 send 0, 0.333, 0.667 and 1.0.
    run<Phaser>(state, {{PhaserParameters::Poles, float(state.range(0)) / 3.0f}});
}
BENCHMARK(BM_Phaser)->ArgName("poles_option")->DenseRange(0, 3);

// Up (the quadrature path) and Up & Down (the ring modulator).
void BM_FrequencyShifter(benchmark::State& state)
{
    // Argument 0 sends Mode 0, and argument 2 sends 2/3 ≈ 0.667; Feedback stays at 0.5 in both
    // cases.
    run<FrequencyShifter>(state, {{FrequencyShifterParameters::Mode, float(state.range(0)) / 3.0f},
                                  {FrequencyShifterParameters::Feedback, 0.5f}});
}
BENCHMARK(BM_FrequencyShifter)->ArgName("mode")->Arg(0)->Arg(2);

// The four models at full feedback.
void BM_VintagePhaser(benchmark::State& state)
{
    // As with the phaser poles, 0 to 3 divided by 3 span the Model range in four steps.
    run<VintagePhaser>(state, {{VintagePhaserParameters::Model, float(state.range(0)) / 3.0f},
                               {VintagePhaserParameters::Feedback, 1.0f}});
}
BENCHMARK(BM_VintagePhaser)->ArgName("model")->DenseRange(0, 3);

// Cabinet models A and B (the lattice) at Fast.
void BM_RotarySpeaker(benchmark::State& state)
{
    // The argument is passed unscaled, so Model is exactly 0.0 or 1.0.
    run<RotarySpeaker>(state, {{RotarySpeakerParameters::Model, float(state.range(0))}});
}
BENCHMARK(BM_RotarySpeaker)->ArgName("model_b")->Arg(0)->Arg(1);

// Square and sine shapes.
void BM_VintageTremolo(benchmark::State& state)
{
    // Shape is exactly 0 or 1, and Mode is held at 1.0 in both runs.
    run<VintageTremolo>(state, {{VintageTremoloParameters::Shape, float(state.range(0))},
                                {VintageTremoloParameters::Mode, 1.0f}});
}
BENCHMARK(BM_VintageTremolo)->ArgName("square")->Arg(0)->Arg(1);

} // namespace
