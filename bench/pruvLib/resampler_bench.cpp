/*
 * Measures how fast readRegionFrames pulls stereo frames from an in-memory source at a given pitch
 * and direction. SineFrames holds 1,048,576 frames of a sine and a cosine and serves them through
 * ClipFrameSource reads. BM_RegionRead reads 4096-frame blocks into a ChannelBuffer, advances the
 * position each iteration, and reports frames per second.
 */
#include "Doc/ClipResampler.h"
#include "File/ChannelBuffer.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

constexpr int32_t kFileFrames = 1 << 20;
constexpr int32_t kBlock = 4096;

// A stereo sine held in memory, read the way an audio file reads.
class SineFrames final : public ClipFrameSource {
public:
    SineFrames() : _data(2, std::vector<float>(kFileFrames))
    {
        for (int32_t i = 0; i < kFileFrames; ++i) {
            _data[0][size_t(i)] = float(std::sin(0.0625 * i));
            _data[1][size_t(i)] = float(std::cos(0.0625 * i));
        }
    }
    int32_t sourceChannels() const override { return 2; }
    int32_t sourceLength() const override { return kFileFrames; }
    int32_t sourceRead(int32_t start, int32_t count, float* const* out, int32_t offset) override
    {
        // Clamps to the frames left. A start of 1048000 with count 4096 copies 576 frames, and a
        // start at or past the end copies none. Copies begin at offset in each output channel.
        const int32_t n = std::max(0, std::min(count, kFileFrames - start));
        for (int c = 0; c < 2; ++c)
            std::copy_n(_data[size_t(c)].data() + start, n, out[c] + offset);
        return n;
    }

private:
    std::vector<std::vector<float>> _data;
};

// Frames per second of region reads in blocks of 4096 stereo frames, walking
// through the file; the argument is the pitch in thousandths.
void BM_RegionRead(benchmark::State& state)
{
    // Static, so the 8 MB table is built once and shared by every run.
    static SineFrames source;
    const float pitch = float(state.range(0)) / 1000.0f;
    const bool reverse = state.range(1) != 0;
    const RegionPlayback region{0, kFileFrames / 2, 0.9f, pitch, reverse};
    ChannelBuffer out(kBlock);
    out.setChannels(2);
    int32_t position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(readRegionFrames(&source, region, position, kBlock, &out, 0));
        benchmark::ClobberMemory();
        position += kBlock;
        // Wraps before a block would pass a quarter of the file (262144 frames). Reads start at 0,
        // 4096, ..., 258048, which is 64 blocks, and then return to 0.
        if (position + kBlock > kFileFrames / 4)
            position = 0;
    }
    // Not inverted: this counter is frames per second, so higher means faster.
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * kBlock, benchmark::Counter::kIsRate);
}
// Pitches 1.0, 0.919 and 1.5 play forward, and 0.919 is also played reversed.
BENCHMARK(BM_RegionRead)
    ->Args({1000, 0})
    ->Args({919, 0})
    ->Args({1500, 0})
    ->Args({919, 1})
    ->ArgNames({"pitch_milli", "reverse"});

} // namespace
