/*
 * Builds standard MIDI file bytes, either by hand from the fixture helpers or through
 * MidiFileWriter, and checks what MidiFileReader makes of them. parse() reads a caller-owned
 * buffer and leaves event records pointing into it, writing terminators for texts in place. load()
 * reads a file into a buffer the reader then owns. mergeTracks() folds all parsed tracks into
 * track 0. The tests cover header fields, the 32-track cap, which name, tempo and bar length win,
 * merge order, how parse and load differ on failure, and that truncated or randomly mutated input
 * never leads the reader outside the buffer.
 */
#include "MidiFileFixtures.h"
#include "MidiFileReader.h"
#include "MidiFileWriter.h"
#include "zelRandom.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace midifilereader_test {

using namespace Zel::Q2;
using namespace midifixtures;

namespace {

// The delta is a single byte, so it must stay below 128 to be a complete variable-length number.
Bytes note(uint8_t delta, uint8_t status, uint8_t key, uint8_t velocity) { return Bytes{delta, status, key, velocity}; }

Bytes tempoEvent(uint32_t micro)
{
    // A set-tempo meta event carrying microseconds per quarter as a 24-bit big-endian value. For
    // example, 500000 gives 120 bpm.
    return Bytes{0x00, 0xFF, 0x51, 0x03, uint8_t(micro >> 16), uint8_t(micro >> 8), uint8_t(micro)};
}

std::vector<uint8_t> statusesOf(const MidiFileReader& r, int32_t track)
{
    std::vector<uint8_t> s;
    for (const MidiFileEvent& e : r.track(track))
        s.push_back(e.status);
    return s;
}

std::string writeTemp(const Bytes& b, const char* name)
{
    // load() takes a path, so the bytes are written to a file in the system temp directory first.
    const auto path = std::filesystem::temp_directory_path() / (std::string("seqbase_") + name + ".mid");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path.string();
}

// A file of every event kind the writer and reader know.
Bytes richFile()
{
    MidiFileWriter w(4096);
    w.begin("Meta", "Copyright line");
    w.setTempo(97.0);
    w.finish("Notes");
    for (int i = 0; i < 20; ++i) {
        w.addEvent(0x90, 40 + i, 100);
        // The note-off comes 120 ticks later; at 480 ticks per quarter that is the 0.25 checked
        // below.
        w.tickFraction += 120.0;
        w.addEvent(0x80, 40 + i, 0);
        w.addEvent(0xC0 + (i & 3), i, 0);
        w.addMetaText("lyric", 5);
    }
    int32_t n = 0;
    const uint8_t* p = w.getData(&n);
    Bytes b(p, p + n);
    // A time signature, a sequence number, a port and a system-exclusive event in a third track.
    b[11] = 3;
    // The time signature is 6/8. The sequence number is 0x1234. The system-exclusive event lies 16
    // + 5 = 21 ticks in and is three data bytes long.
    appendTrack(b, join({Bytes{0x00, 0xFF, 0x58, 0x04, 6, 3, 24, 8}, Bytes{0x10, 0xFF, 0x00, 0x02, 0x12, 0x34},
                         Bytes{0x00, 0xFF, 0x21, 0x01, 0x05}, Bytes{0x05, 0xF0, 0x03, 0x7E, 0x7F, 0xF7},
                         endOfTrack()}));
    return b;
}

} // namespace

