/*
 * Builds a six-second stereo test tone and writes it as a compressed sample file under /tmp. It
 * then times reading the file back in 4096-frame pieces, reporting time per frame and the file's
 * size against plain 16- or 24-bit PCM. A second benchmark writes the same kind of file and times
 * single-frame reads at pseudo-random positions. A third writes an archive of 2000 small WAV
 * members and times parsing it into a ZelFile, checking the index count each time. Each benchmark
 * removes its file once its timing loop has ended.
 */
#include "ArchiveFixtures.h"
#include "AudioFactory.h"
#include "CompressedFile.h"
#include "LibraryContext.h"
#include "LoaderThread.h"
#include "ZelFile.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// Compressed sample files: decoding per frame (stereo, 16 and 24 bits) and
// the size against plain PCM; opening a large archive, which reads only its
// index.
namespace {

// 48000 * 6 = 288000 frames, six seconds at 48 kHz. Read in 4096-frame pieces, that is 70 full
// pieces and a last piece of 288000 - 286720 = 1280 frames.
constexpr int32_t kFrames = 48000 * 6;
constexpr int32_t kPiece = 4096;

// A struck-string tone: stretched partials with a two-stage decay, a little
// noise, the two channels slightly apart.
std::vector<std::vector<float>> pianoLike(int bits)
{
    std::vector<std::vector<float>> out(2, std::vector<float>(size_t(kFrames)));
    zel::Random15 random(7);
    // Full scale for the bit depth: 2^15 = 32768 for 16 bits and 2^23 = 8388608 for 24 bits.
    const float full = float(1 << (bits - 1));
    for (int c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < kFrames; ++i) {
            const double t = i / 48000.0;
            double v = 0.0;
            for (int k = 1; k <= 12; ++k) {
                // Partial k is stretched above the harmonic k * 261.6 Hz. For k = 12, sqrt(1 +
                // 0.0576) = 1.0284, giving about 3228 Hz instead of 3139 Hz. Channel 1 is raised a
                // further 0.03 %.
                const double f = 261.6 * k * std::sqrt(1.0 + 0.0004 * k * k) * (1.0 + 0.0003 * c);
                // Each partial is weighted 1/k. Its envelope has a fast part (weight 0.7, rate
                // 1.5k per second, so higher partials die sooner) and a slow part (weight 0.3,
                // rate 0.4 per second).
                v += std::sin(2 * M_PI * f * t) / k * (0.7 * std::exp(-t * k * 1.5) + 0.3 * std::exp(-t * 0.4));
            }
            // The draw is centred on 16384 and scaled to a noise of at most about 0.0005 before
            // mixing.
            v = 0.4 * v + (random.next() - 16384) / 16384.0 * 0.0005;
            // Rounds to steps of 1/full, so each sample is exactly representable at the chosen
            // depth (steps of 1/32768 at 16 bits).
            out[size_t(c)][size_t(i)] = std::round(float(v) * full) / full;
        }
    }
    return out;
}

// The process id keeps concurrent runs apart. The suffix is appended with no separator.
std::string benchPath(const char* what) { return "/tmp/zel-compressed-bench-" + std::to_string(getpid()) + what; }

void BM_CompressedDecode(benchmark::State& state)
{
    const int bits = int(state.range(0));
    const std::string path = benchPath(".q2ca");
    auto source = pianoLike(bits);
    {
        CompressedFile out(QByteArray::fromStdString(path));
        AudioFormat format = compressedFileType();
        // The depth maps to a format code: 16 bits gives 1, 24 bits gives 2.
        format.sampleFormat = int8_t(bits / 8 - 1);
        float* channels[] = {source[0].data(), source[1].data()};
        if (out._create(format) != Err::Ok || out.write(0, kFrames, channels, 0) != kFrames || out.close() != Err::Ok) {
            state.SkipWithError("cannot write");
            return;
        }
    }
    CompressedFile f(QByteArray::fromStdString(path));
    if (f._open(nullptr) != Err::Ok) {
        state.SkipWithError("cannot open");
        return;
    }
    std::vector<float> left(kPiece), right(kPiece);
    float* channels[] = {left.data(), right.data()};
    int64_t frames = 0;
    for (auto _ : state) {
        for (int32_t at = 0; at < kFrames; at += kPiece)
            frames += f.read(at, std::min(kPiece, kFrames - at), channels, 0);
        benchmark::DoNotOptimize(left.data());
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    const double bytes = double(std::ftell(file));
    std::fclose(file);
    // Rate plus invert turns frames per second into seconds per frame.
    state.counters["ns/frame"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate |
                                                                       benchmark::Counter::kInvert);
    // Compressed bytes over PCM bytes. At 16 bits the PCM size is 288000 * 2 * 2 = 1152000 bytes.
    state.counters["ratio"] = bytes / (double(kFrames) * 2 * bits / 8);
    std::remove(path.c_str());
}
BENCHMARK(BM_CompressedDecode)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

// A frame at a time from random places: one block decode each when the
// block is not buffered.
void BM_CompressedRandomFrame(benchmark::State& state)
{
    const std::string path = benchPath("-r.q2ca");
    auto source = pianoLike(16);
    {
        CompressedFile out(QByteArray::fromStdString(path));
        float* channels[] = {source[0].data(), source[1].data()};
        out._create(compressedFileType());
        out.write(0, kFrames, channels, 0);
        out.close();
    }
    CompressedFile f(QByteArray::fromStdString(path));
    if (f._open(nullptr) != Err::Ok) {
        state.SkipWithError("cannot open");
        return;
    }
    float l = 0, r = 0;
    float* channels[] = {&l, &r};
    zel::Random15 random(3);
    for (auto _ : state) {
        // Joins two draws, the first shifted left 15 bits, then reduces the result modulo kFrames
        // so every position in the file can be reached.
        const int32_t at = int32_t((int64_t(random.next()) << 15 | random.next()) % kFrames);
        benchmark::DoNotOptimize(f.read(at, 1, channels, 0));
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_CompressedRandomFrame);

void BM_ArchiveIndexOpen(benchmark::State& state)
{
    const int members = int(state.range(0));
    std::vector<fixtures::Member> list;
    // Every member carries the same WAV bytes, so only the member count grows the archive.
    const fixtures::Bytes wav = fixtures::wav16(fixtures::rampFrames(2, 2000, 3));
    for (int i = 0; i < members; ++i) {
        const std::string stem = "s" + std::to_string(i);
        // Members are named s0.wav to s1999.wav, each with its stem.
        list.push_back({stem + ".wav", wav, stem});
    }
    const fixtures::Bytes bytes = fixtures::archiveBytes(list);
    const std::string path = benchPath(".big");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    for (auto _ : state) {
        // A new ZelFile each iteration, so each pass times construction plus reading the index
        // from the start.
        ref_ptr<ZelFile> archive(new ZelFile(QString::fromStdString(path)));
        // Fails the run if parsing fails or the index holds a different number of entries than
        // were written.
        if (!archive->readFile(path.c_str()) || int(archive->index().size()) != members) {
            state.SkipWithError("cannot parse");
            break;
        }
    }
    // Archive size in millions of bytes.
    state.counters["MB"] = double(bytes.size()) / 1e6;
    std::remove(path.c_str());
}
BENCHMARK(BM_ArchiveIndexOpen)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
