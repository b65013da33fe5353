// Playback of the phrase sequencer in the harness: 8000 Hz, 120 beats per
// minute, 4000 frames per quarter.
#include "PhraseSeqRig.h"

#include "AllocationCounter.h"
#include "DebugCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace polyphraseseq_play_test {

using namespace phraserig;
namespace PP = Zel::Q2::PolyPhraseSeqParameters;

namespace {

constexpr int64_t kQuarter = 4000;

// Keeps the message order, so the result can be compared with an ordered list of keys.
std::vector<int32_t> keysOf(const std::vector<Message>& messages)
{
    std::vector<int32_t> keys;
    for (const Message& m : messages)
        keys.push_back(m.key);
    return keys;
}

// A normalised value for option i of a list of n options.
float option(int32_t i, int32_t n) { return float(i) / float(n - 1); }

// Phrase 0 as built, triggered by key 36: a note each quarter with keys rising by 3 from 48,
// velocity 88 and status 0x60, looping after 8 quarters.
TEST(PolyPhraseSeqPlay, DefaultPhraseOnKey36PlaysEightNotesWithTheirNoteOffs)
{
    Rig rig;
    rig.key(0, 36);
    rig.run(9 * kQuarter, 64);
    const std::vector<Message> notes = rig.notes();
    ASSERT_GE(notes.size(), 9u);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(notes[size_t(i)], (Message{i * kQuarter, 0x60, 48 + 3 * i, 88})) << i;
    EXPECT_EQ(notes[8], (Message{8 * kQuarter, 0x60, 48, 88})) << "the loop turns at 8";
    // Each note of 2 quarters ends 5 frames early; the last is cut at the loop end.
    std::vector<Message> offs;
    // Only note-offs off the quarter grid are kept, so offs that land exactly on a quarter, such
    // as the cut at the loop end, are left out.
    for (const Message& m : rig.received(0x80))
        if (m.frame % kQuarter != 0)
            offs.push_back(m);
    ASSERT_GE(offs.size(), 7u);
    // For i = 0 the note at frame 0 lasts two quarters and ends at 8000 - 5 = 7995.
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(offs[size_t(i)], (Message{(i + 2) * kQuarter - 5, 0x80, 48 + 3 * i, 0})) << i;
}

TEST(PolyPhraseSeqPlay, SequencedNoteRecordCarriesKeyVelocityAndParameters)
{
    Rig rig;
    PhraseRecord r = makePhrase({{0.0f, 1.0f, 12}});
    r.notes[0].param1 = 0.25f;
    r.notes[0].param2 = 0.75f;
    r.notes[0].param3 = 0.5f;
    ASSERT_TRUE(loadPhrase(rig.seq(), 0, r));
    rig.key(64, 36);
    rig.run(128, 64);
    ASSERT_EQ(rig.notes().size(), 1u);
    // The 48 bytes of the last note record the sequencer sent, read at fixed byte offsets below.
    const std::array<uint8_t, 48>& b = rig.state.lastNoteRecord;
    // memcpy reads a float from any byte offset, whatever the buffer's alignment.
    auto f = [&](int32_t at) {
        float v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    EXPECT_EQ(b[0], 0x60);
    // 60 is the phrase's key 12 played through trigger key 36.
    EXPECT_EQ(b[1], 60);
    EXPECT_EQ(b[2], 88);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(f(12), 1.0f);
    EXPECT_EQ(f(32), 0.25f);
    EXPECT_EQ(f(36), 0.75f);
    EXPECT_EQ(f(40), 0.5f);
    // The key comes at frame 64, so the note due at 0 is 64 / 4000 = 0.016 quarters late, stored
    // as a negative value.
    EXPECT_FLOAT_EQ(f(44), -0.016f) << "started 64 frames into the bar: the note at 0 is late";
    for (const int32_t at : {4, 8, 16, 20, 24, 28})
        EXPECT_EQ(f(at), 0.0f) << at;
}

TEST(PolyPhraseSeqPlay, AnyBlockSizeGivesTheSameMessagesThroughTempoJumpAndLoop)
{
    std::vector<Message> reference;
    // The same timeline at 1, 64 and 1000 frames a block; the first run is the reference and the
    // others must match it exactly, so block edges must move no message.
    for (const int32_t blockSize : {1, 64, 1000}) {
        Rig rig;
        rig.key(0, 36);
        // Frame 12017 falls inside a block for sizes 64 and 1000, so the tempo change must be
        // applied mid-block.
        rig.at({HostEvent::Tempo, 3 * kQuarter + 17, 150.0});
        rig.at({HostEvent::Jump, 7 * kQuarter, 1.5});
        rig.at({HostEvent::Jump, 10 * kQuarter + 5, 0.0}); // a host loop back to its start
        rig.run(16 * kQuarter, blockSize);
        const std::vector<Message> got = rig.received();
        // More than 20 messages shows the phrase really played before the runs are compared.
        ASSERT_GT(got.size(), 20u);
        if (reference.empty())
            reference = got;
        else
            EXPECT_EQ(got, reference) << "block size " << blockSize;
    }
}

TEST(PolyPhraseSeqPlay, KeysBelowTheTriggerZoneAreSwallowedBothWays)
{
    Rig rig;
    // A note-on, its note-off sent as velocity 0, and a lower key: none of them may reach the
    // output.
    rig.key(0, 35);
    rig.key(100, 35, 0);
    rig.key(200, 20);
    rig.run(2 * kQuarter, 64);
    EXPECT_TRUE(rig.received().empty());
}

TEST(PolyPhraseSeqPlay, PlayNotesPassesKeysFrom48WhileLowerKeysTrigger)
{
    Rig rig;
    // NoteRange 1.0 is the last of its 3 options.
    rig.seq().setParameter(PP::NoteRange, 1.0f);
    rig.key(0, 60);
    rig.key(10, 60, 0);
    rig.run(100, 64);
    std::vector<Message> got = rig.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Message{0, 0x10, 60, 100})) << "the instance's note record, unchanged";
    EXPECT_EQ(got[1].status, 0x80);
    EXPECT_TRUE(rig.notes().empty()) << "no phrase started";
    // Key 36 arrives at frame 4000, and by frame 8010 only the notes at quarters 1 and 2 have
    // started: 48 + 3 = 51 and 54.
    rig.key(kQuarter, 36);
    rig.run(2 * kQuarter + 10, 64);
    EXPECT_EQ(keysOf(rig.notes()), (std::vector<int32_t>{51, 54})) << "synced to the bar: from quarter 1";
}

