/*
 * Drives OldQ2File through files built byte by byte by the fixtures: each test writes a WAVE, AIFF
 * or AIFC image into the temporary folder, opens it with _open, and checks the float frames that
 * read returns, the text that getHeaderValue returns, and how open, close and reopen behave. Reads
 * go through readChannel, which hands read one array per channel and keeps one of them, and header
 * values go through header, which turns the returned buffer into a string. One test reads a member
 * out of a larger archive file, and one reads two files from two threads at once.
 */
#include "OldQ2File.h"
#include "SampleFileTests.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace samplefile_test {

using namespace fixtures;

namespace {

// Every channel array starts filled with -9.0f, so any slot that read did not write stays visible;
// the chosen channel is then cut to the count read returned, and a negative return gives an empty
// vector.
std::vector<float> readChannel(OldQ2File& f, int channel, int start, int count)
{
    std::vector<std::vector<float>> data(size_t(f.Channels()), std::vector<float>(size_t(count), -9.0f));
    std::vector<float*> pointers;
    for (auto& d : data)
        pointers.push_back(d.data());
    const int32_t n = f.read(start, count, pointers.data(), 0);
    data[size_t(channel)].resize(size_t(std::max(n, 0)));
    return data[size_t(channel)];
}

// Expected sample i of pcmFrames: i*3 wraps to 16 bits and is taken as signed, e.g. i = 20000
// gives 60000, which becomes -5536, so -5536/32768.
float pcmValue(int i) { return float(int16_t(uint16_t(i * 3))) / 32768.0f; }

std::string header(OldQ2File& f, const char* key, int size = 64, ErrorCode* rc = nullptr)
{
    // The buffer is prefilled with 'x' and strnlen is bounded by size, so a value stored without a
    // terminator still yields at most size characters.
    std::vector<char> buffer(size_t(size), 'x');
    ErrorCode r = f.getHeaderValue(key, buffer.data(), size);
    if (rc)
        *rc = r;
    // Only Ok and NotSupported keep the buffer text; any other result gives an empty string, so
    // callers that need the code pass rc.
    return r == Err::Ok || r == Err::NotSupported ? std::string(buffer.data(), strnlen(buffer.data(), size_t(size)))
                                                  : std::string();
}

class SampleFileRead : public SampleFileTest {
protected:
    // Writes the bytes under a fresh name, opens with no archive and checks the result code; the
    // file is returned even when the open was expected to fail.
    std::unique_ptr<OldQ2File> open(const Bytes& bytes, ErrorCode expected = Err::Ok)
    {
        auto f = std::make_unique<OldQ2File>(QByteArray::fromStdString(folder.write(nextName(), bytes)));
        EXPECT_EQ(f->_open(nullptr), expected);
        return f;
    }
};

} // namespace

// Every sample layout converts to floats by its own rule.
TEST_F(SampleFileRead, FramesConvertByContainerAndDepth)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<float> expected;
    };
    // Worked values: in 8-bit WAVE, 128 is zero and 0 is -1, while in 8-bit AIFF, 0x80 is -128 and
    // so -1. 24-bit values divide by 8388608, so big-endian 40 00 00 gives 0.5 and little-endian
    // ff ff ff gives -1/8388608. Float data, even 1.5 or -2.0, passes through unscaled.
    const Case cases[] = {
        {"8-bit WAVE is unsigned", riff({{"fmt ", fmt(1, 1, 8000, 8)}, {"data", Bytes{128, 0, 255}}}),
         {0.0f, -1.0f, 127.0f / 128.0f}},
        {"8-bit AIFF is signed", form("AIFF", {{"COMM", comm(1, 3, 8, 8000.0)}, {"SSND", ssnd(Bytes{0x80, 0, 0x7f})}}),
         {-1.0f, 0.0f, 127.0f / 128.0f}},
        {"16-bit WAVE", riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", cat(le16(-32768), le16(16384))}}), {-1.0f, 0.5f}},
        {"24-bit AIFF", form("AIFF", {{"COMM", comm(1, 3, 24, 8000.0)},
                                      {"SSND", ssnd(Bytes{0x80, 0, 0, 0x40, 0, 0, 0, 0, 1})}}),
         {-1.0f, 0.5f, 1.0f / 8388608.0f}},
        {"24-bit WAVE", riff({{"fmt ", fmt(1, 1, 8000, 24)}, {"data", Bytes{0, 0, 0x80, 0xff, 0xff, 0xff}}}),
         {-1.0f, -1.0f / 8388608.0f}},
        {"float WAVE", riff({{"fmt ", fmt(3, 1, 8000, 32)},
                             {"data", cat(le32(std::bit_cast<uint32_t>(1.5f)), le32(std::bit_cast<uint32_t>(-0.25f)))}}),
         {1.5f, -0.25f}},
        {"float AIFC", form("AIFC", {{"COMM", comm(1, 2, 32, 8000.0, "fl32")},
                                     {"SSND", ssnd(cat(be32(std::bit_cast<uint32_t>(0.75f)),
                                                       be32(std::bit_cast<uint32_t>(-2.0f))))}}),
         {0.75f, -2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = open(c.bytes);
        // Asking for 10 frames from files of two or three frames checks that read stops at the end
        // of the data.
        EXPECT_EQ(readChannel(*f, 0, 0, 10), c.expected);
    }
}

TEST_F(SampleFileRead, StereoFramesFillTheArraysAtTheOffset)
{
    auto f = open(riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"data", pcmFrames(1000, 2, false)}}));
    ASSERT_EQ(f->Length(), 1000);
    std::vector<float> left(60, 7.0f), right(60, 7.0f);
    float* arrays[] = {left.data(), right.data()};
    // Frames 100 to 149 land at array positions 5 to 54, and the positions outside keep 7.0f; left
    // takes the even interleaved samples and right the odd ones.
    EXPECT_EQ(f->read(100, 50, arrays, 5), 50);
    for (int i = 0; i < 60; ++i) {
        const bool written = i >= 5 && i < 55;
        EXPECT_EQ(left[size_t(i)], written ? pcmValue(2 * (100 + i - 5)) : 7.0f) << i;
        EXPECT_EQ(right[size_t(i)], written ? pcmValue(2 * (100 + i - 5) + 1) : 7.0f) << i;
    }
    // Reads are clipped at the length: 990 plus 50 gives only 10 frames, and a start at the end or
    // below zero gives 0.
    EXPECT_EQ(f->read(990, 50, arrays, 0), 10);
    EXPECT_EQ(f->read(1000, 5, arrays, 0), 0);
    EXPECT_EQ(f->read(-1, 5, arrays, 0), 0);
}

