// The sampler preferences in the settings stores, with the XDG folders
// pointed at a temporary folder before anything reads them.
#include "SamplerSettings.h"

#include "StreamSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

namespace samplersettings_test {

namespace {

using namespace Pellory;

// QSettings reads XDG_CONFIG_HOME once, at its first use.
QTemporaryDir& home()
{
    // A function-local static, so the folder is made on the first call (from the initializer
    // below) and keeps one path for every test in the process; QTemporaryDir removes it when the
    // process ends.
    static QTemporaryDir dir;
    return dir;
}
// Runs during static initialization, before any test body, so both XDG variables already point
// into the temporary folder when QSettings first reads them; the last setenv argument overwrites
// values inherited from the environment.
const bool foldersSet = [] {
    setenv("XDG_CONFIG_HOME", QDir(home().path()).filePath("config").toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", QDir(home().path()).filePath("data").toLocal8Bit().constData(), 1);
    return true;
}();

// Builds a new QSettings on each call instead of keeping one; both stores share the organisation
// name and differ only by application, the product store by default or kEngineStore.
QSettings store(const char* application = SamplerSettings::kProductStore)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, SamplerSettings::kOrganisation, application);
}

// The product store's file as it is on disk; empty when there is none.
std::string storeFile()
{
    // fileName() gives the path whether or not the file exists, so a failed open is how "no file"
    // shows up as the empty string.
    QFile file(store().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Each test starts as a first run: both stores are emptied, and the data folder is deleted so an
// import folder made by one test can't be seen by the next.
class SamplerPreferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        store().clear();
        store(SamplerSettings::kEngineStore).clear();
        QDir(QDir(home().path()).filePath("data")).removeRecursively();
    }
};

TEST_F(SamplerPreferences, AnEmptyStoreGivesTheDefaults)
{
    SamplerSettings s;
    // Set to non-default values so the checks show that load overwrote them; for example, the
    // octave of 9 must come back as 1.
    s.midiNoteDisplayOctave = 9;
    s.useDiskStreaming = false;
    s.load();
    const SamplerSettings d;
    EXPECT_EQ(s.midiNoteDisplayOctave, 1);
    EXPECT_FALSE(s.showNoteNumeric);
    EXPECT_EQ(std::vector<int32_t>(s.smartKnobCC, s.smartKnobCC + 6), (std::vector<int32_t>{91, 93, 74, 71, 73, 72}));
    EXPECT_EQ(s.defaultKeySwitchPos, 24);
    EXPECT_EQ(s.defaultKeySwitchPosDrums, 84);
    EXPECT_TRUE(s.showTooltips && s.importAudioFromCD && s.importAudioFromNetwork && s.importToSessionFolder);
    EXPECT_TRUE(s.importFolder.isEmpty()); // the session folder is used
    EXPECT_TRUE(s.content.isEmpty());
    EXPECT_TRUE(s.useDiskStreaming);
    EXPECT_EQ(s.streamCacheBytes(), 52428800);
    EXPECT_EQ(s.preloadBudget(), 4096000);
    EXPECT_EQ(s.globalPreloadFactor, 1.0f);
    EXPECT_EQ(s.resamplingQuality, 0);
    EXPECT_FALSE(s.usePSM);
    EXPECT_EQ(s.diskPriority, 1.0f);
    EXPECT_EQ(s.maxPolyphony, 512);
    EXPECT_TRUE(s.editorTakesKeyboard && s.autoOpenPartList);
    EXPECT_FALSE(s.allowLogoEdit);
    // With importToSessionFolder left at true, loading the defaults creates nothing on disk,
    // unlike the test further down.
    EXPECT_FALSE(QFileInfo::exists(defaultImportFolder()));
}

TEST_F(SamplerPreferences, SaveThenLoadRoundTrips)
{
    SamplerSettings s;
    s.midiNoteDisplayOctave = 2;
    s.showNoteNumeric = true;
    for (int i = 0; i < 6; ++i)
        s.smartKnobCC[i] = 10 + i;
    s.defaultKeySwitchPos = 36;
    s.defaultKeySwitchPosDrums = 90;
    s.showTooltips = false;
    s.importAudioFromCD = false;
    s.importToSessionFolder = false;
    s.importFolder = "/samples/in";
    s.searchFolder[0] = "/a";
    s.searchFolder[3] = "/d e";
    s.useDiskStreaming = false;
    s.streamCacheSize = 128;
    s.maxPreloadMemory64 = 1000;
    s.resamplingQuality = 2;
    s.usePSM = true;
    s.diskPriority = 0.25f;
    s.maxPolyphony = 96;
    s.editorTakesKeyboard = false;
    s.autoOpenPartList = false;
    s.save();

    // A fresh record, so each value checked comes from the store and not from the object that
    // saved it.
    SamplerSettings back;
    back.load();
    EXPECT_EQ(back.midiNoteDisplayOctave, 2);
    EXPECT_TRUE(back.showNoteNumeric);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back.smartKnobCC[i], 10 + i);
    EXPECT_EQ(back.defaultKeySwitchPos, 36);
    EXPECT_EQ(back.defaultKeySwitchPosDrums, 90);
    EXPECT_FALSE(back.showTooltips);
    EXPECT_FALSE(back.importAudioFromCD);
    EXPECT_FALSE(back.importToSessionFolder);
    EXPECT_EQ(back.importFolder, "/samples/in");
    EXPECT_EQ(back.searchFolder[0], "/a");
    EXPECT_EQ(back.searchFolder[3], "/d e");
    EXPECT_FALSE(back.useDiskStreaming);
    EXPECT_EQ(back.streamCacheSize, 128);
    EXPECT_EQ(back.maxPreloadMemory64, 1000);
    EXPECT_EQ(back.resamplingQuality, 2);
    EXPECT_TRUE(back.usePSM);
    EXPECT_EQ(back.diskPriority, 0.25f);
    EXPECT_EQ(back.maxPolyphony, 96);
    EXPECT_FALSE(back.editorTakesKeyboard);
    EXPECT_FALSE(back.autoOpenPartList);
    // Never written: the engine's content key and the logo switch.
    EXPECT_FALSE(store().contains("Setup/allowLogoEdit"));
    EXPECT_FALSE(store().contains("content"));
}

