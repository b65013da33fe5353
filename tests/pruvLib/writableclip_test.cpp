// Recording clips: files started, filled up to their limit, split and closed;
// generated file names; the checked region mutators; the sequence clip's
// flag; both clips' XML.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTime>
#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "Doc/ClipXml.h"
#include "Doc/LibraryContext.h"
#include "Doc/SequenceClipDoc.h"
#include "Doc/WritableClipDoc.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"
#include "cliptestsupport.h"
#include "markertestsupport.h"
#include "mutexprobe.h"

namespace writableclip_test {

namespace {

// The whole program runs under a process locale whose digits are not ASCII,
// set before Qt first reads the locale.
const bool foreignDigits = [] {
    // LC_ALL overrides every other locale variable, so it is cleared first or LC_NUMERIC would
    // have no effect; the lambda runs during static initialisation, before any test body.
    unsetenv("LC_ALL");
    setenv("LC_NUMERIC", "ar_EG.UTF-8", 1);
    return true;
}();

// The factory through which the clip creates and reopens its recording files; registerRawFiles
// adds RawFile's type to it.
AudioFactory& files() { return *FileContext::instance().audioFactory; }

// A disk audio file: a header (channels, rate) and float frames channel by
// channel. Samples live in memory while open; close stores them, open reads
// them back, so the factory can reopen it like a real recording file.
class RawFile : public AudioFile {
public:
    // Both flags are static and so shared by every RawFile; SetUp and TearDown reset them so that
    // a failure mode set in one test does not carry into the next.
    static inline bool failWrites = false;  // write takes one frame less
    static inline bool failReopen = false;  // _openExisting fails

    explicit RawFile(const QByteArray& name) : AudioFile(name) {}
    ~RawFile() override { close(); }

    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override
    {
        // Clamps the request to the frames left after start, e.g. Length 300, start 250 and count
        // 100 read 50 frames; a start at or past the end reads 0.
        const int32_t n = std::max(0, std::min(count, Length() - start));
        for (size_t c = 0; c < _samples.size(); ++c)
            for (int32_t i = 0; i < n; ++i)
                data[c][offset + i] = _samples[c][size_t(start + i)];
        return n;
    }
    int32_t write(int32_t start, int32_t count, float* const* data, int32_t offset) override
    {
        // Reports one frame fewer than asked, e.g. 100 becomes 99, which ShortFileWriteFails
        // expects the clip to turn into Err::ShortWrite.
        if (failWrites)
            count -= 1;
        for (size_t c = 0; c < _samples.size(); ++c) {
            // Grows each channel so that writing past the current end extends it; resize
            // zero-fills any gap.
            if (_samples[c].size() < size_t(start + count))
                _samples[c].resize(size_t(start + count));
            for (int32_t i = 0; i < count; ++i)
                _samples[c][size_t(start + i)] = data[c][offset + i];
        }
        // Length only ever grows, so rewriting earlier frames leaves it unchanged.
        length = std::max(Length(), start + count);
        return count;
    }
    // Reads back what store wrote: an 8-byte header holding channel count and rate as
    // little-endian 32-bit values, then each channel's floats in turn.
    ErrorCode _openExisting(bool) override
    {
        if (failReopen)
            return Err::CannotOpen;
        QFile file(QString::fromUtf8(name));
        if (!file.open(QIODevice::ReadOnly))
            return Err::CannotOpen;
        const QByteArray bytes = file.readAll();
        if (bytes.size() < 8)
            return Err::CannotOpen;
        const int32_t channels = qFromLittleEndian<qint32>(bytes.constData());
        format = rawFormat(channels, qFromLittleEndian<qint32>(bytes.constData() + 4));
        // Frames per channel come from the bytes after the header, e.g. 2 channels and 8008 bytes
        // give 8000 / 4 / 2 = 1000; zero channels give zero frames instead of a division by zero.
        const int32_t frames = channels > 0 ? int32_t((bytes.size() - 8) / 4 / channels) : 0;
        _samples.assign(size_t(channels), std::vector<float>(size_t(frames)));
        const char* p = bytes.constData() + 8;
        for (auto& channel : _samples)
            for (float& v : channel) {
                std::memcpy(&v, p, 4);
                p += 4;
            }
        length = frames;
        _open = true;
        return 0;
    }
    // A format without channels is refused; otherwise the file starts empty and store writes the
    // header-only file at once, so the file is on disk as soon as it is created.
    ErrorCode _create(const AudioFormat& f) override
    {
        if (f.channels < 1)
            return Err::FormatMismatch;
        format = f;
        _samples.assign(size_t(f.channels), {});
        length = 0;
        _open = true;
        return store();
    }
    // A second close returns 0 without storing again; the destructor also calls close, so a file
    // that is dropped without closing is still stored.
    ErrorCode close() override
    {
        if (!_open)
            return 0;
        store();
        _samples.clear();
        _open = false;
        return 0;
    }

