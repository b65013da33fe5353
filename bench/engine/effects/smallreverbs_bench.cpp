/*
 * Times three reverb modules on 512-frame noise blocks at 48 kHz. Rig<R> owns the stream info and
 * the module, calls prepare once after construction, and keeps a fixed noise input with separate
 * output buffers, so every block sees the same input. steady only repeats Rig::block. changing
 * flips one network-moving parameter before each block. reverseShape sets NonLinearReverb's Shape
 * to 1 and prepares again before timing, optionally flipping RevTime as well. Each ends by calling
 * report, which turns the frame count into seconds per frame.
 */
#include "EconomyReverb.h"
#include "NonLinearReverb.h"
#include "SpringReverb.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace Zel::Q2;

namespace {

// A reverb module of type R at 48 kHz fed with noise in 512-frame blocks.
template <class R>
struct Rig {
    // Block length, which is also announced to the stream info as the block size.
    static constexpr int32_t kFrames = 512;

    Rig() : left(kFrames), right(kFrames), outLeft(kFrames), outRight(kFrames)
    {
        info.setSampleRate(48000.0f);
        info.setBlockSize(kFrames);
        // The module is built after the rate and block size are set, then prepared with the same
        // info.
        reverb = std::make_unique<R>(nullptr, &info);
        reverb->prepare(&info);
        zel::Random15 random(1);
        // Left and right take alternate draws from one generator, so the two channels differ.
        for (int32_t i = 0; i < kFrames; ++i) {
            left[size_t(i)] = 0.25f * random.nextBipolar();
            right[size_t(i)] = 0.25f * random.nextBipolar();
        }
    }

    void block()
    {
        float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        uint32_t flags = 0;
        // The outputs are separate from the inputs, so the noise stays unchanged from block to
        // block without being copied.
        reverb->process(inputs, outputs, kFrames, &flags, 0);
        benchmark::DoNotOptimize(outLeft[0]);
    }

    void report(benchmark::State& state)
    {
        // Seconds per frame, shown with an SI prefix ("98.4n" is 98.4 ns).
        state.counters["per_frame"] = benchmark::Counter(
            double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    qxStreamInfo info;
    std::unique_ptr<R> reverb;
    std::vector<float> left, right, outLeft, outRight;
};

template <class R>
void steady(benchmark::State& state)
{
    Rig<R> rig;
    for (auto _ : state)
        rig.block();
    rig.report(state);
}

// A parameter that moves the network changes before every block.
template <class R>
void changing(benchmark::State& state, int32_t index)
{
    Rig<R> rig;
    float value = 0.3f;
    for (auto _ : state) {
        // The value alternates 0.7, 0.3, 0.7, and so on, starting from 0.3, so every block sees a
        // new value.
        value = value > 0.5f ? 0.3f : 0.7f;
        rig.reverb->setParameter(index, value);
        rig.block();
    }
    rig.report(state);
}

void BM_EconomyReverbSteady(benchmark::State& state) { steady<EconomyReverb>(state); }
void BM_EconomyReverbChanging(benchmark::State& state) { changing<EconomyReverb>(state, EconomyReverb::Size); }

void BM_NonLinearGatedSteady(benchmark::State& state) { steady<NonLinearReverb>(state); }
void BM_NonLinearGatedChanging(benchmark::State& state) { changing<NonLinearReverb>(state, NonLinearReverb::RevTime); }
void BM_SpringReverbSteady(benchmark::State& state) { steady<SpringReverb>(state); }
void BM_SpringReverbChanging(benchmark::State& state) { changing<SpringReverb>(state, SpringReverb::PreDelay); }
template <class R>
void reverseShape(benchmark::State& state, bool change)
{
    Rig<R> rig;
    // Shape is set after the Rig has already prepared, so prepare runs again with the new shape in
    // place before timing.
    rig.reverb->setParameter(NonLinearReverb::Shape, 1.0f);
    rig.reverb->prepare(&rig.info);
    float value = 0.3f;
    for (auto _ : state) {
        // When change is false, only blocks are timed, as in steady but with the reverse shape.
        if (change) {
            value = value > 0.5f ? 0.3f : 0.7f;
            rig.reverb->setParameter(NonLinearReverb::RevTime, value);
        }
        rig.block();
    }
    rig.report(state);
}
void BM_NonLinearReverseSteady(benchmark::State& state) { reverseShape<NonLinearReverb>(state, false); }
void BM_NonLinearReverseChanging(benchmark::State& state) { reverseShape<NonLinearReverb>(state, true); }

} // namespace

// Registered with no arguments; each rig fixes its own 512-frame block.
BENCHMARK(BM_EconomyReverbSteady);
BENCHMARK(BM_EconomyReverbChanging);
BENCHMARK(BM_SpringReverbSteady);
BENCHMARK(BM_SpringReverbChanging);
BENCHMARK(BM_NonLinearGatedSteady);
BENCHMARK(BM_NonLinearGatedChanging);
BENCHMARK(BM_NonLinearReverseSteady);
BENCHMARK(BM_NonLinearReverseChanging);
