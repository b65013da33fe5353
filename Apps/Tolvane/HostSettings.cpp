/*
 * Reads and writes the host's XML settings file, which holds one child per tag under a "SETTINGS"
 * root. loadSettings repairs a broken or foreign file before it returns the saved device setup.
 * saveSettings merges one element into whatever valid root it finds.
 */
#include "HostSettings.h"

namespace tolvane {
namespace {
const char* const kRoot = "SETTINGS";

void writeEmpty(const juce::File& file)
{
    juce::XmlElement("SETTINGS").writeTo(file);
}
} // namespace

juce::File settingsFileIn(const juce::File& applicationDataFolder)
{
    return applicationDataFolder.getChildFile("Quillon/Morvath/Settings.xml");
}

std::unique_ptr<juce::XmlElement> loadSettings(const juce::File& file)
{
    // create makes the file if it is absent, so parseXML always has a file to read; an empty file
    // fails to parse and is rewritten as an empty root.
    file.create();
    auto root = juce::parseXML(file);
    if (!root) {
        writeEmpty(file);
        return nullptr;
    }
    if (!root->hasTagName(kRoot)) {
        file.deleteFile();
        file.create();
        writeEmpty(file);
        return nullptr;
    }
    // Returns a copy, because the child belongs to root, which is freed on return.
    if (auto* setup = root->getChildByName("DEVICESETUP"))
        return std::make_unique<juce::XmlElement>(*setup);
    return nullptr;
}

void saveSettings(const juce::File& file, std::unique_ptr<juce::XmlElement> element)
{
    if (!element)
        return;
    file.create();
    auto root = juce::parseXML(file);
    if (!root || !root->hasTagName(kRoot))
        root = std::make_unique<juce::XmlElement>(kRoot);
    const auto tag = element->getTagName();
    if (auto* old = root->getChildByName(tag))
        root->replaceChildElement(old, element.release());
    else
        root->addChildElement(element.release());
    file.create();
    root->writeTo(file);
}

} // namespace tolvane
