/*
 * Times stereo delay modules on 512-frame blocks at 48 kHz. Rig<E> owns the stream info, the
 * effect and fixed noise input. Its block() runs one process call and report() sets a
 * seconds-per-frame counter. steady() applies settings, prepares again, runs 200 untimed blocks,
 * then times unchanged blocks. changing() toggles one parameter between 0.3 and 0.35 before every
 * timed block. Each BM_ function picks a module, the index to toggle and its settings.
 */
#include "Delay.h"
#include "DiffuserDelay.h"
#include "DiffusorDelayMKII.h"
#include "DovrinDelay.h"
#include "DynamicDelay.h"
#include "FinalDelay.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Zel::Q2;

namespace {

// A delay module at 48 kHz fed with noise in blocks of state.range(0) frames.
template <class E>
struct Rig {
    // Members are initialised in declaration order (info, fx, frames, then the buffers), which the
    // list follows.
    explicit Rig(int32_t frames)
        : frames(frames), left(size_t(frames)), right(size_t(frames)), outLeft(size_t(frames)),
          outRight(size_t(frames))
    {
        info.setSampleRate(48000.0f);
        info.setBlockSize(frames);
        // The effect is made only after rate and block size are set, then prepared with that info.
        fx = std::make_unique<E>(nullptr, &info);
        fx->prepare(&info);
        // Fixed seed 1: the same input on every run, at 0.25 of full scale.
        zel::Random15 random(1);
        for (int32_t i = 0; i < frames; ++i) {
            left[size_t(i)] = 0.25f * random.nextBipolar();
            right[size_t(i)] = 0.25f * random.nextBipolar();
        }
    }

    void block()
    {
        // Inputs and outputs are separate buffers, so every block sees the same input.
        float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        uint32_t flags = 0;
        fx->process(inputs, outputs, frames, &flags, 0);
        benchmark::DoNotOptimize(outLeft[0]);
    }

    void report(benchmark::State& state)
    {
        // Seconds per frame, shown with an SI prefix ("9.84n" is 9.84 ns).
        state.counters["per_frame"] = benchmark::Counter(
            double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    qxStreamInfo info;
    std::unique_ptr<E> fx;
    int32_t frames;
    std::vector<float> left, right;
    std::vector<float> outLeft, outRight;
};

// Steady blocks: after the input fade-in, nothing changes.
template <class E>
void steady(benchmark::State& state, std::initializer_list<std::pair<int32_t, float>> values)
{
    Rig<E> rig(int32_t(state.range(0)));
    for (auto [index, value] : values)
        rig.fx->setParameter(index, value);
    // Prepared again after the settings. The 200 blocks before timing are 102400 frames, about 2.1
    // s at 48 kHz.
    rig.fx->prepare(&rig.info);
    for (int i = 0; i < 200; ++i)
        rig.block();
    for (auto _ : state)
        rig.block();
    rig.report(state);
}

// Every block changes the time, so every block crossfades (or, for the
// diffusers, fades).
template <class E>
void changing(benchmark::State& state, int32_t timeIndex, std::initializer_list<std::pair<int32_t, float>> values)
{
    Rig<E> rig(int32_t(state.range(0)));
    for (auto [index, value] : values)
        rig.fx->setParameter(index, value);
    rig.fx->prepare(&rig.info);
    // Alternates 0.35, 0.3, 0.35, …, so the value differs on every block.
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        rig.fx->setParameter(timeIndex, flip ? 0.3f : 0.35f);
        rig.block();
    }
    rig.report(state);
}

// Passed as the Mode value. BM_DelayMonoSteady leaves Mode unset.
constexpr float kStereo = 0.5f;

void BM_DelaySteady(benchmark::State& s) { steady<Delay>(s, {{Delay::Mode, kStereo}}); }
void BM_DelayCrossfade(benchmark::State& s) { changing<Delay>(s, Delay::Time, {{Delay::Mode, kStereo}, {Delay::Sync, 0}}); }
void BM_DelayMonoSteady(benchmark::State& s) { steady<Delay>(s, {}); }
void BM_DynamicDelaySteady(benchmark::State& s) { steady<DynamicDelay>(s, {{Delay::Mode, kStereo}}); }
void BM_DynamicDelayCrossfade(benchmark::State& s)
{
    changing<DynamicDelay>(s, Delay::Time, {{Delay::Mode, kStereo}, {Delay::Sync, 0}});
}
void BM_FinalDelaySteady(benchmark::State& s) { steady<FinalDelay>(s, {{FinalDelay::FdbkFilterReso, 0.5f}}); }
void BM_FinalDelayCrossfade(benchmark::State& s)
{
    changing<FinalDelay>(s, FinalDelay::Time, {{FinalDelay::Sync, 0}, {FinalDelay::FdbkFilterReso, 0.5f}});
}
void BM_DiffuserDelaySteady(benchmark::State& s) { steady<DiffuserDelay>(s, {}); }
// For the diffusers, Diffusion is the value toggled instead of a time.
void BM_DiffuserDelayFading(benchmark::State& s) { changing<DiffuserDelay>(s, DiffuserDelay::Diffusion, {}); }
void BM_DiffusorDelayMKIISteady(benchmark::State& s) { steady<DiffusorDelayMKII>(s, {}); }
void BM_DiffusorDelayMKIIFading(benchmark::State& s)
{
    changing<DiffusorDelayMKII>(s, DiffusorDelayMKII::Diffusion, {});
}
void BM_DovrinDelaySteady(benchmark::State& s) { steady<DovrinDelay>(s, {{DovrinDelay::Mix, 0.5f}}); }
void BM_DovrinDelayCrossfade(benchmark::State& s)
{
    changing<DovrinDelay>(s, DovrinDelay::Time, {{DovrinDelay::Sync, 0}, {DovrinDelay::Mix, 0.5f}});
}

} // namespace

// All delay benchmarks run with 512-frame blocks.
BENCHMARK(BM_DelaySteady)->Arg(512);
BENCHMARK(BM_DelayMonoSteady)->Arg(512);
BENCHMARK(BM_DelayCrossfade)->Arg(512);
BENCHMARK(BM_DynamicDelaySteady)->Arg(512);
BENCHMARK(BM_DynamicDelayCrossfade)->Arg(512);
BENCHMARK(BM_FinalDelaySteady)->Arg(512);
BENCHMARK(BM_FinalDelayCrossfade)->Arg(512);
BENCHMARK(BM_DiffuserDelaySteady)->Arg(512);
BENCHMARK(BM_DiffuserDelayFading)->Arg(512);
BENCHMARK(BM_DiffusorDelayMKIISteady)->Arg(512);
BENCHMARK(BM_DiffusorDelayMKIIFading)->Arg(512);
BENCHMARK(BM_DovrinDelaySteady)->Arg(512);
BENCHMARK(BM_DovrinDelayCrossfade)->Arg(512);
