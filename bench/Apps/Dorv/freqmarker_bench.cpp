// The spectral stage of a segment read: stereo blocks through a list with
// one marker over the whole read, transform width 2048; items are frames.
#include <benchmark/benchmark.h>

#include <cmath>

#include "dorvDoc/FreqMarkerList.h"

namespace {

void BM_ApplyFreqVolume(benchmark::State& state)
{
    const int32_t block = int32_t(state.range(0));
    ref_ptr<FreqMarkerListDoc> list(new FreqMarkerListDoc);
    ref_ptr<FreqMarkerDoc> marker(new FreqMarkerDoc);
    marker->start = 0;
    marker->length = INT32_MAX;
    marker->freqStart = 0.25f;
    marker->freqLength = 0.25f;
    marker->factor = 0.5f;
    list->insertMarker(marker);
    ChannelBuffer source(block);
    source.setChannels(2);
    for (int c = 0; c < 2; ++c)
        for (int32_t k = 0; k < block; ++k)
            source.channel(c)[k] = float(std::sin(0.05 * double(k)));
    ChannelBuffer buffer(block);
    buffer.setChannels(2);
    ReadOptions options;
    options.sampleRate = 48000;
    int32_t position = 0;
    for (auto _ : state) {
        buffer.copyFrom(0, source, 0, block);
        benchmark::DoNotOptimize(list->applyFreqVolume(position, block, &buffer, 0, 2, nullptr, options));
        position += block;
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_ApplyFreqVolume)->Arg(512)->Arg(4096);

} // namespace
