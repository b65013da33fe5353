/*
 * Checks how settings named by registry-style paths are found: systemConfigFolder takes the first
 * entry of XDG_CONFIG_DIRS, machineSettingsFile maps kPath to a conf file under it, and
 * readMachineSetting answers the value of a matching Name=value line or an empty string.
 * ConfigDirs points XDG_CONFIG_DIRS at a per-process temporary folder and undoes it when
 * destroyed.
 */
#include "MachineSettings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace machinesettings_test {

using namespace zel::platform;
namespace fs = std::filesystem;

namespace {
const char* kPath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brisvale\\Brevando\\VST64 Location";

struct ConfigDirs {
    fs::path dir = fs::temp_directory_path() / ("zel-machine-" + std::to_string(::getpid()));
    ConfigDirs()
    {
        // The temporary folder is listed ahead of /etc/xdg, so its Brevando.conf is the one read.
        fs::create_directories(dir / "Brisvale");
        ::setenv("XDG_CONFIG_DIRS", (dir.string() + "/:/etc/xdg").c_str(), 1);
    }
    ~ConfigDirs()
    {
        ::unsetenv("XDG_CONFIG_DIRS");
        fs::remove_all(dir);
    }
    void write(const std::string& text) { std::ofstream(dir / "Brisvale/Brevando.conf", std::ios::binary) << text; }
};
} // namespace

TEST(MachineSettings, FirstConfigFolderElseXdgDefault)
{
    ::unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(systemConfigFolder(), "/etc/xdg");
    ::setenv("XDG_CONFIG_DIRS", "", 1);
    EXPECT_EQ(systemConfigFolder(), "/etc/xdg");
    ::setenv("XDG_CONFIG_DIRS", "/a/b/:/c", 1);
    // A trailing slash is dropped and only the first colon-separated entry counts.
    EXPECT_EQ(systemConfigFolder(), "/a/b");
    EXPECT_EQ(machineSettingsFile(kPath), "/a/b/Brisvale/Brevando.conf");
    ::unsetenv("XDG_CONFIG_DIRS");
}

TEST(MachineSettings, ValueLinesTable)
{
    ConfigDirs dirs;
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"VST64 Location=/opt/Brisvale/\n", "/opt/Brisvale/"},
        {"Other=1\r\nVST64 Location=/x y/\r\n", "/x y/"},
        {"VST64 Location=\n", ""},
        {"VST64 LocationX=/no/\n", ""},
        {"vst64 location=/case/\n", ""},
        {"", ""},
    };
    // Names match whole and with case, a trailing CR is removed, spaces in the value are kept, and
    // an empty file or value reads as empty.
    for (const auto& c : cases) {
        dirs.write(c.file);
        EXPECT_EQ(readMachineSetting(kPath), c.expected) << c.file;
    }
    std::filesystem::remove(dirs.dir / "Brisvale/Brevando.conf");
    // A missing file also reads as an empty string.
    EXPECT_EQ(readMachineSetting(kPath), "");
}

TEST(MachineSettings, MalformedValuePathsReadNothing)
{
    ConfigDirs dirs;
    dirs.write("VST64 Location=/opt/\n");
    // Too few segments, a .. segment or a slash inside a segment all read nothing, though the file
    // holds the value.
    for (const char* path : {"", "VST64 Location", "HKEY_LOCAL_MACHINE\\SOFTWARE\\VST64 Location",
                             "HKEY_LOCAL_MACHINE\\SOFTWARE\\..\\Brevando\\VST64 Location",
                             "HKEY_LOCAL_MACHINE\\SOFTWARE\\Bris/vale\\Brevando\\VST64 Location"})
        EXPECT_EQ(readMachineSetting(path), "") << path;
}

} // namespace machinesettings_test