    // The type stands in for the library's default recording format.
    static AudioFormat rawFormat(int32_t channels, int32_t rate)
    {
        // Starting from typeRecord keeps formatName and the other type fields; _openExisting
        // rebuilds a file's format through this from the header's channel count and rate alone.
        AudioFormat f = typeRecord();
        f.channels = int16_t(channels);
        f.frequency = rate;
        f.sampleFormat = 1;
        f.byteOrder = 0;
        return f;
    }
    static const AudioFormat& typeRecord()
    {
        // A function-local static, built once on first use; make is the callback the factory uses
        // to construct a RawFile for a given name.
        static const AudioFormat type(&make, "Linear Wave", ".raw", 0);
        return type;
    }
    // The factory's type enumeration callback: index 0 yields the single raw type and any other
    // index gives nullptr.
    static const AudioFormat* typeAt(int index) { return index == 0 ? &typeRecord() : nullptr; }

private:
    static AudioFile* make(const QByteArray& name) { return new RawFile(name); }
    // Truncates, so each store rewrites the whole file: header first, then the channels in order.
    ErrorCode store()
    {
        QFile file(QString::fromUtf8(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return Err::CannotCreate;
        char header[8];
        qToLittleEndian<qint32>(int32_t(_samples.size()), header);
        qToLittleEndian<qint32>(format.frequency, header + 4);
        file.write(header, 8);
        for (const auto& channel : _samples)
            file.write(reinterpret_cast<const char*>(channel.data()), qint64(channel.size() * 4));
        return 0;
    }

    std::vector<std::vector<float>> _samples;
    bool _open = false;
};

void registerRawFiles()
{
    // SetUp runs before every test, and the format lookup keeps the type from being registered
    // more than once per process.
    if (!files().findFormat(RawFile::typeAt(0)->formatName))
        files().registerFileTypes(&RawFile::typeAt, QByteArray());
}

using ProbeWritableClip = MutexProbe<WritableClipDoc>;

// Records the recording events, whether the clip's mutex was free, and
// reads the clip from inside every handler.
class RecordingEvents : public Observer {
public:
    // Attaching in the constructor and detaching in the destructor ties the subscription to this
    // object's lifetime, so it must not outlive the clip.
    explicit RecordingEvents(ProbeWritableClip* clip) : clip(clip) { clip->attach(this); }
    ~RecordingEvents() { clip->detach(this); }
    // Created events log the 1-based count and the file name, closed events the 0-based index; any
    // other event returns before the mutex check. The read only happens when the mutex is free, so
    // a held mutex shows up as a false allFree instead of the handler blocking on it.
    ErrorCode handle(ObservedSubject*, Event* event) override
    {
        if (auto* created = dynamic_cast<CreateAudioFileEvent*>(event)) {
            entries.push_back("created " + std::to_string(created->count));
            names.push_back(created->filename);
        } else if (auto* closed = dynamic_cast<ClosedAudioFileEvent*>(event)) {
            entries.push_back("closed " + std::to_string(closed->index));
        } else {
            return 0;
        }
        const bool free = clip->mutexFree();
        allFree = allFree && free;
        if (free) {
            ChannelBuffer buffer(16);
            buffer.setChannels(2);
            clip->read(0, 16, &buffer, 0);
        }
        return 0;
    }
    ProbeWritableClip* clip;
    std::vector<std::string> entries;
    std::vector<QString> names;
    bool allFree = true;
};

// Source frames: channel c, frame i holds (c + 1) * 1000 + i.
float sourceValue(int32_t c, int32_t i) { return float((c + 1) * 1000 + i); }

struct Source {
    // first shifts the numbering, e.g. Source(100, 2, 300) puts sourceValue(c, 300) at frame 0.
    explicit Source(int32_t frames, int32_t channels = 2, int32_t first = 0) : buffer(frames)
    {
        buffer.setChannels(channels);
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < frames; ++i)
                buffer.channel(c)[i] = sourceValue(c, first + i);
    }
    ChannelBuffer buffer;
};

class WritableClipTest : public ::testing::Test {
protected:
    // The ASSERT stops the test if the temporary folder could not be made; the format string puts
    // every recording there, with %c expected to become the file number (rec_1, rec_2, …).
    void SetUp() override
    {
        registerRawFiles();
        RawFile::failWrites = false;
        RawFile::failReopen = false;
        ASSERT_TRUE(dir.isValid());
        folder = QDir::cleanPath(dir.path());
        clip = new ProbeWritableClip;
        clip->FileNameGenerator()->FormatString = folder + "/rec_%c.raw";
    }
    // Resetting the clip closes and stores any open recording while the temporary folder still
    // exists.
    void TearDown() override
    {
        RawFile::failWrites = false;
        RawFile::failReopen = false;
        clip.reset();
    }

