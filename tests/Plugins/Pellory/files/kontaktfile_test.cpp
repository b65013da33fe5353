// Kontakt containers written from their layout: first words, headers,
// name tables, embedded samples and the instrument's compressed XML.
#include "ArchiveTests.h"
#include "KontaktFile.h"
#include "KontaktFixtures.h"

#include "dorvDoc/QeltProgramDocList.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace kontaktfile_test {

using namespace fixtures;

namespace {

// The XML text that reached the reader, the last one read.
QByteArray lastXml;
// Lets a test tell whether parsing reached the XML reader at all.
int xmlReads = 0;
// Installed as the reader in SetUp. It stores the text and reports success, so a read fails only
// on the container itself.
bool captureXml(const QByteArray& xml, const KontaktSource&, QeltProgramDocList*, KontaktImportContext&)
{
    lastXml = xml;
    ++xmlReads;
    return true;
}

const std::string kXml = "<K2_Program/>";

class KontaktFile : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        // Each test starts with this reader. TearDown sets it back to null.
        setKontaktXmlReader(&captureXml);
        lastXml.clear();
        xmlReads = 0;
        // Three sines with different frame counts and rates. The first uses the default rate,
        // which the check below takes as 44100.
        samples = {sineWav(300), sineWav(200, 22050), sineWav(100, 48000)};
    }
    void TearDown() override
    {
        setKontaktXmlReader(nullptr);
        SamplerRegistryTest::TearDown();
    }
    // With withList false the list is null, and the monolith test shows the XML reader is then not
    // called.
    bool read(const std::string& name, const Bytes& bytes, KontaktImportContext& context, bool withList)
    {
        const QString path = q(folder.write(name, bytes));
        ref_ptr<QeltProgramDocList> list(withList ? new QeltProgramDocList : nullptr);
        return readKontaktFile(path, KontaktSource{QFileInfo(path).absolutePath(), path}, list, context);
    }
    QString key(const std::string& instrument, const std::string& member)
    {
        return QFileInfo(q(folder.file(instrument)) + "/" + q(member)).absoluteFilePath().normalized(
            QString::NormalizationForm_D);
    }
    std::vector<Bytes> samples;
};

TEST_F(KontaktFile, MonolithRegistersItsSamplesUnderTheInstrumentPath)
{
    const std::vector<std::string> names = {"a.wav", "n\u00e9e.wav", "c.wav"};
    const Bytes file = kontaktMonolith("Samples", names, samples, kXml);
    const int frames[] = {300, 200, 100};
    {
        KontaktImportContext context;
        // Without a list the samples register but the XML stays unread.
        ASSERT_TRUE(read("inst.nki", file, context, false));
        EXPECT_EQ(xmlReads, 0);
        EXPECT_EQ(context.version, 2);
        ASSERT_EQ(context.files.size(), 3u);
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const QString k = key("inst.nki", "Samples/" + names[i]);
            ASSERT_EQ(context.files.count(k), 1u);
            AudioFile* f = context.files.at(k);
            EXPECT_EQ(f->Length(), frames[i]);
            std::vector<float> out(4, 1.0f);
            float* channels[] = {out.data()};
            // Reading from frame 1 puts frame 2 in out[1], hence the 2 in the sine phase.
            // 12000/32768 is the 16-bit amplitude scaled to float.
            ASSERT_EQ(f->read(1, 4, channels, 0), 4);
            EXPECT_NEAR(out[1], 12000.0 / 32768.0 * std::sin(6.283185307179586 * 440.0 * 2 /
                                                             (i == 0 ? 44100 : i == 1 ? 22050 : 48000)),
                        1e-4);
        }
        // The registry and the context share the same AudioFile object.
        EXPECT_EQ(registered(key("inst.nki", "Samples/a.wav")), context.files.begin()->second);
    }
    // The context gave back its uses: the files are gone.
    EXPECT_EQ(registered(key("inst.nki", "Samples/a.wav")), nullptr);

    KontaktImportContext context;
    // With a list, the same container sends its XML to the reader exactly once.
    ASSERT_TRUE(read("inst2.nki", file, context, true));
    EXPECT_EQ(xmlReads, 1);
    EXPECT_EQ(lastXml.toStdString(), kXml);
}

