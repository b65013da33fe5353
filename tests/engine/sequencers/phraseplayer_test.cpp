/*
 * Drives a hosted PhrasePlayer part through a harness running at 44100 Hz and 120 bpm, so one beat
 * is 22050 frames and a four-beat bar is 88200; the expected frames below follow from these
 * numbers. Each test builds a Player, loads phrase files into its slots through setProperty,
 * queues or sends keys and runs blocks, then reads back the records the harness received. The
 * checks cover the parameter table, how files become phrases, key transposition and latch, tempo
 * changes, bad input, saved patch state, files read from the user data folder, allocation during
 * processing and phrases replaced from another thread.
 */
#include "AllocationCounter.h"
#include "PhrasePlayer.h"
#include "PlayerFixtures.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace phraseplayer_test {

using namespace playerfixtures;
namespace PP = Zel::Q2::PhrasePlayerParameters;

namespace {

using Notes = std::vector<std::pair<int64_t, int32_t>>;

// Key 40 on each beat of one bar, half a beat long.
Bytes fourBeats()
{
    // Each beat b gets an on at b and an off at b + 0.5, so the last event sits at 3.5 and the
    // phrase is one 4-beat bar long.
    std::vector<Timed> m;
    for (int b = 0; b < 4; ++b) {
        m.push_back({double(b), 0x90, 40, 100});
        m.push_back({b + 0.5, 0x80, 40, 0});
    }
    return phraseFile(m);
}

// The constructor throws when no part named PhrasePlayer can be hosted, so every test can use part
// without checking it for null.
struct Player {
    Harness h{44100.0f, 120.0};
    PhrasePlayer* part = nullptr;
    Player()
    {
        part = static_cast<PhrasePlayer*>(hostPart(h, "PhrasePlayer"));
        if (!part)
            throw std::runtime_error("no PhrasePlayer");
    }
    // Slot p (0 to 11) is property Phrase1 + p; every call expects the file to be accepted, the
    // truncated prefixes in BadInputIsRefusedOrIgnored included.
    void phrase(int p, const Bytes& file)
    {
        EXPECT_TRUE(part->setProperty(uint32_t(PP::Phrase1 + p), file.data(), uint32_t(file.size())));
    }
};

} // namespace

TEST(PhrasePlayer, TableOfParameters)
{
    Player p;
    // The larger count adds the 24 phrase and name slots, indices 5 to 28, to the 5 plain
    // parameters.
    EXPECT_EQ(p.part->getNumParameters(true), 29);
    EXPECT_EQ(p.part->getNumParameters(false), 5);
    struct Row {
        int index;
        const char* id;
        const char* label;
        float def;
        const char* text; // value text of the default, or the options
    };
    const Row rows[] = {
        {0, "Latch", "Latch On/Off", 0.0f, nullptr},
        {1, "CurPhrase", "Current Phrase", 0.0f, "0"},
        {2, "Polyphonic", "Polyphonic On/Off", 1.0f, nullptr},
        {3, "SwingDepth", "Swing", 0.0f, "0 %"},
        {4, "SwingMode", "Swing Mode", 0.0f, "1/32|1/16/|1/8|1/4"},
        {5, "Phrase1", "Phrase 1", 0.0f, nullptr},
        {16, "Phrase12", "Phrase 12", 0.0f, nullptr},
        {17, "PhraseName1", "PhraseName 1", 0.0f, nullptr},
        {28, "PhraseName12", "PhraseName 12", 0.0f, nullptr},
    };
    for (const Row& r : rows) {
        const qxParameterDescriptor* d = p.part->getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->label, r.label);
        EXPECT_EQ(d->kind, 0);
        EXPECT_EQ(d->flags, 0);
        EXPECT_FLOAT_EQ(d->defaultValue, r.def);
        // Only the five plain parameters have a type; the rows from index 5 on carry no text, so
        // the continue below keeps a null d->type from being dereferenced.
        EXPECT_EQ(d->type == nullptr, r.index >= 5) << r.id;
        if (!r.text)
            continue;
        int32_t n = 0;
        // A type with a string list is checked as its options joined by '|'; otherwise the
        // default's value text is compared by prefix, e.g. SwingDepth at 0 must begin with "0 %".
        if (const char* const* s = d->type->getStrings(&n); s && n > 0) {
            std::string joined;
            for (int32_t i = 0; i < n; ++i)
                joined += (i ? "|" : "") + std::string(s[i]);
            EXPECT_EQ(joined, r.text);
        } else {
            char text[32];
            d->type->getValueAndUnitText(text, sizeof text, r.def);
            EXPECT_EQ(std::string(text).substr(0, std::strlen(r.text)), r.text) << r.id;
        }
    }
    // A normalized 1.0 selects index 12, one past the twelve phrases, which
    // BadInputIsRefusedOrIgnored uses to pick a phrase that holds nothing.
    EXPECT_EQ(p.part->getParameterDescriptor(1)->type->getIndex(1.0f), 12);
}

