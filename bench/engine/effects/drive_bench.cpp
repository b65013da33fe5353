// The drive and character effects at 64- and 1536-frame blocks of stereo
// noise; "time_per_sample" is the time per stereo frame.

#include "AmpSimulator.h"
#include "DiodeClip.h"
#include "Distortion.h"
#include "FuzzWah.h"
#include "SaturationFilter.h"
#include "TubeDrive.h"
#include "VintageFilter.h"
#include "Vinyl.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace Zel::Q2;

namespace {

// The stream info always announces the largest block, so the 64-frame runs use effects prepared
// for 1536.
constexpr int32_t kMaxFrames = 1536;

// Builds one effect at 44.1 kHz and 120 BPM, applies the settings before prepare, and times
// in-place processing of a fixed noise block.
template <class Effect>
void run(benchmark::State& state, std::initializer_list<std::pair<int32_t, float>> settings = {})
{
    const int32_t frames = int32_t(state.range(0));
    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(kMaxFrames);
    info.setTempo(120.0);
    auto effect = std::make_unique<Effect>(nullptr, &info);
    for (const auto& [index, value] : settings)
        effect->setParameter(index, value);
    effect->prepare(&info);
    // source keeps the input unchanged; buffers is what the effect overwrites.
    std::vector<float> source[2], buffers[2];
    zel::Random15 random(1);
    for (int c = 0; c < 2; ++c) {
        source[c].resize(size_t(frames));
        for (float& v : source[c])
            v = 0.5f * random.nextBipolar();
        buffers[c] = source[c];
    }
    float* channels[2] = {buffers[0].data(), buffers[1].data()};
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c)
            std::copy(source[c].begin(), source[c].end(), buffers[c].begin());
        uint32_t flags = 0;
        // The same pointers serve as input and output.
        effect->process(channels, channels, frames, &flags, 0);
        // Reads the last frame so the whole block's result is kept.
        benchmark::DoNotOptimize(buffers[0][size_t(frames - 1)]);
    }
    state.SetItemsProcessed(state.iterations() * frames);
    // Frames per iteration, inverted: seconds per stereo frame.
    state.counters["time_per_sample"] = benchmark::Counter(
        double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Mode is set to 0.5.
void BM_DistortionSoft(benchmark::State& s) { run<Distortion>(s, {{DistortionParameters::Mode, 0.5f}}); }
void BM_SaturationFilterDCF(benchmark::State& s)
{
    namespace P = SaturationFilterParameters;
    run<SaturationFilter>(s, {{P::FilterType, 0.0f}, {P::CutoffFrequency, 0.5f}, {P::DistortionGain, 0.5f}});
}
void BM_SaturationFilterVCF(benchmark::State& s)
{
    namespace P = SaturationFilterParameters;
    run<SaturationFilter>(s, {{P::FilterType, 1.0f}, {P::CutoffFrequency, 0.5f}, {P::DistortionGain, 0.5f}});
}
void BM_AmpSimulatorMono(benchmark::State& s) { run<AmpSimulator>(s, {{AmpSimulatorParameters::Drive, 0.6f}}); }
void BM_AmpSimulatorStereo(benchmark::State& s)
{
    namespace P = AmpSimulatorParameters;
    run<AmpSimulator>(s, {{P::Drive, 0.6f}, {P::Stereo, 1.0f}});
}
void BM_TubeDrive(benchmark::State& s) { run<TubeDrive>(s, {{TubeDriveParameters::Drive, 0.7f}}); }
void BM_FuzzWah(benchmark::State& s)
{
    namespace P = FuzzWahParameters;
    run<FuzzWah>(s, {{P::Fuzz, 1.0f}, {P::ModDepth, 1.0f}});
}
void BM_VintageFilter(benchmark::State& s)
{
    namespace P = VintageFilterParameters;
    run<VintageFilter>(s, {{P::LfoDepth, 0.5f}, {P::EnvDepth, 0.8f}});
}
void BM_Vinyl(benchmark::State& s) { run<Vinyl>(s, {{VinylParameters::Drive, 0.5f}}); }
// DiodeClip runs with no settings, so its defaults are used.
void BM_DiodeClip(benchmark::State& s) { run<DiodeClip>(s); }

} // namespace

// Each effect runs at 64- and 1536-frame blocks.
BENCHMARK(BM_DistortionSoft)->Arg(64)->Arg(1536);
BENCHMARK(BM_SaturationFilterDCF)->Arg(64)->Arg(1536);
BENCHMARK(BM_SaturationFilterVCF)->Arg(64)->Arg(1536);
BENCHMARK(BM_AmpSimulatorMono)->Arg(64)->Arg(1536);
BENCHMARK(BM_AmpSimulatorStereo)->Arg(64)->Arg(1536);
BENCHMARK(BM_TubeDrive)->Arg(64)->Arg(1536);
BENCHMARK(BM_FuzzWah)->Arg(64)->Arg(1536);
BENCHMARK(BM_VintageFilter)->Arg(64)->Arg(1536);
BENCHMARK(BM_Vinyl)->Arg(64)->Arg(1536);
BENCHMARK(BM_DiodeClip)->Arg(64)->Arg(1536);