    QStringList recordings() const
    {
        // Sorting by name makes the list comparisons in the tests independent of directory order.
        return QDir(folder).entryList(QStringList{"*.raw"}, QDir::Files, QDir::Name);
    }
    // Frames stored on disk in a closed recording (the header excluded).
    int64_t storedFrames(const QString& name, int channels = 2) const
    {
        // For example, a 2-channel file of 8008 bytes holds (8008 - 8) / 4 / 2 = 1000 frames.
        return (QFileInfo(folder + "/" + name).size() - 8) / 4 / channels;
    }

    QTemporaryDir dir;
    QString folder;
    ref_ptr<ProbeWritableClip> clip;
};

} // namespace

// A fresh clip takes the registered raw type and the default channel count, has no file limit
// beyond the int32 maximum, and has not started a file.
TEST_F(WritableClipTest, NewClipStartsFromTheDefaultFormat)
{
    const AudioFormat& def = FileContext::instance().defaultFormat();
    EXPECT_EQ(clip->format.formatName, "Linear Wave");
    EXPECT_EQ(clip->format.channels, def.channels);
    EXPECT_EQ(clip->Channels, 2);
    EXPECT_EQ(clip->MaxLenPerFile, 2147483647);
    EXPECT_TRUE(clip->UseFilegen);
    EXPECT_TRUE(clip->CreateDisplaydata);
    EXPECT_EQ(clip->_splitCnt(), 0);
    EXPECT_EQ(clip->currentFile(), nullptr);
}

// With a limit of 1000, one write of 2500 frames fills three files of 1000, 1000 and 500 frames;
// each file's close event comes before the next file's create event.
TEST_F(WritableClipTest, OneLongWriteFillsFilesUpToTheLimit)
{
    RecordingEvents events(clip.get());
    clip->MaxLenPerFile = 1000;
    Source source(2600);

    // The source holds 2600 frames, so offset 100 plus 2500 frames ends exactly on its last frame.
    EXPECT_EQ(clip->write(0, 2500, &source.buffer, 100), 2500);

    EXPECT_EQ(clip->_splitCnt(), 3);
    ASSERT_EQ(clip->RegionCount(), 3);
    EXPECT_EQ(clip->Length(), 2500);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(clip->Region(i)->Locator, i * 1000) << i;
        EXPECT_EQ(clip->Region(i)->Length, i < 2 ? 1000 : 500) << i;
    }
    EXPECT_EQ(events.entries, (std::vector<std::string>{"created 1", "closed 0", "created 2", "closed 1",
                                                         "created 3"}));
    EXPECT_TRUE(events.allFree);
    EXPECT_EQ(events.names[0], folder + "/rec_1.raw");
    EXPECT_EQ(events.names[2], folder + "/rec_3.raw");

