/*
 * Exercises the DrumPlayer part hosted in a 44100 Hz, 120 bpm harness. Covered are its parameter
 * table, keys that start phrases while other keys pass through, phrase length, loops that follow
 * tempo at any block size, swing, latch and release, and host stop. Further tests cover refused
 * input, patch round-trips, allocation on the audio thread and phrases replaced while playing.
 * Phrases are loaded as files through setProperty under Phrase1 plus the slot; keys 36, 37 and 38
 * start slots 0, 1 and 2 here. Output is read back as (time, kind, key) records, where 0x10
 * entries count the notes played.
 */
#include "AllocationCounter.h"
#include "DrumPlayer.h"
#include "PlayerFixtures.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace drumplayer_test {

using namespace playerfixtures;
namespace DP = Zel::Q2::DrumPlayerParameters;

namespace {

// At 120 bpm one beat is 22050 frames and half a beat is 11025, the figures the expected times
// below use.
constexpr float kRate = 44100.0f;

// Notes of key 40 on each beat of one bar, half a beat long.
Bytes fourBeats()
{
    std::vector<Timed> m;
    for (int b = 0; b < 4; ++b) {
        // Beats are doubles, so b + 0.5 puts each note-off halfway to the next beat.
        m.push_back({double(b), 0x90, 40, 100});
        m.push_back({b + 0.5, 0x80, 40, 0});
    }
    return phraseFile(m);
}

struct Drum {
    Harness h{kRate, 120.0};
    DrumPlayer* part = nullptr;
    Drum()
    {
        // A missing part throws, so a fixture failure stops the test instead of leaving part null.
        part = static_cast<DrumPlayer*>(hostPart(h, "DrumPlayer"));
        if (!part)
            throw std::runtime_error("no DrumPlayer");
    }
    // Slot p is property id Phrase1 + p, with the file's byte count as the size.
    void phrase(int p, const Bytes& file) { EXPECT_TRUE(part->setProperty(uint32_t(DP::Phrase1 + p), file.data(), uint32_t(file.size()))); }
};

} // namespace

TEST(DrumPlayer, TableOfParameters)
{
    Drum d;
    // 28 descriptors with true and 4 with false; only the first four have a value type.
    EXPECT_EQ(d.part->getNumParameters(true), 28);
    EXPECT_EQ(d.part->getNumParameters(false), 4);
    struct Row {
        int index;
        const char* id;
        const char* label;
        float def;
        const char* options;
    };
    const Row rows[] = {
        {0, "Latch", "Latch On/Off", 1.0f, nullptr},
        {1, "TriggerOctave", "Trigger Octave", 0.3f, "C-2|C-1|C0|C1|C2|C3|C4|C5|6|C7"},
        {2, "SwingDepth", "Swing", 0.0f, nullptr},
        {3, "SwingMode", "Swing Mode", 0.0f, "1/32|1/16/|1/8|1/4"},
        {4, "Phrase1", "Phrase 1", 0.0f, nullptr},
        {15, "Phrase12", "Phrase 12", 0.0f, nullptr},
        {16, "PhraseName1", "PhraseName 1", 0.0f, nullptr},
        {27, "PhraseName12", "PhraseName 12", 0.0f, nullptr},
    };
    for (const Row& r : rows) {
        const qxParameterDescriptor* d0 = d.part->getParameterDescriptor(r.index);
        ASSERT_NE(d0, nullptr);
        EXPECT_STREQ(d0->id, r.id);
        EXPECT_STREQ(d0->label, r.label);
        EXPECT_EQ(d0->kind, 0);
        EXPECT_EQ(d0->flags, 0);
        EXPECT_FLOAT_EQ(d0->defaultValue, r.def);
        // Entries from index 4 on, the phrases and their names, have no type; their indices serve
        // as property ids instead.
        EXPECT_EQ(d0->type == nullptr, r.index >= 4) << r.id;
        if (r.options) {
            int32_t n = 0;
            const char* const* s = d0->type->getStrings(&n);
            std::string joined;
            for (int32_t i = 0; i < n; ++i)
                joined += (i ? "|" : "") + std::string(s[i]);
            EXPECT_EQ(joined, r.options);
        }
    }
    char text[32];
    // Half of the swing range prints as 50 %.
    d.part->getParameterDescriptor(2)->type->getValueAndUnitText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "50 %");
}

