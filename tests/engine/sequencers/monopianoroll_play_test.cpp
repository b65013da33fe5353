// Playback of the mono piano roll in the harness: starts and stops, loop
// repeats, glide, transposition and scale, groove, humanize, host jumps,
// speed, and recording.
#include "PianoRollRig.h"

#include "BaskelMasterGroove.h"
#include "DebugCapture.h"
#include "MidiPartsLibrary.h"
#include "zelLogging.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tuple>
#include <vector>

namespace monopianoroll_play_test {

using namespace pianorollrig;
using zel::fourCC;

namespace {

// An engine instance that records the properties parts send it.
class ListeningInstance : public Q2Instance {
public:
    using Q2Instance::Q2Instance;
    // Keeps each 8-byte 'scal' a part sends as a pair of 32-bit values, then lets Q2Instance
    // handle it as usual.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override
    {
        if (id == fourCC("scal") && size == 8) {
            int32_t v[2];
            std::memcpy(v, data, 8);
            scal.emplace_back(v[0], v[1]);
        }
        return Q2Instance::setProperty(id, data, size);
    }
    std::vector<std::pair<int32_t, int32_t>> scal;
};

// Factory for a Rig whose instance is a ListeningInstance.
Q2Instance* listening(qxStreamInfo* info) { return new ListeningInstance(nullptr, info); }

// Frames of the messages, of all keys when key is negative.
std::vector<int64_t> framesOf(const std::vector<Message>& messages, int32_t key = -1)
{
    std::vector<int64_t> out;
    for (const Message& m : messages)
        if (key < 0 || m.key == key)
            out.push_back(m.frame);
    return out;
}

// Note-offs sent from the queue (velocity 0) after `from`, for one key.
std::vector<int64_t> queuedOffs(const Rig& r, int32_t key)
{
    std::vector<int64_t> out;
    const auto all = r.received();
    for (size_t i = 0; i < all.size(); ++i) {
        const Message& m = all[i];
        // An 0x80 followed at the same frame by an 0x60 cuts the old note just ahead of a new one.
        // Only the key's other 0x80s count as queued offs.
        const bool beforeNote = i + 1 < all.size() && all[i + 1].status == 0x60 && all[i + 1].frame == m.frame;
        if (m.status == 0x80 && m.key == key && !beforeNote)
            out.push_back(m.frame);
    }
    return out;
}

TEST(MonoPianoRollPlay, EmptyPhrasesStartAndStopAtOnce)
{
    Rig r;
    // With no notes the phrase ends as soon as it starts: the last message is controller 123 at
    // the key's frame.
    r.key(100, 36);
    r.run(1000, 64);
    const auto all = r.received();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), (Message{100, 0xB0, 0x7B, 0})) << "all notes off";
    EXPECT_FALSE(r.roll().isRunning());
    EXPECT_TRUE(r.notes().empty());
}

TEST(MonoPianoRollPlay, OneNoteSyncOffRepeatsEveryEightBeatsEndingFiveFramesEarly)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Sync, 3, 4);
    // One note filling the 8-beat phrase sounds again at each loop, and its off is queued 5 frames
    // before the next start.
    ASSERT_TRUE(loadPhrase(roll, 0, makePhrase({{0.0f, 8.0f, 12}})));
    r.key(100, 36);
    r.run(100 + 16 * kBeat + 50, 64);
    EXPECT_EQ(framesOf(r.notes(), 60), (std::vector<int64_t>{100, 100 + 8 * kBeat, 100 + 16 * kBeat}));
    EXPECT_EQ(queuedOffs(r, 60), (std::vector<int64_t>{100 + 8 * kBeat - 5, 100 + 16 * kBeat - 5}));
    EXPECT_TRUE(roll.isRunning());
    // Velocity 0 releases key 36, and without Latch the roll has stopped by the end of the next
    // block.
    r.key(r.frame, 36, 0);
    r.run(r.frame + 64, 64);
    EXPECT_FALSE(roll.isRunning()) << "released without Latch";
}

