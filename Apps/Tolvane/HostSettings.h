#pragma once
// The host's settings file: a "SETTINGS" root whose children are kept by tag;
// the host itself writes "DEVICESETUP". Message thread.
#include <juce_core/juce_core.h>

#include <memory>

namespace tolvane {

// <application data folder>/Quillon/Morvath/Settings.xml
juce::File settingsFileIn(const juce::File& applicationDataFolder);

// The saved "DEVICESETUP" element, or none. A file that is absent, empty or
// not XML becomes an empty "SETTINGS" document; one with another root is
// deleted and replaced by it.
std::unique_ptr<juce::XmlElement> loadSettings(const juce::File& file);

// Stores the element under its tag: replaces the first child of that tag in
// place, else appends it. A file that no longer parses gets a new "SETTINGS"
// root. A failed write is ignored.
void saveSettings(const juce::File& file, std::unique_ptr<juce::XmlElement> element);

} // namespace tolvane
