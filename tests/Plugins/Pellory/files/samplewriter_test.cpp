/*
 * Writes WAVE and AIFF files through OldQ2File and checks the bytes on disk: container headers and
 * chunk sizes, sample conversion per format code, the AIFF rate field, sampler and loop chunks,
 * round trips through the readers, frames written out of order, refused requests and reported
 * write failures. Each test builds an AudioFormat with sampleFormat, writes with writeFile (header
 * values, then _create, one write of all frames, then close) and inspects the returned bytes at
 * fixed offsets. findChunk locates chunks whose place varies. Frames start after a 44-byte WAVE
 * header or a 54-byte AIFF header.
 */
#include "FileIOProbe.h"
#include "OldQ2File.h"
#include "SampleFileTests.h"
#include "SampleFileTypes.h"
#include "zelByteOrder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace samplewriter_test {

using namespace fixtures;
using zel::test::FileIOProbe;

namespace {

// Starts from the file type at index 1 for AIFF or 0 for WAVE and overrides only the sample format
// code, the channel count and the rate.
AudioFormat sampleFormat(bool aiff, int code, int channels, int rate = 44100)
{
    AudioFormat f = *sampleFileTypeAt(aiff ? 1 : 0);
    f.sampleFormat = int8_t(code);
    f.channels = int16_t(channels);
    f.frequency = rate;
    return f;
}

// Writes the channels' frames into a new file and closes it.
Bytes writeFile(const std::string& path, const AudioFormat& format, std::vector<std::vector<float>> channels,
                const std::vector<std::pair<const char*, const char*>>& headerValues = {})
{
    OldQ2File f(QByteArray::fromStdString(path));
    // Header values are set before _create so they reach the file; a failing value names its key
    // in the test output.
    for (auto [key, value] : headerValues)
        EXPECT_EQ(f.setHeaderValue(key, value), Err::Ok) << key;
    EXPECT_EQ(f._create(format), Err::Ok);
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());
    // The frame count comes from the first channel, so every channel must be that long; an empty
    // channel list gives a header-only file.
    const int32_t frames = channels.empty() ? 0 : int32_t(channels[0].size());
    // With zero frames write is skipped, and close writes the header and sizes alone.
    if (frames > 0) {
        EXPECT_EQ(f.write(0, frames, pointers.data(), 0), frames);
    }
    EXPECT_EQ(f.close(), Err::Ok);
    // The bytes are read back only after close has written the final sizes.
    return readFile(path);
}

uint32_t le32At(const Bytes& b, size_t at) { return zel::loadLE32(&b[at]); }
uint32_t be32At(const Bytes& b, size_t at) { return zel::loadBE32(&b[at]); }

// Where a chunk's data starts, or 0.
size_t findChunk(const Bytes& b, const std::string& id)
{
    // Scans byte by byte from 12, past the 12-byte RIFF or FORM header. It returns the offset
    // after the 4-byte id and the 4-byte size, so a chunk whose id sits at 36 has its data at 44.
    // No chunk's data can start at 0, so 0 means not found. The first match wins even inside frame
    // data; the tests that call it write zero frames.
    for (size_t i = 12; i + 8 <= b.size(); ++i)
        if (std::equal(id.begin(), id.end(), b.begin() + long(i)))
            return i + 8;
    return 0;
}

class SampleWriter : public SampleFileTest {
protected:
    // Each call gives a new path, so every case writes its own file.
    std::string path() { return nextPath(); }
};

} // namespace

