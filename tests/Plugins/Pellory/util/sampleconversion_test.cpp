// Sample and loop files made into plain sample files and programs; loops
// in the test format of our REX library stand-in.
#include "RexProgram.h"
#include "SampleConversion.h"
#include "UtilTests.h"

#include "File/AudioFactory.h"
#include "File/ErrorCode.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "q2RexLibrary.h"
#include "zelByteOrder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace sampleconversion_test {

using namespace fixtures;

namespace {


// A stand-in loop at 44.1 kHz, one beat per slice.
Bytes standInLoop(int channels, const std::vector<int32_t>& sliceFrames)
{
    // Covers turning audio files, raw bytes and loop files into sample files in the project
    // folder, and turning loops into programs with one cell per slice. standInLoop writes a loop
    // in the ZRXL test format that the loop library reads from the folder the Conversion fixture
    // sets. The fixture also swaps in a temporary project folder and restores the previous one
    // afterwards, and ShortWriteFile lets a test force a short write. Each test checks the
    // returned error code, the target's frames and format, and that failures leave no target file.
    zel::ByteWriter w;
    w.text("ZRXL");
    // Header words follow the ZRXL tag little-endian: the channel count first, 44100 as the rate,
    // later the slice count. After the header each slice adds a position growing by 15360 per
    // slice and its frame count.
    for (int32_t v : {channels, 44100, 120000, 120000, 4, 4, 16, int32_t(sliceFrames.size()), 1, 1, -1, 0, 0})
        w.le32(uint32_t(v));
    for (size_t i = 0; i < sliceFrames.size(); ++i) {
        w.le32(uint32_t(15360 * i));
        w.le32(uint32_t(sliceFrames[i]));
    }
    return w.bytes();
}

// Writes one frame fewer than asked, after creating its disk file.
class ShortWriteFile : public AudioFile {
public:
    using AudioFile::AudioFile;
    int32_t read(int32_t, int32_t, float* const*, int32_t) override { return 0; }
    // Reports one frame fewer than it was given, with zero staying zero, which the converter must
    // treat as a failed write.
    int32_t write(int32_t, int32_t count, float* const*, int32_t) override { return count > 0 ? count - 1 : 0; }
    ErrorCode _openExisting(bool) override { return Err::CannotOpen; }
    ErrorCode _create(const AudioFormat& f) override
    {
        format = f;
        QFile file(QString::fromUtf8(name));
        // The file exists on disk once created, so the test can see whether the converter deletes
        // it.
        return file.open(QIODevice::WriteOnly) ? 0 : Err::CannotCreate;
    }
    ErrorCode close() override { return 0; }
    static AudioFile* make(const QByteArray& name) { return new ShortWriteFile(name); }
};

class Conversion : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        // Loops are loaded through this folder, so every test here reads its loop files with the
        // library found there.
        Zel::Q2::RexLibrary::setFolder(std::string(ZEL_REX_STANDIN_FOLDER) + "/current");
        std::filesystem::create_directories(folder.file("proj"));
        // FileContext is one shared instance, so the old project folder is kept here and restored
        // in TearDown, leaving other tests unaffected.
        _previousProject = FileContext::instance().projectFolder;
        FileContext::instance().projectFolder = project();
    }
    void TearDown() override
    {
        FileContext::instance().projectFolder = _previousProject;
        SamplerRegistryTest::TearDown();
    }
    QString project() const { return qs(folder.file("proj")); }
    QString inProject(const char* name) const { return project() + "/" + name; }
    bool exists(const QString& path) const { return QFile::exists(path); }

private:
    QString _previousProject;
};

TEST_F(Conversion, TargetsAreNamedAfterTheSourceAndNeverReplaceAFile)
{
    EXPECT_EQ(conversionTargetPath("/elsewhere/take.aif"), inProject("take.wav"));
    folder.write("proj/take.wav", {});
    // An existing target is never overwritten: the name gets [1], then [2], counting up to the
    // first free name.
    EXPECT_EQ(conversionTargetPath("/elsewhere/take.aif"), inProject("take[1].wav"));
    folder.write("proj/take[1].wav", {});
    EXPECT_EQ(conversionTargetPath("/elsewhere/take.aif"), inProject("take[2].wav"));
    // Only the last extension is replaced and a bracket already in the source name is kept, so
    // take[1].multi.xml becomes take[1].multi.wav.
    EXPECT_EQ(conversionTargetPath("/elsewhere/take[1].multi.xml"), inProject("take[1].multi.wav"));
    // Without a project folder: the working folder.
    FileContext::instance().projectFolder.clear();
    EXPECT_EQ(conversionTargetPath("/elsewhere/x.rx2"), QDir::currentPath() + "/x.wav");
}