TEST(MidiFileReading, ReadsTheHeaderFieldsAsSingleBytes)
{
    struct Case {
        const char* what;
        Bytes head;
        bool ok;
        int32_t format, tracks, ticks;
    };
    // Format comes from byte 9 only and the track count from byte 11 only, so 0x0101 reads as 1.
    // With a time-code division, byte 13 times 15 gives the ticks: 40 × 15 = 600. A division of 0
    // fails.
    const Case cases[] = {
        {"plain", header(1, 1), true, 1, 1, 480},
        {"high bytes of format and count ignored", header(0x0101, 0x0201), true, 1, 1, 480},
        {"time-code division: byte 13 x 15", header(0, 1, 0xE7, 40), true, 0, 1, 600},
        {"division 0 fails", header(0, 1, 0, 0), false, 0, 0, 0},
        {"no tracks: success with none", header(1, 0), true, 1, 0, 480},
    };
    for (const Case& c : cases) {
        Bytes b = c.head;
        appendTrack(b, join({note(0, 0x90, 60, 1), endOfTrack()}));
        MidiFileReader r;
        EXPECT_EQ(r.parse(b.data(), int32_t(b.size())), c.ok) << c.what;
        EXPECT_EQ(r.format, c.format) << c.what;
        EXPECT_EQ(r.trackCount, c.tracks) << c.what;
        if (c.ok) {
            EXPECT_EQ(r.ticksPerQuarter, c.ticks) << c.what;
        }
    }

    // Header length from bytes 6-7 only; track length from bytes 5-7 only.
    Bytes b = header(0, 1);
    // Byte 4, the high byte of the header length, is ignored. A header length of 8 means the two
    // extra bytes are skipped, so the track starts at byte 16. Its length's high byte (offset 20)
    // is also ignored.
    b[4] = 0x01;
    b[7] = 8;
    append(b, {0xAA, 0xBB});
    appendTrack(b, join({note(0, 0x90, 60, 1), endOfTrack()}));
    b[16 + 4] = 0x7F;
    MidiFileReader r;
    ASSERT_TRUE(r.parse(b.data(), int32_t(b.size())));
    EXPECT_EQ(statusesOf(r, 0), (std::vector<uint8_t>{0x90, 0x2F}));
}

TEST(MidiFileReading, FortyTracksAreReadAsThirtyTwo)
{
    // Forty tracks are written, and in track i the note's delta and key are both i.
    Bytes b = header(1, 40);
    for (int i = 0; i < 40; ++i)
        appendTrack(b, join({note(uint8_t(i), 0x90, uint8_t(i), 1), endOfTrack()}));
    MidiFileReader r;
    ASSERT_TRUE(r.parse(b.data(), int32_t(b.size())));
    EXPECT_EQ(r.trackCount, 32);
    EXPECT_EQ(r.track(31)[0].data1, 31);
    // All 32 notes survive the merge, with one end of track, track 0's, after them.
    r.mergeTracks();
    EXPECT_EQ(r.trackCount, 1);
    EXPECT_EQ(r.eventCount(0), 33) << "32 notes and track 0's end of track";
}

TEST(MidiFileReading, FirstNameTempoAndBarLengthWin)
{
    // Track 0 has no name, tempo or time signature, so track 1's "Second", 500000 µs (120 bpm) and
    // 3/8 win over track 2's. 3/8 is three eighths, 1.5 quarters.
    Bytes b = file({
        join({note(0, 0x90, 60, 1), endOfTrack()}),
        join({meta(3, "Second"), tempoEvent(500000), Bytes{0x00, 0xFF, 0x58, 0x04, 3, 3, 24, 8}, endOfTrack()}),
        join({meta(3, "Third"), tempoEvent(1000000), Bytes{0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8}, endOfTrack()}),
    });
    MidiFileReader r;
    ASSERT_TRUE(r.parse(b.data(), int32_t(b.size())));
    ASSERT_NE(r.trackName, nullptr);
    EXPECT_STREQ(r.trackName, "Second");
    EXPECT_FLOAT_EQ(r.tempo, 120.0f);
    EXPECT_FLOAT_EQ(r.barLength, 1.5f) << "3/8";
    EXPECT_EQ(r.track(2)[1].status, 0x51);
    EXPECT_FLOAT_EQ(r.track(2)[1].value, 120.0f) << "a later tempo event carries the file's tempo";
    EXPECT_FLOAT_EQ(r.track(2)[2].value, 1.5f);
}

