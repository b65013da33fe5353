/*
 * Checks how display data files are built, stored, located and read: a min/max pyramid of int16
 * values in which level 1 holds one low/high pair per channel for each 64 audio frames, and each
 * later level reduces 64 values of the level below, so a pair covers 32 times as many frames.
 * SampleFile serves in-memory samples through the AudioFile interface and counts its reads, so
 * tests can tell when generation touched the audio. referenceLevels and referenceFile compute the
 * expected file the plain way, and most tests compare DisplayFile's output with them byte for
 * byte. The fixture moves XDG_CACHE_HOME into a temporary folder and clears the project folder, so
 * every file a test writes stays in that folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Doc/LibraryContext.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"
#include "File/DisplayData.h"
#include "File/DisplayFile.h"
#include "File/MemoryFile.h"
#include "FileTime.h"

namespace displayfile_test {

namespace {

using Samples = std::vector<std::vector<float>>; // per channel

// A synthesised ramp per channel: channel c rises from -1 to 1 over the file,
// odd channels fall, and every third channel is at half scale.
Samples ramp(int channels, int32_t frames)
{
    // One vector per channel, each holding frames values, so samples[c][i] is frame i of channel
    // c.
    Samples s(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int32_t i = 0; i < frames; ++i) {
            // A single frame has no slope and gets 0.5, which OneFrameMakesATwentyEightByteFile
            // stores as 16384.
            float v = frames > 1 ? -1.0f + 2.0f * float(i) / float(frames - 1) : 0.5f;
            if (c % 2)
                v = -v;
            if (c % 3 == 2)
                v *= 0.5f;
            s[size_t(c)][size_t(i)] = v;
        }
    return s;
}

// An audio file on disk (or not) that reads the given samples.
class SampleFile : public AudioFile {
public:
    // The channel count and length come from the samples, so a Samples(n) of empty vectors gives
    // an n-channel file of length 0.
    SampleFile(const QString& name, Samples samples) : AudioFile(name.toUtf8()), samples(std::move(samples))
    {
        format.formatName = "Test Samples";
        format.channels = int16_t(this->samples.size());
        format.frequency = 48000;
        length = this->samples.empty() ? 0 : int32_t(this->samples[0].size());
    }
    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override
    {
        // Counted so that tests can tell whether an open generated data from the audio or took an
        // existing file.
        ++reads;
        // Clamped to the frames left, and to 0 when start lies at or past the end, so callers
        // asking beyond the file get a short or empty read.
        const int32_t n = std::max(0, std::min(count, Length() - start));
        for (size_t c = 0; c < samples.size(); ++c)
            std::copy_n(samples[c].begin() + start, n, data[c] + offset);
        return n;
    }
    int32_t write(int32_t, int32_t, float* const*, int32_t) override { return 0; }
    ErrorCode _openExisting(bool) override { return 0; }
    ErrorCode _create(const AudioFormat&) override { return 0; }
    ErrorCode close() override { return 0; }

    // Public so that tests can compare against it and grow a file's length by hand during a
    // recording.
    Samples samples;
    int reads = 0;
};

// The pyramid as stored, computed the plain way: every level in full.
std::vector<std::vector<int16_t>> referenceLevels(const Samples& samples)
{
    // Blocks of 64 inputs per channel give one low and one high value each. A level's values for a
    // block are interleaved by channel: c0 low, c0 high, c1 low, c1 high.
    std::vector<std::vector<int16_t>> levels;
    Samples inputs = samples;
    const size_t channels = inputs.size();
    for (;;) {
        const size_t n = inputs[0].size();
        std::vector<int16_t> level;
        Samples next(channels);
        // The last block may be partial: for 65 frames, level 1 has two blocks, the second holding
        // one frame.
        for (size_t b = 0; b * 64 < n; ++b) {
            for (size_t c = 0; c < channels; ++c) {
                float lo = inputs[c][b * 64], hi = lo;
                for (size_t i = b * 64; i < std::min(n, b * 64 + 64); ++i) {
                    lo = std::min(lo, inputs[c][i]);
                    hi = std::max(hi, inputs[c][i]);
                }
                level.push_back(DisplayDataFormat::storedValue(lo));
                level.push_back(DisplayDataFormat::storedValue(hi));
                // The next level reduces the unrounded float extremes, not the stored int16
                // values.
                next[c].push_back(lo);
                next[c].push_back(hi);
            }
        }
        levels.push_back(level);
        // Worked sizes: 63 frames give one level of one pair; 64 frames give two levels, the
        // second reducing level 1's two values to one pair; 2048 frames give 64, 2 and 2 values
        // over three levels.
        if (n < 64) // no full block: no further level
            break;
        inputs = next;
    }
    return levels;
}

QByteArray referenceFile(const Samples& samples)
{
    const auto levels = referenceLevels(samples);
    QByteArray bytes;
    auto put32 = [&bytes](int32_t v) {
        char b[4];
        qToLittleEndian<qint32>(v, b);
        bytes.append(b, 4);
    };
    // The header is six little-endian 32-bit fields, 24 bytes, followed by every level's int16
    // values from level 1 upward with no padding.
    put32(24);
    put32(0x52444446);
    put32(0x00010001);
    put32(64);
    put32(int32_t(samples.size()));
    // The header's value count is that of level 1 only: channels × blocks × 2, such as 64 for two
    // channels and 1000 frames (16 blocks).
    put32(int32_t(levels[0].size()));
    for (const auto& level : levels)
        for (int16_t v : level) {
            char b[2];
            qToLittleEndian<qint16>(v, b);
            bytes.append(b, 2);
        }
    return bytes;
}

QByteArray readAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void setModified(const QString& name, const QDateTime& time)
{
    // Milliseconds since the epoch become nanoseconds before conversion to the platform's file
    // time.
    const int64_t fileTime = zel::platform::fileTimeFromUnixNs(time.toMSecsSinceEpoch() * 1000000LL);
    ASSERT_TRUE(zel::platform::setFileModificationTime(QFile::encodeName(name).toStdString(), fileTime));
}

class DisplayData : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The old value and whether it was set at all are both kept, so TearDown can restore an
        // absent variable by unsetting it.
        const char* old = std::getenv("XDG_CACHE_HOME");
        oldCache = old ? QByteArray(old) : QByteArray();
        hadCache = old != nullptr;
        // Display files that belong to no project go under this cache folder, which lies inside
        // the test's temporary folder.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("cache")));
        FileContext::instance().projectFolder.clear();
    }
    void TearDown() override
    {
        if (hadCache)
            qputenv("XDG_CACHE_HOME", oldCache);
        else
            qunsetenv("XDG_CACHE_HOME");
        FileContext::instance().projectFolder.clear();
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QByteArray oldCache;
    bool hadCache = false;
};

TEST_F(DisplayData, OneFrameMakesATwentyEightByteFile)
{
    SampleFile file(path("one.wav"), {{0.5f}});
    DisplayFile display;
    // The last argument lets open create the file when none is valid; mode 0 places it beside the
    // audio as name + ".rdd".
    ASSERT_EQ(display.open(&file, nullptr, QString(), 0, true), 0);
    EXPECT_EQ(display.displayDataFileName(), path("one.wav.rdd"));
    const QByteArray expected = QByteArray::fromHex("18000000"   // header size 24
                                                    "46444452"   // "FDDR"
                                                    "01000100"   // version 0x00010001
                                                    "40000000"   // factor 64
                                                    "01000000"   // 1 channel
                                                    "02000000"   // 2 values
                                                    "0040" "0040"); // 16384, 16384
    EXPECT_EQ(readAll(path("one.wav.rdd")), expected);
    // One channel and one block give one low/high pair, both 16384 here, because the only frame is
    // 0.5.
    EXPECT_EQ(display.values(), 2);
    EXPECT_EQ(display.dataOffset(), 24);

    int16_t values[2] = {};
    int16_t* out[1] = {values};
    // The return counts int16 values per channel, two per pair.
    EXPECT_EQ(display.readDisplayData(1, 0, 1, out, 0), 2);
    EXPECT_EQ(values[0], 16384);
    EXPECT_EQ(values[1], 16384);
}

TEST_F(DisplayData, StoredValuesSaturateAndTruncate)
{
    struct Case {
        float in;
        int16_t out;
    } cases[] = {
        {0.0f, 0},         {0.5f, 16384},     {1.0f, 32767},    {-1.0f, -32768},  {2.0f, 32767},
        {-2.0f, -32768},   {NAN, -32768},     {INFINITY, 32767}, {1e-6f, 0},      {-1e-6f, 0},
        {0.99999f, 32767}, {-0.50002f, -16384},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayDataFormat::storedValue(c.in), c.out) << c.in;
}

// The whole file, byte for byte, against the plain computation of the
// pyramid, for lengths around the block and level boundaries and for channel
// counts whose blocks do not divide the 4096-value write buffer.
TEST_F(DisplayData, RampPyramidMatchesThePlainComputation)
{
    struct Case {
        int channels;
        int32_t frames;
        int expectedSize; // 0: not checked by hand
    } cases[] = {
        {1, 1, 28},         {1, 63, 28},     {1, 64, 32},      {1, 65, 36},   {2, 64, 40},
        {1, 2048, 160},     {1, 2049, 0},    {3, 4096 * 3, 0}, {2, 70000, 0}, {3, 64 * 32 * 32 + 5, 0},
    };
    for (const Case& c : cases) {
        const Samples samples = ramp(c.channels, c.frames);
        const QString name = path(QString("ramp_%1_%2.wav").arg(c.channels).arg(c.frames));
        SampleFile file(name, samples);
        DisplayFile display;
        ASSERT_EQ(display.open(&file, nullptr, QString(), 0, true), 0) << c.frames;
        const QByteArray bytes = readAll(name + ".rdd");
        EXPECT_EQ(bytes, referenceFile(samples)) << c.channels << " " << c.frames;
        if (c.expectedSize) {
            EXPECT_EQ(bytes.size(), c.expectedSize) << c.frames;
        }
        // values() is level 1's count: channels × ceil(frames / 64) × 2.
        EXPECT_EQ(display.values(), c.channels * ((c.frames + 63) / 64) * 2);
    }
}

TEST_F(DisplayData, ReadsPickTheLevelAndCopyOnlyExistingPairs)
{
    const int channels = 2;
    // 131172 frames give 2050 pairs on level 1, 65 on level 2, 3 on level 3 and 1 on level 4,
    // where the reduction stops below 64 inputs.
    const int32_t frames = 64 * 32 * 32 * 2 + 100; // four levels
    const Samples samples = ramp(channels, frames);
    const auto levels = referenceLevels(samples);
    ASSERT_EQ(levels.size(), 4u);
    SampleFile file(path("levels.wav"), samples);
    DisplayFile display;
    ASSERT_EQ(display.open(&file, nullptr, QString(), 0, true), 0);

    // Expected pairs of a level from the first pair on, clipped to what the
    // level holds.
    auto check = [&](int level, int32_t start, int32_t count, int stored) {
        std::vector<int16_t> a(4096, 99), b(4096, 99);
        int16_t* out[2] = {a.data(), b.data()};
        const int got = display.readDisplayData(level, start, count, out, 3);
        int64_t width = 64;
        for (int i = 1; i < level; ++i)
            width *= 32;
        const int64_t first = start / width;
        const int64_t last = (int64_t(start) + count + width - 1) / width; // exclusive
        // stored can differ from level: a request past the coarsest level reads the coarsest one.
        const auto& values = levels[size_t(stored - 1)];
        const int64_t held = int64_t(values.size()) / (2 * channels);
        const int64_t pairs = std::max<int64_t>(0, std::min(last, held) - first);
        ASSERT_EQ(got, 2 * pairs) << level << " " << start << " " << count;
        EXPECT_EQ(a[2], 99);
        for (int64_t p = 0; p < pairs; ++p) {
            // Channel 0's pair sits at the start of the block's group of 2 × channels values, and
            // channel 1's pair follows it.
            const size_t at = size_t((first + p) * 2 * channels);
            ASSERT_EQ(a[size_t(3 + 2 * p)], values[at]) << level << " pair " << p;
            ASSERT_EQ(a[size_t(4 + 2 * p)], values[at + 1]);
            ASSERT_EQ(b[size_t(3 + 2 * p)], values[at + 2]);
            ASSERT_EQ(b[size_t(4 + 2 * p)], values[at + 3]);
        }
        EXPECT_EQ(a[size_t(3 + 2 * pairs)], 99);
    };
    check(1, 0, 640, 1);
    check(1, 100, 1000, 1);       // unaligned start and end
    for (int32_t start = 0; start < 64 * 200; start += 64 * 50)
        check(1, start, 64 * 50, 1); // scrolling along one level
    // The first pair is 2049 and the level holds 2050, so one pair is returned though the range
    // reaches further.
    check(1, frames - 10, 1000, 1); // beyond the end
    check(2, 0, frames, 2);
    check(3, 5000, 200000, 3);
    check(4, 0, frames, 4);
    check(9, 0, frames, 4);         // past the coarsest level
    std::vector<int16_t> a(8), b(8);
    int16_t* out[2] = {a.data(), b.data()};
    // Level 0 and a start past the last pair both return no values.
    EXPECT_EQ(display.readDisplayData(0, 0, 64, out, 0), 0);
    EXPECT_EQ(display.readDisplayData(1, frames + 64, 64, out, 0), 0);

    // 64 frames: a level-2 request reads the single pair of level 1.
    SampleFile small(path("small.wav"), ramp(1, 64));
    DisplayFile smallDisplay;
    ASSERT_EQ(smallDisplay.open(&small, nullptr, QString(), 0, true), 0);
    EXPECT_EQ(smallDisplay.readDisplayData(2, 0, 64, out, 0), 2);
    // The ramp runs from -1 to 1, so the extremes saturate to -32768 and 32767.
    EXPECT_EQ(a[0], -32768);
    EXPECT_EQ(a[1], 32767);
}

TEST_F(DisplayData, AnEmptyFileHasNoData)
{
    SampleFile file(path("empty.wav"), Samples(2));
    DisplayFile display;
    // No frames means no pairs: open succeeds but writes no file.
    EXPECT_EQ(display.open(&file, nullptr, QString(), 0, true), 0);
    EXPECT_EQ(display.values(), 0);
    int16_t v[4];
    int16_t* out[2] = {v, v + 2};
    EXPECT_EQ(display.readDisplayData(1, 0, 64, out, 0), 0);
    EXPECT_FALSE(QFileInfo::exists(path("empty.wav.rdd")));
    // A second open on an open DisplayFile is refused until close.
    EXPECT_EQ(display.open(&file, nullptr, QString(), 0, true), Err::AlreadyOpen);
    EXPECT_EQ(display.close(), 0);
    EXPECT_EQ(display.open(&file, nullptr, QString(), 0, true), 0);
}

TEST_F(DisplayData, InvalidHeadersAreRebuiltOrRefused)
{
    const Samples samples = ramp(2, 1000);
    struct Case {
        const char* what;
        int offset;
        int32_t value;
    } cases[] = {
        {"header size", 0, 28}, {"magic", 4, 0x52444447}, {"version", 8, 0x00010002},
        {"factor", 12, 128},    {"channels", 16, 1},      {"values", 20, 62},
    };
    for (const Case& c : cases) {
        SampleFile file(path("bad.wav"), samples);
        {
            DisplayFile first;
            ASSERT_EQ(first.open(&file, nullptr, QString(), 0, true), 0);
        }
        QFile rdd(path("bad.wav.rdd"));
        ASSERT_TRUE(rdd.open(QIODevice::ReadWrite));
        rdd.seek(c.offset);
        char b[4];
        qToLittleEndian<qint32>(c.value, b);
        rdd.write(b, 4);
        rdd.close();

        DisplayFile refusing;
        // Without leave to create, an invalid file is refused and leaves no data.
        EXPECT_EQ(refusing.open(&file, nullptr, QString(), 0, false), Err::CannotOpen) << c.what;
        EXPECT_EQ(refusing.values(), 0);
        DisplayFile rebuilding;
        // With leave, the invalid file is rewritten in full, equal to the reference.
        EXPECT_EQ(rebuilding.open(&file, nullptr, QString(), 0, true), 0) << c.what;
        EXPECT_EQ(readAll(path("bad.wav.rdd")), referenceFile(samples)) << c.what;
    }

    // A missing file is only made when allowed.
    SampleFile other(path("other.wav"), samples);
    DisplayFile display;
    // A missing file with no leave to create fails with CannotCreate, not CannotOpen.
    EXPECT_EQ(display.open(&other, nullptr, QString(), 0, false), Err::CannotCreate);
    EXPECT_FALSE(QFileInfo::exists(path("other.wav.rdd")));
}

TEST_F(DisplayData, AFileOlderThanItsAudioIsRebuiltOnlyWhenAllowed)
{
    const Samples samples = ramp(1, 500);
    // A real file on disk is needed here so that its modification time can be set; SampleFile
    // makes none.
    QFile audio(path("take.wav"));
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.close();
    SampleFile file(path("take.wav"), samples);
    {
        DisplayFile first;
        ASSERT_EQ(first.open(&file, nullptr, QString(), 0, true), 0);
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The display file is made 50 seconds older than the audio, so it counts as stale.
    setModified(path("take.wav.rdd"), now.addSecs(-100));
    setModified(path("take.wav"), now.addSecs(-50));

    DisplayFile refusing;
    EXPECT_EQ(refusing.open(&file, nullptr, QString(), 0, false), Err::CannotOpen);
    const int reads = file.reads;
    DisplayFile rebuilding;
    EXPECT_EQ(rebuilding.open(&file, nullptr, QString(), 0, true), 0);
    // Rebuilding reads the audio again, and the new file's time is at least the audio's.
    EXPECT_GT(file.reads, reads);
    EXPECT_GE(QFileInfo(path("take.wav.rdd")).lastModified(), now.addSecs(-50));

    // Now current: opened without reading the audio again.
    const int after = file.reads;
    DisplayFile again;
    EXPECT_EQ(again.open(&file, nullptr, QString(), 0, false), 0);
    // The read count is unchanged, so the current file was taken without touching the audio.
    EXPECT_EQ(file.reads, after);
}

// Agrees to start, then asks to stop at the first progress report by returning false.
class StopAfterFirstBlock : public ProgressCallback {
public:
    bool start(const QString& audio, const QString& display) override
    {
        started = audio + " " + display;
        return true;
    }
    bool progress(int32_t frames) override
    {
        done.push_back(frames);
        return false;
    }
    void begin(const QString&, int32_t) override {}
    void end() override {}
    QString started;
    std::vector<int32_t> done;
};

class RefuseStart : public StopAfterFirstBlock {
public:
    // Refuses before any generation starts.
    bool start(const QString&, const QString&) override { return false; }
};

TEST_F(DisplayData, ACancelledGenerationLeavesAFileTheNextOpenRejects)
{
    SampleFile file(path("long.wav"), ramp(2, 70000));
    StopAfterFirstBlock stop;
    DisplayFile display;
    EXPECT_EQ(display.open(&file, &stop, QString(), 0, true), Err::DisplayCancelled);
    EXPECT_EQ(stop.started, path("long.wav") + " " + path("long.wav.rdd"));
    // Progress comes once per 64000 frames: a 70000-frame file is cancelled after its first chunk.
    EXPECT_EQ(stop.done, std::vector<int32_t>{64000});
    const QByteArray bytes = readAll(path("long.wav.rdd"));
    ASSERT_GE(bytes.size(), 24);
    // The values field then counts only what was written: 2 channels × 1000 blocks × 2 values.
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + 20), 2 * 1000 * 2); // the first block only
    DisplayFile refusing;
    EXPECT_EQ(refusing.open(&file, nullptr, QString(), 0, false), Err::CannotOpen);
    DisplayFile rebuilding;
    EXPECT_EQ(rebuilding.open(&file, nullptr, QString(), 0, true), 0);
    EXPECT_EQ(readAll(path("long.wav.rdd")), referenceFile(file.samples));

    // A shorter file is complete when the callback cancels.
    SampleFile shortFile(path("short.wav"), ramp(1, 1000));
    StopAfterFirstBlock stopShort;
    DisplayFile shortDisplay;
    // The 1000 frames fit within the first chunk, so the file is complete before the cancel, and
    // open still reports DisplayCancelled.
    EXPECT_EQ(shortDisplay.open(&shortFile, &stopShort, QString(), 0, true), Err::DisplayCancelled);
    DisplayFile valid;
    EXPECT_EQ(valid.open(&shortFile, nullptr, QString(), 0, false), 0);

    RefuseStart refuse;
    SampleFile third(path("third.wav"), ramp(1, 10));
    DisplayFile thirdDisplay;
    // A refused start leaves no file behind.
    EXPECT_EQ(thirdDisplay.open(&third, &refuse, QString(), 0, true), Err::DisplayCancelled);
    EXPECT_FALSE(QFileInfo::exists(path("third.wav.rdd")));
}

TEST_F(DisplayData, ProjectFileNamesAreMangledWholePaths)
{
    FileContext& context = FileContext::instance();
    const QString cache = path("cache");
    struct Case {
        const char* project;
        const char* rdd;
        QString expected;
    } cases[] = {
        {"/proj/", "C:\\Audio\\take1.wav.rdd", "/proj/C#~Audio~take1.wav.rdd"},
        {"/proj/", "/home/me/take1.wav.rdd", "/proj/~home~me~take1.wav.rdd"},
        {"/proj/", "//server/share/a.rdd", "/proj/$$server~share~a.rdd"},
        {"/proj/", "\\\\server\\share\\a.rdd", "/proj/$$server~share~a.rdd"},
        {"/proj/", "/PROJ/take.wav.rdd", "/PROJ/take.wav.rdd"}, // already there
        {"/proj", "/proj/take.wav.rdd", "/proj/take.wav.rdd"},
        {"", "/home/me/take1.wav.rdd", cache + "/~home~me~take1.wav.rdd"}, // no project: the cache folder
    };
    for (const Case& c : cases) {
        context.projectFolder = c.project;
        EXPECT_EQ(DisplayFile::s_rddFileInProjectDir(c.rdd), c.expected) << c.rdd;
    }
}

TEST_F(DisplayData, ModesChooseWhereTheFileGoes)
{
    const Samples samples = ramp(1, 300);
    const QString beside = path("m.wav.rdd");
    const QString inCache = DisplayFile::s_rddFileInProjectDir(beside);
    ASSERT_TRUE(inCache.startsWith(path("cache/")));

    SampleFile file(path("m.wav"), samples);
    {
        // Mode 3: the project (here the cache) folder only, made when missing.
        DisplayFile display;
        ASSERT_EQ(display.open(&file, nullptr, QString(), 3, true), 0);
        EXPECT_EQ(display.displayDataFileName(), inCache);
        EXPECT_FALSE(QFileInfo::exists(beside));
        EXPECT_EQ(readAll(inCache), referenceFile(samples));
    }
    {
        // Mode 1 takes an existing project file when there is none beside.
        DisplayFile display;
        ASSERT_EQ(display.open(&file, nullptr, QString(), 1, false), 0);
        EXPECT_EQ(display.displayDataFileName(), inCache);
        // 300 frames of one channel give 5 blocks, so 10 values.
        EXPECT_EQ(display.values(), 10);
    }
    {
        // Mode 0: beside the audio file only.
        DisplayFile display;
        // Mode 0 looks only beside the audio. No file is there yet and none may be made, so open
        // fails.
        EXPECT_EQ(display.open(&file, nullptr, QString(), 0, false), Err::CannotCreate);
        DisplayFile making;
        ASSERT_EQ(making.open(&file, nullptr, QString(), 0, true), 0);
        EXPECT_EQ(making.displayDataFileName(), beside);
    }
    {
        // Mode 2 prefers the project file, mode 1 the one beside.
        DisplayFile two, one;
        ASSERT_EQ(two.open(&file, nullptr, QString(), 2, false), 0);
        EXPECT_EQ(two.displayDataFileName(), inCache);
        ASSERT_EQ(one.open(&file, nullptr, QString(), 1, false), 0);
        EXPECT_EQ(one.displayDataFileName(), beside);
    }
    {
        // Without either file and without leave to make one: no data, no error.
        SampleFile fresh(path("fresh.wav"), samples);
        DisplayFile one, two;
        // Modes 1 and 2 with neither file and no leave to create succeed with no data, unlike mode
        // 0.
        EXPECT_EQ(one.open(&fresh, nullptr, QString(), 1, false), 0);
        EXPECT_EQ(one.values(), 0);
        EXPECT_EQ(two.open(&fresh, nullptr, QString(), 2, false), 0);
        EXPECT_EQ(two.values(), 0);
        // An explicit name wins over the mode.
        DisplayFile named;
        // The explicit name also gets its missing folder made, and mode 3 is ignored.
        EXPECT_EQ(named.open(&fresh, nullptr, path("sub/named.rdd"), 3, true), 0);
        EXPECT_EQ(named.displayDataFileName(), path("sub/named.rdd"));
        EXPECT_EQ(readAll(path("sub/named.rdd")), referenceFile(samples));
    }
}

TEST_F(DisplayData, MemoryFilesKeepTheirDisplayDataInMemory)
{
    AudioFactory factory;
    factory.registerFileTypes(&memFileTypeAt, QByteArray());
    AudioFormat format = *memFileTypeAt(0);
    format.channels = 2;
    AudioFile* file = factory.createAudioFile(path("rec.mem"), format);
    ASSERT_TRUE(file);
    const Samples samples = ramp(2, 5000);
    float* data[2] = {const_cast<float*>(samples[0].data()), const_cast<float*>(samples[1].data())};
    ASSERT_EQ(file->write(0, 5000, data, 0), 5000);

    DisplayFile* display = factory.displayFile(file);
    ASSERT_TRUE(display);
    // 5000 frames give ceil(5000 / 64) = 79 blocks: 2 channels × 79 × 2 = 316 values.
    EXPECT_EQ(display->values(), 2 * 79 * 2);
    const auto levels = referenceLevels(samples);
    std::vector<int16_t> a(200), b(200);
    int16_t* out[2] = {a.data(), b.data()};
    ASSERT_EQ(display->readDisplayData(1, 0, 5000, out, 0), 2 * 79);
    for (size_t p = 0; p < 79; ++p) {
        // Level 1 groups four values per block: channel 0's low at 4p and channel 1's high at 4p +
        // 3.
        ASSERT_EQ(a[2 * p], levels[0][4 * p]);
        ASSERT_EQ(b[2 * p + 1], levels[0][4 * p + 3]);
    }
    // Level 2 reduces 158 values per channel into ceil(158 / 64) = 3 pairs.
    ASSERT_EQ(display->readDisplayData(2, 0, 5000, out, 0), 2 * 3);
    EXPECT_EQ(a[0], levels[1][0]);
    EXPECT_FALSE(QFileInfo::exists(path("rec.mem.rdd")));
    EXPECT_FALSE(QFileInfo::exists(path("cache")));
    factory.releaseAudioFile(file);
}

// A recording: the display data grow while frames arrive, reads in between
// see every completed pair, and closing completes the file.
TEST_F(DisplayData, LiveWriterServesReadsWhileRecording)
{
    const int channels = 3; // 6 values per block: the write buffer ends mid-block
    // 81937 frames: 40 full level-2 blocks of 2048 frames plus 17 frames that end in a partial
    // block.
    const int32_t total = 64 * 32 * 40 + 17;
    const Samples samples = ramp(channels, total);
    SampleFile file(path("live.wav"), Samples(size_t(channels)));
    DisplayFile display;
    ASSERT_EQ(display.open(&file, nullptr, QString(), 0, true), 0); // empty so far
    // Asking again returns the same writer rather than a second one.
    DisplayFileWriter* writer = display.openWriter(0);
    ASSERT_TRUE(writer);
    EXPECT_EQ(display.openWriter(0), writer);

    ChannelBuffer block(1000);
    block.setChannels(channels);
    std::vector<int16_t> a(6000), b(6000), c(6000);
    int16_t* out[3] = {a.data(), b.data(), c.data()};
    for (int32_t done = 0; done < total;) {
        const int32_t n = std::min(1000, total - done);
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n(samples[size_t(ch)].begin() + done, n, block.channel(ch));
        ASSERT_EQ(writer->addData(n, block, 0), 0);
        done += n;
        // The file's length is advanced by hand to match the frames handed to the writer.
        file.length = done;

        // Completed pairs only: the plain computation of the frames so far,
        // without the open block.
        Samples sofar(static_cast<size_t>(channels));
        for (int ch = 0; ch < channels; ++ch)
            sofar[size_t(ch)].assign(samples[size_t(ch)].begin(), samples[size_t(ch)].begin() + done / 64 * 64);
        if (sofar[0].empty())
            continue;
        const auto levels = referenceLevels(sofar);
        for (int level = 1; level <= 2; ++level) {
            const int got = display.readDisplayData(level, 0, done, out, 0);
            // Level 2 shows only pairs whose 2048 frames are all in; the reference may hold a
            // later partial pair, which is not compared.
            const int64_t expected = level == 1 ? done / 64 : done / 2048;
            ASSERT_EQ(got, 2 * expected) << done << " level " << level;
            for (int64_t p = 0; p < expected; ++p)
                for (int ch = 0; ch < channels; ++ch) {
                    const size_t at = size_t((p * channels + ch) * 2);
                    ASSERT_EQ(out[ch][2 * p], levels[size_t(level - 1)][at]) << done << " " << p;
                    ASSERT_EQ(out[ch][2 * p + 1], levels[size_t(level - 1)][at + 1]);
                }
        }
    }

    // Regenerating closes the writer; the completed file is valid and read
    // from disk.
    EXPECT_EQ(display.regenerate(), 0);
    EXPECT_EQ(display.writer(), nullptr);
    // The completed file includes the last partial block, so it equals the reference for all 81937
    // frames.
    EXPECT_EQ(readAll(path("live.wav.rdd")), referenceFile(samples));
    EXPECT_EQ(display.values(), channels * ((total + 63) / 64) * 2);
}

TEST_F(DisplayData, LevelsRefuseStreamsTheyCannotUse)
{
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    QDataStream stream(&readOnly);
    DisplayFileWriter writer;
    // A stream on a read-only buffer cannot take the header, and a path in a missing folder cannot
    // be opened.
    EXPECT_EQ(writer.create(&stream, 1, 64), Err::CannotCreate);
    EXPECT_EQ(writer.create(path("missing/x.rdd"), 1), Err::CannotOpen);
    // Closing a writer that never opened anything returns 0.
    EXPECT_EQ(writer.close(), 0);

    QBuffer memory;
    memory.open(QIODevice::ReadWrite);
    QDataStream good(&memory);
    DataExtremaStream level(nullptr, 1, 64);
    EXPECT_EQ(level.create(&good), 0);
    EXPECT_EQ(level.create(&good), Err::AlreadyOpen);
    // create writes only the 24-byte header.
    EXPECT_EQ(memory.size(), 24);
    EXPECT_EQ(level.close(), 0);

    struct Case {
        int level, factor;
    } cases[] = {{-1, 1}, {0, 1}, {1, 32}, {2, 1024}, {3, 32768}};
    for (const Case& c : cases)
        EXPECT_EQ(DataExtremaStream::levelFactor(c.level), c.factor) << c.level;
}

} // namespace

} // namespace displayfile_test
