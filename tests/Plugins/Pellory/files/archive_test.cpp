/*
 * Tests for reading members out of sample archives. The fixture builds reference frames and one
 * compressed member file, and each test writes archive bytes into a temporary folder. A member is
 * opened either through the registry, using a path under the archive, or through ZelFile::open and
 * openSample. The tests check that members decode to the frames written, that use counts and the
 * loader's archive cache release a member only after every asker has given it back, and how asked
 * names map to index names. They also check that damaged or mutated archives fail without leaving
 * registrations behind.
 */
#include "ArchiveTests.h"
#include "CompressedFile.h"
#include "OldQ2File.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

namespace archive_test {

using namespace fixtures;

namespace {

class Archive : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs before the folder is used to write c4.q2ca. c4 is two channels of
        // 5000 16-bit frames and d4 is one channel of 700 frames; every read-back below is
        // compared with these.
        SamplerRegistryTest::SetUp();
        c4 = mixedFrames(2, 5000, 16, 4);
        d4 = rampFrames(1, 700, 37);
        // The compressed bytes are kept so the same member can be embedded more than once, as
        // writeBig does under c4.q2ca and E4.Q2CA.
        c4File = writeCompressed(folder.file("c4.q2ca"), 16, c4);
    }
    std::string bigPath() { return folder.file("Brevando.big"); }
    // Each entry is a stored file name, its bytes and its index name. c4 and E4 share the
    // compressed bytes under index names "c4" and "e4", and d4 is a WAV indexed by the foldered
    // name "piano/d4.wav".
    std::string writeBig(const ArchiveOptions& o = {})
    {
        return folder.write("Brevando.big", archiveBytes({{"c4.q2ca", c4File, "c4"},
                                                          {"d4.wav", wav16(d4), "piano/d4.wav"},
                                                          {"E4.Q2CA", c4File, "e4"}},
                                                         o));
    }

    Frames c4, d4;
    Bytes c4File;
};

TEST_F(Archive, AMemberOpensThroughTheRegistryOnceForEveryAsker)
{
    writeBig();
    const QString asked = q(bigPath() + "/c4.wav");
    // "c4.wav" is not a stored name. It is found through the index name "c4", yet the file is
    // named after the stored member path.
    AudioFile* first = registry().openAudioFile(asked, true, true);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<CompressedFile*>(first), nullptr);
    EXPECT_EQ(first->Name(), QByteArray::fromStdString(bigPath() + "/c4.q2ca")) << "member paths keep their case";
    EXPECT_EQ(readBack(*first, 0, 5000, 16), c4);
    AudioFile* second = registry().openAudioFile(asked, true, true);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->useCount(), 3) << "two askers and the archive";
    ASSERT_EQ(loader->archiveCount(), 1);

    // In another letter case the cached archive answers.
    ref_ptr<ZelFile> upper = ZelFile::open(q(bigPath()).toUpper());
    // Opening by the upper-case path and looking up the cache by the lower-case path return the
    // same ZelFile, so archive paths are matched without regard to case.
    ref_ptr<ZelFile> cached = loader->findArchive(q(bigPath()).toLower());
    EXPECT_EQ(upper, cached);
    EXPECT_EQ(upper->refCount(), 3) << "two callers and the cache";
    EXPECT_EQ(upper->openedSamples(), std::vector<AudioFile*>{first});
    upper.reset();
    cached.reset();

    // The sweep drops an archive only once none of its members has an asker. Here the count stays
    // at 1 until both registry opens are released, then reaches 0 and the member is unregistered.
    loader->releaseUnusedArchives();
    EXPECT_EQ(loader->archiveCount(), 1) << "callers still hold its member";
    registry().releaseAudioFile(first);
    loader->releaseUnusedArchives();
    EXPECT_EQ(loader->archiveCount(), 1);
    registry().releaseAudioFile(second);
    loader->releaseUnusedArchives();
    EXPECT_EQ(loader->archiveCount(), 0);
    EXPECT_EQ(registered(q(bigPath() + "/c4.q2ca")), nullptr) << "the archive gave its use back";
}

