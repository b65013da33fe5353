// vst3editorcheck BUNDLE: a console VST 3 host on JUCE with the editor. It
// starts its own Xvfb, runs JUCE's message loop so the plug-in's timers on
// the host's run loop fire, and opens and closes the editor 20 times (the
// editor must embed below the host's window), also while another thread
// processes, before prepareToPlay, after releaseResources and while a
// background thread sets the state. Prints one line per failed check.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <xcb/xcb.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int failures = 0;

void check(bool ok, const juce::String& what)
{
    if (!ok) {
        ++failures;
        std::printf("FAILED: %s\n", what.toRawUTF8());
    }
}

// Xvfb on a display number it picks; ends with its last client.
std::unique_ptr<juce::ChildProcess> startXvfb()
{
    auto xvfb = std::make_unique<juce::ChildProcess>();
    if (!xvfb->start(juce::StringArray{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                       "-terminate"},
                     juce::ChildProcess::wantStdOut))
        return nullptr;
    char number[16] = {};
    int got = 0;
    while (got < 15 && xvfb->isRunning()) {
        const int n = xvfb->readProcessOutput(number + got, 1);
        if (n <= 0 || number[got] == '\n')
            break;
        got += n;
    }
    number[got] = 0;
    if (got == 0)
        return nullptr;
    ::setenv("DISPLAY", (std::string(":") + number).c_str(), 1);
    return xvfb;
}

// Whether the window carries a WM_CLASS (Qt names its windows; the host's
// embedding windows are anonymous).
bool named(xcb_connection_t* c, xcb_window_t w)
{
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    const bool has = reply && xcb_get_property_value_length(reply) > 0;
    free(reply);
    return has;
}

// Whether the plug-in's window, at the editor's size, lies below w.
bool holdsEditor(xcb_connection_t* c, xcb_window_t w)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    std::vector<xcb_window_t> list(children, children + xcb_query_tree_children_length(tree));
    free(tree);
    for (xcb_window_t child : list) {
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr)) {
            const bool match = g->width == 860 && g->height == 488 && named(c, child);
            free(g);
            if (match)
                return true;
        }
        if (holdsEditor(c, child))
            return true;
    }
    return false;
}

// Opens the editor on the desktop, runs the loop until it embeds, closes it.
bool openAndClose(juce::AudioPluginInstance& plugin, xcb_connection_t* x)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    if (!editor)
        return false;
    editor->addToDesktop(0);
    editor->setVisible(true);
    bool embedded = false;
    for (int i = 0; i < 100 && !embedded; ++i) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        if (auto* peer = editor->getPeer())
            embedded = holdsEditor(x, xcb_window_t(reinterpret_cast<uintptr_t>(peer->getNativeHandle())));
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return embedded;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vst3editorcheck BUNDLE\n");
        return 2;
    }
    auto xvfb = startXvfb();
    if (!xvfb) {
        std::printf("vst3editorcheck: no Xvfb\n");
        return 1;
    }
    ::unsetenv("QT_QPA_PLATFORM");
    juce::ScopedJuceInitialiser_GUI juce;
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    check(!xcb_connection_has_error(x), "a connection to the display");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, juce::String(argv[1]));
    check(found.size() == 1, "one class in the bundle");
    if (found.isEmpty())
        return 1;
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin = format.createInstanceFromDescription(*found[0], 44100.0, 512, error);
    check(plugin != nullptr, "instance: " + error);
    if (!plugin)
        return 1;
    check(plugin->hasEditor(), "an editor");
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);

    // Before prepareToPlay.
    check(openAndClose(*plugin, x), "the editor embeds before prepareToPlay");
    // While another thread processes.
    plugin->prepareToPlay(44100.0, 512);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(std::max(2, plugin->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        while (!stop.load()) {
            buffer.clear();
            plugin->processBlock(buffer, midi);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int embedded = 0;
    for (int i = 0; i < 20; ++i)
        embedded += openAndClose(*plugin, x) ? 1 : 0;
    check(embedded == 20, "the editor embeds 20 times of 20 while processing, did " + juce::String(embedded));
    stop.store(true);
    audio.join();
    plugin->releaseResources();
    // After releaseResources, with the state set from a background thread meanwhile.
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    std::thread setter([&] { plugin->setStateInformation(state.getData(), int(state.getSize())); });
    check(openAndClose(*plugin, x), "the editor embeds after releaseResources");
    setter.join();
    check(std::setlocale(LC_NUMERIC, nullptr) == numeric, "LC_NUMERIC unchanged by the editor");
    plugin.reset();
    xcb_disconnect(x);
    std::printf("%s\n", failures == 0 ? "vst3editorcheck: all checks passed" : "vst3editorcheck: checks failed");
    return failures == 0 ? 0 : 1;
}