TEST(MonoPianoRollPlay, LegatoGlideEndsTheFirstNoteTenFramesIntoTheSecond)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Sync, 3, 4);
    ASSERT_TRUE(loadPhrase(roll, 0, makePhrase({{0.0f, 1.0f, 0}, {1.0f, 1.0f, 2, PianoRollNote::kGlide}}, 4.0f)));
    r.key(0, 36);
    r.run(2 * kBeat, 64);
    std::vector<Message> around;
    for (const Message& m : r.received())
        if (m.frame >= kBeat && m.frame <= kBeat + 10)
            around.push_back(m);
    // Keys 0 and 2 play as 48 and 50. At the glide note's start a controller goes first, then 50
    // is cut and struck. 48 is released only 10 frames later, so the two overlap.
    EXPECT_EQ(around, (std::vector<Message>{{kBeat, 0xB0, 0x54, 0x80},
                                            {kBeat, 0x80, 50, 0},
                                            {kBeat, 0x60, 50, 127},
                                            {kBeat + 10, 0x80, 48, 0}}));
}

TEST(MonoPianoRollPlay, TransposePhraseAndScaleTable)
{
    const struct {
        int32_t stored;  // key of the phrase's note
        uint8_t pressed; // note-range key
        int32_t scale;   // option of "Scale"
        int32_t sent;
    } cases[] = {
        {12, 60, 0, 60}, {12, 62, 0, 62}, {12, 61, 0, 61},
        {12, 61, 1, 60}, // C# in C: down
        {12, 63, 1, 62}, // D#: down
        {13, 60, 1, 62}, // a stored C#: up
        {12, 66, 1, 65}, {12, 68, 1, 67}, {12, 70, 1, 69},
        {12, 64, 1, 64}, {12, 65, 1, 65}, // in the scale
        {0, 48, 0, 36},  {-12, 60, 0, 36}, // a key below 0 plays
    };
    // Each case sends the stored key plus 48, moved by the pressed key's distance from 60: stored
    // 0 with pressed 48 gives 0 + 48 - 12 = 36. With scale option 1 (C), a pitch pushed out of the
    // scale by the pressed key folds down (61 gives 60). A stored key outside the scale folds up
    // (13 gives 61, sent as 62).
    for (const auto& c : cases) {
        Rig r;
        MonoPianoRoll& roll = r.roll();
        option(roll, MP::Sync, 3, 4);
        option(roll, MP::NoteRange, 1, 3);
        option(roll, MP::Scale, c.scale, 25);
        ASSERT_TRUE(loadPhrase(roll, 0, makePhrase({{0.0f, 0.5f, c.stored}}, 4.0f)));
        r.key(0, c.pressed);
        r.run(kBeat, 64);
        ASSERT_EQ(r.notes().size(), 1u) << c.stored << " " << int(c.pressed);
        EXPECT_EQ(r.notes()[0].key, c.sent) << c.stored << " " << int(c.pressed) << " scale " << c.scale;
    }
}

TEST(MonoPianoRollPlay, ScaleIsAnnouncedAndTakenOverWithoutEcho)
{
    Rig r(listening);
    auto& instance = static_cast<ListeningInstance&>(*r.instance);
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Scale, 20, 25); // "am"
    EXPECT_EQ(instance.scal, (std::vector<std::pair<int32_t, int32_t>>{{1, 9}}));
    option(roll, MP::Scale, 0, 25);
    const int32_t am[2] = {1, 9};
    // A 'scal' from outside is accepted and sets the Scale option back to 20, but is not announced
    // again.
    EXPECT_TRUE(roll.setProperty(fourCC("scal"), am, 8));
    EXPECT_EQ(roll.getParameterDescriptor(MP::Scale)->type->getIndex(roll.getParameter(MP::Scale)), 20);
    EXPECT_EQ(instance.scal.size(), 1u) << "not sent back";
}

