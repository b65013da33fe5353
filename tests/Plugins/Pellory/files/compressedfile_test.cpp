/*
 * Tests CompressedFile on the Q2CF format. Files are written with writeCompressed or _create and
 * write, header fields are read at fixed little-endian offsets, and the file is reopened with
 * _openExisting and read back through readBack. The cases cover exact round trips over many blocks
 * and where the index is placed, the bytes of a tiny file, the choice of group mode, reads that
 * start inside a difference group, quantisation, empty files, and the error codes for misuse.
 * Write failures are injected through FileIOProbe, and damaged and mutated files are opened to
 * check that reads fail clearly.
 */
#include "CompressedTests.h"
#include "FileIOProbe.h"
#include "zelByteOrder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace compressedfile_test {

using namespace fixtures;
using zel::test::FileIOProbe;

namespace {

uint32_t le32At(const Bytes& b, size_t at) { return zel::loadLE32(&b[at]); }

class Compressed : public ::testing::Test {
protected:
    // Each call numbers a new file, so a case never reopens bytes left by an earlier one.
    std::string path() { return folder.file("f" + std::to_string(++_count) + ".q2ca"); }
    TempFolder folder;

private:
    int _count = 0;
};

struct RoundTrip {
    int bits;
    int channels;
    int frames;
};

TEST_F(Compressed, RoundTripsAreExactOverManyBlocksWithTheFullIndexBehindTheLastBlock)
{
    for (const RoundTrip& t : {RoundTrip{8, 1, 320000}, RoundTrip{16, 2, 120000}, RoundTrip{24, 1, 200000},
                               RoundTrip{16, 1, 3000}}) {
        SCOPED_TRACE(testing::Message() << t.bits << " bits, " << t.channels << " channels");
        const std::string p = path();
        const Frames values = mixedFrames(t.channels, t.frames, t.bits, uint32_t(t.bits * 7 + t.channels));
        const Bytes bytes = writeCompressed(p, t.bits, values, 777);

        // Header fields: frame count at 16, block count at 20, index offset at 24, and both
        // bit-depth bytes at 10 and 11.
        const uint32_t blocks = le32At(bytes, 20);
        EXPECT_EQ(le32At(bytes, 16), uint32_t(t.frames));
        EXPECT_EQ(bytes[10], t.bits);
        EXPECT_EQ(bytes[11], t.bits);
        if (t.frames > 10000) {
            // More than 64 blocks means the index outgrows the 64 header slots at offsets 40 to
            // 295. The file then ends exactly at the index plus 4 bytes per block, and the slots
            // copy its first 64 entries.
            ASSERT_GE(blocks, 65u);
            // The index sits right after the last block; the slots repeat its start.
            const uint32_t indexAt = le32At(bytes, 24);
            EXPECT_EQ(size_t(indexAt) + 4 * blocks, bytes.size());
            EXPECT_EQ(indexAt / 4096, blocks - 1);
            for (uint32_t i = 0; i < 64; ++i)
                EXPECT_EQ(le32At(bytes, 40 + 4 * i), le32At(bytes, indexAt + 4 * i));
        } else {
            // The 3000-frame file stores 0 as its index offset.
            EXPECT_EQ(le32At(bytes, 24), 0u);
        }

        CompressedFile f(QByteArray::fromStdString(p));
        ASSERT_EQ(f._openExisting(true), Err::Ok);
        EXPECT_EQ(f.Length(), t.frames);
        EXPECT_EQ(f.Channels(), t.channels);
        EXPECT_EQ(int(f.blockIndex().size()), int(blocks));
        EXPECT_EQ(readBack(f, 0, t.frames, t.bits), values);
        // Pieces that cross groups and blocks give the same frames.
        for (int32_t at = 0; at < t.frames; at += 999) {
            const int32_t n = std::min(999, t.frames - at);
            const Frames piece = readBack(f, at, n, t.bits);
            for (int c = 0; c < t.channels; ++c)
                ASSERT_TRUE(std::equal(piece[size_t(c)].begin(), piece[size_t(c)].end(),
                                       values[size_t(c)].begin() + at))
                    << "at " << at;
        }
        int32_t delivered = -1;
        // A read starting at the frame count delivers 0 frames rather than an error.
        readBack(f, t.frames, 10, t.bits, &delivered);
        EXPECT_EQ(delivered, 0);
    }
}

TEST_F(Compressed, ThreeMonoFramesMakeTheDocumentedBytes)
{
    // The 312 bytes are the 296-byte header, an 8-byte block header (3 frames at 296, 1 control
    // word at 300) and two words. The control word 0x00400021 is mode 1, width 16 and first value
    // 16384 << 8. The data word packs 16384 (0x4000) in its low half and -8192 (0xE000) in its
    // high half.
    const Bytes b = writeCompressed(path(), 16, {{16384, 16384, -8192}});
    ASSERT_EQ(b.size(), 312u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "Q2CF");
    EXPECT_EQ((std::vector<int>{b[4], b[5], b[6], b[7], b[8], b[9]}), (std::vector<int>{1, 0, 1, 0, 1, 1}));
    EXPECT_EQ(le32At(b, 12), 48000u);
    EXPECT_EQ(le32At(b, 16), 3u);
    EXPECT_EQ(le32At(b, 20), 1u);
    EXPECT_EQ(le32At(b, 28), 4096u);
    EXPECT_EQ(le32At(b, 32), 64u);
    // Offset 28 holds the block size (4096), 32 the slot count (64) and 36 the value 256.
    EXPECT_EQ(le32At(b, 36), 256u);
    EXPECT_EQ(le32At(b, 296), 3u);
    EXPECT_EQ(le32At(b, 300), 1u);
    EXPECT_EQ(le32At(b, 304), 0x00400021u);
    EXPECT_EQ(le32At(b, 308), 0xE0004000u);
}

TEST_F(Compressed, GroupModesFollowTheNarrowerWidthAndEqualWidthsChooseValues)
{
    struct Case {
        const char* what;
        std::vector<int32_t> values;
        uint32_t control; // mode bit, width, first value
    };
    // Mode 1 stores values and mode 0 stores differences, with the width in bits 1 to 5. A
    // constant 1000 needs width 1 as differences, so mode 0 wins. All zeros needs width 1 either
    // way, and the tie goes to values.
    const Case cases[] = {
        {"equal non-zero group", std::vector<int32_t>(256, 1000), 0u | 1u << 1 | 1000u << 8},
        {"all zeros", std::vector<int32_t>(256, 0), 1u | 1u << 1},
        {"full range", {-32768, 32767, 0}, 1u | 16u << 1 | uint32_t(-32768) << 8},
        {"one frame", {5}, 1u | 1u << 1 | 5u << 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = path();
        const Bytes b = writeCompressed(p, 16, {c.values});
        EXPECT_EQ(le32At(b, 304), c.control);
        CompressedFile f(QByteArray::fromStdString(p));
        ASSERT_EQ(f._openExisting(true), Err::Ok);
        EXPECT_EQ(readBack(f, 0, int32_t(c.values.size()), 16), Frames{c.values});
    }
}

TEST_F(Compressed, ReadingInsideADifferenceGroupEqualsReadingFromItsStart)
{
    Frames ramp(1);
    for (int i = 0; i < 2000; ++i)
        ramp[0].push_back(i * 3 - 2500 + (i % 7));
    const std::string p = path();
    const Bytes b = writeCompressed(p, 16, ramp);
    ASSERT_EQ(le32At(b, 304) & 1u, 0u) << "the ramp is stored as differences";
    CompressedFile f(QByteArray::fromStdString(p));
    ASSERT_EQ(f._openExisting(true), Err::Ok);
    const Frames whole = readBack(f, 0, 2000, 16);
    // The reader rebuilds the running sum from the group's start, so a single-frame read at 255,
    // 256 or 257 matches the whole read.
    for (int32_t at : {1, 2, 255, 256, 257, 300, 511, 1023, 1999}) {
        const Frames one = readBack(f, at, 1, 16);
        EXPECT_EQ(one[0][0], whole[0][size_t(at)]) << at;
    }
}

TEST_F(Compressed, QuantisationRoundsClampsAndStoresNotANumberAsTheMinimum)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int bits : {8, 16, 24}) {
        SCOPED_TRACE(bits);
        // full is 2^(bits-1) and half is half a quantisation step. At 16 bits, 3 * half is 1.5
        // steps and rounds to 2, -1.5 rounds to -2, and 0.98 of a half step rounds to 0.
        const int32_t full = 1 << (bits - 1);
        const float half = 0.5f / float(full);
        std::vector<float> in = {nan, 1.0f, -1.0f, 2.0f, inf, -inf, 3 * half, -3 * half, half * 0.98f};
        // NaN and -1 and below go to -full, while 1 and above clamp to full - 1.
        const std::vector<int32_t> expected = {-full, full - 1, -full, full - 1, full - 1, -full, 2, -2, 0};
        const std::string p = path();
        {
            CompressedFile f(QByteArray::fromStdString(p));
            ASSERT_EQ(f._create(compressedFormat(bits, 1)), Err::Ok);
            float* data[] = {in.data()};
            EXPECT_EQ(f.write(0, int32_t(in.size()), data, 0), int32_t(in.size()));
        }
        CompressedFile f(QByteArray::fromStdString(p));
        ASSERT_EQ(f._openExisting(true), Err::Ok);
        EXPECT_EQ(readBack(f, 0, int32_t(in.size()), bits), Frames{expected});
        char text[8] = {};
        EXPECT_EQ(f.getHeaderValue("bitsPerSample", text, sizeof text), Err::Ok);
        EXPECT_STREQ(text, std::to_string(bits).c_str());
    }
}