    // The clip plays the source's frames 100 .. 2599 across the file borders.
    ChannelBuffer out(2500);
    out.setChannels(2);
    ASSERT_EQ(clip->read(0, 2500, &out, 0), 2500);
    // Frames on both sides of each file border (999/1000 and 1999/2000) plus both ends.
    for (int32_t i : {0, 999, 1000, 1999, 2000, 2499})
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(out.channel(c)[i], sourceValue(c, 100 + i)) << c << " " << i;

    // The third file stays open after the write and is closed only here, which adds the final
    // closed event.
    ASSERT_EQ(clip->close(false), 0);
    EXPECT_EQ(events.entries.back(), "closed 2");
    EXPECT_EQ(clip->currentFile(), nullptr);
    EXPECT_EQ(recordings(), (QStringList{"rec_1.raw", "rec_2.raw", "rec_3.raw"}));
    EXPECT_EQ(storedFrames("rec_1.raw"), 1000);
    EXPECT_EQ(storedFrames("rec_2.raw"), 1000);
    EXPECT_EQ(storedFrames("rec_3.raw"), 500);
}

TEST_F(WritableClipTest, RecordingKeepsDisplayDataOfEveryFile)
{
    clip->MaxLenPerFile = 1000;
    Source source(1300);
    ASSERT_EQ(clip->write(0, 1300, &source.buffer, 0), 1300);
    ASSERT_EQ(clip->close(false), 0);
    // Header field 5: the level-1 value count, 2 values per 64 frames and
    // channel.
    for (const auto& [name, frames] : std::vector<std::pair<QString, int>>{{"rec_1.raw", 1000}, {"rec_2.raw", 300}}) {
        QFile rdd(folder + "/" + name + ".rdd");
        ASSERT_TRUE(rdd.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray header = rdd.read(24);
        ASSERT_EQ(header.size(), 24);
        // Field 5 sits at byte 20 of the 24-byte header; e.g. 1000 frames give (1000 + 63) / 64 =
        // 16 blocks, so 2 * 16 * 2 = 64, and 300 frames give 5 blocks, so 20.
        EXPECT_EQ(qFromLittleEndian<qint32>(header.constData() + 20), 2 * ((frames + 63) / 64) * 2)
            << name.toStdString();
    }

    // With CreateDisplaydata off, only the audio file is expected; the clip is dropped without
    // close, and the file must still exist afterwards.
    ref_ptr<WritableClipDoc> plain(new WritableClipDoc);
    plain->CreateDisplaydata = false;
    plain->FileNameGenerator()->FormatString = folder + "/plain.raw";
    ASSERT_EQ(plain->write(0, 100, &source.buffer, 0), 100);
    plain.reset();
    EXPECT_TRUE(QFileInfo::exists(folder + "/plain.raw"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/plain.raw.rdd"));
}

TEST_F(WritableClipTest, SplitRequestClosesTheFileAfterTheNextBlock)
{
    RecordingEvents events(clip.get());
    Source source(300);
    ASSERT_EQ(clip->write(0, 100, &source.buffer, 0), 100);
    // The split does not cut at once: the next 100-frame block still goes into file 1, making
    // region 0 200 frames long, and only then is the file closed.
    ASSERT_EQ(clip->requestSplit(), 0);
    ASSERT_EQ(clip->write(100, 100, &source.buffer, 100), 100);
    EXPECT_EQ(clip->currentFile(), nullptr);
    EXPECT_EQ(clip->RegionCount(), 1);
    EXPECT_EQ(clip->Region(0)->Length, 200);

    // After the split, this write starts file 2 at locator 200.
    ASSERT_EQ(clip->write(200, 100, &source.buffer, 200), 100);
    EXPECT_EQ(clip->RegionCount(), 2);
    EXPECT_EQ(clip->Region(1)->Locator, 200);
    EXPECT_EQ(clip->Length(), 300);
    EXPECT_EQ(events.entries, (std::vector<std::string>{"created 1", "closed 0", "created 2"}));
}

TEST_F(WritableClipTest, WritesOnlyForwards)
{
    Source source(500);
    ASSERT_EQ(clip->write(0, 300, &source.buffer, 0), 300);
    // Position 299 lies before the clip's end at 300, so the write is refused and neither the clip
    // nor its file changes length.
    EXPECT_EQ(clip->write(299, 10, &source.buffer, 0), Err::NotSupported);
    EXPECT_EQ(clip->Length(), 300);
    EXPECT_EQ(clip->currentFile()->Length(), 300);

    // Also after the file was closed: no new file is started for nothing.
    ASSERT_EQ(clip->close(false), 0);
    EXPECT_EQ(clip->write(100, 10, &source.buffer, 0), Err::NotSupported);
    // A single split count shows that the refused write did not start a second file.
    EXPECT_EQ(clip->_splitCnt(), 1);
    EXPECT_EQ(clip->RegionCount(), 1);
    EXPECT_EQ(recordings().size(), 1);
}

TEST_F(WritableClipTest, WriteRefusesWhatItCannotUse)
{
    Source source(100);
    ChannelBuffer empty(100);
    // The clip is expected to refuse each case before creating any file; the checks after the loop
    // confirm that no split happened and no recording exists.
    const struct {
        const char* name;
        ChannelBuffer* source;
        int32_t position, count, offset, maxLen;
        ErrorCode rc;
    } cases[] = {
        {"no source", nullptr, 0, 10, 0, 1000, Err::InvalidArgument},
        {"source without channels", &empty, 0, 10, 0, 1000, Err::InvalidArgument},
        {"negative count", &source.buffer, 0, -1, 0, 1000, Err::InvalidArgument},
        {"negative offset", &source.buffer, 0, 10, -1, 1000, Err::InvalidArgument},
        {"range past the source", &source.buffer, 0, 60, 50, 1000, Err::InvalidArgument},
        {"no room per file", &source.buffer, 0, 10, 0, 0, Err::InvalidArgument},
        {"past the clip's range", &source.buffer, 2147483640, 10, 0, 1000, Err::OutOfRange},
    };
    for (const auto& c : cases) {
        clip->MaxLenPerFile = c.maxLen;
        EXPECT_EQ(clip->write(c.position, c.count, c.source, c.offset), c.rc) << c.name;
    }
    EXPECT_EQ(clip->_splitCnt(), 0);
    EXPECT_TRUE(recordings().isEmpty());
}

// A 1-channel source written into the 2-channel default file: channel 1 read back is expected to
// hold channel 0's value.
TEST_F(WritableClipTest, MonoSourceFillsEveryChannelOfTheFile)
{
    Source mono(50, 1);
    ASSERT_EQ(clip->write(0, 50, &mono.buffer, 0), 50);
    ChannelBuffer out(50);
    out.setChannels(2);
    ASSERT_EQ(clip->read(0, 50, &out, 0), 50);
    EXPECT_EQ(out.channel(1)[49], sourceValue(0, 49));
}

TEST_F(WritableClipTest, ShortFileWriteFails)
{
    Source source(100);
    RawFile::failWrites = true;
    EXPECT_EQ(clip->write(0, 100, &source.buffer, 0), Err::ShortWrite);
}

TEST_F(WritableClipTest, FailedReopenIsReported)
{
    Source source(100);
    ASSERT_EQ(clip->write(0, 100, &source.buffer, 0), 100);
    RawFile::failReopen = true;
    // With reopening made to fail, close reports an error, yet the clip drops its current file and
    // keeps the 100 recorded frames.
    EXPECT_NE(clip->close(false), 0);
    EXPECT_EQ(clip->currentFile(), nullptr);
    EXPECT_EQ(clip->Length(), 100);
    // write passes the failure up once the limit closes the file.
    clip->MaxLenPerFile = 50;
    EXPECT_NE(clip->write(100, 60, &source.buffer, 0), 60);
}

TEST_F(WritableClipTest, RegionMutatorsAreRefusedWhileRecording)
{
    // other is a 500-frame, 2-channel file whose frame i holds the value i on both channels.
    cliptest::MemoryFiles memory;
    const QString other = memory.make("other.mem", 2, 500, [](int32_t, int32_t i) { return float(i); });
    Source source(100);
    ASSERT_EQ(clip->write(0, 100, &source.buffer, 0), 100);

    const std::vector<std::pair<const char*, std::function<ErrorCode()>>> calls = {
        {"insert", [&] { return clip->_insertRegionChecked(1, other, 0, 100); }},
        {"remove", [&] { return clip->_removeRegionChecked(0); }},
        {"filename", [&] { return clip->_setRegionFilenameChecked(0, other, 0, 50); }},
        {"start", [&] { return clip->_setRegionStartChecked(0, 10); }},
        {"length", [&] { return clip->_setRegionLengthChecked(0, 50); }},
    };
    // While a file is open, every checked mutator returns Err::ClipRecording and leaves the single
    // region and the length untouched.
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), Err::ClipRecording) << name;
    EXPECT_EQ(clip->RegionCount(), 1);
    EXPECT_EQ(clip->Length(), 100);

    ASSERT_EQ(clip->close(false), 0);
    // Once the file is closed, the same calls succeed: inserting 100 frames of other raises the
    // length from 100 to 200.
    EXPECT_EQ(clip->_insertRegionChecked(1, other, 0, 100), 0);
    EXPECT_EQ(clip->Length(), 200);
    EXPECT_EQ(clip->_setRegionLengthChecked(1, 50), 0);
}

TEST_F(WritableClipTest, WithoutGeneratorTheNameIsTakenLiterallyOnce)
{
    // With the generator off, the format string is used as written, so %c stays literal; the
    // second file would need the same name, and the test expects its creation to fail with
    // Err::CannotCreate.
    clip->UseFilegen = false;
    clip->MaxLenPerFile = 1000;
    clip->FileNameGenerator()->FormatString = folder + "/take_%c.raw";
    Source source(1500);
    EXPECT_EQ(clip->write(0, 1500, &source.buffer, 0), Err::CannotCreate);
    EXPECT_EQ(recordings(), QStringList{"take_%c.raw"});
    // The first file's frames stay.
    EXPECT_EQ(clip->RegionCount(), 1);
    EXPECT_EQ(clip->Length(), 1000);
    EXPECT_EQ(storedFrames("take_%c.raw"), 1000);
}

TEST_F(WritableClipTest, NameGeneratorCountsWhereTheNameIsTaken)
{
    WritableClipDoc::NextFileGenerator generator;
    QString name;
    auto touch = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };

    // %c becomes the count; %i is empty while the name is free and then 1, 2, … until a name is
    // free.
    generator.FormatString = folder + "/rec_%c_%i.wav";
    ASSERT_EQ(generator.getFilename(name, 1), 0);
    EXPECT_EQ(name, folder + "/rec_1_.wav");
    ASSERT_TRUE(touch(name));
    ASSERT_EQ(generator.getFilename(name, 1), 0);
    EXPECT_EQ(name, folder + "/rec_1_1.wav");
    ASSERT_TRUE(touch(name));
    ASSERT_EQ(generator.getFilename(name, 1), 0);
    EXPECT_EQ(name, folder + "/rec_1_2.wav");

    // Without %i, a taken name gets a _n suffix before the extension; take.wav and take_1.wav are
    // taken, so the result is take_2.wav.
    generator.FormatString = folder + "/take.wav";
    ASSERT_EQ(generator.getFilename(name, 7), 0);
    EXPECT_EQ(name, folder + "/take.wav");
    ASSERT_TRUE(touch(folder + "/take.wav"));
    ASSERT_TRUE(touch(folder + "/take_1.wav"));
    ASSERT_EQ(generator.getFilename(name, 7), 0);
    EXPECT_EQ(name, folder + "/take_2.wav");

    generator.FormatString = folder + "/noext";
    ASSERT_TRUE(touch(folder + "/noext"));
    // A name without an extension is expected to gain the counter followed by a bare dot.
    ASSERT_EQ(generator.getFilename(name, 1), 0);
    EXPECT_EQ(name, folder + "/noext_1.");

    // Missing folders are made.
    generator.FormatString = folder + "/a/b/%C.wav";
    // %C is also replaced by the count, and the missing folders a/b are created by getFilename
    // itself.
    ASSERT_EQ(generator.getFilename(name, 4), 0);
    EXPECT_EQ(name, folder + "/a/b/4.wav");
    EXPECT_TRUE(QFileInfo(folder + "/a/b").isDir());

    // A folder that cannot be made.
    ASSERT_TRUE(touch(folder + "/plainfile"));
    generator.FormatString = folder + "/plainfile/x.wav";
    // The folder path runs through a regular file, so it cannot be created and getFilename returns
    // Err::NoFileName.
    EXPECT_EQ(generator.getFilename(name, 1), Err::NoFileName);
}

TEST_F(WritableClipTest, TimeAndDatePlaceholdersIgnoreLetterCase)
{
    // ASCII digits also under a process locale with other digits.
    ASSERT_TRUE(foreignDigits);
    ASSERT_NE(QLocale::system().zeroDigit(), QChar('0'));
    WritableClipDoc::NextFileGenerator generator;
    // Both letter cases of %T and %D are expected to give the time as hh-mm-ss and the date as
    // dd-MM-yyyy, in ASCII digits even though the process locale uses other digits.
    generator.FormatString = "%T %t|%D %d";
    // Compared with the clock before and after, so a second boundary in
    // between does not matter.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QLocale c = QLocale::c();
        const QString before = c.toString(QTime::currentTime(), "hh-mm-ss");
        const QString dateBefore = c.toString(QDate::currentDate(), "dd-MM-yyyy");
        QString name;
        generator.applyFormat(name, 1);
        const QString after = c.toString(QTime::currentTime(), "hh-mm-ss");
        const QString dateAfter = c.toString(QDate::currentDate(), "dd-MM-yyyy");
        if (before != after || dateBefore != dateAfter)
            continue;
        EXPECT_EQ(name, before + " " + before + "|" + dateBefore + " " + dateBefore);
        return;
    }
    FAIL() << "the clock kept changing";
}

