// The mixer delay buffer on the audio thread: blocks of 1024 frames, 2 -> 2
// and 8 -> 2 with delays and meters; items are frames.
#include <benchmark/benchmark.h>

#include "dorvDoc/MixerDelayBuffer.h"

namespace {

void BM_MixerProcess(benchmark::State& state)
{
    // Channel count from the benchmark argument, 2 or 8; each channel gets its own delay and pan
    // below.
    const int32_t inputs = int32_t(state.range(0));
    const int32_t block = 1024;
    MixerConfig config;
    config.enableDelays = true;
    // Delays step by 0.5 ms and pans by 0.125 from -0.5, so with 8 inputs the last channel has 3.5
    // ms and 0.375.
    for (int32_t j = 0; j < inputs; ++j) {
        config.channels[size_t(j)].chmask = 0x3;
        config.channels[size_t(j)].delay = 0.0005f * float(j);
        config.channels[size_t(j)].panLR = -0.5f + 0.125f * float(j);
    }
    MixerDelayBuffer mixer(65536);
    mixer.prepare(inputs, 2, true);
    ChannelBuffer in(block);
    in.setChannels(inputs);
    // A fixed pattern in [-0.5, 0.5): for c = 0, k = 40, (40 * 3) % 97 = 23 gives 23 / 97 - 0.5,
    // about -0.263.
    for (int32_t c = 0; c < inputs; ++c)
        for (int32_t k = 0; k < block; ++k)
            in.channel(c)[k] = float((k * (c + 3)) % 97) / 97.0f - 0.5f;
    ChannelBuffer out(block);
    out.setChannels(2);
    for (auto _ : state) {
        mixer.process(config, in, out, 0, block);
        benchmark::DoNotOptimize(out.channel(0)[0]);
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_MixerProcess)->Arg(2)->Arg(8);

} // namespace