TEST_F(Compressed, AnEmptyFileHoldsOneBlockWithoutFrames)
{
    const std::string p = path();
    {
        CompressedFile f(QByteArray::fromStdString(p));
        ASSERT_EQ(f._create(compressedFormat(16, 2)), Err::Ok);
    }
    const Bytes b = readFile(p);
    // An empty file is the 296-byte header plus one 8-byte block header holding 0 frames and 0
    // control words.
    ASSERT_EQ(b.size(), 304u);
    EXPECT_EQ(le32At(b, 20), 1u);
    EXPECT_EQ(le32At(b, 296), 0u);
    EXPECT_EQ(le32At(b, 300), 0u);
    CompressedFile f(QByteArray::fromStdString(p));
    ASSERT_EQ(f._openExisting(true), Err::Ok);
    int32_t delivered = -1;
    readBack(f, 0, 4, 16, &delivered);
    EXPECT_EQ(delivered, 0);
}

TEST_F(Compressed, MisuseIsRefusedWithItsCode)
{
    const std::string p = path();
    CompressedFile f(QByteArray::fromStdString(p));
    EXPECT_EQ(f._create(compressedFormat(32, 1)), Err::FormatMismatch);
    AudioFormat wide = compressedFormat(16, 1);
    wide.channels = 256;
    // The channel count is stored in the single byte at offset 9, so 256 channels cannot be
    // stored.
    EXPECT_EQ(f._create(wide), Err::FormatMismatch);
    ASSERT_EQ(f._create(compressedFormat(16, 1)), Err::Ok);
    EXPECT_EQ(f._create(compressedFormat(16, 1)), Err::AlreadyOpen);
    float x[4] = {};
    float* data[] = {x};
    // Writes must start at the current end: frame 1 is refused while the file is empty, and frame
    // 0 is refused once 4 frames exist.
    EXPECT_EQ(f.write(1, 4, data, 0), Err::InvalidArgument);
    EXPECT_EQ(f.write(0, 4, data, 0), 4);
    EXPECT_EQ(f.write(0, 4, data, 0), Err::InvalidArgument);
    EXPECT_EQ(f.setHeaderValue("accuracy", "x"), Err::InvalidArgument);
    EXPECT_EQ(f.setHeaderValue("other", "1"), Err::NotSupported);
    EXPECT_EQ(f.close(), Err::Ok);
    EXPECT_EQ(f._openExisting(false), Err::InvalidArgument);
    ASSERT_EQ(f._openExisting(true), Err::Ok);
    EXPECT_EQ(f._openExisting(true), Err::AlreadyOpen);
    CompressedFile missing(QByteArray::fromStdString(folder.file("none.q2ca")));
    EXPECT_EQ(missing._openExisting(true), Err::CannotOpen);
}

