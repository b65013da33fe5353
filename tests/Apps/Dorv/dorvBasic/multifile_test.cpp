// Multi-files over memory channel files: channels, delays, lengths, header
// values, and the channel paths a ".multi" file may name.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <vector>

#include "File/AudioFactory.h"
#include "File/DisplayFile.h"
#include "File/FileContext.h"
#include "File/MemoryFile.h"
#include "dorvBasic/MultiFile.h"

namespace multifile_test {

namespace {

// Every helper and test goes through the file context's single audio factory, so the types
// registered in SetUpTestSuite are what createAudioFile and openAudioFile see here.
AudioFactory& factory() { return *FileContext::instance().audioFactory; }

class MultiFileTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. After it, the factory can create the memory channel
    // files and recognise ".multi" files.
    static void SetUpTestSuite()
    {
        factory().registerFileTypes(&memFileTypeAt, QByteArray());
        factory().registerFileTypes(&MultiFile::typeAt, QByteArray());
    }
    // Only files made by memory() or pushed by a test are in the list. MultiFile objects from
    // open() are owned by their unique_ptr and are not released here.
    void TearDown() override
    {
        for (AudioFile* file : files)
            factory().releaseAudioFile(file);
    }

    // A memory file in the test folder; channel c, frame i holds
    // 1000 c + i + 1.
    QString memory(const QString& name, int channels, int32_t frames, int32_t rate = 48000)
    {
        // Starts from the first format the memory type reports and changes only the channel count
        // and rate.
        AudioFormat format = *memFileTypeAt(0);
        format.channels = int16_t(channels);
        format.frequency = rate;
        const QString path = dir.filePath(name);
        AudioFile* file = factory().createAudioFile(path, format);
        // An empty path returned here makes the later channel entry name no file.
        if (!file)
            return QString();
        std::vector<std::vector<float>> data{size_t(channels), std::vector<float>(size_t(frames))};
        std::vector<float*> pointers;
        for (int c = 0; c < channels; ++c) {
            for (int32_t i = 0; i < frames; ++i)
                data[size_t(c)][size_t(i)] = float(1000 * c + i + 1);
            pointers.push_back(data[size_t(c)].data());
        }
        // Writes every frame at position 0 from one pointer per channel.
        file->write(0, frames, pointers.data(), 0);
        // The file stays open until TearDown releases it, so the multi-file can still read its
        // samples.
        files.push_back(file);
        return path;
    }
    // A ".multi" file with the given content inside <MultiFile>.
    QString multi(const QByteArray& content, const QString& name = "take.multi")
    {
        // The name may hold a subfolder, as "sub/up.multi" does, and that folder must already
        // exist.
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Truncate lets a test reuse the default name "take.multi" without leftovers from a longer
        // earlier file.
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<MultiFile>\n" + content + "</MultiFile>\n");
        return path;
    }
    static QByteArray channel(const QString& file, const char* name, const char* delay = nullptr)
    {
        // The path and name are pasted in without XML escaping. The Delay element is written only
        // when a delay is given.
        QByteArray text = "<MultiFileChannel><Filename>" + file.toUtf8() + "</Filename><Name>" + name + "</Name>";
        if (delay)
            text += QByteArray("<Delay>") + delay + "</Delay>";
        return text + "</MultiFileChannel>\n";
    }
    std::unique_ptr<MultiFile> open(const QString& path, ErrorCode expected = 0)
    {
        // The file is returned even when the open result differs from expected, so tests can
        // inspect the state a failed open leaves.
        auto file = std::make_unique<MultiFile>(path.toUtf8());
        EXPECT_EQ(file->_openExisting(true), expected);
        return file;
    }
    static std::string header(AudioFile& file, const char* key, ErrorCode* rc = nullptr)
    {
        // The buffer is pre-filled with "unchanged", so a call that writes nothing shows up in the
        // returned text.
        char text[256] = "unchanged";
        const ErrorCode code = file.getHeaderValue(key, text, int(sizeof text));
        if (rc)
            *rc = code;
        return text;
    }