TEST(MidiFileReading, EventRecordsPointIntoTheBytes)
{
    Bytes b = richFile();
    MidiFileReader r;
    ASSERT_TRUE(r.parse(b.data(), int32_t(b.size())));
    ASSERT_EQ(r.trackCount, 3);
    EXPECT_STREQ(r.trackName, "Meta");
    // 60000000 / 97 = 618556.7, which the writer stores as 618556 µs, so the tempo read back is a
    // little above 97.
    EXPECT_NEAR(r.tempo, 60000000.0 / 618556.0, 1e-3) << "60000000 / 97 truncated";

    const auto& notes = r.track(1);
    ASSERT_GE(notes.size(), 5u);
    EXPECT_EQ(notes[1].status, 0x90);
    EXPECT_EQ(notes[1].data1, 40);
    EXPECT_EQ(notes[2].status, 0x80);
    EXPECT_DOUBLE_EQ(notes[2].time, 0.25);
    EXPECT_EQ(notes[3].status, 0xC0);
    // Program change has one data byte, so data2 stays 0.
    EXPECT_EQ(notes[3].data2, 0) << "one data byte";
    // A text meta event records its type, 5, as the status, with data and length pointing at the
    // text inside the buffer.
    EXPECT_EQ(notes[4].status, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(notes[4].data), size_t(notes[4].length)), "lyric");

    const auto& third = r.track(2);
    ASSERT_EQ(third.size(), 5u);
    // 6/8 is six eighths, 3 quarters.
    EXPECT_FLOAT_EQ(r.barLength, 3.0f) << "6/8";
    EXPECT_EQ(third[1].status, 0x00);
    EXPECT_EQ(third[1].data1, 0x34) << "sequence number low byte";
    EXPECT_EQ(third[2].data1, 5) << "port";
    EXPECT_EQ(third[3].status, 0xF0);
    EXPECT_EQ(third[3].length, 4);
    EXPECT_EQ(Bytes(third[3].data, third[3].data + 4), (Bytes{0xF0, 0x7E, 0x7F, 0xF7}));
    EXPECT_DOUBLE_EQ(third[3].time, 21.0 / 480.0);
}

TEST(MidiFileReading, ParseTerminatesTextsInTheCallersBytes)
{
    Bytes b = file({join({meta(1, "Hi"), note(0x10, 0x90, 60, 1), meta(1, "Yo"), endOfTrack()})});
    // The header is 14 bytes, the chunk header 8, then delta, 0xFF, type and length (4 bytes),
    // then "Hi" (2): 28. The note's delta sits at that offset.
    const size_t after = 14 + 8 + 4 + 2;
    ASSERT_EQ(b[after], 0x10);
    MidiFileReader r;
    ASSERT_TRUE(r.parse(b.data(), int32_t(b.size())));
    EXPECT_EQ(b[after], 0) << "the byte after the text";
    EXPECT_STREQ(reinterpret_cast<const char*>(r.track(0)[0].data), "Hi");
    EXPECT_STREQ(reinterpret_cast<const char*>(r.track(0)[2].data), "Yo");
    EXPECT_DOUBLE_EQ(r.track(0)[1].time, 16.0 / 480.0) << "parsed before its delta was zeroed";

    // A name that ends its chunk cannot be terminated inside it.
    Bytes last = file({meta(3, "Edge")});
    ASSERT_TRUE(r.parse(last.data(), int32_t(last.size())));
    EXPECT_EQ(r.trackName, nullptr);
    EXPECT_EQ(last.back(), 'e');
}