TEST_F(Conversion, AudioFilesCopyFrameForFrameAtTheirOwnRate)
{
    // More than one 32768-frame block; big-endian 16-bit AIFF.
    const Frames frames = rampFrames(2, 40000, 7);
    // 40000 frames are one full 32768-frame block plus 7232 more, so the copy has to carry on past
    // a block boundary.
    Bytes data;
    // Frames are interleaved: for each frame, each channel's sample follows as big-endian 16 bits.
    for (size_t i = 0; i < frames[0].size(); ++i)
        for (const auto& c : frames)
            put(data, be16(c[i]));
    const QString source = qs(folder.write("take.aif", form("AIFF", {{"COMM", comm(2, 40000, 16, 44100.0)},
                                                                      {"SSND", ssnd(data)}})));
    const QString target = conversionTargetPath(source);
    ASSERT_EQ(convertToSampleFile(source, target), 0);
    AudioFileRef out(registry().openAudioFile(target, true, true));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->SampleRate(), 44100);
    EXPECT_EQ(out->Channels(), 2);
    // The target is written as a wave file whatever the source format is.
    EXPECT_EQ(out->Format().formatName, "Linear Wave");
    EXPECT_EQ(readBack(*out.get(), 0, out->Length(), 16), frames);
}

TEST_F(Conversion, FailuresLeaveNoTargetBehind)
{
    const QString wave = qs(folder.write("w.wav", wav16(rampFrames(1, 100, 3))));
    const QString notAudio = qs(folder.write("notes.txt", text("neither audio nor a loop, just text")));
    const QString badLoop = qs(folder.write("bad.RX2", text("not a loop either")));
    struct Case {
        const char* what;
        QString source;
        QString target;
        int rc;
    };
    // A missing source reports FormatMismatch, the same as unreadable data rather than a read
    // error, while a missing target folder reports CannotCreate.
    const Case cases[] = {
        {"not audio", notAudio, inProject("notes.wav"), Err::FormatMismatch},
        {"a loop that does not load", badLoop, inProject("bad.wav"), Err::FormatMismatch},
        {"missing source", qs(folder.file("none.wav")), inProject("none.wav"), Err::FormatMismatch},
        {"target folder missing", wave, qs(folder.file("nowhere/w.wav")), Err::CannotCreate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convertToSampleFile(c.source, c.target), c.rc);
        EXPECT_FALSE(exists(c.target));
    }

    // A target that takes fewer frames than read is removed.
    AudioFormat& defaults = FileContext::instance().defaultFormat();
    const AudioFormat saved = defaults;
    // With this creator the converter's target becomes a ShortWriteFile, whose write loses a
    // frame. The saved defaults are put back before the check, so later tests get the normal
    // creator.
    defaults.creator = &ShortWriteFile::make;
    defaults.extension = ".wav";
    EXPECT_EQ(convertToSampleFile(wave, inProject("short.wav")), Err::CannotWrite);
    defaults = saved;
    EXPECT_FALSE(exists(inProject("short.wav")));
}

TEST_F(Conversion, RawDataBecomesAnAiffFile)
{
    Bytes raw(40);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i * 7);
    const QString source = qs(folder.write("raw.bin", raw));
    ASSERT_EQ(writeAiffFromRawData(source, inProject("raw.aif"), 16, 2), 0);
    // The FORM size of 86 is 4 for AIFF, 8 + 18 for COMM and 8 + 48 for SSND, where 48 is two zero
    // words plus the 40 data bytes. Those 40 bytes at 2 channels of 2 bytes are 10 frames.
    const Bytes expected = cat(text("FORM"), be32(86), text("AIFFCOMM"), be32(18), be16(2), be32(10), be16(16),
                               Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, text("SSND"), be32(48), be32(0),
                               be32(0), raw);
    EXPECT_EQ(readFile(inProject("raw.aif").toStdString()), expected);
    AudioFileRef aiff(registry().openAudioFile(inProject("raw.aif"), true, true));
    ASSERT_TRUE(aiff);
    EXPECT_EQ(aiff->Length(), 10);

    // 24 bits in 3 bytes: 45 bytes of 3 channels are 5 frames.
    const QString odd = qs(folder.write("odd.bin", Bytes(45, 1)));
    ASSERT_EQ(writeAiffFromRawData(odd, inProject("odd.aif"), 24, 3), 0);
    // Byte 22 holds the COMM frame count, after 12 bytes of FORM header, 8 of COMM header and 2 of
    // channel count; 45 / (3 × 3) = 5.
    EXPECT_EQ(zel::loadBE32(&readFile(inProject("odd.aif").toStdString())[22]), 5u);

    const QString tooShort = qs(folder.write("short.bin", Bytes(31, 0)));
    // A 31-byte source is refused as too short while the 40-byte one above converts. Zero channels
    // or zero bits are rejected as arguments, and no case leaves a file.
    const struct {
        const char* what;
        QString source;
        int bits, channels, rc;
    } failures[] = {
        {"missing source", qs(folder.file("none.bin")), 16, 2, Err::ReadFailed},
        {"31 bytes", tooShort, 16, 2, Err::SourceTooShort},
        {"no channels", source, 16, 0, Err::InvalidArgument},
        {"no bits", source, 0, 2, Err::InvalidArgument},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(writeAiffFromRawData(f.source, inProject("fail.aif"), f.bits, f.channels), f.rc);
        EXPECT_FALSE(exists(inProject("fail.aif")));
    }
    EXPECT_EQ(writeAiffFromRawData(source, qs(folder.file("nowhere/x.aif")), 16, 2), Err::CannotCreate);
}