TEST(PolyPhraseSeqPlay, TransposePhraseKeysShiftFromKey60)
{
    struct Row {
        uint8_t key;
        int32_t firstNote;
    };
    // Each semitone away from key 60 moves the phrase by one semitone: 61 gives 49, and 48 and 72
    // move it an octave down and up.
    for (const Row row : {Row{60, 48}, Row{61, 49}, Row{48, 36}, Row{72, 60}}) {
        Rig rig;
        rig.key(0, row.key);
        rig.run(10, 64);
        ASSERT_FALSE(rig.notes().empty()) << int(row.key);
        EXPECT_EQ(rig.notes()[0].key, row.firstNote) << int(row.key);
        // After idle, property 83 must return a 16-byte block.
        rig.seq().idle();
        int32_t size = 0;
        EXPECT_NE(rig.seq().getProperty(83, &size), nullptr);
        EXPECT_EQ(size, 16);
    }
}

TEST(PolyPhraseSeqPlay, SpeedScalesTheDistanceBetweenNotes)
{
    struct Row {
        int32_t option;
        int64_t frames; // from the first note to the second
    };
    // Speed options of 5: 2 keeps one quarter between notes, 4 makes it four quarters, 0 a
    // sixteenth (1000 frames) and 1 an eighth.
    for (const Row row : {Row{2, kQuarter}, Row{4, 4 * kQuarter}, Row{0, kQuarter / 4}, Row{1, kQuarter / 2}}) {
        Rig rig;
        rig.seq().setParameter(PP::Speed, option(row.option, 5));
        rig.key(0, 36);
        rig.run(5 * kQuarter, 64);
        const std::vector<Message> notes = rig.notes();
        ASSERT_GE(notes.size(), 2u) << row.option;
        EXPECT_EQ(notes[1].frame - notes[0].frame, row.frames) << row.option;
    }
}

TEST(PolyPhraseSeqPlay, SyncBarStartsInsideTheLoopAndOffStartsAtTheLoopStart)
{
    for (const int32_t sync : {0, 3}) {
        Rig rig;
        // Option 0 of Sync is bar sync, option 3 plays from the loop start; both start from a host
        // jumped to 2.5 quarters.
        rig.seq().setParameter(PP::Sync, option(sync, 4));
        rig.at({HostEvent::Jump, 0, 2.5});
        rig.key(kQuarter, 36); // the host is at 3.5 quarters
        rig.run(4 * kQuarter, 64);
        const std::vector<Message> notes = rig.notes();
        ASSERT_FALSE(notes.empty());
        // With bar sync the phrase follows the host at 3.5 quarters, so the next note is note 4 at
        // quarter 4, half a quarter later: frame 4000 + 2000.
        if (sync == 0)
            EXPECT_EQ(notes[0], (Message{kQuarter + kQuarter / 2, 0x60, 48 + 3 * 4, 88})) << "note 4 at 4.0";
        else
            EXPECT_EQ(notes[0], (Message{kQuarter, 0x60, 48, 88})) << "note 0 at once";
    }
}

