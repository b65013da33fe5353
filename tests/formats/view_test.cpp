// The editor view: key translation into Qt (offscreen), the platform type,
// and the host-window resize against windows of a private Xvfb.
#include "VstRig.h"
#include "ZelVstView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include "PrivateXvfb.h"
#include "SharedApplication.h"
#include <QWidget>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QCloseEvent>
#include <QGuiApplication>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace view_test {

namespace {

using namespace vsttest;
using zelVst::ZelVstView;
using zelVst::kAlternateKey;
using zelVst::kCommandKey;
using zelVst::kControlKey;
using zelVst::kShiftKey;

// The statics are needed because QApplication keeps references to argc and argv for its lifetime.
// The platform variable is set before construction, when Qt picks its platform plugin.
QApplication* makeOffscreenApplication()
{
    static int argc = 1;
    static char name[] = "view_test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}

// Hands the offscreen factory to sharedApplication; tests call this before creating widgets.
QApplication& app() { return zeltest::sharedApplication(&makeOffscreenApplication); }

// Remembers the key events it gets; ignores them when told to.
class RecordingWidget : public QWidget {
public:
    struct Seen {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    // Presses and releases both go to note.
    void keyPressEvent(QKeyEvent* e) override { note(e); }
    void keyReleaseEvent(QKeyEvent* e) override { note(e); }
    // Logs type, key, modifiers and text, then accepts or ignores the event. The view reports an
    // ignored key back to the host as unhandled, as the test's last check shows.
    void note(QKeyEvent* e)
    {
        seen.push_back({e->type(), e->key(), e->modifiers(), e->text()});
        if (ignore)
            e->ignore();
        else
            e->accept();
    }
    std::vector<Seen> seen;
    bool ignore = false;
};

TEST(ViewKeys, HostKeysBecomeQtKeysForTheFocusWidget)
{
    app();
    IPtr<ZelVstView> view = owned(new ZelVstView(nullptr, nullptr));
    // With no Qt focus widget the key has nowhere to go, so it returns to the host.
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse) << "no focus widget";

    RecordingWidget widget;
    widget.setFocusPolicy(Qt::StrongFocus);
    widget.show();
    // Sets the active window and focus, then runs one event pass, so that focusWidget() is the
    // recorder before any key is sent.
    QApplication::setActiveWindow(&widget);
    widget.setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), &widget);

    struct Case {
        char16 character;
        int16 code;
        int16 modifiers;
        int key;
        Qt::KeyboardModifiers qtModifiers;
        QString text;
    };
    // Each row gives the host character, virtual code and modifiers, then the Qt key, modifiers
    // and text the widget must see. A character gives its key whatever its case, with text
    // following the shift state, so 'Q' without shift types "q". Rows with a code and no character
    // give named keys with empty text.
    const std::vector<Case> table = {
        {'a', 0, 0, Qt::Key_A, Qt::NoModifier, "a"},
        {'a', 0, kShiftKey, Qt::Key_A, Qt::ShiftModifier, "A"},
        {'Q', 0, 0, Qt::Key_Q, Qt::NoModifier, "q"},
        {'5', 0, 0, Qt::Key_5, Qt::NoModifier, "5"},
        // Qt reports a modifier key's own modifier flipped.
        {0, 54, 0, Qt::Key_Shift, Qt::ShiftModifier, ""},
        {0, 1, 0, Qt::Key_Backspace, Qt::NoModifier, ""},
        {0, 4, 0, Qt::Key_Return, Qt::NoModifier, ""},
        {0, 14, 0, Qt::Key_Down, Qt::NoModifier, ""},
        {0, 19, 0, Qt::Key_Enter, Qt::NoModifier, ""},
        {0, 22, 0, Qt::Key_Delete, Qt::NoModifier, ""},
        {0, 56, 0, Qt::Key_Alt, Qt::AltModifier, ""},
        {'k', 0, kAlternateKey | kControlKey, Qt::Key_K, Qt::AltModifier | Qt::ControlModifier, "k"},
        {'x', 0, kCommandKey, Qt::Key_X, Qt::ControlModifier, "x"},
    };
    // A key down and a key up per row; exactly those two events must arrive, and the press is
    // checked against the row.
    for (const Case& c : table) {
        widget.seen.clear();
        EXPECT_EQ(view->onKeyDown(c.character, c.code, c.modifiers), kResultTrue) << c.key;
        EXPECT_EQ(view->onKeyUp(c.character, c.code, c.modifiers), kResultTrue) << c.key;
        ASSERT_EQ(widget.seen.size(), 2u);
        EXPECT_EQ(widget.seen[0].type, QEvent::KeyPress);
        EXPECT_EQ(widget.seen[1].type, QEvent::KeyRelease);
        EXPECT_EQ(widget.seen[0].key, c.key);
        EXPECT_EQ(widget.seen[0].modifiers, c.qtModifiers) << c.key;
        EXPECT_EQ(widget.seen[0].text, c.text) << c.key;
    }
    widget.ignore = true;
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse) << "an ignored key goes back to the host";
}

