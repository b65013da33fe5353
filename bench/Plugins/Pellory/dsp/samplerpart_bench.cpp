// One block of the sampler part's process with stand-in voices that add a
// constant: the part's own work per block (LFO clocks, smoothing, the
// voice walk, the output stage or the program mixer, the buffer clearing).
// Counters: time per block and per voice.
#include "SamplerPartRig.h"

#include <benchmark/benchmark.h>

using namespace samplerrig;

namespace {

void BM_SamplerPartBlock(benchmark::State& state)
{
    const int32_t voices = int32_t(state.range(0));
    const bool mixer = state.range(1) != 0;
    SamplerRig rig(44100.0f, 256);
    ref_ptr<QeltProgramDoc> program = rig.installProgram();
    rig.part->_maxChannels = 2;
    if (mixer) {
        program->Mixer()->Config().playbackGain = 0.5f;
        program->Mixer()->publish();
    }
    for (int32_t i = 0; i < voices; ++i)
        rig.addVoice(2, 0.001f);
    uint32_t flags = 0;
    for (auto _ : state) {
        flags = zelPlugin::kProcessOutputSilent;
        rig.part->process(nullptr, rig.pointers, 256, &flags, 0);
        benchmark::DoNotOptimize(flags);
        benchmark::ClobberMemory();
    }
    state.counters["ns/voice"] = benchmark::Counter(double(state.iterations()) * double(std::max(voices, 1)),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SamplerPartBlock)->ArgNames({"voices", "mixer"})->ArgsProduct({{0, 8, 64}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
