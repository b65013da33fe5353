#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "ClipXml.h"
#include "LibraryContext.h"
#include "PathMapping.h"

namespace {

// Sets the relativeClipPaths switch and the library folders for one test.
struct FoldersScope {
    FoldersScope(bool relative, const QString& project, const QString& content)
        : savedRelative(LibrarySwitches::relativeClipPaths.load()),
          savedProject(LibraryContext::instance().projectFolder),
          savedContent(LibraryContext::instance().contentFolder)
    {
        LibrarySwitches::relativeClipPaths = relative;
        LibraryContext::instance().projectFolder = project;
        LibraryContext::instance().contentFolder = content;
    }
    ~FoldersScope()
    {
        LibrarySwitches::relativeClipPaths = savedRelative;
        LibraryContext::instance().projectFolder = savedProject;
        LibraryContext::instance().contentFolder = savedContent;
        clearPathMappings();
    }
    bool savedRelative;
    QString savedProject;
    QString savedContent;
};

TEST(ClipXmlValues, EqualPowerText)
{
    struct Case {
        const char* text;
        bool taken;
        double value;
    };
    const Case cases[] = {
        {"TRUE", true, 1.0}, {"true", true, 1.0}, {"False", true, 0.0}, {"0.25", true, 0.25},
        {"1", true, 1.0},    {"yes", false, 0.5}, {"", false, 0.5},     {"0.25x", false, 0.5},
    };
    for (const Case& k : cases) {
        double value = 0.5;
        EXPECT_EQ(readEqualPowerText(k.text, value), k.taken) << k.text;
        EXPECT_EQ(value, k.value) << k.text;
    }
}

TEST(ClipXmlValues, ColourIsStoredOpaqueAsSignedValue)
{
    EXPECT_EQ(clipColorToXml(0xff000000u), -16777216);
    EXPECT_EQ(clipColorToXml(0x00ff0000u), int32_t(0xffff0000u)); // alpha forced
    EXPECT_EQ(clipColorFromXml(-16777216), 0xff000000u);
    EXPECT_EQ(clipColorFromXml(16711680), 0xffff0000u); // red without alpha reads opaque
    EXPECT_EQ(clipColorFromXml(clipColorToXml(0x80123456u)), 0xff123456u);
}

TEST(ClipXmlValues, CreationTimeAsIsoLocalTime)
{
    const QDateTime time(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime);
    EXPECT_EQ(clipCreationText(time), QByteArray("2024-03-05T07:08:09"));
    QDateTime read = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_TRUE(readClipCreationText("2024-03-05T07:08:09", read));
    EXPECT_EQ(read, time);
    const QDateTime before = read;
    EXPECT_FALSE(readClipCreationText("", read));
    EXPECT_FALSE(readClipCreationText("not a date", read));
    EXPECT_EQ(read, before);
}

TEST(ClipXmlValues, RegionFileNamesRelativeToTheLibraryFolders)
{
    QTemporaryDir dir;
    const QString project = QDir::cleanPath(dir.path()) + "/Project";
    const QString content = QDir::cleanPath(dir.path()) + "/Content/";
    {
        FoldersScope scope(true, project, content);
        // Written: a file in the project folder keeps only its name (letter
        // case of the folder ignored); others stay whole.
        EXPECT_EQ(clipRegionFileNameToWrite(project + "/a.wav"), "a.wav");
        EXPECT_EQ(clipRegionFileNameToWrite(project.toUpper() + "/b.wav"), "b.wav");
        EXPECT_EQ(clipRegionFileNameToWrite(project + "/sub/c.wav"), project + "/sub/c.wav");
        EXPECT_EQ(clipRegionFileNameToWrite(""), "");
        // Read: relative names go into the content folder, without climbing
        // out of it; absolute names stay as stored.
        EXPECT_EQ(clipRegionFileNameFromXml("a.wav"), content + "a.wav");
        EXPECT_EQ(clipRegionFileNameFromXml("sub/a.wav"), content + "sub/a.wav");
        EXPECT_EQ(clipRegionFileNameFromXml("../../etc/a.wav"), content + "a.wav");
        EXPECT_EQ(clipRegionFileNameFromXml("/Applications/Lib/a.wav"), "/Applications/Lib/a.wav");
        EXPECT_EQ(clipRegionFileNameFromXml("C:/Samples/a.wav"), "C:/Samples/a.wav");
    }
    {
        // Without a content folder the project folder serves.
        FoldersScope scope(true, project, "");
        EXPECT_EQ(clipRegionFileNameFromXml("a.wav"), project + "/a.wav");
    }
    {
        // Switched off (the product): names pass unchanged both ways, apart
        // from the path mappings on writing.
        FoldersScope scope(false, project, content);
        EXPECT_EQ(clipRegionFileNameToWrite(project + "/a.wav"), project + "/a.wav");
        EXPECT_EQ(clipRegionFileNameFromXml("a.wav"), "a.wav");
        addPathMapping(project + "/", "/moved/");
        EXPECT_EQ(clipRegionFileNameToWrite(project + "/a.wav"), "/moved/a.wav");
    }
}

} // namespace
