/*
 * Tests a paged raw binary file. A whole-file object opens a shared handle, and windows made on
 * that handle with a base and a size read and write relative to their base. FileIOProbe records
 * each platform read as an offset and a length, and it can refuse writes. The tests check four
 * things: small reads are served from one 4096-byte page buffer, aligned whole pages go straight
 * into the destination, and reads stop at the window's end and at what actually arrived. The
 * fixture writes a 20580-byte patterned file for each test.
 */
#include "DebugCapture.h"
#include "FileFixtures.h"
#include "FileIOProbe.h"
#include "RawBinChunkParser.h"
#include "RawBinFile.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace rawfile_test {

using namespace fixtures;
using Read = zel::test::FileIOProbe::Read;
using zel::test::FileIOProbe;

namespace {

Bytes pattern(size_t n)
{
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 % 251);
    return v;
}

Bytes readAll(RawBinFile& file, int64_t n)
{
    // A negative count gives an empty buffer, and the buffer is cut to what read returned.
    Bytes out(size_t(std::max<int64_t>(n, 0)));
    out.resize(size_t(file.read(out.data(), n)));
    return out;
}

Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + long(from), b.begin() + long(from + n)); }

class RawFile : public ::testing::Test {
protected:
    TempFolder folder;
    const Bytes bytes = pattern(5 * 4096 + 100);
    // Declared after bytes, so bytes is built first and the file holds that pattern.
    const std::string path = folder.write("file.bin", bytes);
};

} // namespace

TEST_F(RawFile, AnUnalignedWindowReadsFromItsOwnStart)
{
    RawBinFile whole(0, 0);
    ASSERT_NE(whole.open(path.c_str(), false), nullptr);
    EXPECT_EQ(whole.size(), int64_t(bytes.size()));

    // A read-only window of 3000 bytes from offset 5000 on the whole file's handle.
    RawBinFile window(whole.handle(), false, 5000, 3000);
    // Made after the open, so only the window's platform reads are recorded.
    FileIOProbe probe;
    EXPECT_EQ(readAll(window, 10), slice(bytes, 5000, 10));
    EXPECT_EQ(window.position(), 10);
    // The page that holds the window's start, read whole.
    EXPECT_EQ(probe.reads(), (std::vector<Read>{{4096, 4096}}));
}

// Reads at, past and across a window's end deliver only the window's bytes.
TEST_F(RawFile, ReadsStopAtTheWindowsEnd)
{
    struct Case {
        const char* name;
        int64_t base, size, seekTo, want, delivered;
    };
    // In the first row, base 100 and size 4000 end at 4100, so of 5000 bytes asked from 3990 only
    // the 10 left are delivered. The last row starts at 20480, where the file holds just 100
    // bytes.
    const Case cases[] = {
        {"across an unaligned end", 100, 4000, 3990, 5000, 10},
        {"across an end in the next page", 4000, 5000, 4990, 100, 10},
        {"whole pages, then up to the end", 0, 9000, 0, 20000, 9000},
        {"at the end", 100, 4000, 4000, 10, 0},
        {"past the end", 100, 4000, 4100, 10, 0},
        {"a window past the file's end", 4096 * 5, 4096, 0, 4096, 100},
    };
    RawBinFile whole(0, 0);
    ASSERT_NE(whole.open(path.c_str(), false), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawBinFile window(whole.handle(), false, c.base, c.size);
        window.seek(c.seekTo, 0);
        const Bytes got = readAll(window, c.want);
        ASSERT_EQ(int64_t(got.size()), c.delivered);
        if (c.delivered > 0) {
            // Delivered bytes start at the window's base plus the seek offset.
            EXPECT_EQ(got, slice(bytes, size_t(c.base + c.seekTo), size_t(c.delivered)));
        }
        EXPECT_EQ(window.position(), c.seekTo + c.delivered);
        EXPECT_EQ(readAll(window, 1).size(), 0u); // nothing further, ever
    }
}

