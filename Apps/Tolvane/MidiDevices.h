/*
 * Declares how the host reaches MIDI inputs and reacts to inputs appearing and disappearing.
 * MidiInputs is the narrow interface every other class here goes through, and
 * DeviceManagerMidiInputs backs it with an AudioDeviceManager. MidiDevicePoller runs poll() from a
 * private timer and reports each change to its registered listeners through deviceAdded and
 * deviceRemoved. MidiDeviceEnabler and MissingMidiDeviceAlerter are two such listeners: one turns
 * inputs on and off, the other presents an alert whose shown flag is shared with the dismissal
 * callback. The keyboard component draws the on-screen keys and ignores the computer keyboard.
 */
#pragma once
// MIDI inputs: the poller that notices inputs coming and going, the enabler,
// the missing-keyboard alerter and the on-screen keyboard. Message thread.
#include "AlertPresenter.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace tolvane {

// What the host does with MIDI inputs; tests put their own lists behind it.
class MidiInputs {
public:
    virtual ~MidiInputs() = default;
    // Each call asks for the inputs present now, whether or not they are enabled.
    virtual juce::Array<juce::MidiDeviceInfo> list() = 0;
    virtual void setEnabled(const juce::String& identifier, bool enabled) = 0;
    virtual bool isEnabled(const juce::String& identifier) = 0;
    // The empty identifier stands for every enabled input.
    virtual void addCallback(const juce::String& identifier, juce::MidiInputCallback*) = 0;
    // Only a registration with the same identifier and the same callback pointer is removed, so
    // pass exactly what was given to addCallback.
    virtual void removeCallback(const juce::String& identifier, juce::MidiInputCallback*) = 0;
};

// The real inputs, through an audio device manager.
class DeviceManagerMidiInputs : public MidiInputs {
public:
    // Holds a reference only, so the device manager must outlive this object.
    explicit DeviceManagerMidiInputs(juce::AudioDeviceManager& dm) : _dm(dm) {}
    // The list comes from the static MidiInput query rather than from the device manager, so it
    // includes inputs the manager has not enabled.
    juce::Array<juce::MidiDeviceInfo> list() override { return juce::MidiInput::getAvailableDevices(); }
    void setEnabled(const juce::String& id, bool on) override { _dm.setMidiInputDeviceEnabled(id, on); }
    bool isEnabled(const juce::String& id) override { return _dm.isMidiInputDeviceEnabled(id); }
    void addCallback(const juce::String& id, juce::MidiInputCallback* c) override { _dm.addMidiInputDeviceCallback(id, c); }
    void removeCallback(const juce::String& id, juce::MidiInputCallback* c) override
    {
        _dm.removeMidiInputDeviceCallback(id, c);
    }

private:
    juce::AudioDeviceManager& _dm;
};

class MidiDevicePoller : private juce::Timer {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void deviceAdded(const juce::MidiDeviceInfo&) = 0;
        virtual void deviceRemoved(const juce::MidiDeviceInfo&) = 0;
    };

    explicit MidiDevicePoller(MidiInputs& inputs);
    ~MidiDevicePoller() override;
    // There is no duplicate check, so adding a listener twice makes it hear each change twice. The
    // pointer is not owned and must stay valid until it is removed.
    void addListener(Listener* l) { _listeners.push_back(l); }
    void removeListener(Listener* l);
    // One poll (the timer's, every 1000 ms).
    void poll();

private:
    void timerCallback() override { poll(); }
    void notify(const juce::MidiDeviceInfo& d, bool added);

    MidiInputs& _inputs;
    std::vector<Listener*> _listeners;
    juce::Array<juce::MidiDeviceInfo> _lastDevices;
};

class MidiDeviceEnabler : public MidiDevicePoller::Listener {
public:
    explicit MidiDeviceEnabler(MidiInputs& inputs) : _inputs(inputs) {}
    // Enables by identifier, so an input that comes back under the same identifier is switched on
    // again.
    void deviceAdded(const juce::MidiDeviceInfo& d) override { _inputs.setEnabled(d.identifier, true); }
    void deviceRemoved(const juce::MidiDeviceInfo& d) override { _inputs.setEnabled(d.identifier, false); }

private:
    MidiInputs& _inputs;
};

class MissingMidiDeviceAlerter : public MidiDevicePoller::Listener {
public:
    MissingMidiDeviceAlerter(MidiDevicePoller& poller, AlertPresenter& alerts, const juce::String& productName);
    ~MissingMidiDeviceAlerter() override;
    void show();
    void deviceAdded(const juce::MidiDeviceInfo&) override;
    // Removals are ignored, so an alert that is already up stays up when an input goes away.
    void deviceRemoved(const juce::MidiDeviceInfo&) override {}
    // Reads the flag shared with the dismissal callback, so it reflects a dismissal made after
    // show().
    bool isShowing() const { return *_shown; }
    bool isListening() const { return _listening; }
    juce::String message() const;

private:
    MidiDevicePoller& _poller;
    AlertPresenter& _alerts;
    juce::String _productName;
    std::shared_ptr<bool> _shown = std::make_shared<bool>(false); // outlives us in the dismissal callback
    bool _listening = true;
};

class MidiKeyboardComponentWithNoKeypress : public juce::MidiKeyboardComponent {
public:
    using juce::MidiKeyboardComponent::MidiKeyboardComponent;
    // Returning false leaves keystrokes unconsumed, so they reach other components and never play
    // notes on these keys.
    bool keyPressed(const juce::KeyPress&) override { return false; }
    bool keyStateChanged(bool) override { return false; }

protected:
    void drawWhiteNote(int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote(int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour noteFillColour) override;
    void drawUpDownButton(juce::Graphics&, int w, int h, bool isMouseOver, bool isButtonPressed,
                          bool movesOctavesUp) override;
};

// Colour with red, green and blue multiplied by num/den (truncated), alpha kept.
juce::Colour scaledColour(juce::Colour c, int num, int den);

} // namespace tolvane
