/*
 * Runs StreamSegment reads against a live StreamingThread. In the first test, three voices read a
 * 10 s file through a 1 MiB cache, and every frame delivered is compared with the file. In the
 * second test, the audio side's read, queue push and play calls must return while another thread
 * holds the cache lock and the queue mutex. Both run the audio-side calls inside
 * NoAllocationScope.
 */
#include "AllocationCounter.h"
#include "DeferredDeletionQueue.h"
#include "StreamTests.h"

#include <gtest/gtest.h>
#include <thread>

namespace streamend2end_test {

using namespace fixtures;

namespace {

// Three voices on a real streaming thread read 32-frame blocks of a 10 s
// 48 kHz stereo sample through a 1 MB cache, advancing only over the frames
// a read reports as delivered: every frame they advance over equals the
// file's.
TEST(StreamEndToEnd, VoicesReadEveryFrameOfTheSourceThroughASmallCache)
{
    TempFolder folder;
    constexpr int32_t kFrames = 480000;
    const std::string path = folder.write("ten.wav", sampleFileBytes(kFrames, 2, 16, false, 21, 0, 48000));
    OldQ2File file(QByteArray::fromStdString(path));
    ASSERT_EQ(file._open(nullptr), Err::Ok);
    // Reference frames, interleaved stereo, read straight from the file.
    const std::vector<float> source = fileFrames(file, 0, kFrames);

    StreamCache cache;
    ASSERT_TRUE(cache.resize(int64_t(1) << 20));
    TestVoices voices;
    // Each voice covers from its start frame to the file's end, opened with 12000 frames ahead.
    const int32_t starts[] = {0, 100000, 333333};
    for (int32_t start : starts) {
        auto v = std::make_unique<TestVoice>();
        v->segment = new StreamSegment(&cache);
        v->segment->setRegions(sustainOnly(kFrames - start));
        ASSERT_EQ(v->segment->open(&file, start, kFrames - start, 12000), Err::Ok);
        voices.voices.push_back(std::move(v));
    }
    // A streaming thread with its own loop, refilling the voices while they read.
    StreamingThread thread(true, std::chrono::microseconds(1000));
    thread.addClient(&voices);

    std::vector<float> block(64);
    std::vector<int32_t> position(3, 0);
    int64_t mismatches = 0;
    for (bool busy = true; busy;) {
        busy = false;
        for (size_t i = 0; i < 3; ++i) {
            TestVoice& v = *voices.voices[i];
            const int32_t left = kFrames - starts[i] - position[i];
            if (left <= 0)
                continue;
            busy = true;
            // At most 32 frames per turn; read may deliver fewer when the cache lacks them, and
            // the voice advances only by what it got.
            const int32_t n = std::min(32, left);
            int32_t got = 0;
            {
                zel::test::NoAllocationScope scope("StreamSegment::read");
                got = v.segment->read(block.data(), 0, position[i], n, 2);
            }
            for (int32_t k = 0; k < got * 2; ++k)
                mismatches += block[size_t(k)] != source[size_t(int64_t(starts[i] + position[i]) * 2 + k)];
            position[i] += got;
            // Publishes the position so the streaming thread's refills follow the reader.
            v.position.store(position[i], std::memory_order_relaxed);
        }
        // Leaves the streaming thread time between rounds.
        std::this_thread::yield();
    }
    // Once this returns, no refill touches the voices, which the StreamingThread tests check.
    thread.removeClient(&voices);
    EXPECT_EQ(mismatches, 0);
    for (auto& v : voices.voices)
        EXPECT_EQ(v->segment->faults().failedReads.load(), 0);
}

// The audio side's calls take no lock and allocate nothing: they return
// while other threads hold the stream cache's lock and the ring's mutex.
TEST(StreamEndToEnd, AudioSideCallsReturnWhileOtherThreadsHoldTheLocks)
{
    TempFolder folder;
    OldQ2File file(QByteArray::fromStdString(folder.write("a.wav", sampleFileBytes(40000, 2, 16, false, 5))));
    ASSERT_EQ(file._open(nullptr), Err::Ok);
    StreamCache cache;
    ASSERT_TRUE(cache.resize(int64_t(1) << 20));
    TestVoice voice;
    voice.segment = new StreamSegment(&cache);
    voice.segment->setRegions(sustainOnly(40000));
    ASSERT_EQ(voice.segment->open(&file, 0, 40000, 2000), Err::Ok);
    // Frames 0 to 10000 are fetched up front, so the read at 100 finds its 32 frames.
    ASSERT_TRUE(voice.segment->fetch(0, 10000));
    DeferredDeletionQueue queue;
    // A second reference to the segment, offered to the queue below.
    ref_ptr<ref_base> handed(voice.segment.get());

    std::atomic<bool> held{false}, done{false};
    // Holds both locks until done is set.
    std::thread holder([&] {
        std::lock_guard<std::mutex> a(cache.lock());
        std::lock_guard<std::mutex> b(queue.mutex());
        held = true;
        while (!done.load())
            std::this_thread::yield();
    });
    while (!held.load())
        std::this_thread::yield();
    std::vector<float> out(64);
    {
        zel::test::NoAllocationScope scope("audio side");
        EXPECT_EQ(voice.segment->read(out.data(), 0, 100, 32, 2), 32);
        // push cannot take the held mutex, so it declines instead of blocking, and handed keeps
        // its reference.
        EXPECT_FALSE(queue.push(handed));
        voice.play(out.data(), 32);
    }
    done = true;
    holder.join();
    EXPECT_TRUE(handed);
    EXPECT_EQ(voice.late.load(), 0);
}

} // namespace

} // namespace streamend2end_test