TEST_F(RawFile, SmallReadsInOnePageCostOnePlatformRead)
{
    RawBinFile file(0, 0);
    ASSERT_NE(file.open(path.c_str(), false), nullptr);
    FileIOProbe probe;
    EXPECT_EQ(readAll(file, 10), slice(bytes, 0, 10));
    EXPECT_EQ(readAll(file, 30), slice(bytes, 10, 30));
    file.seek(4000, 0);
    EXPECT_EQ(readAll(file, 96), slice(bytes, 4000, 96));
    // Bytes 0 to 40 and 4000 to 4096 all lie in the first page, which is read once.
    EXPECT_EQ(probe.reads().size(), 1u);
}

TEST_F(RawFile, WholePagesGoStraightThroughAndTheTailThroughThePage)
{
    RawBinFile file(0, 0);
    ASSERT_NE(file.open(path.c_str(), false), nullptr);
    file.seek(4096, 0);
    // Three pages, 4096-aligned, so whole pages can be read into it directly.
    std::unique_ptr<uint8_t, decltype(&std::free)> destination(static_cast<uint8_t*>(std::aligned_alloc(4096, 12288)),
                                                             &std::free);
    FileIOProbe probe;
    ASSERT_EQ(file.read(destination.get(), 10000), 10000);
    EXPECT_EQ(Bytes(destination.get(), destination.get() + 10000), slice(bytes, 4096, 10000));
    // From 4096, two whole pages (8192 bytes) go straight in, and the last 1808 bytes come through
    // the page read at 12288.
    EXPECT_EQ(probe.reads(), (std::vector<Read>{{4096, 8192}, {12288, 4096}}));

    // An unaligned start reads its page first; the destination need not be
    // aligned.
    probe.clear();
    file.seek(4097, 0);
    ASSERT_EQ(file.read(destination.get() + 1, 9000), 9000);
    EXPECT_EQ(Bytes(destination.get() + 1, destination.get() + 9001), slice(bytes, 4097, 9000));
    // From 4097 the first page goes through the buffer, and the pages up to byte 13097 are each
    // read as a 4096-byte page too.
    EXPECT_EQ(probe.reads(), (std::vector<Read>{{4096, 4096}, {8192, 4096}, {12288, 4096}}));
}

// A window claiming more than the file holds: the page after the file's end
// arrives short, and the bytes that did not arrive are never delivered
// (the page buffer still holds another page's bytes there).
TEST_F(RawFile, BytesThatDidNotArriveAreNeverDelivered)
{
    RawBinFile whole(0, 0);
    ASSERT_NE(whole.open(path.c_str(), false), nullptr);
    // Claims six pages over a 20580-byte file. Page 5 starts at 20480 and holds only 100 bytes.
    RawBinFile window(whole.handle(), false, 0, 6 * 4096);
    EXPECT_EQ(readAll(window, 4096).size(), 4096u); // the page buffer now holds other bytes
    window.seek(5 * 4096 + 50, 0);
    EXPECT_EQ(readAll(window, 10), slice(bytes, 5 * 4096 + 50, 10));
    // From 20540 only 40 bytes remain before 20580.
    EXPECT_EQ(readAll(window, 100).size(), 40u);
    window.seek(5 * 4096 + 200, 0);
    // 200 bytes into page 5 is past what arrived, so nothing is delivered.
    EXPECT_EQ(readAll(window, 10).size(), 0u);
}

TEST_F(RawFile, OpeningAWindowRewindsWithoutReopening)
{
    RawBinFile whole(0, 0);
    RawSharedFileHandle* handle = whole.open(path.c_str(), false);
    ASSERT_NE(handle, nullptr);
    // A second open on an object that is already open returns the same handle and ignores the new
    // path.
    EXPECT_EQ(whole.open("/no/such/file", false), handle); // already open: rewinds only
    EXPECT_EQ(handle->path, path);

    RawBinFile window(handle, false, 8192, 100);
    // The whole file and the window each hold one reference.
    EXPECT_EQ(handle->refCount(), 2);
    readAll(window, 30);
    EXPECT_EQ(window.open("/no/such/file", false), handle);
    // Opening the window again only moves it back to its base.
    EXPECT_EQ(window.position(), 0);
    EXPECT_EQ(readAll(window, 4), slice(bytes, 8192, 4));

    // keep-open leaves the window usable across close; destruction releases it.
    window.keepOpen = true;
    window.close();
    // With keepOpen, close keeps the handle, and reading goes on from 8196.
    EXPECT_EQ(readAll(window, 4), slice(bytes, 8196, 4));
    window.keepOpen = false;
    window.close();
    EXPECT_EQ(window.handle(), nullptr);
    EXPECT_EQ(readAll(window, 4).size(), 0u);
    // The window's release brings the count back to the whole file's one.
    EXPECT_EQ(handle->refCount(), 1);
}

