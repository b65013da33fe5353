// Resampling segment reads: a stereo 44.1 kHz sine read at 48 kHz in blocks
// of 512 frames through the read cache and the sinc table; items are frames.
#include <benchmark/benchmark.h>

#include "dorvDoc/SegmentDoc.h"
#include "testsamplefile.h"

namespace {

void BM_ResamplingReadEx(benchmark::State& state)
{
    dorvtest::TestSamples files;
    ref_ptr<SegmentDoc> segment(new SegmentDoc);
    const int32_t length = 1 << 20;
    segment->_insertRegion(0,
                           files.write("bench", "Channels=2\nLength=" + QByteArray::number(length) +
                                                    "\nSampleRate=44100\nSineHz=440"),
                           0, -1);
    ReadOptions options;
    options.flags = ReadOptions::Resample;
    options.sampleRate = 48000;
    const int32_t block = 512;
    ChannelBuffer buffer(block);
    buffer.setChannels(2);
    const int32_t end = int32_t(segment->renderedLength(options)) - block;
    int32_t position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(segment->readEx(position, block, &buffer, 0, options));
        position = position + block < end ? position + block : 0;
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_ResamplingReadEx);

} // namespace