// Xvfb on a display of its own (the server picks a free number).
class XServer {
public:
    // display stays empty when the private server did not start or cannot be reached, and the
    // tests skip on that.
    XServer()
    {
        if (xvfb.display().empty())
            return;
        display = xvfb.display();
        connection = xcb_connect(display.c_str(), nullptr);
        // xcb_connect returns a connection object even on failure, so has_error decides, and the
        // destructor still disconnects it.
        if (xcb_connection_has_error(connection))
            display.clear();
    }
    ~XServer()
    {
        if (connection)
            xcb_disconnect(connection);
    }
    // Creates and maps a window under parent, or under the screen root when parent is 0, and gives
    // it a WM_CLASS whose class part is cls. The flush sends the requests before the view inspects
    // the window.
    xcb_window_t window(xcb_window_t parent, int width, int height, const std::string& cls)
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t w = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, w, parent ? parent : screen->root, 0, 0,
                          uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          0, nullptr);
        // WM_CLASS holds two NUL-terminated strings: the instance name, then the class.
        const std::string wmClass = "instance" + std::string(1, '\0') + cls + std::string(1, '\0');
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(wmClass.size()), wmClass.data());
        xcb_map_window(connection, w);
        xcb_flush(connection);
        return w;
    }
    // Width and height as the server reports them, or 0, 0 when the reply fails; xcb allocates the
    // reply and it is freed here.
    std::pair<int, int> size(xcb_window_t w)
    {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, w), nullptr);
        if (!g)
            return {0, 0};
        const std::pair<int, int> s{g->width, g->height};
        free(g);
        return s;
    }

    zel::test::PrivateXvfb xvfb;
    std::string display;
    xcb_connection_t* connection = nullptr;
};

// A host frame that logs every resize the view asks for and grants it.
class RecordingFrame : public FObject, public IPlugFrame {
public:
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect* r) override
    {
        requests.push_back({r->getWidth(), r->getHeight()});
        return kResultTrue;
    }
    std::vector<std::pair<int32, int32>> requests;
    // Reference counting and queryInterface come from FObject, with IPlugFrame added.
    OBJ_METHODS(RecordingFrame, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IPlugFrame)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

TEST(ViewWindow, OnlyAnX11WindowIdIsTaken)
{
    IPtr<ZelVstView> view = owned(new ZelVstView(nullptr, nullptr));
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    // An attach with an unsupported platform type is refused before the handle is used.
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x1234)), kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(view->hostWindow(), 0u) << "nothing touched";
}

