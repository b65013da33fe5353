/*
 * Tests the settings file helpers: where the file lives under a home folder, loadSettings
 * returning only the saved device setup, and saveSettings merging one element into the SETTINGS
 * root. Each test gets fresh temporary folders, so no file carries over from another test. The
 * last test checks that a main component whose plug-in failed to load leaves no settings file once
 * it is destroyed.
 */
#include "HostSettings.h"
#include "TolvaneFixtures.h"

#include <gtest/gtest.h>

namespace settings_test {

using namespace tolvane;

namespace {
juce::String read(const juce::File& f)
{
    return f.loadFileAsString();
}
} // namespace

TEST(HostSettings, UnusableFilesBecomeEmptySettings)
{
    test::TempFolders folders;
    const auto file = settingsFileIn(folders.home());
    // The settings file is Settings.xml in a fixed two-level subfolder of the home folder.
    EXPECT_EQ(file.getFullPathName(), folders.home().getFullPathName() + "/Quillon/Morvath/Settings.xml");
    struct Case {
        const char* what;
        const char* content; // null: no file
    } cases[] = {
        {"absent", nullptr},
        {"empty", ""},
        {"not XML", "this is not xml <<"},
        {"another root", "<?xml version=\"1.0\"?>\n<OTHER><DEVICESETUP deviceType=\"JACK\"/></OTHER>"},
    };
    // In every unusable case loadSettings returns null and leaves a parseable file with an empty
    // SETTINGS root. Even an absent file exists afterwards.
    for (const auto& c : cases) {
        file.deleteFile();
        if (c.content)
            file.replaceWithText(c.content);
        EXPECT_EQ(loadSettings(file), nullptr) << c.what;
        auto root = juce::parseXML(file);
        ASSERT_NE(root, nullptr) << c.what;
        EXPECT_TRUE(root->hasTagName("SETTINGS")) << c.what;
        EXPECT_EQ(root->getNumChildElements(), 0) << c.what;
    }
}

TEST(HostSettings, SavedSetupIsReturnedAsACopy)
{
    test::TempFolders folders;
    const auto file = settingsFileIn(folders.home());
    file.create();
    file.replaceWithText("<SETTINGS><A/><DEVICESETUP deviceType=\"JACK\" audioDeviceRate=\"48000\"/></SETTINGS>");
    // Only the DEVICESETUP child comes back, with its attributes intact, while the sibling A is
    // ignored.
    auto setup = loadSettings(file);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->getStringAttribute("deviceType"), "JACK");
    EXPECT_EQ(setup->getIntAttribute("audioDeviceRate"), 48000);
}

TEST(HostSettings, SaveKeepsForeignChildrenAndReplacesInPlace)
{
    test::TempFolders folders;
    const auto file = settingsFileIn(folders.home());
    file.create();
    file.replaceWithText("<SETTINGS><FIRST x=\"1\"/><DEVICESETUP deviceType=\"ALSA\"/><DRIVERWARNING/></SETTINGS>");
    auto setup = std::make_unique<juce::XmlElement>("DEVICESETUP");
    setup->setAttribute("deviceType", "JACK");
    setup->setAttribute("audioOutputDeviceName", "system");
    setup->setAttribute("audioInputDeviceName", "");
    setup->setAttribute("audioDeviceRate", "48000.0");
    // The new DEVICESETUP takes the old one's place at index 1, between FIRST and DRIVERWARNING,
    // instead of being appended.
    saveSettings(file, std::move(setup));
    auto root = juce::parseXML(file);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumChildElements(), 3);
    EXPECT_EQ(root->getChildElement(0)->getTagName(), "FIRST");
    EXPECT_EQ(root->getChildElement(0)->getIntAttribute("x"), 1);
    EXPECT_EQ(root->getChildElement(1)->getStringAttribute("deviceType"), "JACK");
    EXPECT_EQ(root->getChildElement(2)->getTagName(), "DRIVERWARNING");

    // JUCE's default text form: declaration, CR LF, two spaces, attributes wrapped at 60.
    const auto text = read(file);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE(text.contains("\r\n  <FIRST x=\"1\"/>\r\n"));
    EXPECT_TRUE(text.contains("audioInputDeviceName=\"\"\r\n               audioDeviceRate=\"48000.0\"/>"));
    // Removing every CR LF leaves no bare LF, so every line ends in CR LF.
    EXPECT_FALSE(text.replace("\r\n", "").contains("\n"));

    // A new tag goes last.
    saveSettings(file, std::make_unique<juce::XmlElement>("LAST"));
    root = juce::parseXML(file);
    EXPECT_EQ(root->getChildElement(3)->getTagName(), "LAST");
    // A null element changes nothing, and all four children remain.
    saveSettings(file, nullptr);
    EXPECT_EQ(juce::parseXML(file)->getNumChildElements(), 4);
}

// Unparseable text, a root of another tag, and no file at all are each replaced by a SETTINGS root
// holding only the saved element.
TEST(HostSettings, SavingOverABrokenFileWritesAFreshRoot)
{
    test::TempFolders folders;
    const auto file = settingsFileIn(folders.home());
    for (const char* broken : {"garbage <", "<OTHER/>", static_cast<const char*>(nullptr)}) {
        file.deleteFile();
        if (broken) {
            file.create();
            file.replaceWithText(broken);
        }
        saveSettings(file, std::make_unique<juce::XmlElement>("DEVICESETUP"));
        auto root = juce::parseXML(file);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->hasTagName("SETTINGS"));
        ASSERT_EQ(root->getNumChildElements(), 1);
        EXPECT_EQ(root->getChildElement(0)->getTagName(), "DEVICESETUP");
    }
}

TEST(HostSettings, QuitWithoutPluginWritesNothing)
{
    test::TempFolders folders;
    test::RecordingAlerts alerts;
    test::FakeMidiInputs midi;
    const auto file = settingsFileIn(folders.home());
    {
        MainComponent main("Brevando", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brisvale\\Brevando\\VST64 Location",
                           test::testOptions(alerts, midi, folders));
        // Loading from the component's own plug-in path is expected to fail here, and failed()
        // confirms it. Destroying the component must then write no settings.
        main.loadPlugin(main.pluginPath());
        EXPECT_TRUE(main.failed());
    }
    EXPECT_FALSE(file.exists());
}

} // namespace settings_test
