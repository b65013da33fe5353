/*
 * Times tap-delay modules on noise at 48 kHz: MultiTapDelay with two channels, MultiTapSurround
 * with five, TapeDelay and FilterTapDelay. TapRig<E, kChannels> sets the rate, block size and
 * output count, builds and prepares the module, and keeps fixed noise inputs with separate
 * outputs. Each scenario sets its parameters, calls prepare again, runs 200 untimed blocks, and
 * then times block(), some of them moving a delay parameter before every block. The registrations
 * name each case and pass 512, which becomes the block length.
 */
#include "FilterTapDelay.h"
#include "MultiTapDelay.h"
#include "MultiTapSurround.h"
#include "TapeDelay.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Zel::Q2;

namespace {

// A tap delay at 48 kHz fed with noise in blocks of state.range(0) frames.
template <class E, int kChannels>
struct TapRig {
    explicit TapRig(int32_t frames) : frames(frames)
    {
        info.setSampleRate(48000.0f);
        info.setBlockSize(frames);
        // The output count is set before construction, so the module is built for kChannels
        // outputs.
        info.setNumOutputs(kChannels);
        fx = std::make_unique<E>(nullptr, &info);
        fx->prepare(&info);
        zel::Random15 random(1);
        // Each input channel takes its own stretch of the seeded noise; the outputs are only
        // sized, never filled.
        for (auto& c : input) {
            c.resize(size_t(frames));
            for (float& v : c)
                v = 0.25f * random.nextBipolar();
        }
        for (auto& c : output)
            c.resize(size_t(frames));
    }

    void block()
    {
        // The pointer arrays are rebuilt every block and sized by the template's channel count,
        // matching the number of buffers.
        float* in[kChannels];
        float* out[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            in[c] = input[c].data();
            out[c] = output[c].data();
        }
        uint32_t flags = 0;
        fx->process(in, out, frames, &flags, 0);
        benchmark::DoNotOptimize(output[0][0]);
    }

    void report(benchmark::State& state)
    {
        // Gives seconds per frame: frames times iterations over the elapsed time, inverted.
        state.counters["per_frame"] = benchmark::Counter(
            double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    qxStreamInfo info;
    std::unique_ptr<E> fx;
    int32_t frames;
    std::vector<float> input[kChannels], output[kChannels];
};

template <class E, int kChannels>
void Steady(benchmark::State& state)
{
    TapRig<E, kChannels> rig(int32_t(state.range(0)));
    rig.fx->setParameter(E::Sync, 0.0f);
    // Parameters are changed after the rig's own prepare, so prepare runs again with Sync at 0.
    rig.fx->prepare(&rig.info);
    // 200 blocks of 512 frames is 102400 frames, about 2.13 s at 48 kHz, which runs the delay
    // lines before timing starts.
    for (int i = 0; i < 200; ++i)
        rig.block();
    for (auto _ : state)
        rig.block();
    rig.report(state);
}

// Every block moves the master delay: all five taps and the From/To
// routing fade.
template <class E, int kChannels>
void Fading(benchmark::State& state)
{
    TapRig<E, kChannels> rig(int32_t(state.range(0)));
    rig.fx->setParameter(E::Sync, 0.0f);
    rig.fx->prepare(&rig.info);
    for (int i = 0; i < 200; ++i)
        rig.block();
    float x = 0.4f;
    for (auto _ : state) {
        // x climbs in 0.01 steps from 0.4 until it passes 0.6, then returns to 0.4, so the delay
        // moves on every block.
        x = x > 0.6f ? 0.4f : x + 0.01f;
        rig.fx->setParameter(E::Delay, x);
        rig.block();
    }
    rig.report(state);
}

// The tape delay with all four heads; fading: every block moves the time,
// so the heads glide.
template <bool kMoving>
void Tape(benchmark::State& state)
{
    TapRig<TapeDelay, 2> rig(int32_t(state.range(0)));
    // The per-head parameters are spaced five indices apart from On1, so h selects the On switch
    // of each head.
    for (int32_t h = 0; h < TapeDelay::kHeads; ++h)
        rig.fx->setParameter(TapeDelay::On1 + 5 * h, 1.0f);
    rig.fx->prepare(&rig.info);
    for (int i = 0; i < 200; ++i)
        rig.block();
    float x = 0.2f;
    for (auto _ : state) {
        if (kMoving) {
            // The same stepping as in Fading, cycling the time between 0.2 and just over 0.3.
            x = x > 0.3f ? 0.2f : x + 0.01f;
            rig.fx->setParameter(TapeDelay::Time, x);
        }
        rig.block();
    }
    rig.report(state);
}

// Delay Mod option: 0 Off, 0.2 Sine, 1 Pitch.
template <int kMode>
void FilterTap(benchmark::State& state)
{
    TapRig<FilterTapDelay, 2> rig(int32_t(state.range(0)));
    // kMode 0, 1 and 5 give 0, 0.2 and 1.0, the three options listed above.
    rig.fx->setParameter(FilterTapDelay::ModMode, 0.2f * float(kMode));
    rig.fx->setParameter(FilterTapDelay::ModDepth, 0.8f);
    rig.fx->prepare(&rig.info);
    for (int i = 0; i < 200; ++i)
        rig.block();
    for (auto _ : state)
        rig.block();
    rig.report(state);
}

// Every block moves the master delay: all eight taps and the linked
// feedback delay cross-fade.
void FilterTapFading(benchmark::State& state)
{
    TapRig<FilterTapDelay, 2> rig(int32_t(state.range(0)));
    // Sync is turned off here as well before the master delay starts to move.
    rig.fx->setParameter(FilterTapDelay::Sync, 0.0f);
    rig.fx->prepare(&rig.info);
    for (int i = 0; i < 200; ++i)
        rig.block();
    float x = 0.4f;
    for (auto _ : state) {
        x = x > 0.6f ? 0.4f : x + 0.01f;
        rig.fx->setParameter(FilterTapDelay::MasterDelay, x);
        rig.block();
    }
    rig.report(state);
}

} // namespace

// Name sets the reported name, and Arg(512) becomes state.range(0), the frames per block.
BENCHMARK(Steady<MultiTapDelay, 2>)->Name("MultiTapDelaySteady")->Arg(512);
BENCHMARK(Fading<MultiTapDelay, 2>)->Name("MultiTapDelayFading")->Arg(512);
BENCHMARK(Steady<MultiTapSurround, 5>)->Name("MultiTapSurroundSteady")->Arg(512);
BENCHMARK(Fading<MultiTapSurround, 5>)->Name("MultiTapSurroundFading")->Arg(512);
BENCHMARK(Tape<false>)->Name("TapeDelaySteady")->Arg(512);
BENCHMARK(Tape<true>)->Name("TapeDelayFading")->Arg(512);
BENCHMARK(FilterTap<0>)->Name("FilterTapDelayOff")->Arg(512);
BENCHMARK(FilterTap<1>)->Name("FilterTapDelaySine")->Arg(512);
BENCHMARK(FilterTap<5>)->Name("FilterTapDelayPitch")->Arg(512);
BENCHMARK(FilterTapFading)->Name("FilterTapDelayFading")->Arg(512);
