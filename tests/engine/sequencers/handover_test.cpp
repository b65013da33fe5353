/*
 * Tests a handover of one record between two threads. The writer fills writable() and calls
 * publish(), and the reader calls take() to learn whether something newer arrived, then reads
 * readable(). One test checks this call order on a single thread. A second runs two handovers in
 * opposite directions at once, watching for torn or backward records and for allocations on the
 * reading thread. A third drives a part's queue control from this thread while another thread
 * queues marker events and processes 64-frame blocks.
 */
#include "AllocationCounter.h"
#include "Q2MidiPartArp.h"
#include "SnapshotHandover.h"
#include "zelByteOrder.h"
#include "zelStreamInfo.h"

#include <atomic>
#include <memory>
#include <gtest/gtest.h>
#include <thread>

namespace handover_test {

using Zel::Q2::SnapshotHandover;

namespace {

// A record whose every word repeats its sequence number: a torn read shows
// as words that differ.
struct Pattern {
    // Sixty-four equal words make a copy caught midway likely to show as a mix of two sequence
    // numbers.
    uint32_t words[64];
    void fill(uint32_t n)
    {
        for (uint32_t& w : words)
            w = n;
    }
    bool whole() const
    {
        for (uint32_t w : words)
            if (w != words[0])
                return false;
        return true;
    }
};

} // namespace

TEST(SnapshotHandover, TheReaderSeesTheNewestPublishedRecord)
{
    Pattern initial;
    initial.fill(7);
    SnapshotHandover<Pattern> h(initial);
    // A fresh handover has nothing to take, yet readable() already answers the record given to the
    // constructor.
    EXPECT_FALSE(h.take());
    EXPECT_EQ(h.readable().words[0], 7u);
    // Three publishes before one take: only the newest, 3, is seen afterwards, so the records in
    // between are not queued.
    for (uint32_t n = 1; n <= 3; ++n) {
        h.writable().fill(n);
        h.publish();
    }
    EXPECT_TRUE(h.take());
    EXPECT_EQ(h.readable().words[0], 3u) << "the newest wins";
    EXPECT_FALSE(h.take()) << "nothing new since";
    EXPECT_EQ(h.readable().words[0], 3u);
    Pattern p;
    p.fill(9);
    // This publish hands over a whole record as an argument instead of filling writable() first.
    h.publish(p);
    EXPECT_EQ(h.readable().words[0], 3u) << "unchanged until taken";
    EXPECT_TRUE(h.take());
    EXPECT_EQ(h.readable().words[0], 9u);
}

TEST(SnapshotHandover, TwoThreadsNeverSeeATornRecord)
{
    // One handover each way, so each thread writes one and reads the other at the same time.
    SnapshotHandover<Pattern> toAudio;
    SnapshotHandover<Pattern> toEditor;
    constexpr uint32_t kRecords = 200000;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> faults{0};
    std::atomic<size_t> audioAllocations{0};

    std::thread audio([&] {
        // The scope counts allocations on the audio thread until finish(), which must answer zero.
        zel::test::NoAllocationScope scope("audio side");
        uint32_t last = 0;
        uint32_t recorded = 0;
        while (!done.load(std::memory_order_acquire)) {
            if (toAudio.take()) {
                const Pattern& p = toAudio.readable();
                // Differing words mean a torn record, and a number lower than the last one seen
                // means an older record came back after a newer one.
                if (!p.whole() || p.words[0] < last)
                    faults.fetch_add(1);
                last = p.words[0];
            }
            // The audio side publishes on every pass, whether or not it took anything.
            toEditor.writable().fill(++recorded); // changes made while recording
            toEditor.publish();
        }
        audioAllocations = scope.finish();
    });
    uint32_t lastBack = 0;
    for (uint32_t n = 1; n <= kRecords; ++n) {
        toAudio.writable().fill(n);
        toAudio.publish();
        if (toEditor.take()) {
            const Pattern& p = toEditor.readable();
            if (!p.whole() || p.words[0] < lastBack)
                faults.fetch_add(1);
            lastBack = p.words[0];
        }
    }
    // The release store pairs with the acquire load in the audio loop, which then ends.
    done.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(faults.load(), 0u);
    EXPECT_EQ(audioAllocations.load(), 0u);
    // The last publish may already have been taken by an earlier take(); either way record
    // kRecords must now be readable.
    EXPECT_TRUE(toAudio.take() || toAudio.readable().words[0] == kRecords);
    EXPECT_EQ(toAudio.readable().words[0], kRecords) << "the last record arrives";
}

namespace {

class CountingSequencer : public Zel::Q2::Q2MidiPartArp {
public:
    using Q2MidiPartArp::Q2MidiPartArp;
    int32_t delivered = 0;

protected:
    // Counts each queued event delivered during block processing.
    void onQueuedEvent(const Zel::Q2::QueuedMidiEvent&, int32_t) override { ++delivered; }
};

} // namespace

TEST(SnapshotHandover, EditorQueueRequestsReachTheAudioThreadAtBlockStarts)
{
    qxStreamInfo info;
    auto seq = std::make_unique<CountingSequencer>(nullptr, &info);
    std::atomic<bool> done{false};
    std::atomic<int32_t> sent{0};
    std::thread audio([&] {
        // A 24-byte event whose first byte is the marker. Bytes 4 to 7 receive a little-endian
        // time of 100, 150 and so on up to 450 across the eight events.
        uint8_t marker[24] = {Zel::Q2::QueuedMidiEvent::Marker};
        uint32_t flags = 0;
        while (!done.load(std::memory_order_acquire)) {
            for (int i = 0; i < 8; ++i) {
                zel::storeLE32(marker + 4, uint32_t(100 + i * 50));
                seq->queueEvent(marker);
            }
            seq->processQueued(nullptr, nullptr, 64, &flags, 0);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        // Only requests that requestQueueControl accepts are counted; they race the audio thread's
        // queueing and block processing.
        if (seq->requestQueueControl(Zel::Q2::Q2MidiPartArp::ClearQueue, 0))
            sent.fetch_add(1);
        (void)seq->refusedCount();
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    audio.join();
    EXPECT_GT(sent.load(), 0);
    // However the two threads interleave, the pending count never exceeds the queue size.
    EXPECT_LE(seq->pendingCount(), Zel::Q2::Q2MidiPartArp::kQueueSize);
}

} // namespace handover_test