// A read larger than the conversion buffer, from data that does not start
// on a page, goes through in pieces without a gap.
TEST_F(SampleFileRead, LongReadsGoThroughTheBufferInPieces)
{
    const int frames = 200000;
    // The 37-byte junk chunk moves where the data chunk starts, so the sample data does not sit at
    // the usual offset.
    auto f = open(riff({{"fmt ", fmt(1, 2, 44100, 16)}, {"junk", Bytes(37, 0)}, {"data", pcmFrames(frames, 2, false)}}));
    const std::vector<float> right = readChannel(*f, 1, 0, frames);
    ASSERT_EQ(int(right.size()), frames);
    // Mismatches are counted rather than asserted per frame, so a failure is reported once instead
    // of up to 200000 times.
    int wrong = 0;
    for (int i = 0; i < frames; ++i)
        wrong += right[size_t(i)] != pcmValue(2 * i + 1);
    EXPECT_EQ(wrong, 0);
}

TEST_F(SampleFileRead, FormatTextAndHeaderValues)
{
    auto wave = open(riff({{"fmt ", fmt(1, 2, 44100, 16)},
                           {"smpl", smpl(60, 0x80000000u, 100, 199)},
                           {"inst", Bytes{0, 0, 0, 36, 60, 0, 127}},
                           {"data", pcmFrames(1000, 2, false)}}));
    // Format text is cut to fit the buffer with room left for a terminator: size 10 keeps the nine
    // characters "Len:1000,", and size 3 on Detune keeps "-5".
    EXPECT_EQ(header(*wave, "format"), "Len:1000, Freq:44100, Ch:2, SF:1, BO:0");
    EXPECT_EQ(header(*wave, "format", 10), "Len:1000,");
    // The smpl chunk stores note 60, fraction 0x80000000 and loop 100 to 199; these are expected
    // back as key 61, detune -50 and loop markers 100 and 200.
    EXPECT_EQ(header(*wave, "BaseKey"), "61");
    EXPECT_EQ(header(*wave, "Detune"), "-50");
    EXPECT_EQ(header(*wave, "Detune", 3), "-5");
    EXPECT_EQ(header(*wave, "LoopStartMarker"), "100");
    EXPECT_EQ(header(*wave, "LoopEndMarker"), "200");
    ErrorCode rc;
    // The key range comes back as the two raw bytes 36 and 60 taken from the inst chunk.
    EXPECT_EQ(header(*wave, "KeyRangeMetadata", 64, &rc), "\x24\x3c");
    EXPECT_EQ(rc, Err::Ok);
    header(*wave, "VelRangeMetadata", 64, &rc); // the full range
    EXPECT_EQ(rc, Err::NotSupported);
    header(*wave, "Tempo", 64, &rc);
    EXPECT_EQ(rc, Err::NotSupported);
    EXPECT_EQ(wave->format.formatName, "Linear Wave");
    EXPECT_EQ(wave->format.extension, ".wav");

    wave->close();
    // After close the format text is still answered, but the sampler values become NotSupported.
    EXPECT_EQ(header(*wave, "format"), "Len:1000, Freq:44100, Ch:2, SF:1, BO:0");
    header(*wave, "BaseKey", 64, &rc);
    EXPECT_EQ(rc, Err::NotSupported);

    auto aiff = open(form("AIFF", {{"COMM", comm(1, 3, 24, 96000.0)}, {"SSND", ssnd(Bytes(9, 0))}}));
    // Nine bytes of 24-bit mono data make Len:3.
    EXPECT_EQ(header(*aiff, "format"), "Len:3, Freq:96000, Ch:1, SF:2, BO:1");
    EXPECT_EQ(aiff->format.formatName, "Linear Aiff");
}