TEST_F(WritableClipTest, GeneratedNamesStayInsideTheRecordingFolder)
{
    const QString savedProject = FileContext::instance().projectFolder;
    // Relative patterns resolve inside the project folder, so the test points it at a subfolder
    // and restores the saved value at the end.
    FileContext::instance().projectFolder = folder + "/project";
    QDir().mkpath(folder + "/project");
    WritableClipDoc::NextFileGenerator generator;
    QString name;

    const struct {
        QString pattern;
        ErrorCode rc;
        QString expected; // relative to folder
    } cases[] = {
        {"takes/one.wav", 0, "/project/takes/one.wav"},    // relative: inside the project folder
        {"C:\\Recordings\\one.wav", 0, "/project/one.wav"}, // drive letter: by its file name
        {"\\\\server\\share\\two.wav", 0, "/project/two.wav"},
        {"../outside.wav", Err::NoFileName, ""},
        {"takes/../../outside.wav", Err::NoFileName, ""},
        {folder + "/rec%i/three.wav", 0, "/rec/three.wav"}, // the counter never goes into the folder
        {folder + "/", Err::NoFileName, ""},
        {folder + "/%i", Err::NoFileName, ""},
        {folder + "/..", Err::NoFileName, ""},
    };
    for (const auto& c : cases) {
        generator.FormatString = c.pattern;
        name = "unchanged";
        EXPECT_EQ(generator.getFilename(name, 1), c.rc) << c.pattern.toStdString();
        if (c.rc == 0) {
            EXPECT_EQ(name, folder + c.expected) << c.pattern.toStdString();
        }
    }
    // None of the refused patterns may have created a file outside the recording folder.
    EXPECT_FALSE(QFileInfo::exists(folder + "/../outside.wav"));

    // With the name taken, counting stays in the folder too.
    QFile(folder + "/rec/three.wav").open(QIODevice::WriteOnly);
    generator.FormatString = folder + "/rec%i/three.wav";
    ASSERT_EQ(generator.getFilename(name, 1), 0);
    // The %i in the folder part is dropped, so with three.wav taken the counter goes into the file
    // name instead.
    EXPECT_EQ(name, folder + "/rec/three_1.wav");

    FileContext::instance().projectFolder = savedProject;
}

