// Sample pool entries: canonical WAVE files and type-3 sample files built
// byte by byte, refusals, positions from the headers, and the completion of
// a streamed read.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "dorvDoc/SamplePoolEntry.h"
#include "zelByteOrder.h"

namespace samplepoolentry_test {

namespace {

using Bytes = std::vector<uint8_t>;

void put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// Grows the buffer by two bytes and stores the low 16 bits of v little-endian at the new end; the
// uint16_t cast drops anything above 0xffff.
void put16(Bytes& b, uint32_t v)
{
    b.resize(b.size() + 2);
    zel::storeLE16(b.data() + b.size() - 2, uint16_t(v));
}
void put32(Bytes& b, uint32_t v)
{
    b.resize(b.size() + 4);
    zel::storeLE32(b.data() + b.size() - 4, v);
}

// The defaults give 16-bit stereo PCM at 44100 Hz, the canonical layout that readWave accepts;
// each refusal case changes one field.
struct WaveSpec {
    int tag = 1;
    int channels = 2;
    int rate = 44100;
    int bits = 16;
    bool extraChunk = false;
    // At -1 the field carries the true byte count of the sample data; any other value is written
    // as declared, whether or not that many bytes follow.
    int64_t declaredData = -1; // overrides the data size field
};

// Interleaved frames of the ramp channel c, frame k: c * 1000 + k - 500.
Bytes wave(const WaveSpec& s, int frames)
{
    // Each sample differs by channel and frame, so a deinterleaved channel can be checked by
    // value: channel 1 of frame 99 is 1000 + 99 - 500 = 599.
    Bytes data;
    for (int k = 0; k < frames; ++k)
        for (int c = 0; c < s.channels; ++c)
            put16(data, uint32_t(uint16_t(int16_t(c * 1000 + k - 500))));
    Bytes body;
    put(body, "WAVE");
    put(body, "fmt ");
    put32(body, 16);
    put16(body, uint32_t(s.tag));
    put16(body, uint32_t(s.channels));
    put32(body, uint32_t(s.rate));
    // The byte rate is rate * channels * bits / 8, so the defaults give 44100 * 2 * 16 / 8 =
    // 176400.
    put32(body, uint32_t(s.rate * s.channels * s.bits / 8));
    put16(body, uint32_t(s.channels * s.bits / 8));
    put16(body, uint32_t(s.bits));
    // The chunk declares an odd size of 3 and is followed by a pad byte, so its 12 bytes move the
    // data chunk header from offset 36 to 48 and the sample data from 44 to 56.
    if (s.extraChunk) {
        put(body, "LIST");
        put32(body, 3);
        put(body, "abc");
        body.push_back(0);
    }
    put(body, "data");
    put32(body, s.declaredData >= 0 ? uint32_t(s.declaredData) : uint32_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    Bytes out;
    put(out, "RIFF");
    // The RIFF size counts every byte after the size field, starting at "WAVE".
    put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Header fields of a type-3 sample file; the defaults describe a 1000-frame, 22050 Hz mono sample
// with root key 60, a start at 10, an end at 900 and no loop.
struct TypeThree {
    int rootKey = 60;
    int rate = 22050;
    uint32_t frames = 1000;
    uint32_t start = 10;
    uint32_t end = 900;
    bool loop = false;
    uint32_t loopEnd = 0;
    uint32_t loopFraction = 0;
    uint32_t loopLength = 0;
    // A value below frames makes the data shorter than the header claims, which the refusal test
    // uses.
    uint32_t dataFrames = 1000; // samples actually present
};

Bytes typeThree(const TypeThree& t)
{
    // The header is 150 zero bytes with only the fields below set at their byte offsets; the
    // 16-bit samples follow directly after it.
    Bytes h(150, 0);
    h[0] = 3;
    h[2] = uint8_t(t.rootKey);
    h[16] = t.loop ? 1 : 0;
    zel::storeLE32(h.data() + 26, t.frames);
    zel::storeLE32(h.data() + 30, t.start);
    zel::storeLE32(h.data() + 34, t.end);
    zel::storeLE32(h.data() + 38, t.loopEnd);
    zel::storeLE16(h.data() + 42, uint16_t(t.loopFraction));
    zel::storeLE32(h.data() + 44, t.loopLength);
    zel::storeLE16(h.data() + 138, uint16_t(t.rate));
    for (uint32_t k = 0; k < t.dataFrames; ++k)
        put16(h, uint32_t(uint16_t(int16_t(k))));
    return h;
}

// Each test gets a fresh temporary directory; write replaces any earlier file of the same name and
// returns its path in the file-system encoding that the readers take.
class PoolFiles : public ::testing::Test {
protected:
    QByteArray write(const Bytes& bytes, const char* name = "sample.bin")
    {
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        FILE* f = std::fopen(path.constData(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    QTemporaryDir dir;
};

// A SincPosition holds a frame in its upper 32 bits and a fraction in its lower 32; frameOf reads
// the upper half as signed, fractionOf the lower half.
int64_t frameOf(SincPosition p) { return int32_t(p >> 32); }
uint32_t fractionOf(SincPosition p) { return uint32_t(p); }

TEST_F(PoolFiles, CanonicalWaveLoadsDeinterleaved)
{
    ref_ptr<SamplePoolEntry> entry(new SamplePoolEntry);
    const QByteArray path = write(wave({}, 100));
    ASSERT_TRUE(entry->readWave(path));
    EXPECT_EQ(entry->channels, 2);
    EXPECT_EQ(entry->frames, 100);
    EXPECT_EQ(entry->sampleRate, 44100);
    // The file carries no root key, and the entry reports 64.
    EXPECT_EQ(entry->rootKey, 64);
    // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header put the samples at 44.
    EXPECT_EQ(entry->dataOffset, 44);
    EXPECT_EQ(entry->start, 0u);
    // The end lies 16 frames before the frame count: 100 - 16 = 84.
    EXPECT_EQ(frameOf(entry->end), 84);
    EXPECT_EQ(entry->loopStart, 0u);
    EXPECT_EQ(entry->path, path);
    EXPECT_EQ(entry->channel(0)[0], -500);
    EXPECT_EQ(entry->channel(1)[99], 1000 + 99 - 500);
    // A channel index at or past the channel count yields null.
    EXPECT_EQ(entry->channel(2), nullptr);
}

// Each case first loads a good file, so the checks prove that a refused read also drops what was
// loaded before: no frames, no channel data, an empty path.
TEST_F(PoolFiles, WavesOfOtherLayoutsAreRefusedAndLeaveTheEntryReleased)
{
    struct Case {
        const char* what;
        WaveSpec spec;
        int frames;
    };
    const Case cases[] = {
        {"a chunk before data", {1, 2, 44100, 16, true}, 50},
        {"24 bits", {1, 2, 44100, 24}, 50},
        {"floating point", {3, 1, 44100, 32}, 50},
        {"no channels", {1, 0, 44100, 16, false, 100}, 50},
        {"seventeen channels", {1, 17, 44100, 16}, 4},
        {"data shorter than declared", {1, 1, 44100, 16, false, 1000}, 50},
        {"a huge declared size", {1, 1, 44100, 16, false, 0xfffffff0}, 50},
    };
    for (const Case& c : cases) {
        ref_ptr<SamplePoolEntry> entry(new SamplePoolEntry);
        // The good file gets its own name so that writing the bad one to the default name does not
        // overwrite it.
        ASSERT_TRUE(entry->readWave(write(wave({}, 40), "good.wav")));
        EXPECT_FALSE(entry->readWave(write(wave(c.spec, c.frames)))) << c.what;
        EXPECT_EQ(entry->frames, 0) << c.what;
        EXPECT_EQ(entry->channel(0), nullptr) << c.what;
        EXPECT_TRUE(entry->path.isEmpty()) << c.what;
    }
    ref_ptr<SamplePoolEntry> entry(new SamplePoolEntry);
    // Both a missing file and 20 zero bytes, fewer than a header, are refused.
    EXPECT_FALSE(entry->readWave(QFile::encodeName(dir.filePath("missing.wav"))));
    EXPECT_FALSE(entry->readWave(write(Bytes(20, 0))));
}

TEST_F(PoolFiles, ShortWavesEndAtZero)
{
    ref_ptr<SamplePoolEntry> entry(new SamplePoolEntry);
    // With fewer than 16 frames, the end is 0 rather than 10 - 16.
    ASSERT_TRUE(entry->readWave(write(wave({1, 1, 8000, 16}, 10))));
    EXPECT_EQ(entry->frames, 10);
    EXPECT_EQ(entry->end, 0u);
}

// The cases trace the header arithmetic; for example "loop as read" gives a loop start of 700 -
// 200 = 500, and "a loop end past the end" takes 950 - 100 = 850 from the header's loop end, with
// only the loop end then capped at 900.
TEST_F(PoolFiles, TypeThreePositionsFromTheHeader)
{
    struct Case {
        const char* what;
        TypeThree file;
        int64_t start, end, loopStart, loopEnd;
        uint32_t loopFraction;
    };
    // A 16-bit loop fraction of 0x8000 reappears as 0x80000000 in the loop end's fraction half and
    // takes the loop start to 499; a start of 990 past the end of 900 is moved to 900.
    const Case cases[] = {
        {"no loop", {60, 22050, 1000, 10, 900, false, 700, 0, 100}, 10, 900, 0, 0, 0},
        {"end capped at frames - 16", {60, 22050, 1000, 10, 5000}, 10, 984, 0, 0, 0},
        {"loop as read", {60, 22050, 1000, 10, 900, true, 700, 0, 200}, 10, 900, 500, 700, 0},
        {"a loop fraction takes a frame off the start", {60, 22050, 1000, 10, 900, true, 700, 0x8000, 200}, 10, 900,
         499, 700, 0x80000000u},
        {"a loop before the start starts there", {60, 22050, 1000, 100, 900, true, 150, 0, 200}, 100, 900, 100, 150,
         0},
        {"a loop end before the loop start", {60, 22050, 1000, 100, 900, true, 50, 0, 0}, 100, 900, 100, 100, 0},
        {"a loop end past the end", {60, 22050, 1000, 10, 900, true, 950, 0, 100}, 10, 900, 850, 900, 0},
        {"a start past the end", {60, 22050, 1000, 990, 900}, 900, 900, 0, 0, 0},
        {"under 16 frames", {60, 22050, 10, 0, 5, false, 0, 0, 0, 10}, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ref_ptr<SamplePoolEntry> entry(new SamplePoolEntry);
        ASSERT_TRUE(entry->readTypeThree(write(typeThree(c.file)))) << c.what;
        EXPECT_EQ(entry->channels, 1) << c.what;
        EXPECT_EQ(entry->frames, int32_t(c.file.frames)) << c.what;
        EXPECT_EQ(entry->rootKey, 60) << c.what;
        EXPECT_EQ(entry->sampleRate, 22050) << c.what;
        EXPECT_EQ(frameOf(entry->start), c.start) << c.what;
        EXPECT_EQ(frameOf(entry->end), c.end) << c.what;
        EXPECT_EQ(frameOf(entry->loopStart), c.loopStart) << c.what;
        EXPECT_EQ(frameOf(entry->loopEnd), c.loopEnd) << c.what;
        EXPECT_EQ(fractionOf(entry->loopEnd), c.loopFraction) << c.what;
        // The last sample equals frames - 1, which shows that the whole data block was read.
        EXPECT_EQ(entry->channel(0)[c.file.frames - 1], int16_t(c.file.frames - 1)) << c.what;
    }
}

TEST_F(PoolFiles, TypeThreeRefusals)
{
    TypeThree shortData;
    shortData.dataFrames = 999;
    TypeThree huge;
    huge.frames = 0x7ffffff0;
    Bytes wrongType = typeThree({});
    wrongType[0] = 2;
    // The refusals are data one frame short, a frame count too large for the data, a type byte of
    // 2, and 100 bytes, fewer than the 150-byte header.
    for (const Bytes& bytes : {typeThree(shortData), typeThree(huge), wrongType, Bytes(100, 3)}) {
        ref_ptr<SamplePoolEntry> entry(new SamplePoolEntry);
        EXPECT_FALSE(entry->readTypeThree(write(bytes)));
        EXPECT_EQ(entry->frames, 0);
        EXPECT_EQ(entry->channel(0), nullptr);
    }
}

// The test sets path, channels and readBuffer by hand, as a streamed read would leave them, and
// then passes the byte count to readCompleted.
TEST_F(PoolFiles, ReadCompletionTakesTheStreamedFramesAndKeepsADescriptor)
{
    WaveSpec withList;
    withList.extraChunk = true;
    const Bytes file = wave(withList, 20);
    ref_ptr<SamplePoolEntry> entry(new SamplePoolEntry);
    entry->path = write(file);
    entry->channels = 2;
    entry->readBuffer = file;
    entry->readCompleted(int32_t(file.size()));
    // The LIST chunk pushes the sample data to 56.
    EXPECT_EQ(entry->dataOffset, 56);
    EXPECT_EQ(entry->frames, 20);
    ASSERT_NE(entry->channel(1), nullptr);
    EXPECT_EQ(entry->channel(1)[19], 1000 + 19 - 500);
    // Once the frames are taken, the buffer is emptied.
    EXPECT_TRUE(entry->readBuffer.empty());
    const int fd = entry->descriptor();
    EXPECT_GE(fd, 0);

    // A chunk size that runs past the bytes, a truncated chunk header and
    // an unknown channel count take no frames; the descriptor is renewed.
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t channels;
    };
    Bytes runaway = file;
    // The LIST chunk header starts at 36, after the RIFF header and the fmt chunk, so its size
    // field sits at 40.
    zel::storeLE32(runaway.data() + 40, 0xfffffff0u); // the LIST chunk's size
    // The data chunk header occupies bytes 48 to 55, so cutting at 50 leaves it half present.
    Bytes truncated(file.begin(), file.begin() + 50);
    const Case cases[] = {{"chunk past the end", runaway, 2},
                          {"truncated chunk header", truncated, 2},
                          {"no channels", file, 0}};
    for (const Case& c : cases) {
        ref_ptr<SamplePoolEntry> e(new SamplePoolEntry);
        e->path = entry->path;
        e->channels = c.channels;
        e->readBuffer = c.bytes;
        e->readCompleted(int32_t(c.bytes.size()));
        EXPECT_EQ(e->frames, 0) << c.what;
        EXPECT_EQ(e->channel(0), nullptr) << c.what;
        EXPECT_GE(e->descriptor(), 0) << c.what;
    }
    // release closes the descriptor, so it reads -1, and drops the frames.
    entry->release();
    EXPECT_EQ(entry->descriptor(), -1);
    EXPECT_EQ(entry->frames, 0);
}

} // namespace

} // namespace samplepoolentry_test
