#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Doc/LibraryContext.h"
#include "File/AudioFactory.h"
#include "File/PathMapping.h"

namespace pathmapping_test {

namespace {

class PathMapping : public ::testing::Test {
protected:
    void SetUp() override { clearPathMappings(); }
    void TearDown() override
    {
        clearPathMappings();
        setFileResolverHook(&findInContentFolder);
        FileContext::instance().setContentPath(QString());
    }
    // The two mappings of the example, plus unrelated ones up to total.
    void addMappings(int total)
    {
        addPathMapping("C:/Old/", "D:/New/");
        addPathMapping("C:/Old/Sub/", "E:/X/");
        for (int i = 2; i < total; ++i)
            addPathMapping(QString("F:/Unrelated%1/").arg(i), QString("G:/Elsewhere%1/").arg(i));
    }
};

TEST_F(PathMapping, EmptyTableLeavesNamesAlone)
{
    EXPECT_EQ(mapFilePath("C:/Old/a.wav"), "C:/Old/a.wav");
    EXPECT_EQ(mapFilePath(QString()), QString());
}

// Both searches (linear up to 7 entries, hashed above) must agree.
TEST_F(PathMapping, LongestFolderWinsWithTwoAndWithEightEntries)
{
    for (int total : {2, 8}) {
        SCOPED_TRACE(total);
        clearPathMappings();
        addMappings(total);
        struct Case {
            const char* name;
            const char* mapped;
        } cases[] = {
            {"C:/old/sub/a.wav", "E:/X/a.wav"},        // longest folder
            {"C:/Old/b.wav", "D:/New/b.wav"},
            {"c:/OLD/Deeper/Mixed.WAV", "D:/New/Deeper/Mixed.WAV"}, // the rest keeps its case
            {"C:/Old/Sub/", "E:/X/"},                  // the folder itself
            {"C:/Older/b.wav", "C:/Older/b.wav"},      // not inside the folder
            {"H:/Old/b.wav", "H:/Old/b.wav"},
            {"b.wav", "b.wav"},
            {"C:/Old/Sub/../c.wav", "D:/New/c.wav"},   // ".." resolved before mapping
            {"C:/Old/./Sub/d.wav", "E:/X/d.wav"},
            {"C:/Old/../secret.wav", "C:/Old/../secret.wav"}, // leaves the folder: not mapped
            {"C:/Old/Sub/../../etc/x", "C:/Old/Sub/../../etc/x"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(mapFilePath(c.name), c.mapped) << c.name;
    }
}

TEST_F(PathMapping, FileMappingBeatsFolderMappingAndLaterMappingReplaces)
{
    for (int total : {2, 8}) {
        SCOPED_TRACE(total);
        clearPathMappings();
        addMappings(total);
        addPathMapping("C:/Old/a.wav", "Z:/single.wav");
        EXPECT_EQ(mapFilePath("c:/old/A.WAV"), "Z:/single.wav");
        EXPECT_EQ(mapFilePath("C:/Old/b.wav"), "D:/New/b.wav");
        addPathMapping("c:/old/", "Y:/"); // same key, lower-cased
        EXPECT_EQ(mapFilePath("C:/Old/b.wav"), "Y:/b.wav");
    }
}

TEST_F(PathMapping, MappedRestNeverClimbsOutOfTheReplacement)
{
    // Relative names keep leading ".." steps; a mapping of such a folder
    // must not carry them into the replacement.
    addPathMapping("../", "/safe/");
    EXPECT_EQ(mapFilePath("../a.wav"), "/safe/a.wav");
    EXPECT_EQ(mapFilePath("../../a.wav"), "../../a.wav");
    EXPECT_EQ(mapFilePath("../..\\a.wav"), "../..\\a.wav"); // backslash steps count too
}

QString otherResolver(const QString& name) { return name == "ask.wav" ? QString("answer.wav") : QString(); }

TEST_F(PathMapping, ResolveFallsBackThroughTheHookToTheName)
{
    QTemporaryDir dir;
    const QString onDisk = dir.filePath("here.wav");
    QFile f(onDisk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    EXPECT_EQ(resolveFilePath(onDisk), onDisk);
    EXPECT_EQ(lookupFilePath(onDisk), onDisk);
    // Content folder empty: the default hook finds nothing.
    EXPECT_EQ(findInContentFolder("X:/any/here.wav"), QString());
    EXPECT_EQ(resolveFilePath("X:/any/here.wav"), "X:/any/here.wav");

    FileContext::instance().setContentPath(dir.path());
    EXPECT_EQ(resolveFilePath("X:/any/here.wav"), FileContext::instance().contentFolder + "here.wav");
    EXPECT_EQ(resolveFilePath("C:\\Content\\here.wav"), FileContext::instance().contentFolder + "here.wav");
    EXPECT_EQ(resolveFilePath("X:/any/missing.wav"), "X:/any/missing.wav");
    EXPECT_EQ(findInContentFolder("X:/any/.."), QString());
    EXPECT_EQ(findInContentFolder("X:/any/"), QString());

    FileResolver previous = setFileResolverHook(&otherResolver);
    EXPECT_EQ(previous, &findInContentFolder);
    EXPECT_EQ(resolveFilePath("ask.wav"), "answer.wav");
    EXPECT_EQ(resolveFilePath("X:/any/here.wav"), "X:/any/here.wav");
    setFileResolverHook(nullptr);
    EXPECT_EQ(resolveFilePath("ask.wav"), "ask.wav");
}

TEST_F(PathMapping, WindowsAbsolutePathsAreNeverLookedUpAsGiven)
{
    // "C:/x.wav" would be a relative name on Linux: a file of that name in
    // the working folder must not count.
    QTemporaryDir dir;
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ASSERT_TRUE(QDir().mkpath("C:"));
    QFile f("C:/x.wav");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(AudioFactory::findFileInDirectoryCache("C:/x.wav"));
    EXPECT_FALSE(AudioFactory::findFolderInDirectoryCache("C:"));
    EXPECT_TRUE(AudioFactory::findFileInDirectoryCache(dir.filePath("C:/x.wav")));
    QDir::setCurrent(saved);

    for (const char* foreign : {"C:/a", "c:\\a", "\\\\server\\share\\a", "\\a", "D:"})
        EXPECT_TRUE(isForeignAbsolutePath(foreign)) << foreign;
    for (const char* local : {"/home/a", "a/b", "C", "ab:/c", ""})
        EXPECT_FALSE(isForeignAbsolutePath(local)) << local;
}

} // namespace

} // namespace pathmapping_test
