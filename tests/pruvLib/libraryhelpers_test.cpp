/*
 * Table-driven tests of the file helpers: XML escaping of QString and byte data, base64 decoding,
 * folder creation, checks of which folder holds a file, unique file names, setting a modification
 * time, and naming the current thread. Each filesystem test works in its own QTemporaryDir.
 * IsInFolder changes FileContext::projectFolder and restores it before it returns.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <thread>

#include "Doc/LibraryContext.h"
#include "File/LibraryHelpers.h"
#include "ThreadName.h"

namespace libraryhelpers_test {

namespace {

TEST(XmlEscape, TableOfCases)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a<b", "a&lt;b"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"fish & chips", "fish &amp; chips"},
        {"a > b", "a > b"},               // a lone ">" stays
        {"it's", "it's"},                 // so does the apostrophe
        {"x]]>y", "x]]&gt;y"},            // only the end of a CDATA section
        {"]>", "]>"},
        {"&amp;", "&amp;amp;"},           // the text is plain text
        {"<&\">", "&lt;&amp;&quot;>"},    // inserted entities are not escaped again
    };
    // Each case runs through both the QString version and the byte-array version, and both must
    // produce the same text.
    for (const Case& c : cases) {
        QString text = QString::fromUtf8(c.in);
        xmlEscape(text);
        EXPECT_EQ(text, QString::fromUtf8(c.out)) << c.in;
        QByteArray bytes(c.in);
        xmlEscapeBytes(bytes);
        EXPECT_EQ(bytes, QByteArray(c.out)) << c.in;
    }
    // Non-ASCII text is encoded as UTF-8 before escaping, so only "<" changes and the two bytes of
    // ü pass through untouched.
    EXPECT_EQ(xmlEscapedUtf8(QString::fromUtf8("Flügel <1>")), QByteArray("Fl\xc3\xbcgel &lt;1>"));
}

TEST(Base64Decode, TableOfCases)
{
    struct Case {
        const char* in;
        QByteArray out;
    } cases[] = {
        {"", QByteArray()},
        {"TWFu", QByteArray("Man")},
        {"TW\nFu", QByteArray("Man")},          // a line break inside a group
        {"TWFuTWE=", QByteArray("ManMa")},      // one "=": two bytes
        {"TWFuTQ==", QByteArray("ManM")},       // two "=": one byte
        {"TWFuTWE", QByteArray("Man")},         // incomplete last group dropped
        {"TWFuT", QByteArray("Man")},
        {"T!W*F u", QByteArray("Man")},         // characters outside the alphabet
        {"//79", QByteArray("\xff\xfe\xfd")},
        {"+/+/", QByteArray("\xfb\xff\xbf")},
        {"TQ==TWFu", QByteArray("M")},          // padding ends the data
    };
    // The "//79" and "+/+/" cases check that both special alphabet characters decode and that
    // bytes above 0x7f come out intact.
    for (const Case& c : cases)
        EXPECT_EQ(base64Decode(c.in), c.out) << c.in;
}

TEST(MakePath, CreatesMissingParentsAndRefusesWhatExists)
{
    QTemporaryDir dir;
    const QString deep = dir.filePath("a/b/c");
    // makePath returns true only when it creates the folder, together with any missing parents.
    EXPECT_TRUE(makePath(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_FALSE(makePath(deep));              // exists already
    // Nothing is created along the way either, not even the parent "x".
    EXPECT_FALSE(makePath(dir.filePath("x/"))); // empty last component
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("x")));
    // Both the root and an empty path fail.
    EXPECT_FALSE(makePath("/"));
    EXPECT_FALSE(makePath(QString()));
}

TEST(IsInFolder, ComparesTheHoldingFolderWithoutLetterCase)
{
    QTemporaryDir dir;
    FileContext& context = FileContext::instance();
    const QString savedProject = context.projectFolder;
    const QString file = dir.filePath("sub/take.wav");

    // With projectFolder cleared, an empty folder argument matches no file.
    context.projectFolder.clear();
    EXPECT_FALSE(isInFolder(file, QString()));
    // The letter case of the folder and a trailing slash are both ignored.
    EXPECT_TRUE(isInFolder(file, dir.filePath("sub")));
    EXPECT_TRUE(isInFolder(file, dir.filePath("SUB")));
    EXPECT_TRUE(isInFolder(file, dir.filePath("sub") + "/"));
    // Only the folder that directly holds the file counts, not the folders above it.
    EXPECT_FALSE(isInFolder(file, dir.path()));               // not a deeper file
    EXPECT_FALSE(isInFolder(dir.filePath("sub/x/take.wav"), dir.filePath("sub")));

    // An empty folder argument falls back to projectFolder.
    context.projectFolder = dir.filePath("sub");
    EXPECT_TRUE(isInFolder(file, QString()));
    context.projectFolder = savedProject;
}

TEST(UniqueFileName, TableOfCases)
{
    QTemporaryDir dir;
    // These existing names are the ones the generator must step around.
    for (const char* existing : {"take.wav", "take[1].wav", "loop_3.wav", "pad (2).aif", "noext"}) {
        QFile f(dir.filePath(existing));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Results are absolute paths built on the folder's absolute form.
    const QString base = QDir(dir.path()).absolutePath() + "/";
    struct Case {
        const char* name;
        const char* pattern;
        const char* result;
    } cases[] = {
        {"fresh.wav", "[%1]", "fresh.wav"},       // free: the name itself
        {"take.wav", "[%1]", "take[2].wav"},      // take[1] is taken too
        {"take[1].wav", "[%1]", "take[2].wav"},   // the counter starts over
        {"loop_3.wav", "_%1", "loop_1.wav"},      // "_" counters for other patterns
        {"pad (2).aif", "(%1)", "pad(1).aif"},    // the space before the bracket goes too
        {"noext", "[%1]", "noext[1]"},
    };
    // As the table shows, a trailing counter in the given pattern is stripped before counting
    // restarts at 1. So "take[1].wav" goes back to "take" and then skips the taken take[1].
    for (const Case& c : cases)
        EXPECT_EQ(uniqueFileName(c.name, dir.path(), c.pattern), base + c.result) << c.name;
}

TEST(SetFileTime, SetsTheLastWriteTimeOfAnExistingFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("f.bin");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(946684800, Qt::UTC); // 2000-01-01
    // A file that does not exist makes the call fail, and no file is created.
    EXPECT_FALSE(setFileTime(file, when));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(setFileTime(file, when));
    // The comparison is in whole seconds, the unit used to set the time.
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), 946684800);
}

TEST(SetCurrentThreadName, NamesTheCallingThread)
{
    std::string name;
    // The name is set and read back inside a new thread, so the test thread keeps its own name.
    // The result is checked only after join.
    std::thread t([&] {
        setCurrentThreadName("Loader Thread");
        name = zel::platform::currentThreadName();
    });
    t.join();
    EXPECT_EQ(name, "Loader Thread");
}

} // namespace

} // namespace libraryhelpers_test