TEST_F(SamplerPreferences, KeysThePartTreatsApart)
{
    // The preload factor is written but starts at 1 on the next load.
    streamSettings().globalPreloadFactor = 2.5f;
    // A default record's save still writes 2.5, so the factor comes from the process-wide
    // streamSettings, not from the record.
    SamplerSettings().save();
    streamSettings().globalPreloadFactor = 1.0f;
    EXPECT_FLOAT_EQ(store().value("Setup/GlobalPreloadFactor").toFloat(), 2.5f);
    SamplerSettings s;
    s.load();
    // The store still holds 2.5, yet load leaves the factor at 1.
    EXPECT_EQ(s.globalPreloadFactor, 1.0f);

    // The logo switch is read, and survives a save untouched.
    store().setValue("Setup/allowLogoEdit", true);
    store(SamplerSettings::kEngineStore).setValue("content", "/content/piano");
    s.load();
    EXPECT_TRUE(s.allowLogoEdit);
    EXPECT_EQ(s.content, "/content/piano");
    s.allowLogoEdit = false;
    s.save();
    // The record's false was not written; the stored true is still there.
    EXPECT_TRUE(store().value("Setup/allowLogoEdit").toBool());

    // Unconvertible values read as 0 or false; a disk priority below 0.001 is 1.
    store().setValue("Setup/maxPolyphony", "many");
    store().setValue("Setup/usePSM", "perhaps");
    // 0.0005 is below the 0.001 limit, so load sets 1.0 instead.
    store().setValue("Setup/diskPriority", 0.0005);
    s.load();
    EXPECT_EQ(s.maxPolyphony, 0);
    EXPECT_FALSE(s.usePSM);
    EXPECT_EQ(s.diskPriority, 1.0f);
}

