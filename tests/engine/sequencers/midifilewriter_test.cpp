#include "AllocationCounter.h"
#include "MidiFileFixtures.h"
#include "MidiFileReader.h"
#include "MidiFileWriter.h"

#include <gtest/gtest.h>

namespace midifilewriter_test {

using namespace Zel::Q2;
using midifixtures::Bytes;

namespace {

// Copies the writer's file; when getData returns null the result is empty and the -1 in n is never
// used as a length.
Bytes dataOf(MidiFileWriter& w)
{
    int32_t n = -1;
    const uint8_t* p = w.getData(&n);
    return p ? Bytes(p, p + n) : Bytes{};
}

// The bytes after the header chunk, the first track's head and the two
// begin metas of an unnamed file.
Bytes body(MidiFileWriter& w)
{
    const Bytes all = dataOf(w);
    return Bytes(all.begin() + MidiFileWriter::kHeaderSize, all.end());
}

// Reads a big-endian 32-bit value, the byte order of MIDI chunk lengths: 00 00 00 10 gives 16.
uint32_t be32(const Bytes& b, size_t at) { return uint32_t(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]); }

} // namespace

TEST(MidiFileWriting, HeaderAndTextsMakeAFormat0File)
{
    MidiFileWriter w(1024);
    w.begin("Nm", "Cp");
    const Bytes expected = midifixtures::join({
        Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 16},
        midifixtures::meta(2, "Cp"),
        midifixtures::meta(3, "Nm"),
        midifixtures::endOfTrack(),
    });
    EXPECT_EQ(dataOf(w), expected);
    EXPECT_EQ(w.getLength(), int32_t(expected.size()) - 4) << "the end of track is placed, not written";

    MidiFileWriter none(1024);
    none.begin(nullptr, nullptr);
    int32_t n = -1;
    EXPECT_EQ(none.getData(&n), nullptr) << "nothing follows the header";
    MidiFileWriter tiny(31);
    tiny.begin("Nm", "Cp");
    EXPECT_EQ(tiny.getData(&n), nullptr) << "smaller than the margin";
}

TEST(MidiFileWriting, FinishClosesTheTrackAndOpensASecond)
{
    MidiFileWriter w(1024);
    w.begin("Nm", nullptr);
    w.setTempo(120.0);
    w.tickFraction += 100.0; // dropped by finish
    w.finish("Notes");
    w.addEvent(0x90, 60, 100);
    const Bytes b = dataOf(w);
    ASSERT_FALSE(b.empty());
    // Header bytes 9 and 11 are the low bytes of the format and track-count words: finish turns
    // the format-0 file into format 1 with two tracks.
    EXPECT_EQ(b[9], 1) << "format 1";
    EXPECT_EQ(b[11], 2) << "two tracks";
    // The first track's length sits at offset 18, after the 14-byte header and the 4-byte MTrk
    // tag, so the second track's tag starts 22 + that length into the file.
    const uint32_t first = be32(b, 18);
    const size_t secondHead = 22 + first;
    EXPECT_EQ(Bytes(b.begin() + long(secondHead) - 4, b.begin() + long(secondHead)), midifixtures::endOfTrack());
    EXPECT_EQ(Bytes(b.begin() + long(secondHead), b.begin() + long(secondHead) + 4), (Bytes{'M', 'T', 'r', 'k'}));
    EXPECT_EQ(be32(b, secondHead + 4), b.size() - secondHead - 8);
    const Bytes second(b.begin() + long(secondHead) + 8, b.end());
    EXPECT_EQ(second, midifixtures::join({midifixtures::meta(3, "Notes"), Bytes{0x00, 0x90, 60, 100},
                                          midifixtures::endOfTrack()}))
        << "delta 0: the owed time was dropped and the fraction restarts at 0.5";
}