TEST_F(SampleWriter, ContainerLayoutAndSizes)
{
    struct Case {
        const char* name;
        bool aiff;
        int code, channels, frames;
        uint32_t dataSize;
        size_t fileLength;
    };
    // The data size is frames × channels × bytes per sample, so 1001 16-bit mono frames give 2002
    // bytes. 1001 8-bit frames give an odd 1001, so a pad byte follows and the file is 44+1001+1.
    // 5 24-bit stereo frames give 30 bytes. The AIFF header is 12 bytes of FORM, 26 of COMM and 16
    // of SSND id, size, offset and block size: 54.
    const Case cases[] = {
        {"16-bit mono WAVE of 1001 frames", false, 1, 1, 1001, 2002, 44 + 2002},
        {"8-bit mono WAVE of 1001 frames: a pad byte", false, 0, 1, 1001, 1001, 44 + 1001 + 1},
        {"24-bit stereo WAVE", false, 2, 2, 5, 30, 44 + 30},
        {"float stereo WAVE", false, 4, 2, 5, 40, 44 + 40},
        {"16-bit mono AIFF of 1001 frames", true, 1, 1, 1001, 2002, 54 + 2002},
        {"8-bit mono AIFF of 1001 frames: a pad byte", true, 0, 1, 1001, 1001, 54 + 1001 + 1},
        {"header only WAVE", false, 1, 2, 0, 0, 44},
        {"header only AIFF", true, 1, 2, 0, 0, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = writeFile(path(), sampleFormat(c.aiff, c.code, c.channels),
                                  std::vector<std::vector<float>>(size_t(c.channels), std::vector<float>(size_t(c.frames), 0.1f)));
        ASSERT_EQ(b.size(), c.fileLength);
        // Bit width by code as these cases use it: 0 is 8, 2 is 24, 4 is 32-bit float, and 1 is
        // 16.
        const int bits = c.code == 0 ? 8 : c.code == 2 ? 24 : c.code == 4 ? 32 : 16;
        if (!c.aiff) {
            // The RIFF size is the whole file less its 8-byte id and size, pad byte included.
            EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), cat(text("RIFF"), le32(int64_t(b.size()) - 8), text("WAVEfmt ")));
            // The fmt tag is 3 for 32-bit float and 1 otherwise. The byte rate and block align
            // follow from channels and width; 24-bit stereo gives 44100×2×3 = 264600 and 6.
            EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 44),
                      cat(le32(16), le16(bits == 32 ? 3 : 1), le16(c.channels), le32(44100),
                          le32(44100 * c.channels * bits / 8), le16(c.channels * bits / 8), le16(bits), text("data"),
                          le32(c.dataSize)));
        } else {
            EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), cat(text("FORM"), be32(int64_t(b.size()) - 8), text("AIFF")));
            // COMM holds channels, frame count and width; its 10-byte rate field at 28..38 is
            // checked in AiffRateBytes.
            EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 28),
                      cat(text("COMM"), be32(18), be16(c.channels), be32(c.frames), be16(bits)));
            // The SSND size counts its 8 bytes of offset and block size besides the data.
            EXPECT_EQ(Bytes(b.begin() + 38, b.begin() + 54), cat(text("SSND"), be32(c.dataSize + 8), be32(0), be32(0)));
        }
        EXPECT_EQ(b.size() % 2, 0u); // every chunk padded to even
    }
}

TEST_F(SampleWriter, SampleValuesRoundClampAndKeepFloats)
{
    // Two and a half steps of a 16-bit sample: a halfway value that must round away from zero, to
    // 3 and -3.
    const float half = 2.5f / 32768.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        bool aiff;
        int code;
        std::vector<float> values;
        Bytes data;
    };
    // 8-bit WAVE is unsigned with zero at 128, while 8-bit AIFF is signed. Values past ±1 clamp:
    // -2 gives 0, and 2.0 in 24-bit gives 7f ff ff. NaN writes 0. In 24-bit, -1/8388608 is one
    // step below zero, so all three bytes are ff. Float formats keep the value bits unclamped,
    // little-endian in WAVE and big-endian in AIFF.
    const Case cases[] = {
        {"8-bit WAVE", false, 0, {-1.0f, 0.0f, 1.0f, -2.0f}, Bytes{0, 128, 255, 0}},
        {"8-bit AIFF", true, 0, {-1.0f, 0.0f, 1.0f, 0.5f}, Bytes{0x80, 0, 0x7f, 0x40}},
        {"16-bit WAVE", false, 1, {1.0f, -1.0f, half, -half, nan},
         cat(le16(32767), le16(-32768), le16(3), le16(-3), le16(0))},
        {"24-bit AIFF", true, 2, {0.5f, -1.0f, 2.0f}, Bytes{0x40, 0, 0, 0x80, 0, 0, 0x7f, 0xff, 0xff}},
        {"24-bit WAVE", false, 2, {-1.0f / 8388608.0f}, Bytes{0xff, 0xff, 0xff}},
        {"float WAVE, unclamped", false, 4, {1.5f, -3.0f},
         cat(le32(std::bit_cast<uint32_t>(1.5f)), le32(std::bit_cast<uint32_t>(-3.0f)))},
        {"float AIFF", true, 4, {0.25f}, be32(std::bit_cast<uint32_t>(0.25f))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = writeFile(path(), sampleFormat(c.aiff, c.code, 1), {c.values});
        // Frames start right after the fixed header.
        const size_t at = c.aiff ? 54 : 44;
        ASSERT_GE(b.size(), at + c.data.size());
        EXPECT_EQ(Bytes(b.begin() + long(at), b.begin() + long(at + c.data.size())), c.data);
    }
}

