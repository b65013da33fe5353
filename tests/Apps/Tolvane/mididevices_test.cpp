/*
 * Tests how MIDI inputs are tracked and handled: a poller that compares the input list with its
 * previous poll and tells listeners, an enabler that enables added inputs and disables removed
 * ones, the main component's startup check that alerts when no keyboard can be used, and the
 * on-screen keyboard's key handling and colours. The poller tests change FakeMidiInputs' device
 * list between explicit poll() calls, so no timer is involved. The StartupMidi fixture builds a
 * MainComponent over fake inputs, recorded alerts and temporary folders, and can start a fake
 * plug-in. Its tests call startupMidiCheckElapsed() themselves instead of waiting for the check's
 * interval.
 */
#include "MidiDevices.h"
#include "TolvaneFixtures.h"

#include <gtest/gtest.h>

namespace mididevices_test {

using namespace tolvane;

namespace {
// Builds a device from a display name and an identifier; the poller test shows that devices are
// told apart by identifier, not by name.
juce::MidiDeviceInfo device(const char* name, const char* id)
{
    return juce::MidiDeviceInfo(name, id);
}

// Listener that logs each callback as its name, '+' or '-', and the device identifier into a
// shared vector, so one log shows the order in which several Recorders were called.
struct Recorder : MidiDevicePoller::Listener {
    std::vector<juce::String>& log;
    juce::String name;
    // When set, the next deviceAdded removes this listener from that poller inside the callback
    // and then clears the pointer, so it leaves at most once.
    MidiDevicePoller* removeSelfFrom = nullptr;
    Recorder(std::vector<juce::String>& l, juce::String n) : log(l), name(std::move(n)) {}
    void deviceAdded(const juce::MidiDeviceInfo& d) override
    {
        log.push_back(name + "+" + d.identifier);
        if (removeSelfFrom) {
            removeSelfFrom->removeListener(this);
            removeSelfFrom = nullptr;
        }
    }
    void deviceRemoved(const juce::MidiDeviceInfo& d) override { log.push_back(name + "-" + d.identifier); }
};

// Registry-style value path passed to MainComponent as its second argument.
const char* kValuePath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brisvale\\Brevando\\VST64 Location";
} // namespace

// Listeners are added a, b, c and called c, b, a. b removes itself inside its first call, so it is
// logged for k1 and absent afterwards, and a is still reached after b has left.
TEST(MidiDevicePoller, ReportsChangesToListenersLastRegisteredFirst)
{
    test::startJuce();
    test::FakeMidiInputs inputs;
    inputs.devices = {device("Keys", "k1"), device("Pads", "p1")};
    MidiDevicePoller poller(inputs);
    std::vector<juce::String> log;
    Recorder a(log, "a"), b(log, "b"), c(log, "c");
    poller.addListener(&a);
    poller.addListener(&b);
    poller.addListener(&c);
    b.removeSelfFrom = &poller; // leaves during its first call

    poller.poll(); // the first poll reports every input as added
    // Each added device goes to every listener before the next device is reported: k1 to c, b, a,
    // then p1 to c and a only.
    EXPECT_EQ(log, std::vector<juce::String>({"c+k1", "b+k1", "a+k1", "c+p1", "a+p1"}));

    log.clear();
    // An unchanged list gives no callbacks, so each poll compares with the list seen last.
    poller.poll();
    EXPECT_TRUE(log.empty());

    // Same name, another identifier: a different device.
    inputs.devices = {device("Keys", "k2"), device("Pads", "p1")};
    poller.poll();
    // Here k2's addition is logged before k1's removal, and the unchanged p1 gives nothing.
    EXPECT_EQ(log, std::vector<juce::String>({"c+k2", "a+k2", "c-k1", "a-k1"}));
}

// The enabler is called directly, without a poller; the fake inputs record enabling per
// identifier.
TEST(MidiDeviceEnabler, EnablesAddedAndDisablesRemoved)
{
    test::FakeMidiInputs inputs;
    MidiDeviceEnabler enabler(inputs);
    enabler.deviceAdded(device("Keys", "k1"));
    EXPECT_TRUE(inputs.isEnabled("k1"));
    enabler.deviceRemoved(device("Keys", "k1"));
    EXPECT_FALSE(inputs.isEnabled("k1"));
}

// The fixture members outlive each test's component, because the component is a local of the test
// body and is destroyed before the fixture.
class StartupMidi : public ::testing::Test {
protected:
    void SetUp() override { test::startJuce(); }
    // Passing false leaves the component without a started plug-in, which
    // SetMidiInputMovesTheCollector uses.
    std::unique_ptr<MainComponent> start(bool withPlugin = true)
    {
        auto main = std::make_unique<MainComponent>("Brevando", kValuePath,
                                                    test::testOptions(alerts, inputs, folders));
        if (withPlugin)
            main->startPlugin(std::make_unique<test::FakePlugin>(0));
        return main;
    }
    test::TempFolders folders;
    test::RecordingAlerts alerts;
    test::FakeMidiInputs inputs;
};

// With no inputs, the check is armed and the collector listens on the empty identifier. When the
// check elapses it shows a non-modal alert rather than a message box, and the alert stays open
// through empty polls.
TEST_F(StartupMidi, NoInputShowsMissingKeyboardAlertUntilOneAppears)
{
    auto main = start();
    ASSERT_TRUE(main->startupMidiCheckArmed());
    EXPECT_EQ(main->startupMidiCheckInterval(), 3000);
    EXPECT_EQ(inputs.callbacks.count(""), 1u) << "the collector listens to every enabled input";

    main->startupMidiCheckElapsed();
    EXPECT_FALSE(main->startupMidiCheckArmed());
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Missing MIDI Device");
    EXPECT_EQ(alerts.shown[0].message, "A MIDI keyboard was not detected on startup.\n\nPlease plug a keyboard into "
                                       "your computer to play Brevando.");
    EXPECT_TRUE(alerts.open());
    EXPECT_TRUE(main->alerter().isShowing());
    EXPECT_TRUE(alerts.boxes.empty());

    main->poller().poll(); // still nothing plugged in
    EXPECT_TRUE(alerts.open());

    // The next poll reports k1, which closes the alert, stops the alerter listening to the poller,
    // and enables the device.
    inputs.devices = {device("Keys", "k1")};
    main->poller().poll();
    EXPECT_FALSE(alerts.open()) << "the alert closed itself";
    EXPECT_FALSE(main->alerter().isShowing());
    EXPECT_FALSE(main->alerter().isListening());
    EXPECT_TRUE(inputs.isEnabled("k1")) << "the new keyboard is enabled in the same poll";
}

// Devices exist but none can be opened: the component flags the input as in use and routes the
// collector to the first input. The elapsed check then shows the in-use message box instead of the
// missing-keyboard alert.
TEST_F(StartupMidi, InputsNoneCanOpenGiveTheInUseBox)
{
    inputs.devices = {device("Keys", "k1"), device("Busy", "b1")};
    inputs.unopenable = {"k1", "b1"};
    auto main = start();
    EXPECT_TRUE(main->midiInputInUse());
    ASSERT_TRUE(main->startupMidiCheckArmed());
    EXPECT_EQ(inputs.callbacks.count("k1"), 1u) << "routed to the first input";
    main->startupMidiCheckElapsed();
    ASSERT_EQ(alerts.boxes.size(), 1u);
    EXPECT_EQ(alerts.boxes[0].title, "MIDI Device Already In Use");
    EXPECT_TRUE(alerts.boxes[0].message.startsWith("We've noticed that you're already using your MIDI controller"));
    EXPECT_TRUE(alerts.shown.empty());
}

// An input that can be opened means nothing is armed at startup, and the device ends up enabled.
TEST_F(StartupMidi, AnEnabledInputArmsNothing)
{
    inputs.devices = {device("Keys", "k1")};
    auto main = start();
    EXPECT_FALSE(main->startupMidiCheckArmed());
    EXPECT_TRUE(inputs.isEnabled("k1"));
}

// setMidiInput takes an index into the device list. 1 routes to p1 and enables it, -1 routes to
// the empty identifier, and 7, past the end of two devices, stays there too. Only one callback
// remains at the end, so each move replaces the previous registration.
TEST_F(StartupMidi, SetMidiInputMovesTheCollector)
{
    inputs.devices = {device("Keys", "k1"), device("Pads", "p1")};
    auto main = start(false);
    main->setMidiInput(1);
    EXPECT_EQ(inputs.callbacks.count("p1"), 1u);
    EXPECT_TRUE(inputs.isEnabled("p1"));
    main->setMidiInput(-1);
    EXPECT_EQ(inputs.callbacks.count("p1"), 0u);
    EXPECT_EQ(inputs.callbacks.count(""), 1u) << "-1: the empty identifier, every enabled input";
    main->setMidiInput(7); // outside the list: stays on the empty identifier
    EXPECT_EQ(inputs.callbacks.count(""), 1u);
    EXPECT_EQ(inputs.callbacks.size(), 1u);
}

// Returning false from keyPressed and keyStateChanged leaves computer key events unconsumed, so
// typing plays no notes.
TEST(OnScreenKeyboard, IgnoresTheComputerKeyboard)
{
    test::startJuce();
    juce::MidiKeyboardState state;
    MidiKeyboardComponentWithNoKeypress keys(state, juce::MidiKeyboardComponent::horizontalKeyboard);
    EXPECT_FALSE(keys.keyPressed(juce::KeyPress('a')));
    EXPECT_FALSE(keys.keyStateChanged(true));
}

// Paints a 280 x 60 keyboard of 20-pixel white keys with two keys held, then samples pixels to
// check the fill, shade, highlight and outline colours.
TEST(OnScreenKeyboard, PaintsTheKeysColours)
{
    test::startJuce();
    juce::MidiKeyboardState state;
    MidiKeyboardComponentWithNoKeypress keys(state, juce::MidiKeyboardComponent::horizontalKeyboard);
    keys.setBlackNoteLengthProportion(0.56f);
    keys.setKeyWidth(20.0f);
    keys.setScrollButtonsVisible(false);
    keys.setBounds(0, 0, 280, 60);
    state.noteOn(1, 2, 1.0f); // D held
    state.noteOn(1, 1, 1.0f); // C# held
    test::pump(150);           // the keyboard polls its state on a timer
    juce::Image image(juce::Image::ARGB, 280, 60, true);
    {
        juce::Graphics g(image);
        keys.paintEntireComponent(g, false);
    }
    // Sample points inside each key, from the keyboard's own key rectangles.
    auto at = [&](int note, float fx, float y) {
        auto r = keys.getRectangleForKey(note);
        const float shift = keys.getKeyStartPosition(keys.getLowestVisibleKey());
        return image.getPixelAt(int(r.getX() - shift + fx * r.getWidth()), int(y)).getARGB();
    };
    EXPECT_EQ(at(4, 0.5f, 45), 0xFFFFFFFFu) << "white key (E)";
    // 0xD4 is 212, which is 255 * 5 / 6 = 212.5 truncated.
    EXPECT_EQ(at(4, 0.5f, 58), 0xFFD4D4D4u) << "white key shade, 5/6 of white";
    EXPECT_EQ(at(2, 0.5f, 45), 0xFFE0FFFFu) << "held white key (D)";
    EXPECT_EQ(at(4, 0.0f, 45), 0xFF000000u) << "white key outline";
    EXPECT_EQ(at(3, 0.5f, 12), 0xFF333333u) << "black key (D#)";
    EXPECT_EQ(at(1, 0.5f, 12), 0xFF008B8Bu) << "held black key (C#)";
    // 0x33 is 51, and 51 * 5 / 6 = 42.5 truncates to 42, which is 0x2A.
    EXPECT_EQ(at(3, 0.5f, 29), 0xFF2A2A2Au) << "black key shade, 5/6 of 0x33";
    // Each RGB channel is scaled by 5/7 and alpha is kept: 0xE0 = 224 becomes 160 (0xA0), and 0xFF
    // = 255 becomes 182.1, truncated to 182 (0xB6).
    EXPECT_EQ(scaledColour(juce::Colour(0xFFE0FFFF), 5, 7).getARGB(), 0xFFA0B6B6u);
}

} // namespace mididevices_test
