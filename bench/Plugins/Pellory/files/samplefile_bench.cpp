/*
 * Writes a stereo sample file of 1048576 frames in one of several formats, then times 65536-frame
 * reads and writes through OldQ2File. The type comes from sampleFileTypeAt: index 1 when aiff is
 * set, index 0 otherwise. The format code comes from the benchmark arguments. Reads and writes
 * walk the file block by block and wrap at its end. Items processed counts frames.
 */
#include "OldQ2File.h"
#include "SampleFileTypes.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// Reading and writing sample files through the conversion buffer, per frame
// (stereo), from files that stay in the page cache.
namespace {

// 2^20 = 1048576 frames, exactly 16 blocks of 65536.
constexpr int32_t kFrames = 1 << 20;
constexpr int32_t kBlock = 65536;

// channels is filled from left and right during construction, which works because they are
// declared first. A copy of a Stereo would still point into the original's buffers.
struct Stereo {
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    float* channels[2] = {left.data(), right.data()};
    Stereo()
    {
        for (int32_t i = 0; i < kBlock; ++i) {
            // 0.01 radians per frame: a period of about 628 frames, left as sine and right as
            // cosine.
            left[size_t(i)] = float(0.5 * std::sin(0.01 * i));
            right[size_t(i)] = float(0.5 * std::cos(0.01 * i));
        }
    }
};

std::string benchPath(bool aiff, int code)
{
    return "/tmp/zel-samplefile-bench-" + std::to_string(getpid()) + (aiff ? "-a" : "-w") + std::to_string(code);
}

void writeWhole(const std::string& path, bool aiff, int code)
{
    AudioFormat format = *sampleFileTypeAt(aiff ? 1 : 0);
    format.sampleFormat = int8_t(code);
    format.frequency = 44100;
    OldQ2File f(QByteArray::fromStdString(path));
    // Returns silently on failure. The caller's _open then reports the problem.
    if (f._create(format) != Err::Ok)
        return;
    Stereo s;
    // 16 block writes fill all kFrames frames.
    for (int32_t at = 0; at < kFrames; at += kBlock)
        f.write(at, kBlock, s.channels, 0);
    f.close();
}

void BM_ReadFrames(benchmark::State& state)
{
    const bool aiff = state.range(0) != 0;
    const int code = int(state.range(1));
    const std::string path = benchPath(aiff, code);
    writeWhole(path, aiff, code);
    OldQ2File f(QByteArray::fromStdString(path));
    if (f._open(nullptr) != Err::Ok) {
        state.SkipWithError("cannot open");
        return;
    }
    Stereo s;
    int32_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.read(at, kBlock, s.channels, 0));
        // Positions run 0, 65536, …, 983040, then back to 0.
        at = (at + kBlock) % kFrames;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    f.close();
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadFrames)->Args({0, 1})->Args({1, 1})->Args({1, 2})->Args({0, 4});

void BM_WriteFrames(benchmark::State& state)
{
    // Uses the same path as the read benchmark's type-0, code-1 case. Each benchmark removes the
    // file when it finishes.
    const std::string path = benchPath(false, 1);
    AudioFormat format = *sampleFileTypeAt(0);
    format.sampleFormat = 1;
    OldQ2File f(QByteArray::fromStdString(path));
    if (f._create(format) != Err::Ok) {
        state.SkipWithError("cannot create");
        return;
    }
    Stereo s;
    int32_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.write(at, kBlock, s.channels, 0));
        // After 16 blocks the writes wrap and overwrite, so the file stops growing at kFrames
        // frames.
        at = (at + kBlock) % kFrames;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    f.close();
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteFrames);

} // namespace
