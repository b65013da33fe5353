// The phrase sequencer's edit steps, phrase properties and MIDI files.
#include "PhraseSeqRig.h"

#include "PolyPhraseSeqMultiPatternModel.h"
#include "PolyPhraseSeqPatternModel.h"
#include "base/MidiFileReader.h"
#include "base/MidiFileWriter.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace polyphraseseq_edit_test {

using namespace phraserig;
using zel::fourCC;

namespace {

// Holds stream info at 8000 Hz and 120 bpm and a part built with no instance; info is declared
// before part, so the part, which was given info's address, is destroyed first.
struct Seq {
    Seq()
    {
        info.setSampleRate(8000.0f);
        info.setTempo(120.0);
        part = std::make_unique<PolyPhraseSeq>(nullptr, &info);
    }
    PolyPhraseSeq& operator*() { return *part; }
    PolyPhraseSeq* operator->() { return part.get(); }
    qxStreamInfo info;
    std::unique_ptr<PolyPhraseSeq> part;
};

// The three note fields a table row compares; the defaulted == lets whole vectors be compared, and
// the operator<< below prints them on failure.
struct Shown {
    float start;
    float length;
    int32_t key;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& n)
{
    return os << "{" << n.start << ", " << n.length << ", " << n.key << "}";
}

// Copies start, length and key of the first count notes, which keeps the other note fields out of
// every comparison.
std::vector<Shown> shown(const PhraseRecord& r)
{
    std::vector<Shown> out;
    for (int32_t i = 0; i < r.count; ++i)
        out.push_back({r.notes[i].start, r.notes[i].length, r.notes[i].key});
    return out;
}

// Writes the record first and publishes it second, the order every test keeps before it edits.
void put(PolyPhraseSeq& seq, int32_t p, const PhraseRecord& r)
{
    seq.phrase(p) = r;
    seq.publishPhrase(p);
}

TEST(PolyPhraseSeqEdit, EditStepsTable)
{
    struct Row {
        const char* name;
        PhraseRecord before;
        void (*edit)(PolyPhraseSeq&);
        std::vector<Shown> after;
    };
    // Each row loads phrase 0, applies one edit and compares the start, length and key of every
    // note afterwards.
    const std::vector<Row> rows = {
        {"same key and start: the new note stays",
         makePhrase({{1.0f, 1.0f, 5}}),
         [](PolyPhraseSeq& s) { s.insertNote(0, 5, 1.0f, 0.3f, true, 0.5f, true); },
         {{1.0f, 0.5f, 5}}},
        {"inside an older note's span: the older is cut",
         makePhrase({{0.0f, 2.0f, 5}}),
         [](PolyPhraseSeq& s) { s.insertNote(0, 5, 1.0f, 0.3f, true, 0.5f, true); },
         {{0.0f, 1.0f, 5}, {1.0f, 0.5f, 5}}},
        {"an older note starting inside the new span is removed",
         makePhrase({{1.5f, 1.0f, 5}, {1.5f, 1.0f, 6}}),
         [](PolyPhraseSeq& s) { s.insertNote(0, 5, 1.0f, 0.3f, true, 1.0f, true); },
         {{1.0f, 1.0f, 5}, {1.5f, 1.0f, 6}}},
        {"15 + 3 ends at 16",
         makePhrase({{15.0f, 3.0f, 5}}, 0.0f, 16.0f),
         [](PolyPhraseSeq& s) { s.removeOverlappingNotes(0, -1); },
         {{15.0f, 1.0f, 5}}},
        {"octave up: 70 stays, 67 moves to 79",
         makePhrase({{0.0f, 1.0f, 70}, {1.0f, 1.0f, 67}}),
         [](PolyPhraseSeq& s) { s.transposeOctave(0, false); },
         {{0.0f, 1.0f, 70}, {1.0f, 1.0f, 79}}},
        {"octave down stops at 0",
         makePhrase({{0.0f, 1.0f, 11}, {1.0f, 1.0f, 12}}),
         [](PolyPhraseSeq& s) { s.transposeOctave(0, true); },
         {{0.0f, 1.0f, 11}, {1.0f, 1.0f, 0}}},
        {"major triad: 0, 2, 6, 11 become 0, 0, 7, 12",
         makePhrase({{0.0f, 1.0f, 0}, {1.0f, 1.0f, 2}, {2.0f, 1.0f, 6}, {3.0f, 1.0f, 11}}),
         [](PolyPhraseSeq& s) { s.rearrangeOctaves(0, true); },
         {{0.0f, 1.0f, 0}, {1.0f, 1.0f, 0}, {2.0f, 1.0f, 7}, {3.0f, 1.0f, 12}}},
        {"minor triad: 4 moves to the minor third",
         makePhrase({{0.0f, 1.0f, 0}, {1.0f, 1.0f, 4}}),
         [](PolyPhraseSeq& s) { s.rearrangeOctaves(0, false); },
         {{0.0f, 1.0f, 0}, {1.0f, 1.0f, 3}}},
        {"loop fill of 3 quarters repeats every 2",
         makePhrase({{0.0f, 0.5f, 1}, {1.5f, 0.5f, 2}, {2.5f, 0.5f, 3}}, 0.0f, 3.0f),
         [](PolyPhraseSeq& s) {
             s.quantizePhrase(0);
             // The fill makes more notes than the row lists; the count is cut to 6 so only the
             // first six are compared.
             s.phrase(0).count = 6;
         },
         {{0, 0.5f, 1}, {1.5f, 0.5f, 2}, {2, 0.5f, 1}, {2.5f, 0.5f, 3}, {3.5f, 0.5f, 2}, {4, 0.5f, 1}}},
        {"loop fill from a loop start of 1.5 lowers by the loop start",
         makePhrase({{0.5f, 0.5f, 9}, {1.5f, 0.5f, 1}, {2.0f, 0.5f, 2}}, 1.5f, 3.5f),
         [](PolyPhraseSeq& s) {
             // The note at 0.5 lies before the loop start of 1.5 and is dropped, while 1.5 and 2.0
             // move down to 0 and 0.5 and come back 2 beats later.
             s.quantizePhrase(0);
             s.phrase(0).count = 4;
         },
         {{0, 0.5f, 1}, {0.5f, 0.5f, 2}, {2, 0.5f, 1}, {2.5f, 0.5f, 2}}},
    };
    for (const Row& row : rows) {
        Seq seq;
        put(*seq, 0, row.before);
        row.edit(*seq);
        EXPECT_EQ(shown(seq->phrase(0)), row.after) << row.name;
    }
}

TEST(PolyPhraseSeqEdit, LoopFillOfFourNotesMakesSixteenOverSixteenQuarters)
{
    Seq seq;
    // Four notes in a 4-beat loop are filled out to 16 quarters, with the keys cycling 1 to 4.
    put(*seq, 0, makePhrase({{0, 0.5f, 1}, {1, 0.5f, 2}, {2, 0.5f, 3}, {3, 0.5f, 4}}, 0.0f, 4.0f));
    seq->quantizePhrase(0);
    const PhraseRecord& r = seq->phrase(0);
    ASSERT_EQ(r.count, 16);
    EXPECT_EQ(r.loopStart, 0.0f);
    EXPECT_EQ(r.loopEnd, 16.0f);
    for (int32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(r.notes[i].start, float(i));
        EXPECT_EQ(r.notes[i].key, 1 + i % 4);
    }
    // Past 1024 notes nothing happens.
    PhraseRecord big = makePhrase({}, 0.0f, 4.0f);
    // All 300 notes, spaced 0.01 apart, lie inside the 4-beat loop; filling to 16 quarters would
    // need 4 × 300 = 1200 notes, above 1024, so the phrase stays at 300.
    for (int32_t i = 0; i < 300; ++i)
        big.notes[big.count++] = PhraseNote{float(i) / 100.0f, 0.01f, i % 80, 0.5f, 0.5f, 1.0f, 1.0f, 0};
    put(*seq, 1, big);
    seq->quantizePhrase(1);
    EXPECT_EQ(seq->phrase(1).count, 300);
}

TEST(PolyPhraseSeqEdit, SortFollowsTheTrackedNoteThroughTheExchanges)
{
    Seq seq;
    PhraseRecord r = makePhrase({{3, 1, 0}, {1, 1, 1}, {2, 1, 2}, {0, 1, 3}});
    // The return value is the new index of the note tracked from index 0: the one starting at 3
    // ends up last.
    EXPECT_EQ(seq->sortPhraseNotes(r, 0), 3);
    EXPECT_EQ(shown(r), (std::vector<Shown>{{0, 1, 3}, {1, 1, 1}, {2, 1, 2}, {3, 1, 0}}));
}

TEST(PolyPhraseSeqEdit, OverlapCleanupKeepsRecordingAndUncheckedNotes)
{
    Seq seq;
    // The note at 1 is flagged as recording and the one at 3.5 carries 0x80; each still cuts the
    // earlier note of its key (to end at 1 and at 3.5) and stays itself.
    PhraseRecord r = makePhrase({{0, 2, 5}, {1, 1, 5, PhraseNote::kRecording}, {3, 1, 6}, {3.5f, 1, 6, 0x80}});
    put(*seq, 0, r);
    seq->removeOverlappingNotes(0, -1);
    EXPECT_EQ(shown(seq->phrase(0)), (std::vector<Shown>{{0, 1, 5}, {1, 1, 5}, {3, 0.5f, 6}, {3.5f, 1, 6}}));
    EXPECT_EQ(seq->phrase(0).notes[3].flags, 0u) << "flag 7 cleared";
}

TEST(PolyPhraseSeqEdit, InsertedVelocityComesFromTheInstanceOrIsFull)
{
    Seq alone;
    put(*alone, 0, makePhrase({}));
    // With no instance the velocity is full, and a length of 0 becomes the 0.25 edit grid.
    const int32_t i = alone->insertNote(0, 10, 1.0f, -1.0f, true, 0.0f, true);
    EXPECT_EQ(alone->phrase(0).notes[i].velocity, 1.0f);
    EXPECT_EQ(alone->phrase(0).notes[i].length, 0.25f) << "the edit grid";

    struct Answering : Q2Instance {
        using Q2Instance::Q2Instance;
        // Answers only the dfvl property, with the int32 100; every other id goes to the base
        // class.
        void* getProperty(uint32_t id, int32_t* size) override
        {
            if (id != fourCC("dfvl"))
                return Q2Instance::getProperty(id, size);
            *size = 4;
            return &velocity;
        }
        int32_t velocity = 100;
    };
    Rig rig([](qxStreamInfo* info) -> Q2Instance* { return new Answering(nullptr, info); });
    const int32_t j = rig.seq().insertNote(3, 10, 1.0f, -1.0f, true, 0.5f, true);
    // The instance's 100 on the 0 to 127 scale is stored as 100 / 127.
    EXPECT_FLOAT_EQ(rig.seq().phrase(3).notes[j].velocity, 100.0f / 127.0f);
}

// A file of one note-on of key 60 at 0 and its note-off at `end` quarters.
std::vector<uint8_t> noteFile(double end, uint8_t key = 60)
{
    MidiFileWriter writer(1024);
    writer.begin("t", nullptr);
    writer.addEvent(0x90, key, 100);
    // Advances the writer's time by end × 480 ticks before the note-off.
    writer.tickFraction += end * 480.0;
    writer.addEvent(0x80, key, 0);
    int32_t size = 0;
    const uint8_t* data = writer.getData(&size);
    return {data, data + size};
}

TEST(PolyPhraseSeqEdit, MidiImportSetsTheLoopFromTheLastEvent)
{
    struct Row {
        double last;
        float loopEnd;
    };
    // Last events at 5.2, 4.3 and 0.4 quarters must give loop ends of 8, 4 and 1.
    for (const Row row : {Row{5.2, 8.0f}, Row{4.3, 4.0f}, Row{0.4, 1.0f}}) {
        Seq seq;
        const std::vector<uint8_t> file = noteFile(row.last);
        seq->importMidiPhrase(2, file.data(), int32_t(file.size()));
        const PhraseRecord& r = seq->phrase(2);
        EXPECT_EQ(r.loopEnd, row.loopEnd) << row.last;
        ASSERT_EQ(r.count, 1) << row.last;
        // Key 60 is imported as 12, 48 lower.
        EXPECT_EQ(r.notes[0].key, 12);
        EXPECT_FLOAT_EQ(r.notes[0].velocity, 100.0f / 127.0f);
        EXPECT_EQ(shown(seq->savedPhrase(2)), shown(r)) << "the saved copy";
    }
    Seq seq;
    const std::vector<uint8_t> low = noteFile(1.0, 40);
    // Index -1 imports into all 12 phrases, as the loop below checks, and key 40 lies below 48.
    seq->importMidiPhrase(-1, low.data(), int32_t(low.size()));
    for (int32_t p = 0; p < 12; ++p) {
        EXPECT_EQ(seq->phrase(p).count, 0) << "no note events above 47: empty";
        EXPECT_EQ(seq->phrase(p).loopEnd, 4.0f) << "the note-off at 1 still sets the loop";
    }
}

TEST(PolyPhraseSeqEdit, ExportWithEveryNoteOutsideTheLoopGivesAnEmptyNoteTrack)
{
    Seq seq;
    // Both notes start at 5 and 6, past the loop end of 4.
    put(*seq, 0, makePhrase({{5, 1, 5}, {6, 1, 7}}, 0.0f, 4.0f));
    int32_t size = 0;
    const uint8_t* data = seq->exportMidiFile(0, &size);
    ASSERT_NE(data, nullptr);
    std::vector<uint8_t> copy(data, data + size);
    MidiFileReader reader;
    ASSERT_TRUE(reader.parse(copy.data(), size));
    EXPECT_EQ(reader.trackCount, 2);
    for (int32_t t = 0; t < reader.trackCount; ++t)
        for (const MidiFileEvent& e : reader.track(t))
            EXPECT_FALSE((e.status & 0xE0) == 0x80) << "no note events";
}

TEST(PolyPhraseSeqEdit, ExportThenImportWithTheSnapshotRestoresTheParameters)
{
    Seq seq;
    PhraseRecord r = makePhrase({{0, 1, 12}, {1, 0.5f, 15}, {2, 1, 19}}, 0.0f, 4.0f);
    for (int32_t i = 0; i < 3; ++i) {
        r.notes[i].param1 = 0.1f * float(i + 1);
        r.notes[i].param2 = 0.2f * float(i + 1);
        r.notes[i].param3 = 0.3f * float(i + 1);
    }
    put(*seq, 0, r);
    // Counting the loop's notes takes a snapshot of its 3 notes; the next import reads their
    // parameters back from it.
    seq->countNotesInLoop(0);
    int32_t snapshotCount = 0;
    ASSERT_NE(seq->getNoteSnapshot(&snapshotCount), nullptr);
    EXPECT_EQ(snapshotCount, 3);
    int32_t size = 0;
    const uint8_t* data = seq->exportMidiFile(0, &size);
    ASSERT_NE(data, nullptr);
    const std::vector<uint8_t> file(data, data + size);
    // This import consumes the snapshot, so the count read afterwards is 0.
    seq->importMidiPhrase(1, file.data(), size);
    const PhraseRecord& back = seq->phrase(1);
    ASSERT_EQ(back.count, 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.notes[i].key, r.notes[i].key);
        EXPECT_FLOAT_EQ(back.notes[i].start, r.notes[i].start);
        EXPECT_FLOAT_EQ(back.notes[i].length, r.notes[i].length);
        EXPECT_FLOAT_EQ(back.notes[i].param1, r.notes[i].param1);
        EXPECT_FLOAT_EQ(back.notes[i].param2, r.notes[i].param2);
        EXPECT_FLOAT_EQ(back.notes[i].param3, r.notes[i].param3);
    }
    seq->getNoteSnapshot(&snapshotCount);
    EXPECT_EQ(snapshotCount, 0) << "used up";
    // Without the snapshot the parameters are the defaults.
    seq->importMidiPhrase(2, file.data(), size);
    EXPECT_EQ(seq->phrase(2).notes[0].param1, 0.5f);
    EXPECT_EQ(seq->phrase(2).notes[0].param3, 1.0f);
}

