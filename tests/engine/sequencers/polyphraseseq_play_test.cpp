// Playback of the phrase sequencer in the harness: 8000 Hz, 120 beats per
// minute, 4000 frames per quarter.
#include "PhraseSeqRig.h"

#include "AllocationCounter.h"
#include "DebugCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace phraserig;
namespace PP = Zel::Q2::PolyPhraseSeqParameters;

namespace {

constexpr int64_t kQuarter = 4000;

std::vector<int32_t> keysOf(const std::vector<Message>& messages)
{
    std::vector<int32_t> keys;
    for (const Message& m : messages)
        keys.push_back(m.key);
    return keys;
}

// A normalised value for option i of a list of n options.
float option(int32_t i, int32_t n) { return float(i) / float(n - 1); }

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
    for (const Message& m : rig.received(0x80))
        if (m.frame % kQuarter != 0)
            offs.push_back(m);
    ASSERT_GE(offs.size(), 7u);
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
    const std::array<uint8_t, 48>& b = rig.state.lastNoteRecord;
    auto f = [&](int32_t at) {
        float v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    EXPECT_EQ(b[0], 0x60);
    EXPECT_EQ(b[1], 60);
    EXPECT_EQ(b[2], 88);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(f(12), 1.0f);
    EXPECT_EQ(f(32), 0.25f);
    EXPECT_EQ(f(36), 0.75f);
    EXPECT_EQ(f(40), 0.5f);
    EXPECT_FLOAT_EQ(f(44), -0.016f) << "started 64 frames into the bar: the note at 0 is late";
    for (const int32_t at : {4, 8, 16, 20, 24, 28})
        EXPECT_EQ(f(at), 0.0f) << at;
}

TEST(PolyPhraseSeqPlay, AnyBlockSizeGivesTheSameMessagesThroughTempoJumpAndLoop)
{
    std::vector<Message> reference;
    for (const int32_t blockSize : {1, 64, 1000}) {
        Rig rig;
        rig.key(0, 36);
        rig.at({HostEvent::Tempo, 3 * kQuarter + 17, 150.0});
        rig.at({HostEvent::Jump, 7 * kQuarter, 1.5});
        rig.at({HostEvent::Jump, 10 * kQuarter + 5, 0.0}); // a host loop back to its start
        rig.run(16 * kQuarter, blockSize);
        const std::vector<Message> got = rig.received();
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
    rig.key(0, 35);
    rig.key(100, 35, 0);
    rig.key(200, 20);
    rig.run(2 * kQuarter, 64);
    EXPECT_TRUE(rig.received().empty());
}

TEST(PolyPhraseSeqPlay, PlayNotesPassesKeysFrom48WhileLowerKeysTrigger)
{
    Rig rig;
    rig.seq().setParameter(PP::NoteRange, 1.0f);
    rig.key(0, 60);
    rig.key(10, 60, 0);
    rig.run(100, 64);
    std::vector<Message> got = rig.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Message{0, 0x10, 60, 100})) << "the instance's note record, unchanged";
    EXPECT_EQ(got[1].status, 0x80);
    EXPECT_TRUE(rig.notes().empty()) << "no phrase started";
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
    for (const Row row : {Row{60, 48}, Row{61, 49}, Row{48, 36}, Row{72, 60}}) {
        Rig rig;
        rig.key(0, row.key);
        rig.run(10, 64);
        ASSERT_FALSE(rig.notes().empty()) << int(row.key);
        EXPECT_EQ(rig.notes()[0].key, row.firstNote) << int(row.key);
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
        rig.seq().setParameter(PP::Sync, option(sync, 4));
        rig.at({HostEvent::Jump, 0, 2.5});
        rig.key(kQuarter, 36); // the host is at 3.5 quarters
        rig.run(4 * kQuarter, 64);
        const std::vector<Message> notes = rig.notes();
        ASSERT_FALSE(notes.empty());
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
    const auto legato = std::find(got.begin(), got.end(), Message{kQuarter, 0xB0, 0x53, 0x80});
    ASSERT_NE(legato, got.end());
    ASSERT_NE(legato + 1, got.end());
    EXPECT_EQ(legato[1], (Message{kQuarter, 0x80, 65, 0})) << "the guard's note-off before the tied note";
    EXPECT_EQ(legato[2], (Message{kQuarter, 0x60, 65, 88}));
    EXPECT_NE(std::find(got.begin(), got.end(), Message{kQuarter + 10, 0x80, 60, 0}), got.end());
}

TEST(PolyPhraseSeqPlay, LongSingleNoteBendsByTheTransposeMessage)
{
    Rig rig;
    ASSERT_TRUE(loadPhrase(rig.seq(), 0, makePhrase({{0.0f, 4.0f, 12}}, 0.0f, 4.0f)));
    rig.key(0, 60);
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
    rig.run(8 * kQuarter, 64);
    int32_t moved = 0;
    for (const Message& m : rig.notes()) {
        EXPECT_GE(m.velocity, 1);
        moved += m.velocity != 88;
    }
    EXPECT_GT(moved, 4);
}

} // namespace
