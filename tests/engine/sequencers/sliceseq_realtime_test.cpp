// The slice sequencer's audio thread allocates nothing while the editor
// thread sets variations and parameters (run under ThreadSanitizer).
#include "AllocationCounter.h"
#include "SliceSeqRig.h"
#include "zelRandom.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace slicerig;

TEST(SliceSequencerRealtime, EditorThreadSetsVariationsWhileTheAudioThreadPlays)
{
    Slice s;
    ASSERT_TRUE(s.variation(0, beats(4), 4.0f));
    s.part->setParameter(SS::Latch, 1.0f);
    s.send(0x90, 36, 100);
    s.h.state.steps.reserve(1 << 22);
    // Variation blobs made before the audio thread's scope: the counter
    // counts every thread.
    std::vector<std::vector<uint8_t>> blobs;
    zel::Random15 shape(9);
    for (int32_t k = 0; k < 16; ++k) {
        std::vector<SliceEvent> e;
        const int32_t n = 1 + shape.next() % 40;
        for (int32_t i = 0; i < n; ++i)
            e.push_back(event(float(shape.next() % 64) * 0.25f, shape.next() % 208, shape.nextUnit()));
        blobs.push_back(compact(e, 16.0f, float(shape.next() % 3)));
    }
    std::atomic<bool> done{false};
    std::atomic<int32_t> edits{0};
    std::thread editor([&] {
        zel::Random15 random(9);
        int32_t size = 0;
        while (!done.load()) {
            const std::vector<uint8_t>& b = blobs[size_t(random.next() % 16)];
            s.part->setProperty(uint32_t(SS::Variation1 + random.next() % 12), b.data(), uint32_t(b.size()));
            s.part->setParameter(SS::Speed, float(random.next() % 5) / 4.0f);
            s.part->setParameter(SS::HQDepth, random.nextUnit());
            s.part->setParameter(SS::GrooveMode, float(random.next() % 8) / 7.0f);
            s.part->getProperty(SS::Variation1 + random.next() % 12, &size);
            edits.fetch_add(1);
        }
    });
    {
        zel::test::NoAllocationScope scope("audio thread beside an editing thread");
        for (int32_t b = 0; b < 3000 || edits.load() < 300; ++b) {
            if (b % 200 == 100)
                s.send(0x90, uint8_t(36 + b % 12), 100);
            s.h.block(64);
        }
        done = true;
    }
    editor.join();
    EXPECT_GE(edits.load(), 300);
}
