// EXS instrument files written from their layout: the chunk sequence and
// its messages, the records in either byte order, and where a sample's
// audio file is found.
#include "EXSFixtures.h"
#include "EXSReader.h"
#include "KontaktFixtures.h"
#include "UtilTests.h"

#include <gtest/gtest.h>

namespace exsreader_test {

using namespace fixtures;
namespace ef = fixtures::exs;

namespace {

class EXSReader : public SamplerRegistryTest {
protected:
    // What one read returns: success, the message text and the parsed file.
    struct Result {
        bool ok = false;
        std::string error;
        EXSFile exs;
    };
    Result read(const Bytes& bytes, const std::string& name = "Instruments/i.exs")
    {
        // Every read overwrites the file at name and remembers its path for message().
        path = q(folder.write(name, bytes));
        Result r;
        QString error;
        r.ok = readEXSFile(path, r.exs, &error);
        r.error = error.toStdString();
        return r;
    }
    // The message with the file's path in front.
    std::string message(const std::string& text) const { return path.toStdString() + ": " + text; }

    QString path;
};

TEST_F(EXSReader, ChunkSequenceMessages)
{
    ef::Zone z;
    ef::Chunk zone95 = ef::zone(z);
    zone95.data.resize(95);
    ef::Chunk shortGroup = ef::group("g", {});
    shortGroup.data.resize(27);
    ef::Chunk shortSample = ef::sample("a.wav", "");
    shortSample.data.resize(335);
    ef::Chunk cutParameters = ef::parameters({});
    cutParameters.data.resize(200);
    // Type 9 is no known kind; its 20 bytes are passed over.
    ef::Chunk oddType{9, Bytes(20, 0), "x"};
    // Declares 40 data bytes while holding only 20, so the declared size runs past the end of the
    // file.
    ef::Chunk cutOdd{9, Bytes(20, 0), "x", true, 40};
    struct Case {
        const char* what;
        std::vector<ef::Chunk> chunks;
        const char* error; // null: read
    };
    // Each record kind has a minimum size. 95 zone bytes fail where 96 read in the next test, 27
    // group bytes fail where 28 read later, and 335 sample bytes of 336 and 200 of the 304
    // parameter bytes fail. The header's counts are checked against the chunks that follow.
    const Case cases[] = {
        {"first chunk a zone", {ef::zone(z)}, "invalid program header"},
        {"header under 40 bytes", {{0, Bytes(36, 0), "i"}}, "invalid program header"},
        {"counts the file cannot hold", {ef::instrument(1000, 0, 0), ef::zone(z)}, "invalid program header"},
        {"three zones of two", {ef::instrument(2, 0, 0), ef::zone(z), ef::zone(z), ef::zone(z)}, "too many zones"},
        {"one zone of two, no group", {ef::instrument(2, 1, 0), ef::zone(z), ef::zone(z)}, "not enough groups"},
        {"zones before groups", {ef::instrument(2, 1, 0), ef::zone(z)}, "not enough zones"},
        {"zone of 95 bytes", {ef::instrument(1, 0, 0), zone95}, "invalid zone data"},
        {"group of 27 bytes", {ef::instrument(0, 1, 0), shortGroup}, "invalid group data"},
        {"two groups of one", {ef::instrument(0, 1, 0), ef::group("a", {}), ef::group("b", {})}, "too many groups"},
        {"sample of 335 bytes", {ef::instrument(0, 0, 1), shortSample}, "invalid sample data"},
        {"no sample", {ef::instrument(0, 0, 1)}, "not enough samples"},
        {"parameters cut short", {ef::instrument(0, 0, 0), cutParameters}, "invalid Parameter data"},
        {"unknown type cut short", {ef::instrument(0, 0, 0), cutOdd}, "invalid file structure"},
        {"unknown type skipped", {ef::instrument(1, 0, 0), oddType, ef::zone(z)}, nullptr},
        {"unknown signature ends the file",
         {ef::instrument(1, 0, 0), ef::zone(z), {1, Bytes(96, 0), "z", true, -1, "XXXX"}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = read(ef::file(c.chunks));
        EXPECT_EQ(r.ok, c.error == nullptr);
        // Errors come back prefixed with the file's path, and a successful read leaves the message
        // empty.
        EXPECT_EQ(r.error, c.error ? message(c.error) : std::string());
    }
    QString error;
    EXSFile exs;
    // A file that cannot be opened gives a message with the path after the text rather than before
    // it.
    EXPECT_FALSE(readEXSFile(q(folder.file("missing.exs")), exs, &error));
    EXPECT_EQ(error.toStdString(), "cannot open file " + folder.file("missing.exs"));
}

TEST_F(EXSReader, ZonesReadInEitherByteOrder)
{
    ef::Zone z;
    z.flags = 0x09, z.root = 61, z.fine = -50, z.pan = -100, z.volume = -6, z.keyLow = 36, z.keyHigh = 48;
    z.velLow = 10, z.velHigh = 90, z.start = 100, z.end = 70000, z.loopStart = 300, z.loopEnd = 60000;
    z.crossfade = 10, z.loopFlags = 3, z.coarse = -13, z.group = 1, z.sample = 2;
    // The same zone stored as type 0x81 with a declared size of 104 | 0x8000 must still read like
    // the plain zone.
    ef::Chunk stored0x81 = ef::zone(z);
    stored0x81.type = 0x81;
    stored0x81.size = 104 | 0x8000;
    // Big-endian and cut to 96 bytes, which drops the two 7 words.
    ef::Chunk zone96 = ef::zone(z, false);
    zone96.data.resize(96);
    for (const ef::Chunk& c : {ef::zone(z, true), ef::zone(z, false), stored0x81, zone96}) {
        // The instrument header is written in the opposite byte order to the zone, so each chunk's
        // own header decides its order.
        const Result r = read(ef::file({ef::instrument(1, 0, 0, !c.little), c}));
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.exs.zones.size(), 1u);
        const EXSZone& e = r.exs.zones[0];
        EXPECT_EQ(e.flags, 9);
        EXPECT_EQ(e.rootKey, 61);
        EXPECT_EQ(e.fineTune, -50);
        EXPECT_EQ(e.pan, -100);
        EXPECT_EQ(e.volume, -6);
        EXPECT_EQ(e.keyLow, 36);
        EXPECT_EQ(e.keyHigh, 48);
        EXPECT_EQ(e.velocityLow, 10);
        EXPECT_EQ(e.velocityHigh, 90);
        EXPECT_EQ(e.sampleStart, 100u);
        EXPECT_EQ(e.sampleEnd, 70000u);
        EXPECT_EQ(e.loopStart, 300u);
        EXPECT_EQ(e.loopEnd, 60000u);
        EXPECT_EQ(e.loopCrossfade, 10u);
        EXPECT_EQ(e.loopFlags, 3);
        EXPECT_EQ(e.coarseTune, -13);
        EXPECT_EQ(e.groupIndex, 1u);
        EXPECT_EQ(e.sampleIndex, 2u);
        // The value 7 from bytes 96..99 reaches extra[0] only when the data holds 100 bytes or
        // more; otherwise extra[0] stays 0.
        EXPECT_EQ(e.extra[0], c.data.size() >= 100 ? 7u : 0u);
    }
}

TEST_F(EXSReader, GroupFieldsAreReadOnlyWhenTheyFit)
{
    ef::Group g;
    // Negative offsets such as decay -20 round-trip through 32-bit words.
    g.volume = -3, g.pan = 20, g.voices = 1, g.velLow = 5, g.velHigh = 100, g.attack = 10, g.decay = -20;
    g.sustain = 30, g.release = 40, g.selectType = 3, g.controller = 64, g.selectLow = 64, g.keyLow = 24;
    g.keyHigh = 96;
    ef::Group small = g;
    small.size = 28;
    // The first group is big-endian at full size; the second is little-endian and cut to 28 bytes.
    const Result r = read(ef::file({ef::instrument(0, 2, 0), ef::group("Pads", g, false), ef::group("Small", small)}));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.exs.groups.size(), 2u);
    const EXSGroup& full = r.exs.groups[0];
    EXPECT_EQ(full.volume, -3);
    EXPECT_EQ(full.pan, 20);
    EXPECT_EQ(full.voiceCount, 1);
    EXPECT_EQ(full.velocityLow, 5);
    EXPECT_EQ(full.velocityHigh, 100);
    EXPECT_EQ(full.attackOffset, 10);
    EXPECT_EQ(full.decayOffset, -20);
    EXPECT_EQ(full.sustainOffset, 30);
    EXPECT_EQ(full.releaseOffset, 40);
    EXPECT_EQ(full.selectType, 3);
    EXPECT_EQ(full.selectController, 64);
    EXPECT_EQ(full.selectLow, 64);
    // 127 is the fixture's default selectHigh, not a value set above.
    EXPECT_EQ(full.selectHigh, 127);
    EXPECT_EQ(full.keyLow, 24);
    EXPECT_EQ(full.keyHigh, 96);
    // 28 bytes: the first twelve and four words; the rest zero, the
    // selection and key ranges over everything.
    const EXSGroup& cut = r.exs.groups[1];
    EXPECT_EQ(cut.voiceCount, 1);
    EXPECT_EQ(cut.attackOffset, 0);
    EXPECT_EQ(cut.releaseOffset, 0);
    EXPECT_EQ(cut.selectType, 0);
    EXPECT_EQ(cut.selectLow, 0);
    EXPECT_EQ(cut.selectHigh, 127);
    EXPECT_EQ(cut.keyLow, 0);
    EXPECT_EQ(cut.keyHigh, 127);
    EXPECT_EQ(r.exs.groupNames, QStringList({"Pads", "Small"}));
}

TEST_F(EXSReader, ParametersStartFromDefaultsAndLaterPairsWin)
{
    const Result defaults = read(ef::file({ef::instrument(0, 0, 0)}));
    ASSERT_TRUE(defaults.ok);
    // Without a parameters chunk these defaults apply; ids not listed, such as 10 and 200, default
    // to 0.
    const std::pair<int, int> expected[] = {{3, 2},  {4, -1}, {5, 16},  {7, -3},  {30, 1000}, {49, 3},  {54, 64},
                                            {55, 64}, {81, 127}, {170, 1}, {243, 2}, {10, 0},    {200, 0}};
    for (const auto& [id, value] : expected)
        EXPECT_EQ(defaults.exs.parameters[id], value) << id;
    // Both byte orders appear in one file. Id 30 appears twice, and the later 700 wins.
    const Result r = read(ef::file({ef::instrument(0, 0, 0, false), ef::parameters({{30, 500}, {7, -9}, {30, 700}}, false),
                                    ef::instrument(0, 0, 0)}));
    // The instrument header chunk after the parameters is a chunk of type 0:
    // skipped by its size.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exs.parameters[30], 700);
    EXPECT_EQ(r.exs.parameters[7], -9);
    EXPECT_EQ(r.exs.parameters[0], 0);
}

TEST_F(EXSReader, SampleFilesAreFoundBesideOrBelowTheLibrary)
{
    // A small library tree that the lookups below resolve against.
    for (const char* file : {"Lib/Instruments/Piano/a.wav", "Lib/Instruments/a.wav", "Lib/Instruments/Disk/Piano/a.wav",
                             "Lib/Sampler Instruments/Grand-samples/b.wav", "Lib/Sampler Files/Strings/c.wav"})
        folder.write(file, sineWav(100));
    const std::string lib = folder.file("Lib");
    const std::string plain = lib + "/Instruments/Grand.exs", rooted = lib + "/Sampler Instruments/Grand.exs";
    struct Case {
        const char* what;
        std::string exs, name, folder, found;
    };
    // Colons act as folder separators. A drive-letter folder or one climbing out with .. falls
    // back to the instrument's own folder. A folder named after the instrument plus -samples is
    // found, and a folder from another volume is matched by its Sampler Files part under the
    // library. A file found nowhere still yields the path built from the relative folder.
    const Case cases[] = {
        {"relative folder", plain, "a.wav", "Piano", lib + "/Instruments/Piano/a.wav"},
        {"colon separators", plain, "a.wav", "Disk:Piano:", lib + "/Instruments/Disk/Piano/a.wav"},
        {"drive letter", plain, "a.wav", "C:\\Samples\\Piano\\", lib + "/Instruments/a.wav"},
        {"beside the instrument", rooted, "b.wav", "/elsewhere/", lib + "/Sampler Instruments/Grand-samples/b.wav"},
        {"other library root", rooted, "c.wav", "/Volumes/Other/Sampler Files/Strings",
         lib + "/Sampler Files/Strings/c.wav"},
        {"nowhere", plain, "d.wav", "Piano/", lib + "/Instruments/Piano/d.wav"},
        {"outside the folder", plain, "a.wav", "../../../../etc/", lib + "/Instruments/a.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findEXSSampleFile(q(c.name), q(c.exs), q(c.folder)).toStdString(), c.found);
    }
    // Through the reader: one located path per sample chunk.
    const Result r = read(ef::file({ef::instrument(0, 0, 1), ef::sample("c.wav", "/x/Sampler Files/Strings/")}),
                          "Lib/Sampler Instruments/Grand.exs");
    ASSERT_TRUE(r.ok) << r.error;
    // The folder's /x prefix gives way to the library that holds Grand.exs.
    EXPECT_EQ(r.exs.sampleFiles, QStringList({q(lib + "/Sampler Files/Strings/c.wav")}));
}

TEST_F(EXSReader, DamagedFilesStopWithAMessage)
{
    ef::Zone z;
    // A valid file with every chunk kind and both byte orders, mutated 300 times.
    const Bytes good = ef::file({ef::instrument(2, 1, 1), ef::group("g", {}), ef::zone(z), ef::zone(z, false),
                                 ef::sample("a.wav", "S"), ef::parameters({{61, 80}})});
    zel::Random15 random(120);
    for (int i = 0; i < 300; ++i) {
        const Result r = read(mutateBytes(good, random));
        // A failed read must carry a message, and no read may return more zones than the two zone
        // chunks written.
        EXPECT_TRUE(r.ok || !r.error.empty());
        EXPECT_LE(r.exs.zones.size(), 2u);
    }
}

} // namespace

} // namespace exsreader_test
