/*
 * Tests how the sampler finds and opens sample files: the registry opens a file once however its
 * path is spelled, decides by suffix whether a file is a sample file, and resolves stored paths
 * against the content folder or inside bundle archives. Resolving runs inside a load bracket, held
 * by SampleFileLoadLock or by beginSampleFileLoad and endSampleFileLoad. The bracket is recursive
 * on one thread, shuts out other threads, and scopes a memory of folders found to hold no
 * container. The last test checks how getFileType decides a file's type from its first bytes and
 * its name.
 */
#include "ArchiveTests.h"
#include "OldQ2File.h"
#include "PathMapping.h"
#include "ProgramFileType.h"
#include "SampleFileTests.h"

#include <QDir>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace samplerfiles_test {

using namespace fixtures;

namespace {

class SamplerFiles : public SamplerRegistryTest {
protected:
    // Sets the content folder on the shared FileContext instance, which resolveSampleInContent
    // then searches.
    void setContent(const std::string& folderPath) { FileContext::instance().setContentPath(q(folderPath)); }
};

TEST_F(SamplerFiles, BackslashAndSlashSpellingsOpenOneRegisteredFile)
{
    const Bytes wav = wav16(rampFrames(1, 50, 3));
    const std::string p = folder.write("Piano/c4.wav", wav);
    QString backslashed = q(p);
    backslashed.replace('/', '\\');
    // Opening the same file by forward-slash, backslash and relative spellings returns one
    // registered object whose use count rises with each open.
    AudioFile* a = registry().openAudioFile(q(p), true, true);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(dynamic_cast<OldQ2File*>(a), nullptr);
    AudioFile* b = registry().openAudioFile(backslashed, true, true);
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->useCount(), 2);

    // Relative to the current folder.
    const QString before = QDir::currentPath();
    // The current folder is restored right after the open and before any assertion, so later tests
    // never see it changed.
    QDir::setCurrent(q(folder.path()));
    AudioFile* relative = registry().openAudioFile("Piano/c4.wav", true, true);
    QDir::setCurrent(before);
    EXPECT_EQ(relative, a);

    // A missing file returns null and leaves nothing registered under its name.
    EXPECT_EQ(registry().openAudioFile(q(folder.file("Piano/none.wav")), true, true), nullptr);
    EXPECT_EQ(registered(q(folder.file("Piano/none.wav"))), nullptr);
    // Three opens succeeded, so three releases are needed.
    for (int i = 0; i < 3; ++i)
        registry().releaseAudioFile(a);
}

TEST_F(SamplerFiles, TheSuffixChoosesBetweenTheLibrarysKindsAndSampleFiles)
{
    const Bytes wav = wav16(rampFrames(2, 40, 3));
    // The CAF data chunk starts with four zero bytes ahead of the samples, so 80 bytes of mono
    // 16-bit data make the 40 frames checked below.
    const std::string caf = folder.write(
        "x.caf", fixtures::caf({{"desc", cafDesc(44100.0, "lpcm", 0, 1, 16)}, {"data", cat(be32(0), Bytes(80, 1))}}));
    AudioFile* c = registry().openAudioFile(q(caf), true, true);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(dynamic_cast<OldQ2File*>(c), nullptr);
    EXPECT_EQ(c->Length(), 40);
    registry().releaseAudioFile(c);
    // Memory, algorithmic and multi-channel files are the library's: a WAV
    // under such a name is not opened as a sample file.
    for (const char* name : {"y.MEM", "y.multi", "y.alg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(registry().openAudioFile(q(folder.write(name, wav)), true, true), nullptr);
    }
}

TEST_F(SamplerFiles, TheInstalledHooksMakeTheRegistryTheSamplers)
{
    const FileResolver resolverBefore = fileResolverHook();
    // Installing the hooks must swap in the sampler's factory, resolver and archive member lookup;
    // the previous resolver is saved and put back at the end.
    installSamplerFileHooks();
    ASSERT_TRUE(registerSamplerLibraryTypes());
    EXPECT_NE(dynamic_cast<SamplerAudioFactory*>(&registry()), nullptr);
    EXPECT_EQ(fileResolverHook(), &resolveContainerSamplePath);
    // setArchiveMemberLookup returns the lookup it replaces, so null is set briefly to read the
    // installed lookup, which is then restored.
    const auto lookup = AudioFactory::setArchiveMemberLookup(nullptr);
    EXPECT_EQ(lookup, &openArchiveMember);
    AudioFactory::setArchiveMemberLookup(lookup);
    EXPECT_TRUE(registry().findFormat("Linear Wave").has_value());
    setFileResolverHook(resolverBefore);
}

TEST_F(SamplerFiles, AStoredPathOfAnotherComputerIsFoundUnderTheContentFolder)
{
    folder.write("content/Samples/Piano/c4.wav", wav16(rampFrames(1, 10, 1)));
    folder.write("content/Strings/a3.aif", Bytes(40, 0));
    setContent(folder.file("content"));
    const std::string content = folder.file("content/");
    struct Case {
        const char* stored;
        std::string found;
    };
    // Stored paths from another machine match by their trailing folders and name under the content
    // folder; a stored .aif may be found as .wav, and c5 exists nowhere, so it gives an empty
    // result.
    const Case cases[] = {
        {"D:/Old/Samples/Piano/c4.aif", content + "Samples/Piano/c4.wav"},
        {"D:/Old/Samples/Piano/c4.wav", content + "Samples/Piano/c4.wav"},
        {"D:\\Lib/Strings/a3.aif", content + "Strings/a3.aif"},
        {"D:/Old/Samples/Piano/c5.aif", ""},
    };
    SampleFileLoadLock load;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Backslashes are turned into slashes before the call.
        EXPECT_EQ(resolveSampleInContent(QString(c.stored).replace('\\', '/')), q(c.found));
    }
}

