#include "FileIO.h"
#include "StreamTests.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace streamcoldstart_test {

using namespace fixtures;

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 32;
constexpr int64_t kNsPerSecond = 1000000000;

// Virtual time for a streaming thread and an audio side in lockstep. The
// disk charges each read of the streaming thread a cost per read and per
// MB, and the thread sleeps 5 ms after each pass, both on this clock; the
// audio side moves the clock one block at a time, only while the streaming
// thread waits (on the disk or for its next pass), so the run is the same
// every time and the audio side never waits for data.
class VirtualDisk : public zel::platform::FileIOObserver {
public:
    VirtualDisk(int64_t nsPerRead, int64_t nsPerMB) : _perRead(nsPerRead), _perMB(nsPerMB) {}
    ~VirtualDisk() override
    {
        if (_installed)
            zel::platform::setFileIOObserver(_previous);
    }
    void install()
    {
        _previous = zel::platform::setFileIOObserver(this);
        _installed = true;
    }

    // Streaming thread.
    void beforeRead(int, int64_t, int64_t length) override
    {
        std::unique_lock<std::mutex> lock(_m);
        const int64_t start = std::max(_now, _diskFree);
        _diskFree = start + _perRead + length * _perMB / (int64_t(1) << 20);
        bytes += length;
        ++reads;
        waitUntil(lock, _diskFree);
    }
    void sleepUntil(int64_t t)
    {
        std::unique_lock<std::mutex> lock(_m);
        waitUntil(lock, t);
    }
    int64_t now()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _now;
    }
    bool stopping()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _stopping;
    }

    // Audio side.
    void advanceTo(int64_t t)
    {
        std::unique_lock<std::mutex> lock(_m);
        _cv.wait(lock, [&] { return _waiting; });
        _now = t;
        if (_now >= _wakeAt)
            _waiting = false;
        _cv.notify_all();
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(_m);
        _stopping = true;
        _waiting = false;
        _cv.notify_all();
    }

    int64_t bytes = 0;
    int64_t reads = 0;

private:
    void waitUntil(std::unique_lock<std::mutex>& lock, int64_t t)
    {
        if (_stopping || _now >= t)
            return;
        _wakeAt = t;
        _waiting = true;
        _cv.notify_all();
        _cv.wait(lock, [&] { return !_waiting; });
    }

    zel::platform::FileIOObserver* _previous = nullptr;
    bool _installed = false;
    int64_t _perRead, _perMB;
    std::mutex _m;
    std::condition_variable _cv;
    int64_t _now = 0, _diskFree = 0, _wakeAt = 0;
    bool _waiting = false, _stopping = false;
};

struct ColdStart {
    int64_t lateFrames = 0;
    int64_t reads = 0;
    int64_t bytes = 0;
};

// 256 voices start together on 10 s of a 48 kHz stereo sample, heads
// loaded, cache empty, and play it to the end.
ColdStart coldStart(const std::string& path, int64_t nsPerRead, int64_t nsPerMB)
{
    constexpr int kVoices = 256;
    constexpr int32_t kFrames = 10 * kRate;
    OldQ2File file(QByteArray::fromStdString(path));
    EXPECT_EQ(file._open(nullptr), Err::Ok);
    StreamCache cache;
    EXPECT_TRUE(cache.resize(int64_t(64) << 20));
    TestVoices voices;
    const int32_t preload = kRate / 2; // factor 1.0
    for (int i = 0; i < kVoices; ++i) {
        auto v = std::make_unique<TestVoice>();
        v->segment = new StreamSegment(&cache);
        v->segment->setRegions(sustainOnly(kFrames));
        EXPECT_EQ(v->segment->open(&file, 0, kFrames, preload), Err::Ok);
        voices.voices.push_back(std::move(v));
    }
    VirtualDisk disk(nsPerRead, nsPerMB);
    disk.install();
    StreamingThread streaming(false);
    streaming.addClient(&voices);
    std::thread thread([&] {
        while (!disk.stopping()) {
            disk.sleepUntil(disk.now() + 5 * kNsPerSecond / 1000);
            if (disk.stopping())
                break;
            streaming.refillClients();
        }
    });
    std::vector<float> out(kBlock * 2);
    for (int64_t played = 0; played < kFrames; played += kBlock) {
        for (auto& v : voices.voices)
            v->play(out.data(), kBlock);
        disk.advanceTo((played + kBlock) * kNsPerSecond / kRate);
    }
    disk.stop();
    thread.join();
    return {voices.late(), disk.reads, disk.bytes};
}

class StreamColdStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.write("ten.wav", sampleFileBytes(10 * kRate, 2, 16, false, 31, 0, kRate));
    }
    TempFolder folder;
    std::string path;
};

// The disk the design must meet, a plain SSD (0.1 ms per read, 200 MB/s),
// carries 256 stereo voices (49 MB/s) from a cold start without a late
// frame: a pass over all voices stays well under half the look-ahead.
TEST_F(StreamColdStart, TwoHundredFiftySixVoicesPlayTenSecondsWithoutALateFrame)
{
    const ColdStart r = coldStart(path, 100000, kNsPerSecond / 200);
    EXPECT_EQ(r.lateFrames, 0);
    // Every voice's frames past its head were read at least once.
    EXPECT_GE(r.bytes, int64_t(256) * 9 * kRate * 4);
}

// A disk too slow for the load: the frames that were not there in time are
// counted and play silent; nothing waits and nothing breaks.
TEST_F(StreamColdStart, OnATooSlowDiskLateFramesAreCountedAndPlaySilent)
{
    const ColdStart r = coldStart(path, 10000000, kNsPerSecond / 20);
    EXPECT_GT(r.lateFrames, 0);
    EXPECT_LT(r.lateFrames, int64_t(256) * 10 * kRate);
}

} // namespace

} // namespace streamcoldstart_test