TEST(PhrasePlayer, FileConversion)
{
    struct Case {
        double last;
        float length;
    };
    // The length is a whole number of 4-beat bars ending after the last event: an off at 3.5 fits
    // in 4, one exactly at 4.0 needs a second bar and gives 8, and one at 0 still gets one bar.
    for (const Case c : {Case{3.5, 4.0f}, Case{4.0, 8.0f}, Case{0.0, 4.0f}}) {
        Player p;
        p.phrase(0, phraseFile({{0.0, 0x90, 40, 100}, {c.last, 0x80, 40, 0}}));
        p.h.block(1);
        EXPECT_FLOAT_EQ(p.part->phraseLength(0), c.length) << "last event at " << c.last;
    }
    Player p; // bends, a controller and a system message that is dropped
    p.phrase(3, phraseFile({{0.0, 0xE0, 0x7F, 0x7F}, {0.1, 0xE3, 0, 0}, {0.2, 0xE0, 0, 0x40}, {0.3, 0xE0, 0x01, 0x7F},
                            {0.4, 0xB0, 7, 99}, {0.5, 0xA0, 1, 1}}));
    p.h.block(1);
    // Bends are read from slot 3 in order: 0x7F/0x7F is 16383 and gives 1, zeros on channel 3 give
    // -1, LSB 0 with MSB 0x40 is the centre 8192 and gives 0, and 0x01/0x7F is 16257.
    EXPECT_FLOAT_EQ(p.part->bendOf(3, 0), 1.0f);
    EXPECT_FLOAT_EQ(p.part->bendOf(3, 1), -1.0f);
    EXPECT_FLOAT_EQ(p.part->bendOf(3, 2), 0.0f);
    EXPECT_FLOAT_EQ(p.part->bendOf(3, 3), 1.0f) << "above 16256 clamps to 1";
    // Above the centre the scale is 8064 wide (16256 - 8192), so 8192 + 4032 is half of it; below
    // it the scale is 8192 wide, so 4096 gives -0.5.
    EXPECT_FLOAT_EQ(Zel::Q2::PhraseFiles::bendValue(8192 + 4032), 0.5f);
    EXPECT_FLOAT_EQ(Zel::Q2::PhraseFiles::bendValue(4096), -0.5f);
}

TEST(PhrasePlayer, KeysTransposeThePhrase)
{
    struct Case {
        bool polyphonic;
        Notes first; // note records at frame 0
    };
    // Key 36 plays the phrase as written and any other key shifts it by its distance from 36, so
    // 43 turns 40 into 47; with polyphony off only 43, the later of the two keys, sounds.
    for (const Case& c : {Case{true, {{0, 40}, {0, 47}}}, Case{false, {{0, 47}}}}) {
        Player p;
        p.part->setParameter(PP::Polyphonic, c.polyphonic ? 1.0f : 0.0f);
        p.phrase(0, fourBeats());
        p.h.at(midi(0, 0x90, 36, 100));
        p.h.at(midi(0, 0x90, 43, 100));
        p.h.run(100, 64);
        Notes notes = of(received(p.h), 0x10);
        std::sort(notes.begin(), notes.end());
        EXPECT_EQ(notes, c.first) << "polyphonic " << c.polyphonic;
    }
}

TEST(PhrasePlayer, ASecondKeyRestartsEarlyAndJoinsLater)
{
    {
        Player p;
        p.phrase(0, fourBeats());
        p.h.at(midi(0, 0x90, 36, 100));
        // A second key this soon after the first restarts the phrase at the second key's frame
        // with both keys, so the next beat falls at 1000 + 22050 = 23050.
        p.h.at(midi(1000, 0x90, 43, 100)); // 0.045 beat
        p.h.run(30000, 64);
        const Notes expected = {{0, 40}, {1000, 40}, {1000, 47}, {23050, 40}, {23050, 47}};
        Notes notes = of(received(p.h), 0x10);
        std::sort(notes.begin(), notes.end());
        EXPECT_EQ(notes, expected);
    }
    {
        Player p;
        p.phrase(0, fourBeats());
        p.h.at(midi(0, 0x90, 36, 100));
        // At 2000 frames the phrase is not restarted: 43 first sounds together with the second
        // beat at 22050.
        p.h.at(midi(2000, 0x90, 43, 100));
        p.h.run(30000, 64);
        const Notes expected = {{0, 40}, {22050, 40}, {22050, 47}};
        Notes notes = of(received(p.h), 0x10);
        std::sort(notes.begin(), notes.end());
        EXPECT_EQ(notes, expected);
    }
}

