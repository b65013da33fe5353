// The slice sequencer's audio thread allocates nothing while the editor
// thread sets variations and parameters (run under ThreadSanitizer).
#include "AllocationCounter.h"
#include "SliceSeqRig.h"
#include "zelFourCC.h"
#include "zelRandom.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace sliceseq_realtime_test {

using namespace slicerig;
using zel::fourCC;

TEST(SliceSequencerRealtime, EditorThreadSetsVariationsWhileTheAudioThreadPlays)
{
    Slice s;
    ASSERT_TRUE(s.variation(0, beats(4), 4.0f));
    s.part->setParameter(SS::Latch, 1.0f);
    s.send(0x90, 36, 100);
    // The host's step vector gets room reserved up front, so recording steps inside the
    // no-allocation scope never grows it.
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
        // Builds sixteen random variations of 1 to 40 events in a 16-beat loop, with a loop start
        // of 0, 1 or 2, packed by compact().
        blobs.push_back(compact(e, 16.0f, float(shape.next() % 3)));
    }
    std::atomic<bool> done{false};
    std::atomic<int32_t> edits{0};
    // Each editor round writes a random blob into one of the 12 variations, changes speed,
    // quantize depth and groove mode, and reads a variation back.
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
        // Plays at least 3000 blocks of 64 frames and keeps going until the editor has done 300
        // rounds, so the two threads overlap. Every 200 blocks, a new key from 36 to 47 is
        // pressed.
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

namespace {

// One editing call of the slice sequencer's editor, chosen by `what`.
void editOnce(Slice& s, zel::Random15& random, int32_t what, bool allocating, const std::vector<uint8_t>& midi)
{
    int32_t size = 0;
    switch (what) {
    // Sends an edit record with random fields through property 79.
    case 0: {
        const SliceEditRecord r{random.next() % 14, random.next() % 8, random.nextUnit() * 4.0f,
                                float(random.next() % 8), random.next() % 8};
        s.part->setProperty(79, &r, sizeof r);
        break;
    }
    case 1: {
        const float f[2] = {float(random.next() % 6), random.nextUnit() * 3.0f};
        // Adds or moves through the four-letter properties, then deletes.
        s.part->setProperty(random.next() % 2 ? fourCC("adds") : fourCC("movs"), f, 8);
        const int32_t d = random.next() % 6;
        s.part->setProperty(fourCC("dels"), &d, 4);
        break;
    }
    case 2:
        // Randomizes, then steps back (70) or forward (71) at random.
        s.part->setProperty(69, nullptr, 0);
        s.part->setProperty(uint32_t(70 + random.next() % 2), nullptr, 0);
        break;
    case 3: {
        const uint8_t on = uint8_t(random.next() % 2);
        s.part->setProperty(63, &on, 1);
        s.part->idle();
        break;
    }
    case 4:
        s.part->getProperty(88, &size);
        s.part->getProperty(80, &size);
        s.part->getProperty(62, &size);
        s.part->getProperty(81, &size);
        s.part->getProperty(fourCC("CADs"), &size);
        break;
    case 5:
        // The import and undo/redo run only when the caller allows allocation. Otherwise property
        // 67 receives `what`, which is 5 here.
        if (allocating) {
            s.part->setProperty(57, midi.data(), uint32_t(midi.size()));
            s.part->patternModel().undo();
            s.part->patternModel().redo();
        } else {
            s.part->setProperty(uint32_t(67), &what, 4);
        }
        break;
    // This branch is reached only by `what` 6, the last value of random.next() % 7, and it changes
    // two parameters.
    default:
        s.part->setParameter(SS::HQDepth, random.nextUnit());
        s.part->setParameter(SS::RandParamDepth, random.nextUnit());
        break;
    }
}

} // namespace

TEST(SliceSequencerRealtime, EditorThreadImportsEditsRecordsAndRandomizesWhileTheAudioThreadPlays)
{
    Slice s;
    double now = 0.0;
    s.part->setEditorClock([&] { return now += 3.0; });
    for (int32_t i = SS::RandParamLev; i <= SS::RandParamRev; ++i)
        s.part->setParameter(i, 1.0f);
    std::vector<SliceEvent> e;
    for (int32_t i = 0; i < 32; ++i)
        e.push_back(event(0.25f * float(i), i, 0.8f));
    for (int32_t v = 0; v < 12; ++v)
        ASSERT_TRUE(s.variation(v, e, 8.0f));
    int32_t size = 0;
    // The exported MIDI of the twelve equal variations is kept for the import in editOnce's fifth
    // case.
    const auto* file = static_cast<const uint8_t*>(s.part->getProperty(88, &size));
    const std::vector<uint8_t> midi(file, file + size);
    // Warm up: every undo slot and randomizer slot has its buffer.
    zel::Random15 warm(3);
    for (int32_t v = 0; v < 12; ++v) {
        s.part->setParameter(SS::ViewVari, float(v) / 11.0f);
        for (int32_t k = 0; k < 32; ++k)
            s.edit(10, k % 8);
        s.part->patternModel().undo();
        s.edit(10, 0);
    }
    s.part->setParameter(SS::ViewVari, 0.0f);
    // Twelve randomizations of variation 0 happen before any thread starts.
    for (int32_t k = 0; k < 12; ++k)
        s.property(69);
    s.part->setParameter(SS::Latch, 1.0f);
    s.send(0x90, 36, 100);
    s.h.state.steps.reserve(1 << 22);
    std::atomic<bool> done{false};
    std::atomic<bool> allocating{false}; // imports and undo allocate: not while the counter is armed
    std::atomic<int32_t> edits{0};
    std::thread editor([&] {
        zel::Random15 random(5);
        while (!done.load()) {
            editOnce(s, random, random.next() % 7, allocating.load(), midi);
            edits.fetch_add(1);
        }
    });
    // Plays at least `blocks` blocks, and keeps going until `least` edits in total. In each 300
    // blocks it presses a variation key, then a note from 48 to 77, then presses and releases key
    // 47.
    auto play = [&](int32_t blocks, int32_t least) {
        for (int32_t b = 0; b < blocks || edits.load() < least; ++b) {
            if (b % 300 == 100)
                s.send(0x90, uint8_t(36 + b % 12), 100);
            if (b % 300 == 150)
                s.send(0x90, uint8_t(48 + b % 30), 90); // a recorded step while recording
            if (b % 300 == 160)
                s.send(0x90, 47, 90);
            if (b % 300 == 200)
                s.send(0x80, 47, 0);
            s.h.block(64);
        }
    };
    {
        zel::test::NoAllocationScope scope("audio and editor threads without imports");
        play(3000, 300);
    }
    // Imports start only after the scope has closed; this runs 2000 more blocks and until 600
    // edits in total.
    allocating = true;
    play(2000, 600);
    done = true;
    editor.join();
    EXPECT_GE(edits.load(), 600);
}

} // namespace sliceseq_realtime_test