TEST(MonoPianoRollPlay, SwingGrooveHumanizeAndMutedNotes)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Sync, 3, 4);
    option(roll, MP::GrooveMode, 2, 8); // "1/16 Sw"
    roll.setParameter(MP::GrooveDepth, 1.0f);
    ASSERT_TRUE(loadPhrase(roll, 0,
                           makePhrase({{0.0f, 0.1f, 12, 0, 0.5f},
                                       {0.25f, 0.1f, 14, 0, 0.999f},
                                       {0.5f, 0.1f, 16},
                                       {1.0f, 0.5f, 17, PianoRollNote::kMuted}},
                                      4.0f)));
    r.key(0, 36);
    r.run(2 * kBeat, 64);
    // Notes at 0.25 and 0.5 beat land at frames 1000 + 333 and 2000, so a beat is 4000 frames and
    // the 1/12 beat of swing is 333 of them. Velocity 0.5 gives int(63.5) = 63, and 0.999 gives
    // 126.
    const auto n = r.notes();
    ASSERT_EQ(n.size(), 3u) << "the muted note sounds nothing";
    EXPECT_EQ(n[0], (Message{0, 0x60, 60, 63})) << "int(0.5 x 127)";
    EXPECT_EQ(n[1], (Message{1000 + 333, 0x60, 62, 126})) << "0.25 comes 1/12 beat late";
    EXPECT_EQ(n[2].frame, 2000) << "0.5 on time";
    EXPECT_TRUE(framesOf(r.offs(), 65).empty()) << "no note-off for the muted note";
}

TEST(MonoPianoRollPlay, MasterGrooveFollowsTheGroovePartOfTheInstance)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    // The groove part is created from XML in its own patch on the same instance, and the roll's
    // timing follows it.
    registerMidiModules();
    const char* xml = "<Q2Patch><Q2Part Type=\"BaskelMasterGroove\"/></Q2Patch>";
    Q2Patch* groovePatch = r.instance->createPatch(xml, uint32_t(std::strlen(xml)));
    ASSERT_NE(groovePatch, nullptr);
    r.instance->addPatch(groovePatch);
    auto* groove = dynamic_cast<BaskelMasterGroove*>(groovePatch->getPart(0));
    ASSERT_NE(groove, nullptr);
    float table[16] = {};
    table[4] = 0.2f;
    // Sixteen float cells, 64 bytes. Only cell 4 is late, and the roll's note at beat 1.0 falls on
    // it, delayed by the scaled value times a beat.
    groove->setProperty(BaskelMasterGroove::kTableId, table, 64);
    groove->setParameter(1, 1.0f); // full depth
    const float late = groove->scaled()[4];
    ASSERT_GT(late, 0.0f);
    option(roll, MP::Sync, 3, 4);
    ASSERT_TRUE(loadPhrase(roll, 0, makePhrase({{0.0f, 0.1f, 12}, {1.0f, 0.1f, 12}}, 4.0f)));
    r.key(0, 36);
    r.run(2 * kBeat, 64);
    const auto n = r.notes();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_NEAR(double(n[1].frame), double(kBeat) + double(late) * double(kBeat), 1.0) << "cell 4 of the master groove";
    roll.idle();
    int32_t size = 0;
    // After idle and 'nwgr', 'grve' answers the same 16 cells as the groove part's scaled table.
    roll.setProperty(fourCC("nwgr"), nullptr, 0);
    const auto* curve = static_cast<const float*>(roll.getProperty(fourCC("grve"), &size));
    ASSERT_EQ(size, 64);
    EXPECT_FLOAT_EQ(curve[4], late);
    EXPECT_FLOAT_EQ(curve[3], 0.0f);
}

TEST(MonoPianoRollPlay, SmallHostJumpsKeepThePositionLargerOnesRealign)
{
    // Each run latches a four-beat bar of notes and may jump at frame 1500 to its own position
    // plus jump beats.
    auto run = [](double jump) {
        Rig r;
        MonoPianoRoll& roll = r.roll();
        option(roll, MP::Sync, 0, 4); // Bar
        roll.setParameter(MP::Latch, 1.0f);
        EXPECT_TRUE(loadPhrase(roll, 0, makePhrase({{0.0f, 0.1f, 12}, {1.0f, 0.1f, 14}, {2.0f, 0.1f, 16},
                                                    {3.0f, 0.1f, 17}}, 4.0f)));
        r.key(0, 36);
        if (jump != 0.0)
            r.at({HostEvent::Jump, 1500, 1500.0 / double(kBeat) + jump});
        r.run(4 * kBeat, 64);
        return framesOf(r.notes());
    };
    const auto plain = run(0.0);
    EXPECT_EQ(plain, (std::vector<int64_t>{0, kBeat, 2 * kBeat, 3 * kBeat}));
    EXPECT_EQ(run(0.009), plain) << "0.01 beat or less keeps the position";
    EXPECT_NE(run(0.5), plain) << "half a beat re-aligns";
}