    QTemporaryDir dir;
    std::vector<AudioFile*> files;
};

TEST_F(MultiFileTest, DelayedChannelFilesMakeOneFile)
{
    const QString stereo = memory("close.mem", 2, 1000);
    const QString mono = memory("room.mem", 1, 900);
    auto file = open(multi(channel(stereo, "Close") + channel(mono, "Room", "10")));
    EXPECT_EQ(file->Channels(), 3);
    EXPECT_EQ(file->Length(), 1480);
    EXPECT_EQ(file->SampleRate(), 48000);
    EXPECT_EQ(file->Format().flags & 2u, 2u);

    std::vector<std::vector<float>> out(3, std::vector<float>(500, -1.0f));
    float* buffers[3] = {out[0].data(), out[1].data(), out[2].data()};
    // Frame 0 lands at buffer position 10. Channel 1, frame 99 goes to out[1][109] as 1000 + 99 +
    // 1 = 1100. The mono channel is still silent because its first frame is 480.
    EXPECT_EQ(file->read(0, 100, buffers, 10), 100);
    EXPECT_EQ(out[0][10], 1.0f);
    EXPECT_EQ(out[1][109], 1100.0f);
    EXPECT_EQ(out[2][10], 0.0f);
    EXPECT_EQ(out[2][109], 0.0f);
    EXPECT_EQ(out[0][9], -1.0f); // nothing before the offset

    // Frame 480 is the mono file's first; past the stereo file's end there
    // is silence.
    EXPECT_EQ(file->read(990, 500, buffers, 0), 490);
    // Frame 999 of channel 0 is 1000 * 0 + 999 + 1 = 1000. The read returned 490 = 1480 - 990
    // frames.
    EXPECT_EQ(out[0][9], 1000.0f);
    EXPECT_EQ(out[0][10], 0.0f);
    // Multi-file frames 480 and 481 are the mono file's frames 0 and 1, which hold 1 and 2.
    EXPECT_EQ(file->read(480, 2, buffers, 0), 2);
    EXPECT_EQ(out[2][0], 1.0f);
    EXPECT_EQ(out[2][1], 2.0f);
    // A read that starts at the length returns no frames.
    EXPECT_EQ(file->read(1480, 5, buffers, 0), 0);
}

TEST_F(MultiFileTest, LengthsRatesAndRefusals)
{
    const QString stereo = memory("a.mem", 2, 1000);
    // A MinimumLength above the channels' length raises the length. The 10 in the next line is
    // below 1000, so it changes nothing.
    EXPECT_EQ(open(multi(channel(stereo, "A") + "<MinimumLength>5000</MinimumLength>\n"))->Length(), 5000);
    EXPECT_EQ(open(multi(channel(stereo, "A") + "<MinimumLength>10</MinimumLength>\n"))->Length(), 1000);
    // With no channel at all, the length comes from MinimumLength alone.
    EXPECT_EQ(open(multi("<MinimumLength>7</MinimumLength>\n"))->Length(), 7);

    const QString other = memory("b.mem", 1, 1000, 44100);
    // The rates 48000 and 44100 differ, so the open fails. Length, channels and rate are all left
    // at zero.
    auto mixed = open(multi(channel(stereo, "A") + channel(other, "B")), Err::FormatMismatch);
    EXPECT_EQ(mixed->Length(), 0);
    EXPECT_EQ(mixed->Channels(), 0);
    EXPECT_EQ(mixed->SampleRate(), 0);

    // The delay text is too large to be read as a shift, so the XML read fails.
    open(multi(channel(stereo, "A", "1e12")), Err::XmlParse); // a shift beyond 32 bits
    // A channel entry naming a file that does not exist fails the whole open.
    open(multi(channel(dir.filePath("none.mem"), "A")), Err::CannotOpen);
    open(dir.filePath("missing.multi"), Err::CannotOpen);
    // Multi-files are read-only, so write refuses even with null buffers.
    EXPECT_EQ(MultiFile("x.multi").write(0, 1, nullptr, 0), Err::NotSupported);
    EXPECT_EQ(MultiFile("x.multi")._openExisting(false), Err::CannotOpen);
}

TEST_F(MultiFileTest, BrokenXmlIsReportedWithItsPlace)
{
    // The vector is static because only a lambda without captures converts to the QtMessageHandler
    // function pointer.
    static std::vector<std::string> messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& c, const QString& t) {
        messages.push_back(std::string(c.category) + " " + c.file + ":" + std::to_string(c.line) + " " +
                           t.toStdString());
    });
    const QString path = dir.filePath("broken.multi");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.close(); // empty: nothing to parse
    open(path, Err::XmlParse);
    // The previous handler is restored before the check, so a failing expectation is not logged
    // into messages.
    qInstallMessageHandler(previous);
    // Exactly one message is expected, carrying the category, the source place, and the line and
    // column of the parse error.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "default Apps/Dorv/src/dorvBasic/MultiFile:221 ERROR: no content (line 1, column 1)\n"}));
}

