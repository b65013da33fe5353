// The drum sequencer's audio thread allocates nothing, also while the
// editor thread edits steps and selects patterns (run under ThreadSanitizer).
#include "AllocationCounter.h"
#include "DrumSeqRig.h"
#include "SimpleDrumSeqMultiPatternModel.h"
#include "SimpleDrumSeqPatternModel.h"
#include "zelFourCC.h"
#include "zelRandom.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace simpledrumseq_realtime_test {

using namespace drumrig;
using zel::fourCC;

namespace {

void send(Drum& d, uint8_t status, uint8_t k, uint8_t v)
{
    const uint8_t m[3] = {status, k, v};
    d.h.instance->midiEvent(m, 0, 0);
}

} // namespace

TEST(SimpleDrumSeqRealtime, PlaybackKeysChainsAndAuditionsAllocateNothing)
{
    Drum d;
    d.h.state.steps.reserve(1 << 20);
    d.part->setParameter(SP::GrooveDepth, 1.0f);
    d.part->setParameter(SP::Triplets, 1.0f);
    d.h.block(64);
    zel::test::NoAllocationScope scope("drum sequencer playback");
    send(d, 0x90, 60, 100);
    const uint8_t press[3] = {0x91, 63, 100};
    for (int32_t b = 0; b < 1500; ++b) {
        if (b == 100)
            send(d, 0x90, 61, 90); // joins the chain
        if (b % 37 == 0)
            send(d, 0x90, uint8_t(36 + b % 16), 80); // lane keys
        if (b == 700)
            send(d, 0x80, 61, 0);
        if (b == 900)
            send(d, 0xB0, 123, 0);
        if (b == 901)
            send(d, 0x90, 62, 100);
        if (b == 1000) {
            const int32_t lane = 2;
            d.part->setProperty(55, &lane, 4);
            d.part->midiEvent(press, 0, 0); // switches at the current position
        }
        d.h.block(64);
    }
    scope.finish();
    EXPECT_GT(d.notes().size(), 50u);
}

TEST(SimpleDrumSeqRealtime, EditorThreadEditsAndSelectsWhileTheAudioThreadPlays)
{
    Drum d;
    d.h.state.steps.reserve(1 << 22);
    d.part->setParameter(SP::Latch, 1.0f);
    send(d, 0x90, 60, 100);
    std::atomic<bool> done{false};
    std::atomic<int32_t> edits{0};
    SimpleDrumSeqPatternModel& model = d.part->patternModel();
    SimpleDrumSeqMultiPatternModel& set = d.part->multiPatternModel();
    std::thread editor([&] {
        zel::Random15 random(11);
        int32_t size = 0;
        while (!done.load()) {
            const int32_t lane = random.next() % 10, step = random.next() % 16;
            model.setEventFlag(lane, step, 1, random.next() % 2 == 0);
            model.setEventValue(lane, step, 0, float(random.next() % 4) / 3.0f);
            model.getEvent(lane, step);
            model.getCursorEvent(lane);
            if (random.next() % 8 == 0)
                set.selectPattern(random.next() % 32, random.next() % 2);
            if (random.next() % 16 == 0)
                d.part->setParameter(SP::Triplets, float(random.next() % 2));
            if (random.next() % 16 == 0)
                d.part->setParameter(SP::Speed, float(random.next() % 3) / 2.0f);
            if (random.next() % 32 == 0) {
                const int32_t lane2 = random.next() % 12;
                d.part->setProperty(55, &lane2, 4);
            }
            if (random.next() % 64 == 0)
                set.pastePattern(random.next() % 16);
            d.part->setParameter(SP::Solo1 + random.next() % 20, float(random.next() % 2));
            d.part->getProperty(fourCC("beat"), &size);
            d.part->getProperty(fourCC("curp"), &size);
            d.part->getProperty(SP::Patt1 + random.next() % 16, &size);
            d.part->getProperty(69, &size);
            edits.fetch_add(1);
        }
    });
    {
        // This thread's only: the editor thread may allocate and free.
        zel::test::NoAllocationScope scope("audio thread beside an editing thread", true);
        for (int32_t b = 0; b < 3000 || edits.load() < 300; ++b) {
            if (b % 200 == 100)
                send(d, 0x90, uint8_t(60 + b % 16), 100);
            d.h.block(64);
        }
        done = true;
    }
    editor.join();
    EXPECT_GE(edits.load(), 300);
    EXPECT_TRUE(d.part->isRunning());
}

} // namespace simpledrumseq_realtime_test
