/*
 * Feeds a slice player bad slice texts, malformed property data and note records far out of range.
 * After each input it checks that every entry stays inside the current sample and that every slice
 * can be played. Two realtime tests change lists and content between blocks, or from another
 * thread. They require that processing and MIDI allocate nothing, and that no voice is left once
 * the sequence is released.
 */
#include "SlicePlayerRig.h"

#include "AllocationCounter.h"
#include "Q2ContentPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace sliceplayer_input_test {

using namespace sliceplayerrig;

namespace {

// Every entry lies inside the sample and in its ranges.
void expectInside(const SlicePlayer& player)
{
    // Also requires rev to lie between start and the sample's frames, tag in 0..2, lev in 0..1,
    // finite pan, pitch and cutoff, and every entry pointing at the current sample.
    const SliceEntry* e = player.slices().entries();
    const Sample* s = player.currentSample();
    ASSERT_NE(s, nullptr);
    for (int32_t i = 0; i < player.slices().count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(e[i].start, 0);
        EXPECT_LT(e[i].start, e[i].end);
        EXPECT_LE(e[i].end, s->frames);
        EXPECT_GE(e[i].rev, e[i].start);
        EXPECT_LE(e[i].rev, s->frames);
        EXPECT_GE(e[i].tag, 0);
        EXPECT_LE(e[i].tag, 2);
        EXPECT_GE(e[i].lev, 0.0f);
        EXPECT_LE(e[i].lev, 1.0f);
        EXPECT_TRUE(std::isfinite(e[i].pan) && std::isfinite(e[i].pitch) && std::isfinite(e[i].cutoff));
        EXPECT_EQ(e[i].sample, s);
    }
}

// Plays every slice forward, backward and extended; ASan checks the reads.
void playEverySlice(SlicePlayerRig& rig)
{
    // Each slice is played at both extension values. Its key sounds, then key 47 and the slice key
    // are sent again. Key 47 is released and controller 120 (all sound off) is sent before the
    // next slice.
    for (const float length : {0.0f, 1.0f}) {
        rig.set(SP::Extension, length);
        for (int32_t n = 0; n < rig.player->slices().count(); ++n) {
            rig.note(48 + n);
            rig.collect(4096);
            rig.note(47);
            rig.note(48 + n);
            rig.collect(4096);
            rig.off(47);
            rig.midi(0xB0, 120, 0);
        }
    }
    rig.collect(44100);
}

TEST(SlicePlayerInput, BadSliceTextsAreRefusedOrClampedIntoTheSample)
{
    SlicePlayerRig rig;
    ASSERT_FALSE(rig.loadLoop().empty());
    const std::string kept = rig.getText(SP::SliceInfo);
    // The bound that the first slice's end is checked against, twice 44100 frames.
    const int32_t frames = 88200;
    const struct {
        const char* what;
        std::string text;
        bool taken;
    } cases[] = {
        {"frames past the sample",
         slicetest::sliceText({{0, 0, 0, 200000, 300000, 100, 0, 500, 0}, {1000000, 90000, 95000, 99000, 99000, 100, 1, 500, 0}},
                              2000000),
         true},
        {"negative frames",
         slicetest::sliceText({{0, -500, -500, -20, -1, 100, 0, 500, 0}}, 1000000), true},
        {"tag 7, level 5000, tail 9999",
         slicetest::sliceText({{0, 0, 0, 1000, 1000, 9999, 7, 5000, 1}}, 1000000), true},
        {"a row with NaN",
         "v30 1 slices 1000000 uBeats: x\r\n0 0 0 NaN 1000 100 0 500 0\tloop.wav", false},
        {"a row missing numbers", "v30 1 slices 1000000 uBeats: x\r\n0 0 0 1000", false},
        {"version 29", slicetest::sliceText({{0, 0, 0, 1000, 1000, 100, 0, 500, 0}}, 1000000, 29), false},
        {"count 1001", "v30 1001 slices 1000000 uBeats: x\r\n0 0 0 1000 1000 100 0 500 0", false},
        {"short", "v30 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the kept list, so a refused text must leave exactly that list in
        // place.
        ASSERT_TRUE(rig.slices(kept));
        EXPECT_EQ(rig.slices(c.text), c.taken);
        if (!c.taken) {
            EXPECT_EQ(rig.getText(SP::SliceInfo), kept) << "the list is kept";
        }
        // Whether the text was taken or refused, the entries must lie inside the sample and every
        // slice must play.
        expectInside(*rig.player);
        EXPECT_LE(rig.player->slices().entries()[0].end, frames);
        playEverySlice(rig);
    }
}

TEST(SlicePlayerInput, BadPropertyDataIsRefusedOrClamped)
{
    SlicePlayerRig rig;
    ASSERT_FALSE(rig.loadLoop().empty());
    const std::string kept = rig.getText(SP::SliceInfo);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[2] = {nan, nan};
    const double zero = 0.0, end = 1.0;
    // The ids are named in their cases: 45 split, 48 merge, 52 crop, 38 audition, 39 sequence, 47
    // recompute, 49 settings. Split and merge take an 8-byte double and crop takes two of them.
    // The shorter sizes, NaN positions and positions at the first slice or at the end are all
    // refused.
    const int32_t index = 1;
    const struct {
        const char* what;
        uint32_t id;
        const void* data;
        uint32_t size;
    } refused[] = {
        {"split with a short size", 45, &values, 4},
        {"split at NaN", 45, &values, 8},
        {"split at the first slice", 45, &zero, 8},
        {"split at the end", 45, &end, 8},
        {"merge at NaN", 48, &values, 8},
        {"merge with a short size", 48, &values, 7},
        {"crop with a short size", 52, &values, 8},
        {"crop at NaN", 52, &values, 16},
        {"audition with a short size", 38, &index, 2},
        {"sequence with a short size", 39, &index, 3},
        {"recompute with a short size", 47, &index, 3},
        {"settings before any slice played", 49, nullptr, 64},
        {"rename without its new path", zel::fourCC("Q2sr"), &values, 8},
        {"deletion without a path", zel::fourCC("Q2sd"), &values, 4},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        SliceEntry settings;
        // Settings are sent as a default SliceEntry. They are refused because no slice has been
        // played yet.
        const void* data = c.id == 49 ? &settings : c.data;
        EXPECT_FALSE(rig.part->setProperty(c.id, data, c.size));
        EXPECT_EQ(rig.getText(SP::SliceInfo), kept);
    }
    // A refused rename or deletion leaves no pending path behind.
    EXPECT_EQ(rig.player->pendingPath(), "");

    // Records with offsets and slice numbers far outside play nothing.
    for (const auto& [offset, slice] : {std::pair{INT32_MAX, 0}, {INT32_MIN, 0}, {0, INT32_MIN}, {0, INT32_MAX}}) {
        MonoNoteStack::Note n{};
        n.status = 0x10;
        n.key = 127;
        n.velocity = 100;
        n.keyOffset = offset;
        n.slice = slice;
        EXPECT_TRUE(rig.part->midiEvent(reinterpret_cast<const uint8_t*>(&n), 0, 0));
    }
    EXPECT_EQ(rig.player->voiceCount(), 0);

    // Settings from outside: a foreign sample pointer and wild values.
    ASSERT_TRUE(rig.note(49));
    rig.collect(512);
    auto foreign = slicetest::makeMonoSample(std::vector<float>(10, 0.0f), 44100.0, "other.wav");
    SliceEntry wild;
    wild.sample = foreign.get();
    wild.cue = wild.start = -5;
    wild.end = 1 << 30;
    wild.rev = -9;
    wild.tag = 7;
    wild.lev = 5000.0f;
    wild.pan = std::nanf("");
    wild.pitch = -3.0f;
    wild.cutoff = std::numeric_limits<float>::infinity();
    // The part accepts the wild settings and clamps them. The foreign sample is replaced with the
    // current one, and every range checked by expectInside holds.
    ASSERT_TRUE(rig.part->setProperty(49, &wild, sizeof wild));
    expectInside(*rig.player);
    EXPECT_EQ(rig.player->slices().entries()[1].start, 22050) << "start back at the played slice's cue";
    playEverySlice(rig);
}

// After each control-side change, 200 blocks render under NoAllocationScope, with note records
// every 40 and every 50 blocks. Taking up a new list or new content on the audio side must
// therefore allocate nothing.
TEST(SlicePlayerRealtime, ProcessAndMidiAllocateNothingAcrossInstallsAndSteps)
{
    SlicePlayerRig rig(44100.0f, 256);
    const std::string path = rig.loadLoop();
    ASSERT_FALSE(path.empty());
    // A second file written from the same fourHitLoop data, so loads can alternate between two
    // paths.
    const std::string other = instrumentrig::writeFloatWav(rig.folder, "b.wav", slicetest::fourHitLoop(44100.0));
    rig.collect(512);
    const uint8_t sequence[3] = {0x90, 46, 100};
    for (int round = 0; round < 6; ++round) {
        // Control thread: a new list or new content between blocks.
        const double at = 0.3 + 0.1 * round;
        // Rounds cycle through three changes: a split at 0.3 or 0.6, a load (the other file on odd
        // rounds), and a fresh four-beat text.
        if (round % 3 == 0)
            ASSERT_TRUE(rig.part->setProperty(45, &at, sizeof at));
        else if (round % 3 == 1)
            ASSERT_TRUE(rig.load(round % 2 ? other : path));
        else
            ASSERT_TRUE(rig.slices(fourBeatText(44100.0)));
        zel::test::NoAllocationScope scope("slice player audio thread");
        rig.part->midiEvent(sequence, 0, 0);
        for (int k = 0; k < 200; ++k) {
            if (k % 40 == 0)
                rig.record(48 + k % 5, 100, true);
            if (k % 50 == 0)
                rig.record(49, 100, false, 0, nullptr);
            rig.render();
        }
        // Controller 123 (all notes off) ends the round's notes before the next change.
        rig.midi(0xB0, 123, 0);
        rig.render();
    }
    EXPECT_GE(rig.player->slices().count(), 4);
}

TEST(SlicePlayerRealtime, EditsAndLoadsFromAnotherThreadDuringTheSequence)
{
    // An editor thread cycles split, merge, load, crop, new text and rename while the main thread
    // renders 3000 blocks of 128 frames, with a record every 7th block.
    SlicePlayerRig rig(44100.0f, 128);
    const std::string path = rig.loadLoop();
    ASSERT_FALSE(path.empty());
    const std::string other = instrumentrig::writeFloatWav(rig.folder, "b.wav", slicetest::fourHitLoop(44100.0));
    rig.note(46);
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        int i = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const double at = 0.1 + 0.1 * (i % 8);
            const double crop[2] = {0.05, 0.95};
            switch (i++ % 6) {
            case 0: rig.part->setProperty(45, &at, sizeof at); break;
            case 1: rig.part->setProperty(48, &at, sizeof at); break;
            case 2: rig.load(i % 4 ? other : path); break;
            case 3: rig.part->setProperty(52, crop, sizeof crop); break;
            case 4: rig.slices(fourBeatText(44100.0)); break;
            default: {
                const char* paths[2] = {path.c_str(), other.c_str()};
                // Rename takes an array of two path pointers.
                rig.part->setProperty(zel::fourCC("Q2sr"), paths, sizeof paths);
                break;
            }
            }
        }
    });
    for (int k = 0; k < 3000; ++k) {
        if (k % 7 == 0)
            rig.record(48 + k % 6, 100, true);
        rig.render();
    }
    stop.store(true, std::memory_order_release);
    editor.join();
    // The sequence must still be running after all the edits. Releasing key 46 and rendering 44100
    // frames must leave no voice.
    EXPECT_TRUE(rig.player->sequenceRunning());
    rig.off(46);
    rig.collect(44100);
    EXPECT_EQ(rig.player->voiceCount(), 0);
}

} // namespace

} // namespace sliceplayer_input_test