TEST_F(SamplerFiles, StoredFoldersNeverClimbOutOfTheContentFolder)
{
    folder.write("secret/c4.wav", wav16(rampFrames(1, 10, 1)));
    folder.write("content/inside/c4.wav", wav16(rampFrames(1, 10, 1)));
    const std::string content = folder.file("content/");
    SampleFileLoadLock load;
    // The .. steps in the first path climb above the content folder, so it resolves to nothing
    // even though secret/c4.wav exists; the second path stays inside and is found.
    EXPECT_EQ(findSampleInFolderTree("D:/a/../../secret/c4.wav", q(content)), QString());
    EXPECT_EQ(findSampleInFolderTree("D:/a/../inside/c4.wav", q(content)), q(content + "inside/c4.wav"));
}

TEST_F(SamplerFiles, ASampleBelowABundleFileResolvesInsideItAndTheNextReusesTheArchive)
{
    const Frames c4 = rampFrames(2, 300, 11);
    const Frames d4 = rampFrames(1, 200, 7);
    const std::string bundle = folder.write(
        "Lib/Bundle", archiveBytes({{"Samples/c4.wav", wav16(c4), ""}, {"Samples/d4.wav", wav16(d4), ""}}, {0x04}));
    ASSERT_EQ(getFileType(q(bundle)), "ZelSamples");
    SampleFileLoadLock load;
    const QString c = resolveContainerSamplePath(q(bundle + "/Samples/c4.wav"));
    EXPECT_EQ(c, q(bundle + "/Samples/c4.wav"));
    // Resolving a path below the bundle opens the bundle as one archive, kept under its
    // lower-cased path.
    EXPECT_EQ(loader->archiveCount(), 1);
    ref_ptr<ZelFile> archive = loader->findArchive(q(bundle).toLower());
    ASSERT_TRUE(archive);
    // A second sample of the same bundle reuses that archive, so the count stays 1, and the stored
    // .aif suffix resolves to the member's .wav.
    const QString d = resolveContainerSamplePath(q(bundle + "/Samples/d4.aif"));
    EXPECT_EQ(d, q(bundle + "/Samples/d4.wav")) << "the suffix becomes .wav";
    EXPECT_EQ(loader->archiveCount(), 1);
    EXPECT_EQ(loader->findArchive(q(bundle).toLower()), archive);
    AudioFile* file = registry().openAudioFile(c, true, true);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readBack(*file, 0, 300, 16), c4);
    registry().releaseAudioFile(file);

    // A plain folder is no container.
    folder.write("Plain/x.txt", text("not audio"));
    // A path through a regular file or through a missing folder resolves to nothing and opens no
    // archive.
    EXPECT_EQ(resolveContainerSamplePath(q(folder.file("Plain/x.txt/c4.wav"))), QString());
    EXPECT_EQ(resolveContainerSamplePath(q(folder.file("Nowhere/c4.wav"))), QString());
    EXPECT_EQ(loader->archiveCount(), 1);
}