// For each row, builds the host window, optionally under a root window, attaches a view and
// resizes it from "from" to "to". In the wrapper class the host keeps its border: 820x640 around
// 800x600 becomes 1020x740 for 1000x700. A root of the expected class is resized instead of the
// host. A host of an unknown class is left alone, and the frame gets one request.
TEST(ViewWindow, TheChosenWindowKeepsItsBorderAndOtherHostsAreAskedThroughTheFrame)
{
    zeltest::NoApplicationScope noApplication; // and DISPLAY put back
    XServer x;
    if (x.display.empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", x.display.c_str(), 1);

    struct Case {
        const char* what;
        const char* hostClass;
        const char* rootClass; // null: the host window is top-level
        int outerWidth, outerHeight;
        int from[2], to[2];
        // Expected sizes of host and root, and whether the frame was asked.
        int host[2], root[2];
        bool frame;
    };
    const std::vector<Case> table = {
        {"grow in wrapper", "SteinbergPluginWrapper", nullptr, 820, 640, {800, 600}, {1000, 700}, {1020, 740},
         {0, 0}, false},
        {"shrink in wrapper", "SteinbergPluginWrapper", nullptr, 800, 600, {800, 600}, {700, 500}, {700, 500},
         {0, 0}, false},
        {"root of its class", "SteinbergPluginWrapper", "SteinbergWindowClass", 820, 640, {800, 600},
         {1000, 700}, {820, 640}, {1020, 740}, false},
        {"root of another class", "SteinbergPluginWrapper", "SomethingElse", 820, 640, {800, 600}, {1000, 700},
         {1020, 740}, {820, 640}, false},
        {"live host", "AbletonVstPlugClass", "SteinbergWindowClass", 820, 640, {800, 600}, {1000, 700},
         {1020, 740}, {820, 640}, false},
        {"any other host", "SomeHost", "SteinbergWindowClass", 820, 640, {800, 600}, {1000, 700}, {820, 640},
         {820, 640}, true},
    };
    for (const Case& c : table) {
        // Without a root class, the host window is created on the screen root as a top-level
        // window.
        xcb_window_t root = c.rootClass ? x.window(0, c.outerWidth, c.outerHeight, c.rootClass) : 0;
        xcb_window_t host = x.window(root, c.outerWidth, c.outerHeight, c.hostClass);
        IPtr<RecordingFrame> frame = owned(new RecordingFrame);
        IPtr<ZelVstView> view = owned(new ZelVstView(nullptr, nullptr));
        view->setFrame(frame);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(host)), kPlatformTypeX11EmbedWindowID),
                  kResultOk);
        // The new size comes first, then the previous one.
        view->resizeHostWindow(c.to[0], c.to[1], c.from[0], c.from[1]);
        const auto hostSize = x.size(host);
        EXPECT_EQ(hostSize.first, c.host[0]) << c.what;
        EXPECT_EQ(hostSize.second, c.host[1]) << c.what;
        if (root) {
            const auto rootSize = x.size(root);
            EXPECT_EQ(rootSize.first, c.root[0]) << c.what;
            EXPECT_EQ(rootSize.second, c.root[1]) << c.what;
        }
        EXPECT_EQ(frame->requests.size(), c.frame ? 1u : 0u) << c.what;
        ViewRect r{};
        // Whichever window changed, the view itself takes the new width.
        view->getSize(&r);
        EXPECT_EQ(r.getWidth(), c.to[0]) << c.what;
        // Detached and unframed before the frame and view are released at the end of the round.
        view->removed();
        view->setFrame(nullptr);
    }

    // Not attached: only the view's size changes.
    IPtr<ZelVstView> loose = owned(new ZelVstView(nullptr, nullptr));
    loose->resizeHostWindow(300, 200, 100, 100);
    ViewRect r{};
    loose->getSize(&r);
    EXPECT_EQ(r.getWidth(), 300);
    EXPECT_EQ(r.getHeight(), 200);
}

// A host frame with a run loop that records the descriptors handed to it.
class RunLoopFrame : public FObject, public IPlugFrame, public Linux::IRunLoop {
public:
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultTrue; }
    // Records each handler with its descriptor; unregistering drops every entry of that handler.
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* h, Linux::FileDescriptor fd) override
    {
        handlers.emplace_back(h, fd);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* h) override
    {
        std::erase_if(handlers, [h](const auto& e) { return e.first == h; });
        return kResultTrue;
    }
    // Timers are accepted and otherwise ignored.
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultTrue; }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler*) override { return kResultTrue; }
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
    OBJ_METHODS(RunLoopFrame, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IPlugFrame)
        DEF_INTERFACE(Linux::IRunLoop)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// The path of the Unix socket at the other end of fd ('@' for the abstract kind).
std::string peerPath(int fd)
{
    sockaddr_un address{};
    socklen_t length = sizeof address;
    // Anything but a connected Unix socket gives an empty path.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX)
        return {};
    // The returned length minus the header is the length of the path, including its NUL for
    // filesystem paths.
    const size_t n = length - offsetof(sockaddr_un, sun_path);
    std::string path(address.sun_path, n);
    // An abstract address starts with NUL, so it is marked with '@' to keep the name from being
    // cut by the trim at the first remaining NUL.
    if (!path.empty() && path[0] == '\0')
        path[0] = '@';
    return path.substr(0, path.find('\0'));
}

