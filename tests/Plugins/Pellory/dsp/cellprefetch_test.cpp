#include "AllocationCounter.h"
#include "OscillatorFixtures.h"

#include "DeferredDeletionQueue.h"
#include "StreamingThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Pellory::test {
namespace {

constexpr int32_t kFrames = 40000;

// Frame f holds f + 1, so that a frame played as silence shows.
float countAt(int32_t f, int)
{
    return float(f + 1);
}

// The sampler part's side of the streaming thread: one oscillator.
struct OneVoice : StreamingThreadClient {
    explicit OneVoice(const CellOscillator& o) : osc(o) {}
    void refill() override
    {
        osc.refill();
        passes.fetch_add(1, std::memory_order_relaxed);
    }
    const CellOscillator& osc;
    std::atomic<int> passes{0};
};

// A sample of which only the first 1000 frames are in memory.
struct StreamedNote {
    explicit StreamedNote(Ranges r = sustained()) : segment(rig.segment(1, sampleData(1, kFrames, countAt), r, 1000))
    {
        EXPECT_TRUE(o.start(segment, false));
    }
    static Ranges sustained()
    {
        Ranges r;
        r.sustain[1] = kFrames - 100;
        return r;
    }
    SegmentRig rig;
    ref_ptr<StreamSegment> segment;
    OscillatorRig o{kFrames};
};

TEST(CellOscillatorPrefetch, ARefillBeforeEachBlockKeepsTheVoiceSupplied)
{
    StreamedNote note;
    StreamingThread streaming(false);
    OneVoice client(note.o.osc);
    streaming.addClient(&client);
    int32_t at = 0;
    while (at + 256 <= kFrames - 100) {
        streaming.refillClients();
        ASSERT_EQ(note.o.render(at, 256), 256) << at;
        ASSERT_FALSE(note.o.osc._mustStop()) << at;
        at += 256;
    }
    streaming.removeClient(&client);
    for (int32_t i = 0; i < at; ++i)
        ASSERT_EQ(note.o.out(0, i), float(i + 1)) << i;
}

TEST(CellOscillatorPrefetch, WithoutRefillsTheVoiceRunsDry)
{
    StreamedNote note;
    int32_t at = 0;
    while (!note.o.osc._mustStop() && at + 256 <= kFrames)
        at += note.o.render(at, 256);
    EXPECT_TRUE(note.o.osc._mustStop());
    EXPECT_LT(at, 2000);
}

TEST(CellOscillatorPrefetch, TheReleaseReaderIsPrefetchedInTheTail)
{
    Ranges r;
    r.sustain[1] = 500;
    r.release[0] = 20000, r.release[1] = kFrames - 100;
    r.baseKey = 96;
    StreamedNote note(r);
    StreamingThread streaming(false);
    OneVoice client(note.o.osc);
    streaming.addClient(&client);
    ASSERT_EQ(note.o.render(0, 100), 100);
    // Key-up: the release region is asked for from its start on, before
    // and while the tail plays.
    streaming.refillClients();
    note.o.osc.keyUp();
    int32_t at = 100;
    while (note.o.osc.state() != CellOscillator::Ended && at + 256 <= kFrames) {
        streaming.refillClients();
        at += note.o.render(at, 256);
        ASSERT_FALSE(note.o.osc._mustStop()) << at;
    }
    streaming.removeClient(&client);
    EXPECT_EQ(note.o.osc._releaseReader.absolute(), fixedFromParts(kFrames - 100, 0));
}

// The streaming thread refills while the audio thread renders: what the
// voice plays is the sample until it runs dry, then silence.
TEST(CellOscillatorPrefetch, TheStreamingThreadReadsTheOscillatorWhileItPlays)
{
    StreamedNote note;
    OneVoice client(note.o.osc);
    {
        StreamingThread streaming(true, std::chrono::microseconds(200));
        streaming.addClient(&client);
        while (client.passes.load() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        int32_t at = 0;
        while (at + 64 <= kFrames - 200 && !note.o.osc._mustStop()) {
            at += note.o.render(at, 64);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        streaming.removeClient(&client);
    }
    EXPECT_GT(client.passes.load(), 0);
    int32_t i = 0;
    while (i < kFrames && note.o.out(0, i) == float(i + 1))
        ++i;
    for (; i < kFrames; ++i)
        ASSERT_EQ(note.o.out(0, i), 0.0f) << i;
}

// A part's records of its voices by slot: a pass refills the record an
// oscillator publishes to while its slot is active, and from the slot's
// deactivation on the record names no stream and no pass asks for frames.
TEST(StreamVoiceRecords, APassRefillsTheActiveSlotsOnly)
{
    StreamedNote note;
    StreamVoiceRecords<128> records;
    const auto present = [&](int32_t frame) {
        float out[1] = {};
        return note.segment->read(out, 0, frame, 1, 1) == 1;
    };
    note.o.osc.publishTo(records[70]);
    ASSERT_EQ(note.o.render(0, 800), 800);
    ASSERT_FALSE(present(1500));
    EXPECT_NO_ALLOCATION(records.refill());
    EXPECT_FALSE(present(1500)) << "an inactive slot is passed over";

    records.activate(70);
    records.refill();
    EXPECT_TRUE(present(1500)) << "the pass asked for what the reader reads next";

    records.deactivate(70);
    EXPECT_EQ(records[70].segment.load(), nullptr);
    // Even a record that names the stream again, far beyond what the cache
    // read so far, is passed over while its slot is inactive.
    records[70].segment.store(note.segment.get());
    records[70].position[0].store(30000);
    ASSERT_FALSE(present(31500));
    records.refill();
    EXPECT_FALSE(present(31500)) << "nothing after the deactivation";
    records.activate(70);
    records.refill();
    EXPECT_TRUE(present(31500));
}

TEST(CellOscillatorReset, ResetHandsTheSegmentToTheRingAndRetriesWhileItIsBusy)
{
    SegmentRig rig;
    Ranges r;
    r.sustain[1] = 1000;
    ref_ptr<StreamSegment> s = rig.segment(1, sampleData(1, 1000, countAt), r);
    DeferredDeletionQueue queue(8);
    OscillatorRig o;
    ASSERT_TRUE(o.start(s));
    o.osc._deletionQueue = &queue;
    ASSERT_EQ(s->refCount(), 2);
    EXPECT_NO_ALLOCATION(o.osc.reset());
    EXPECT_EQ(o.osc.state(), CellOscillator::Ended);
    EXPECT_EQ(o.osc.stream(), nullptr);
    EXPECT_EQ(queue.pending(), 1u);
    EXPECT_EQ(s->refCount(), 2);
    queue.drain();
    EXPECT_EQ(s->refCount(), 1);

    // The ring's mutex held elsewhere: the reference waits in the
    // oscillator and goes with the next reset.
    ASSERT_TRUE(o.start(s));
    o.osc._deletionQueue = &queue;
    BusyRing busy(queue);
    o.osc.reset();
    EXPECT_EQ(o.osc.stream(), nullptr);
    EXPECT_EQ(s->refCount(), 2);
    busy.release();
    EXPECT_EQ(queue.pending(), 0u);
    o.osc.reset();
    EXPECT_EQ(queue.pending(), 1u);
    queue.drain();
    EXPECT_EQ(s->refCount(), 1);
}

} // namespace
} // namespace Pellory::test