TEST_F(SamplerFiles, AFolderInNoContainerIsNotSearchedAgainUntilTheNextLoad)
{
    const std::string sample = folder.file("Lib/Later/Samples/c4.wav");
    beginSampleFileLoad();
    // Within one load bracket the miss on Lib/Later is remembered, so the bundle written
    // afterwards is not seen until this bracket ends and a new one starts.
    EXPECT_EQ(resolveContainerSamplePath(q(sample)), QString());
    folder.write("Lib/Later", archiveBytes({{"Samples/c4.wav", wav16(rampFrames(1, 30, 2)), ""}}, {0x04}));
    EXPECT_EQ(resolveContainerSamplePath(q(sample)), QString()) << "the miss is remembered";
    endSampleFileLoad();
    SampleFileLoadLock load;
    EXPECT_EQ(resolveContainerSamplePath(q(sample)), q(sample));
}

TEST_F(SamplerFiles, TheLoadBracketIsRecursiveAndExcludesOtherThreads)
{
    beginSampleFileLoad();
    beginSampleFileLoad();
    std::atomic<bool> entered{false};
    // The other thread blocks on the lock while this thread holds it twice, and gets in only after
    // the second endSampleFileLoad; the 20 ms waits give it time to enter early if it could.
    auto other = std::async(std::launch::async, [&] {
        SampleFileLoadLock load;
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    endSampleFileLoad();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    endSampleFileLoad();
    other.wait();
    EXPECT_TRUE(entered.load());
}

TEST(ProgramFileType, TheHeadDecidesTheType)
{
    TempFolder folder;
    // Builds a 64-byte head: a RIFF with a fmt chunk and a zeli chunk whose fourth byte is the
    // flags value under test.
    auto zelHead = [](uint8_t flags) {
        Bytes b = riff({{"fmt ", fmt(1, 2, 48000, 16)}, {"zeli", Bytes{1, 0, 1, flags, 0, 0, 0, 0}}});
        b.resize(64, 0);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        QByteArray type;
    };
    // Nonzero flags select the Zel kind whatever the name, while with flags 0 the name decides
    // between Wave and Giga; the two .nki cases differ only in their four leading bytes.
    const Case cases[] = {
        {"p.big", zelHead(0x05), "ZelProgram"},
        {"s.big", zelHead(0x04), "ZelSamples"},
        {"patch", zelHead(0x41), "ZelPatch"},
        {"part", zelHead(0x21), "ZelPart"},
        {"w.wav", zelHead(0x00), "Wave"},
        {"w.gig", zelHead(0x00), "Giga"},
        {"a.aif", form("AIFF", {{"COMM", comm(1, 0, 16, 44100.0)}, {"SSND", ssnd(Bytes(20, 0))}}), "AIFF"},
        {"k.nki", cat(Bytes{0x12, 0x90, 0xA8, 0x7F}, Bytes(40, 0)), "Kontakt2"},
        {"k1.nki", cat(Bytes{0x5E, 0xE5, 0x6E, 0xB3}, Bytes(40, 0)), "Kontakt1"},
        {"p.xml", text("<?xml version=\"1.0\"?>\n<QeltProgram version=\"1\"><Cell/></QeltProgram>\n"), "QeltProgram"},
        {"t.txt", text("plain words that are not markup at all, long enough"), ""},
        {"short", Bytes(31, 'x'), QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray type = getFileType(QString::fromStdString(folder.write(c.name, c.bytes)));
        EXPECT_EQ(type, c.type);
        // isNull separates the empty but non-null type given for unrecognised text from the null
        // type given for the 31-byte file and for a missing file.
        EXPECT_EQ(type.isNull(), c.type.isNull());
    }
    EXPECT_TRUE(getFileType(QString::fromStdString(folder.file("missing"))).isNull());
}

} // namespace

} // namespace samplerfiles_test
