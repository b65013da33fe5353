// The audio thread's path through the instance shell: the Router forwarding
// a block to the family DSP (posted MIDI flushed, then the engine), and
// host parameter calls through the Router.
#include "Q2ModuleFactory.h"
#include "Router.h"
#include "TessalineDSP.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Registers the Q2 factories, sets 48 kHz, the block size and two outputs, then connects a new
// CTessalineDSP to a Router and gives it the stream info.
struct Shell {
    explicit Shell(int32_t frames)
    {
        Zel::Q2::Q2Factory::registerAll();
        info.setSampleRate(48000.0f);
        info.setBlockSize(frames);
        info.setNumOutputs(2);
        router = new Router(nullptr);
        dsp = new CTessalineDSP(nullptr, &info);
        router->connectDsp(dsp);
        router->setStreamInfo(&info);
        // Output buffers are sized to exactly one block.
        left.assign(size_t(frames), 0.0f);
        right.assign(size_t(frames), 0.0f);
    }
    ~Shell() { router->release(); }

    qxStreamInfo info;
    Router* router;
    CTessalineDSP* dsp;
    std::vector<float> left, right;
};

void BM_RouterProcessEmptyInstance(benchmark::State& state)
{
    const auto frames = int32_t(state.range(0));
    Shell shell(frames);
    float* channels[] = {shell.left.data(), shell.right.data()};
    for (auto _ : state) {
        // Reset each iteration because process takes the flags by pointer.
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        // No inputs; the two output buffers receive the block.
        benchmark::DoNotOptimize(shell.router->process(nullptr, channels, frames, &flags, 0));
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_RouterProcessEmptyInstance)->Arg(64)->Arg(512);

void BM_RouterSetParameter(benchmark::State& state)
{
    Shell shell(64);
    // n may be 0. In that case the loop stays on index 0.
    const int32_t n = shell.router->getNumParameters(false);
    int32_t i = 0;
    for (auto _ : state) {
        shell.router->setParameter(i, 0.5f);
        benchmark::DoNotOptimize(shell.router->getParameter(i));
        // Cycles through every parameter index in turn.
        i = n > 0 ? (i + 1) % n : 0;
    }
}
BENCHMARK(BM_RouterSetParameter);

} // namespace