TEST(DrumPlayer, TriggerKeyPlaysItsPhraseOtherKeysPassThrough)
{
    Drum d;
    // Key 38 starts phrase slot 2 at frame 100; key 48 starts nothing and passes through at frame
    // 200.
    d.phrase(2, phraseFile({{0.0, 0x90, 50, 90}, {0.5, 0x80, 50, 0}}));
    d.h.at(midi(100, 0x90, 38, 100));
    d.h.at(midi(200, 0x90, 48, 77));
    d.h.run(30000, 512);
    const Received r = received(d.h);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], std::make_tuple(int64_t(100), 0x10, 50));
    EXPECT_EQ(r[1], std::make_tuple(int64_t(200), 0x10, 48)) << "the engine's note record of key 48";
    // The phrase's note-off at half a beat lands 11025 frames after the trigger.
    EXPECT_EQ(r[2], std::make_tuple(int64_t(100 + 11025), 0x80, 50));
}

TEST(DrumPlayer, PhraseLengthIsWholeBarsPastTheLastEvent)
{
    struct Case {
        double last;
        float length;
    };
    // A last event at 3.9 beats fits one bar. At exactly 4.0 it opens a second bar, so the length
    // is 8, and 7.99 still fits two.
    for (const Case c : {Case{3.9, 4.0f}, Case{4.0, 8.0f}, Case{0.0, 4.0f}, Case{7.99, 8.0f}}) {
        Drum d;
        d.phrase(0, phraseFile({{0.0, 0x90, 40, 100}, {c.last, 0x80, 40, 0}}));
        d.h.block(1);
        EXPECT_FLOAT_EQ(d.part->phraseLength(0), c.length) << "last event at " << c.last;
    }
    Drum empty;
    empty.phrase(0, phraseFile({}));
    empty.h.block(1);
    // An empty phrase still reports one bar.
    EXPECT_FLOAT_EQ(empty.part->phraseLength(0), 4.0f);
}

// Key 36 at frame 0; 60 bpm from frame 30000; a host jump at 50000 moves nothing.
static Received loopRun(int32_t blockSize)
{
    Drum d;
    d.phrase(0, fourBeats());
    d.h.at(midi(0, 0x90, 36, 100));
    d.h.at({HostEvent::Tempo, 30000, 60.0});
    d.h.at({HostEvent::Jump, 50000, 10.0});
    d.h.run(150000, blockSize);
    return received(d.h);
}

TEST(DrumPlayer, LoopsFollowTempoNotPositionWhateverTheBlockSize)
{
    const Received reference = loopRun(1000);
    // At 120 bpm the second note is at 22050. The tempo drops to 60 bpm at 30000, 7950 frames
    // (0.36 beat) into that beat. The remaining 0.64 beat takes 28200 frames at 44100 per beat,
    // giving 58200, then steps of 44100 to 102300 and 146400. The jump at 50000 leaves this grid
    // as it is.
    const std::vector<std::pair<int64_t, int32_t>> expected = {{0, 40}, {22050, 40}, {58200, 40}, {102300, 40}, {146400, 40}};
    EXPECT_EQ(of(reference, 0x10), expected);
    // Blocks of 1 and 64 frames must produce exactly the same records as blocks of 1000.
    for (int32_t blockSize : {1, 64})
        EXPECT_EQ(loopRun(blockSize), reference) << "blocks of " << blockSize;
}

TEST(DrumPlayer, SwingDelaysOffbeatsOnly)
{
    Drum d;
    d.part->setParameter(DP::SwingDepth, 1.0f);
    // 2/3 of the four-option range selects option 2, "1/8".
    d.part->setParameter(DP::SwingMode, 2.0f / 3.0f); // "1/8"
    d.phrase(0, phraseFile({{0.5, 0x90, 40, 100}, {0.6, 0x80, 40, 0}, {1.0, 0x90, 41, 100}, {1.1, 0x80, 41, 0}}));
    d.h.at(midi(0, 0x90, 36, 100));
    d.h.run(30000, 64);
    const auto notes = of(received(d.h), 0x10);
    ASSERT_EQ(notes.size(), 2u);
    // The off-beat note at 0.5 beat moves a sixth of a beat later: (0.5 + 1/6) × 22050 = 14700
    // frames, allowed one frame for float rounding.
    EXPECT_NEAR(double(notes[0].first), (0.5 + 1.0 / 6.0) * 22050.0, 1.0); // float swing, truncated
    // The note on beat 1 stays at 22050.
    EXPECT_EQ(notes[1], std::make_pair(int64_t(22050), 41));
}