TEST(PhrasePlayer, ReleasingOneKeyEndsOnlyItsNotes)
{
    Player p;
    p.phrase(0, phraseFile({{0.0, 0x90, 40, 100}, {2.0, 0x80, 40, 0}}));
    p.h.at(midi(0, 0x90, 36, 100));
    p.h.at(midi(0, 0x90, 43, 100));
    // Releasing 43 half a beat in ends its 47 at once, while 36's 40 runs on to its off at beat 2,
    // frame 44100.
    p.h.at(midi(11025, 0x80, 43, 0));
    p.h.run(60000, 64);
    const Received r = received(p.h);
    const Notes offs = {{11025, 47}, {44100, 40}};
    EXPECT_EQ(of(r, 0x80), offs);
}

TEST(PhrasePlayer, LatchKeepsTheLoopReleaseStopsItOtherwise)
{
    for (bool latched : {false, true}) {
        Player p;
        p.part->setParameter(PP::Latch, latched ? 1.0f : 0.0f);
        p.phrase(0, fourBeats());
        p.h.at(midi(0, 0x90, 36, 100));
        p.h.at(midi(30000, 0x80, 36, 0));
        p.h.run(100000, 64);
        const Received r = received(p.h);
        // Released at 30000, only beats 0 and 1 (frames 0 and 22050) have started; latched, the
        // loop goes on through beat 4 at 88200, which gives 5 within 100000 frames.
        EXPECT_EQ(of(r, 0x10).size(), latched ? 5u : 2u) << "latched " << latched;
        EXPECT_EQ(p.part->isRunning(), latched);
        if (!latched) {
            // The release stops the loop with controller 123, all notes off, sent at the release
            // frame.
            EXPECT_EQ(of(r, 0xB0), (Notes{{30000, 0x7B}}));
        }
    }
}

// Key 36 at frame 0; 60 bpm from frame 30000; a host jump at 50000 moves nothing.
static Received loopRun(int32_t blockSize)
{
    Player p;
    p.phrase(0, fourBeats());
    p.h.at(midi(0, 0x90, 36, 100));
    p.h.at({HostEvent::Tempo, 30000, 60.0});
    p.h.at({HostEvent::Jump, 50000, 10.0});
    p.h.run(150000, blockSize);
    return received(p.h);
}

TEST(PhrasePlayer, LoopsFollowTempoNotPositionWhateverTheBlockSize)
{
    const Received reference = loopRun(1000);
    // At 30000 the phrase is 30000 / 22050 = 1.3605 beats in; the remaining 0.6395 beat at 60 bpm
    // (44100 frames a beat) takes 28200 frames, so beat 2 falls at 58200 and the later beats every
    // 44100; the jump at 50000 moves none of them.
    const Notes expected = {{0, 40}, {22050, 40}, {58200, 40}, {102300, 40}, {146400, 40}};
    EXPECT_EQ(of(reference, 0x10), expected);
    // Blocks of 1 and 64 frames must give exactly the records of blocks of 1000, so the timing of
    // events may not depend on where blocks split.
    for (int32_t blockSize : {1, 64})
        EXPECT_EQ(loopRun(blockSize), reference) << "blocks of " << blockSize;
}