TEST_F(MultiFileTest, HeaderValues)
{
    const QString stereo = memory("c.mem", 2, 100);
    const QString mono = memory("d.mem", 1, 100);
    auto file = open(multi(channel(stereo, "Close") + channel(mono, "Room") +
                           "<MasterChannels>5,1,1</MasterChannels><ClickChannels>2,x</ClickChannels>\n"));
    // Indexes count from 0 over all three channels. Each channel of the stereo file gets its entry
    // name with a 1-based suffix, and the mono file keeps its plain name.
    EXPECT_EQ(header(*file, "ChannelName[2]"), "Room");
    EXPECT_EQ(header(*file, "ChannelName[1]"), "Close[2]");
    EXPECT_EQ(header(*file, "ChannelName[0]"), "Close[1]");
    // "5,1,1" comes back as "1,5": the duplicate is dropped and the values are sorted.
    EXPECT_EQ(header(*file, "MasterChannels"), "1,5");
    // The non-number "x" is dropped from the list.
    EXPECT_EQ(header(*file, "ClickChannels"), "2");
    ErrorCode rc = 0;
    // Index 3 is past the three channels.
    header(*file, "ChannelName[3]", &rc);
    EXPECT_EQ(rc, Err::InvalidArgument);
    header(*file, "ChannelName[-1]", &rc);
    EXPECT_EQ(rc, Err::NotSupported); // no figure after the bracket
    header(*file, "Channels", &rc);
    EXPECT_EQ(rc, Err::NotSupported);
    // Header values can only be read.
    EXPECT_EQ(file->setHeaderValue("MasterChannels", "1"), Err::NotSupported);
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(header(*file, "ModificationTime")), Qt::TextDate)
                    .isValid());

    // The caller's buffer bounds every answer.
    char small[4] = {'x', 'x', 'x', 'x'};
    // A size of 3 leaves room for two characters and the terminator. Position 3, outside the given
    // size, is untouched.
    EXPECT_EQ(file->getHeaderValue("ChannelName[1]", small, 3), 0);
    EXPECT_STREQ(small, "Cl");
    EXPECT_EQ(small[3], 'x');

    // An empty entry name gives empty names to that file's channels instead of "[2]" suffixes.
    auto unnamed = open(multi(channel(stereo, "") + channel(mono, "Room"), "unnamed.multi"));
    EXPECT_EQ(header(*unnamed, "ChannelName[1]"), "");
}

