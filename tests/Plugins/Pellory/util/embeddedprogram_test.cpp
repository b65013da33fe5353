// Programs stored in sample archives: made by the content builder, then
// changed chunk by chunk to show each way a load fails.
#include "EmbeddedProgram.h"
#include "ProgramFileType.h"
#include "UtilTests.h"

#include "File/PathMapping.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

#include <QDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace embeddedprogram_test {

using namespace fixtures;

namespace {

// Byte offset of the "zelp" program chunk in the built archive; SetUp checks the id found there.
constexpr size_t kProgramChunk = 80; // after "fmt " and "zeli"

class EmbeddedPrograms : public SamplerRegistryTest {
protected:
    // Builds a real archive: two ramp WAVs of 1000 and 800 frames, a tab-separated mapping that
    // names both, and the MKBIG_PATH tool run on them to write F/Piano.big.
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        folder.write("in/lo.wav", wav16(rampFrames(1, 1000, 3), 44100));
        folder.write("in/hi.wav", wav16(rampFrames(1, 800, 5), 44100));
        const std::string mapping = "lo.wav\t48\t0\t59\t0\t127\tsustain\nhi.wav\t72\t60\t127\t0\t127\tsustain\n";
        folder.write("map.tsv", Bytes(mapping.begin(), mapping.end()));
        const std::string command =
            std::string(MKBIG_PATH) + " " + folder.file("in") + " " + folder.file("map.tsv") + " " + archive();
        // The output folder is created before the tool runs.
        std::filesystem::create_directories(folder.file("F"));
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The built bytes are kept so each test can rewrite the archive from them.
        built = readFile(archive());
        ASSERT_EQ(std::string(built.begin() + kProgramChunk, built.begin() + kProgramChunk + 4), "zelp");
    }
    void TearDown() override
    {
        // Drops any path mappings a test made before the registry's own teardown.
        clearPathMappings();
        SamplerRegistryTest::TearDown();
    }
    std::string archive() const { return folder.file("F/Piano.big"); }
    QString path() const { return qs(archive()); }
    // The chunk's little-endian size field follows its four-byte id.
    size_t programSize() const { return zel::loadLE32(&built[kProgramChunk + 4]); }
    QByteArray programText() const
    {
        // The chunk body is qCompress output; uncompressing it gives the program text.
        return qUncompress(
            QByteArray(reinterpret_cast<const char*>(&built[kProgramChunk + 8]), int(programSize())));
    }
    // The built archive with another program chunk body (none: the chunk
    // becomes filler). The filler after the chunk absorbs the difference,
    // so every member keeps its offset.
    Bytes withProgram(const std::optional<QByteArray>& body) const
    {
        Bytes out = built;
        if (!body) {
            // Renaming the chunk to JUNK turns it into filler, so the archive holds no program.
            std::copy_n("JUNK", 4, out.begin() + kProgramChunk);
            return out;
        }
        // Chunk bodies are padded to an even size: a body of 301 bytes spans 302.
        const size_t oldSize = programSize(), oldSpan = oldSize + (oldSize & 1);
        const size_t filler = kProgramChunk + 8 + oldSpan;
        // A JUNK filler chunk must follow the program chunk.
        EXPECT_EQ(std::string(built.begin() + long(filler), built.begin() + long(filler) + 4), "JUNK");
        const size_t fillerSize = zel::loadLE32(&built[filler + 4]);
        const size_t newSize = size_t(body->size()), newSpan = newSize + (newSize & 1);
        // The new body must fit in the old body's span plus the filler's body.
        EXPECT_LE(newSpan, oldSpan + fillerSize);
        Bytes b(built.begin(), built.begin() + long(kProgramChunk));
        put(b, cat(text("zelp"), le32(int64_t(newSize)), Bytes(body->begin(), body->end()), Bytes(newSpan - newSize, 0)));
        // The filler grows by as much as the body shrank: an old span of 302, a filler of 100 and
        // a new span of 40 give a filler of 362, and 8 + 40 + 8 + 362 equals 8 + 302 + 8 + 100.
        const size_t newFiller = fillerSize + oldSpan - newSpan;
        put(b, cat(text("JUNK"), le32(int64_t(newFiller)), Bytes(newFiller, 0)));
        // Everything after the old filler is copied unchanged, so every member keeps its offset.
        b.insert(b.end(), built.begin() + long(filler + 8 + fillerSize), built.end());
        EXPECT_EQ(b.size(), built.size());
        return b;
    }
    int cachedArchives(const QString& p)
    {
        // The loader keys archives by lower-cased path.
        return loader->findArchive(p.toLower()) ? 1 : 0;
    }