TEST(PhrasePlayer, BadInputIsRefusedOrIgnored)
{
    Player p;
    const Bytes file = fourBeats();
    const uint8_t on[3] = {0x90, 36, 100}, off[3] = {0x80, 36, 0};
    // Each prefix of the file, from empty to whole, is loaded and played for 600 frames; the loop
    // ends with the whole file in slot 0.
    for (size_t n = 0; n <= file.size(); ++n) {
        p.phrase(0, Bytes(file.begin(), file.begin() + ptrdiff_t(n)));
        p.h.instance->midiEvent(on, 0, 0);
        p.h.block(300);
        p.h.instance->midiEvent(off, 0, 0);
        p.h.block(300);
    }
    // Clearing the recorded steps leaves only what follows for the checks below.
    p.h.state.steps.clear();
    p.part->setParameter(PP::CurPhrase, 1.0f); // 12: no phrase
    p.h.instance->midiEvent(on, 0, 0);
    for (int i = 0; i < 100; ++i)
        p.h.block(500);
    EXPECT_TRUE(of(received(p.h), 0x10).empty());
    EXPECT_FALSE(p.part->isRunning());
    p.h.instance->midiEvent(off, 0, 0);
    p.part->setParameter(PP::CurPhrase, std::nanf("")); // phrase 1
    p.h.instance->midiEvent(on, 0, 0);
    for (int i = 0; i < 100; ++i)
        p.h.block(500);
    // 100 blocks of 500 are 50000 frames, enough for beats at 0, 22050 and 44100 only; nothing was
    // sent while index 12 was selected, so all three come from this key.
    EXPECT_EQ(of(received(p.h), 0x10).size(), 3u) << "the whole file plays";

    const std::string ok(125, 'n');
    const std::string tooLong(126, 'n');
    // The size counts the terminator: 125 characters and a terminator are taken, 126 are refused,
    // here for the twelfth name slot.
    EXPECT_TRUE(p.part->setProperty(PP::PhraseName1, ok.c_str(), uint32_t(ok.size() + 1)));
    EXPECT_FALSE(p.part->setProperty(PP::PhraseName1 + 11, tooLong.c_str(), uint32_t(tooLong.size() + 1)));
    int32_t size = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(p.part->getProperty(PP::PhraseName1, &size))), ok);
    // Id 29 is one past PhraseName12 at 28, so both set and get refuse it.
    EXPECT_FALSE(p.part->setProperty(29, "x", 2));
    EXPECT_EQ(p.part->getProperty(29, &size), nullptr);
}

TEST(PhrasePlayer, PatchXmlKeepsValuesFilesAndNames)
{
    Player p;
    p.part->setParameter(PP::Latch, 1.0f);
    // 3/12 is a normalized value; the copy must report it back unchanged, like the other four
    // plain parameters.
    p.part->setParameter(PP::CurPhrase, 3.0f / 12.0f);
    p.part->setParameter(PP::Polyphonic, 0.0f);
    p.part->setParameter(PP::SwingDepth, 0.5f);
    p.part->setParameter(PP::SwingMode, 1.0f);
    const Bytes file = fourBeats();
    p.phrase(11, file);
    EXPECT_TRUE(p.part->setProperty(PP::PhraseName1 + 2, "Walk", 5));
    int32_t length = 0;
    // getState serializes the patch and createPatch builds a new one from those bytes; the test
    // deletes the copy itself at the end.
    const char* state = p.h.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    Q2Patch* copy = p.h.instance->createPatch(state, uint32_t(length));
    ASSERT_NE(copy, nullptr);
    qxDSP* part = copy->getPart(0);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(part->getParameter(i), p.part->getParameter(i)) << i;
    int32_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(part->getProperty(PP::Phrase1 + 11, &size));
    ASSERT_EQ(size, int32_t(file.size()));
    EXPECT_EQ(Bytes(bytes, bytes + size), file);
    EXPECT_STREQ(static_cast<const char*>(part->getProperty(PP::PhraseName1 + 2, &size)), "Walk");
    delete copy;
}

