// The phrase sequencer's fills, stops, recording, requests and answers.
#include "PhraseSeqRig.h"

#include "DebugCapture.h"
#include "zelFourCC.h"
#include "zelLogging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace polyphraseseq_state_test {

using namespace phraserig;
namespace PP = Zel::Q2::PolyPhraseSeqParameters;
using zel::fourCC;

namespace {

// Frames per quarter note in the rig: 6000 frames is 1.5 quarters, 4400 is 1.1.
constexpr int64_t kQuarter = 4000;

// An engine instance that answers the recording grid switch and the
// default velocity of inserted notes.
class AnsweringInstance : public Q2Instance {
public:
    using Q2Instance::Q2Instance;
    // Answers auqu with one byte holding 1 and dfvl with four bytes holding 100, both from its own
    // fields; every other id falls through to Q2Instance.
    void* getProperty(uint32_t id, int32_t* size) override
    {
        if (id == fourCC("auqu")) {
            *size = 1;
            return &quantize;
        }
        if (id == fourCC("dfvl")) {
            *size = 4;
            return &velocity;
        }
        return Q2Instance::getProperty(id, size);
    }
    uint8_t quantize = 1;
    int32_t velocity = 100;
};

Q2Instance* answering(qxStreamInfo* info) { return new AnsweringInstance(nullptr, info); }

// Keys of the messages whose frame lies in [from, to), in the order they were received.
std::vector<int32_t> keysBetween(const std::vector<Message>& notes, int64_t from, int64_t to)
{
    std::vector<int32_t> keys;
    for (const Message& m : notes)
        if (m.frame >= from && m.frame < to)
            keys.push_back(m.key);
    return keys;
}

template <class T>
T answer(PolyPhraseSeq& seq, uint32_t id, int32_t expectedSize)
{
    // size starts at -1 so a property that never writes it fails the size check; bytes are copied
    // only when size equals sizeof(T), otherwise T stays value-initialized.
    int32_t size = -1;
    const void* data = seq.getProperty(id, &size);
    T value{};
    EXPECT_EQ(size, expectedSize) << zel::fourCCText(id);
    if (data && size == int32_t(sizeof(T)))
        std::memcpy(&value, data, sizeof(T));
    return value;
}

bool stopsAt(const Rig& rig, int64_t frame)
{
    // Looks for controller 0x7B, the MIDI All Notes Off controller, at exactly the given frame.
    for (const Message& m : rig.received(0xB0))
        if (m.key == 0x7B && m.frame == frame)
            return true;
    return false;
}

// Fill phrase 2 is four quarters long with keys 24 and 26 at 0 and 2, heard as 72 and 74; key 38
// at 1.5 waits for the fill's first note at 4.0, plays one loop through 8.0, then pattern 0
// resumes.
TEST(PolyPhraseSeqFill, AutoFillTakesOverAtItsFirstNoteAndReturnsOneLoopLater)
{
    Rig rig;
    ASSERT_TRUE(loadPhrase(rig.seq(), 2, makePhrase({{0.0f, 0.5f, 24}, {2.0f, 0.5f, 26}}, 0.0f, 4.0f)));
    rig.seq().setParameter(PP::FillMode1 + 2, 0.5f);
    rig.key(0, 36);
    rig.key(6000, 38); // 1.5 quarters: the fill's first note comes at 4.0
    rig.run(12 * kQuarter, 64);
    const std::vector<Message> notes = rig.notes();
    // Pattern 0 alone gives one note per quarter: 48, 51, 54, 57.
    EXPECT_EQ(keysBetween(notes, 0, 4 * kQuarter), (std::vector<int32_t>{48, 51, 54, 57}));
    EXPECT_EQ(keysBetween(notes, 4 * kQuarter, 8 * kQuarter), (std::vector<int32_t>{72, 74}));
    EXPECT_EQ(keysBetween(notes, 8 * kQuarter, 12 * kQuarter), (std::vector<int32_t>{48, 51, 54, 57}))
        << "pattern 0 returns after one loop of the fill";
}

// The fill note at 1.0 is due after either press, so the second press at 0.75 moves the same
// takeover instead of adding another.
TEST(PolyPhraseSeqFill, SecondPressBeforeTheTakeoverReschedules)
{
    Rig rig;
    ASSERT_TRUE(loadPhrase(rig.seq(), 2, makePhrase({{1.0f, 0.5f, 24}}, 0.0f, 2.0f)));
    rig.seq().setParameter(PP::FillMode1 + 2, 0.5f);
    rig.key(0, 36);
    rig.key(2000, 38);     // at 0.5: due at 1.0
    rig.key(2100, 38, 0);
    rig.key(3000, 38);     // at 0.75: due again at 1.0, once
    rig.run(6 * kQuarter, 64);
    const std::vector<Message> notes = rig.notes();
    EXPECT_EQ(keysBetween(notes, 0, kQuarter), (std::vector<int32_t>{48}));
    EXPECT_EQ(keysBetween(notes, kQuarter, 2 * kQuarter), (std::vector<int32_t>{72})) << "one fill, not two";
    EXPECT_EQ(keysBetween(notes, 2 * kQuarter, 5 * kQuarter), (std::vector<int32_t>{48, 51, 54}));
}

TEST(PolyPhraseSeqFill, FillKeyWhileStoppedPlaysTheFillOnceThenTheCurrentPattern)
{
    Rig rig;
    ASSERT_TRUE(loadPhrase(rig.seq(), 1, makePhrase({{0.0f, 0.5f, 30}, {1.0f, 0.5f, 31}}, 0.0f, 2.0f)));
    rig.seq().setParameter(PP::FillMode1 + 1, 0.5f);
    rig.seq().setParameter(PP::Sync, 1.0f);
    rig.run(kQuarter, 64); // the phrase reaches the audio side
    // Key 37 selects phrase 1's fill (FillMode1 + 1) with nothing playing; its keys 30 and 31
    // sound as 78 and 79.
    rig.key(kQuarter, 37);
    rig.run(6 * kQuarter, 64);
    const std::vector<Message> notes = rig.notes();
    EXPECT_EQ(keysBetween(notes, 0, 3 * kQuarter), (std::vector<int32_t>{78, 79}));
    EXPECT_EQ(keysBetween(notes, 3 * kQuarter, 6 * kQuarter), (std::vector<int32_t>{48, 51, 54}))
        << "then the pattern that was current";
}

TEST(PolyPhraseSeqStop, LastKeyUpStopsAtTheNextBlock)
{
    Rig rig;
    rig.key(0, 36);
    rig.key(6000, 36, 0);
    // Blocks of 1000 frames put a block edge at 6000, where the release lands: only 48 at 0 and 51
    // at 1.0 play, and a 0x7B controller marks the stop.
    rig.run(4 * kQuarter, 1000);
    EXPECT_EQ(keysBetween(rig.notes(), 0, 4 * kQuarter), (std::vector<int32_t>{48, 51}));
    EXPECT_TRUE(stopsAt(rig, 6000));
    EXPECT_FALSE(rig.seq().isPlaying());
}

TEST(PolyPhraseSeqStop, SustainPedalHoldsThePhraseAndIsNotForwarded)
{
    Rig rig;
    // The pedal goes down before the key, so the release at frame 100 leaves the phrase running
    // through three quarters.
    rig.controller(0, 64, 127);
    rig.key(10, 36);
    rig.key(100, 36, 0);
    rig.run(3 * kQuarter, 64);
    EXPECT_EQ(keysBetween(rig.notes(), 0, 3 * kQuarter), (std::vector<int32_t>{48, 51, 54}));
    // Controller 64 is consumed here: none of the forwarded controllers carries it.
    for (const Message& m : rig.received(0xB0))
        EXPECT_NE(m.key, 64);
    rig.controller(3 * kQuarter, 64, 0);
    rig.run(5 * kQuarter, 64);
    EXPECT_TRUE(rig.notes().size() == 3u) << "the pedal going up with no key held stops";
}

TEST(PolyPhraseSeqStop, LatchKeepsPlayingAfterRelease)
{
    Rig rig;
    rig.seq().setParameter(PP::Latch, 1.0f);
    rig.key(0, 36);
    rig.key(100, 36, 0);
    rig.run(3 * kQuarter, 64);
    EXPECT_EQ(rig.notes().size(), 3u);
    rig.seq().setParameter(PP::Latch, 0.0f);
    rig.run(5 * kQuarter, 64);
    EXPECT_EQ(rig.notes().size(), 3u) << "Latch off with no key held stops";
}

TEST(PolyPhraseSeqStop, ReleasingOneOfTwoHeldKeysCancelsNothing)
{
    Rig rig;
    rig.key(0, 36);
    rig.key(10, 61);
    rig.key(kQuarter + 100, 36, 0);
    rig.run(3 * kQuarter, 64);
    // Key 61 held with 36 transposes up by one: the note at 0 plays again as 49, later quarters
    // give 52 and 55, and 36 coming up at 1.025 leaves 61 holding the phrase.
    EXPECT_EQ(keysBetween(rig.notes(), 0, 3 * kQuarter), (std::vector<int32_t>{48, 49, 52, 55}))
        << "the transposition replays the note just begun";
    EXPECT_TRUE(rig.seq().isPlaying());
}

TEST(PolyPhraseSeqGuard, DoubleTriggerIsBlockedAndPrintedFromIdle)
{
    zel::test::DebugCapture capture;
    const int32_t mask = getQ2DebugLevelMask();
    // Bit 0x80 of the debug mask is turned on for this test; the old mask is put back at the end.
    setQ2DebugLevelMask(mask | 0x80);
    Rig rig;
    // A loop of 0.06 quarters (30 ms): the same note comes again inside the guard window.
    ASSERT_TRUE(loadPhrase(rig.seq(), 0, makePhrase({{0.0f, 0.005f, 12}}, 0.0f, 0.06f)));
    rig.seq().setParameter(PP::Sync, 1.0f);
    rig.key(0, 36);
    // 1000 frames at 240 frames per loop (0.06 × 4000) is just over four passes, so fewer than
    // five notes means some passes were blocked.
    rig.run(1000, 64);
    const size_t played = rig.notes().size();
    EXPECT_GE(played, 1u);
    EXPECT_LT(played, 5u) << "about one in two passes is blocked";
    EXPECT_EQ(capture.all().find("double trigger"), std::string::npos) << "nothing printed on the audio thread";
    // The guard's line was only posted from the audio thread; idle on this thread is what prints
    // it.
    rig.seq().idle();
    EXPECT_NE(capture.all().find("PhraseSeq: double trigger detected and blocked [ patt 0, eve 0 ]"), std::string::npos)
        << capture.all();
    setQ2DebugLevelMask(mask);
}

// Key 60 at 1.1 quarters is stored as key 12 starting at 1.0; while held it carries kRecording and
// grows with the grid to 0.75 by frame 7000, and the release at 2.0 closes it at length 1.0 with
// velocity 100/127 from the dfvl answer.
TEST(PolyPhraseSeqRecord, QuantizedKeyMakesANoteThatGrowsAndClosesAtRelease)
{
    Rig rig(&answering);
    ASSERT_TRUE(rig.seq().setProperty(fourCC("reco"), "\x01", 1));
    // One block is rendered so the reco request is served before the key arrives.
    rig.run(64, 64);
    rig.key(4400, 60); // 1.1 quarters
    rig.run(7000, 64);
    const PhraseRecord& live = rig.seq().audioPhrase(0);
    const PhraseNote* open = nullptr;
    for (int32_t i = 0; i < live.count; ++i)
        if (live.notes[i].key == 12 && live.notes[i].start == 1.0f)
            open = &live.notes[i];
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->flags & PhraseNote::kRecording);
    EXPECT_FLOAT_EQ(open->length, 0.75f) << "grown to the grid at 1.75";
    rig.key(8000, 60, 0);
    rig.run(8064, 64);
    rig.seq().idle();
    const PhraseRecord& edited = rig.seq().phrase(0);
    bool found = false;
    for (int32_t i = 0; i < edited.count; ++i)
        if (edited.notes[i].key == 12 && edited.notes[i].start == 1.0f) {
            found = true;
            EXPECT_FLOAT_EQ(edited.notes[i].length, 1.0f);
            EXPECT_EQ(edited.notes[i].flags, 0u);
            EXPECT_FLOAT_EQ(edited.notes[i].velocity, 100.0f / 127.0f);
        }
    EXPECT_TRUE(found) << "the editor took the recorded phrase back";
}

