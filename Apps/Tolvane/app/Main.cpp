// Tolvane: the standalone host of the plug-in.
#include "MainComponent.h"
#include "MidiFilePlayer.h"
#include "OutputRecorder.h"
#include "Vst2PluginFormat.h"

#include "Folders.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <iostream>

namespace tolvane {
namespace {
// Stand-ins for the program file's string resources 101 and 102.
const char* const kRegistryValuePath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brisvale\\Brevando\\VST64 Location";
const char* const kProductName = "Brevando";

// Function-local static so the folder can be set in createTolvane before the application object is
// constructed.
juce::File& applicationDataFolder()
{
    static juce::File folder;
    return folder;
}

// Options for tests and the run command; the host itself ignores its command line.
struct CommandLine {
    bool headless = false;
    juce::File midiFile, recordFile;
    double quitAfter = 0.0;

    explicit CommandLine(const juce::StringArray& args)
    {
        // Unknown arguments are ignored; next() consumes the following argument, or yields an
        // empty string when none follows.
        for (int i = 0; i < args.size(); ++i) {
            const auto& a = args[i];
            auto next = [&] { return i + 1 < args.size() ? args[++i] : juce::String(); };
            if (a == "--headless")
                headless = true;
            else if (a == "--midi-file")
                midiFile = juce::File::getCurrentWorkingDirectory().getChildFile(next());
            else if (a == "--record")
                recordFile = juce::File::getCurrentWorkingDirectory().getChildFile(next());
            else if (a == "--quit-after")
                quitAfter = next().getDoubleValue();
        }
    }
};
} // namespace

class TesmarHostApplication : public juce::JUCEApplication {
public:
    TesmarHostApplication() { loadConfig(); }

    const juce::String getApplicationName() override { return productName; }
    const juce::String getApplicationVersion() override { return "1.0.1.8"; }
    // Only one running instance is allowed; a second start is ignored.
    bool moreThanOneInstanceAllowed() override { return false; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        CommandLine cl(getCommandLineParameterArray());
        Vst2PluginFormat::setHostName(productName);
        HostOptions options;
        options.applicationDataFolder = applicationDataFolder();
        options.headless = cl.headless;
        if (cl.headless) {
            // The plug-in's Qt needs a platform; without a display, the offscreen one.
            const char* display = std::getenv("DISPLAY");
            // The offscreen platform is set only when there is no display and the variable is not
            // already set, so an explicit choice is kept.
            if ((!display || !*display) && !std::getenv("QT_QPA_PLATFORM"))
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // Alerts go to standard error and turn the exit code into 1.
            _stderrAlerts = makeStandardErrorAlerts([this] { setApplicationReturnValue(1); });
            options.alerts = _stderrAlerts.get();
            _headless = std::make_unique<MainComponent>(productName, registryValuePath, std::move(options));
            // A headless host that fails to start exits at once with code 1, before any recorder
            // or MIDI player is made.
            if (_headless->failed()) {
                setApplicationReturnValue(1);
                quit();
                return;
            }
            startExtras(*_headless, cl);
            return;
        }
        mainWindow = std::make_unique<MainWindow>(productName, registryValuePath, std::move(options));
        startExtras(*mainWindow->main(), cl);
    }

    void shutdown() override
    {
        // The MIDI player goes first, and the recorder is detached before it is destroyed, so
        // nothing still running uses either one once it is gone.
        _player.reset();
        if (auto* m = _headless ? _headless.get() : mainWindow ? mainWindow->main() : nullptr)
            m->setRecorder(nullptr);
        _recorder.reset();
        mainWindow.reset();
        _headless.reset();
    }

    void systemRequestedQuit() override { quit(); }

    class MainWindow : public juce::DocumentWindow {
    public:
        MainWindow(const juce::String& name, const juce::String& valuePath, HostOptions options)
            : juce::DocumentWindow(name,
                                   juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                                       juce::ResizableWindow::backgroundColourId),
                                   juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
        {
            setUsingNativeTitleBar(true);
            setContentOwned(new MainComponent(name, valuePath, std::move(options)), true);
            setResizable(false, false);
            centreWithSize(getWidth(), getHeight());
            // When centring places the window off-screen, it is moved to the left edge and down by
            // the native frame's top height, so the title bar stays reachable.
            if (getX() < 0 || getY() < 0) {
                int top = 0;
                if (auto* peer = getPeer())
                    if (auto frame = peer->getFrameSizeIfPresent())
                        top = frame->getTop();
                setTopLeftPosition(0, top);
            }
            setVisible(true);
            setWantsKeyboardFocus(true);
        }
        MainComponent* main() { return dynamic_cast<MainComponent*>(getContentComponent()); }
        // The close button goes through the same quit request as the system.
        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
        // All key events are consumed by the window.
        bool keyPressed(const juce::KeyPress&) override { return true; }
        bool keyStateChanged(bool) override { return true; }
    };

private:
    void loadConfig()
    {
        try {
            productName = kProductName;
            registryValuePath = kRegistryValuePath;
        } catch (const std::exception& e) {
            std::cerr << "Failed to load config: " << e.what() << "\n";
        }
    }

    void startExtras(MainComponent& main, const CommandLine& cl)
    {
        if (cl.recordFile != juce::File()) {
            // The recorder uses the current device's sample rate, or 48000 when no device is open.
            double rate = 48000.0;
            if (auto* d = main.deviceManager.getCurrentAudioDevice())
                rate = d->getCurrentSampleRate();
            _recorder = std::make_unique<OutputRecorder>(cl.recordFile, rate);
            main.setRecorder(_recorder.get());
        }
        if (cl.midiFile != juce::File()) {
            _player = std::make_unique<MidiFilePlayer>(main.midiFeed);
            // A MIDI file that does not load exits with code 1 instead of playing nothing.
            if (!_player->load(cl.midiFile)) {
                std::cerr << "Not a MIDI file: " << cl.midiFile.getFullPathName() << std::endl;
                setApplicationReturnValue(1);
                quit();
                return;
            }
            _player->start();
        }
        if (cl.quitAfter > 0.0)
            juce::Timer::callAfterDelay(int(cl.quitAfter * 1000.0), [] { juce::JUCEApplication::quit(); });
    }

    std::unique_ptr<AlertPresenter> _stderrAlerts;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<MainComponent> _headless;
    std::unique_ptr<OutputRecorder> _recorder;
    std::unique_ptr<MidiFilePlayer> _player;
    juce::String productName;
    juce::String registryValuePath;

public:
    static void setApplicationDataFolder(const juce::File& f) { applicationDataFolder() = f; }
};

} // namespace tolvane

// The application data folder is set before the application starts.
static juce::JUCEApplicationBase* createTolvane()
{
    // The data folder must be set here, before the application's constructor and initialise read
    // it.
    tolvane::TesmarHostApplication::setApplicationDataFolder(
        juce::File(juce::String(zel::platform::userConfigFolder())));
    return new tolvane::TesmarHostApplication();
}

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createTolvane;
    return juce::JUCEApplicationBase::main(argc, (const char**)argv);
}
