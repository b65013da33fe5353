/*
 * Checks three helpers on their own: a key/value hash written to and read back from a small XML
 * text, counts and sample widths taken over a clip's region files, and the name of the first
 * element in an XML file on disk.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Doc/ClipDoc.h"
#include "dorvDoc/ProgramFileHelpers.h"
#include "testsamplefile.h"

namespace programfilehelpers_test {

namespace {

TEST(ValueMap, RoundTripsAndRefusesWhatIsNotXml)
{
    QVariantHash map{{"title", "Grand"}};
    const QString text = writeValueMap(map);
    EXPECT_EQ(text, "<!DOCTYPE DBValueMap>\n<DBValueMap>\n <title>Grand</title>\n</DBValueMap>\n");
    // The stale entry shows that readValueMap replaces the hash rather than merging into it.
    QVariantHash back{{"stale", 1}};
    EXPECT_TRUE(readValueMap(back, text));
    EXPECT_EQ(back, map);

    QVariantHash several{{"a", 1}, {"b", "two words"}, {"c", 2.5}};
    EXPECT_TRUE(readValueMap(back, writeValueMap(several)));
    EXPECT_EQ(back, (QVariantHash{{"a", "1"}, {"b", "two words"}, {"c", "2.5"}})); // values come back as text

    // Empty text counts as a valid map with no entries.
    EXPECT_TRUE(readValueMap(back, ""));
    EXPECT_TRUE(back.isEmpty());
    // A failed parse returns false but still leaves the hash cleared, so a caller never sees old
    // entries after an error.
    back.insert("stale", 1);
    EXPECT_FALSE(readValueMap(back, "not <xml"));
    EXPECT_TRUE(back.isEmpty());
    // Later entries of one key win; text beside the entries is skipped.
    EXPECT_TRUE(readValueMap(back, "<DBValueMap>x<k>1</k><k>2</k></DBValueMap>"));
    EXPECT_EQ(back, (QVariantHash{{"k", "2"}}));
}

TEST(ProgramFiles, PlaceholdersAndSampleWidthsOfAClip)
{
    dorvtest::TestSamples samples;
    ref_ptr<ClipDoc> clip(new ClipDoc);
    EXPECT_EQ(countAlgFiles(*clip), 0);
    EXPECT_EQ(maxSampleBits(*clip), 0);
    int n = 0;
    // Every region is a file written with the same one-channel header. Two of the three names
    // ending in some case form of ".alg" are counted, and the ".wav" name is not.
    for (const char* name : {"a.alg", "b.ALG", "c.wav", "d.Alg"})
        ASSERT_EQ(clip->_insertRegion(n++, samples.writeAs(name, "Channels=1\nLength=10\nSampleFormat=1\n"), 0, -1),
                  0)
            << name;
    EXPECT_EQ(countAlgFiles(*clip), 2);
    EXPECT_EQ(maxSampleBits(*clip), 16);

    // The widest region wins. Format 0 gives 8 bits, 1 gives 16, 2 gives 24, and both 7 and -1
    // give 32, so {2, 1, 0} yields 24 and {-1, 0} yields 32.
    struct Case {
        std::vector<int> formats;
        int32_t bits;
    } cases[] = {{{1, 2}, 24}, {{0}, 8}, {{7}, 32}, {{-1, 0}, 32}, {{2, 1, 0}, 24}};
    for (const Case& c : cases) {
        ref_ptr<ClipDoc> widths(new ClipDoc);
        for (int format : c.formats) {
            // The shared counter n keeps every file name distinct from the ones written earlier.
            const QString path = samples.write(QString("w%1").arg(n++),
                                               "Channels=1\nLength=10\nSampleFormat=" + QByteArray::number(format));
            ASSERT_EQ(widths->_insertRegion(widths->RegionCount(), path, 0, -1), 0);
        }
        EXPECT_EQ(maxSampleBits(*widths), c.bits) << c.formats.size();
    }
}

// The name starts after '<' and any spaces, past a prolog, DOCTYPE or comment, and runs up to a
// space or '>'. So "<Program/>" keeps its slash, while text without '<', a name cut off by the end
// of the file, an empty file or a missing file all give "".
TEST(ProgramFiles, RootElementNames)
{
    QTemporaryDir dir;
    struct Case {
        QByteArray text;
        const char* name;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<Program version=\"2\">\n</Program>", "Program"},
        {"  \n<Program>", "Program"},
        {"<!DOCTYPE x>\n<!-- note -->\n< QeltProgram a=\"1\">", "QeltProgram"},
        {"<Program/>", "Program/"},
        {"Program", ""},
        {"<Prog", ""},       // ends inside the name
        {"<?xml?><", ""},    // ends before a name
        {"", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString("f%1.xml").arg(n++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        file.close();
        EXPECT_EQ(xmlRootElementName(path), c.name) << c.text.constData();
    }
    EXPECT_EQ(xmlRootElementName(dir.filePath("missing.xml")), "");
}

} // namespace

} // namespace programfilehelpers_test
