// The shared JUCE library is built with the options its users rely on.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace juceconfig_test {

// ScopedJuceInitialiser_GUI sets up JUCE for the test's scope; the default plugin formats must
// include VST3 but not the older VST, and the audio device types must include JACK and ALSA.
TEST(JuceConfig, HostsVst3AndOffersJack)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::StringArray names;
    for (auto* f : formats.getFormats())
        names.add(f->getName());
    EXPECT_TRUE(names.contains("VST3"));
    EXPECT_FALSE(names.contains("VST"));

    juce::OwnedArray<juce::AudioIODeviceType> types;
    juce::AudioDeviceManager manager;
    manager.createAudioDeviceTypes(types);
    juce::StringArray typeNames;
    for (auto* t : types)
        typeNames.add(t->getTypeName());
    EXPECT_TRUE(typeNames.contains("JACK"));
    EXPECT_TRUE(typeNames.contains("ALSA"));
}

// Registering the basic formats must yield a reader for .wav but no format for .flac or .ogg.
TEST(JuceConfig, NoFlacOrOggReaders)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    EXPECT_NE(formats.findFormatForFileExtension(".wav"), nullptr);
    EXPECT_EQ(formats.findFormatForFileExtension(".flac"), nullptr);
    EXPECT_EQ(formats.findFormatForFileExtension(".ogg"), nullptr);
}

} // namespace juceconfig_test