TEST_F(WritableClipTest, XmlRoundTripAndRecordingGoesOnAtTheEnd)
{
    registerRecordingClipClasses();
    clip->MaxLenPerFile = 5000;
    clip->CreateDisplaydata = false;
    // The < and & characters check that the format string survives escaping in the XML.
    clip->FileNameGenerator()->FormatString = folder + "/<take> & %c.raw";
    clip->format = RawFile::rawFormat(1, 44100);
    Source source(400, 1);
    ASSERT_EQ(clip->write(0, 300, &source.buffer, 0), 300);
    // Events are attached only after the first write, so the first entry must come from the clip
    // reading its own XML back.
    RecordingEvents events(clip.get());
    const QByteArray xml = markertest::xmlOf(*clip);
    // Changed after serialising so that reading the XML back can be seen restoring it to true.
    clip->UseFilegen = false;

    ref_ptr<ClipDoc> made = createClipDocByName("WritableClip");
    auto* copy = dynamic_cast<WritableClipDoc*>(made.get());
    ASSERT_NE(copy, nullptr);
    {
        QByteArray text = xml;
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        XmlReader reader(&buffer, true);
        const XML::Handler table[] = {XML::Handler::call("WritableClip", &DocumentObject::readObjectXml, copy),
                                      XML::Handler::end()};
        reader.read(table, copy);
    }
    EXPECT_EQ(copy->MaxLenPerFile, 5000);
    EXPECT_TRUE(copy->UseFilegen);
    EXPECT_FALSE(copy->CreateDisplaydata);
    EXPECT_EQ(copy->FileNameGenerator()->FormatString, folder + "/<take> & %c.raw");
    EXPECT_EQ(copy->format.formatName, "Linear Wave");
    EXPECT_EQ(copy->format.frequency, 44100);
    EXPECT_EQ(copy->format.channels, 1);
    // The copy gets the recorded file as one 300-frame region.
    EXPECT_EQ(copy->RegionCount(), 1);
    EXPECT_EQ(copy->Length(), 300);

    // The original finishes its file when it reads itself back.
    {
        QByteArray text = xml;
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        XmlReader reader(&buffer, true);
        const XML::Handler table[] = {
            XML::Handler::call("WritableClip", &DocumentObject::readObjectXml, clip.get()), XML::Handler::end()};
        reader.read(table, clip.get());
    }
    EXPECT_EQ(clip->currentFile(), nullptr);
    EXPECT_EQ(events.entries.front(), "closed 0");
    EXPECT_TRUE(clip->UseFilegen);

    // The copy records on at its end, into a new file.
    EXPECT_EQ(copy->write(299, 10, &source.buffer, 0), Err::NotSupported);
    EXPECT_EQ(copy->write(300, 100, &source.buffer, 300), 100);
    EXPECT_EQ(copy->RegionCount(), 2);
    EXPECT_EQ(copy->Region(1)->Locator, 300);
    EXPECT_EQ(copy->Length(), 400);
}