TEST(MidiFileWriting, EventsTempoAndDeltas)
{
    struct Case {
        const char* what;
        void (*write)(MidiFileWriter&);
        Bytes expected; // after the begin metas
    };
    // Worked values: tempo 120 is 500000 µs per quarter, written 07 A1 20. 16384 ticks is 2^14,
    // written as the three-byte variable-length 81 80 00. 480 ticks is 3·128 + 96, written 83 60.
    // C0 and D0 events carry one data byte, so the 99s are dropped.
    const Case cases[] = {
        {"tempo 120", [](MidiFileWriter& w) { w.setTempo(120.0); }, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
        {"16384 ticks", [](MidiFileWriter& w) { w.tickFraction += 16384.0; w.addEvent(0x90, 1, 2); },
         {0x81, 0x80, 0x00, 0x90, 1, 2}},
        {"0.5 + 479.6 rounds to 480",
         [](MidiFileWriter& w) {
             // The fraction starts at 0.5, so 0.5 + 479.6 = 480.1 gives a delta of 480 whole ticks
             // and leaves 0.1 owed to the next event.
             w.tickFraction += 479.6;
             w.addEvent(0x90, 1, 2);
             EXPECT_NEAR(w.tickFraction, 0.1, 1e-9);
         },
         {0x83, 0x60, 0x90, 1, 2}},
        {"running status",
         [](MidiFileWriter& w) {
             w.addEvent(0x90, 60, 100);
             w.addEvent(0x90, 62, 100);
             w.addEvent(0x80, 60, 0);
         },
         {0x00, 0x90, 60, 100, 0x00, 62, 100, 0x00, 0x80, 60, 0}},
        {"a meta event breaks running status",
         [](MidiFileWriter& w) {
             w.addEvent(0x90, 60, 100);
             w.addMetaText("x", 1);
             w.addEvent(0x90, 62, 100);
         },
         {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 0x90, 62, 100}},
        {"program change and pressure take one byte",
         [](MidiFileWriter& w) {
             w.addEvent(0xC3, 5, 99);
             w.addEvent(0xD3, 7, 99);
         },
         {0x00, 0xC3, 5, 0x00, 0xD3, 7}},
        {"system and data bytes as status are refused",
         [](MidiFileWriter& w) {
             w.addEvent(0xF0, 1, 2);
             w.addEvent(0x7F, 1, 2);
             w.addMetaText(nullptr, 1);
         },
         {}},
        {"tempo out of range stays in three bytes",
         [](MidiFileWriter& w) {
             // Both tempos land on the 24-bit maximum FF FF FF; 1 bpm alone would need 60,000,000
             // µs per quarter, above 16,777,215.
             w.setTempo(0.0);
             w.setTempo(1.0);
         },
         {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        MidiFileWriter w(1024);
        w.begin("N", nullptr);
        const Bytes before = body(w);
        c.write(w);
        Bytes b = body(w);
        Bytes expected = before;
        expected.resize(expected.size() - 4);
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        const Bytes eot = midifixtures::endOfTrack();
        expected.insert(expected.end(), eot.begin(), eot.end());
        EXPECT_EQ(b, expected) << c.what;
    }
}

TEST(MidiFileWriting, GetDataTwiceGivesTheSameFile)
{
    MidiFileWriter w(1024);
    w.begin("Nm", "Cp");
    w.finish("Second");
    w.addEvent(0x90, 60, 1);
    w.tickFraction += 10.0;
    const Bytes first = dataOf(w);
    EXPECT_EQ(dataOf(w), first);
    w.addEvent(0x90, 60, 0);
    const Bytes more = dataOf(w);
    EXPECT_EQ(more.size(), first.size() + 3) << "delta 10 and running status: 0A 3C 00";
}

TEST(MidiFileWriting, AnOverLongExportIsCutAndStillEndsItsTrack)
{
    for (int32_t capacity : {32, 40, 64, 100, 256}) {
        MidiFileWriter w(capacity);
        w.begin("A long track name", "A copyright line");
        w.setTempo(90.0);
        for (int32_t i = 0; i < 200; ++i) {
            w.finish("again"); // past the limit it must not write
            w.addEvent(0x90 | (i & 15), i & 127, 100);
            w.tickFraction += 1000000.0;
            w.addMetaText("marker", 6);
            w.setTempo(100.0 + i);
        }
        int32_t n = 0;
        const uint8_t* p = w.getData(&n);
        if (!p)
            continue;
        // Whatever is cut, the file stays within the capacity, ends on an end of track and parses.
        // The track count in header byte 11 matches the tracks the reader found.
        ASSERT_LE(n, capacity);
        const Bytes b(p, p + n);
        EXPECT_EQ(Bytes(b.end() - 4, b.end()), midifixtures::endOfTrack()) << capacity;
        Bytes copy = b;
        MidiFileReader r;
        EXPECT_TRUE(r.parse(copy.data(), int32_t(copy.size()))) << capacity;
        EXPECT_EQ(r.trackCount, b[11]);
    }
}

TEST(MidiFileWriting, WritingAllocatesNothing)
{
    MidiFileWriter w(4096);
    EXPECT_NO_ALLOCATION({
        w.begin("N", "C");
        w.setTempo(120.0);
        w.finish("T");
        for (int i = 0; i < 100; ++i)
            w.addEvent(0x90, i, 1);
        int32_t n = 0;
        w.getData(&n);
    });
}

} // namespace midifilewriter_test