TEST_F(KontaktFile, NameTableParentIsTheFolderEntryOfItsChunkOffset)
{
    // A folder value that is not where the sub-table starts: no parent.
    KontaktImportContext context;
    ASSERT_TRUE(read("i.nki", kontaktMonolith("Samples", {"a.wav"}, {samples[0]}, kXml, 4000), context, false));
    ASSERT_EQ(context.files.size(), 1u);
    // Without a parent folder the key has no Samples/ prefix.
    EXPECT_EQ(context.files.begin()->first, key("i.nki", "a.wav"));

    const std::vector<KontaktNameEntry> entries = {
        {-1, 4096, 1, "F"}, {0, 0, 2, "x.wav"}, {0, 0, 1, "G"}, {2, 0, 2, "y.wav"}, {-1, 0, 2, ".."}};
    // The index counts only the entries whose third field is 2. Index 0 is x.wav under F, index 1
    // is y.wav under G, which sits under F, index 2 is the ".." name and index 3 is past the end,
    // and both of those give "".
    EXPECT_EQ(kontaktNameTablePath(0, entries), "F/x.wav");
    EXPECT_EQ(kontaktNameTablePath(1, entries), "F/G/y.wav");
    EXPECT_EQ(kontaktNameTablePath(2, entries), "");
    EXPECT_EQ(kontaktNameTablePath(3, entries), "");
}

TEST_F(KontaktFile, NamesThatLeaveTheInstrumentRegisterNothing)
{
    // The bad name is dropped while ok.wav beside it still registers, and the read as a whole
    // succeeds.
    for (const std::string bad : {"..", ".", "../x.wav", "a\\b.wav", ""}) {
        SCOPED_TRACE(bad);
        KontaktImportContext context;
        EXPECT_TRUE(read("i.nki", kontaktMonolith("Samples", {bad, "ok.wav"}, {samples[0], samples[1]}, kXml),
                         context, false));
        ASSERT_EQ(context.files.size(), 1u);
        EXPECT_EQ(context.files.begin()->first, key("i.nki", "Samples/ok.wav"));
    }
    KontaktImportContext context;
    // A folder named ".." takes every member out of the instrument, so nothing registers even
    // though the read succeeds.
    EXPECT_TRUE(read("i.nki", kontaktMonolith("..", {"a.wav"}, {samples[0]}, kXml), context, false));
    EXPECT_TRUE(context.files.empty());
}

