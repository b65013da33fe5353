// Windowed-sinc reads of the segment kernels: one output sample per
// iteration, the position advancing by a non-integral ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dorvDoc/SincKernels.h"

namespace {

// n samples of a sine advancing 0.01 radians per sample, so neighbouring samples change smoothly.
std::vector<float> input(size_t n)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = float(std::sin(0.01 * double(i)));
    return x;
}

constexpr SincPosition kStep = 0x16A09E667ull; // about 1.414 samples
// The wrap is 4000 whole samples, shifted into the upper 32 bits of the position, which keeps
// positions 96 samples short of the 4096 written.
constexpr SincPosition kWrap = SincPosition(4000) << 32;

void BM_InterpolateSinc(benchmark::State& state)
{
    const std::vector<float> x = input(4096);
    SincPosition position = 0;
    for (auto _ : state) {
        // The benchmark argument, 0 or 8, is passed straight through as the first parameter of
        // interpolateSincInTable.
        benchmark::DoNotOptimize(interpolateSincInTable(int(state.range(0)), x.data(), position));
        // Taken modulo the wrap, the position cycles through fractional offsets instead of running
        // off the input.
        position = (position + kStep) % kWrap;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpolateSinc)->Arg(0)->Arg(8);

void BM_InterpolateSincStereo(benchmark::State& state)
{
    const std::vector<float> left = input(4096);
    const std::vector<float> right = input(4096);
    SincPosition position = 0;
    float a = 0.0f;
    float b = 0.0f;
    for (auto _ : state) {
        // Both channels read at the same position, and their inputs are identical copies.
        interpolateSincStereo(left.data(), right.data(), position, &a, &b);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        position = (position + kStep) % kWrap;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpolateSincStereo);

} // namespace