TEST(PolyPhraseSeqRecord, WithoutAnAnswerRecordingUsesThe64thGrid)
{
    Rig rig;
    ASSERT_TRUE(rig.seq().setProperty(fourCC("reco"), "\x01", 1));
    rig.run(64, 64);
    // 1.1 quarters is 70.4 sixty-fourths, so the note starts at 70/64.
    rig.key(4400, 60);
    rig.run(4500, 64);
    const PhraseRecord& live = rig.seq().audioPhrase(0);
    bool found = false;
    for (int32_t i = 0; i < live.count; ++i)
        found = found || (live.notes[i].key == 12 && live.notes[i].start == 70.0f / 64.0f);
    EXPECT_TRUE(found);
}

// Key 36 held from 1.5 to 3.5 removes the notes that come due meanwhile, those starting at 2 and
// 3, which also go unheard: only 48, 51 and 60 sound.
TEST(PolyPhraseSeqRecord, TriggerKeysEraseNotesAsTheyComeDue)
{
    Rig rig;
    ASSERT_TRUE(rig.seq().setProperty(fourCC("reco"), "\x01", 1));
    ASSERT_TRUE(rig.seq().setProperty(fourCC("play"), nullptr, 0));
    rig.key(6000, 36);    // 1.5
    rig.key(14000, 36, 0); // 3.5
    rig.run(5 * kQuarter, 64);
    rig.seq().idle();
    const PhraseRecord& edited = rig.seq().phrase(0);
    std::vector<float> starts;
    for (int32_t i = 0; i < edited.count; ++i)
        starts.push_back(edited.notes[i].start);
    EXPECT_EQ(starts, (std::vector<float>{0, 1, 4, 5, 6, 7}));
    EXPECT_EQ(keysBetween(rig.notes(), 0, 5 * kQuarter), (std::vector<int32_t>{48, 51, 60}));
}

