/*
 * Times the send-and-output stage mixing 1024-frame blocks into four host channels through a
 * stream manager, for 2 or 6 source channels. The gains are either constant or carry a level that
 * changes every block. Rig owns the manager, the stage and the buffers, and block() wraps each
 * stage call between the manager's beginBlock and endBlock.
 */
#include "Q2SendAndOutput.h"
#include "Q2StreamManager.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace Zel::Q2;

namespace {

constexpr int32_t kFrames = 1024;

struct Rig {
    explicit Rig(int32_t sourceChannels)
        : host(4, std::vector<float>(kFrames)), source(8, std::vector<float>(kFrames, 0.25f))
    {
        for (auto& c : host)
            hostPointers.push_back(c.data());
        for (auto& c : source)
            sourcePointers.push_back(c.data());
        sm.configure(kFrames, 2, 4);
        stage.setStreamManager(&sm);
        stage.setRampRate(1.0f / kFrames);
        stage.setParameter(Q2SendAndOutput::kOutputBus, 1.0f / 32.0f);
        stage.setParameter(Q2SendAndOutput::kSend1On, 1.0f);
        stage.setParameter(Q2SendAndOutput::kSend1Level, 0.5f);
        // This call passes 0 channels; the channel count under test is stored only afterwards and
        // is used by block().
        stage.process(sourcePointers.data(), kFrames, 0, 0, nullptr);
        channels = sourceChannels;
    }
    void block()
    {
        sm.beginBlock(nullptr, hostPointers.data(), kFrames, 0);
        stage.process(sourcePointers.data(), kFrames, 0, channels, nullptr);
        sm.endBlock(kFrames, 0);
    }
    Q2StreamManager sm;
    Q2SendAndOutput stage;
    std::vector<std::vector<float>> host;
    std::vector<std::vector<float>> source;
    std::vector<float*> hostPointers;
    std::vector<float*> sourcePointers;
    int32_t channels = 2;
};

// Constant gains: one output and one send, stereo or 5.1 folded to stereo.
void BM_MixConstant(benchmark::State& state)
{
    Rig rig(int32_t(state.range(0)));
    for (auto _ : state) {
        rig.block();
        benchmark::DoNotOptimize(rig.host[0][kFrames - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MixConstant)->Arg(2)->Arg(6);

// Every block ramps: the level swings between two values.
void BM_MixRamped(benchmark::State& state)
{
    Rig rig(int32_t(state.range(0)));
    bool high = false;
    for (auto _ : state) {
        // Flipping the target between 1.0 and 0.5 each block gives every block a level change.
        high = !high;
        rig.stage.setParameter(Q2SendAndOutput::kLevel, high ? 1.0f : 0.5f);
        rig.block();
        benchmark::DoNotOptimize(rig.host[0][kFrames - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MixRamped)->Arg(2)->Arg(6);

} // namespace
