/*
 * Tests the platform layer through its public calls: the performance counter and its override
 * hook, the debug text sink, thread names, random unique ids, file modification times and the
 * standard folders. Where a test changes shared state, a scope object or an explicit reset puts it
 * back before the test ends, and temporary files and folders are removed.
 */
#include "DebugCapture.h"
#include "DebugOutput.h"
#include "EnvironmentScope.h"
#include "FileTime.h"
#include "Folders.h"
#include "PerfCounter.h"
#include "ThreadName.h"
#include "UniqueId.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace platform_test {

using namespace zel::platform;

namespace {
// Ticks the override returns; set before fakeCounter is installed.
int64_t g_fakeTicks = 0;
int64_t fakeCounter() { return g_fakeTicks; }
} // namespace

TEST(PerfCounter, MonotonicAndOverridable)
{
    int64_t a = perfCounter();
    int64_t b = perfCounter();
    EXPECT_LE(a, b);
    // Without an override the frequency is 1e9, so ticks are nanoseconds.
    EXPECT_EQ(perfFrequency(), 1000000000);

    g_fakeTicks = 12345;
    setPerfCounterOverride(&fakeCounter, 10000000);
    EXPECT_EQ(perfCounter(), 12345);
    EXPECT_EQ(perfFrequency(), 10000000);
    // A null function with zero frequency removes the override, and the real counter must not fall
    // below b.
    setPerfCounterOverride(nullptr, 0);
    EXPECT_EQ(perfFrequency(), 1000000000);
    EXPECT_GE(perfCounter(), b);
}

TEST(DebugOutput, CaptureReceivesTextAndReleasesSink)
{
    {
        zel::test::DebugCapture capture;
        debugOutput("[Q2] one\n");
        // A null text adds no line, so only two lines are expected.
        debugOutput(nullptr);
        debugOutput("two");
        ASSERT_EQ(capture.lines().size(), 2u);
        EXPECT_EQ(capture.all(), "[Q2] one\ntwo");
    }
    // With the capture destroyed, text reaches stderr as written, with no newline added.
    testing::internal::CaptureStderr();
    debugOutput("to stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr");
}

TEST(ThreadName, NamesAreCutTo15Characters)
{
    std::string seen;
    std::thread t([&] {
        setCurrentThreadName("StreamingThreadWithALongName");
        seen = currentThreadName();
    });
    t.join();
    // Only the first 15 characters are kept.
    EXPECT_EQ(seen, "StreamingThread");
}

TEST(UniqueId, RandomVersion4AndDistinct)
{
    std::set<std::tuple<uint32_t, uint16_t, uint16_t>> seen;
    for (int i = 0; i < 200; ++i) {
        UniqueId id = createUniqueId();
        EXPECT_FALSE(id.isNull());
        // The version 4 sits in the top four bits of data3, and the variant bits 10 sit in the top
        // two bits of data4[0].
        EXPECT_EQ(id.data3 >> 12, 4);
        EXPECT_EQ(id.data4[0] & 0xc0, 0x80);
        seen.insert({id.data1, id.data2, id.data3});
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_TRUE(UniqueId{}.isNull());
}

TEST(FileTime, SetAndReadBackIn100nsUnits)
{
    char path[] = "/tmp/zel_filetime_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Units are 100 ns, so 1234567890 s is 1234567890 * 10^7 units; the extra 5000 units (500 µs)
    // must survive the round trip.
    const int64_t t = kUnixEpochInFileTime + 1234567890LL * 10000000 + 5000;
    ASSERT_TRUE(setFileModificationTime(path, t));
    auto got = fileModificationTime(path);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, t);
    EXPECT_FALSE(fileModificationTime("/nonexistent/zel/file").has_value());
    EXPECT_EQ(fileTimeFromUnixNs(0), kUnixEpochInFileTime);
    std::remove(path);
}

TEST(Folders, EnvironmentOverridesAndDefaults)
{
    {
        // The trailing slash is dropped in the result below.
        zeltest::EnvironmentScope data("XDG_DATA_HOME", "/tmp/zel-data/");
        zeltest::EnvironmentScope config("XDG_CONFIG_HOME", "/tmp/zel-config");
        zeltest::EnvironmentScope programs("ProgramFiles", "/tmp/zel-pf");
        EXPECT_EQ(userDataFolder(), "/tmp/zel-data");
        EXPECT_EQ(userConfigFolder(), "/tmp/zel-config");
        EXPECT_EQ(programFilesFolder(), "/tmp/zel-pf");
    }
    {
        // nullopt unsets the variable for the scope, so the defaults apply.
        zeltest::EnvironmentScope data("XDG_DATA_HOME", std::nullopt);
        zeltest::EnvironmentScope programs("ProgramFiles", std::nullopt);
        EXPECT_EQ(programFilesFolder(), "/opt");
        EXPECT_EQ(userDataFolder(), homeFolder() + "/.local/share");
    }

    char folder[] = "/tmp/zel-folders-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string deep = std::string(folder) + "/a/b/c";
    EXPECT_TRUE(makeFolders(deep));
    // A path that already exists still succeeds.
    EXPECT_TRUE(makeFolders(deep));
    EXPECT_FALSE(makeFolders(""));
    std::filesystem::remove_all(folder);
}

} // namespace platform_test
