/*
 * Builds the host window and runs its audio. The constructor takes alert and MIDI back ends from
 * HostOptions or makes its own, opens a stereo output, registers the player and loads the plug-in.
 * loadPlugin checks the path and creates an instance; startPlugin reopens the device with the
 * plug-in's input count and the saved setup, prepares the plug-in and publishes it through
 * _audioPlugin to the audio callback. Layout stacks the toolbar, the editor and the keyboard, and
 * a failure replaces them with a message label. The destructor saves the device setup and detaches
 * the audio thread before it frees the plug-in.
 */
#include "MainComponent.h"
#include "MachineSettings.h"
#include "Vst2PluginFormat.h"

#include <iostream>

namespace tolvane {
namespace {
// Height of the keyboard strip in pixels, added below the editor only while the keyboard is
// visible.
constexpr int kKeyboardHeight = 60;
// Capacity reserved in the constructor for the MIDI buffer used on the audio thread.
constexpr int kMidiBufferBytes = 64 * 1024;
// Window size used for the failure layout, and the width when there is no editor.
constexpr int kFailureWidth = 800, kFailureHeight = 500;
} // namespace

std::unique_ptr<juce::XmlElement> deviceSetupXml(juce::AudioDeviceManager& dm)
{
    if (auto state = dm.createStateXml())
        return state;
    // A default device, never chosen explicitly: its setup in the same form.
    auto* device = dm.getCurrentAudioDevice();
    if (!device)
        return nullptr;
    const auto setup = dm.getAudioDeviceSetup();
    // The attribute names match the ones the device manager writes in its own state, so initialise
    // can restore from this element.
    auto xml = std::make_unique<juce::XmlElement>("DEVICESETUP");
    xml->setAttribute("deviceType", dm.getCurrentAudioDeviceType());
    xml->setAttribute("audioOutputDeviceName", setup.outputDeviceName);
    xml->setAttribute("audioInputDeviceName", setup.inputDeviceName);
    xml->setAttribute("audioDeviceRate", setup.sampleRate);
    xml->setAttribute("audioDeviceBufferSize", setup.bufferSize);
    // Records only the enabled inputs, as one MIDIINPUT child each.
    for (const auto& d : juce::MidiInput::getAvailableDevices())
        if (dm.isMidiInputDeviceEnabled(d.identifier)) {
            auto* m = xml->createNewChildElement("MIDIINPUT");
            m->setAttribute("name", d.name);
            m->setAttribute("identifier", d.identifier);
        }
    return xml;
}

juce::String missingPluginMessage(const juce::String& productName)
{
    return "The plugin file for " + productName
           + " is missing from its directory. \n\nPlease add the plugin back to your VST folder \n\nor run your "
           + productName + " installer again to reinstall.";
}

MainComponent::MainComponent(const juce::String& name, const juce::String& valuePath, HostOptions options)
    : tapTempo(options.clock), productName(name), registryValuePath(valuePath), _options(std::move(options))
{
    // Back ends passed in through the options are borrowed. Otherwise the defaults are owned in
    // _windowAlerts and _deviceInputs, so the raw pointers stay valid as long as the component
    // lives.
    if (_options.alerts) {
        _alerts = _options.alerts;
    } else {
        _windowAlerts = makeWindowAlerts();
        _alerts = _windowAlerts.get();
    }
    if (_options.midiInputs) {
        _midi = _options.midiInputs;
    } else {
        _deviceInputs = std::make_unique<DeviceManagerMidiInputs>(deviceManager);
        _midi = _deviceInputs.get();
    }
    // The poller, the enabler and the alerter hold references to *_midi and *_alerts, so they are
    // built only after those are chosen.
    midiDevicePoller = std::make_unique<MidiDevicePoller>(*_midi);
    midiDeviceEnabler = std::make_unique<MidiDeviceEnabler>(*_midi);
    missingMidiDeviceAlerter = std::make_unique<MissingMidiDeviceAlerter>(*midiDevicePoller, *_alerts, productName);
    _blockMidi.ensureSize(kMidiBufferBytes);

    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    // Two outputs, no inputs; the device plays silence until a plug-in comes.
    if (_options.openAudio)
        _options.openAudio(deviceManager, 0, 2, nullptr);
    else
        deviceManager.initialise(0, 2, nullptr, true);
    // From here on getNextAudioBlock runs on the audio thread; _audioPlugin is still null, so it
    // outputs silence.
    _player.setSource(this);
    deviceManager.addAudioCallback(&_player);

    addAndMakeVisible(keyboard);
    keyboard.setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, juce::Colour(0x99FF0000));
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, juce::Colour(0xFF8B0000));
    keyboard.setColour(juce::MidiKeyboardComponent::textLabelColourId, juce::Colour(0xFFD3D3D3));
    keyboard.setBlackNoteLengthProportion(0.56f);
    keyboard.setWantsKeyboardFocus(false);
    keyboard.setMouseClickGrabsKeyboardFocus(false);

    deviceManager.addChangeListener(this);
    // addFormat takes ownership of the new format object.
    formatManager.addFormat(new Vst2PluginFormat());
    createToolbar();
    midiDevicePoller->addListener(midiDeviceEnabler.get());
    // Default tempo until the toolbar field or tap tempo changes it.
    playHead.bpm = 120.0f;
    if (auto* item = toolbarFactory.tempoItem.getComponent())
        item->bpm().field().onValueChange = [this](float v) { playHead.bpm = v; };
    // Tap tempo updates the field without notification and sets the play head here directly.
    tapTempo.onBpmChanged = [this](float v) {
        if (auto* item = toolbarFactory.tempoItem.getComponent())
            item->bpm().field().setValue(v, false);
        playHead.bpm = v;
    };
    // When this is off, the caller can pass its own instance to startPlugin.
    if (_options.loadOnConstruction)
        loadPlugin(pluginPath());
}