TEST_F(Compressed, FailedWritesAreReported)
{
    const Frames values = mixedFrames(1, 20000, 16, 3);
    auto floats = toFloats(values, 16);
    float* data[] = {floats[0].data()};
    {
        FileIOProbe probe;
        // Writes at offset 4096 or beyond are refused, and 20000 frames do not fit below it.
        probe.refuseWrite = [](int64_t offset, int64_t) { return offset >= 4096; };
        CompressedFile f(QByteArray::fromStdString(path()));
        ASSERT_EQ(f._create(compressedFormat(16, 1)), Err::Ok);
        EXPECT_EQ(f.write(0, 20000, data, 0), Err::CannotWrite);
    }
    {
        FileIOProbe probe;
        CompressedFile f(QByteArray::fromStdString(path()));
        ASSERT_EQ(f._create(compressedFormat(16, 1)), Err::Ok);
        EXPECT_EQ(f.write(0, 100, data, 0), 100);
        probe.refuseWrite = [](int64_t, int64_t) { return true; };
        // The refused write at close is reported, and a second close with writes allowed returns
        // Ok.
        EXPECT_EQ(f.close(), Err::CannotWrite);
        probe.refuseWrite = nullptr;
        EXPECT_EQ(f.close(), Err::Ok) << "the second close lets the file go";
    }
    FileIOProbe probe;
    probe.refuseWrite = [](int64_t, int64_t) { return true; };
    CompressedFile f(QByteArray::fromStdString(path()));
    // _create writes as it creates, so refusing every write fails the create itself.
    EXPECT_EQ(f._create(compressedFormat(16, 1)), Err::CannotWrite);
}

