/*
 * Embeds the plug-in's Qt editor in a host-supplied X11 window and ties it to the host's Linux run
 * loop. attached accepts only an X11 window id. attachedToParent then opens the editor in that
 * window and joins the loop: it registers Qt's X connection descriptor so pending Qt events run
 * when input arrives, and it moves the processor's idle timer onto the loop. removedFromParent
 * reverses this, leaving the loop before closing the editor. Host key events become QKeyEvents for
 * Qt's focus widget, and editor resizes are pushed to the host's window over a separate X
 * connection.
 */
#include "ZelVstView.h"

#include "ZelVstController.h"
#include "ZelVstProcess.h"

#include "zelPluginInterfaces.h"

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstring>
#include <string>

using namespace Steinberg;

namespace zelVst {

// Qt's platform interface: its class is in Qt's private headers, which are
// not installed. In Qt 5 its first virtual function past QObject's answers
// the integration's named resources. Outside the anonymous namespace: the
// compiler must not take it for a class no object can have.
class PlatformResources : public QObject {
public:
    virtual void* nativeResourceForIntegration(const QByteArray& resource) = 0;
};

namespace {

// The class part of a window's WM_CLASS ("instance\0class\0"), at most 64 characters.
std::string windowClass(xcb_connection_t* c, xcb_window_t w)
{
    // The length is counted in 4-byte units, so up to 256 bytes of the property are fetched.
    auto cookie = xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return {};
    const char* value = static_cast<const char*>(xcb_get_property_value(reply));
    const int length = xcb_get_property_value_length(reply);
    std::string result;
    // For "foo\0Bar\0" the first NUL is found and "Bar" is kept; a value with no NUL gives an
    // empty string.
    const void* zero = value ? std::memchr(value, 0, size_t(length)) : nullptr;
    if (zero) {
        const char* cls = static_cast<const char*>(zero) + 1;
        // strnlen keeps the read inside the reply when the class part has no closing NUL.
        result.assign(cls, strnlen(cls, size_t(value + length - cls)));
    }
    free(reply);
    return result.substr(0, 64);
}

// The window's top-level ancestor (itself when top-level); 0 when the window is gone.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t w)
{
    for (;;) {
        // For editor window → host frame → root, the second step sees root as parent and returns
        // the host frame.
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            return w;
        w = parent;
    }
}

// The descriptor of Qt's own X connection; -1 on another platform. The
// interface object is Qt's platform class, seen through the layout above: no
// dynamic-type check for it.
__attribute__((no_sanitize("vptr"))) int qtXConnection()
{
    // Only a GUI application on the xcb platform has an X connection to hand over.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        || QGuiApplication::platformName() != QLatin1String("xcb"))
        return -1;
    auto* resources = reinterpret_cast<PlatformResources*>(QGuiApplication::platformNativeInterface());
    auto* c = resources ? static_cast<xcb_connection_t*>(resources->nativeResourceForIntegration("connection"))
                        : nullptr;
    // A connection in an error state is treated as having no descriptor.
    return c && !xcb_connection_has_error(c) ? xcb_get_file_descriptor(c) : -1;
}

} // namespace

void PLUGIN_API ZelVstView::XInput::onFDIsSet(Linux::FileDescriptor)
{
    // Qt reads the connection on a thread of its own and queues the events.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

ZelVstView::ZelVstView(ZelVstController* controller, zelPlugin::IRTASGUIInterface* editor)
    : EditorView(controller), editor(editor)
{
    // Without an editor the view starts at 0 × 0.
    int32_t w = 0, h = 0;
    if (editor)
        editor->getSize(&w, &h);
    rect = ViewRect(0, 0, w, h);
}

// Leaving here unregisters the handler and releases the run loop even when the view dies without
// being removed first.
ZelVstView::~ZelVstView() { leaveRunLoop(); }

ZelVstController* ZelVstView::owner() const { return static_cast<ZelVstController*>(getController()); }

tresult PLUGIN_API ZelVstView::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ZelVstView::attached(void* parent, FIDString type)
{
    // Only an X11 window id is a window here; anything else is left alone.
    if (!parent || isPlatformTypeSupported(type) != kResultTrue)
        return kResultFalse;
    return EditorView::attached(parent, type);
}

void ZelVstView::attachedToParent()
{
    // Kept as an integer for resizeHostWindow, where 0 means not attached.
    window = reinterpret_cast<uintptr_t>(systemWindow);
    if (editor)
        editor->open(systemWindow, 0, 0);
    joinRunLoop();
    EditorView::attachedToParent();
}

void ZelVstView::removedFromParent()
{
    // Cleared first, so a resize the editor asks for while closing only updates rect.
    window = 0;
    leaveRunLoop();
    ZelVstController* c = owner();
    // The plug-in object may be gone already; then its editor is not touched.
    if (editor && c && c->getProcessor() && c->getProcessor()->getEditor() == editor)
        editor->close();
    EditorView::removedFromParent();
}

void ZelVstView::joinRunLoop()
{
    // Joining twice is a no-op, and without a frame there is no loop to join.
    if (runLoop || !plugFrame)
        return;
    Linux::IRunLoop* loop = nullptr;
    // queryInterface hands back a reference; leaveRunLoop releases it.
    if (plugFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) != kResultOk || !loop)
        return;
    runLoop = loop;
    // With no Qt X connection the view still joins the loop, with only the idle timer attached to
    // it.
    const int fd = qtXConnection();
    if (fd >= 0) {
        xInput = owned(new XInput);
        // If registration fails the handler is dropped, but the idle timer is still attached
        // below.
        if (runLoop->registerEventHandler(xInput, fd) != kResultOk)
            xInput = nullptr;
    }
    ZelVstController* c = owner();
    if (c && c->getProcessor() && c->getProcessor()->getIdleTimer())
        c->getProcessor()->getIdleTimer()->attachRunLoop(runLoop);
}

void ZelVstView::leaveRunLoop()
{
    if (!runLoop)
        return;
    ZelVstController* c = owner();
    // The idle is detached before the handler is unregistered and the loop reference is released,
    // the reverse of the join order.
    if (c && c->getProcessor() && c->getProcessor()->getIdleTimer())
        c->getProcessor()->getIdleTimer()->detachRunLoop(runLoop);
    if (xInput) {
        runLoop->unregisterEventHandler(xInput);
        xInput = nullptr;
    }
    runLoop->release();
    runLoop = nullptr;
}

int ZelVstView::qtKey(char16 character, int16 keyCode)
{
    switch (keyCode) {
    case 1: return Qt::Key_Backspace;
    case 4: return Qt::Key_Return;
    case 9: return Qt::Key_End;
    case 10: return Qt::Key_Home;
    case 11: return Qt::Key_Left;
    case 12: return Qt::Key_Up;
    case 13: return Qt::Key_Right;
    case 14: return Qt::Key_Down;
    case 19: return Qt::Key_Enter;
    case 22: return Qt::Key_Delete;
    case 54: return Qt::Key_Shift;
    case 55: return Qt::Key_Control;
    case 56: return Qt::Key_Alt;
    default: break;
    }
    // Unlisted key codes fall back to the character. Lowercase letters become Qt's uppercase key
    // values, so 'q' gives 'Q', and a zero character gives 0.
    const uint16_t c = uint16_t(character);
    return c >= 'a' && c <= 'z' ? int(c - 'a' + 'A') : int(c);
}

int ZelVstView::qtModifiers(int16 modifiers)
{
    int out = Qt::NoModifier;
    if (modifiers & kShiftKey)
        out |= Qt::ShiftModifier;
    if (modifiers & kAlternateKey)
        out |= Qt::AltModifier;
    // The host's Command and Control bits both map to Qt's Control modifier.
    if (modifiers & (kCommandKey | kControlKey))
        out |= Qt::ControlModifier;
    return out;
}

tresult ZelVstView::sendKey(bool down, char16 key, int16 keyCode, int16 modifiers)
{
    // Only a widgets application has a focus widget; otherwise the key is reported as unhandled.
    QWidget* focus = qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::focusWidget() : nullptr;
    if (!focus)
        return kResultFalse;
    QString text;
    if (key != 0) {
        text = QString(QChar(ushort(key)));
        // Shift decides the text's case, so 'a' with Shift is sent as "A".
        text = (modifiers & kShiftKey) ? text.toUpper() : text.toLower();
    }
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey(key, keyCode),
                    Qt::KeyboardModifiers(qtModifiers(modifiers)), text, false, 1);
    const bool delivered = QCoreApplication::sendEvent(focus, &event);
    // kResultTrue only when the widget accepted the event, so a key the editor ignores is reported
    // as not handled.
    return delivered && event.isAccepted() ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ZelVstView::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    return sendKey(true, key, keyCode, modifiers);
}