TEST(MonoPianoRollPlay, EighthNoteSpeedPlaysAtHalfSpeed)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Sync, 3, 4);
    option(roll, MP::Speed, 3, 5); // "1/8 Note"
    ASSERT_TRUE(loadPhrase(roll, 0, makePhrase({{0.0f, 0.5f, 12}, {1.0f, 0.5f, 14}}, 4.0f)));
    r.key(0, 36);
    r.run(3 * kBeat, 64);
    // At half speed the note stored at beat 1.0 sounds at beat 2.
    EXPECT_EQ(framesOf(r.notes()), (std::vector<int64_t>{0, 2 * kBeat}));
}

TEST(MonoPianoRollPlay, AnyBlockSizeGivesTheSameOutputWithTempoChangeJumpAndLoop)
{
    std::vector<Message> first;
    // Block sizes of 1, 64 and 1000 frames must give the same messages, with a tempo change, two
    // jumps, and glide, muted and swung notes in play.
    for (int32_t blockSize : {1, 64, 1000}) {
        Rig r;
        MonoPianoRoll& roll = r.roll();
        roll.setParameter(MP::Latch, 1.0f);
        option(roll, MP::GrooveMode, 2, 8);
        ASSERT_TRUE(loadPhrase(roll, 0,
                               makePhrase({{0.0f, 0.5f, 0},
                                           {0.5f, 0.5f, 3, PianoRollNote::kGlide},
                                           {1.25f, 0.75f, 7},
                                           {2.0f, 1.0f, 12, PianoRollNote::kGlide},
                                           {3.0f, 0.5f, 10, PianoRollNote::kMuted},
                                           {3.5f, 0.5f, 5}},
                                          4.0f)));
        r.key(10, 36);
        r.at({HostEvent::Tempo, 9000, 100.0});
        r.at({HostEvent::Jump, 20000, 9.0});
        r.at({HostEvent::Jump, 30000, 8.0}); // a host loop back to the bar start
        r.run(40000, blockSize);
        const auto got = r.received();
        EXPECT_GT(got.size(), 20u);
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(got, first) << "block size " << blockSize;
    }
}

// Recording at 1/16 (grid 0.25) into phrase 0, started with Latch by key 36.
struct Recording : Rig {
    // Starts phrase 0 latched with a press and release of key 36, then turns recording on at frame
    // 100 with a byte of 1 in property 72.
    explicit Recording(const PianoRollPhrase& phrase)
    {
        option(roll(), MP::Sync, 3, 4);
        roll().setParameter(MP::Latch, 1.0f);
        EXPECT_TRUE(loadPhrase(roll(), 0, phrase));
        key(0, 36);
        key(50, 36, 0);
        run(100, 64);
        const uint8_t on = 1;
        roll().setProperty(72, &on, 1);
        run(200, 64);
    }
    const PianoRollPhrase& taken()
    {
        roll().idle();
        return roll().phrase(0);
    }
};