TEST(PolyPhraseSeqPlay, TiedNoteOfAnotherKeyEndsThePreviousTenFramesLate)
{
    Rig rig;
    ASSERT_TRUE(loadPhrase(rig.seq(), 0,
                           makePhrase({{0.0f, 1.0f, 12}, {1.0f, 1.0f, 17, PhraseNote::kTied}}, 0.0f, 4.0f)));
    rig.key(0, 36);
    rig.run(2 * kQuarter - 100, 64);
    const std::vector<Message> got = rig.received();
    // The tied note's frame carries a controller 0x53 message with value 0x80, followed by a
    // note-off and the tied note.
    const auto legato = std::find(got.begin(), got.end(), Message{kQuarter, 0xB0, 0x53, 0x80});
    ASSERT_NE(legato, got.end());
    ASSERT_NE(legato + 1, got.end());
    EXPECT_EQ(legato[1], (Message{kQuarter, 0x80, 65, 0})) << "the guard's note-off before the tied note";
    EXPECT_EQ(legato[2], (Message{kQuarter, 0x60, 65, 88}));
    // The earlier note, key 60, gets its note-off at frame 4010.
    EXPECT_NE(std::find(got.begin(), got.end(), Message{kQuarter + 10, 0x80, 60, 0}), got.end());
}

TEST(PolyPhraseSeqPlay, TransposedKeysOutsideTheMidiRangeAreSkipped)
{
    Rig rig;
    ASSERT_TRUE(loadPhrase(rig.seq(), 0, makePhrase({{0.0f, 0.5f, 79}, {1.0f, 0.5f, 78}, {2.0f, 0.5f, 0}}, 0.0f, 4.0f)));
    rig.key(0, 62); // two semitones up: 127 + 2 and 126 + 2 leave the range
    rig.run(3 * kQuarter, 64);
    // Phrase key 0 stays in range and becomes 50 under trigger key 62.
    EXPECT_EQ(keysOf(rig.notes()), (std::vector<int32_t>{50})) << "only the note that stays in range";
    // Out-of-range keys produce neither controller nor 0xE0 messages.
    EXPECT_TRUE(rig.received(0xB0).empty()) << "never taken as a controller event";
    EXPECT_TRUE(rig.received(0xE0).empty());
}

TEST(PolyPhraseSeqPlay, LongSingleNoteBendsByTheTransposeMessage)
{
    Rig rig;
    ASSERT_TRUE(loadPhrase(rig.seq(), 0, makePhrase({{0.0f, 4.0f, 12}}, 0.0f, 4.0f)));
    rig.key(0, 60);
    // Key 62 comes while the four-quarter note still sounds, so one status 32 message at frame
    // 4000 replaces a new note.
    rig.key(kQuarter, 62);
    rig.run(2 * kQuarter, 64);
    EXPECT_EQ(rig.notes().size(), 1u) << "not restarted";
    const std::vector<Message> bends = rig.received(32);
    ASSERT_EQ(bends.size(), 1u);
    EXPECT_EQ(bends[0].frame, kQuarter);
}

TEST(PolyPhraseSeqPlay, VelocityDynamicsAccentsAndHumanizeTable)
{
    struct Setting {
        int32_t index;
        float value;
    };
    struct Row {
        const char* name;
        std::vector<Setting> settings;
        std::vector<int32_t> velocities; // of the notes at quarters 0-3
    };
    const std::vector<Row> rows = {
        {"defaults", {}, {88, 88, 88, 88}},
        {"dynamics 0", {{PP::Dynamics, 0.0f}}, {63, 63, 63, 63}},
        {"velocity -100 %: held at 1/126", {{PP::VeloOffset, 0.0f}}, {1, 1, 1, 1}},
        {"velocity +100 %", {{PP::VeloOffset, 1.0f}}, {127, 127, 127, 127}},
        {"2+4", {{PP::AccentuateMode, option(4, 6)}, {PP::Accentuate, 1.0f}}, {46, 127, 46, 127}},
        {"1/4", {{PP::AccentuateMode, option(2, 6)}, {PP::Accentuate, 1.0f}}, {127, 127, 127, 127}},
        {"bar", {{PP::AccentuateMode, 0.0f}, {PP::Accentuate, 0.5f}}, {127, 60, 60, 60}},
        {"humanize 0 is exact", {{PP::HumanizeVelo, 0.0f}}, {88, 88, 88, 88}},
    };
    // Each row uses a fresh rig, so no setting carries over; the run ends 10 frames after quarter
    // 3, covering exactly four notes.
    for (const Row& row : rows) {
        Rig rig;
        for (const Setting& s : row.settings)
            rig.seq().setParameter(s.index, s.value);
        rig.key(0, 36);
        rig.run(3 * kQuarter + 10, 64);
        std::vector<int32_t> velocities;
        for (const Message& m : rig.notes())
            velocities.push_back(m.velocity);
        EXPECT_EQ(velocities, row.velocities) << row.name;
    }
}