TEST_F(SampleWriter, AiffRateBytes)
{
    // With no channels only the header is written, so each file carries just the COMM rate field
    // compared here.
    for (auto [rate, bytes] : {std::pair<int, Bytes>{44100, {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0}},
                               {32768, {0x40, 0x0e, 0x80, 0, 0, 0, 0, 0, 0, 0}},
                               {8000, {0x40, 0x0b, 0xfa, 0, 0, 0, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(rate);
        const Bytes b = writeFile(path(), sampleFormat(true, 1, 1, rate), {});
        EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 38), bytes);
        // and the readers take it back
        const std::string again = folder.write("again.aiff", b);
        // Parsing a copy of the bytes through the sample reader shows the rate survives its
        // encoding.
        Q2SampleFile f(0, 0);
        f.parse(again.c_str());
        EXPECT_EQ(f.sample()->sampleRate, float(rate));
    }
}

TEST_F(SampleWriter, SamplerValuesBecomeSmplOrInstAndMark)
{
    const std::vector<std::pair<const char*, const char*>> tuned = {{"BaseKey", "60"}, {"Detune", "25"}};
    // In WAVE, BaseKey and Detune go into a smpl chunk.
    Bytes b = writeFile(path(), sampleFormat(false, 1, 1), {std::vector<float>(10, 0.0f)}, tuned);
    size_t smpl = findChunk(b, "smpl");
    ASSERT_NE(smpl, 0u);
    // 36 bytes: the smpl fields with no loop records.
    EXPECT_EQ(le32At(b, smpl - 4), 36u);
    // The sample period in nanoseconds: 1000000000/44100 gives 22675 after integer division.
    EXPECT_EQ(le32At(b, smpl + 8), 1000000000u / 44100u);
    EXPECT_EQ(le32At(b, smpl + 12), 60u);
    // 25 cents is a quarter semitone, written in the pitch fraction as 0.25 × 2^32 = 2^30.
    EXPECT_EQ(le32At(b, smpl + 16), 1u << 30);
    // The loop count is 0 because no loop markers were set.
    EXPECT_EQ(le32At(b, smpl + 28), 0u);
    // The RIFF size grows with the added chunk.
    EXPECT_EQ(le32At(b, 4), b.size() - 8);

    b = writeFile(path(), sampleFormat(true, 1, 1), {std::vector<float>(10, 0.0f)}, tuned);
    const size_t inst = findChunk(b, "INST");
    const size_t mark = findChunk(b, "MARK");
    ASSERT_NE(inst, 0u);
    ASSERT_NE(mark, 0u);
    // INST holds base note 60, detune 25, low and high note 60 and velocities 0 to 127. Gain 0
    // follows, then the sustain loop as mode 1 from marker 1 to marker 2, then a zeroed release
    // loop.
    EXPECT_EQ(Bytes(b.begin() + long(inst), b.begin() + long(inst + 20)),
              cat(Bytes{60, 25, 60, 60, 0, 127}, be16(0), be16(1), be16(1), be16(2), Bytes(6, 0)));
    // Without loop markers both markers sit at 0.
    EXPECT_EQ(Bytes(b.begin() + long(mark), b.begin() + long(mark + 30)),
              cat(be16(2), be16(1), be32(0), Bytes{7}, text("LoopBeg"), be16(2), be32(0), Bytes{7}, text("LoopEnd")));
    // The FORM size likewise counts INST and MARK.
    EXPECT_EQ(be32At(b, 4), b.size() - 8);

    // Detunes that take the nearest note; the cents survive binary fractions.
    b = writeFile(path(), sampleFormat(true, 1, 1), {}, {{"BaseKey", "60"}, {"Detune", "-30"}});
    // A negative detune within the half semitone keeps note 60 and stores -30 as a signed byte.
    EXPECT_EQ(Bytes(b.begin() + long(findChunk(b, "INST")), b.begin() + long(findChunk(b, "INST") + 2)),
              (Bytes{60, uint8_t(-30)}));
    // 70 cents lies nearer the next note, so with no BaseKey the note comes out 61 and the detune
    // 70-100 = -30.
    b = writeFile(path(), sampleFormat(true, 1, 1), {}, {{"Detune", "70"}});
    EXPECT_EQ(Bytes(b.begin() + long(findChunk(b, "INST")), b.begin() + long(findChunk(b, "INST") + 2)),
              (Bytes{61, uint8_t(-30)}));
}

// Loop markers written, then read back through the readers.
TEST_F(SampleWriter, LoopMarkersReadBack)
{
    // Loop markers at frames 1000 and 2000 of a 3000-frame 16-bit stereo file.
    const std::vector<std::pair<const char*, const char*>> loop = {{"LoopStartMarker", "1000"},
                                                                   {"LoopEndMarker", "2000"}};
    for (bool aiff : {false, true}) {
        SCOPED_TRACE(aiff ? "AIFF" : "WAVE");
        const std::string p = path();
        const Bytes b = writeFile(p, sampleFormat(aiff, 1, 2), {std::vector<float>(3000, 0.0f), std::vector<float>(3000)},
                                  loop);
        if (!aiff) {
            const size_t smpl = findChunk(b, "smpl");
            ASSERT_NE(smpl, 0u);
            // 60 bytes: 36 for the fields plus one 24-byte loop record.
            EXPECT_EQ(le32At(b, smpl - 4), 60u);
            EXPECT_EQ(le32At(b, smpl + 28), 1u);
            // The loop record starts at 36, with its start at 44 and its end at 48. The end is
            // stored as 1999 because smpl keeps the last frame inside the loop, one less than
            // LoopEndMarker.
            EXPECT_EQ(le32At(b, smpl + 44), 1000u);
            EXPECT_EQ(le32At(b, smpl + 48), 1999u);
        }
        // Reopened from disk, both containers give loop end 2000, loop length 1000, root key 60
        // with no BaseKey set, and 3000 frames.
        OldQ2File f(QByteArray::fromStdString(p));
        ASSERT_EQ(f._open(nullptr), Err::Ok);
        ASSERT_NE(f.sampleFile(), nullptr);
        EXPECT_EQ(f.sampleFile()->sample()->loopEnd, 2000);
        EXPECT_EQ(f.sampleFile()->sample()->loopLength, 1000);
        EXPECT_EQ(f.sampleFile()->sample()->rootKey, 60);
        EXPECT_EQ(f.Length(), 3000);
    }
}

TEST_F(SampleWriter, WrittenFramesReadBackExactly)
{
    struct Case {
        bool aiff;
        int code;
        double scale;
    };
    // Every written value is a multiple of 1/128 within [-119/128, 99/128]. Each tested width
    // holds such values exactly, so the read-back floats must equal the written ones.
    for (const Case& c : {Case{false, 0, 128}, Case{true, 0, 128}, Case{false, 1, 32768}, Case{true, 2, 8388608},
                          Case{false, 2, 8388608}, Case{true, 4, 1}}) {
        SCOPED_TRACE(testing::Message() << (c.aiff ? "AIFF " : "WAVE ") << c.code);
        std::vector<float> left(777), right(777);
        for (int i = 0; i < 777; ++i) {
            left[size_t(i)] = float((i % 200 - 100) / 128.0);
            right[size_t(i)] = float(-(i % 120) / 128.0);
        }
        const std::string p = path();
        writeFile(p, sampleFormat(c.aiff, c.code, 2), {left, right});
        OldQ2File f(QByteArray::fromStdString(p));
        ASSERT_EQ(f._open(nullptr), Err::Ok);
        std::vector<float> l(777), r(777);
        float* arrays[] = {l.data(), r.data()};
        ASSERT_EQ(f.read(0, 777, arrays, 0), 777);
        EXPECT_EQ(l, left);
        EXPECT_EQ(r, right);
    }
}

// Frames may be written in any order; the length is the highest frame, and
// the pad byte goes after the data, not where the last write stopped.
TEST_F(SampleWriter, FramesWrittenOutOfOrder)
{
    const std::string p = path();
    OldQ2File f(QByteArray::fromStdString(p));
    // An 8-bit mono WAVE.
    ASSERT_EQ(f._create(sampleFormat(false, 0, 1)), Err::Ok);
    std::vector<float> ones(101, 0.5f), lows(50, -0.5f);
    float* a[] = {ones.data()};
    float* b[] = {lows.data()};
    // Writing 101 frames at 50 first sets the length to their end, 151.
    EXPECT_EQ(f.write(50, 101, a, 0), 101);
    EXPECT_EQ(f.Length(), 151);
    // Then the gap before them is filled.
    EXPECT_EQ(f.write(0, 50, b, 0), 50);
    EXPECT_EQ(f.close(), Err::Ok);
    const Bytes bytes = readFile(p);
    // 151 data bytes plus a pad byte for the odd size.
    ASSERT_EQ(bytes.size(), 44u + 151 + 1);
    // Frame 150 holds 0.5 as unsigned 8-bit, 128+64; the byte after it is the zero pad.
    EXPECT_EQ(bytes[44 + 150], 128 + 64);
    EXPECT_EQ(bytes[44 + 151], 0);
    // The data chunk size at 40 is the highest frame end, 151.
    EXPECT_EQ(le32At(bytes, 40), 151u);
}

TEST_F(SampleWriter, Refusals)
{
    OldQ2File f(QByteArray::fromStdString(path()));
    // Code 3 is refused and leaves no sample file.
    EXPECT_EQ(f._create(sampleFormat(false, 3, 1)), Err::FormatMismatch);
    EXPECT_EQ(f.sampleFile(), nullptr);
    AudioFormat other = sampleFormat(false, 1, 1);
    // A format name other than the writers' is refused as well.
    other.formatName = "Memory File";
    EXPECT_EQ(f._create(other), Err::FormatMismatch);
    // A format string without the Ch, SF and BO fields is invalid, and Tempo is not supported. The
    // full string sets width 32, length 5, the format name and the rate.
    EXPECT_EQ(f.setHeaderValue("format", "Len:5, Freq:44100"), Err::InvalidArgument);
    EXPECT_EQ(f.setHeaderValue("Tempo", "120"), Err::NotSupported);
    EXPECT_EQ(f.setHeaderValue("format", "Len:5, Freq:22050, Ch:1, SF:3, BO:1"), Err::Ok);
    EXPECT_EQ(f.bits(), 32);
    EXPECT_EQ(f.Length(), 5);
    EXPECT_EQ(f.format.formatName, "Linear Aiff");
    EXPECT_EQ(f.format.frequency, 22050);

    OldQ2File nowhere(QByteArray::fromStdString(folder.file("no/such/folder/x.wav")));
    // A path inside a missing folder cannot be created.
    EXPECT_EQ(nowhere._create(sampleFormat(false, 1, 1)), Err::CannotCreate);

    OldQ2File twice(QByteArray::fromStdString(path()));
    ASSERT_EQ(twice._create(sampleFormat(false, 1, 1)), Err::Ok);
    // A second _create on an open file is refused.
    EXPECT_EQ(twice._create(sampleFormat(false, 1, 1)), Err::AlreadyOpen);
    // Files stay below 2 GiB.
    std::vector<float> one(1);
    float* a[] = {one.data()};
    // One 16-bit frame at INT32_MAX/2 = 1073741823 would start at byte 44 + 2×1073741823 =
    // 2147483690, above 2^31 − 1, so the write is refused.
    EXPECT_EQ(twice.write(INT32_MAX / 2, 1, a, 0), Err::CannotWrite);
}

// Write failures (a full disk) are reported where they happen: in the
// header, in the frames, and in the sizes written at close.
TEST_F(SampleWriter, WriteFailuresAreReported)
{
    {
        FileIOProbe probe;
        // Any write at offset 12 or beyond fails, so _create fails inside the header and keeps no
        // sample file.
        probe.refuseWrite = [](int64_t offset, int64_t) { return offset >= 12; };
        OldQ2File f(QByteArray::fromStdString(path()));
        EXPECT_EQ(f._create(sampleFormat(false, 1, 1)), Err::CannotWrite);
        EXPECT_EQ(f.sampleFile(), nullptr);
    }
    {
        OldQ2File f(QByteArray::fromStdString(path()));
        ASSERT_EQ(f._create(sampleFormat(false, 1, 1)), Err::Ok);
        std::vector<float> frames(300000, 0.25f);
        float* a[] = {frames.data()};
        FileIOProbe probe;
        // Only the write at 44 succeeds. It carries 262144 16-bit frames, 524288 bytes; the next
        // write at 44 + 524288 is refused, and the length keeps what landed.
        probe.refuseWrite = [](int64_t offset, int64_t) { return offset > 44; };
        EXPECT_EQ(f.write(0, 300000, a, 0), 262144); // one whole buffer, then the refusal
        EXPECT_EQ(f.Length(), 262144);
        // Close then fails when it writes the RIFF size at offset 4.
        probe.refuseWrite = [](int64_t offset, int64_t) { return offset == 4; };
        EXPECT_EQ(f.close(), Err::CannotWrite);
    }
    {
        OldQ2File f(QByteArray::fromStdString(path()));
        ASSERT_EQ(f._create(sampleFormat(true, 1, 1)), Err::Ok);
        f.setHeaderValue("BaseKey", "64");
        FileIOProbe probe;
        // With a BaseKey set and no frames, close's writes at or past the 54-byte header are
        // refused and close reports it.
        probe.refuseWrite = [](int64_t offset, int64_t) { return offset >= 54; };
        EXPECT_EQ(f.close(), Err::CannotWrite);
    }
}

} // namespace samplewriter_test