    Bytes built;
};

TEST_F(EmbeddedPrograms, TheProgramPlaysItsSamplesFromInsideTheArchive)
{
    ASSERT_EQ(getFileType(path()), "ZelProgram");
    ref_ptr<QeltProgramDoc> program = loadEmbeddedProgram(path());
    ASSERT_TRUE(program);
    // Loading leaves no sample-file load open.
    EXPECT_TRUE(sampleFileLoadIsFree());
    ASSERT_EQ(program->Cells().size(), 2u);
    const struct {
        const char* member;
        int32_t frames;
    } expected[] = {{"hi.wav", 800}, {"lo.wav", 1000}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].member);
        const ref_ptr<SegmentDoc>& segment = program->Cells()[i]->Segment();
        ASSERT_TRUE(segment);
        ASSERT_EQ(segment->RegionCount(), 1);
        AudioFile* file = segment->Region(0)->file;
        ASSERT_NE(file, nullptr);
        // Compressed members answer under their stored name.
        EXPECT_TRUE(QString::fromUtf8(file->name).startsWith(path() + "/" + QString(expected[i].member).chopped(3)))
            << file->name.constData();
        // The frame counts match the WAVs written in SetUp.
        EXPECT_EQ(file->Length(), expected[i].frames);
    }
    // The archive stays cached for streaming, and a second load replaces it.
    ref_ptr<ZelFile> first = loader->findArchive(path().toLower());
    ASSERT_TRUE(first);
    EXPECT_EQ(loader->archiveCount(), 1);
    // A second load puts a new ZelFile in the first one's place, and still only one archive is
    // held.
    ref_ptr<QeltProgramDoc> again = loadEmbeddedProgram(path());
    ASSERT_TRUE(again);
    ref_ptr<ZelFile> second = loader->findArchive(path().toLower());
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(loader->archiveCount(), 1);
}

TEST_F(EmbeddedPrograms, ThePrefixesNameTheArchivesFolderAndTheArchive)
{
    const QString before = QDir::currentPath();
    // readEmbeddedProgramXml gets a relative path, which resolves against the current folder; the
    // folder is restored right after.
    QDir::setCurrent(qs(folder.path()));
    const QByteArray text = readEmbeddedProgramXml("F/Piano.big");
    QDir::setCurrent(before);
    ASSERT_FALSE(text.isEmpty());
    {
        // A successful read leaves a sample-file load open; the lock adopts it and ends it at the
        // end of this scope, which the check after the scope confirms.
        SampleFileLoadLock load(std::adopt_lock);
        EXPECT_TRUE(text.contains("<QeltProgram"));
        const QString f = QDir(qs(folder.file("F"))).absolutePath();
        // @prgpath@ maps to the archive's folder, and @prg@ maps to the archive itself as a
        // folder.
        EXPECT_EQ(mapFilePath("@prgpath@/x.wav"), f + "/x.wav");
        EXPECT_EQ(mapFilePath("@prg@/lo.wav"), f + "/Piano.big/lo.wav");
        // A step out of the archive is not mapped.
        EXPECT_EQ(mapFilePath("@prg@/../x.wav"), "@prg@/../x.wav");
    }
    EXPECT_TRUE(sampleFileLoadIsFree());
}