// The display data of a multi-file are its channel files' own, the delayed
// one shifted by whole display pairs.
TEST_F(MultiFileTest, DisplayDataComeFromTheChannelFiles)
{
    const QString stereo = memory("g.mem", 2, 20000);
    const QString mono = memory("h.mem", 1, 20000);
    // Opened through the factory rather than make_unique so a display file can be asked for it.
    // Pushing it to files makes TearDown release it.
    AudioFile* multiFile = factory().openAudioFile(multi(channel(stereo, "G") + channel(mono, "H", "10")), true, true);
    ASSERT_TRUE(multiFile);
    files.push_back(multiFile);
    DisplayFile* display = factory().displayFile(multiFile);
    ASSERT_TRUE(display);
    EXPECT_TRUE(dynamic_cast<MultiDisplayFile*>(display));
    // The factory hands back a display file that is already open on this multi-file, so opening it
    // again is refused.
    EXPECT_EQ(display->open(multiFile, nullptr, QString(), 0, false), Err::AlreadyOpen);

    auto* multi = static_cast<MultiFile*>(multiFile);
    DisplayFile* stereoDisplay = factory().displayFile(multi->channelFiles()[0].file);
    DisplayFile* monoDisplay = factory().displayFile(multi->channelFiles()[1].file);
    ASSERT_TRUE(stereoDisplay && monoDisplay);

    const int size = 2000;
    // Pre-filled with -7, so a value the read never wrote cannot pass for silence.
    std::vector<std::vector<int16_t>> out(3, std::vector<int16_t>(size, -7));
    int16_t* buffers[3] = {out[0].data(), out[1].data(), out[2].data()};
    std::vector<std::vector<int16_t>> own(2, std::vector<int16_t>(size, -7));
    int16_t* ownBuffers[2] = {own[0].data(), own[1].data()};
    std::vector<int16_t> mine(size, -7);
    int16_t* mineBuffer[1] = {mine.data()};

    const int got = display->readDisplayData(1, 0, 20480, buffers, 0);
    const int stereoGot = stereoDisplay->readDisplayData(1, 0, 20480, ownBuffers, 0);
    ASSERT_GT(stereoGot, 0);
    // The multi-file yields at least as many values as its first channel file, and its channel 0
    // must match that file's own data value for value.
    EXPECT_GE(got, stereoGot);
    for (int i = 0; i < stereoGot; ++i)
        ASSERT_EQ(out[0][size_t(i)], own[0][size_t(i)]) << i;
    // 480 frames of delay: 2 * (480 / 64) = 14 values of silence first.
    const int monoGot = monoDisplay->readDisplayData(1, 0, 20480 - 480, mineBuffer, 0);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(out[2][size_t(i)], 0) << i;
    // After the 14 values of silence, channel 2 is the mono file's own display data.
    for (int i = 0; i < monoGot; ++i)
        ASSERT_EQ(out[2][size_t(14 + i)], mine[size_t(i)]) << i;
}

TEST_F(MultiFileTest, ChannelPathsStayInTheFolderOfTheMultiFile)
{
    const QString stereo = memory("e.mem", 2, 100);
    // A vanished absolute path, a Windows path and a relative name are all
    // looked for in the ".multi" file's folder.
    for (const QString& name : {QString("/vanished/place/e.mem"), QString("C:\\Audio\\e.mem"), QString("e.mem"),
                                QString("./sub/../e.mem")}) {
        // "./sub/../e.mem" reduces to the same name in the folder, so every form finds the stereo
        // file.
        auto file = open(multi(channel(name, "E")));
        EXPECT_EQ(file->Channels(), 2) << name.toStdString();
    }
    // A name climbing out of the folder is refused.
    memory("f.mem", 1, 100);
    // The subfolder must exist before multi() can write "sub/up.multi" into it.
    ASSERT_TRUE(QDir().mkdir(dir.filePath("sub")));
    // "../f.mem" leaves the subfolder, so the open is refused even though f.mem exists one level
    // up.
    open(multi(channel("../f.mem", "F"), "sub/up.multi"), Err::CannotOpen);
    EXPECT_EQ(open(multi(channel("f.mem", "F"), "here.multi"))->Channels(), 1);
}

} // namespace

} // namespace multifile_test
