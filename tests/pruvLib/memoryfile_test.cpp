/*
 * Tests the in-memory audio file MemFile and the placeholder AlgFile that stands in for missing
 * audio. The MemoryFile fixture registers the memory type with an AudioFactory, creates a
 * two-channel file in a temporary directory and releases it after each test. Those cases cover
 * growth with ten percent headroom, reads clipped at the length, null channel pointers and write
 * buffers handed out one at a time. They also cover the empty state after close and a reader
 * running while a writer grows the file. The placeholder tests check header parsing, silent reads,
 * writes that only grow the length, and zero display data.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtGlobal>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Doc/LibraryContext.h"
#include "File/AudioFactory.h"
#include "File/DisplayFile.h"
#include "File/MemoryFile.h"
#include "File/PlaceholderFile.h"
#include "qtmessages.h"

namespace memoryfile_test {

namespace {

AudioFormat memFormat(int channels)
{
    // Copies the first memory format and changes only the channel count.
    AudioFormat f = *memFileTypeAt(0);
    f.channels = int16_t(channels);
    return f;
}

// Two channels of frames [start, start + count): channel c holds 1000 * c + frame.
struct Frames {
    // Example: Frames(200, 50) fills left with 200..249 and right with 1200..1249, so any frame
    // read back shows where it came from.
    Frames(int32_t start, int32_t count) : left(size_t(count)), right(size_t(count))
    {
        for (int32_t i = 0; i < count; ++i) {
            left[size_t(i)] = float(start + i);
            right[size_t(i)] = float(1000 + start + i);
        }
    }
    float* const* data() { return pointers; }
    std::vector<float> left, right;
    // Members are initialised in declaration order, so left and right already hold their storage
    // when these pointers are taken.
    float* pointers[2] = {left.data(), right.data()};
};

class MemoryFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        factory.registerFileTypes(&memFileTypeAt, QByteArray());
        // The cast gives null if the factory made some other file type, which the ASSERT then
        // catches.
        file = dynamic_cast<MemFile*>(factory.createAudioFile(dir.filePath("take.mem"), memFormat(2)));
        ASSERT_TRUE(file);
    }
    void TearDown() override
    {
        // file stays null when SetUp failed, so only a file that was created gets released.
        if (file)
            factory.releaseAudioFile(file);
    }
    QTemporaryDir dir;
    AudioFactory factory;
    MemFile* file = nullptr;
};

TEST_F(MemoryFile, GrowsAsItIsWrittenAndReadsBack)
{
    EXPECT_EQ(file->Length(), 0);
    EXPECT_EQ(file->Channels(), 2);
    EXPECT_EQ(file->capacity(), 0);

    Frames first(0, 100);
    ASSERT_EQ(file->write(0, 100, first.data(), 0), 100);
    EXPECT_EQ(file->Length(), 100);
    // Writing 100 frames makes the capacity 100 plus 10 percent, which is 110.
    EXPECT_EQ(file->capacity(), 110); // 10 percent ahead

    // A write past a gap: the data so far are kept and the gap reads as
    // silence, also when the new storage comes from memory used before.
    {
        // Eight blocks of 275 floats, the size of the next growth, are filled with NaN and freed,
        // so the new storage may reuse memory holding NaN. Zeros read from the gap then show that
        // it was cleared.
        std::vector<float*> junk;
        for (int i = 0; i < 8; ++i)
            junk.push_back(new float[275]);
        for (float* j : junk) {
            std::fill_n(j, 275, NAN);
            delete[] j;
        }
    }
    Frames later(200, 50);
    ASSERT_EQ(file->write(200, 50, later.data(), 0), 50);
    EXPECT_EQ(file->Length(), 250);
    // The write ends at frame 250, so the capacity becomes 250 × 1.1 = 275.
    EXPECT_EQ(file->capacity(), 275);

    std::vector<float> left(250, NAN), right(250, NAN);
    float* out[2] = {left.data(), right.data()};
    ASSERT_EQ(file->read(0, 250, out, 0), 250);
    for (int i = 0; i < 250; ++i) {
        // Frames 100..199 were never written and must read back as 0.
        const bool written = i < 100 || i >= 200;
        EXPECT_EQ(left[size_t(i)], written ? float(i) : 0.0f) << i;
        EXPECT_EQ(right[size_t(i)], written ? float(1000 + i) : 0.0f) << i;
    }

    // Offsets on both sides.
    Frames source(0, 10);
    // Writing 4 frames at file frame 5 from source offset 3 takes source frames 3..6, with values
    // 3..6 and 1003..1006.
    ASSERT_EQ(file->write(5, 4, source.data(), 3), 4); // frames 3..6 of the source
    std::vector<float> window(6, -1.0f), other(6, -1.0f);
    float* into[2] = {window.data(), other.data()};
    // The destination offset of 2 fills entries 2..5 and leaves the first two at -1.
    ASSERT_EQ(file->read(5, 4, into, 2), 4);
    EXPECT_EQ(window, (std::vector<float>{-1, -1, 3, 4, 5, 6}));
    EXPECT_EQ(other, (std::vector<float>{-1, -1, 1003, 1004, 1005, 1006}));
}

TEST_F(MemoryFile, ReadsStopAtTheEnd)
{
    Frames data(0, 100);
    ASSERT_EQ(file->write(0, 100, data.data(), 0), 100);
    struct Case {
        int32_t start, count, expected;
    } cases[] = {
        {0, 100, 100}, {90, 20, 10}, {100, 5, 0}, {150, 5, 0}, {10, 0, 0}, {99, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<float> left(32, -7.0f), right(32, -7.0f);
        float* out[2] = {left.data(), right.data()};
        std::vector<float> big(100, -7.0f), big2(100, -7.0f);
        float* bigOut[2] = {big.data(), big2.data()};
        // Only the 100-frame case needs the larger buffers; every other case fits in 32.
        float* const* target = c.count > 32 ? bigOut : out;
        ASSERT_EQ(file->read(c.start, c.count, target, 0), c.expected) << c.start << " " << c.count;
        const std::vector<float>& l = c.count > 32 ? big : left;
        for (size_t i = 0; i < l.size(); ++i)
            EXPECT_EQ(l[i], int32_t(i) < c.expected ? float(c.start + int32_t(i)) : -7.0f) << c.start;
    }
}

TEST_F(MemoryFile, ANullChannelPointerLeavesThatChannel)
{
    Frames data(0, 10);
    ASSERT_EQ(file->write(0, 10, data.data(), 0), 10);
    std::vector<float> replacement(20, 0.5f);
    float* onlyRight[2] = {nullptr, replacement.data()};
    // The null left pointer skips that channel: left keeps 0..9 and reads 0 from 10 to 19, while
    // right has 5..19 overwritten with 0.5.
    ASSERT_EQ(file->write(5, 15, onlyRight, 0), 15);
    EXPECT_EQ(file->Length(), 20);

    std::vector<float> left(20), right(20);
    float* out[2] = {left.data(), right.data()};
    ASSERT_EQ(file->read(0, 20, out, 0), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(left[size_t(i)], i < 10 ? float(i) : 0.0f) << i;
        EXPECT_EQ(right[size_t(i)], i < 5 ? float(1000 + i) : 0.5f) << i;
    }
}

TEST_F(MemoryFile, WriteBuffersAreHandedOutOneAtATime)
{
    Frames data(0, 10);
    ASSERT_EQ(file->write(0, 10, data.data(), 0), 10);
    const int32_t capacity = file->capacity();

    float* out[2] = {};
    // The request covers frames 8..107. Capacity grows to exactly 108 without headroom, and the
    // length rises at once, before any data are filled.
    ASSERT_EQ(file->getWriteBuffer(out, 8, 100), 0);
    EXPECT_EQ(file->capacity(), 108); // exactly what is needed
    EXPECT_GT(file->capacity(), capacity);
    EXPECT_EQ(file->Length(), 108);
    for (int i = 0; i < 100; ++i) {
        out[0][i] = 2.0f;
        out[1][i] = 3.0f;
    }
    float* second[2] = {};
    // While the first buffer is out, a second request is refused with CannotWrite.
    EXPECT_EQ(file->getWriteBuffer(second, 0, 1), Err::CannotWrite);
    EXPECT_EQ(file->releaseWriteBuffer(out), 0);

    std::vector<float> left(108), right(108);
    float* in[2] = {left.data(), right.data()};
    ASSERT_EQ(file->read(0, 108, in, 0), 108);
    EXPECT_EQ(left[7], 7.0f);
    EXPECT_EQ(left[8], 2.0f);
    EXPECT_EQ(right[107], 3.0f);

    // Without pointers only the length grows.
    ASSERT_EQ(file->getWriteBuffer(nullptr, 0, 120), 0);
    EXPECT_EQ(file->Length(), 120);
    EXPECT_EQ(file->getWriteBuffer(second, 0, 1), 0); // nothing was out
    EXPECT_EQ(file->releaseWriteBuffer(second), 0);
}

TEST_F(MemoryFile, AStrayReleaseIsReportedAndDoesNotBlockGrowth)
{
    QtMessages messages;
    // The captured lines are cleared first so that only this test's messages count.
    QtMessages::lines().clear();
    // A release with no buffer out still returns 0 but logs the line checked below.
    EXPECT_EQ(file->releaseWriteBuffer(nullptr), 0);
    EXPECT_EQ(QtMessages::lines(), (std::vector<std::string>{"default: MemFile::releaseWriteBuffer: _writing != 1"}));

    // Growth waits for write buffers; after the stray release none is out.
    Frames data(0, 1000);
    EXPECT_EQ(file->write(0, 1000, data.data(), 0), 1000);
    float* out[2] = {};
    EXPECT_EQ(file->getWriteBuffer(out, 0, 5000), 0);
    EXPECT_EQ(file->releaseWriteBuffer(out), 0);
    // Both growing calls succeed and nothing more is logged after the stray release.
    EXPECT_EQ(QtMessages::lines().size(), 1u);
}

TEST_F(MemoryFile, WithoutDataEveryAccessFails)
{
    // A MemFile built from a name alone holds no data: access gives MemoryFileEmpty, and opening
    // or header values give NotSupported.
    MemFile never("never.mem");
    float sample = 0;
    float* p[1] = {&sample};
    EXPECT_EQ(never.read(0, 1, p, 0), Err::MemoryFileEmpty);
    EXPECT_EQ(never.write(0, 1, p, 0), Err::MemoryFileEmpty);
    EXPECT_EQ(never.getWriteBuffer(p, 0, 1), Err::MemoryFileEmpty);
    EXPECT_EQ(never._openExisting(true), Err::NotSupported);
    char text[16];
    EXPECT_EQ(never.getHeaderValue("Length", text, 16), Err::NotSupported);
    EXPECT_EQ(never.setHeaderValue("Length", "1"), Err::NotSupported);

    Frames data(0, 50);
    ASSERT_EQ(file->write(0, 50, data.data(), 0), 50);
    // close drops the data: the length becomes 0 while the channels and the capacity of 55 (50
    // written plus 10 percent) remain. Every access then fails, even one with a negative start.
    EXPECT_EQ(file->close(), 0);
    EXPECT_EQ(file->Length(), 0);
    EXPECT_EQ(file->Channels(), 2);
    EXPECT_EQ(file->capacity(), 55);
    EXPECT_EQ(file->read(0, 1, data.data(), 0), Err::MemoryFileEmpty);
    EXPECT_EQ(file->write(0, 1, data.data(), 0), Err::MemoryFileEmpty);
    float* out[2] = {};
    EXPECT_EQ(file->getWriteBuffer(out, 0, 1), Err::MemoryFileEmpty);
    EXPECT_EQ(file->write(-1, 1, data.data(), 0), Err::MemoryFileEmpty);

    // A memory file cannot be opened from disk.
    EXPECT_EQ(factory.openAudioFile(dir.filePath("other.mem"), true, true), nullptr);
}

// One thread records block after block while another reads what has been
// written so far; every frame read must hold what was written, across many
// growths. (A write buffer raises the length before its frames are filled,
// so the reader checks only frames the writer has finished.)
TEST_F(MemoryFile, ReaderSeesWrittenFramesWhileTheWriterGrowsTheFile)
{
    constexpr int32_t block = 64;
    // 3000 blocks of 64 frames make 192000 frames, enough for many growths.
    constexpr int32_t blocks = 3000;
    std::atomic<bool> done{false};
    std::atomic<int32_t> finished{0};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        std::vector<float> left(256), right(256);
        float* out[2] = {left.data(), right.data()};
        uint32_t seed = 1;
        while (!done.load()) {
            const int32_t ready = finished.load();
            if (ready == 0)
                continue;
            // A linear congruential step picks a start below ready, so reads land anywhere in the
            // finished part.
            seed = seed * 1103515245u + 12345u;
            const int32_t start = int32_t(seed % uint32_t(ready));
            // Each read covers at most 256 frames and never goes past ready; n is what the file
            // returned, and only those frames are checked.
            const int32_t n = file->read(start, std::min(256, ready - start), out, 0);
            ++reads;
            for (int32_t i = 0; i < n; ++i)
                if (left[size_t(i)] != float(start + i) || right[size_t(i)] != float(1000 + start + i))
                    ++wrong;
        }
    });
    for (int32_t b = 0; b < blocks; ++b) {
        Frames data(b * block, block);
        // Even blocks go through write and odd blocks through a write buffer, so both paths grow
        // the file while the reader runs.
        if (b % 2 == 0) {
            ASSERT_EQ(file->write(b * block, block, data.data(), 0), block);
        } else {
            float* out[2] = {};
            ASSERT_EQ(file->getWriteBuffer(out, b * block, block), 0);
            std::copy(data.left.begin(), data.left.end(), out[0]);
            std::copy(data.right.begin(), data.right.end(), out[1]);
            ASSERT_EQ(file->releaseWriteBuffer(out), 0);
        }
        // finished is published only after the block's frames are in place.
        finished = (b + 1) * block;
    }
    // At least one read must happen before the reader is stopped, or the check would prove
    // nothing.
    while (reads.load() == 0)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(file->Length(), block * blocks);
}

TEST(MemoryFileType, RecordsOfBothKinds)
{
    struct Case {
        const AudioFormat* (*types)(int);
        const char* name;
        const char* extension;
        int channels;
    } cases[] = {{&memFileTypeAt, "Memory File", ".mem", 2}, {&algFileTypeAt, "Alg File", ".alg", 1}};
    for (const Case& c : cases) {
        const AudioFormat* type = c.types(0);
        ASSERT_TRUE(type);
        EXPECT_TRUE(type->creator);
        EXPECT_EQ(type->formatName, QByteArray(c.name));
        EXPECT_EQ(type->extension, QByteArray(c.extension));
        // Both records share rate, sample format, byte order and flags; they differ in name,
        // extension and channel count.
        EXPECT_EQ(type->frequency, 48000);
        EXPECT_EQ(type->channels, c.channels);
        EXPECT_EQ(type->sampleFormat, 4);
        EXPECT_EQ(type->byteOrder, 0);
        EXPECT_EQ(type->flags, 8u);
        EXPECT_FALSE(type->headerValues);
        EXPECT_EQ(c.types(1), nullptr);
        EXPECT_EQ(c.types(-1), nullptr);
    }
}

TEST(Placeholder, HeaderValuesAreCheckedAndCaseMatters)
{
    struct Case {
        const char* key;
        const char* value;
        ErrorCode rc;
    } cases[] = {
        {"Length", "44100", 0},
        {"Length", "2147483646", 0},
        {"Length", "-1", Err::InvalidArgument},
        {"Length", "2147483647", Err::InvalidArgument},
        {"Length", "99999999999999999999", Err::InvalidArgument},
        {"length", "5", Err::NotSupported},
        {"Channels", "1", 0},
        {"Channels", "32", 0},
        {"Channels", "0", Err::InvalidArgument},
        {"Channels", "33", Err::InvalidArgument},
        {"SampleRate", "44100", 0},
        {"SampleRate", "0", Err::InvalidArgument},
        {"format", "Len:10, Freq:44100, Ch:2, SF:1, BO:0", 0},
        {"format", "Len:10, Freq:44100, Ch:0, SF:1, BO:0", Err::InvalidArgument},
        {"format", "Len:10, Freq:44100, Ch:40, SF:1, BO:0", Err::InvalidArgument},
        {"format", "Len:-3, Freq:44100, Ch:2, SF:1, BO:0", Err::InvalidArgument},
        {"format", "Len:10, Freq:44100", Err::InvalidArgument},
        {"Format", "Len:10, Freq:44100, Ch:2, SF:1, BO:0", Err::NotSupported},
        {"Other", "1", Err::NotSupported},
    };
    for (const Case& c : cases) {
        // Each case uses a fresh file, so an earlier value cannot affect the next one.
        AlgFile file("x.alg");
        EXPECT_EQ(file.setHeaderValue(c.key, c.value), c.rc) << c.key << " " << c.value;
    }

    AlgFile file("x.alg");
    ASSERT_EQ(file.setHeaderValue("format", "Len:10, Freq:22050, Ch:3, SF:1, BO:1"), 0);
    EXPECT_EQ(file.Length(), 10);
    EXPECT_EQ(file.SampleRate(), 22050);
    EXPECT_EQ(file.Channels(), 3);
    EXPECT_EQ(file.Format().sampleFormat, 1);
    EXPECT_EQ(file.Format().byteOrder, 1);
    ASSERT_EQ(file.setHeaderValue("Channels", "0"), Err::InvalidArgument);
    EXPECT_EQ(file.Channels(), 3); // a refused value changes nothing
    char text[32];
    // Values can be set but not read back.
    EXPECT_EQ(file.getHeaderValue("Length", text, 32), Err::NotSupported);
}

TEST(Placeholder, StandsInForMissingAudioWithSilence)
{
    QTemporaryDir dir;
    AudioFactory factory;
    factory.registerFileTypes(&algFileTypeAt, QByteArray());
    // The rate is 44100 only while opening, so the placeholder takes that rate; 48000 is restored
    // right after.
    FileContext::instance().settings->setSampleRate(44100);
    // A path in a missing directory, opened with only the placeholder type registered, gives an
    // empty one-channel AlgFile.
    AudioFile* file = factory.openAudioFile(dir.filePath("gone/take1.wav.alg"), true, true);
    FileContext::instance().settings->setSampleRate(48000);
    ASSERT_TRUE(dynamic_cast<AlgFile*>(file));
    EXPECT_EQ(file->Format().formatName, QByteArray("Alg File"));
    EXPECT_EQ(file->Channels(), 1);
    EXPECT_EQ(file->SampleRate(), 44100);
    EXPECT_EQ(file->Length(), 0);

    ASSERT_EQ(file->setHeaderValue("Length", "44100"), 0);
    ASSERT_EQ(file->setHeaderValue("Channels", "2"), 0);
    ASSERT_EQ(file->setHeaderValue("SampleRate", "44100"), 0);

    std::vector<float> left(50000, 1.0f), right(50000, 1.0f);
    float* out[2] = {left.data(), right.data()};
    EXPECT_EQ(file->read(0, 44100, out, 0), 44100);
    // Reading 200 frames from 44000 into offset 44100 returns all 200, past the end included, as
    // silence. Entries 0..44299 are zero and entry 44300 stays untouched.
    EXPECT_EQ(file->read(44000, 200, out, 44100), 200); // past the end too
    for (size_t i = 0; i < 44300; ++i)
        ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
    EXPECT_EQ(left[44300], 1.0f);

    // Writes only grow it.
    EXPECT_EQ(file->write(50000, 10, out, 0), 10);
    EXPECT_EQ(file->Length(), 50010);
    EXPECT_EQ(file->write(0, 10, out, 0), 10);
    EXPECT_EQ(file->Length(), 50010);
    ASSERT_EQ(file->setHeaderValue("Length", "44100"), 0);

    // Its display data are zeros for every pair that covers the file.
    DisplayFile* display = factory.displayFile(file);
    ASSERT_TRUE(dynamic_cast<AlgDisplayFile*>(display));
    std::vector<int16_t> dl(2000, 7), dr(2000, 7);
    int16_t* values[2] = {dl.data(), dr.data()};
    // At level 1 a pair covers 64 frames: ceil(44100 / 64) = 690 pairs, giving 1380 values per
    // channel. Entry 1380 keeps 7.
    EXPECT_EQ(display->readDisplayData(1, 0, 44100, values, 0), 2 * 690); // ceil(44100 / 64) pairs
    for (int i = 0; i < 1380; ++i)
        ASSERT_TRUE(dl[size_t(i)] == 0 && dr[size_t(i)] == 0) << i;
    EXPECT_EQ(dl[1380], 7);
    // At level 2 a pair covers 2048 frames: 44100 / 2048 ≈ 21.5, which rounds up to 22 pairs.
    EXPECT_EQ(display->readDisplayData(2, 0, 44100, values, 0), 2 * 22); // ceil(44100 / 2048)
    // Frame 44000 falls in pair 687 and frame 44099 in pair 689, which gives 3 pairs and 6 values;
    // the count of 1000 is clipped at the length.
    EXPECT_EQ(display->readDisplayData(1, 44000, 1000, values, 0), 6); // frames 44000..44099: pairs 687 to 689
    EXPECT_EQ(display->readDisplayData(1, 44100, 10, values, 0), 0);

    // Attached once for good.
    EXPECT_EQ(display->open(file, nullptr, QString(), 0, true), Err::AlreadyOpen);
    EXPECT_EQ(display->close(), 0);
    EXPECT_EQ(display->open(file, nullptr, QString(), 0, true), Err::AlreadyOpen);
    EXPECT_EQ(display->regenerate(), 0);
    factory.releaseAudioFile(file);

    // Created with a format, it starts empty.
    AlgFile made("made.alg");
    AudioFormat f = *algFileTypeAt(0);
    f.channels = 4;
    // A file made with _create takes the channel count from the format and starts at length 0.
    ASSERT_EQ(made._create(f), 0);
    EXPECT_EQ(made.Channels(), 4);
    EXPECT_EQ(made.Length(), 0);
    EXPECT_EQ(made.close(), 0);
}

} // namespace

} // namespace memoryfile_test