MainComponent::~MainComponent()
{
    // The settings dialog may still be modal; it leaves modal state before it is deleted.
    if (auto* w = settingsWindow.getComponent()) {
        w->exitModalState(0);
        delete w;
    }
    // Saves only when a plug-in was loaded, so a failed start leaves the settings file as it was.
    if (plugin)
        if (auto state = deviceSetupXml(deviceManager))
            saveSettings(settingsFile(), std::move(state));
    // The audio thread lets go of the plug-in first; setSource waits for a
    // running callback. Then the plug-in is released.
    auto* audioPlugin = _audioPlugin.exchange(nullptr);
    _player.setSource(nullptr);
    deviceManager.removeAudioCallback(&_player);
    deviceManager.closeAudioDevice();
    deviceManager.removeChangeListener(this);
    // The resources are released after the device is closed, so no audio callback can run at the
    // same time.
    if (audioPlugin)
        audioPlugin->releaseResources();
    // The listener is removed before the editor is destroyed, and the editor is reset before the
    // plug-in that made it.
    if (editor)
        editor->removeComponentListener(this);
    editor.reset();
    plugin.reset();
}

juce::String MainComponent::pluginPath() const
{
    // For example, a setting of "/usr/lib/vst/" with product "Synth" gives
    // "/usr/lib/vst/Synth.so"; a setting with no trailing slash gives a joined-up name.
    return juce::String(zel::platform::readMachineSetting(registryValuePath.toStdString())) + productName + ".so";
}

void MainComponent::loadPlugin(const juce::String& path)
{
    // Fallbacks for when no device is open; startPlugin prepares the instance again with the
    // device's actual values.
    double rate = 44100.0;
    int block = 512;
    if (auto* device = deviceManager.getCurrentAudioDevice()) {
        rate = device->getCurrentSampleRate();
        block = device->getCurrentBufferSizeSamples();
    }
    // A relative path would load from the working directory: refused as missing.
    const bool exists = path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).exists();
    if (!exists) {
        showFailure(missingPluginMessage(productName));
        return;
    }
    juce::PluginDescription description;
    description.fileOrIdentifier = path;
    // The description names only the file and the format.
    description.pluginFormatName = "VST";
    description.uniqueId = 0;
    juce::String error;
    auto instance = formatManager.createPluginInstance(description, rate, block, error);
    if (!instance) {
        showFailure(error);
        return;
    }
    startPlugin(std::move(instance));
}