TEST(MonoPianoRollRecord, KeysRecordOnTheGridAndReleasesRoundTheEnd)
{
    Recording r(makePhrase({{3.5f, 0.25f, 0}}, 4.0f));
    ASSERT_TRUE(r.roll().isRecording());
    // A press at 1.30 beats lands on the grid at 1.25, and a release at 1.70 ends the note at
    // 1.75, 0.5 long. Key 60 is stored as 12.
    r.key(int64_t(1.30 * kBeat), 60);
    r.key(int64_t(1.70 * kBeat), 60, 0);
    r.run(2 * kBeat, 64);
    const PianoRollPhrase& p = r.taken();
    ASSERT_EQ(p.noteCount, 2);
    EXPECT_FLOAT_EQ(p.notes[0].start, 1.25f);
    EXPECT_FLOAT_EQ(p.notes[0].length, 0.5f);
    EXPECT_EQ(p.notes[0].key, 12);
    EXPECT_EQ(p.notes[0].flags, 0);
    int32_t size = 0;
    // The new note is index 0, since the sorted phrase puts it ahead of the note at 3.5.
    EXPECT_EQ(*static_cast<const int32_t*>(r.roll().getProperty(81, &size)), 0) << "the note last recorded";
    const auto passed = r.received(0x10); // the patch's note form
    ASSERT_EQ(passed.size(), 1u) << "the played key passes through";
    EXPECT_EQ(passed[0].key, 60);
}

TEST(MonoPianoRollRecord, LegatoKeysGlideAndOverdubErasesWhatItPasses)
{
    Recording r(makePhrase({{2.0f, 0.25f, 0}, {3.5f, 0.25f, 2}}, 4.0f));
    r.key(int64_t(1.0 * kBeat), 60);
    r.key(int64_t(1.5 * kBeat), 62); // before 60 is released
    r.key(int64_t(1.75 * kBeat), 60, 0);
    r.key(int64_t(2.3 * kBeat), 62, 0);
    r.run(int64_t(4.5 * kBeat), 64); // past the wrap, which ends the recording marks
    const PianoRollPhrase& p = r.taken();
    std::vector<std::tuple<float, float, int32_t, int32_t>> got;
    for (int32_t i = 0; i < p.noteCount; ++i)
        got.emplace_back(p.notes[i].start, p.notes[i].length, p.notes[i].key, p.notes[i].flags);
    // 60 runs 1.0 to 1.5, where the legato 62 takes over with glide; 62's release at 2.3 rounds to
    // 2.25, making it 0.75 long.
    EXPECT_EQ(got, (std::vector<std::tuple<float, float, int32_t, int32_t>>{
                       {1.0f, 0.5f, 12, 0},
                       {1.5f, 0.75f, 14, PianoRollNote::kGlide},
                       {3.5f, 0.25f, 2, 0}}))
        << "the note at 2.0 was erased while a key was held";
}

TEST(MonoPianoRollRecord, AShortPhraseTransposedWhilePlayingSendsTheTransposeRecord)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Sync, 3, 4);
    option(roll, MP::NoteRange, 1, 3);
    ASSERT_TRUE(loadPhrase(roll, 0, makePhrase({{0.0f, 4.0f, 12}}, 8.0f)));
    // NoteRange option 1 makes 60 the untransposed key. 62 at frame 1000 retunes the sounding
    // 4-beat note instead of striking a new one. It sends one 0x20 message and leaves a
    // transposition of 2.
    r.key(0, 60);
    r.key(1000, 62);
    r.run(2000, 64);
    EXPECT_EQ(r.received(0x20).size(), 1u);
    EXPECT_EQ(r.notes().size(), 1u) << "the long note sounds on, retuned";
    EXPECT_EQ(roll.transposition(), 2);
}

TEST(MonoPianoRollPlay, ReleasingOneOfSeveralKeysCancelsNothing)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Sync, 3, 4);
    option(roll, MP::NoteRange, 0, 3); // Trigger Phrase
    ASSERT_TRUE(loadPhrase(roll, 0, makePhrase({{0.0f, 2.0f, 0}, {2.0f, 2.0f, 1}}, 4.0f)));
    r.key(0, 36);
    r.key(100, 48); // note index 0's MIDI key by coincidence
    r.key(200, 48, 0);
    r.run(2 * kBeat + 100, 64);
    // Releasing 48 leaves the phrase running, and its second note comes at 2 beats. The first
    // note's off, if any, comes no earlier than 5 frames before its 2-beat end.
    EXPECT_EQ(framesOf(r.notes()), (std::vector<int64_t>{0, 2 * kBeat})) << "the phrase plays on";
    EXPECT_TRUE(queuedOffs(r, 48).empty() || queuedOffs(r, 48)[0] >= 2 * kBeat - 5) << "the first note was not cut";
}