TEST(PolyPhraseSeqPlay, HumanizeMovesVelocitiesTowardsRandomValues)
{
    Rig rig;
    rig.seq().setParameter(PP::HumanizeVelo, 1.0f);
    rig.key(0, 36);
    // Eight quarters play the eight notes at quarters 0 to 7, so more than 4 moved means at least
    // 5 of the 8 differ from 88.
    rig.run(8 * kQuarter, 64);
    int32_t moved = 0;
    for (const Message& m : rig.notes()) {
        EXPECT_GE(m.velocity, 1);
        moved += m.velocity != 88;
    }
    EXPECT_GT(moved, 4);
}

TEST(PolyPhraseSeqPlay, NoteRepeatAndMaxNoteLengthTable)
{
    struct Setting {
        int32_t index;
        float value;
    };
    struct Copy {
        float start;
        float length;
        float velocity;
    };
    struct Row {
        const char* name;
        std::vector<Setting> settings;
        std::vector<Copy> copies;
    };
    // Option 3 of 9 makes copies a quarter of a quarter apart, at 0, 0.25, 0.5 and 0.75.
    const float repeat16 = option(3, 9); // 1/4 quarter
    // In "all equal" the last copy ends at 0.75 + 0.35 = 1.1, where the original 0.1 + 1.0 ended;
    // at half depth each decrease factor f becomes 1 - (1 - f) / 2, so 2/3, 1/3 and 0 turn into
    // 5/6, 2/3 and 1/2.
    const std::vector<Row> rows = {
        {"off", {}, {{0.1f, 1.0f, 0.8f}}},
        {"all equal", {{PP::NoteRepeat, repeat16}, {PP::NoteRepeatMode, 0.0f}, {PP::NoteRepeatDepth, 1.0f}},
         {{-0.1f, 0.35f, 0.8f}, {0.25f, 0.25f, 0.8f}, {0.5f, 0.25f, 0.8f}, {0.75f, 0.35f, 0.8f}}},
        {"decrease builds from copy to copy",
         {{PP::NoteRepeat, repeat16}, {PP::NoteRepeatMode, option(1, 5)}, {PP::NoteRepeatDepth, 1.0f}},
         {{-0.1f, 0.35f, 0.8f}, {0.25f, 0.25f, 0.8f * 2 / 3}, {0.5f, 0.25f, 0.8f * 2 / 9}, {0.75f, 0.35f, 0.0f}}},
        {"decrease at half depth",
         {{PP::NoteRepeat, repeat16}, {PP::NoteRepeatMode, option(1, 5)}, {PP::NoteRepeatDepth, 0.5f}},
         {{-0.1f, 0.35f, 0.8f}, {0.25f, 0.25f, 0.8f * 5 / 6}, {0.5f, 0.25f, 0.8f * 5 / 9}, {0.75f, 0.35f, 0.8f * 5 / 18}}},
        {"increase", {{PP::NoteRepeat, repeat16}, {PP::NoteRepeatMode, option(2, 5)}, {PP::NoteRepeatDepth, 0.5f}},
         {{-0.1f, 0.35f, 0.4f}, {0.25f, 0.25f, 0.4f * 2 / 3}, {0.5f, 0.25f, 0.4f * 2 / 3 * 5 / 6}, {0.75f, 0.35f, 0.4f * 2 / 3 * 5 / 6}}},
        {"alt on", {{PP::NoteRepeat, repeat16}, {PP::NoteRepeatMode, option(3, 5)}, {PP::NoteRepeatDepth, 1.0f}},
         {{-0.1f, 0.35f, 0.16f}, {0.25f, 0.25f, 0.16f}, {0.5f, 0.25f, 0.032f}, {0.75f, 0.35f, 0.032f}}},
        {"alt off", {{PP::NoteRepeat, repeat16}, {PP::NoteRepeatMode, option(4, 5)}, {PP::NoteRepeatDepth, 1.0f}},
         {{-0.1f, 0.35f, 0.8f}, {0.25f, 0.25f, 0.16f}, {0.5f, 0.25f, 0.16f}, {0.75f, 0.35f, 0.032f}}},
        {"max note length 1/8", {{PP::MaxNoteLength, option(1, 9)}}, {{0.1f, 0.125f, 0.8f}}},
        {"repeat then cap",
         {{PP::NoteRepeat, repeat16}, {PP::NoteRepeatMode, 0.0f}, {PP::MaxNoteLength, option(2, 9)}},
         {{-0.1f, 1.0f / 6, 0.8f}, {0.25f, 1.0f / 6, 0.8f}, {0.5f, 1.0f / 6, 0.8f}, {0.75f, 1.0f / 6, 0.8f}}},
    };
    for (const Row& row : rows) {
        Rig rig;
        PhraseRecord r = makePhrase({{0.1f, 1.0f, 0}});
        // Phrase velocities are normalised, so 0.8 is the value each row's copies scale.
        r.notes[0].velocity = 0.8f;
        ASSERT_TRUE(loadPhrase(rig.seq(), 0, r));
        for (const Setting& s : row.settings)
            rig.seq().setParameter(s.index, s.value);
        // The settings are given one block before the key at frame 64, then a further 128 frames
        // are played.
        rig.run(64, 64);
        rig.key(64, 36);
        rig.run(128, 64);
        // Rows without settings read the phrase as loaded, since no note repeat or length cap is
        // applied to it.
        const PhraseRecord& p = row.settings.empty() ? rig.seq().audioPhrase(0) : rig.seq().processed();
        ASSERT_EQ(p.count, int32_t(row.copies.size())) << row.name;
        for (int32_t i = 0; i < p.count; ++i) {
            EXPECT_NEAR(p.notes[i].start, row.copies[size_t(i)].start, 1e-5) << row.name << " " << i;
            EXPECT_NEAR(p.notes[i].length, row.copies[size_t(i)].length, 1e-5) << row.name << " " << i;
            EXPECT_NEAR(p.notes[i].velocity, row.copies[size_t(i)].velocity, 1e-5) << row.name << " " << i;
        }
    }
}