TEST_F(EmbeddedPrograms, FolderPathsBecomeAbsoluteWithOneFinalSlash)
{
    const QString cwd = QDir::currentPath();
    // Relative paths are resolved against the current folder, backslashes become slashes, and
    // exactly one trailing slash is kept.
    EXPECT_EQ(normalizeFolderPath("/x/y"), "/x/y/");
    EXPECT_EQ(normalizeFolderPath("/x/y/"), "/x/y/");
    EXPECT_EQ(normalizeFolderPath("a\\b"), cwd + "/a/b/");
}

TEST_F(EmbeddedPrograms, AFailedLoadGivesNoProgramAndLeavesNoLoadOpen)
{
    // Compressed, so it uncompresses, but the text is not XML.
    const QByteArray unparsable = qCompress("this is no XML <<< at all");
    struct Case {
        const char* what;
        Bytes bytes;
        bool cachedAfter; // a program text that does not parse keeps the new archive
    };
    const Case cases[] = {
        {"no program chunk", withProgram(std::nullopt), false},
        {"a compressed empty text", withProgram(qCompress(QByteArray())), false},
        {"a body that does not uncompress", withProgram(QByteArray("\0\0\0\x20garbage", 11)), false},
        {"a text claimed to be 2 GiB", withProgram(QByteArray("\x7f\xff\xff\xf0", 4) + qCompress("x").mid(4)), false},
        {"not an archive", text("no chunks here, only some words of text"), false},
        {"a program text that does not parse", withProgram(unparsable), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good load first: its archive leaves the cache all the same.
        folder.write("F/Piano.big", built);
        ASSERT_TRUE(loadEmbeddedProgram(path()));
        ASSERT_EQ(cachedArchives(path()), 1);
        folder.write("F/Piano.big", c.bytes);
        EXPECT_FALSE(loadEmbeddedProgram(path()));
        EXPECT_TRUE(sampleFileLoadIsFree());
        EXPECT_EQ(cachedArchives(path()), c.cachedAfter ? 1 : 0);
        // Only the unparsable text can still be read as XML; that read leaves a sample-file load
        // open, which is ended just below.
        EXPECT_TRUE(readEmbeddedProgramXml(path()).isNull() || c.cachedAfter);
        if (c.cachedAfter)
            endSampleFileLoad();
    }
    // A path with no file behind it fails the same way.
    EXPECT_FALSE(loadEmbeddedProgram(qs(folder.file("F/none.big"))));
    EXPECT_TRUE(sampleFileLoadIsFree());
}

TEST_F(EmbeddedPrograms, AReferenceOutOfTheArchiveOpensNoFileBesideIt)
{
    QByteArray program = programText();
    ASSERT_TRUE(program.contains("@prg@/lo.wav"));
    // The reference now steps out of the archive.
    program.replace("@prg@/lo.wav", "@prg@/../x.wav");
    folder.write("F/Piano.big", withProgram(qCompress(program)));
    const Bytes stray = wav16(rampFrames(1, 10, 1), 44100);
    // Stray files wait at each place the step might resolve to: beside the archive, in the temp
    // folder and under a folder literally named @prg@.
    folder.write("F/x.wav", stray);
    folder.write("x.wav", stray);
    folder.write("@prg@/x.wav", stray);

    const QString before = QDir::currentPath();
    // With the temp folder current, relative paths would reach the strays.
    QDir::setCurrent(qs(folder.path()));
    ref_ptr<QeltProgramDoc> loaded = loadEmbeddedProgram(path());
    QDir::setCurrent(before);
    // The cell whose sample cannot be found fails the program's parse.
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(sampleFileLoadIsFree());
    for (const char* name : {"F/x.wav", "x.wav", "@prg@/x.wav"}) {
        // None of the strays was registered as a sample file.
        EXPECT_EQ(registered(qs(folder.file(name))), nullptr) << name;
    }
}

} // namespace

} // namespace embeddedprogram_test