TEST(MonoPianoRollPlay, NotesBeforeTheLoopStartAndKeysOutsideMidiNeverSound)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Sync, 3, 4);
    ASSERT_TRUE(loadPhrase(roll, 0,
                           makePhrase({{0.5f, 0.25f, 12},    // before the loop start
                                       {1.0f, 0.25f, 100},   // key 148
                                       {2.0f, 0.25f, -60},   // key -12
                                       {3.0f, 0.25f, 0}},
                                      4.0f, 1.0f)));
    // With loop start 1.0, play begins there, so the note at 0.5 never sounds. Keys 100 and -60
    // give 148 and -12, outside MIDI, and are skipped. The note at 3.0 sounds at beats 2 and 5 of
    // the 3-beat loop.
    r.key(0, 36);
    r.run(6 * kBeat, 64);
    EXPECT_EQ(r.notes(), (std::vector<Message>{{2 * kBeat, 0x60, 48, 127}, {5 * kBeat, 0x60, 48, 127}}))
        << "from the loop start on, every 3 beats";
    for (const Message& m : r.offs())
        EXPECT_EQ(m.key, 48);
}

// Reads property id and checks its answered size. It copies the data only when the pointer is set
// and the size fits T exactly; otherwise a value-initialized T comes back, so ids answering size 0
// read as zero.
template <class T>
T answer(MonoPianoRoll& roll, uint32_t id, int32_t expectedSize)
{
    int32_t size = -1;
    const void* data = roll.getProperty(id, &size);
    T value{};
    EXPECT_EQ(size, expectedSize) << id;
    if (data && size == int32_t(sizeof(T)))
        std::memcpy(&value, data, sizeof(T));
    return value;
}

TEST(MonoPianoRollPlay, PositionAndTransportPropertiesWhileRunningAndStopped)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Sync, 3, 4);
    ASSERT_TRUE(loadPhrase(roll, 0, makePhrase({{2.0f, 1.0f, 12}, {5.0f, 1.0f, 16}}, 8.0f, 2.0f)));
    r.key(0, 36);
    // Play starts at loop start 2.0, so half a beat in the position is 2.5. 0.5 beat into the
    // 6-beat loop from 2 to 8 reads 0.5 / 6 on property 86.
    r.run(kBeat / 2, 64); // position 2.5
    EXPECT_FLOAT_EQ(answer<float>(roll, 80, 4), 2.5f);
    EXPECT_FLOAT_EQ(answer<float>(roll, 86, 4), 0.5f / 6.0f);
    EXPECT_FLOAT_EQ(answer<float>(roll, fourCC("curp"), 4), 0.5f);
    EXPECT_EQ(answer<int32_t>(roll, fourCC("lpfr"), 4), 22000);
    EXPECT_EQ(answer<int32_t>(roll, fourCC("beat"), 4), 2);
    EXPECT_EQ(answer<int32_t>(roll, fourCC("CADs"), 4), 1) << "C sounds";
    EXPECT_EQ((answer<std::array<int32_t, 2>>(roll, 91, 8)), (std::array<int32_t, 2>{0, 60}));
    EXPECT_EQ((answer<std::array<int32_t, 7>>(roll, fourCC("tran"), 28)),
              (std::array<int32_t, 7>{-1, 1, 0, 0, -1, -1, -1}));
    EXPECT_EQ((answer<std::array<int32_t, 5>>(roll, fourCC("CADi"), 20)), (std::array<int32_t, 5>{0, 0, 1, 1, 2}));
    // Property 74 stops the roll. Once stopped, 80, 86 and 91 read -1, 'curp' and 'lpfr' answer
    // with size 0, 'beat' keeps its last value and 'CADs' drops to 0.
    roll.setProperty(74, nullptr, 0);
    r.run(kBeat, 64);
    EXPECT_FALSE(roll.isRunning());
    EXPECT_EQ(answer<float>(roll, 80, 4), -1.0f);
    EXPECT_EQ(answer<float>(roll, 86, 4), -1.0f);
    EXPECT_EQ(answer<float>(roll, fourCC("curp"), 0), 0.0f);
    EXPECT_EQ(answer<int32_t>(roll, fourCC("lpfr"), 0), 0);
    EXPECT_EQ(answer<int32_t>(roll, fourCC("beat"), 4), 2) << "the last value";
    EXPECT_EQ(answer<int32_t>(roll, fourCC("CADs"), 4), 0);
    EXPECT_EQ((answer<std::array<int32_t, 2>>(roll, 91, 8)), (std::array<int32_t, 2>{-1, -1}));
    EXPECT_EQ((answer<std::array<int32_t, 7>>(roll, fourCC("tran"), 28))[1], 0);
}

