#pragma once
// JUCE hosting of VST 2 plug-ins over our own interface header: the format
// "VST" and the instance it makes.
#include "DynamicLibrary.h"
#include "Vst2Interface.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace tolvane {

class Vst2PluginFormat : public juce::AudioPluginFormat {
public:
    // Error texts of a failed creation.
    static constexpr const char* kNotAbsolute = "The plug-in path is not an absolute path";
    static constexpr const char* kCannotLoad = "The plug-in file could not be loaded as a shared library";
    static constexpr const char* kNoEntry = "The plug-in file has no VST 2 entry";
    static constexpr const char* kNoEffect = "The plug-in did not create an effect";

    juce::String getName() const override { return "VST"; }
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>& results,
                             const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType(const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier(const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning(const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist(const juce::PluginDescription& d) override;
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription&) const override { return false; }

    // Synchronous creation; the error text tells why none was made.
    static std::unique_ptr<juce::AudioPluginInstance> create(const juce::String& path, double sampleRate,
                                                             int blockSize, juce::String& error);

    // The name the host callback gives as vendor and product (the application's).
    static juce::String hostName();
    static void setHostName(const juce::String& name);

private:
    void createPluginInstance(const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
                              PluginCreationCallback) override;
};

} // namespace tolvane
