/*
 * Checks the file layer that players read content through. It covers Q2File_stdio's clamped reads,
 * in-place writes and open failures, and DefaultQ2PathHandler's refusal of drive-letter and
 * network names. It also covers contentPathUnder's rule that names taken from stored data resolve
 * inside one folder. Every test makes its files in a fresh TempFolder, so results come from real
 * files on disk.
 */
#include "FileFixtures.h"
#include "q2ContentPaths.h"
#include "q2File.h"

#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace engine_files_test {

using namespace fixtures;
using namespace Zel::Q2;

TEST(Q2FileStdio, ReadsClampToTheLength)
{
    TempFolder folder;
    Bytes bytes(100);
    // Each byte holds its own offset, so buffer[0] after a read shows where that read began.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    std::unique_ptr<Q2File> file(Q2File_stdio::open(folder.write("a.bin", bytes).c_str(), false));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->length(), 100);
    EXPECT_EQ(file->position(), 0);

    uint8_t buffer[128] = {};
    ASSERT_TRUE(file->seek(90));
    // Asking for 100 bytes at offset 90 of a 100-byte file returns the 10 that exist instead of
    // failing, and the position stops at the length.
    EXPECT_EQ(file->read(buffer, 100), 10);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(buffer[9], 99);
    EXPECT_EQ(file->position(), 100);
    EXPECT_EQ(file->read(buffer, 1), 0);
    EXPECT_FALSE(file->write(buffer, 1)); // opened for reading

    // A zero-length file still opens; its length and reads both give 0.
    std::unique_ptr<Q2File> empty(Q2File_stdio::open(folder.write("empty.bin", {}).c_str(), false));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length(), 0);
    EXPECT_EQ(empty->read(buffer, 10), 0);
}

TEST(Q2FileStdio, OpenFailuresLeaveNothing)
{
    TempFolder folder;
    EXPECT_EQ(Q2File_stdio::open(folder.file("missing.wav").c_str(), false), nullptr);
    EXPECT_EQ(Q2File_stdio::open(folder.path().c_str(), false), nullptr); // a folder is no file
    EXPECT_EQ(Q2File_stdio::open("", false), nullptr);
    EXPECT_EQ(Q2File_stdio::open(folder.file("no/such/folder/x.wav").c_str(), true), nullptr);
}

TEST(Q2FileStdio, WritingReportsPositionAndFailures)
{
    TempFolder folder;
    std::string path = folder.file("out.bin");
    {
        std::unique_ptr<Q2File> file(Q2File_stdio::open(path.c_str(), true));
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->write("abcdef", 6));
        // length() still reads 0 after six bytes are written, so output size must be taken from
        // position().
        EXPECT_EQ(file->length(), 0);
        EXPECT_EQ(file->position(), 6);
        char c;
        EXPECT_EQ(file->read(&c, 1), 0);
        // Seeking back to offset 1 and writing two bytes overwrites b and c in place, which yields
        // aXYdef and leaves the position at 3.
        ASSERT_TRUE(file->seek(1));
        EXPECT_TRUE(file->write("XY", 2));
        EXPECT_EQ(file->position(), 3);
    }
    // The inner scope destroys the file first, so readFile sees everything it wrote.
    EXPECT_EQ(readFile(path), text("aXYdef"));

    // A full device: the write itself fails, not a later close.
    std::unique_ptr<Q2File> full(Q2File_stdio::open("/dev/full", true));
    // Not every system has this device, so the check runs only when it opened.
    if (full) {
        EXPECT_FALSE(full->write("abc", 3));
    }
}

TEST(DefaultQ2PathHandler, OpensPlainFilesAndResolvesNothing)
{
    TempFolder folder;
    std::string path = folder.write("x.wav", Bytes(7, 1));
    std::unique_ptr<Q2PathHandler> handler(DefaultQ2PathHandler::create());
    char buffer[1024];
    // resolvePath works on the buffer in place; the default handler returns false and leaves a
    // plain path as given.
    std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
    EXPECT_FALSE(handler->resolvePath(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), path);
    EXPECT_EQ(handler->getNamedPath("%Session"), nullptr);
    std::unique_ptr<Q2File> file(handler->open(path.c_str()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->length(), 7);
    EXPECT_EQ(handler->open(folder.file("none.wav").c_str()), nullptr);
}

TEST(DefaultQ2PathHandler, NeverOpensWindowsPathsAsGiven)
{
    // A "C:" folder under the working folder must not be reachable through
    // a drive-letter path from stored data.
    TempFolder folder;
    // The file really exists at folder/C:/x.wav, so once the working folder is the temp folder, a
    // handler that passed the name straight through would open it.
    std::string inside = folder.write("C:/x.wav", Bytes(3, 1));
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    std::unique_ptr<Q2PathHandler> handler(DefaultQ2PathHandler::create());
    EXPECT_EQ(handler->open("C:/x.wav"), nullptr);
    EXPECT_EQ(handler->open("\\\\server\\x.wav"), nullptr);
    EXPECT_EQ(handler->open(nullptr), nullptr);
    // The same file opens by its absolute path, so only the name form is refused.
    std::unique_ptr<Q2File> plain(handler->open(inside.c_str()));
    EXPECT_TRUE(plain);
    // Restores the working folder so later tests do not run inside the temp folder.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(ContentPaths, NamesFromStoredDataStayUnderTheirFolder)
{
    struct Row {
        const char* name;
        bool keepAbsolute;
        bool ok;
        const char* path;
    };
    // Relative names join the folder, with backslashes turned into slashes. Drive and network
    // names keep only their last part, and so do slash-rooted names without keepAbsolute. Any ..
    // step and any name with no file part is refused.
    const Row rows[] = {
        {"piano/C4.wav", false, true, "/maps/piano/C4.wav"},
        {"piano\\C4.wav", false, true, "/maps/piano/C4.wav"},
        {"C:\\Sounds\\Piano\\C4.wav", true, true, "/maps/C4.wav"},
        {"\\\\server\\share\\C4.wav", true, true, "/maps/C4.wav"},
        {"/abs/C4.wav", true, true, "/abs/C4.wav"},
        {"/abs/C4.wav", false, true, "/maps/C4.wav"},
        {"../C4.wav", true, false, ""},
        {"piano/../../etc/passwd", true, false, ""},
        {"/abs/../C4.wav", true, false, ""},
        {"C:\\..\\x.wav", true, false, ""},
        {"piano/", true, false, ""},
        {"", true, false, ""},
    };
    for (const Row& row : rows) {
        std::string out;
        EXPECT_EQ(contentPathUnder("/maps/", row.name, row.keepAbsolute, out), row.ok) << row.name;
        EXPECT_EQ(out, row.path) << row.name;
    }
    std::string out;
    // Length is bounded: a 1020-character name is refused while 1000 characters fit.
    EXPECT_FALSE(contentPathUnder("/maps/", std::string(1020, 'a'), false, out));
    EXPECT_TRUE(contentPathUnder("/maps/", std::string(1000, 'a'), false, out));

    // A drive letter with a colon, or a leading backslash, counts as absolute; a bare letter does
    // not.
    EXPECT_TRUE(isAbsoluteContentPath("C:/x"));
    EXPECT_TRUE(isAbsoluteContentPath("\\x"));
    EXPECT_FALSE(isAbsoluteContentPath("c/x"));
    // baseFolderOf keeps everything through the last separator of either kind, and gives empty for
    // a bare name.
    EXPECT_EQ(baseFolderOf("a\\b/c.sfz"), "a\\b/");
    EXPECT_EQ(baseFolderOf("c.sfz"), "");
}

} // namespace engine_files_test
