/*
 * Two groups of benchmarks. The first fetches a whole file into a StreamCache and times 64-frame
 * StreamSegment::read calls. The second is a one-shot real-time test. It opens 256 segments on one
 * file, hands them to a StreamingThread, and plays 32-frame blocks on the benchmark thread at
 * wall-clock pace while the thread refills them. TimedVoices and DiskBytes collect the worst
 * refill pass and the bytes read. The shared test files are built lazily by sources() and live in
 * a temporary folder until the process exits.
 */
#include "FileIO.h"
#include "StreamTests.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

// Stream segments: StreamSegment::read per frame once the frames are in
// memory (16-bit stereo PCM and the same frames compressed); and a cold
// start of 256 voices with real threads and files at real-time pace, the
// file's pages dropped first: late frames (expect 0), the worst pass and
// the disk rate. ZEL_STREAM_BENCH_FILE names a sample file (WAV, AIFF or
// Q2CF) to stream; otherwise 10 s of 48 kHz stereo are made here.
namespace {

using namespace fixtures;
// 10 * 48000 = 480000 frames.
constexpr int32_t kRate = 48000;
constexpr int32_t kFrames = 10 * kRate;

// Built on first use through sources(). It writes a WAV, then transcodes it into a compressed
// file.
struct Sources {
    TempFolder folder;
    std::string wav, q2cf;
    Sources()
    {
        wav = folder.write("ten.wav", sampleFileBytes(kFrames, 2, 16, false, 41, 0, kRate));
        OldQ2File in(QByteArray::fromStdString(wav));
        in._open(nullptr);
        q2cf = folder.file("ten.q2ca");
        CompressedFile out(QByteArray::fromStdString(q2cf));
        AudioFormat format = compressedFileType();
        format.channels = 2;
        format.frequency = kRate;
        out._create(format);
        std::vector<std::vector<float>> data(2, std::vector<float>(kRate));
        float* pointers[2] = {data[0].data(), data[1].data()};
        // Transcodes one second (48000 frames) per pass, ten passes in all, through the shared
        // float buffers.
        for (int32_t at = 0; at < kFrames; at += kRate) {
            in.read(at, kRate, pointers, 0);
            out.write(at, kRate, pointers, 0);
        }
        out.close();
    }
};
Sources& sources()
{
    static Sources s;
    return s;
}

std::unique_ptr<AudioFile> openFile(const std::string& path)
{
    const QByteArray name = QByteArray::fromStdString(path);
    // Picks the reader by the five-character ".q2ca" suffix. Any other name is opened as
    // OldQ2File. Returns null when opening fails.
    if (path.size() > 5 && path.substr(path.size() - 5) == ".q2ca") {
        auto f = std::make_unique<CompressedFile>(name);
        return f->_open(nullptr) == Err::Ok ? std::move(f) : nullptr;
    }
    auto f = std::make_unique<OldQ2File>(name);
    return f->_open(nullptr) == Err::Ok ? std::move(f) : nullptr;
}

void readFrames(benchmark::State& state, const std::string& path)
{
    auto file = openFile(path);
    StreamCache cache;
    // 16 << 20 bytes = 16 MiB of cache.
    cache.resize(int64_t(16) << 20);
    ref_ptr<StreamSegment> s(new StreamSegment(&cache));
    // fetch over the whole length loads every frame first, so the loop times reads from memory
    // only.
    if (!file || s->open(file.get(), 0, file->Length(), 1000) != Err::Ok || !s->fetch(0, file->Length())) {
        state.SkipWithError("cannot stream");
        return;
    }
    std::vector<float> out(64 * 2);
    int32_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s->read(out.data(), 0, at, 64, 2));
        // Wraps modulo Length - 64 so a 64-frame read never runs past the end (480000 - 64 =
        // 479936 for the built WAV).
        at = (at + 64) % (file->Length() - 64);
    }
    // 64 frames per iteration, inverted, gives seconds per frame.
    state.counters["ns/frame"] = benchmark::Counter(double(state.iterations()) * 64,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StreamReadPCM16Stereo(benchmark::State& state) { readFrames(state, sources().wav); }
void BM_StreamReadQ2CF16Stereo(benchmark::State& state) { readFrames(state, sources().q2cf); }
BENCHMARK(BM_StreamReadPCM16Stereo);
BENCHMARK(BM_StreamReadQ2CF16Stereo);

// Times each refill pass of the test voices.
class TimedVoices : public TestVoices {
public:
    // Wraps the base refill with a steady-clock timer and keeps the largest pass in microseconds.
    // The benchmark thread reads the maximum only after removeClient.
    void refill() override
    {
        const auto start = std::chrono::steady_clock::now();
        TestVoices::refill();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        worstPassUs = std::max(worstPassUs.load(), us);
    }
    std::atomic<double> worstPassUs{0};
};

// Counts the bytes the platform reads while alive.
class DiskBytes : public zel::platform::FileIOObserver {
public:
    // Installs itself as the platform observer and keeps the previous one to restore on
    // destruction. Nested instances must therefore be destroyed in reverse order.
    DiskBytes() : _previous(zel::platform::setFileIOObserver(this)) {}
    ~DiskBytes() override { zel::platform::setFileIOObserver(_previous); }
    // Adds the requested length before each platform read.
    void beforeRead(int, int64_t, int64_t length) override { bytes.fetch_add(length); }
    std::atomic<int64_t> bytes{0};

private:
    zel::platform::FileIOObserver* _previous;
};

void BM_StreamColdStart256Voices(benchmark::State& state)
{
    // When the variable is unset, the generated ten-second WAV is used.
    const char* given = std::getenv("ZEL_STREAM_BENCH_FILE");
    const std::string path = given ? given : sources().wav;
    for (auto _ : state) {
        auto file = openFile(path);
        if (!file) {
            state.SkipWithError("cannot open the sample file");
            return;
        }
        // Tells the kernel to drop the file's cached pages, so the first refills must read from
        // disk.
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
        StreamCache cache;
        cache.resize(int64_t(64) << 20);
        TimedVoices voices;
        // Streams at most ten seconds, even from a longer file.
        const int32_t frames = std::min(file->Length(), kFrames);
        const int channels = file->Channels();
        for (int i = 0; i < 256; ++i) {
            auto v = std::make_unique<TestVoice>();
            v->segment = new StreamSegment(&cache);
            v->segment->setRegions(sustainOnly(frames));
            v->segment->open(file.get(), 0, frames, file->Format().frequency / 2);
            voices.voices.push_back(std::move(v));
        }
        // Installed after the segments are opened, so bytes read while opening are not counted.
        DiskBytes disk;
        StreamingThread streaming;
        streaming.addClient(&voices);
        std::vector<float> out(size_t(32 * channels));
        const auto start = std::chrono::steady_clock::now();
        const double blockSeconds = 32.0 / file->Format().frequency;
        // 32-frame blocks: at 48 kHz that is 480000 / 32 = 15000 blocks of about 0.667 ms each.
        for (int64_t block = 0; block * 32 < frames; ++block) {
            for (auto& v : voices.voices)
                v->play(out.data(), 32);
            // Sleeps to an absolute deadline, (block + 1) block lengths after start, so
            // oversleeping does not add up over the run.
            std::this_thread::sleep_until(start + std::chrono::duration<double>((block + 1) * blockSeconds));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Detaches the voices from the streaming thread before the counters are read.
        streaming.removeClient(&voices);
        state.counters["late frames"] = double(voices.late());
        state.counters["worst pass ms"] = voices.worstPassUs.load() / 1000.0;
        // Bytes over 2^20 over elapsed seconds: MiB per second.
        state.counters["MB/s"] = double(disk.bytes.load()) / (1 << 20) / seconds;
    }
}
// A single iteration, since each pass takes the whole file length in real time.
BENCHMARK(BM_StreamColdStart256Voices)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
