// The overlap-add frame processor per input sample (an unchanged spectrum,
// 512-frame blocks; the kit's and the radix-2 transform) and one 2048-point
// radix-2 transform.

#include "OverlapFFT.h"
#include "zelRandom.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Zel::Q2;

namespace {

// Samples fed to process per call.
constexpr int32_t kFrames = 512;

// Its processSpectrum does nothing, so each spectrum passes through unchanged and only framing and
// the transforms are timed.
class UnchangedFrames : public OverlapFFT {
public:
    explicit UnchangedFrames(Transform t) : OverlapFFT(t) {}

protected:
    void processSpectrum(float*, int32_t) override {}
};

void BM_OverlapFFT(benchmark::State& state)
{
    // A nonzero argument selects the radix-2 transform; zero selects the kit's transform.
    UnchangedFrames frames(state.range(0) ? OverlapFFT::Transform::Radix2 : OverlapFFT::Transform::Kit);
    // init runs before the first process call.
    frames.init();
    zel::Random15 random(1);
    std::vector<float> in(kFrames), a(kFrames), b(kFrames);
    for (float& v : in)
        v = 0.5f * random.nextBipolar();
    float* inputs[1] = {in.data()};
    // One input channel is processed into two output buffers.
    float* outputs[2] = {a.data(), b.data()};
    for (auto _ : state) {
        frames.process(inputs, outputs, kFrames);
        benchmark::DoNotOptimize(a[kFrames - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["time_per_sample"] = benchmark::Counter(
        double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OverlapFFT)->ArgName("radix2")->Arg(0)->Arg(1);

void BM_FftInPlace2048(benchmark::State& state)
{
    // 4096 floats for a 2048-point transform, which is two floats per point.
    std::vector<float> data(4096);
    zel::Random15 random(2);
    for (float& v : data)
        v = random.nextBipolar();
    for (auto _ : state) {
        // The data is transformed in place and not reset, so each iteration works on the previous
        // result; a nonzero argument passes true as the third argument.
        fftInPlace(data.data(), 2048, state.range(0) != 0);
        benchmark::DoNotOptimize(data[0]);
    }
}
BENCHMARK(BM_FftInPlace2048)->ArgName("inverse")->Arg(0)->Arg(1);

} // namespace
