#pragma once
// Shared pieces of the host's tests: JUCE's GUI set-up, temporary XDG
// folders, MIDI input lists, recorded alerts and a plain JUCE plug-in with an
// editor of a chosen size.
#include "MainComponent.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace tolvane::test {

// Set (by a static initialiser) in test programs that need an X server:
// JUCE then starts on an Xvfb of the program's own.
inline bool wantsXServer = false;

// Without DISPLAY JUCE falls back to ":0.0", which may be another test's
// Xvfb that goes away mid-run: programs without a server of their own name
// one that cannot exist.
inline constexpr const char* kNoDisplay = ":-1";

// JUCE's GUI for the whole test program, ended before the program's statics go.
class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("DISPLAY", kNoDisplay, 1);
        if (wantsXServer)
            startXvfb();
        _init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        _init.reset();
        if (_xvfb)
            _xvfb->kill();
    }
    static bool hasXServer()
    {
        const char* display = std::getenv("DISPLAY");
        return display && *display && std::string(display) != kNoDisplay;
    }

private:
    void startXvfb()
    {
        _xvfb = std::make_unique<juce::ChildProcess>();
        // -terminate: the server ends with its last client, also when this program dies.
        if (!_xvfb->start(juce::StringArray{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten",
                                            "tcp", "-terminate"},
                          juce::ChildProcess::wantStdOut)) {
            _xvfb.reset();
            return;
        }
        char number[16] = {};
        int got = 0;
        while (got < 15 && _xvfb->isRunning()) {
            int n = _xvfb->readProcessOutput(number + got, 1);
            if (n <= 0 || number[got] == '\n')
                break;
            got += n;
        }
        number[got] = 0;
        if (got > 0)
            ::setenv("DISPLAY", (std::string(":") + number).c_str(), 1);
    }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> _init;
    std::unique_ptr<juce::ChildProcess> _xvfb;
};
inline ::testing::Environment* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

inline void startJuce()
{
}

// Pumps the message loop for a while (modal callbacks, async updates).
inline void pump(int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// Pumps the message loop until wanted() holds or a generous deadline passes;
// answers wanted(). For whatever a timer, a thread or the X server brings.
inline bool pumpUntil(const std::function<bool()>& wanted, double timeoutMs = 30000.0)
{
    const double until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!wanted()) {
        if (juce::Time::getMillisecondCounterHiRes() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

// XDG config folders of a test, removed at the end.
struct TempFolders {
    std::filesystem::path root;
    TempFolders()
    {
        root = std::filesystem::temp_directory_path()
               / ("tolvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        std::filesystem::create_directories(root / "etc/Brisvale");
        std::filesystem::create_directories(root / "home");
        ::setenv("XDG_CONFIG_DIRS", (root / "etc").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "home").c_str(), 1);
    }
    ~TempFolders() { std::filesystem::remove_all(root); }
    juce::File home() const { return juce::File(juce::String((root / "home").string())); }
    void setPluginFolder(const std::string& value) const
    {
        juce::File(juce::String((root / "etc/Brisvale/Brevando.conf").string()))
            .replaceWithText(juce::String("VST64 Location=") + juce::String(value) + "\n");
    }
};

// A MIDI input list of the test's own; inputs named in `unopenable` never enable.
struct FakeMidiInputs : MidiInputs {
    juce::Array<juce::MidiDeviceInfo> devices;
    std::set<juce::String> unopenable, enabled;
    std::multiset<juce::String> callbacks; // identifiers with a callback
    juce::Array<juce::MidiDeviceInfo> list() override { return devices; }
    void setEnabled(const juce::String& id, bool on) override
    {
        if (on && !unopenable.count(id))
            enabled.insert(id);
        if (!on)
            enabled.erase(id);
    }
    bool isEnabled(const juce::String& id) override { return enabled.count(id) > 0; }
    void addCallback(const juce::String& id, juce::MidiInputCallback*) override { callbacks.insert(id); }
    void removeCallback(const juce::String& id, juce::MidiInputCallback*) override
    {
        if (auto it = callbacks.find(id); it != callbacks.end())
            callbacks.erase(it);
    }
};

struct Alert {
    juce::String title, message;
};

// Records boxes; keeps one non-blocking alert "shown" until closed.
struct RecordingAlerts : AlertPresenter {
    std::vector<Alert> boxes, shown;
    std::vector<juce::String> failures;
    std::function<void(int)> dismiss;
    void messageBox(juce::MessageBoxIconType, const juce::String& t, const juce::String& m) override
    {
        boxes.push_back({t, m});
    }
    void showAlert(const juce::String& t, const juce::String& m, const juce::String& button,
                   std::function<void(int)> onDismissed) override
    {
        EXPECT_EQ(button, "Ok");
        shown.push_back({t, m});
        dismiss = std::move(onDismissed);
    }
    void closeAlert(int result) override
    {
        if (auto d = std::exchange(dismiss, nullptr))
            d(result);
    }
    bool open() const { return dismiss != nullptr; }
    void failure(const juce::String& text) override { failures.push_back(text); }
};

// Options for a component off the desktop: no device opened, alerts recorded.
inline HostOptions testOptions(RecordingAlerts& alerts, FakeMidiInputs& midi, const TempFolders& folders,
                               int* quits = nullptr)
{
    HostOptions o;
    o.alerts = &alerts;
    o.openAudio = [](juce::AudioDeviceManager&, int, int, const juce::XmlElement*) { return juce::String(); };
    o.midiInputs = &midi;
    o.applicationDataFolder = folders.home();
    o.quit = [quits] {
        if (quits)
            ++*quits;
    };
    o.loadOnConstruction = false;
    return o;
}

class FakeEditor : public juce::AudioProcessorEditor {
public:
    FakeEditor(juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor(p) { setSize(w, h); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::grey); }
};

// A JUCE plug-in that writes 0.5 and remembers what it was given.
class FakePlugin : public juce::AudioPluginInstance {
public:
    FakePlugin(int inputs, int editorWidth = 800, int editorHeight = 488)
        : juce::AudioPluginInstance(inputs > 0 ? BusesProperties()
                                                     .withInput("In", juce::AudioChannelSet::stereo())
                                                     .withOutput("Out", juce::AudioChannelSet::stereo())
                                               : BusesProperties().withOutput("Out", juce::AudioChannelSet::stereo())),
          _w(editorWidth), _h(editorHeight)
    {
    }
    void fillInPluginDescription(juce::PluginDescription& d) const override { d.name = "Fake"; }
    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay(double, int) override { prepared = true; }
    void releaseResources() override { prepared = false; }
    void processBlock(juce::AudioBuffer<float>& b, juce::MidiBuffer& m) override
    {
        seenFirstSample = b.getSample(0, 0);
        seenPrepared = prepared.load();
        midiEvents += m.getNumEvents();
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.applyGain(c, 0, b.getNumSamples(), 0.0f), b.setSample(c, 0, 0.5f);
        ++blocks;
    }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new FakeEditor(*this, _w, _h); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    std::atomic<bool> prepared{false}, seenPrepared{false};
    float seenFirstSample = -1.0f;
    int midiEvents = 0, blocks = 0;

private:
    int _w, _h;
};

} // namespace tolvane::test