TEST(PolyPhraseSeqRecord, AFullPhraseTakesNoRecordedNote)
{
    Rig rig;
    PhraseRecord full = makePhrase({}, 0.0f, 16.0f);
    // kMaxNotes notes, one every 1/64 quarter, fill phrase 0 before recording starts.
    for (int32_t i = 0; i < PhraseRecord::kMaxNotes; ++i)
        full.notes[full.count++] = PhraseNote{float(i) / 64.0f, 0.01f, i % 80, 0.5f, 0.5f, 1.0f, 1.0f, 0};
    ASSERT_TRUE(loadPhrase(rig.seq(), 0, full));
    ASSERT_TRUE(rig.seq().setProperty(fourCC("reco"), "\x01", 1));
    rig.run(64, 64);
    rig.key(100, 100);
    rig.run(200, 64);
    // The key at frame 100 adds nothing: the count stays at kMaxNotes.
    EXPECT_EQ(rig.seq().audioPhrase(0).count, PhraseRecord::kMaxNotes);
}

TEST(PolyPhraseSeqAnswers, PositionAnswersWhileRunningAndStopped)
{
    Rig rig;
    // Stopped, 69 and 75 answer -1 while curp and lpfr answer null and set size to 0; size starts
    // at 7 so the write shows.
    EXPECT_EQ(answer<float>(rig.seq(), 69, 4), -1.0f);
    EXPECT_EQ(answer<float>(rig.seq(), 75, 4), -1.0f);
    int32_t size = 7;
    EXPECT_EQ(rig.seq().getProperty(fourCC("curp"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(rig.seq().getProperty(fourCC("lpfr"), &size), nullptr);
    rig.key(0, 36);
    // Blocks of 1000 frames end exactly at 14000, which is 3.5 quarters.
    rig.run(3 * kQuarter + 2000, 1000); // 3.5 quarters
    EXPECT_FLOAT_EQ(answer<float>(rig.seq(), 69, 4), 3.5f);
    // Property 75 is the position divided by 8: 3.5 / 8 = 0.4375.
    EXPECT_FLOAT_EQ(answer<float>(rig.seq(), 75, 4), 3.5f / 8.0f);
    EXPECT_FLOAT_EQ(answer<float>(rig.seq(), fourCC("curp"), 4), 3.5f);
    // lpfr answers an int frame count: 4.5 × 4000 = 18000.
    EXPECT_EQ(answer<int32_t>(rig.seq(), fourCC("lpfr"), 4), int32_t(4.5f * 4000.0f));
    EXPECT_EQ(answer<int32_t>(rig.seq(), fourCC("beat"), 4), 3);
    const auto sounding = answer<std::array<int32_t, 2>>(rig.seq(), 78, 8);
    EXPECT_EQ(sounding[0], 3) << "the last played note";
    EXPECT_EQ(sounding[1], 54) << "the lowest sounding key";
    // CADs answers 52 ints (208 bytes); only the six cells set below are 1.
    const auto cells = answer<std::array<int32_t, 52>>(rig.seq(), fourCC("CADs"), 208);
    // Keys 54 (F#) and 57 (A) sound: 51 ended at 2.995.
    std::array<int32_t, 52> expected{};
    for (const int32_t c : {29, 30, 40, 41, 42, 43})
        expected[size_t(c)] = 1;
    EXPECT_EQ(cells, expected);
    EXPECT_EQ(answer<int32_t>(rig.seq(), fourCC("patt"), 4), 0);
    const auto transport = answer<std::array<int32_t, 7>>(rig.seq(), fourCC("tran"), 28);
    EXPECT_EQ(transport, (std::array<int32_t, 7>{-1, 1, 0, 0, -1, -1, -1}));
}

TEST(PolyPhraseSeqAnswers, TwoInstancesKeepTheirOwnAnswers)
{
    Rig a;
    Rig b;
    a.key(0, 36);
    a.run(kQuarter + 2000, 1000);
    b.key(0, 60);
    b.run(100, 100);
    int32_t size = 0;
    const void* pa = a.seq().getProperty(69, &size);
    const void* pb = b.seq().getProperty(69, &size);
    EXPECT_NE(pa, pb);
    float va = 0, vb = 0;
    std::memcpy(&va, pa, 4);
    std::memcpy(&vb, pb, 4);
    EXPECT_FLOAT_EQ(va, 1.5f);
    EXPECT_FLOAT_EQ(vb, 0.025f);
    for (const uint32_t id : {75u, 78u, uint32_t(fourCC("beat"))})
        EXPECT_NE(a.seq().getProperty(id, &size), b.seq().getProperty(id, &size)) << id;
    EXPECT_EQ(answer<int32_t>(a.seq(), fourCC("beat"), 4), 1);
    EXPECT_EQ(answer<int32_t>(b.seq(), fourCC("beat"), 4), 0);
}

TEST(PolyPhraseSeqRequests, EditorRequestsAreServedAtTheNextBlock)
{
    Rig rig;
    PolyPhraseSeq& seq = rig.seq();
    // The play request returns true at once but is only served by the next block.
    ASSERT_TRUE(seq.setProperty(fourCC("play"), nullptr, 0));
    EXPECT_FALSE(seq.isPlaying()) << "not before the block";
    rig.run(2 * kQuarter, 1000);
    EXPECT_TRUE(seq.isPlaying());
    EXPECT_EQ(keysBetween(rig.notes(), 0, 2 * kQuarter), (std::vector<int32_t>{48, 51}));
    // Property 68 answers seven ints; slot 3 is 1 while the play request holds playback.
    const auto transport = answer<std::array<int32_t, 7>>(seq, 68, 28);
    EXPECT_EQ(transport[3], 1) << "sustained by the play request";

    ASSERT_TRUE(loadPhrase(seq, 5, makePhrase({{0.0f, 0.5f, 40}}, 0.0f, 2.0f)));
    const int32_t five = 5;
    // Pattern 5 is chosen by writing its index as four bytes to patt; its key 40 sounds as 88.
    ASSERT_TRUE(seq.setProperty(fourCC("patt"), &five, 4));
    rig.run(4 * kQuarter, 1000);
    EXPECT_EQ(answer<int32_t>(seq, fourCC("patt"), 4), 5);
    EXPECT_EQ(keysBetween(rig.notes(), 2 * kQuarter, 4 * kQuarter), (std::vector<int32_t>{88}));

    // Preview note 10 sounds as key 58, type 0x60, at 4.0; the off request yields a 0x80 at the
    // next block edge, 4 quarters plus 100 frames.
    seq.requestPreviewNoteOn(10);
    rig.run(4 * kQuarter + 100, 1000);
    seq.requestPreviewNoteOff(10);
    rig.run(4 * kQuarter + 200, 1000);
    const std::vector<Message> notes = rig.notes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), Message{4 * kQuarter, 0x60, 58, 100}), notes.end());
    EXPECT_EQ(rig.received().back(), (Message{4 * kQuarter + 100, 0x80, 58, 100}));

    ASSERT_TRUE(seq.setProperty(fourCC("stop"), nullptr, 0));
    rig.run(4 * kQuarter + 300, 1000);
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_EQ((answer<std::array<int32_t, 7>>(seq, 68, 28)[3]), 0);
    ASSERT_TRUE(seq.setProperty(fourCC("play"), nullptr, 0));
    // play and prer are both pending when the block runs, and the reset removes the play press, so
    // nothing starts.
    ASSERT_TRUE(seq.setProperty(fourCC("prer"), "\x01", 1));
    rig.run(4 * kQuarter + 400, 1000);
    EXPECT_FALSE(seq.isPlaying()) << "the reset drops the pending press";
}