TEST(DrumPlayer, ReleaseStopsOnlyWithoutLatch)
{
    {
        Drum d;
        d.part->setParameter(DP::Latch, 0.0f);
        d.phrase(0, phraseFile({{0.0, 0x90, 40, 100}, {1.5, 0x80, 40, 0}, {2.0, 0x90, 41, 100}, {3.0, 0x80, 41, 0}}));
        d.h.at(midi(0, 0x90, 36, 100));
        // The release at 30000 falls inside note 40, which sounds from 0 to 1.5 beats (33075). Its
        // note-off moves to 30000, and note 41 at beat 2 never plays.
        d.h.at(midi(30000, 0x80, 36, 0));
        d.h.run(100000, 64);
        const Received r = received(d.h);
        const std::vector<std::pair<int64_t, int32_t>> offs = {{30000, 40}};
        EXPECT_EQ(of(r, 0x80), offs) << "the sounding note ends at the release";
        EXPECT_EQ(of(r, 0x10).size(), 1u);
    }
    {
        Drum d; // Latch on by default: the release changes nothing
        d.phrase(0, fourBeats());
        d.h.at(midi(0, 0x90, 36, 100));
        d.h.at(midi(30000, 0x80, 36, 0));
        d.h.run(50000, 64);
        // By frame 50000, beats 0, 1 and 2 (0, 22050, 44100) have played despite the release at
        // 30000.
        EXPECT_EQ(of(received(d.h), 0x10).size(), 3u);
        d.part->setParameter(DP::Latch, 0.0f);
        d.h.run(100000, 64);
        const Received r = received(d.h);
        // 0x7B is the all-notes-off controller, expected once at the frame where latch is turned
        // off.
        const std::vector<std::pair<int64_t, int32_t>> allOff = {{50000, 0x7B}};
        EXPECT_EQ(of(r, 0xB0), allOff) << "latch off with no key held stops all";
        EXPECT_EQ(of(r, 0x10).size(), 3u);
    }
}

TEST(DrumPlayer, HostStopEndsEveryPhrase)
{
    Drum d;
    d.phrase(0, fourBeats());
    d.phrase(1, fourBeats());
    d.h.at(midi(0, 0x90, 36, 100));
    d.h.at(midi(0, 0x90, 37, 100));
    d.h.at({HostEvent::Stop, 30000});
    d.h.run(100000, 64);
    const Received r = received(d.h);
    const std::vector<std::pair<int64_t, int32_t>> allOff = {{30000, 0x7B}};
    EXPECT_EQ(of(r, 0xB0), allOff);
    // Two notes per phrase play, at 0 and 22050, before the stop.
    EXPECT_EQ(of(r, 0x10).size(), 4u);
    EXPECT_FALSE(d.part->isPlaying(0));
    EXPECT_FALSE(d.part->isPlaying(1));
}