TEST(MonoPianoRollPlay, ADoubleTriggerIsBlockedAndPrintedFromIdle)
{
    Rig r;
    MonoPianoRoll& roll = r.roll();
    option(roll, MP::Sync, 0, 4); // Bar
    roll.setParameter(MP::Latch, 1.0f);
    ASSERT_TRUE(loadPhrase(roll, 0, makePhrase({{0.0f, 0.5f, 12}}, 4.0f)));
    r.key(0, 36);
    r.at({HostEvent::Jump, 100, 0.0}); // back by 0.025 beat: the note is due again at once
    r.run(kBeat, 64);
    EXPECT_EQ(framesOf(r.notes()), (std::vector<int64_t>{0})) << "blocked within 0.05 s";
    zel::test::DebugCapture capture;
    const int32_t mask = getQ2DebugLevelMask();
    // The block is printed at idle with debug bit 0x80 set; the old mask is put back afterwards.
    setQ2DebugLevelMask(mask | 0x80);
    roll.idle();
    setQ2DebugLevelMask(mask);
    EXPECT_NE(capture.all().find("PhraseSeq: double trigger detected and blocked [ patt 0, eve 0 ]"), std::string::npos)
        << capture.all();
}

// A rig whose twelve phrases each hold one long note (keys 0..11).
struct RequestRig : Rig {
    RequestRig()
    {
        option(roll(), MP::Sync, 3, 4);
        for (int32_t p = 0; p < MonoPianoRoll::kPhrases; ++p)
            EXPECT_TRUE(loadPhrase(roll(), p, makePhrase({{0.0f, 3.0f, p}}, 4.0f)));
    }
    // Runs n more blocks of 64 frames from the current frame.
    void blocks(int32_t n = 2) { run(frame + 64 * n, 64); }
    // Element 3 of the 28-byte 'tran' answer: 1 after the Play request, 2 while latched by a key,
    // and 0 once stopped.
    int32_t button() { return answer<std::array<int32_t, 7>>(roll(), fourCC("tran"), 28)[3]; }
};

TEST(MonoPianoRollRequests, PlayStopAndPhraseRequestsFromTheEditor)
{
    RequestRig r;
    MonoPianoRoll& roll = r.roll();
    // 4/11 picks phrase 4 of the twelve; property 73 plays it and 'stop' ends it.
    roll.setParameter(MP::ViewPhrase, 4.0f / 11.0f);
    roll.setProperty(73, nullptr, 0); // Play: the view phrase
    r.blocks();
    EXPECT_TRUE(roll.isRunning());
    EXPECT_EQ(roll.currentPhraseIndex(), 4);
    EXPECT_EQ(r.button(), 1);
    roll.setProperty(fourCC("stop"), nullptr, 0);
    r.blocks();
    EXPECT_FALSE(roll.isRunning());
    EXPECT_EQ(r.button(), 0);

    const float third = 3.0f / 11.0f;
    // Property 76 takes a phrase as a 0..1 value, 3/11 for phrase 3, and property 77 is its
    // release.
    roll.setProperty(76, &third, 4); // press phrase 3
    r.blocks();
    EXPECT_EQ(roll.currentPhraseIndex(), 3);
    EXPECT_TRUE(roll.isRunning());
    roll.setProperty(77, nullptr, 0); // its release stops it
    r.blocks();
    EXPECT_FALSE(roll.isRunning());

    const int32_t seven = 7;
    // 'patt' takes a phrase index directly and answers it back.
    roll.setProperty(fourCC("patt"), &seven, 4);
    r.blocks();
    EXPECT_EQ(roll.currentPhraseIndex(), 7);
    EXPECT_EQ(answer<int32_t>(roll, fourCC("patt"), 4), 7);
    const uint8_t reset = 1;
    roll.setProperty(fourCC("prer"), &reset, 1);
    r.blocks();
    EXPECT_FALSE(roll.isRunning()) << "'prer' with a non-zero byte stops";
}