TEST(PolyPhraseSeqEdit, BadInputIsRefusedCutOrSkipped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        std::vector<uint8_t> data;
        bool accepted;
        int32_t count;   // of phrase 4 afterwards
        float loopEnd;
    };
    // Builds the phrase wire form: an int32 count at 0, the loop end at 4, the loop start at 8,
    // then 32-byte notes from 12; cut drops that many bytes from the end.
    auto wire = [](int32_t count, float loopEnd, float loopStart, std::vector<PhraseNote> notes, int32_t cut = 0) {
        std::vector<uint8_t> out(12 + 32 * notes.size());
        std::memcpy(out.data(), &count, 4);
        std::memcpy(out.data() + 4, &loopEnd, 4);
        std::memcpy(out.data() + 8, &loopStart, 4);
        if (!notes.empty())
            std::memcpy(out.data() + 12, notes.data(), 32 * notes.size());
        out.resize(out.size() - size_t(cut));
        return out;
    };
    const PhraseNote a{0.0f, 1.0f, 5, 0.5f, 0.5f, 1.0f, 1.0f, 0};
    PhraseNote nanStart = a;
    nanStart.start = nan;
    PhraseNote nanLength = a;
    nanLength.length = nan;
    PhraseNote controller = a;
    controller.key = 129;
    // Accepted rows the data cannot fill leave phrase 4 empty with a loop end of 4, refused rows
    // leave its 3 notes as they were, and the controller row keeps one note and takes the file's
    // loop end of 8; the short row is 12 + 2 × 32 - 1 = 75 bytes.
    const std::vector<Row> rows = {
        {"under 41 bytes", wire(0, 8.0f, 0.0f, {}), true, 0, 4.0f},
        {"count above 1024", wire(1025, 8.0f, 0.0f, {a}), true, 0, 4.0f},
        {"negative count", wire(-1, 8.0f, 0.0f, {a}), true, 0, 4.0f},
        {"shorter than its count", wire(2, 8.0f, 0.0f, {a, a}, 1), false, 3, 4.0f},
        {"NaN start", wire(1, 8.0f, 0.0f, {nanStart}), false, 3, 4.0f},
        {"NaN length", wire(1, 8.0f, 0.0f, {nanLength}), false, 3, 4.0f},
        {"NaN loop end", wire(1, nan, 0.0f, {a}), false, 3, 4.0f},
        {"controller events are purged", wire(2, 8.0f, 0.0f, {a, controller}), true, 1, 8.0f},
    };
    for (const Row& row : rows) {
        Seq seq;
        put(*seq, 4, makePhrase({{0, 1, 1}, {1, 1, 2}, {2, 1, 3}}));
        // Id 23 addresses phrase 4, as the count and loop checks on phrase 4 show.
        EXPECT_EQ(seq->setProperty(23, row.data.data(), uint32_t(row.data.size())), row.accepted) << row.name;
        EXPECT_EQ(seq->phrase(4).count, row.count) << row.name;
        EXPECT_EQ(seq->phrase(4).loopEnd, row.loopEnd) << row.name;
    }
    Seq seq;
    const std::string longName(126, 'x');
    // A 126-character name is refused whether the size counts the terminator (127) or not (126); a
    // size of 125 takes the first 125 characters as pattern 0's name.
    EXPECT_FALSE(seq->setProperty(31, longName.c_str(), uint32_t(longName.size() + 1)));
    EXPECT_FALSE(seq->setProperty(31, longName.c_str(), 126)) << "size above 125";
    EXPECT_TRUE(seq->setProperty(31, longName.c_str(), 125));
    EXPECT_EQ(std::strlen(seq->getPatternName(0)), 125u);
    // After idle, id 82 returns a 16-byte buffer holding the name's first 15 characters and a
    // terminator.
    seq->idle();
    int32_t size = 0;
    const char* text = static_cast<const char*>(seq->getProperty(82, &size));
    ASSERT_EQ(size, 16);
    EXPECT_EQ(std::string(text), std::string(15, 'x')) << "the first 15 characters";
    // scal, patt and prer report success for a 3-byte or empty payload but apply nothing, as
    // parameter 8 staying 0 shows.
    for (const uint32_t id : {fourCC("scal"), fourCC("patt"), fourCC("prer")}) {
        const uint8_t junk[3] = {1, 2, 3};
        EXPECT_TRUE(seq->setProperty(id, junk, 3)) << "wrong sizes are skipped";
        EXPECT_TRUE(seq->setProperty(id, nullptr, 0));
    }
    EXPECT_EQ(seq->getParameter(8), 0.0f) << "no scale adopted";
    // An unknown id is refused; getProperty returns null and writes 0 to size, which starts at 5
    // so that the write shows.
    EXPECT_FALSE(seq->setProperty(fourCC("zzzz"), nullptr, 0));
    size = 5;
    EXPECT_EQ(seq->getProperty(fourCC("zzzz"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(PolyPhraseSeqEdit, ScaleAndTranspositionNeverTakeKeysOutOfRange)
{
    Seq seq;
    put(*seq, 0, makePhrase({{0, 1, 79}, {1, 1, 0}}));
    // A shift of 5 would take 79 to 84, so 79 stays while 0 becomes 5; a shift of -6 takes 79 to
    // 73, and 5 stays because it would become -1.
    seq->snapNotesToScale(seq->phrase(0), 5, false);
    EXPECT_EQ(shown(seq->phrase(0)), (std::vector<Shown>{{0, 1, 79}, {1, 1, 5}}));
    seq->snapNotesToScale(seq->phrase(0), -6, false);
    EXPECT_EQ(shown(seq->phrase(0)), (std::vector<Shown>{{0, 1, 73}, {1, 1, 5}}));
}

TEST(PolyPhraseSeqEdit, PhraseWireFormRoundTripsThroughTheProperties)
{
    Seq seq;
    PhraseRecord r = makePhrase({{0.5f, 1.25f, 7, PhraseNote::kTied}, {2, 0.5f, 9, PhraseNote::kMuted}}, 0.5f, 6.0f);
    // Id 26 reads phrase 7 back in the wire form: 12 header bytes and 2 notes of 32, byte for byte
    // the record's own layout.
    ASSERT_TRUE(loadPhrase(*seq, 7, r));
    int32_t size = 0;
    const auto* data = static_cast<const uint8_t*>(seq->getProperty(26, &size));
    ASSERT_EQ(size, 12 + 64);
    EXPECT_EQ(std::memcmp(data, r.bytes(), size_t(size)), 0);
    int32_t total = 0;
    // Id 86 gives the total size as one int32; the expected sum is 132 + 256 + 76 = 464 bytes.
    std::memcpy(&total, seq->getProperty(86, &size), 4);
    EXPECT_EQ(total, 11 * 12 + 8 * 32 + 12 + 2 * 32);
}

} // namespace

} // namespace polyphraseseq_edit_test