TEST_F(SampleFileRead, OpenRefusals)
{
    auto twice = open(riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"data", Bytes(4, 0)}}));
    // A second _open of a file that is already open is refused.
    EXPECT_EQ(twice->_open(nullptr), Err::AlreadyOpen);

    OldQ2File missing(QByteArray::fromStdString(folder.file("missing.wav")));
    // A file that cannot be opened leaves no sample file behind.
    EXPECT_EQ(missing._open(nullptr), Err::CannotOpen);
    EXPECT_EQ(missing.sampleFile(), nullptr);

    // AIFC with the sowt compression type is refused at open and leaves no sample file.
    auto sowt = open(form("AIFC", {{"COMM", comm(1, 2, 16, 8000.0, "sowt")}, {"SSND", ssnd(Bytes(4, 0))}}),
                     Err::CannotOpen);
    EXPECT_EQ(sowt->sampleFile(), nullptr);
    // A 64-bit float WAVE is refused with FormatMismatch rather than CannotOpen.
    open(riff({{"fmt ", fmt(3, 1, 8000, 64)}, {"data", Bytes(16, 0)}}), Err::FormatMismatch);
}

// An archive member is a window: it opens, reads and reopens without ever
// delivering a byte of its neighbours.
TEST_F(SampleFileRead, ArchiveMembersStayInsideTheirWindow)
{
    const Bytes member = riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcmFrames(3000, 1, false)}});
    // The member sits after 777 bytes of 0x7f and before 5000 more, so any padding byte delivered
    // as audio would break the ramp.
    const std::string archivePath = folder.write("archive.big", cat(Bytes(777, 0x7f), member, Bytes(5000, 0x7f)));
    RawBinFile archive(0, 0);
    ASSERT_NE(archive.open(archivePath.c_str(), false), nullptr);

    OldQ2File f("Piano/c4.wav", QByteArray::fromStdString(archivePath), 777, int64_t(member.size()));
    // Opening through the archive adds one reference to its handle, and close gives that reference
    // back.
    ASSERT_EQ(f._open(&archive), Err::Ok);
    EXPECT_EQ(archive.handle()->refCount(), 2);
    EXPECT_EQ(f.Length(), 3000);
    // Asking for 4000 frames returns only the member's 3000.
    std::vector<float> all = readChannel(f, 0, 0, 4000);
    ASSERT_EQ(all.size(), 3000u);
    EXPECT_EQ(all.front(), pcmValue(0));
    EXPECT_EQ(all.back(), pcmValue(2999));

    EXPECT_EQ(f.close(), Err::Ok);
    EXPECT_EQ(archive.handle()->refCount(), 1);
    // Reopened by read: the archive file itself, with the stored window.
    all = readChannel(f, 0, 2990, 100);
    // Frames 2990 to 2999 are all that remain, and the reopened sample file keeps 777 as its base.
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all.back(), pcmValue(2999));
    ASSERT_NE(f.sampleFile(), nullptr);
    EXPECT_EQ(f.sampleFile()->file().base(), 777);
}

TEST_F(SampleFileRead, ReadAfterCloseReopens)
{
    // The AIFF is built from big-endian frames (the true flag); the first read is kept to compare
    // with the read made after close.
    auto f = open(form("AIFF", {{"COMM", comm(1, 100, 16, 8000.0)}, {"SSND", ssnd(pcmFrames(100, 1, true))}}));
    const std::vector<float> before = readChannel(*f, 0, 0, 100);
    EXPECT_EQ(f->close(), Err::Ok);
    EXPECT_EQ(f->sampleFile(), nullptr);
    // read reopens the closed file by itself, so the same frames come back and Length is
    // unchanged.
    EXPECT_EQ(readChannel(*f, 0, 0, 100), before);
    EXPECT_EQ(f->Length(), 100);
}

// Conversions of several files on several threads share one buffer.
TEST_F(SampleFileRead, ThreadsReadDifferentFilesAtOnce)
{
    auto a = open(riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcmFrames(50000, 1, false)}}));
    auto b = open(form("AIFF", {{"COMM", comm(1, 50000, 16, 8000.0)}, {"SSND", ssnd(pcmFrames(50000, 1, true))}}));
    // Atomic because both threads add to it.
    std::atomic<int> wrong{0};
    // Each round reads 20000 frames from round*1000; the last round runs from 19000 to 39000,
    // inside both 50000-frame files, so every read is full.
    auto reader = [&](OldQ2File* f) {
        for (int round = 0; round < 20; ++round) {
            const std::vector<float> v = readChannel(*f, 0, round * 1000, 20000);
            for (size_t i = 0; i < v.size(); ++i)
                wrong += v[i] != pcmValue(round * 1000 + int(i));
        }
    };
    std::thread ta(reader, a.get()), tb(reader, b.get());
    ta.join();
    tb.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace samplefile_test