TEST_F(RawFile, OpenFailsForAMissingFile)
{
    RawBinFile file(0, 0);
    EXPECT_EQ(file.open(folder.file("missing").c_str(), false), nullptr);
    EXPECT_EQ(file.handle(), nullptr);
    EXPECT_EQ(readAll(file, 4).size(), 0u);
}

TEST_F(RawFile, WritingToAReadHandleIsReportedAndWritesNothing)
{
    RawBinFile file(0, 0);
    ASSERT_NE(file.open(path.c_str(), false), nullptr);
    zel::test::DebugCapture capture;
    const uint8_t b[4] = {1, 2, 3, 4};
    // The write counts 0 bytes and leaves the position unchanged. A debug assertion naming
    // _openForWrite is raised, and the file's bytes stay as they were.
    EXPECT_EQ(file.write(b, 4), 0);
    EXPECT_EQ(file.position(), 0);
    EXPECT_NE(capture.all().find("assertion _openForWrite"), std::string::npos) << capture.all();
    EXPECT_EQ(readFile(path), bytes);
}

TEST_F(RawFile, WritesAreCompleteOrCountNothing)
{
    const std::string out = folder.file("out.bin");
    RawBinFile file(0, 0);
    ASSERT_NE(file.open(out.c_str(), true), nullptr);
    EXPECT_EQ(file.write("abcdef", 6), 6);
    EXPECT_EQ(file.seek(2, 0), 0);
    EXPECT_EQ(file.write("XY", 2), 2);
    // Origin 2 is the end: -1 from a 6-byte file is position 5, so Z replaces f.
    EXPECT_EQ(file.seek(-1, 2), 0); // from the end
    EXPECT_EQ(file.write("Z", 1), 1);
    EXPECT_EQ(file.size(), 6);
    {
        FileIOProbe probe;
        probe.refuseWrite = [](int64_t, int64_t) { return true; };
        // A refused write counts 0 and leaves the position at 6.
        EXPECT_EQ(file.write("QQ", 2), 0);
    }
    EXPECT_EQ(file.position(), 6);
    // A seek before the start fails with -1.
    EXPECT_EQ(file.seek(-100, 0), -1);
    file.close();
    EXPECT_EQ(readFile(out), text("abXYeZ"));

    // A window for writing lands at its base.
    RawBinFile again(0, 0);
    ASSERT_NE(again.open(out.c_str(), true), nullptr);
    // A writing window at base 3 with size 0 on a file reopened for writing. What it writes lands
    // at 3 and grows its size to 3.
    RawBinFile window(again.handle(), true, 3, 0);
    EXPECT_EQ(window.write("xyz", 3), 3);
    EXPECT_EQ(window.size(), 3);
    again.close();
    window.close();
    // The old content is gone after reopening for writing, and the bytes before the window's base
    // read as zeros.
    EXPECT_EQ(readFile(out), cat(Bytes(3, 0), text("xyz")));
}

// Windows on one handle read at the same time from two threads.
TEST_F(RawFile, WindowsOnOneHandleReadConcurrently)
{
    RawBinFile whole(0, 0);
    ASSERT_NE(whole.open(path.c_str(), false), nullptr);
    std::atomic<int> wrong{0};
    auto reader = [&](int64_t base) {
        RawBinFile window(whole.handle(), false, base, 8000);
        for (int i = 0; i < 300; ++i) {
            // Offsets step by 613 modulo 7000 and lengths grow from 600, clamped at the window's
            // 8000 bytes.
            const int64_t at = (int64_t(i) * 613) % 7000;
            window.seek(at, 0);
            if (readAll(window, 600 + i) != slice(bytes, size_t(base + at), size_t(std::min<int64_t>(600 + i, 8000 - at))))
                ++wrong;
        }
    };
    // The windows cover bytes 1 to 8000 and 9000 to 16999, so they share no byte but read through
    // one handle.
    std::thread a(reader, 1), b(reader, 9000);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace rawfile_test
