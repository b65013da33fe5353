/*
 * Checks SliceList against a mono sample built by fourHitLoop, which the fixture sets as content
 * before each test. Text goes into readText with a size that counts the terminating zero, and
 * writeText reports its size the same way. The tests compare the exact written text and the
 * clamped entries, and they check that refused input leaves the written text unchanged. Split,
 * merge and crop take positions as fractions of the whole loop and are traced on four one-beat
 * rows. Tempo rescaling, text that arrives before its content, the list built from the beat
 * analysis, and the MIDI export read back through MidiFileReader are also covered.
 */
#include "SliceFixtures.h"

#include "BeatAnalysis.h"
#include "MidiFileReader.h"
#include "SliceList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace slicelist_test {

using namespace slicetest;
using Zel::Q2::SliceEntry;
using Zel::Q2::SliceList;

namespace {

constexpr double kRate = 44100.0;
// One beat in frames: the four rows span 4 × 22050 = 88200 frames for 4000000 uBeats, which is 4
// beats in 2 seconds at 44100 Hz.
constexpr int kBeat = 22050;

// Rows follow the text's column order: uBeat, cue, start, end, rev, tail, tag, lev, mute. uBeat is
// in millionths of a beat, and tail and lev are in thousandths, so row 1 means beat 1.0, frames
// 22050 to 44100, tail 0.3 and level 0.6. Tags run 0, 1, 2, 1, and only row 2 is muted.
const std::vector<std::vector<int>> kFourRows = {
    {0, 0, 0, kBeat, kBeat, 350, 0, 500, 0},
    {1000000, kBeat, kBeat, 2 * kBeat, 2 * kBeat, 300, 1, 600, 0},
    {2000000, 2 * kBeat, 2 * kBeat, 3 * kBeat, 3 * kBeat, 200, 2, 700, 1},
    {3000000, 3 * kBeat, 3 * kBeat, 4 * kBeat, 4 * kBeat, 100, 1, 1000, 0},
};

struct SliceListTest : ::testing::Test {
    SamplePtr sample = makeMonoSample(fourHitLoop(kRate), kRate);
    SliceList list;

    // setContent alone builds the list from the sample's analysis, as
    // BuiltFromTheAnalysisOfTheLoop shows without reading any text; tests that read text replace
    // that list.
    void SetUp() override { list.setContent(sample.get()); }

    // The size passed counts the terminating zero, the same way writeText reports its size.
    bool read(const std::string& t) { return list.readText(t.c_str(), int32_t(t.size() + 1)); }

    std::string written()
    {
        int32_t size = 0;
        const char* t = list.writeText(&size);
        // writeText's size includes the terminator, so size - 1 characters are copied. A null
        // text, as returned with no content, becomes an empty string.
        return t ? std::string(t, size_t(size - 1)) : std::string();
    }

    std::vector<float> beats() const
    {
        std::vector<float> b;
        // Runs to count inclusive, because the entry after the last slice holds the loop's end
        // beat, for example 4.0 for kFourRows.
        for (int32_t i = 0; i <= list.count(); ++i)
            b.push_back(list.entries()[i].beat);
        return b;
    }
};

// Formats one row as writeText emits it: a CRLF before the row, the first five numbers
// right-aligned in widths 8 and 6, the last four single-spaced, then a tab and the path.
std::string row(int uBeat, int cue, int start, int end, int rev, int tail, int tag, int lev, int mute)
{
    char line[128];
    std::snprintf(line, sizeof line, "\r\n%8d %6d %6d %6d %6d %d %d %d %d\tloop.wav", uBeat, cue, start, end, rev, tail,
                  tag, lev, mute);
    return line;
}

} // namespace