// The cut key starts after the last "/" and is as long as the position of the last "." in the
// whole asked name, compared without case. For "piano/c4.wav" the last "." is at 8, so up to 8
// characters after "/" give "c4.wav", which does not match an index name of "c4".
TEST_F(Archive, MembersAreLookedUpByTheCutKeyThenByTheWholeName)
{
    struct Case {
        const char* indexName;
        const char* asked;
        bool found;
    };
    const Case cases[] = {
        {"c4", "c4.wav", true},
        {"c4", "C4.WAV", true},
        {"c4.wav", "piano/c4.wav", true},       // key "c4.wav" (8 characters from after the "/")
        {"piano/c4.wav", "piano/c4.wav", true}, // whole name
        {"c4", "piano/c4.wav", false},
        {"c", "p.x/c4", true},  // key: one character (the last "." is at 1)
        {"c4", "c4", true},      // no "." : to the end
        {"c4", "d4.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.indexName << " asked as " << c.asked);
        // A fresh loader is installed for each case because "k.big" is rewritten at the same path,
        // and a cached archive would answer with the previous case's index.
        loader = std::make_unique<LoaderThread>();
        setLoaderThreadInstance(loader.get());
        const std::string p = folder.write("k.big", archiveBytes({{"member.wav", wav16(d4), c.indexName}}));
        ref_ptr<ZelFile> archive = ZelFile::open(q(p));
        ASSERT_TRUE(archive);
        AudioFile* file = archive->openSample(q(c.asked));
        EXPECT_EQ(file != nullptr, c.found);
        if (file) {
            // A WAV member opens as an OldQ2File; compressed members open as a CompressedFile.
            EXPECT_NE(dynamic_cast<OldQ2File*>(file), nullptr);
            EXPECT_EQ(readBack(*file, 0, 700, 16), d4);
        }
    }
}

TEST_F(Archive, UpperCaseCompressedNamesAndFolderedIndexNamesOpen)
{
    writeBig();
    // "e4" reaches the member stored as "E4.Q2CA", so an upper-case extension still picks the
    // compressed reader.
    AudioFile* e4 = registry().openAudioFile(q(bigPath() + "/e4.wav"), true, true);
    ASSERT_NE(e4, nullptr);
    EXPECT_NE(dynamic_cast<CompressedFile*>(e4), nullptr);
    EXPECT_EQ(readBack(*e4, 0, 5000, 16), c4);
    // "piano/d4.wav" has no cut-key match and is found by the whole index name.
    AudioFile* d = registry().openAudioFile(q(bigPath() + "/piano/d4.wav"), true, true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(readBack(*d, 0, 700, 16), d4);
    registry().releaseAudioFile(e4);
    registry().releaseAudioFile(d);
}

TEST_F(Archive, TheIndexKeepsTheLaterRecordAndEntersAnEmptyName)
{
    const std::string p = folder.write(
        "i.big", archiveBytes({{"a.wav", wav16(d4), "x"}, {"b.q2ca", c4File, "x"}, {"c.wav", wav16(d4), " "}}));
    Bytes bytes = readFile(p);
    // Make the last record's name empty: its length 1 -> 0 shortens the index by one byte.
    ref_ptr<ZelFile> archive = ZelFile::open(q(p));
    ASSERT_TRUE(archive);
    // Two of the three records share the name "x", so the index holds only "x" and " ".
    ASSERT_EQ(archive->index().size(), 2u);
    AudioFile* x = archive->openSample("x");
    ASSERT_NE(x, nullptr);
    // The later "x" record, b.q2ca, is kept, so the member opens as compressed.
    EXPECT_NE(dynamic_cast<CompressedFile*>(x), nullptr);

    // Records written by hand: one with an empty name.
    const Bytes records = cat(be32(0), be32(0), be32(0), be32(0), be32(0), be32(44), be32(10), be32(0));
    // The RIFF size counts the 4-byte "WAVE" form type plus the body, and the "zell" chunk carries
    // the hand-written records.
    Bytes body = cat(text("zeli"), le32(36), Bytes{1, 0, 1, 5}, le32(56), le32(0), le32(0), le32(0), le32(56),
                     le32(int64_t(records.size())), le32(0), le32(0), text("zell"), le32(int64_t(records.size())),
                     records);
    const std::string e = folder.write("e.big", cat(text("RIFF"), le32(int64_t(body.size()) + 4), text("WAVE"), body));
    ref_ptr<ZelFile> empty = ZelFile::open(q(e));
    ASSERT_TRUE(empty);
    // A record whose name is empty is still entered, under an empty QString key.
    ASSERT_EQ(empty->index().count(QString()), 1u);
}

// An archive whose name does not end in ".big" registers every member while it is parsed, under
// the archive path plus the member path. Each member holds one use from the archive until the
// archive is released and swept.
TEST_F(Archive, AnArchiveNotNamedBigRegistersEveryMemberWhileParsed)
{
    const std::string p = folder.write(
        "bundle.zel", archiveBytes({{"Samples/c4.q2ca", c4File, ""}, {"Samples/D4.wav", wav16(d4), ""}}, {0x04}));
    ref_ptr<ZelFile> archive = ZelFile::open(q(p));
    ASSERT_TRUE(archive);
    EXPECT_FALSE(archive->big());
    AudioFile* c = registered(q(p + "/Samples/c4.q2ca"));
    AudioFile* d = registered(q(p + "/Samples/D4.wav"));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(c->useCount(), 1);
    EXPECT_EQ(readBack(*c, 0, 5000, 16), c4);
    EXPECT_EQ(readBack(*d, 0, 700, 16), d4);
    archive.reset();
    loader->releaseUnusedArchives();
    EXPECT_EQ(registered(q(p + "/Samples/c4.q2ca")), nullptr);
}

TEST_F(Archive, ChunksInsideAContainerChunkAreWalkedToo)
{
    // The "zels" size counts a 4-byte name length, the 6-byte name and the WAV bytes. The 3-byte
    // "zelm" chunk is followed by one pad byte so the next chunk starts on an even offset.
    const Bytes inner = cat(text("zels"), le32(4 + 6 + int64_t(wav16(d4).size())), le32(6), text("d4.wav"),
                            wav16(d4));
    const Bytes body = cat(text("zelm"), le32(3), text("abc"), Bytes{0}, text("zeld"), le32(int64_t(inner.size())),
                           inner);
    const std::string p =
        folder.write("nested.zel", cat(text("RIFF"), le32(int64_t(body.size()) + 4), text("WAVE"), body));
    ref_ptr<ZelFile> archive = ZelFile::open(q(p));
    ASSERT_TRUE(archive);
    AudioFile* d = registered(q(p + "/d4.wav"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(readBack(*d, 0, 700, 16), d4);
}

// The same name listed twice is registered once with two uses, and openedSamples holds it twice.
// Releasing the archive must give back both uses, or the archive would stay cached.
TEST_F(Archive, AnArchiveListingAFileTwiceIsStillReleased)
{
    const std::string p =
        folder.write("twice.zel", archiveBytes({{"a.wav", wav16(d4), ""}, {"a.wav", wav16(d4), ""}}, {0x04}));
    ref_ptr<ZelFile> archive = ZelFile::open(q(p));
    ASSERT_TRUE(archive);
    AudioFile* a = registered(q(p + "/a.wav"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->useCount(), 2);
    EXPECT_EQ(archive->openedSamples().size(), 2u);
    archive.reset();
    loader->releaseUnusedArchives();
    EXPECT_EQ(loader->archiveCount(), 0);
    EXPECT_EQ(registered(q(p + "/a.wav")), nullptr);
}

TEST_F(Archive, BadArchivesFailAndRegisterNothing)
{
    const Bytes good = archiveBytes({{"c4.q2ca", c4File, "c4"}, {"d4.wav", wav16(d4), "d4"}});
    // Copies the good archive and overwrites bytes at the given offset.
    auto patched = [&](size_t at, const Bytes& with) {
        Bytes b = good;
        std::copy(with.begin(), with.end(), b.begin() + long(at));
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        // Parsing and member reads are separate. Several damaged archives still parse, but reading
        // their c4 member fails.
        bool opens;  // the archive parses
    };
    const Case cases[] = {
        {"truncated", Bytes(good.begin(), good.begin() + long(good.size() / 2)), false},
        {"wrong magic", patched(0, text("RIFX")), false},
        {"no information", patched(36, text("zelX")), false},
        {"index past the file", archiveBytes({{"c4.q2ca", c4File, "c4"}}, {0x05, false, 0, 100000}), false},
        {"jump backwards", archiveBytes({{"c4.q2ca", c4File, "c4"}}, {0x05, false, -30000}), false},
        {"member past the file", archiveBytes({{"c4.q2ca", c4File, "c4"}}, {0x05, false, 0, 0, 100000}), true},
        {"member shorter than its file", archiveBytes({{"c4.q2ca", c4File, "c4"}}, {0x05, false, 0, 0, -3000}), true},
        {"member that climbs out", archiveBytes({{"../c4.q2ca", c4File, "c4"}}), true},
        {"member at a drive", archiveBytes({{"C:c4.q2ca", c4File, "c4"}}), true},
        {"member with a lying block header", [&] {
             Bytes b = good;
             // Finds the embedded compressed file by its first four bytes. Offset 300 inside it is
             // block 0's control-word count, so 9999 claims more control words than the block
             // holds.
             const size_t q2cf = size_t(std::search(b.begin(), b.end(), c4File.begin(), c4File.begin() + 4) - b.begin());
             zel::storeLE32(&b[q2cf + 300], 9999);
             return b;
         }(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loader = std::make_unique<LoaderThread>();
        setLoaderThreadInstance(loader.get());
        const std::string p = folder.write("bad.big", c.bytes);
        ref_ptr<ZelFile> archive = ZelFile::open(q(p));
        EXPECT_EQ(bool(archive), c.opens);
        // When the member opens, the read must fail with ReadFailed. When it does not open,
        // nothing may stay registered for the archive.
        AudioFile* f = registry().openAudioFile(q(p + "/c4.wav"), true, true);
        if (f) {
            // Opened, but no frame comes from the damaged block.
            int32_t delivered = 0;
            readBack(*f, 0, 5000, 16, &delivered);
            EXPECT_EQ(delivered, Err::ReadFailed);
            registry().releaseAudioFile(f);
        } else {
            EXPECT_EQ(registered(q(p + "/c4.q2ca")), nullptr);
        }
    }
    // Eager archives: a bad second member leaves nothing of the first.
    const std::string e = folder.write(
        "bad.zel", archiveBytes({{"a.wav", wav16(d4), ""}, {"../b.wav", wav16(d4), ""}}, {0x04}));
    EXPECT_FALSE(ZelFile::open(q(e)));
    EXPECT_EQ(registered(q(e + "/a.wav")), nullptr);
}

TEST_F(Archive, MutatedArchivesNeverReadOutsideABuffer)
{
    const Bytes good = archiveBytes({{"c4.q2ca", writeCompressed(folder.file("s.q2ca"), 16, mixedFrames(1, 1500, 16, 9)), "c4"},
                                     {"d4.wav", wav16(rampFrames(2, 100, 5)), "d4"}});
    // A fixed seed makes the 300 mutated files the same on every run. Each round uses a new file
    // name and a fresh loader, so no cached archive is reused.
    zel::Random15 random(77);
    for (int round = 0; round < 300; ++round) {
        loader = std::make_unique<LoaderThread>();
        setLoaderThreadInstance(loader.get());
        const std::string p = folder.write("m" + std::to_string(round) + ".big", mutateBytes(good, random));
        for (const char* member : {"/c4.wav", "/d4.wav"}) {
            // Nothing is checked; each member only has to open, read up to 3000 frames and be
            // released without crashing.
            if (AudioFile* f = registry().openAudioFile(q(p + member), true, true)) {
                readBack(*f, 0, std::min(f->Length(), 3000), 16);
                registry().releaseAudioFile(f);
            }
        }
    }
}

} // namespace

} // namespace archive_test
