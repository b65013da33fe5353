/*
 * Exercises the platform's positioned file calls against real temporary files. Each test builds a
 * TempFile from pattern bytes, then opens it with openFileForReading or createFileForWriting. It
 * checks what readFileAt, writeFileAt and fileLength return, and closes the descriptor before
 * TempFile's destructor removes the file. FileIOProbe, while it lives, records each read as offset
 * and length and can refuse writes. The last test shares one descriptor between two threads.
 */
#include "FileIO.h"
#include "FileIOProbe.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fileio_test {

using namespace zel::platform;
using zel::test::FileIOProbe;

namespace {

std::string tempPath()
{
    char name[] = "/tmp/zel-fileio-XXXXXX";
    // mkstemp replaces the six X's with a unique suffix and creates the file; the descriptor is
    // closed at once and only the name is kept.
    int fd = mkstemp(name);
    if (fd >= 0)
        ::close(fd);
    return name;
}

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    // Each byte depends on its index modulo 251, so neighbours differ; index 300, for example,
    // holds 2100 % 251 = 92.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 % 251);
    return v;
}

struct TempFile {
    explicit TempFile(const std::vector<uint8_t>& bytes) : path(tempPath())
    {
        // The file is filled by the calls under test, so a broken writer shows up as wrong bytes
        // in later reads.
        int fd = createFileForWriting(path.c_str());
        writeFileAt(fd, 0, bytes.data(), int64_t(bytes.size()));
        closeFile(fd);
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

} // namespace

TEST(FileIO, PositionedReadsStopAtTheEndAndFailOnBadInput)
{
    const auto bytes = pattern(10000);
    TempFile file(bytes);
    int fd = openFileForReading(file.path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fileLength(fd), 10000);

    std::vector<uint8_t> out(200);
    EXPECT_EQ(readFileAt(fd, 9900, out.data(), 200), 100); // short near the end
    EXPECT_EQ(out[0], bytes[9900]);
    EXPECT_EQ(out[99], bytes[9999]);
    // At the exact end a read answers 0, not -1; a negative offset or descriptor answers -1.
    EXPECT_EQ(readFileAt(fd, 10000, out.data(), 10), 0);
    EXPECT_EQ(readFileAt(fd, -1, out.data(), 10), -1);
    EXPECT_EQ(readFileAt(-1, 0, out.data(), 10), -1);
    // Reads are positioned: the order of calls does not matter.
    EXPECT_EQ(readFileAt(fd, 4096, out.data(), 1), 1);
    EXPECT_EQ(out[0], bytes[4096]);
    EXPECT_EQ(readFileAt(fd, 3, out.data(), 1), 1);
    EXPECT_EQ(out[0], bytes[3]);
    // A descriptor opened for reading refuses writes.
    EXPECT_LE(writeFileAt(fd, 0, out.data(), 4), 0);
    closeFile(fd);
    EXPECT_EQ(openFileForReading((file.path + ".missing").c_str()), -1);
}

TEST(FileIO, CreatingTruncatesAndWritesLandAtTheirOffsets)
{
    TempFile file(pattern(5000));
    int fd = createFileForWriting(file.path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fileLength(fd), 0);
    const uint8_t a[] = {1, 2, 3, 4};
    EXPECT_EQ(writeFileAt(fd, 10, a, 4), 4);
    EXPECT_EQ(writeFileAt(fd, 0, a, 2), 2);
    // The length 14 comes from the 4 bytes written at offset 10; the later write at 0 does not
    // shrink it.
    EXPECT_EQ(fileLength(fd), 14);
    std::vector<uint8_t> out(14);
    EXPECT_EQ(readFileAt(fd, 0, out.data(), 14), -1); // write only
    closeFile(fd);

    fd = openFileForReading(file.path.c_str());
    ASSERT_EQ(readFileAt(fd, 0, out.data(), 14), 14);
    // Bytes 2 to 9 were never written and read back as zeros.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
    closeFile(fd);
}

TEST(FileIO, TheObserverSeesEveryReadAndCanRefuseWrites)
{
    TempFile file(pattern(8192));
    int fd = openFileForReading(file.path.c_str());
    std::vector<uint8_t> out(4096);
    {
        FileIOProbe probe;
        readFileAt(fd, 4096, out.data(), 4096);
        readFileAt(fd, 0, out.data(), 100);
        EXPECT_EQ(probe.reads(), (std::vector<FileIOProbe::Read>{{4096, 4096}, {0, 100}}));
    }
    closeFile(fd);

    fd = createFileForWriting(file.path.c_str());
    {
        FileIOProbe probe;
        // The callback gets each write's offset and length; returning true makes writeFileAt
        // answer -1.
        probe.refuseWrite = [](int64_t offset, int64_t) { return offset >= 100; };
        EXPECT_EQ(writeFileAt(fd, 0, out.data(), 100), 100);
        EXPECT_EQ(writeFileAt(fd, 100, out.data(), 1), -1);
    }
    // The refused write added nothing, so only the 100 allowed bytes are there.
    EXPECT_EQ(fileLength(fd), 100);
    closeFile(fd);
}

// One descriptor shared by threads: each positioned read gets its own bytes
// however the reads interleave.
TEST(FileIO, ThreadsReadingOneDescriptorGetTheirOwnBytes)
{
    const auto bytes = pattern(1 << 16);
    TempFile file(bytes);
    int fd = openFileForReading(file.path.c_str());
    std::atomic<int> wrong{0};
    auto reader = [&](int64_t first) {
        uint8_t b[64];
        for (int i = 0; i < 2000; ++i) {
            // Offsets step by 997 and wrap below size - 64, so every 64-byte read lies wholly
            // inside the file.
            const int64_t at = (first + int64_t(i) * 997) % int64_t(bytes.size() - 64);
            if (readFileAt(fd, at, b, 64) != 64 || std::memcmp(b, bytes.data() + at, 64) != 0)
                ++wrong;
        }
    };
    std::thread a(reader, 0), b(reader, 31337);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    closeFile(fd);
}

} // namespace fileio_test