tresult PLUGIN_API ZelVstView::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    return sendKey(false, key, keyCode, modifiers);
}

void ZelVstView::resizeHostWindow(int32_t width, int32_t height, int32_t oldWidth, int32_t oldHeight)
{
    // rect follows the editor even when no window is attached.
    rect = ViewRect(0, 0, width, height);
    if (!window)
        return;
    // A fresh connection to the default display, closed at the end of every path.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    const auto host = xcb_window_t(window);
    const xcb_window_t root = topLevelOf(c, host);
    if (root) {
        // For SteinbergPluginWrapper the top-level window is resized when its class is
        // SteinbergWindowClass, and the host window otherwise. For AbletonVstPlugClass the host
        // window is resized. Any other class falls back to the frame's resizeView.
        const std::string hostClass = windowClass(c, host);
        xcb_window_t chosen = XCB_WINDOW_NONE;
        if (hostClass == "SteinbergPluginWrapper")
            chosen = windowClass(c, root) == "SteinbergWindowClass" ? root : host;
        else if (hostClass == "AbletonVstPlugClass")
            chosen = host;
        if (chosen == XCB_WINDOW_NONE) {
            if (plugFrame)
                plugFrame->resizeView(this, &rect);
        } else if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, chosen), nullptr)) {
            // The window keeps its own border around the editor.
            const int32_t outerWidth = int32_t(g->width) - oldWidth + width;
            const int32_t extra = int32_t(g->height) - oldHeight;
            // A window shorter than the old editor gets the bare new height, and the size is
            // clamped to at least 1 × 1 below.
            const int32_t outerHeight = extra >= 0 ? height + extra : height;
            free(g);
            const uint32_t values[2] = {uint32_t(std::max(outerWidth, 1)), uint32_t(std::max(outerHeight, 1))};
            xcb_configure_window(c, chosen, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
            // Waiting for this reply flushes the configure request and lets the server handle it
            // before the connection closes.
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
    }
    xcb_disconnect(c);
}

} // namespace zelVst