TEST(MonoPianoRollRequests, StopsByControllerQ2zzLatchAndPlayNotes)
{
    {
        RequestRig r;
        r.key(r.frame, 36);
        r.blocks();
        ASSERT_TRUE(r.roll().isRunning());
        r.at({HostEvent::Midi, r.frame, 0.0, {0xB0, 123, 0}});
        r.blocks();
        EXPECT_FALSE(r.roll().isRunning()) << "controller 123";
        EXPECT_FALSE(r.received(0xB0).empty()) << "passed on";
    }
    {
        RequestRig r;
        r.key(r.frame, 36);
        r.blocks();
        r.roll().setProperty(fourCC("Q2zz"), nullptr, 0);
        r.blocks();
        EXPECT_FALSE(r.roll().isRunning()) << "'Q2zz'";
    }
    {
        RequestRig r;
        r.roll().setParameter(MP::Latch, 1.0f);
        // Key 36 starts phrase 0 and 37 phrase 1; with Latch on, the release does not stop it.
        r.key(r.frame, 37);
        r.blocks();
        r.key(r.frame, 37, 0);
        r.blocks();
        EXPECT_TRUE(r.roll().isRunning()) << "latched";
        EXPECT_EQ(r.button(), 2);
        r.roll().setParameter(MP::Latch, 0.0f);
        r.blocks();
        EXPECT_FALSE(r.roll().isRunning()) << "Latch off with no key held";
    }
    {
        RequestRig r;
        option(r.roll(), MP::NoteRange, 0, 3);
        r.key(r.frame, 60); // a note-range key starts the current phrase
        r.blocks();
        ASSERT_TRUE(r.roll().isRunning());
        // Switching NoteRange to option 2, Play Notes, stops a phrase held only by note-range
        // keys. Such keys then go on to the child as 0x10 notes and start nothing.
        option(r.roll(), MP::NoteRange, 2, 3); // Play Notes with only note-range keys held
        r.blocks();
        EXPECT_FALSE(r.roll().isRunning());
        r.state.steps.clear();
        r.key(r.frame, 62);
        r.blocks();
        EXPECT_FALSE(r.roll().isRunning());
        ASSERT_EQ(r.received(0x10).size(), 1u) << "Play Notes passes the key on";
        EXPECT_EQ(r.received(0x10)[0].key, 62);
    }
}

TEST(MonoPianoRollRequests, KeyFollowMovesTheViewAndActiveOffPassesEverything)
{
    RequestRig r;
    MonoPianoRoll& roll = r.roll();
    r.key(r.frame, 38);
    r.blocks();
    roll.idle();
    // Keys 38 and 41 pick phrases 2 and 5. With KeyFollow on, the view moves at idle; with it off,
    // only the playing phrase changes.
    EXPECT_EQ(roll.getCurrentPattern(), 2) << "the view follows the played phrase";
    roll.setParameter(MP::KeyFollow, 0.0f);
    r.key(r.frame, 41);
    r.blocks();
    roll.idle();
    EXPECT_EQ(roll.getCurrentPattern(), 2);
    EXPECT_EQ(roll.currentPhraseIndex(), 5);

    roll.setParameter(MP::Active, 0.0f);
    r.state.steps.clear();
    r.key(r.frame, 40);
    r.blocks();
    EXPECT_EQ(r.received(0x10).size(), 1u) << "inactive: the key goes to the child unchanged";
    EXPECT_EQ(roll.currentPhraseIndex(), 5);
}

} // namespace

} // namespace monopianoroll_play_test