void MainComponent::startPlugin(std::unique_ptr<juce::AudioPluginInstance> instance)
{
    // The plug-in's first input bus decides how many device inputs are opened; a plug-in with no
    // input bus opens none.
    auto* in = instance->getBus(true, 0);
    const int inputChannels = in ? in->getNumberOfChannels() : 0;
    // The selector offers 0 up to inputChannels inputs and exactly 2 outputs, with MIDI input
    // selection shown and no MIDI output selection.
    audioSettings = std::make_unique<juce::AudioDeviceSelectorComponent>(deviceManager, 0, inputChannels, 2, 2, true,
                                                                         false, false, false);
    // Reopens the device with the saved setup, if any; loadSettings also repairs a broken file.
    auto saved = loadSettings(settingsFile());
    juce::String error = _options.openAudio
                             ? _options.openAudio(deviceManager, inputChannels, 2, saved.get())
                             : deviceManager.initialise(inputChannels, 2, saved.get(), true);
    // With a custom openAudio, a missing device is not treated as an error here.
    if (error.isEmpty() && !deviceManager.getCurrentAudioDevice() && !_options.openAudio)
        error = "No audio device";
    // The code below still runs after the alert and the quit request.
    if (error.isNotEmpty())
        showMissingAudioDeviceAlertAndQuit();

    instance->setPlayHead(&playHead);
    double rate = 44100.0;
    int block = 512;
    // Reads the values again, because initialise may have changed the device.
    if (auto* device = deviceManager.getCurrentAudioDevice()) {
        rate = device->getCurrentSampleRate();
        block = device->getCurrentBufferSizeSamples();
    }
    instance->prepareToPlay(rate, block);
    // Stores the input count before the plug-in pointer. The release store on _audioPlugin pairs
    // with the acquire loads in the audio callbacks, so a callback that sees the plug-in also sees
    // the count and a prepared instance.
    _pluginInputs.store(inputChannels);
    plugin = std::move(instance);
    _audioPlugin.store(plugin.get(), std::memory_order_release);

    // Headless runs never create an editor.
    if (!_options.headless)
        editor.reset(plugin->createEditorIfNeeded());
    if (editor) {
        editor->setTopLeftPosition(0, kToolbarHeight);
        addAndMakeVisible(*editor);
        updateSize();
        // The MIDI check runs only once the editor is shown, or in headless mode; a windowed
        // plug-in with no editor skips it.
        startupMidiCheck();
        editor->addComponentListener(this);
    } else {
        updateSize();
        if (_options.headless)
            startupMidiCheck();
    }
}

void MainComponent::showFailure(const juce::String& message)
{
    // Shows the message in the window and also sends it to the alert presenter.
    addAndMakeVisible(messageLabel);
    messageLabel.setText(message, juce::dontSendNotification);
    messageLabel.setJustificationType(juce::Justification::horizontallyCentred);
    setSize(kFailureWidth, kFailureHeight);
    _alerts->failure(message);
}

void MainComponent::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    midiFeed.setSampleRate(sampleRate);
    // May be called on either thread; it prepares the plug-in only after the plug-in has been
    // published.
    if (auto* p = _audioPlugin.load(std::memory_order_acquire))
        p->prepareToPlay(sampleRate, samplesPerBlockExpected);
}

void MainComponent::releaseResources()
{
    if (auto* p = _audioPlugin.load(std::memory_order_acquire))
        p->releaseResources();
}

void MainComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    auto* p = _audioPlugin.load(std::memory_order_acquire);
    // With no plug-in, or a plug-in with no inputs, the buffer is cleared so processing starts
    // from silence; otherwise the device input stays in the buffer for the plug-in to process.
    if (!p || _pluginInputs.load(std::memory_order_relaxed) == 0)
        info.clearActiveBufferRegion();
    // Cleared every block, then midiFeed adds the events for this block's sample range.
    _blockMidi.clear();
    midiFeed.addNextBlock(_blockMidi, info.startSample, info.numSamples);
    if (p)
        p->processBlock(*info.buffer, _blockMidi);
    // The recorder receives the block after the plug-in has processed it.
    if (auto* r = _recorder.load(std::memory_order_acquire))
        r->push(*info.buffer, info.startSample, info.numSamples);
}

