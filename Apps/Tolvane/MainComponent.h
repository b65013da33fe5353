#pragma once
// The host window's content: audio and MIDI devices, the loaded plug-in and
// its editor between the toolbar and the on-screen keyboard, the settings
// file. Message thread unless said otherwise.
#include "HostSettings.h"
#include "MidiDevices.h"
#include "MidiFeed.h"
#include "OutputRecorder.h"
#include "PX31PlayHead.h"
#include "TapTempo.h"
#include "ToolbarItems.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tolvane {

// What the host shows and whom it asks; tests and --headless replace parts.
struct HostOptions {
    // No window or editor: alerts and failure texts go to note.
    bool headless = false;
    // Where alerts go; null: JUCE's windows.
    AlertPresenter* alerts = nullptr;
    // Opens the audio device; the error text. Null: the device manager's initialise.
    std::function<juce::String(juce::AudioDeviceManager&, int inputs, int outputs, const juce::XmlElement* saved)>
        openAudio;
    MidiInputs* midiInputs = nullptr; // null: the device manager's
    TickClock clock = systemTickClock();
    std::function<void()> quit;   // null: the application's quit
    juce::File applicationDataFolder; // where the settings file lives
    bool loadOnConstruction = true;
};

class MainComponent : public juce::Component,
                      public juce::AudioSource,
                      private juce::ChangeListener,
                      private juce::Button::Listener,
                      private juce::Timer,
                      private juce::ComponentListener {
public:
    MainComponent(const juce::String& productName, const juce::String& registryValuePath, HostOptions options = {});
    ~MainComponent() override;

    // The plug-in file: the machine setting named by the registry value path,
    // then the product name and ".so", joined without separator.
    juce::String pluginPath() const;
    void loadPlugin(const juce::String& path);
    // The success path of loading, with an instance made elsewhere.
    void startPlugin(std::unique_ptr<juce::AudioPluginInstance> instance);
    bool hasPlugin() const { return plugin != nullptr; }
    juce::AudioPluginInstance* getPlugin() const { return plugin.get(); }
    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }
    bool failed() const { return messageLabel.isVisible(); }
    juce::String failureText() const { return messageLabel.getText(); }

    // AudioSource: audio thread (prepare and release also on the message thread).
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo&) override;

    void updateSize();
    void resized() override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override { return true; }
    bool keyStateChanged(bool) override { return true; }
    void showSettings();
    void showMissingAudioDeviceAlertAndQuit();
    void setMidiInput(int index);
    // The start-up MIDI check (after the editor is shown) and its timer's end.
    void startupMidiCheck();
    void startupMidiCheckElapsed();
    bool startupMidiCheckArmed() const { return isTimerRunning(); }
    int startupMidiCheckInterval() const { return getTimerInterval(); }

    // The recorder the audio callback feeds, if any (set before audio runs, or null).
    void setRecorder(OutputRecorder* r) { _recorder.store(r); }

    juce::AudioDeviceManager deviceManager;
    juce::MidiKeyboardState keyboardState;
    // The device's, the keyboard's and the file player's MIDI for the audio callback.
    MidiFeed midiFeed{keyboardState};
    MidiKeyboardComponentWithNoKeypress keyboard{keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard};
    ApplicationToolbarItemFactory toolbarFactory;
    std::unique_ptr<juce::Toolbar> toolbar;
    PX31PlayHead playHead;
    TapTempo tapTempo;
    MidiDevicePoller& poller() { return *midiDevicePoller; }
    MissingMidiDeviceAlerter& alerter() { return *missingMidiDeviceAlerter; }
    bool midiInputInUse() const { return midiDeviceInUse; }
    juce::File settingsFile() const { return settingsFileIn(_options.applicationDataFolder); }
    juce::AudioDeviceSelectorComponent* getAudioSettings() const { return audioSettings.get(); }

private:
    void createToolbar();
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void buttonClicked(juce::Button*) override;
    void timerCallback() override { startupMidiCheckElapsed(); }
    void componentMovedOrResized(juce::Component&, bool, bool) override;
    void showFailure(const juce::String& message);
    int editorWidth() const;
    int editorHeight() const;

    juce::String productName;
    juce::String registryValuePath;
    HostOptions _options;
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> audioSettings;
    int lastInputIndex = 0;
    bool midiDeviceInUse = false;
    juce::Label messageLabel;
    juce::Component::SafePointer<juce::DialogWindow> settingsWindow;
    std::unique_ptr<AlertPresenter> _windowAlerts;
    AlertPresenter* _alerts = nullptr;
    std::unique_ptr<DeviceManagerMidiInputs> _deviceInputs;
    MidiInputs* _midi = nullptr;
    std::unique_ptr<MidiDevicePoller> midiDevicePoller;
    std::unique_ptr<MidiDeviceEnabler> midiDeviceEnabler;
    std::unique_ptr<MissingMidiDeviceAlerter> missingMidiDeviceAlerter;
    juce::AudioSourcePlayer _player;

    // Audio thread's view: the plug-in once prepared, its input count cached
    // at load; the MIDI block buffer reserved ahead.
    std::atomic<juce::AudioPluginInstance*> _audioPlugin{nullptr};
    std::atomic<int> _pluginInputs{0};
    std::atomic<OutputRecorder*> _recorder{nullptr};
    juce::MidiBuffer _blockMidi;
};

// The device manager's saved state ("DEVICESETUP"); for a default device
// never chosen explicitly, its current setup in the same form. None without a device.
std::unique_ptr<juce::XmlElement> deviceSetupXml(juce::AudioDeviceManager& dm);

// The message of a missing plug-in file.
juce::String missingPluginMessage(const juce::String& productName);

} // namespace tolvane
