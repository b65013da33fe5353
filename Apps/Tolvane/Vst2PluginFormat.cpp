/*
 * Loads plugins from shared libraries. create() opens the library at an absolute path and looks up
 * the entry point. It calls that entry with the host callback and checks the returned effect's
 * magic number and dispatcher. It then hands both the library and the effect to a new instance.
 * createPluginInstance and findAllTypesForFile both go through create(). The other lookups only
 * inspect the path.
 */
#include "Vst2PluginFormat.h"
#include "Vst2PluginInstance.h"

namespace tolvane {
namespace {
// A function-local static, so the name is set up on first use and every caller shares the same
// string.
juce::String& storedHostName()
{
    static juce::String name = "Tolvane";
    return name;
}
} // namespace

juce::String Vst2PluginFormat::hostName()
{
    return storedHostName();
}

void Vst2PluginFormat::setHostName(const juce::String& name)
{
    storedHostName() = name;
}

std::unique_ptr<juce::AudioPluginInstance> Vst2PluginFormat::create(const juce::String& path, double sampleRate,
                                                                    int blockSize, juce::String& error)
{
    using zel::platform::DynamicLibrary;
    // Anything other than an absolute path, such as a bare identifier, is rejected with
    // kNotAbsolute.
    if (!juce::File::isAbsolutePath(path)) {
        error = kNotAbsolute;
        return nullptr;
    }
    juce::File file(path);
    auto library = DynamicLibrary::open(file.getParentDirectory().getFullPathName().toStdString(),
                                        file.getFileName().toStdString());
    if (!library) {
        error = kCannotLoad;
        return nullptr;
    }
    auto entry = reinterpret_cast<vst2::PluginEntryProc>(library->symbol("VSTPluginMain"));
    // Falls back to the entry symbol named "main" when "VSTPluginMain" is absent.
    if (!entry)
        entry = reinterpret_cast<vst2::PluginEntryProc>(library->symbol("main"));
    if (!entry) {
        error = kNoEntry;
        return nullptr;
    }
    vst2::AEffect* effect = entry(&Vst2PluginInstance::hostCallback);
    // Any null effect, wrong magic number or missing dispatcher is treated as no plugin.
    if (!effect || effect->magic != vst2::kEffectMagic || !effect->dispatcher) {
        error = kNoEffect;
        return nullptr;
    }
    // The instance takes ownership of the library, so the code stays loaded while the effect is in
    // use.
    auto instance = std::make_unique<Vst2PluginInstance>(std::move(library), effect);
    instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
    // The error is cleared on success, so callers can test it for emptiness.
    error.clear();
    return instance;
}

void Vst2PluginFormat::createPluginInstance(const juce::PluginDescription& description, double initialSampleRate,
                                            int initialBufferSize, PluginCreationCallback callback)
{
    juce::String error;
    auto instance = create(description.fileOrIdentifier, initialSampleRate, initialBufferSize, error);
    callback(std::move(instance), error);
}

void Vst2PluginFormat::findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>& results,
                                           const juce::String& fileOrIdentifier)
{
    juce::String error;
    // Probes at 44100 Hz with 512-sample blocks. On failure nothing is added and the error is
    // discarded. The probe instance is destroyed at the end of the block.
    if (auto instance = create(fileOrIdentifier, 44100.0, 512, error)) {
        auto* d = new juce::PluginDescription();
        instance->fillInPluginDescription(*d);
        results.add(d);
    }
}

bool Vst2PluginFormat::fileMightContainThisPluginType(const juce::String& fileOrIdentifier)
{
    // Only absolute paths ending in ".so", in any letter case, qualify.
    return juce::File::isAbsolutePath(fileOrIdentifier) && fileOrIdentifier.endsWithIgnoreCase(".so");
}

juce::String Vst2PluginFormat::getNameOfPluginFromIdentifier(const juce::String& fileOrIdentifier)
{
    // An identifier that is not an absolute path is returned unchanged.
    return juce::File::isAbsolutePath(fileOrIdentifier)
               ? juce::File(fileOrIdentifier).getFileNameWithoutExtension()
               : fileOrIdentifier;
}

bool Vst2PluginFormat::doesPluginStillExist(const juce::PluginDescription& d)
{
    return juce::File::isAbsolutePath(d.fileOrIdentifier) && juce::File(d.fileOrIdentifier).existsAsFile();
}

} // namespace tolvane