int MainComponent::editorWidth() const
{
    return editor ? editor->getWidth() : kFailureWidth;
}

int MainComponent::editorHeight() const
{
    return editor ? editor->getHeight() : 0;
}

void MainComponent::updateSize()
{
    const int width = editorWidth();
    setSize(width, editorHeight() + kToolbarHeight + (keyboard.isVisible() ? kKeyboardHeight : 0));
    // Uses integer division: an 800-pixel editor gives 20-pixel keys, and any width under 40 gives
    // 0.
    const float keyWidth = float(width / 40);
    // Calls setKeyWidth only when the width has changed.
    if (keyboard.getKeyWidth() != keyWidth)
        keyboard.setKeyWidth(keyWidth);
}

void MainComponent::resized()
{
    if (plugin) {
        keyboard.setBounds(0, editorHeight() + kToolbarHeight, editorWidth(), kKeyboardHeight);
        if (toolbar)
            toolbar->setBounds(0, 0, editorWidth(), kToolbarHeight);
    } else {
        // Places the label at y 277, below the error image drawn between y 100 and 250.
        messageLabel.setBounds(0, 277, kFailureWidth, kFailureHeight);
    }
}

void MainComponent::paint(juce::Graphics& g)
{
    // Black behind the editor. Without a plug-in it paints a dark grey panel and error.png from
    // the executable's folder.
    g.fillAll(juce::Colour(0xFF000000));
    if (plugin)
        return;
    g.fillAll(juce::Colour(0xFF1C1E20));
    // Loads the image from disk on every paint; if the file is missing, nothing is drawn.
    const auto image = juce::ImageFileFormat::loadFrom(
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("error.png"));
    if (image.isValid())
        g.drawImageWithin(image, 320, 100, 150, 150,
                          juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid
                              | juce::RectanglePlacement::onlyReduceInSize);
}

void MainComponent::createToolbar()
{
    toolbar = std::make_unique<juce::Toolbar>();
    addAndMakeVisible(*toolbar);
    toolbar->addDefaultItems(toolbarFactory);
    // Either button may be absent from the toolbar; null buttons are skipped.
    for (auto* b : {static_cast<juce::Button*>(toolbarFactory.settingsButton.getComponent()),
                    static_cast<juce::Button*>(toolbarFactory.keyboardButton.getComponent())})
        if (b)
            b->addListener(this);
    if (auto* item = toolbarFactory.tempoItem.getComponent())
        item->tap().addListener(this);
    toolbar->setColour(juce::Toolbar::buttonMouseOverBackgroundColourId, juce::Colours::transparentBlack);
    toolbar->setColour(juce::Toolbar::buttonMouseDownBackgroundColourId, juce::Colours::transparentBlack);
}

void MainComponent::buttonClicked(juce::Button* b)
{
    if (b == toolbarFactory.settingsButton.getComponent()) {
        showSettings();
    } else if (b == toolbarFactory.keyboardButton.getComponent()) {
        keyboard.setVisible(!keyboard.isVisible());
        updateSize();
    } else if (auto* item = toolbarFactory.tempoItem.getComponent(); item && b == &item->tap()) {
        tapTempo.tap();
    }
}

void MainComponent::componentMovedOrResized(juce::Component& c, bool, bool)
{
    // When the editor resizes itself, the host window resizes to match.
    if (&c == editor.get())
        updateSize();
}