TEST_F(KontaktFile, FirstWordsAndHeaders)
{
    struct Case {
        const char* what;
        Bytes file;
        bool result;
        int version;
    };
    // Version is what the context records after the first words. It is 0 for a word it does not
    // know and also for 5EE56EB3. A false result with version 2 means the header was taken but a
    // later step failed.
    const Case cases[] = {
        {"version 1", kontakt1File(kXml), true, 1},
        {"version 1 marker 00 01", kontakt1File(kXml, {0x00, 0x01}), true, 1},
        {"version 1 wrong marker", kontakt1File(kXml, {0x78, 0xDA}), false, 1},
        {"1290A87F second word 7", kontakt1File(kXml, {0x78, 0x9C}, 0x1290A87F, 7), true, 1},
        {"1290A87F second word 0", kontakt2Compressed(kXml, 0x1290A87F), true, 2},
        {"7FA89012", kontakt2Compressed(kXml, 0x7FA89012), true, 2},
        {"AB85EF01", kontakt2Compressed(kXml, 0xAB85EF01), true, 2},
        {"01EF85AB", kontakt2Compressed(kXml, 0x01EF85AB), true, 2},
        {"5EE56EB3", cat(le32(0x5EE56EB3), le32(0), Bytes(28, 0), zlibStream(kXml)), true, 0},
        {"unknown", kontakt1File(kXml, {0x78, 0x9C}, 0x12345678), false, 0},
        {"53 43 87 10", cat(Bytes{0x53, 0x43, 0x87, 0x10}, Bytes(40, 0)), false, 0},
        {"chunk list without instrument", cat(kontakt2Head(), kontaktSample(samples[0])), false, 2},
        {"unknown chunk", cat(kontakt2Head(), chunkHead(0x11111111), Bytes(20, 0)), false, 2},
        {"not inflating", cat(kontakt2Head(), Bytes{0x78, 0x9C, 1, 2, 3, 4, 5}), false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KontaktImportContext context;
        xmlReads = 0;
        lastXml.clear();
        EXPECT_EQ(read("h.nki", c.file, context, true), c.result);
        EXPECT_EQ(context.version, c.version);
        // None of these files has a sample table, so no file is ever registered.
        EXPECT_TRUE(context.files.empty());
        if (c.result) {
            EXPECT_EQ(lastXml.toStdString(), kXml);
        }
    }
}

TEST_F(KontaktFile, TrailingZerosOfTheTextAreDropped)
{
    KontaktImportContext context;
    // The five NUL bytes after the text are cut before it reaches the reader.
    ASSERT_TRUE(read("z.nki", kontakt2Compressed(kXml + std::string(5, '\0')), context, true));
    EXPECT_EQ(lastXml.toStdString(), kXml);
    // Without a reader the text cannot be read.
    setKontaktXmlReader(nullptr);
    KontaktImportContext again;
    // A container that parses still fails when no reader is set.
    EXPECT_FALSE(read("z.nki", kontakt2Compressed(kXml), again, true));
}

TEST_F(KontaktFile, LyingCountsAndLengthsFail)
{
    Bytes base = kontaktMonolith("Samples", {"a.wav"}, {samples[0]}, kXml);
    // The first name table starts at offset 36. Each case below writes one 32-bit little-endian
    // value there that is far larger than the file.
    const size_t table = 36;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // The second table sits at 4096, and the sample chunk follows it.
    const size_t second = 4096, sample = second + kontaktNameTable({{0, 2, "a.wav"}}).size();
    const Case cases[] = {
        {"entry count", table + 14, 0x10000000},
        {"skip length", table + 18, 0x7FFFFFF0},
        {"filler length", 36 + kontaktNameTable({{4096, 1, "Samples"}}).size() + 14, 0x7FFFFFFF},
        {"sample length", sample + 14 + 4 + 3, 0x7FFFFFF0},
        {"trailer length", sample + 14 + 4 + 3 + 4, 0x7FFFFFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = base;
        // Each case patches a fresh copy, so every lying field must fail the read on its own.
        zel::storeLE32(&b[c.at], c.value);
        KontaktImportContext context;
        EXPECT_FALSE(read("l.nki", b, context, false));
    }
}

TEST_F(KontaktFile, ArchiveKeepsOneUseOfEachFile)
{
    const std::string path = folder.write("inst.nki", kontaktMonolith("S", {"a.wav", "b.wav"}, {samples[0], samples[1]}, kXml));
    ref_ptr<ZelFile> archive(new ZelFile(q(path)));
    ASSERT_TRUE(archive->loadKontaktContainer());
    const std::vector<AudioFile*> opened = archive->openedSamples();
    ASSERT_EQ(opened.size(), 2u);
    // The archive holds the only use of each opened sample.
    for (AudioFile* f : opened)
        EXPECT_EQ(f->useCount(), 1);
    AudioFile* a = registered(key("inst.nki", "S/a.wav"));
    ASSERT_NE(a, nullptr);
    archive = nullptr;
    // Dropping the archive gives back that last use, so the registry entry goes away.
    EXPECT_EQ(registered(key("inst.nki", "S/a.wav")), nullptr);
}

} // namespace

} // namespace kontaktfile_test