TEST_F(Conversion, ALoopBecomesOneCellPerSliceOnItsOwnKey)
{
    // Slices of 1000, 1500, 1500 and 2000 frames start at 0, 1000, 2500 and 4000 and total 6000
    // frames in the converted file.
    const QString loop = qs(folder.write("in/Loop.rx2", standInLoop(2, {1000, 1500, 1500, 2000})));
    ref_ptr<QeltProgramDoc> program = createProgramFromRexFile(loop);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->Name(), "Loop");
    ASSERT_EQ(program->Cells().size(), 4u);
    const struct {
        int32_t first, length;
    } slices[] = {{0, 998}, {1000, 1498}, {2500, 1498}, {4000, 2000}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const CellDoc& cell = *program->Cells()[size_t(i)];
        ASSERT_GE(cell.Ranges().size(), 2u);
        // Slice i sits alone on key 24 + i, and its second range is the full velocity span 0..127.
        EXPECT_EQ(cell.Ranges()[0].min, 24 + i);
        EXPECT_EQ(cell.Ranges()[0].max, 24 + i);
        EXPECT_EQ(cell.Ranges()[1].min, 0);
        EXPECT_EQ(cell.Ranges()[1].max, 127);
        EXPECT_EQ(cell.param(CellDoc::eCellLoopMode), 0.0f);
        EXPECT_EQ(cell.param(CellDoc::eCellDetune), 0.5f);
        EXPECT_EQ(cell.param(77), 1.0f);
        const ref_ptr<SegmentDoc>& s = cell.Segment();
        ASSERT_TRUE(s);
        // Titles number the slices from 1 with two digits after the loop name.
        EXPECT_EQ(s->ClipDoc::Title(), QString("Loop 0%1").arg(i + 1));
        EXPECT_EQ(s->Tags()->baseKey, 24 + i);
        EXPECT_EQ(s->Length(), slices[i].length);
        ASSERT_EQ(s->RegionCount(), 1);
        EXPECT_EQ(s->Region(0)->Firstsample, slices[i].first);
        // Every slice's region points into the one converted file rather than into a file per
        // slice.
        EXPECT_EQ(QString::fromUtf8(s->Region(0)->file->name), inProject("Loop.wav"));
    }
    // The converted file: the loop's frames, slice j at (j + 1) / 100 left
    // and its negation right.
    AudioFileRef file(registry().openAudioFile(inProject("Loop.wav"), true, true));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Length(), 6000);
    EXPECT_EQ(file->Channels(), 2);
    EXPECT_EQ(file->SampleRate(), 44100);
    std::vector<float> left(1), right(1);
    float* channels[] = {left.data(), right.data()};
    // Frame 2600 lies in the third slice (2500..3999), so j = 2, giving (2 + 1) / 100 = 0.03 on
    // the left and -0.03 on the right.
    ASSERT_EQ(file->read(2600, 1, channels, 0), 1);
    EXPECT_FLOAT_EQ(left[0], 0.03f);
    EXPECT_FLOAT_EQ(right[0], -0.03f);
}

TEST_F(Conversion, AMonoLoopConvertsToOneChannel)
{
    const QString loop = qs(folder.write("in/mono.rex", standInLoop(1, {300, 200})));
    ASSERT_EQ(convertToSampleFile(loop, inProject("mono.wav")), 0);
    AudioFileRef file(registry().openAudioFile(inProject("mono.wav"), true, true));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Channels(), 1);
    // The mono file's length is the sum of its slices, 300 + 200 = 500.
    EXPECT_EQ(file->Length(), 500);
}

TEST_F(Conversion, NinetyTwoSlicesFitTheKeysAndNinetyThreeDoNot)
{
    const QString fits = qs(folder.write("in/fits.rx2", standInLoop(1, std::vector<int32_t>(92, 50))));
    ref_ptr<QeltProgramDoc> program = createProgramFromRexFile(fits);
    ASSERT_TRUE(program);
    // 92 slices take keys 24 through 24 + 91 = 115. A 93rd slice would need key 116, so that loop
    // is refused and leaves no converted file.
    ASSERT_EQ(program->Cells().size(), 92u);
    EXPECT_EQ(program->Cells().front()->Ranges()[0].min, 24);
    EXPECT_EQ(program->Cells().back()->Ranges()[0].max, 115);

    const QString tooMany = qs(folder.write("in/many.rx2", standInLoop(1, std::vector<int32_t>(93, 50))));
    EXPECT_FALSE(createProgramFromRexFile(tooMany));
    EXPECT_FALSE(exists(inProject("many.wav")));
    EXPECT_FALSE(createProgramFromRexFile(qs(folder.write("in/bad.rx2", text("no loop")))));
}

} // namespace

} // namespace sampleconversion_test
