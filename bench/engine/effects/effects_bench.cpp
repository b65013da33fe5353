// The piano's effects at 1536-frame blocks and the voice filter's step;
// "time_per_sample" is the time per stereo frame (per tick for the filter).

#include "Compressor.h"
#include "Enhancer.h"
#include "MultimodeFilter.h"
#include "ParametricEQ.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Zel::Q2;

namespace {

// Block length for every rig here; the Rig passes it to the stream info as the block size and
// sizes each buffer to it, so process never receives more frames than were announced.
constexpr int32_t kFrames = 1536;

// The counter is samplesPerIteration times the iteration count divided by the elapsed time, then
// inverted, which gives seconds per sample; for example, 1536 frames taking 15.36 µs per iteration
// report 10 ns.
void reportPerSample(benchmark::State& state, int64_t samplesPerIteration)
{
    state.SetItemsProcessed(state.iterations() * samplesPerIteration);
    state.counters["time_per_sample"] = benchmark::Counter(
        double(samplesPerIteration), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Owns the stream info, the effect, five channels of noise and a pristine copy of them, and feeds
// the effect in place one block at a time.
template <class Effect>
struct Rig {
    Rig()
    {
        info.setSampleRate(44100.0f);
        info.setBlockSize(kFrames);
        // The info is filled in first so the effect is built at 44.1 kHz with the block size
        // already known; being declared before the effect, it is also destroyed after it.
        effect = std::make_unique<Effect>(nullptr, &info);
        // A fixed seed gives the same noise on every run, so timings stay comparable between runs.
        zel::Random15 random(1);
        for (auto& c : buffers) {
            c.resize(kFrames);
            for (float& v : c)
                v = 0.5f * random.nextBipolar();
        }
        // The untouched noise is kept here so that block() can restore the inputs that the
        // in-place processing overwrites.
        for (int c = 0; c < 5; ++c)
            source[c] = buffers[c];
        for (int c = 0; c < 5; ++c)
            channels[c] = buffers[c].data();
    }
    void block()
    {
        // Only the first two channels are refilled from source before each block, and that copy
        // falls inside the timed loop.
        for (int c = 0; c < 2; ++c)
            std::copy(source[c].begin(), source[c].end(), buffers[c].begin());
        uint32_t flags = 0;
        // The same pointer array serves as input and output, and the flags start at zero on every
        // block.
        effect->process(channels, channels, kFrames, &flags, 0);
    }
    qxStreamInfo info;
    std::unique_ptr<Effect> effect;
    std::vector<float> buffers[5];
    std::vector<float> source[5];
    // Zero-initialised, so the three slots past the five filled channels stay null.
    float* channels[8] = {};
};

// Every band in: low cut 24 dB, shelves, both mids, high cut 24 dB, gain.
void BM_ParametricEQ(benchmark::State& state)
{
    Rig<ParametricEQ> rig;
    namespace P = EqParameters;
    for (int32_t i : {P::LowCutIn, P::HighCutIn, P::LowCutType, P::HighCutType})
        rig.effect->setParameter(i, 1.0f);
    for (int32_t i : {P::LowGain, P::LowMidGain, P::HighMidGain, P::HighGain, P::Gain})
        rig.effect->setParameter(i, 0.7f);
    // One untimed block runs first, so any work done on the first call is kept out of the
    // measurement.
    rig.block();
    for (auto _ : state) {
        rig.block();
        // Reading the last output sample keeps the compiler from discarding the processing.
        benchmark::DoNotOptimize(rig.buffers[0][kFrames - 1]);
    }
    reportPerSample(state, kFrames);
}
BENCHMARK(BM_ParametricEQ);

void BM_Enhancer(benchmark::State& state)
{
    Rig<Enhancer> rig;
    namespace P = EnhancerParameters;
    for (int32_t i : {P::LowGain, P::HighGain, P::Harmonics})
        rig.effect->setParameter(i, 0.5f);
    rig.block();
    for (auto _ : state) {
        rig.block();
        benchmark::DoNotOptimize(rig.buffers[0][kFrames - 1]);
    }
    reportPerSample(state, kFrames);
}
BENCHMARK(BM_Enhancer);

// Opto mode with the side-chain tilt on.
void BM_Compressor(benchmark::State& state)
{
    Rig<Compressor> rig;
    namespace P = CompressorParameters;
    rig.effect->setParameter(P::Mode, 1.0f);
    rig.effect->setParameter(P::LowSens, 0.8f);
    rig.block();
    for (auto _ : state) {
        rig.block();
        benchmark::DoNotOptimize(rig.buffers[0][kFrames - 1]);
    }
    reportPerSample(state, kFrames);
}
BENCHMARK(BM_Compressor);

void BM_SvfStageTick(benchmark::State& state)
{
    MultimodeFilter filter;
    filter.init();
    filter.setMode(0);
    // The filter is configured once; only the per-sample step is inside the timed loop.
    filter.setCutoffResonance(0.2f, 0.6f);
    std::vector<float> input(kFrames), output(kFrames);
    zel::Random15 random(2);
    for (float& v : input)
        v = random.nextBipolar();
    for (auto _ : state) {
        for (int32_t i = 0; i < kFrames; ++i)
            output[size_t(i)] = SvfStage::tick(filter, 0, input[size_t(i)]);
        benchmark::DoNotOptimize(output.data());
        // ClobberMemory makes the writes to output count as observed, so the loop cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    // Here each "sample" is one tick of the filter.
    reportPerSample(state, kFrames);
}
BENCHMARK(BM_SvfStageTick);

} // namespace