TEST(DrumPlayer, BadInputIsRefusedOrIgnored)
{
    Drum d;
    const Bytes file = fourBeats();
    // Every prefix of a valid file is offered, from the empty one to the whole file; none may give
    // a length over one bar.
    for (size_t n = 0; n <= file.size(); ++n) {
        d.phrase(0, Bytes(file.begin(), file.begin() + ptrdiff_t(n)));
        d.h.block(64);
        EXPECT_LE(d.part->phraseLength(0), 4.0f);
    }
    d.h.at(midi(d.h.frame, 0x90, 36, 100));
    d.h.run(d.h.frame + 50000, 64);
    // The last prefix was the whole file, so three beats fall within the next 50000 frames.
    EXPECT_EQ(of(received(d.h), 0x10).size(), 3u) << "the whole file plays";

    const std::string ok(125, 'n');
    const std::string tooLong(126, 'n');
    // 125 characters plus the terminator are accepted and 126 are refused; the size read back
    // shows a 128-byte name field.
    EXPECT_TRUE(d.part->setProperty(DP::PhraseName1, ok.c_str(), uint32_t(ok.size() + 1)));
    EXPECT_FALSE(d.part->setProperty(DP::PhraseName1, tooLong.c_str(), uint32_t(tooLong.size() + 1)));
    EXPECT_FALSE(d.part->setProperty(DP::PhraseName1, nullptr, 4));
    int32_t size = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(d.part->getProperty(DP::PhraseName1, &size))), ok);
    EXPECT_EQ(size, 128);
    // Unknown ids are refused on set and return null with size 0 on get; an unset phrase slot does
    // the same.
    EXPECT_FALSE(d.part->setProperty(99, "x", 2));
    EXPECT_EQ(d.part->getProperty(99, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(d.part->getProperty(DP::Phrase1 + 5, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(DrumPlayer, PatchXmlKeepsValuesFilesAndNames)
{
    Drum d;
    d.part->setParameter(DP::Latch, 0.0f);
    d.part->setParameter(DP::TriggerOctave, 4.0f / 9.0f);
    d.part->setParameter(DP::SwingDepth, 0.25f);
    d.part->setParameter(DP::SwingMode, 1.0f);
    const Bytes file = fourBeats();
    d.phrase(1, file);
    EXPECT_TRUE(d.part->setProperty(DP::PhraseName1 + 4, "Shuffle", 8));
    int32_t length = 0;
    const char* state = d.h.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    // The saved state is parsed into a new patch, whose part 0 must match the parameters, phrase
    // bytes and names.
    Q2Patch* copy = d.h.instance->createPatch(state, uint32_t(length));
    ASSERT_NE(copy, nullptr);
    qxDSP* part = copy->getPart(0);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(part->getParameter(i), d.part->getParameter(i)) << i;
    int32_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(part->getProperty(DP::Phrase1 + 1, &size));
    ASSERT_EQ(size, int32_t(file.size()));
    EXPECT_EQ(Bytes(bytes, bytes + size), file);
    EXPECT_STREQ(static_cast<const char*>(part->getProperty(DP::PhraseName1 + 4, &size)), "Shuffle");
    // Slot 0 was never set, so the copy holds no phrase there.
    EXPECT_EQ(part->getProperty(DP::Phrase1, &size), nullptr);
    delete copy;
}

TEST(DrumPlayer, AudioThreadAllocatesNothing)
{
    Drum d;
    d.phrase(0, fourBeats());
    d.phrase(1, fourBeats());
    // Phrases are loaded and one block runs before the scope opens, so only the MIDI events and
    // blocks below fall inside it.
    d.h.block(1);
    const uint8_t on[3] = {0x90, 36, 100}, on2[3] = {0x90, 37, 90}, off[3] = {0x80, 36, 0}, other[3] = {0x90, 60, 1};
    zel::test::NoAllocationScope scope("DrumPlayer");
    d.h.instance->midiEvent(on, 0, 0);
    d.h.instance->midiEvent(on2, 0, 0);
    // Key 60 has no phrase and takes the pass-through path inside the scope.
    d.h.instance->midiEvent(other, 0, 0);
    for (int i = 0; i < 400; ++i)
        d.h.block(512);
    // Latch off and the key-up of 36 bring the stop path inside the scope too.
    d.part->setParameter(DP::Latch, 0.0f);
    d.h.instance->midiEvent(off, 0, 0);
    d.h.block(512);
}

TEST(DrumPlayer, PhrasesSetWhilePlaying)
{
    Drum d;
    d.phrase(0, fourBeats());
    d.h.block(1);
    const uint8_t on[3] = {0x90, 36, 100};
    d.h.instance->midiEvent(on, 0, 0);
    std::atomic<bool> done{false};
    // A second thread alternates two phrase files in slot 0 three hundred times while this thread
    // keeps rendering.
    std::thread setter([&] {
        const Bytes a = fourBeats();
        const Bytes b = phraseFile({{0.0, 0x90, 45, 100}, {0.25, 0x80, 45, 0}});
        for (int i = 0; i < 300; ++i) {
            const Bytes& f = i % 2 ? a : b;
            d.part->setProperty(DP::Phrase1, f.data(), uint32_t(f.size()));
            std::this_thread::yield();
        }
        done = true;
    });
    int blocks = 0;
    // Blocks continue until the setter is done and at least 200 have run, so the two threads
    // overlap.
    while (!done || blocks < 200) {
        d.h.block(256);
        ++blocks;
    }
    setter.join();
    // Notes must still come out while the phrase keeps changing.
    EXPECT_GT(of(received(d.h), 0x10).size(), 0u);
}

} // namespace drumplayer_test
