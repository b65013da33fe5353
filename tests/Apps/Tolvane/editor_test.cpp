// The plug-in's editor inside the host's window: this program runs on an
// Xvfb of its own and asks the X server for the window tree.
#include "TolvaneFixtures.h"
#include "Vst2PluginInstance.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace tolvane;

// Xlib's error handler set-up, declared here to keep Xlib's macros out. JUCE
// installs a forgiving handler only in an application; a bare Xvfb lacks the
// window manager's atoms, which Xlib's default handler turns into an exit.
extern "C" {
using XErrorHandlerProc = int (*)(void* display, void* event);
// Declared with void* parameters, so Xlib's own header is never included. The previous handler
// that it returns is thrown away.
XErrorHandlerProc XSetErrorHandler(XErrorHandlerProc);
}

namespace {
// Returning 0 lets Xlib carry on after any X error instead of ending the program.
int ignoreXError(void*, void*)
{
    return 0;
}
// The comma expression runs during static initialisation, before gtest calls the environment's
// SetUp, so JuceEnvironment sees wantsXServer set and starts its own Xvfb. The value itself is
// always true.
const bool kNeedsX = (test::wantsXServer = true, XSetErrorHandler(&ignoreXError), true);
const char* kValuePath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brisvale\\Brevando\\VST64 Location";

// The four letters are passed as the value and 'Test' as the index. What each query answers is
// decided by the test plug-in. The dynamic_cast to a reference throws std::bad_cast if p is not a
// Vst2PluginInstance.
vst2::VstIntPtr ask(juce::AudioPluginInstance* p, const char (&what)[5])
{
    return dynamic_cast<Vst2PluginInstance&>(*p).dispatch(vst2::effVendorSpecific, vst2::fourCC('T', 'e', 's', 't'),
                                                          vst2::fourCC(what[0], what[1], what[2], what[3]));
}

// The window's ancestors up to the root.
std::vector<xcb_window_t> ancestors(xcb_connection_t* c, xcb_window_t w)
{
    std::vector<xcb_window_t> chain;
    for (;;) {
        // A null reply, for example for a window that no longer exists, ends the walk with
        // whatever was gathered so far.
        auto* reply = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!reply)
            return chain;
        const auto parent = reply->parent, root = reply->root;
        // xcb allocates every reply with malloc, so the caller must free it.
        free(reply);
        // The root is never added to the chain, so the chain holds only windows below it.
        if (parent == 0 || parent == root)
            return chain;
        chain.push_back(parent);
        w = parent;
    }
}
} // namespace

class Editor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kNeedsX);
        // hasXServer is false when Xvfb could not start and DISPLAY still holds the impossible
        // ":-1".
        if (!test::JuceEnvironment::hasXServer())
            GTEST_SKIP() << "no Xvfb";
        auto dir = juce::File(juce::String(folders.root.string())).getChildFile("plug");
        dir.createDirectory();
        ASSERT_TRUE(juce::File(SINE_PLUGIN_EDITOR).copyFileTo(dir.getChildFile("Brevando.so")));
        // The trailing slash is needed because pluginPath joins the folder and the file name
        // without adding a separator.
        folders.setPluginFolder((dir.getFullPathName() + "/").toStdString());
    }
    test::TempFolders folders;
    test::RecordingAlerts alerts;
    test::FakeMidiInputs midi;
};

TEST_F(Editor, EmbedsIdlesResizesAndCloses)
{
    auto main = std::make_unique<MainComponent>("Brevando", kValuePath, test::testOptions(alerts, midi, folders));
    main->loadPlugin(main->pluginPath());
    ASSERT_TRUE(main->hasPlugin()) << main->failureText();
    ASSERT_NE(main->getEditor(), nullptr);
    main->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar
                       | juce::ComponentPeer::windowHasCloseButton);
    main->setVisible(true);
    // 860 x 584 is the editor's 860 x 488 plus the 36-pixel toolbar and the 60-pixel keyboard. The
    // plug-in reports a window only after the editor has been embedded.
    EXPECT_TRUE(test::pumpUntil([&] {
        return main->getWidth() == 860 && main->getHeight() == 584 && ask(main->getPlugin(), "wind") != 0;
    }));

    EXPECT_EQ(main->getWidth(), 860);
    EXPECT_EQ(main->getHeight(), 584);
    EXPECT_EQ(main->getEditor()->getBounds(), juce::Rectangle<int>(0, 36, 860, 488));

    auto* plugin = main->getPlugin();
    const auto editorWindow = xcb_window_t(ask(plugin, "wind"));
    ASSERT_NE(editorWindow, 0u);
    auto* x = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    const auto chain = ancestors(x, editorWindow);
    // On X11, JUCE's native handle is the X window id, held in a pointer.
    const auto hostWindow = xcb_window_t(reinterpret_cast<uintptr_t>(main->getWindowHandle()));
    EXPECT_NE(std::find(chain.begin(), chain.end(), hostWindow), chain.end()) << "the editor is inside the host window";
    auto* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, editorWindow), nullptr);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->width, 860);
    EXPECT_EQ(geometry->height, 488);
    free(geometry);

    // The count has to grow while the loop is pumped, so it shows that the host keeps sending
    // effEditIdle.
    EXPECT_TRUE(test::pumpUntil([&] { return ask(plugin, "idle") >= 3; })) << "effEditIdle on the host's timer";

    // Afterwards the host grows to 900 x 596, which is 500 plus 96. The key width is 900 / 40 =
    // 22.5, truncated to 22.
    EXPECT_EQ(ask(plugin, "size"), 1); // the plug-in asks for 900 x 500
    EXPECT_TRUE(test::pumpUntil([&] { return main->getWidth() == 900 && main->getHeight() == 596; }));
    EXPECT_EQ(main->getWidth(), 900);
    EXPECT_EQ(main->getHeight(), 596);
    EXPECT_EQ(int(main->keyboard.getKeyWidth()), 22);

    // After the reset, a geometry request for the editor's window has to fail with an X error. The
    // reply and the error are both malloc'd, and free on null does nothing.
    main.reset(); // closes the editor, then the effect
    auto cookie = xcb_get_geometry(x, editorWindow);
    xcb_generic_error_t* error = nullptr;
    auto* gone = xcb_get_geometry_reply(x, cookie, &error);
    EXPECT_EQ(gone, nullptr) << "the editor window is destroyed";
    free(gone);
    free(error);
    xcb_disconnect(x);
}