TEST_F(SamplerPreferences, WithoutTheSessionFolderTheDefaultImportFolderIsMade)
{
    store().setValue("Setup/importToSessionFolder", false);
    SamplerSettings s;
    s.load();
    // Built from the XDG_DATA_HOME set above plus fixed subfolders; load creates this folder
    // because the session folder is switched off.
    EXPECT_EQ(s.importFolder, QDir(home().path()).filePath("data") + "/Brisvale/Pellory/Imported Audio");
    EXPECT_TRUE(QFileInfo(s.importFolder).isDir());
    EXPECT_FALSE(s.importFolder.contains('\\'));
}

TEST_F(SamplerPreferences, SaveChangesWritesOnlyWhatDiffersFromTheLastLoadOrSave)
{
    // Laid out as no settings writer would (QSettings writes
    // "maxPolyphony=96"): a save of any kind shows.
    const std::string handWritten = "[Setup]\nmaxPolyphony = 96\n";
    {
        QFile file(store().fileName());
        // The store's folder may not exist after SetUp, so it is made before the file is written
        // by hand.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(handWritten.data(), qint64(handWritten.size()));
    }
    SamplerSettings s;
    s.load();
    ASSERT_EQ(s.maxPolyphony, 96);
    // Nothing differs from the load, so saveChanges returns false and the bytes stay as written,
    // spaces around '=' included.
    EXPECT_FALSE(s.saveChanges());
    EXPECT_EQ(storeFile(), handWritten);

    s.usePSM = true;
    EXPECT_TRUE(s.saveChanges());
    // Only usePSM was added; maxPolyphony remains as loaded.
    EXPECT_EQ(store().allKeys(), (QStringList{"Setup/maxPolyphony", "Setup/usePSM"}));
    EXPECT_FALSE(s.saveChanges());

    // Another writer's value stays when this record changes something else.
    store().setValue("Setup/maxPolyphony", 32);
    s.showNoteNumeric = true;
    // Only showNoteNumeric differs from this record's last save, so the 32 written by the other
    // QSettings survives.
    EXPECT_TRUE(s.saveChanges());
    SamplerSettings back;
    back.load();
    EXPECT_EQ(back.maxPolyphony, 32);
    EXPECT_TRUE(back.usePSM && back.showNoteNumeric);

    // Each is a change and writes its own key alone; after a save nothing
    // is left to write.
    const float factor = streamSettings().globalPreloadFactor.load();
    const struct {
        const char* key;
        std::function<void()> change;
    } cases[] = {
        {"Setup/diskPriority", [&] { s.diskPriority = std::nextafter(s.diskPriority, 2.0f); }},
        {"Setup/GlobalPreloadFactor", [] { streamSettings().globalPreloadFactor = 2.5f; }},
        {"Setup/smartKnobCC3", [&] { s.smartKnobCC[3] = 1; }},
        {"Setup/importFolder", [&] { s.importFolder = "/in"; }},
        {"Setup/showTooltips", [&] { s.showTooltips = false; }},
    };
    // Each key is removed first, so finding it again proves this save wrote it, and the count
    // rising by exactly one proves no other key was written. nextafter moves the priority by the
    // smallest float step, so even that counts as a change.
    for (const auto& c : cases) {
        store().remove(c.key);
        const QStringList others = store().allKeys();
        c.change();
        EXPECT_TRUE(s.saveChanges()) << c.key;
        EXPECT_TRUE(store().contains(c.key)) << c.key;
        EXPECT_EQ(store().allKeys().size(), others.size() + 1) << c.key;
    }
    streamSettings().globalPreloadFactor = factor;
    // With the factor restored, a full save makes the store match the record again, so the next
    // saveChanges finds nothing to write.
    s.save();
    EXPECT_FALSE(s.saveChanges());

    // A record never loaded writes every key.
    store().clear();
    // A record that was never loaded has nothing to compare against, so every field counts as
    // changed; its keys must match those of a full save.
    EXPECT_TRUE(SamplerSettings().saveChanges());
    const QStringList everyKey = store().allKeys();
    store().clear();
    SamplerSettings().save();
    EXPECT_EQ(everyKey, store().allKeys());
}

} // namespace

} // namespace samplersettings_test
