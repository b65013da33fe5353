#include "BaskelMasterGroove.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

using namespace Zel::Q2;

namespace {

// One step edit of the editor: the value, the ordering walk, the scaled
// offsets and the notices. Absolute and relative edits alternate over the
// steps, with values large enough to pull neighbours.
void masterGrooveStepEdit(benchmark::State& state)
{
    qxStreamInfo info;
    BaskelMasterGroove groove(nullptr, &info);
    groove.setParameter(1, 0.8f);
    int32_t n = 0;
    for (auto _ : state) {
        const int32_t step = n & 15;
        const BaskelMasterGroove::StepEdit e{(n >> 4) & 1, step, 0, (step & 1) ? 0.3f : -0.3f, 0};
        groove.setProperty(BaskelMasterGroove::kStepEditId, &e, sizeof e);
        benchmark::DoNotOptimize(groove.scaled()[step]);
        ++n;
    }
}
BENCHMARK(masterGrooveStepEdit)->Unit(benchmark::kNanosecond);

} // namespace