TEST(SequenceClip, MicFlagEventsAndXml)
{
    registerRecordingClipClasses();
    ref_ptr<SequenceClipDoc> clip(new SequenceClipDoc);
    EXPECT_FALSE(clip->micOn());
    struct Count : Observer {
        int events = 0;
        ErrorCode handle(ObservedSubject*, Event* event) override
        {
            events += dynamic_cast<SequenceClipMicOnChangedEvent*>(event) != nullptr;
            return 0;
        }
    } count;
    clip->attach(&count);
    // Setting the flag to a value it already has raises no event, so two calls with true count one
    // change.
    EXPECT_EQ(clip->_setMicOn(true), 0);
    EXPECT_EQ(clip->_setMicOn(true), 0);
    EXPECT_EQ(count.events, 1);
    clip->detach(&count);

    ref_ptr<ClipDoc> made = createClipDocByName("SequenceClip");
    auto* copy = dynamic_cast<SequenceClipDoc*>(made.get());
    ASSERT_NE(copy, nullptr);
    clip->Text = "first";
    const QByteArray xml = markertest::xmlOf(*clip);
    // The flag is written as the text True, and reading it back sets micOn on the copy along with
    // Text.
    EXPECT_TRUE(xml.contains("<micOn>True</micOn>"));
    QByteArray text = xml;
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, true);
    const XML::Handler table[] = {XML::Handler::call("SequenceClip", &DocumentObject::readObjectXml, copy),
                                  XML::Handler::end()};
    reader.read(table, copy);
    EXPECT_TRUE(copy->micOn());
    EXPECT_EQ(copy->Text, "first");
}

} // namespace writableclip_test
