/*
 * Tests the process-wide library state. This covers the LibraryContext and FileContext singletons
 * with their default objects, settings and switches, a single instance across threads,
 * normalisation of the content folder, clamping of the sample rate with its derived meter values,
 * and the default audio format. Most tests work on the shared instances directly. The
 * default-format test instead opens a LibraryStateScope for its registry.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <thread>
#include <vector>

#include "Doc/CommandManager.h"
#include "Doc/CommandRegistry.h"
#include "Doc/LibraryContext.h"
#include "File/AudioFactory.h"
#include "File/AudioFormat.h"
#include "LibraryStateScope.h"

namespace librarycontext_test {

namespace {

TEST(LibraryContext, StartsWithTheLibraryDefaults)
{
    LibraryContext& context = LibraryContext::instance();
    FileContext& files = FileContext::instance();
    ASSERT_TRUE(context.xfadeDefaults && context.commandManager && context.commandRegistry && files.audioFactory &&
                files.settings);
    EXPECT_EQ(context.xfadeDefaults->rightLength, 128);
    EXPECT_EQ(context.xfadeDefaults->leftLength, 128);
    EXPECT_EQ(context.xfadeDefaults->equalPower, 0.0);
    EXPECT_FALSE(context.xfadeDefaults->shared);
    EXPECT_FALSE(context.commandManager->_uidMap);
    EXPECT_EQ(files.audioFactory->displayFileLimit, 100);
    EXPECT_EQ(files.audioFactory->displayMode, 0);
    EXPECT_TRUE(files.projectFolder.isEmpty());
    EXPECT_EQ(context.defaultVolumeMarkerType, 1);

    const LibrarySettings& s = *files.settings;
    EXPECT_EQ(s.markerSmoothingLength, 0);
    EXPECT_EQ(s.meterHoldTime, 3.0);
    // The falloff is stored as a plain double, so -80/3 is compared with a relative tolerance
    // instead of exactly.
    EXPECT_DOUBLE_EQ(s.meterFalloff, -80.0 / 3.0);
    EXPECT_EQ(s.defaultSampleRate, 48000);
    // This is meterHoldTime times defaultSampleRate: 3.0 × 48000 = 144000.
    EXPECT_EQ(s.meterHoldFrames, 144000);
    // Fits pow(10, 0.05 × meterFalloff / defaultSampleRate), the same rule that
    // SetSampleRateClampsAndDerives checks after clamping.
    EXPECT_NEAR(s.meterFalloffFactor, 0.9999360413484142, 1e-15);

    EXPECT_FALSE(LibrarySwitches::dashedUids);
    EXPECT_FALSE(LibrarySwitches::commandLogReopen);
    EXPECT_TRUE(LibrarySwitches::referenceCommandLogs);
    EXPECT_TRUE(LibrarySwitches::relativeClipPaths);
    EXPECT_TRUE(LibrarySwitches::fillMissingChannels);
    EXPECT_FALSE(LibrarySwitches::resolveRegionPaths);
    EXPECT_FALSE(LibrarySwitches::regionFilesInContentFolder);
}

TEST(LibraryContext, InstanceIsOneObjectForAllThreads)
{
    // Eight threads each store the address they receive, and every address must equal the one the
    // main thread gets.
    std::vector<LibraryContext*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &LibraryContext::instance(); });
    for (auto& t : threads)
        t.join();
    for (LibraryContext* p : seen)
        EXPECT_EQ(p, &LibraryContext::instance());
}

TEST(FileContext, SetContentPathNormalisesTheFolder)
{
    FileContext& context = FileContext::instance();
    QTemporaryDir dir;
    const QString clean = QDir(dir.path()).absolutePath();

    // Every separator becomes a backslash and then the first is put back as '/', so the path stays
    // absolute while setContentPath has to turn the rest back into slashes.
    QString backslashed = clean + "/Content/Piano";
    backslashed.replace('/', '\\');
    backslashed[0] = '/'; // keep it absolute on this platform
    context.setContentPath(backslashed);
    EXPECT_EQ(context.contentFolder, clean + "/Content/Piano/");
    // A path that already ends in a slash does not get a second one.
    context.setContentPath(clean + "/Content/Piano/");
    EXPECT_EQ(context.contentFolder, clean + "/Content/Piano/");
    // The "." and ".." components are resolved away.
    context.setContentPath(clean + "/Content/./Other/../Piano");
    EXPECT_EQ(context.contentFolder, clean + "/Content/Piano/");

    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // A relative folder resolves against the current directory. That is why the test switches into
    // the temporary folder first and switches back afterwards.
    context.setContentPath("Samples");
    EXPECT_EQ(context.contentFolder, clean + "/Samples/");
    QDir::setCurrent(saved);

    // An empty path clears the folder instead of resolving to the current directory.
    context.setContentPath(QString());
    EXPECT_TRUE(context.contentFolder.isEmpty());
}

TEST(LibrarySettings, SetSampleRateClampsAndDerives)
{
    LibrarySettings s;
    struct Case {
        int32_t rate;
        int32_t stored;
        int32_t holdFrames;
    } cases[] = {{44100, 44100, 132300}, {4000, 8000, 24000}, {500000, 192000, 576000}, {48000, 48000, 144000}};
    for (const Case& c : cases) {
        EXPECT_EQ(s.setSampleRate(c.rate), c.holdFrames) << c.rate;
        EXPECT_EQ(s.defaultSampleRate, c.stored);
        EXPECT_EQ(s.meterHoldFrames, c.holdFrames);
    }
    // Settings that are out of range get clamped as well. The falloff becomes -120, and the hold
    // time is capped so that 8000 Hz gives 8000 × 3600 frames.
    s.meterFalloff = -500.0;
    s.meterHoldTime = 5000.0;
    EXPECT_EQ(s.setSampleRate(8000), 8000 * 3600);
    EXPECT_EQ(s.meterFalloff, -120.0);
    EXPECT_NEAR(s.meterFalloffFactor, std::pow(10.0, 0.05 * -120.0 / 8000.0), 1e-15);
    // A falloff of 0 is replaced with -1, and a negative hold time yields 0 frames.
    s.meterFalloff = 0.0;
    s.meterHoldTime = -1.0;
    EXPECT_EQ(s.setSampleRate(8000), 0);
    EXPECT_EQ(s.meterFalloff, -1.0);
}

// Type callback for registerFileTypes: index 0 yields one static "Linear Wave" type and every
// other index returns nullptr.
const AudioFormat* linearWaveType(int index)
{
    static const AudioFormat type(nullptr, "Linear Wave", ".wav", 4);
    return index == 0 ? &type : nullptr;
}

TEST(FileContext, DefaultFormatFollowsTheRateAndKeepsItsFirstLookup)
{
    const zeltest::LibraryStateScope library; // a fresh registry, no default format yet
    FileContext& context = FileContext::instance();
    AudioFormat& first = context.defaultFormat(); // no "Linear Wave" registered yet
    // With no type registered, the default format takes the current default rate and has no
    // creator or extension.
    EXPECT_EQ(first.frequency, 48000);
    EXPECT_FALSE(first.creator);
    EXPECT_TRUE(first.extension.isEmpty());

    context.settings->setSampleRate(96000);
    // Registration appends ".wave" to the type's own ".wav" extension, as the format built below
    // shows.
    EXPECT_EQ(context.audioFactory->registerFileTypes(&linearWaveType, ".wave"), 0);
    AudioFormat& second = context.defaultFormat();
    // defaultFormat returns the same object every time. Its frequency follows the new rate, but
    // the type lookup from the first call is not repeated.
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(second.frequency, 96000);
    EXPECT_TRUE(second.extension.isEmpty()); // stays without its type

    // A format made now finds the registered type.
    AudioFormat made("Linear Wave", 44100, 2, 1, 0);
    EXPECT_EQ(made.extension, QByteArray(".wav.wave"));
    EXPECT_EQ(made.flags, 4u);
    EXPECT_EQ(made.frequency, 44100);
    // An unregistered type name leaves the format zeroed, with sampleFormat -1, even though a rate
    // and channel count were passed in.
    AudioFormat unknown("Linear Flac", 44100, 2, 1, 0);
    EXPECT_EQ(unknown.frequency, 0);
    EXPECT_EQ(unknown.channels, 0);
    EXPECT_EQ(unknown.sampleFormat, -1);
}

} // namespace

} // namespace librarycontext_test