TEST(PolyPhraseSeqPlay, NoteRepeatKeepsTheFirst1024NotesByStart)
{
    Rig rig;
    PhraseRecord r = makePhrase({}, 0.0f, 16.0f);
    for (int32_t i = 0; i < 16; ++i)
        r.notes[r.count++] = PhraseNote{float(i), 1.0f, i, 0.5f, 0.5f, 1.0f, 1.0f, 0};
    r.notes[15].length = 1.0f;
    ASSERT_TRUE(loadPhrase(rig.seq(), 0, r));
    // Sixteen one-quarter notes at 12 copies each give 192 copies.
    rig.seq().setParameter(PP::NoteRepeat, 0.0f); // 1/12: 12 copies a note, 192 in all
    rig.seq().setParameter(PP::NoteRepeatMode, 0.0f);
    rig.run(64, 64);
    rig.key(64, 36);
    rig.run(128, 64);
    EXPECT_EQ(rig.seq().processed().count, 192);
    for (int32_t i = 0; i < 16; ++i)
        r.notes[i].length = 16.0f - float(i); // 1 + 2 + ... 16 quarters of copies: 1632
    ASSERT_TRUE(loadPhrase(rig.seq(), 0, r));
    // The reload is picked up during playback with no new key.
    rig.run(256, 64);
    const PhraseRecord& p = rig.seq().processed();
    // Once there are more copies than fit, the result is full and sorted by start.
    ASSERT_EQ(p.count, PhraseRecord::kMaxNotes);
    for (int32_t i = 1; i < p.count; ++i)
        ASSERT_LE(p.notes[i - 1].start, p.notes[i].start);
    // Every copy left out starts no earlier than the last one kept: at
    // 1/12 steps the copies of the notes from i start at i + k / 12.
    int32_t before = 0;
    // Counts copies that start clearly before the last kept start; if copies were kept in start
    // order, that count cannot pass kMaxNotes.
    const float last = p.notes[p.count - 1].start;
    for (int32_t i = 0; i < 16; ++i)
        for (int32_t k = 0; k < 12 * (16 - i); ++k)
            before += float(i) + float(k) / 12.0f < last - 1e-4f;
    EXPECT_LE(before, PhraseRecord::kMaxNotes);
    // A last start past 6 quarters shows the kept copies come from many notes, not only the
    // earliest ones.
    EXPECT_GT(last, 6.0f) << "not only the copies of the first notes";
}

} // namespace

} // namespace polyphraseseq_play_test