void MainComponent::showSettings()
{
    // The settings component exists only after startPlugin.
    if (!audioSettings)
        return;
    audioSettings->setSize(800, 500);
    juce::DialogWindow::LaunchOptions o;
    // Non-owned: audioSettings stays owned here and is reused each time the dialog opens.
    o.content.setNonOwned(audioSettings.get());
    o.dialogTitle = "Settings";
    o.dialogBackgroundColour = juce::Colour(0xFF000000);
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    o.componentToCentreAround = nullptr;
    settingsWindow = o.launchAsync();
    if (auto* w = settingsWindow.getComponent()) {
        // A SafePointer, because the button may be gone when the dialog closes; the callback then
        // does nothing.
        juce::Component::SafePointer<DrawableImageToolbarButton> button = toolbarFactory.settingsButton;
        juce::ModalComponentManager::getInstance()->attachCallback(
            w, juce::ModalCallbackFunction::create([button](int) {
                if (auto* b = button.getComponent())
                    b->setToggleState(false, juce::dontSendNotification);
            }));
    }
}

void MainComponent::showMissingAudioDeviceAlertAndQuit()
{
    _alerts->messageBox(juce::MessageBoxIconType::WarningIcon, "Missing Audio Device",
               "No viable audio device could be opened.\n\nPlease connect an audio device or close any other "
               "applications that may be using it \n\nthen reopen "
                   + productName + ".");
    if (_options.quit)
        _options.quit();
    else if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void MainComponent::startupMidiCheck()
{
    // Tries to enable every listed input and counts those that stay enabled.
    const auto inputs = _midi->list();
    int enabled = 0;
    for (const auto& d : inputs) {
        _midi->setEnabled(d.identifier, true);
        if (_midi->isEnabled(d.identifier))
            ++enabled;
    }
    // If no input could be enabled, it listens on the empty identifier. When inputs were listed
    // but none enabled, they count as in use elsewhere. After 3 seconds startupMidiCheckElapsed
    // shows the matching alert; with no inputs at all, that is the missing-device alert.
    if (enabled == 0) {
        setMidiInput(0);
        if (!inputs.isEmpty())
            midiDeviceInUse = true;
        startTimer(3000);
    }
}

void MainComponent::startupMidiCheckElapsed()
{
    // Stopped first, so the check fires only once.
    stopTimer();
    if (midiDeviceInUse)
        _alerts->messageBox(juce::MessageBoxIconType::InfoIcon, "MIDI Device Already In Use",
                   "We've noticed that you're already using your MIDI controller elsewhere.\n\nFor this instrument to "
                   "work with your MIDI controller, please close all \n\ndesktop applications where it may be in use "
                   "and enable the controller in the settings.");
    else
        missingMidiDeviceAlerter->show();
}

void MainComponent::setMidiInput(int index)
{
    const auto inputs = _midi->list();
    // An index out of range, such as -1, gives an empty name, which stands for the empty
    // identifier.
    auto nameAt = [&](int i) { return i >= 0 && i < inputs.size() ? inputs[i].name : juce::String(); };
    auto find = [&](const juce::String& name) -> const juce::MidiDeviceInfo* {
        for (const auto& d : inputs)
            if (d.name == name)
                return &d;
        return nullptr;
    };
    // The callback on the previous input is found by name; if that device has gone, nothing is
    // removed.
    const auto previous = nameAt(lastInputIndex);
    if (previous.isEmpty())
        _midi->removeCallback({}, &midiFeed);
    else if (auto* d = find(previous))
        _midi->removeCallback(d->identifier, &midiFeed);

    const auto next = nameAt(index);
    // The chosen input is enabled before its callback is attached.
    if (next.isNotEmpty())
        if (auto* d = find(next); d && !_midi->isEnabled(d->identifier))
            _midi->setEnabled(d->identifier, true);
    if (next.isEmpty())
        _midi->addCallback({}, &midiFeed);
    else if (auto* d = find(next))
        _midi->addCallback(d->identifier, &midiFeed);
    // The index is remembered even when no device was found for it.
    lastInputIndex = index;
}

void MainComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    if (!audioSettings)
        return;
    auto* list = audioSettings->getMidiInputSelectorListBox();
    // A selected MIDI row is deselected and nothing else happens. Only with no selection (row -1)
    // does setMidiInput(-1) switch midiFeed to the empty identifier.
    const int row = list ? list->getSelectedRow() : -1;
    if (row >= 0) {
        list->deselectRow(row);
        return;
    }
    setMidiInput(row);
}

} // namespace tolvane