TEST(PhrasePlayer, ConstructionLoadsNumberedFilesFromTheUserFolder)
{
    // A Phrases/PhrasePlayer folder under XDG_DATA_HOME is read while the part is constructed; the
    // variable is set only around that construction.
    const std::string root = ::testing::TempDir() + "phraseplayer_xdg";
    const std::string folder = root + "/Phrases/PhrasePlayer";
    std::filesystem::create_directories(folder);
    const Bytes file = fourBeats();
    {
        std::ofstream out(folder + "/2.mid", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    Player p;
    ::unsetenv("XDG_DATA_HOME");
    int32_t size = 0;
    // 2.mid lands in slot index 2 (Phrase1 + 2), the third phrase, while slot 0 stays empty and
    // returns null.
    EXPECT_NE(p.part->getProperty(PP::Phrase1 + 2, &size), nullptr);
    EXPECT_EQ(size, int32_t(file.size()));
    EXPECT_EQ(p.part->getProperty(PP::Phrase1, &size), nullptr);
    std::filesystem::remove_all(root);
}

TEST(PhrasePlayer, AudioThreadAllocatesNothing)
{
    Player p;
    p.phrase(0, phraseFile({{0.0, 0x90, 40, 100}, {0.25, 0xB0, 1, 64}, {0.5, 0xE0, 0, 0x60}, {0.75, 0x80, 40, 0}}));
    // One frame is processed before the scope opens, so only the keys, the bend and the blocks
    // below are checked for allocations.
    p.h.block(1);
    const uint8_t on[3] = {0x90, 36, 100}, on2[3] = {0x90, 43, 90}, off[3] = {0x80, 43, 0}, bend[3] = {0xE0, 0, 0x50};
    zel::test::NoAllocationScope scope("PhrasePlayer");
    p.h.instance->midiEvent(on, 0, 0);
    p.h.instance->midiEvent(on2, 0, 0);
    p.h.instance->midiEvent(bend, 0, 0);
    for (int i = 0; i < 200; ++i)
        p.h.block(512);
    p.h.instance->midiEvent(off, 0, 0);
    // Selecting a phrase while the scope is open must not allocate either.
    p.part->setParameter(PP::CurPhrase, 0.0f);
    for (int i = 0; i < 200; ++i)
        p.h.block(64);
}

TEST(PhrasePlayer, PhrasesSetWhilePlaying)
{
    Player p;
    p.phrase(0, fourBeats());
    p.h.block(1);
    const uint8_t on[3] = {0x90, 36, 100};
    p.h.instance->midiEvent(on, 0, 0);
    std::atomic<bool> done{false};
    // The setter swaps slot 0 between two files 300 times while the loop below processes blocks,
    // so loading races with playback.
    std::thread setter([&] {
        const Bytes a = fourBeats();
        const Bytes b = phraseFile({{0.0, 0x90, 45, 100}, {0.25, 0x80, 45, 0}});
        for (int i = 0; i < 300; ++i) {
            const Bytes& f = i % 2 ? a : b;
            p.part->setProperty(PP::Phrase1, f.data(), uint32_t(f.size()));
            std::this_thread::yield();
        }
        done = true;
    });
    int blocks = 0;
    // At least 200 blocks run, and blocks keep running for as long as the setter works.
    while (!done || blocks < 200) {
        p.h.block(256);
        ++blocks;
    }
    setter.join();
    EXPECT_GT(of(received(p.h), 0x10).size(), 0u);
}

// Played from key 10, key 24 of the phrase falls below 0: that event sends
// nothing, and the three in-range notes still come on every pass.
TEST(PhrasePlayer, AnEventTransposedOutOfRangeDoesNotEndTheLoop)
{
    Player p;
    p.phrase(0, phraseFile({{0.0, 0x90, 24, 100}, {0.5, 0x80, 24, 0},
                            {1.0, 0x90, 40, 100}, {1.5, 0x80, 40, 0},
                            {2.0, 0x90, 40, 100}, {2.5, 0x80, 40, 0},
                            {3.0, 0x90, 40, 100}, {3.5, 0x80, 40, 0}}));
    p.h.at(midi(0, 0x90, 10, 100));
    // The shift is 10 - 36 = -26, so 24 would become -2 and 40 becomes 14; each 88200-frame pass
    // puts 14 at 22050, 44100 and 66150 frames into the pass.
    p.h.run(3 * 88200, 64);
    Notes expected;
    for (int64_t pass = 0; pass < 3; ++pass)
        for (int64_t beat = 1; beat <= 3; ++beat)
            expected.push_back({pass * 88200 + beat * 22050, 14});
    EXPECT_EQ(of(received(p.h), 0x10), expected);
    EXPECT_TRUE(p.part->isRunning());
}

// Latch turned off while its key is still held: the held key plays on, and
// a key pressed later joins.
TEST(PhrasePlayer, LatchTurnedOffWhileAKeyIsHeldKeepsPlaying)
{
    Player p;
    p.part->setParameter(PP::Latch, 1.0f);
    p.phrase(0, fourBeats());
    p.h.at(midi(0, 0x90, 36, 100));
    p.h.run(30000, 64);
    // Latch goes off with 36 still held; its release is never sent.
    p.part->setParameter(PP::Latch, 0.0f);
    p.h.at(midi(100000, 0x90, 43, 100));
    p.h.run(140000, 64);
    Notes late;
    for (const auto& n : of(received(p.h), 0x10))
        if (n.first >= 100000)
            late.push_back(n);
    std::sort(late.begin(), late.end());
    // 43 joins at the first event queued after it (beat 5 was queued at the off before it).
    const Notes expected = {{110250, 40}, {132300, 40}, {132300, 47}};
    EXPECT_EQ(late, expected);
    EXPECT_TRUE(p.part->isRunning());
}

} // namespace phraseplayer_test
