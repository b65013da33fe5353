// The REX loop player's audio thread allocates nothing, also while the
// editor thread edits and randomizes, and it plays on while that thread
// imports loops (run under ThreadSanitizer).
#include "AllocationCounter.h"
#include "RexRig.h"
#include "zelRandom.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace rexplayer_realtime_test {

using namespace rexrig;

TEST(RexPlayerRealtime, KeysStepsAuditionsAndStopsAllocateNothing)
{
    Rex r;
    ASSERT_TRUE(r.variation(0, evenSteps(92, 0.125f), 12.0f));
    r.part->setParameter(RP::SwingDepth, 0.5f);
    r.part->setParameter(RP::HQDepth, 0.5f);
    r.h.state.steps.reserve(1 << 20);
    uint8_t audition[16] = {3, 0, 0, 0, 2};
    r.h.block(64);
    zel::test::NoAllocationScope scope("REX player playback");
    for (int32_t b = 0; b < 2000; ++b) {
        if (b % 300 == 0)
            r.send(0x90, uint8_t(60 + b % 7), 100);
        if (b % 300 == 150)
            r.send(0x80, uint8_t(60 + (b - 150) % 7), 0);
        if (b % 97 == 0)
            r.send(0x90, uint8_t(24 + b % 12), 90);
        if (b == 500) {
            const uint8_t bend[12] = {0x30};
            r.h.instance->midiEvent(bend, 0, 0);
        }
        if (b == 1200) {
            r.part->setProperty(RexPlayer::Edit, audition, 16);
            r.h.instance->transportChanged(8, 2.0);
        }
        r.h.block(64);
    }
    scope.finish();
    EXPECT_GT(r.notes.size(), 100u);
}

TEST(RexPlayerRealtime, EditorThreadImportsEditsAndRandomizesWhileTheAudioThreadPlays)
{
    Rex r;
    LoopFolder folder;
    const std::string loop = folder.write("loop.rex", standInLoop({0, 7680, 15360, 30720, 46080}));
    ASSERT_TRUE(r.variation(0, evenSteps(16, 0.25f), 4.0f));
    r.part->setParameter(RP::Latch, 1.0f);
    r.send(0x90, 60, 100);
    r.h.state.steps.reserve(1 << 22);
    std::atomic<bool> done{false};
    std::atomic<bool> importing{false}; // imports allocate: not while the counter is armed
    std::atomic<int32_t> edits{0};
    std::atomic<int32_t> imports{0};
    std::thread editor([&] {
        zel::Random15 random(5);
        int32_t size = 0;
        while (!done.load()) {
            const int32_t what = random.next() % 8;
            if (what == 0 && importing.load()) {
                r.part->setProperty(RP::ImportRexFile, loop.c_str(), uint32_t(loop.size() + 1));
                imports.fetch_add(1);
            } else if (what == 1)
                r.part->setProperty(RexPlayer::Randomize, nullptr, 0);
            else if (what == 2)
                r.part->setProperty(RexPlayer::Revert, nullptr, 0);
            else if (what == 3) {
                uint8_t e[16] = {uint8_t(random.next() % 4), 0, 0, 0, uint8_t(random.next() % 3), 0, 0, 0,
                                 uint8_t(random.next() % 8)};
                r.part->setProperty(RexPlayer::Edit, e, 16);
            } else if (what == 4) {
                r.part->setParameter(RP::CurVariation, float(random.next() % 4) / 3.0f);
            } else if (what == 5) {
                r.part->setParameter(RP::Speed, float(random.next() % 3) / 2.0f);
            } else {
                r.part->getProperty(RexPlayer::Display, &size);
                r.part->getProperty(RexPlayer::Position, &size);
                r.part->getProperty(RexPlayer::LastStep, &size);
            }
            edits.fetch_add(1);
        }
    });
    {
        zel::test::NoAllocationScope scope("audio thread beside an editing thread");
        for (int32_t b = 0; b < 3000 || edits.load() < 300; ++b) {
            if (b % 400 == 200)
                r.send(0x90, uint8_t(60 + b % 5), 100);
            r.h.block(64);
        }
    }
    importing = true;
    for (int32_t b = 0; b < 2000 || imports.load() < 20; ++b) {
        if (b % 400 == 200)
            r.send(0x90, uint8_t(60 + b % 5), 100);
        r.h.block(64);
    }
    done = true;
    editor.join();
    EXPECT_GE(edits.load(), 300);
    EXPECT_EQ(r.part->variation(0).count, 5) << "the imported loop";
    EXPECT_TRUE(r.part->isRunning());
}

// Degenerate loops: every block returns, whatever the steps and the slice
// table. Steps all at one position play once a pass; a loop whose slices
// fall outside its own length (negative pulses, a bar of 1/2^31) is refused
// on import and the loop before it plays on.
TEST(RexPlayerRealtime, DegenerateLoopsPlayOncePerPassOrAreRefused)
{
    constexpr int64_t kPass = 4 * 4000; // 4 beats at 8 kHz, 120 bpm
    {
        Rex r;
        ASSERT_TRUE(r.variation(0, {{0.0f, 0}, {0.0f, 1}}, 4.0f));
        r.send(0x90, 60, 100);
        finishesOrFails("RexPlayer's block", [&] { r.h.run(3 * kPass, 64); });
        std::vector<int64_t> frames;
        for (const Sounded& s : r.notes)
            frames.push_back(s.frame);
        EXPECT_EQ(frames, (std::vector<int64_t>{0, 0, kPass, kPass, 2 * kPass, 2 * kPass}));
    }
    {
        Rex r;
        LoopFolder folder;
        ASSERT_TRUE(r.variation(0, evenSteps(4, 1.0f), 4.0f));
        const std::string path = folder.write("degenerate.rex", standInLoop({-15360, -7680, 0}, 1, 0x7FFFFFFF));
        EXPECT_TRUE(r.part->setProperty(RP::ImportRexFile, path.c_str(), uint32_t(path.size() + 1)));
        EXPECT_EQ(r.part->variation(0).count, 4) << "refused";
        EXPECT_FLOAT_EQ(r.part->variation(0).length, 4.0f);
        r.send(0x90, 60, 100);
        finishesOrFails("RexPlayer's block", [&] { r.h.run(kPass, 64); });
        EXPECT_EQ(r.notes.size(), 4u);
    }
}

} // namespace rexplayer_realtime_test