// Widget that notes the window manager's close request.
class ClosingWidget : public QWidget {
public:
    // Counts close requests and accepts them.
    void closeEvent(QCloseEvent* e) override
    {
        closes++;
        e->accept();
    }
    int closes = 0;
};

// Runs its own Qt on the xcb platform against the private server and attaches a view to a window
// there. It checks that Qt's X connection is handed to the host run loop as a single descriptor,
// and that calling its handler is enough to dispatch incoming events.
TEST(ViewRunLoop, QtsXConnectionJoinsTheHostsRunLoopWhileAttached)
{
    zeltest::NoApplicationScope noApplication; // this test's own, on the X server
    XServer x;
    if (x.display.empty())
        GTEST_SKIP() << "no Xvfb";
    // Points Qt at the private server before QApplication is built.
    setenv("DISPLAY", x.display.c_str(), 1);
    int argc = 1;
    char name[] = "view_test";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication qt(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    const xcb_window_t host = x.window(0, 300, 200, "SomeHost");
    IPtr<RunLoopFrame> frame = owned(new RunLoopFrame);
    IPtr<ZelVstView> view = owned(new ZelVstView(nullptr, nullptr));
    view->setFrame(frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(host)), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_EQ(frame->handlers.size(), 1u);
    auto [handler, fd] = frame->handlers[0];
    // The display without its leading ':'; the socket Qt is connected to must end in "/X" and that
    // number.
    const std::string number = x.display.substr(1);
    const std::string peer = peerPath(fd);
    EXPECT_TRUE(peer.size() > number.size() && peer.ends_with("/X" + number)) << peer << " is no X socket";

    // The handler alone delivers what arrives: a close request from the window manager.
    ClosingWidget widget;
    widget.show();
    // The lengths 12 and 16 are the lengths of the two atom names.
    xcb_intern_atom_reply_t* protocols
        = xcb_intern_atom_reply(x.connection, xcb_intern_atom(x.connection, 0, 12, "WM_PROTOCOLS"), nullptr);
    xcb_intern_atom_reply_t* remove
        = xcb_intern_atom_reply(x.connection, xcb_intern_atom(x.connection, 0, 16, "WM_DELETE_WINDOW"), nullptr);
    ASSERT_TRUE(protocols && remove);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(widget.winId());
    message.type = protocols->atom;
    message.data.data32[0] = remove->atom;
    message.data.data32[1] = XCB_CURRENT_TIME;
    free(protocols);
    free(remove);
    // With an empty event mask, the X server sends the event to the client that created the
    // window, here Qt, the way a window manager's close request arrives.
    xcb_send_event(x.connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(x.connection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // No Qt event loop runs here. Each pass waits up to 50 ms for data on the descriptor and then
    // calls the handler, as a host run loop would, for at most 30 seconds.
    while (widget.closes == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
        handler->onFDIsSet(fd);
    }
    EXPECT_EQ(widget.closes, 1);

    view->removed();
    EXPECT_TRUE(frame->handlers.empty()) << "unregistered on removal";
    view->setFrame(nullptr);
}

TEST(ViewRunLoop, NoDescriptorWithoutAnXConnection)
{
    // Offscreen Qt has no X connection, so a made-up window id is accepted but no descriptor is
    // registered.
    app(); // offscreen
    IPtr<RunLoopFrame> frame = owned(new RunLoopFrame);
    IPtr<ZelVstView> view = owned(new ZelVstView(nullptr, nullptr));
    view->setFrame(frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x1234)), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(frame->handlers.empty());
    view->removed();
    view->setFrame(nullptr);
}

class ViewController : public VstTest {};

TEST_F(ViewController, OnlyTheNameEditorWithAnEditorMakesAView)
{
    Instance vst(host);
    // Names differing in case, suffix and emptiness, plus the plain "editor", are all refused.
    for (const char* name : {"Editor", "editor2", "", "editor"})
        EXPECT_EQ(vst.controller->createView(name), nullptr) << name << " (the fake has no editor)";
    EXPECT_EQ(vst.controller->createView(nullptr), nullptr);
}

} // namespace

} // namespace view_test