TEST(MidiFileReading, MergeStopsAtEachTracksEnd)
{
    // Track 0 has notes at ticks 0 and 96 and its end at 144, followed by a note that must not be
    // read. Track 1 has notes at 48 and 168 and no end. Track 2 ends at 48, before another unread
    // note.
    Bytes b = file({
        join({note(0, 0x90, 1, 1), note(96, 0x90, 2, 1), Bytes{48, 0xFF, 0x2F, 0x00}, note(0, 0x90, 9, 9)}),
        join({note(48, 0x91, 3, 1), note(120, 0x91, 4, 1)}), // no end of track
        join({note(48, 0x92, 5, 1), endOfTrack(), note(0, 0x92, 9, 9)}),
    });
    MidiFileReader r;
    ASSERT_TRUE(r.parse(b.data(), int32_t(b.size())));
    r.mergeTracks();
    ASSERT_EQ(r.trackCount, 1);
    std::vector<int> keys;
    for (const MidiFileEvent& e : r.track(0))
        keys.push_back(e.status == 0x2F ? -1 : e.data1);
    // Track 1's key 4 at 168 ticks still comes before the end event, which stays last at 144
    // ticks, 0.3 quarters.
    EXPECT_EQ(keys, (std::vector<int>{1, 3, 5, 2, 4, -1})) << "equal times: the lower track first; then track 0's end";
    EXPECT_DOUBLE_EQ(r.track(0).back().time, 0.3);
}

TEST(MidiFileReading, FailuresOfParseClearAndOfLoadKeep)
{
    // The track is a name, a tempo of 600000 µs (100 bpm), a note and its end: four events.
    const Bytes good = join({meta(3, "Kept"), tempoEvent(600000), note(0, 0x90, 60, 1), endOfTrack()});
    // 0x40 is a data byte, and no status byte has come before it to repeat.
    const Bytes bad = Bytes{0x00, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00}; // no running status yet
    const Bytes files[] = {
        file({good, bad}),
        file({good, join({note(0, 0x90, 1, 1), Bytes{0x00, 0xF1, 0x00}})}),
        file({good, join({note(0, 0x90, 1, 1), Bytes{0x00, 0xF7, 0x00}})}),
    };
    for (const Bytes& f : files) {
        Bytes b = f;
        MidiFileReader r;
        // A failed parse leaves the reader fully cleared.
        EXPECT_FALSE(r.parse(b.data(), int32_t(b.size())));
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.trackName, nullptr);
        EXPECT_EQ(r.tempo, 0.0f);
        EXPECT_EQ(r.trackCount, 0);
        EXPECT_EQ(r.eventCount(0), 0);

        MidiFileReader loaded;
        // A failed load keeps its buffer and what was read from the first track: the name, the 100
        // bpm tempo and four events.
        EXPECT_FALSE(loaded.load(writeTemp(f, "bad").c_str()));
        EXPECT_TRUE(loaded.ownsData);
        EXPECT_EQ(loaded.trackCount, 2);
        EXPECT_STREQ(loaded.trackName, "Kept");
        EXPECT_FLOAT_EQ(loaded.tempo, 100.0f);
        EXPECT_EQ(loaded.eventCount(0), 4);
    }

    struct Refusal {
        const char* what;
        Bytes bytes;
    };
    // A bare 14-byte header is below the 22-byte minimum. A one-event file is 26 bytes, and byte
    // 15 is the second byte of its chunk id. Byte 21 is the low byte of the track length, raised
    // to 5 when only 4 bytes follow.
    Bytes shortHeader = header(0, 0);
    Bytes wrongMagic = file({endOfTrack()});
    wrongMagic[1] = 'X';
    Bytes otherChunk = file({endOfTrack()});
    otherChunk[15] = 'X';
    Bytes tooLong = file({endOfTrack()});
    tooLong[14 + 7] = 5;
    const Refusal refusals[] = {
        {"shorter than 22 bytes", shortHeader},
        {"no MThd", wrongMagic},
        {"a chunk other than MTrk", otherChunk},
        {"a track longer than the data", tooLong},
    };
    for (const Refusal& c : refusals) {
        Bytes b = c.bytes;
        MidiFileReader r;
        EXPECT_FALSE(r.parse(b.data(), int32_t(b.size()))) << c.what;
    }

    // A missing file still marks the reader as owner, with no data and no tracks.
    MidiFileReader missing;
    EXPECT_FALSE(missing.load("/nonexistent/folder/file.mid"));
    EXPECT_TRUE(missing.ownsData);
    EXPECT_EQ(missing.data, nullptr);
    EXPECT_EQ(missing.trackCount, 0);

    MidiFileReader loaded;
    ASSERT_TRUE(loaded.load(writeTemp(richFile(), "rich").c_str()));
    EXPECT_EQ(loaded.trackCount, 3);
    EXPECT_STREQ(loaded.trackName, "Meta");
}