TEST(PolyPhraseSeqAnswers, GrooveDisplayFollowsModeAndDepth)
{
    Rig rig;
    PolyPhraseSeq& seq = rig.seq();
    seq.setParameter(PP::GrooveMode, 5.0f / 7.0f); // Laid Back
    seq.setParameter(PP::GrooveDepth, 0.5f);
    rig.run(64, 64);
    // grve answers 16 floats: with depth 0.5, cell 0 is 0.2 × 0.4 × 0.5 = 0.04 and cell 1 is 0.2 ×
    // 0.3 × 0.5 = 0.03.
    const auto groove = answer<std::array<float, 16>>(seq, fourCC("grve"), 64);
    EXPECT_FLOAT_EQ(groove[0], 0.2f * 0.4f * 0.5f);
    EXPECT_FLOAT_EQ(groove[1], 0.2f * 0.3f * 0.5f);
    EXPECT_FLOAT_EQ(groove[6], 0.0f);
}

TEST(PolyPhraseSeqAnswers, MasterGrooveOfThePatchShiftsNotes)
{
    struct GrooveInstance : Q2Instance {
        using Q2Instance::Q2Instance;
        // Supplies a master groove through mgrv: 16 floats (64 bytes) with only cell 4 non-zero,
        // at 0.1.
        void* getProperty(uint32_t id, int32_t* size) override
        {
            if (id == fourCC("mgrv")) {
                *size = 64;
                return groove;
            }
            return Q2Instance::getProperty(id, size);
        }
        float groove[16] = {0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    };
    Rig rig([](qxStreamInfo* info) -> Q2Instance* { return new GrooveInstance(nullptr, info); });
    rig.key(0, 36);
    rig.run(3 * kQuarter, 64);
    const std::vector<Message> notes = rig.notes();
    ASSERT_GE(notes.size(), 3u);
    // Each cell covers a quarter of a quarter, so cell 4 falls on quarter 1: 0.1 × 4000 = 400
    // frames late, while quarters 0 and 2 stay on time.
    EXPECT_EQ(notes[0].frame, 0);
    EXPECT_EQ(notes[1].frame, kQuarter + 400) << "groove cell 4 (quarter 1) is 0.1 quarters late";
    EXPECT_EQ(notes[2].frame, 2 * kQuarter);
}

} // namespace

} // namespace polyphraseseq_state_test