// A valid two-block file, then each kind of damage.
TEST_F(Compressed, DamagedFilesFailClearlyWithoutReadingOutsideTheirBlocks)
{
    const Frames values = mixedFrames(2, 2000, 16, 11);
    const Bytes good = writeCompressed(path(), 16, values);
    ASSERT_GE(le32At(good, 20), 2u);
    auto patched = [&](size_t at, uint32_t v) {
        Bytes b = good;
        zel::storeLE32(&b[at], v);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        ErrorCode open;
        bool readFails;
    };
    // Header damage fails the open with FormatMismatch, and impossible block counts with
    // ReadFailed. The other cases open and fail on read. Offset 296 is block 0's frame count, 300
    // its control-word count and 304 its first control word. Mask 0x3e is the width field, so
    // clearing it gives width 0 and setting it gives 31. Offset 44 is block 1's index slot.
    const Case cases[] = {
        {"short header", Bytes(good.begin(), good.begin() + 30), Err::FormatMismatch, false},
        {"wrong magic", patched(0, 0x46433252), Err::FormatMismatch, false},
        {"32 bits", [&] { Bytes b = good; b[8] = 3; b[10] = 32; return b; }(), Err::FormatMismatch, false},
        {"no channels", [&] { Bytes b = good; b[9] = 0; return b; }(), Err::FormatMismatch, false},
        {"other block size", patched(28, 8192), Err::FormatMismatch, false},
        {"more blocks than bytes", patched(20, 1000), Err::ReadFailed, false},
        {"no blocks", patched(20, 0), Err::ReadFailed, false},
        {"truncated in block 1", Bytes(good.begin(), good.begin() + 4200), Err::Ok, true},
        {"block frames beyond the group count", patched(296, 5000), Err::Ok, true},
        {"more control words than the block", patched(300, 5000), Err::Ok, true},
        {"width 0", patched(304, le32At(good, 304) & ~0x3eu), Err::Ok, true},
        {"fields beyond the block", patched(304, le32At(good, 304) | 0x3eu), Err::Ok, true},
        {"frame count beyond the blocks", patched(16, 100000), Err::Ok, true},
        {"index entry past its block", patched(44, 3000), Err::Ok, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = folder.write("bad.q2ca", c.bytes);
        CompressedFile f(QByteArray::fromStdString(p));
        ASSERT_EQ(f._openExisting(true), c.open);
        if (c.open != Err::Ok)
            continue;
        int32_t delivered = 0;
        // Reading the whole length must fail with ReadFailed exactly when the case expects a
        // failure.
        readBack(f, 0, f.Length(), 16, &delivered);
        EXPECT_EQ(delivered < 0, c.readFails) << delivered;
        if (delivered < 0) {
            EXPECT_EQ(delivered, Err::ReadFailed);
        }
    }
}

TEST_F(Compressed, MutatedFilesNeverReadOutsideABuffer)
{
    const Bytes good = writeCompressed(path(), 16, mixedFrames(2, 3000, 16, 5));
    // A fixed seed repeats the same 400 mutations. Files that fail to open are skipped, and the
    // reads from the start and the middle are not checked; they only have to finish.
    zel::Random15 random(1234);
    for (int round = 0; round < 400; ++round) {
        const std::string p = folder.write("m.q2ca", mutateBytes(good, random));
        CompressedFile f(QByteArray::fromStdString(p));
        if (f._openExisting(true) != Err::Ok)
            continue;
        int32_t delivered = 0;
        readBack(f, 0, std::min(f.Length(), 6000), 16, &delivered);
        readBack(f, f.Length() / 2, 300, 16, &delivered);
    }
}

} // namespace

} // namespace compressedfile_test