TEST_F(SliceListTest, TextIsWrittenExactlyAndReadBack)
{
    ASSERT_TRUE(read(sliceText(kFourRows, 4000000)));
    // The header carries the version, the slice count and the total length in uBeats, followed by
    // the column names.
    std::string expected = "v30 4 slices 4000000 uBeats: uBeat cue start end rev tail tag lev mute path";
    for (const auto& r : kFourRows)
        expected += row(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
    const std::string text = written();
    EXPECT_EQ(text, expected) << "no break after the last row";
    int32_t size = 0;
    list.writeText(&size);
    // The reported size is the text length plus its terminator.
    EXPECT_EQ(size, int32_t(expected.size() + 1));

    // An accepted read raises changeCount by exactly one.
    const uint32_t before = list.changeCount();
    ASSERT_TRUE(read(text));
    EXPECT_EQ(list.changeCount(), before + 1);
    ASSERT_EQ(list.count(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        const SliceEntry& e = list.entries()[i];
        const auto& r = kFourRows[size_t(i)];
        // 1000000 uBeats × 0.000001 gives beat 1.0.
        EXPECT_FLOAT_EQ(e.beat, float(r[0] * 0.000001));
        EXPECT_EQ(e.cue, r[1]);
        EXPECT_EQ(e.start, r[2]);
        EXPECT_EQ(e.end, r[3]);
        EXPECT_EQ(e.rev, r[4]);
        EXPECT_NEAR(e.tail, r[5] * 0.001, 1e-6);
        EXPECT_EQ(e.tag, r[6]);
        EXPECT_NEAR(e.lev, r[7] * 0.001, 1e-6);
        EXPECT_EQ(e.mute, r[8]);
        EXPECT_EQ(e.sample, sample.get()) << "the row's path is not used";
        // pitch and pan have no column in the text, so every entry read from text gets 0.5 for
        // both.
        EXPECT_EQ(e.pitch, 0.5f);
        EXPECT_EQ(e.pan, 0.5f);
    }
    // The end entry takes its beat from the header total: 4000000 uBeats gives 4.0.
    EXPECT_FLOAT_EQ(list.entries()[4].beat, 4.0f);
    EXPECT_EQ(written(), expected);
}

// applySettings writes values that are not whole thousandths into slice 1. The writer truncates
// instead of rounding, so 0.4567 becomes 456 and 0.7779 becomes 777.
TEST_F(SliceListTest, TailAndLevelAreTruncatedToThousandths)
{
    ASSERT_TRUE(read(sliceText(kFourRows, 4000000)));
    SliceEntry settings = list.entries()[1];
    settings.tail = 0.4567f;
    settings.lev = 0.7779f;
    settings.pitch = 0.25f;
    ASSERT_TRUE(list.applySettings(settings, 1));
    EXPECT_EQ(list.entries()[1].pitch, 0.25f);
    const std::string text = written();
    EXPECT_NE(text.find(row(1000000, kBeat, kBeat, 2 * kBeat, 2 * kBeat, 456, 1, 777, 0)), std::string::npos) << text;
    // Reading the text back resets pitch to its default, because pitch has no column.
    ASSERT_TRUE(read(text));
    EXPECT_FLOAT_EQ(list.entries()[1].tail, 0.456f);
    EXPECT_EQ(list.entries()[1].pitch, 0.5f) << "not part of the text";
}

TEST_F(SliceListTest, RefusedTextsKeepTheList)
{
    ASSERT_TRUE(read(sliceText(kFourRows, 4000000)));
    const std::string kept = written();
    // 1001 rows, one more than the reader accepts; LongListsExportCompletely reads 1000 rows
    // successfully.
    std::vector<std::vector<int>> many(1001, kFourRows[0]);
    const struct {
        const char* name;
        std::string text;
        int32_t size; // 0: the text's own
    } rows[] = {
        {"version 29", sliceText(kFourRows, 4000000, 29), 0},
        {"version 40", sliceText(kFourRows, 4000000, 40), 0},
        {"count 0", sliceText({}, 4000000), 0},
        {"count 1001", sliceText(many, 4000000), 0},
        {"size below 8", "v30 1 s", 7},
        {"a row missing numbers", sliceText({{0, 0, 0, 100, 100, 0, 0, 500}}, 1000000), 0},
        {"a row of words", "v30 1 slices 1000000 uBeats\r\nzero one two", 0},
        {"no header numbers", "vXX slices and more", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // After each refusal, the written text must match the kept text byte for byte.
        EXPECT_FALSE(list.readText(r.text.c_str(), r.size ? r.size : int32_t(r.text.size() + 1)));
        EXPECT_EQ(written(), kept);
    }
    SliceList empty;
    // A list without content refuses even a text that a list with content accepted.
    EXPECT_FALSE(empty.readText(kept.c_str(), int32_t(kept.size() + 1))) << "no content";
}

TEST_F(SliceListTest, OneRowWithoutTotalIsAnEightBeatLoop)
{
    // Without a total in the header, the end entry of a single row is placed at beat 8.0. The end
    // entry also points at the content sample.
    ASSERT_TRUE(read("v30 1 slices\r\n0 0 0 1000 1000 100 2 500 1"));
    ASSERT_EQ(list.count(), 1);
    EXPECT_FLOAT_EQ(list.entries()[1].beat, 8.0f);
    EXPECT_EQ(list.entries()[0].mute, 1);
    EXPECT_EQ(list.entries()[1].sample, sample.get());
}

TEST_F(SliceListTest, OutsideValuesAreClampedIntoTheSample)
{
    const int32_t frames = sample->frames;
    // Each case reads one row and gives the expected clamped fields. A start past the sample drops
    // to frames - 1, and end and rev are held to frames. An end at or before its start becomes
    // start + 1, so 500, 100 gives 501, and a rev below start rises to start. tag is held to 0..2
    // and lev to 0..1, so 5000 thousandths gives 1.0.
    const struct {
        const char* name;
        std::vector<int> row;
        int start, end, rev, tag;
        float lev;
    } rows[] = {
        {"frames past the sample", {0, 0, frames + 5, frames + 9, frames + 20, 0, 0, 500, 0}, frames - 1, frames, frames, 0,
         0.5f},
        {"negative frames", {0, -4, -3, -2, -9, 0, 1, 500, 0}, 0, 1, 0, 1, 0.5f},
        {"end before start", {0, 0, 500, 100, 0, 0, 2, 500, 0}, 500, 501, 500, 2, 0.5f},
        {"tag 7 and lev 5000", {0, 0, 10, 100, 100, 0, 7, 5000, 0}, 10, 100, 100, 2, 1.0f},
        {"negative tag and lev", {0, 0, 10, 100, 100, -20, -3, -50, 0}, 10, 100, 100, 0, 0.0f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(read(sliceText({r.row}, 1000000)));
        const SliceEntry& e = list.entries()[0];
        EXPECT_EQ(e.start, r.start);
        EXPECT_EQ(e.end, r.end);
        EXPECT_EQ(e.rev, r.rev);
        EXPECT_EQ(e.tag, r.tag);
        EXPECT_FLOAT_EQ(e.lev, r.lev);
        // tail and cue get only range checks here: tail ≥ 0 and 0 ≤ cue < frames.
        EXPECT_GE(e.tail, 0.0f);
        EXPECT_GE(e.cue, 0);
        EXPECT_LT(e.cue, frames);
    }

    // NaN tail becomes 0, NaN lev becomes 0.5, pitch -3 is clamped to 0, and an end four loops
    // long drops to frames. The sample field is replaced with the content sample.
    SliceEntry foreign;
    foreign.tail = std::nanf("");
    foreign.lev = std::nanf("");
    foreign.pitch = -3.0f;
    foreign.end = frames * 4;
    foreign.sample = reinterpret_cast<Zel::Q2::Sample*>(uintptr_t(0x1234));
    ASSERT_TRUE(list.applySettings(foreign, 0));
    const SliceEntry& e = list.entries()[0];
    EXPECT_EQ(e.sample, sample.get()) << "the given pointer is ignored";
    EXPECT_EQ(e.tail, 0.0f);
    EXPECT_EQ(e.lev, 0.5f);
    EXPECT_EQ(e.pitch, 0.0f);
    EXPECT_EQ(e.end, frames);
    // Index -1 and any index at or past count are refused. The list holds one slice after the last
    // read, so index 1 is past it.
    EXPECT_FALSE(list.applySettings(foreign, -1)) << "no slice played yet";
    EXPECT_FALSE(list.applySettings(foreign, 1)) << "past the list";
}

TEST_F(SliceListTest, TextWithoutTerminatorIsReadWithinItsSize)
{
    std::string t = sliceText(kFourRows, 4000000);
    std::vector<char> bytes(t.begin(), t.end()); // no zero
    // Given a size with no terminator inside it, the reader stops at that size, and all four rows
    // still arrive.
    ASSERT_TRUE(list.readText(bytes.data(), int32_t(bytes.size())));
    EXPECT_EQ(list.count(), 4);
}

TEST(SliceListPending, TextSentBeforeItsContentIsReadWhenItLoads)
{
    // Without content, readText refuses unless setWaitingForContent(true) was called. After that
    // call the text is held pending, writeText hands it back unchanged, and the next setContent
    // parses it against the new sample.
    SliceList list;
    const std::string t = sliceText(kFourRows, 4000000);
    EXPECT_FALSE(list.readText(t.c_str(), int32_t(t.size() + 1))) << "no content, not waiting";
    list.setWaitingForContent(true);
    EXPECT_TRUE(list.readText(t.c_str(), int32_t(t.size() + 1)));
    int32_t size = 0;
    EXPECT_STREQ(list.writeText(&size), t.c_str()) << "the pending text is returned unchanged";
    EXPECT_EQ(size, int32_t(t.size() + 1));

    SamplePtr sample = makeMonoSample(fourHitLoop(kRate), kRate);
    list.setContent(sample.get());
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(list.entries()[2].mute, 1);
    EXPECT_EQ(list.entries()[3].start, 3 * kBeat);

    // Clearing the content empties the list, and writeText then returns null with size 0.
    list.setContent(nullptr);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.writeText(&size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(SliceListTest, BuiltFromTheAnalysisOfTheLoop)
{
    const auto* analysis = Zel::Q2::findOrMakeBeatAnalysis(*sample);
    // With no text read, setContent builds one slice per analysis slice.
    ASSERT_EQ(list.count(), analysis->sliceCount);
    ASSERT_EQ(list.count(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const SliceEntry& e = list.entries()[i];
        const auto& r = analysis->slices[size_t(i)];
        // Each start must lie within 300 frames of its beat, about 6.8 ms at 44100 Hz.
        EXPECT_NEAR(e.start, i * kBeat, 300) << "at the hit";
        EXPECT_EQ(e.cue, e.start);
        EXPECT_EQ(e.start, r.start);
        // Each end is the next analysis slice's start, so the slices cover the loop without gaps.
        EXPECT_EQ(e.end, analysis->slices[size_t(i) + 1].start) << "end = next start";
        EXPECT_LE(e.tail, 0.35f);
        EXPECT_GT(e.tail, 0.0f);
        // The tag comes from the kind bits: bit 1 gives 1, otherwise bit 0 gives 0, otherwise 2.
        // So kind 3 gives tag 1 and kind 0 gives tag 2.
        const int tag = (r.kind & 2) ? 1 : (r.kind & 1) ? 0 : 2;
        EXPECT_EQ(e.tag, tag);
        EXPECT_EQ(e.lev, 0.5f);
        EXPECT_EQ(e.sample, sample.get());
        // When the analysis gives no beat position, the beat comes from the frame as start × tempo
        // / 60 / rate. For example, 22050 frames at tempo 120 and 44100 Hz gives beat 1.0.
        if (r.beatPos < 0.0f) {
            EXPECT_NEAR(e.beat, e.start * analysis->tempo / 60.0 / kRate, 1e-4);
        }
    }
    // The end entry's start and end both equal the sample's frame count.
    EXPECT_EQ(list.entries()[4].start, sample->frames);
    EXPECT_EQ(list.entries()[4].end, sample->frames);
    // spanEnd is the last slice's end as a fraction of the sample length.
    EXPECT_FLOAT_EQ(list.spanEnd(), float(list.entries()[3].end) / float(sample->frames));
}

TEST_F(SliceListTest, SplitCopiesTheSliceAtTheInterpolatedFrame)
{
    ASSERT_TRUE(read(sliceText(kFourRows, 4000000)));
    // 0.375 of the 4-beat loop is beat 1.5, inside slice 1. The new entry goes in at index 2 and
    // copies slice 1's tag 1 and lev 0.6.
    ASSERT_TRUE(list.split(0.375));
    ASSERT_EQ(list.count(), 5);
    EXPECT_EQ(beats(), (std::vector<float>{0.0f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f}));
    // Frames are linear in beats here, so 4 × 22050 × 0.375 = 33075, halfway through slice 1.
    const int32_t frame = int32_t(4 * kBeat * 0.375);
    const SliceEntry& added = list.entries()[2];
    EXPECT_EQ(added.cue, frame);
    EXPECT_EQ(added.start, frame);
    EXPECT_EQ(added.tag, 1) << "a copy of slice 1";
    EXPECT_NEAR(added.lev, 0.6f, 1e-6);
    const SliceEntry& before = list.entries()[1];
    // Slice 1 now ends where the copy starts, and its tail is recomputed for the shorter slice.
    EXPECT_EQ(before.end, frame);
    EXPECT_LE(before.tail, 0.35f);
    EXPECT_NE(before.tail, 0.3f) << "tail recomputed";

    ASSERT_TRUE(list.split(0.5)); // exactly on beat 2
    // A split exactly on an existing boundary is not refused; it adds a second entry at beat 2.0.
    EXPECT_EQ(beats(), (std::vector<float>{0.0f, 1.0f, 1.5f, 2.0f, 2.0f, 3.0f, 4.0f}));

    // 1.0 and 1.5 are at or past the loop end, 0.0 is slice 0's own start, and negative or NaN
    // fractions fall before it. None of these changes the count.
    for (double f : {1.0, 1.5, 0.0, -0.5, std::nan("")}) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(list.split(f)) << "at or past the end, or before slice 0";
    }
    EXPECT_EQ(list.count(), 6);
}

TEST_F(SliceListTest, MergeJoinsTheSliceWithItsPredecessor)
{
    ASSERT_TRUE(read(sliceText(kFourRows, 4000000)));
    int32_t deleted = -1;
    // 2.5 / 4.0 is beat 2.5, inside slice 2. merge deletes slice 2 and stretches slice 1's end and
    // rev to 3 × 22050.
    ASSERT_TRUE(list.merge(2.5 / 4.0, &deleted));
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(beats(), (std::vector<float>{0.0f, 1.0f, 3.0f, 4.0f}));
    EXPECT_EQ(list.entries()[1].end, 3 * kBeat);
    EXPECT_EQ(list.entries()[1].rev, 3 * kBeat);

    ASSERT_TRUE(list.merge(0.1, &deleted)); // inside slice 0: it is removed
    EXPECT_EQ(deleted, 0);
    // Slice 0 has no predecessor, so it is deleted and no slice grows into its place. The first
    // beat stays 1.0 and is not moved back to 0.
    EXPECT_EQ(beats(), (std::vector<float>{1.0f, 3.0f, 4.0f}));

    for (double f : {1.0, -0.25, std::nan("")}) {
        EXPECT_FALSE(list.merge(f, &deleted)) << f;
        // A refused merge writes -1 to deleted.
        EXPECT_EQ(deleted, -1);
    }
    EXPECT_EQ(list.count(), 2);
}

TEST_F(SliceListTest, CropKeepsTheSlicesInsideAndStartsAtZero)
{
    ASSERT_TRUE(read(sliceText(kFourRows, 4000000)));
    // 0.25..0.75 covers beats 1 to 3 exactly. The two slices inside are kept and renumbered so the
    // first beat is 0.
    ASSERT_TRUE(list.crop(0.25, 0.75));
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(beats(), (std::vector<float>{0.0f, 1.0f, 2.0f}));
    EXPECT_EQ(list.entries()[0].start, kBeat);
    EXPECT_EQ(list.entries()[1].end, 3 * kBeat);
    EXPECT_EQ(list.entries()[2].start, 3 * kBeat);

    ASSERT_TRUE(read(sliceText(kFourRows, 4000000)));
    ASSERT_TRUE(list.crop(0.1, 0.6)); // mid-slice cuts move the first start and the last end
    ASSERT_EQ(list.count(), 3);
    // 0.1 of the loop is beat 0.4, so slice 0's start moves to 8820. 0.6 is beat 2.4, so slice 2's
    // end moves to 52920.
    EXPECT_EQ(list.entries()[0].start, int32_t(0.4 / 4.0 * 4 * kBeat));
    EXPECT_EQ(list.entries()[2].end, int32_t(2.4 / 4.0 * 4 * kBeat));
    // The end entry's beat is the cropped length: 2.4 - 0.4 = 2.0.
    EXPECT_NEAR(list.entries()[3].beat, 2.0f, 1e-5);
    // A range whose start comes after its end is refused.
    EXPECT_FALSE(list.crop(0.6, 0.2));
}

TEST_F(SliceListTest, TempoRescaleMultipliesTheBeatsAndReportsFalse)
{
    ASSERT_TRUE(read(sliceText(kFourRows, 4000000)));
    const float tempo = list.tempo();
    ASSERT_GT(tempo, 1.0f);
    int32_t sixteenths = -1;
    // Passing twice tempo()/1000 doubles every beat: the end goes from 4 to 8 and slice 1 from 1
    // to 2. The loop length is reported as 8 × 4 = 32 sixteenths, even though the call returns
    // false.
    EXPECT_FALSE(list.rescaleTempo(2.0 * tempo / 1000.0, &sixteenths));
    EXPECT_NEAR(list.entries()[4].beat, 8.0f, 1e-4);
    EXPECT_NEAR(list.entries()[1].beat, 2.0f, 1e-5);
    EXPECT_EQ(sixteenths, 32);
    sixteenths = -1;
    // Repeating the same tempo leaves sixteenths unwritten.
    EXPECT_FALSE(list.rescaleTempo(2.0 * tempo / 1000.0, &sixteenths)) << "same tempo";
    EXPECT_EQ(sixteenths, -1);
}

namespace {

// One exported note: its channel, key, the controller value in force when it started, and its on
// and off times in beats (off stays -1 until a note-off is seen).
struct Note {
    int channel, key, cc;
    double on, off;
};

// A note starts at a note-on with velocity 100 and ends at the next zero-velocity note-on. cc
// holds the last controller 119 value seen before the note. bytes is copied into copy, which the
// caller owns, so the parsed buffer lives as long as the caller's reader. If parsing fails, no
// notes are returned.
std::vector<Note> parseExport(const uint8_t* bytes, int32_t size, Zel::Q2::MidiFileReader& reader,
                              std::vector<uint8_t>& copy)
{
    copy.assign(bytes, bytes + size);
    std::vector<Note> notes;
    if (!reader.parse(copy.data(), int32_t(copy.size())))
        return notes;
    int lastCc = -1;
    // Only track 0 is read, since the export is expected to be format 0.
    for (const auto& e : reader.track(0)) {
        const int kind = e.status & 0xF0, channel = e.status & 0x0F;
        if (kind == 0xB0 && e.data1 == 119)
            lastCc = e.data2;
        else if (kind == 0x90 && e.data2 == 100)
            notes.push_back({channel, e.data1, lastCc, e.time, -1.0});
        else if (kind == 0x90 && e.data2 == 0 && !notes.empty())
            notes.back().off = e.time;
    }
    return notes;
}

} // namespace

TEST_F(SliceListTest, MidiExportHasOneNotePerSlice)
{
    // Starts off the analysis records: the controller follows the tag alone.
    auto rows = kFourRows;
    for (auto& r : rows)
        r[1] = r[2] = r[2] + 7;
    ASSERT_TRUE(read(sliceText(rows, 4000000)));
    int32_t size = 0;
    const uint8_t* bytes = list.exportMidi(false, &size);
    ASSERT_NE(bytes, nullptr);
    Zel::Q2::MidiFileReader reader;
    std::vector<uint8_t> copy;
    const auto notes = parseExport(bytes, size, reader, copy);
    // The export should be a format 0 file at 480 ticks per quarter, with one note per slice, keys
    // from 48 upward, each note starting on its slice's beat and ending on the next.
    EXPECT_EQ(reader.format, 0);
    EXPECT_EQ(reader.ticksPerQuarter, 480);
    ASSERT_NE(reader.trackName, nullptr);
    EXPECT_STREQ(reader.trackName, "Slice Sequence");
    ASSERT_EQ(notes.size(), 4u);
    const int cc[4] = {1, 2, 0, 2}; // tags 0, 1, 2, 1
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notes[size_t(i)].key, 48 + i);
        EXPECT_EQ(notes[size_t(i)].channel, 0);
        EXPECT_EQ(notes[size_t(i)].cc, cc[i]);
        EXPECT_DOUBLE_EQ(notes[size_t(i)].on, i);
        EXPECT_DOUBLE_EQ(notes[size_t(i)].off, i + 1);
    }

    // On the analysis records the controller carries their band flags.
    list.setContent(sample.get());
    // setContent rebuilds the list from the analysis, so these slices lie on its records.
    const auto* analysis = Zel::Q2::findOrMakeBeatAnalysis(*sample);
    bytes = list.exportMidi(false, &size);
    const auto analysed = parseExport(bytes, size, reader, copy);
    ASSERT_EQ(analysed.size(), size_t(list.count()));
    for (int32_t i = 0; i < list.count(); ++i) {
        const int b = analysis->slices[size_t(i)].kind;
        const int tag = list.entries()[i].tag;
        // The expected value combines the band flags b with the tag. It is 0 when b is 0. For tag
        // 0 it is b if the low two bits are exactly 1, otherwise 1. For tag 1 it is b if bit 1 is
        // set, otherwise 2. For tag 2 it is 4 if either low bit is set, otherwise b. For example,
        // b = 3 gives 1, 3 and 4 for tags 0, 1 and 2.
        const int v = b == 0 ? 0 : tag == 0 ? ((b & 3) == 1 ? b : 1) : tag == 1 ? ((b & 2) ? b : 2) : ((b & 3) ? 4 : b);
        EXPECT_EQ(analysed[size_t(i)].cc, v) << i;
    }
}

TEST_F(SliceListTest, LongListsExportCompletely)
{
    const struct {
        int slices;
        bool upTo127;
        size_t notes;
    } rows[] = {{100, true, 80}, {200, false, 200}, {1000, false, 1000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.slices);
        std::vector<std::vector<int>> text;
        for (int i = 0; i < r.slices; ++i)
            text.push_back({i * 250000, i * 200, i * 200, i * 200 + 200, i * 200 + 200, 0, 0, 500, 0});
        ASSERT_TRUE(read(sliceText(text, r.slices * 250000)));
        int32_t size = 0;
        const uint8_t* bytes = list.exportMidi(r.upTo127, &size);
        Zel::Q2::MidiFileReader reader;
        std::vector<uint8_t> copy;
        const auto notes = parseExport(bytes, size, reader, copy);
        ASSERT_EQ(notes.size(), r.notes);
        for (size_t i = 0; i < notes.size(); ++i) {
            const int a = 48 + int(i);
            ASSERT_EQ(notes[i].channel, a / 128);
            ASSERT_EQ(notes[i].key, a % 128);
        }
        if (r.upTo127) {
            EXPECT_EQ(notes.back().key, 127);
            // Even when notes are cut off at key 127, the last note ends at the loop end: 100 ×
            // 0.25 = 25 beats.
            EXPECT_DOUBLE_EQ(notes.back().off, r.slices * 0.25) << "the last note lasts to the loop end";
        } else {
            EXPECT_DOUBLE_EQ(notes.back().off, r.slices * 0.25);
        }
    }
    SliceList empty;
    int32_t size = 5;
    // An empty list exports nothing and sets size to 0, even though it started at 5.
    EXPECT_EQ(empty.exportMidi(false, &size), nullptr);
    EXPECT_EQ(size, 0);
}

} // namespace slicelist_test