TEST(MidiFileReading, EventsRunningPastTheirChunkAreNotRead)
{
    struct Case {
        const char* what;
        Bytes track;
        size_t events;
    };
    // The last column counts the events read before the reader stops. A tempo event whose value is
    // zero or shorter than three bytes still counts as an event but sets no tempo.
    const Case cases[] = {
        {"a note cut after its key", Bytes{0x00, 0x90, 60, 1, 0x00, 0x90, 61}, 1},
        {"a delta that does not end within four bytes", Bytes{0x00, 0x90, 60, 1, 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1}, 1},
        {"a meta longer than its chunk", Bytes{0x00, 0x90, 60, 1, 0x00, 0xFF, 0x01, 0x05, 'a', 'b'}, 1},
        {"a system-exclusive event longer than its chunk", Bytes{0x00, 0xF0, 0x09, 0x01}, 0},
        {"a meta length without end", Bytes{0x00, 0xFF, 0x01, 0x80}, 0},
        {"a tempo of three zero bytes", Bytes{0x00, 0xFF, 0x51, 0x03, 0, 0, 0}, 1},
        {"a short tempo", Bytes{0x00, 0xFF, 0x51, 0x01, 7}, 1},
    };
    for (const Case& c : cases) {
        // The chunk is followed by bytes that must not be read as part of it.
        Bytes b = file({c.track});
        append(b, {0x00, 0xFF, 0x2F, 0x00});
        MidiFileReader r;
        ASSERT_TRUE(r.parse(b.data(), int32_t(b.size()))) << c.what;
        EXPECT_EQ(r.track(0).size(), c.events) << c.what;
        EXPECT_EQ(r.tempo, 0.0f) << c.what;
    }
}

TEST(MidiFileReading, TruncatedAndMutatedFilesStayInBounds)
{
    const Bytes source = richFile();
    auto check = [](const Bytes& input) {
        // An exact-size heap copy, so a read or write past it is caught by the sanitizers.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
        if (!input.empty())
            std::memcpy(copy.get(), input.data(), input.size());
        MidiFileReader r;
        if (!r.parse(copy.get(), int32_t(input.size())))
            return;
        const uint8_t* begin = copy.get();
        const uint8_t* end = begin + input.size();
        for (int32_t t = 0; t < r.trackCount; ++t)
            for (const MidiFileEvent& e : r.track(t))
                if (e.data) {
                    ASSERT_GE(e.data, begin);
                    ASSERT_LE(e.data + e.length, end);
                }
        if (r.trackName) {
            const auto* name = reinterpret_cast<const uint8_t*>(r.trackName);
            ASSERT_GE(name, begin);
            ASSERT_NE(std::memchr(name, 0, size_t(end - name)), nullptr) << "the name is terminated";
        }
        r.mergeTracks();
    };
    // Every prefix of the file, from empty to whole.
    for (size_t n = 0; n <= source.size(); ++n)
        check(Bytes(source.begin(), source.begin() + long(n)));
    zel::Random15 random(57);
    // A fixed seed makes the 1000 mutations, each of 1 to 8 random bytes, the same on every run.
    for (int i = 0; i < 1000; ++i) {
        Bytes b = source;
        const int changes = 1 + random.next() % 8;
        for (int k = 0; k < changes; ++k)
            b[size_t(random.next()) % b.size()] = uint8_t(random.next());
        check(b);
    }
}

} // namespace midifilereader_test
