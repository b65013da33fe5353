/*
 * Adapts Qt event delivery for a QApplication that runs inside a host's message loop. notify is
 * the hub. Off the GUI thread it only traces presses and defers to Qt. On the GUI thread it
 * settles drop actions, routes Ctrl+left clicks through handleAutomationClick, re-sends mouse
 * events with Alt taken from the key state, raises windows on press, steers keys to the item view
 * last clicked and drops repeated arrows. It also flushes queued repaints after each outermost
 * event. A process-wide native filter swallows X11 button events on foreign windows while a modal
 * dialog is active, and initApplicationFolders installs it.
 */
#include "qxApplication.h"

#include "ChildPainter.h"
#include "Q2ObserverChain.h"
#include "qxHelpers.h"
#include "qxProductSettings.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTextEdit>
#include <QThread>
#include <QTime>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Outlive the application, as QApplication asks.
int argumentCount = 1;
char programName[] = "Example";
char* argumentList[] = {programName, nullptr};

// Set by the constructor; events delivered on any other thread skip all handling in notify except
// the press trace.
QThread* guiThread = nullptr;
// Cleared by the first outermost non-paint event, which then delivers the posted ShowWindowRequest
// events once.
bool firstFlushPending = true;
// Nearest QAbstractItemView above the scroll-area viewport that got the last mouse press. It is
// cleared on every press, and as a QPointer it reads null once that view is destroyed.
QPointer<QAbstractItemView> itemViewAfterPress;

// Last Up or Down key event let through, with its event type and its time in milliseconds from
// arrowClock or the time of day.
struct ArrowKey {
    int type = -1;
    int key = 0;
    int64_t time = 0;
};
ArrowKey lastArrowKey;

int64_t timeOfDay() { return QTime::currentTime().msecsSinceStartOfDay(); }
// Null means timeOfDay is read.
qxApplication::Clock arrowClock = nullptr;

bool isMouseEvent(QEvent::Type t)
{
    return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::MouseButtonDblClick
           || t == QEvent::MouseMove;
}

bool altDown() { return currentKeyboardModifiers() & Qt::AltModifier; }

// A null source means the drag began outside this application.
bool dragFromOutside(const QDropEvent* d) { return d->source() == nullptr; }

void tracePress(QObject* receiver, const QMouseEvent* m)
{
    const QByteArray name = receiver->objectName().toLatin1();
    const char* className = receiver->metaObject()->className();
    const QPoint at = m->localPos().toPoint();
    std::printf("got MouseButtonPress event for %s de %s %d %d\n", name.constData(), className, at.x(), at.y());
    qxTrace("got MouseButtonPress event for %s de %s, %dx%d\n", name.constData(), className, at.x(), at.y());
}

// Whether a key event may reach its receiver at all.
bool keyMayBeDelivered()
{
    // True when the focus widget takes strong focus or is a line edit, text edit or item view. A
    // focused combo box counts only while its popup view is visible. Otherwise it is true whenever
    // a modal, popup or active window exists.
    QWidget* focus = QApplication::focusWidget();
    if (focus
        && ((focus->focusPolicy() & Qt::StrongFocus) == Qt::StrongFocus || qobject_cast<QLineEdit*>(focus)
            || qobject_cast<QTextEdit*>(focus) || qobject_cast<QAbstractItemView*>(focus)))
        return true;
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        return combo->view() && combo->view()->isVisible();
    return QApplication::activeModalWidget() || QApplication::activePopupWidget() || QApplication::activeWindow();
}

} // namespace

qxApplication::qxApplication() : QApplication(argumentCount, argumentList)
{
    guiThread = QThread::currentThread();
    // The library may have been loaded on another thread than the one that
    // runs the toolkit (a host's loader thread).
    recordGuiThread();
}

qxApplication::~qxApplication() = default;

void qxApplication::setClock(Clock clock) { arrowClock = clock; }

void qxApplication::someValueChanged(double) { Q_EMIT someValueChanged(sender()); }

bool qxApplication::notify(QObject* receiver, QEvent* e)
{
    const QEvent::Type type = e->type();
    if (type == QEvent::MouseButtonPress)
        tracePress(receiver, static_cast<QMouseEvent*>(e));
    // Events for other threads go to Qt untouched.
    if (QThread::currentThread() != guiThread)
        return QApplication::notify(receiver, e);

    // Drops from outside start as copies; the action is settled again after delivery below.
    if (type == QEvent::Drop && dragFromOutside(static_cast<QDropEvent*>(e)))
        static_cast<QDropEvent*>(e)->setDropAction(Qt::CopyAction);

    // A Ctrl+left press that the click handler claimed, or one made with Alt held, stops here.
    if (handleAutomationClick(receiver, e))
        return true;

    // Hosts swallow Alt: take it from the key state.
    if (isMouseEvent(type)) {
        auto* m = static_cast<QMouseEvent*>(e);
        // The copy carries Alt, so when sendEvent runs notify on it again this branch is not taken
        // a second time. Its positions are rounded to whole pixels, and the original event is
        // reported as handled.
        if (!(m->modifiers() & Qt::AltModifier) && altDown()) {
            QMouseEvent copy(type, QPointF(m->localPos().toPoint()), QPointF(m->screenPos().toPoint()), m->button(),
                             m->buttons(), m->modifiers() | Qt::AltModifier);
            QCoreApplication::sendEvent(receiver, &copy);
            return true;
        }
    }

    if (type == QEvent::ToolTip && !toolTipsShown)
        return true;

    if (type == QEvent::MouseButtonPress) {
        itemViewAfterPress = nullptr;
        if (receiver->isWidgetType()) {
            auto* w = static_cast<QWidget*>(receiver);
            // A press on any widget other than a line edit brings its top-level window forward and
            // makes it the active, focused window.
            if (!qobject_cast<QLineEdit*>(w)) {
                QWidget* window = w->window();
                window->raise();
                window->activateWindow();
                window->setFocus(Qt::OtherFocusReason);
                QApplication::setActiveWindow(window);
            }
            // Item views receive presses on their viewport child, so the nearest item-view
            // ancestor is remembered and later keys are steered to it.
            if (w->objectName() == QLatin1String("qt_scrollarea_viewport"))
                for (QWidget* a = w->parentWidget(); a; a = a->parentWidget())
                    if (auto* view = qobject_cast<QAbstractItemView*>(a)) {
                        itemViewAfterPress = view;
                        break;
                    }
        }
    }

    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        // An Up or Down event of the same type and key within 10 ms of the last one let through is
        // dropped. For example, a press at 1000 ms swallows another press at 1005 ms but not one
        // at 1012 ms. Only events let through update lastArrowKey.
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const int64_t now = arrowClock ? arrowClock() : timeOfDay();
            if (lastArrowKey.type == int(type) && lastArrowKey.key == key && std::llabs(now - lastArrowKey.time) < 10)
                return true;
            lastArrowKey = {int(type), key, now};
        }
        QAbstractItemView* view = itemViewAfterPress.data();
        // Keys go to the remembered view while its window is active and no popup is open, except
        // keys aimed at line edits or combo boxes and the space key.
        if (view && view->window() == QApplication::activeWindow() && !QApplication::activePopupWidget()
            && !qobject_cast<QLineEdit*>(receiver) && !qobject_cast<QComboBox*>(receiver) && key != Qt::Key_Space)
            return QApplication::notify(view, e);
        // Otherwise a key with nowhere to go is dropped and reported as unhandled.
        if (!keyMayBeDelivered())
            return false;
    }

    bool result;
    // Only the outermost delivery flushes; notify calls nested inside a handler pass straight
    // through.
    if (notifyDepth == 0) {
        notifyDepth = 1;
        result = QApplication::notify(receiver, e);
        if (type != QEvent::Paint && type != QEvent::UpdateRequest) {
            if (firstFlushPending) {
                firstFlushPending = false;
                QCoreApplication::sendPostedEvents(nullptr, QEvent::ShowWindowRequest);
            }
            RepaintScheduler::flushRepaints();
        }
        notifyDepth = 0;
    } else {
        result = QApplication::notify(receiver, e);
    }

    // After delivery, Alt forces a copy and any action other than ignore becomes a move. A drop
    // from outside that allows copying ends as a copy.
    if (type == QEvent::Drop) {
        auto* d = static_cast<QDropEvent*>(e);
        if (altDown())
            d->setDropAction(Qt::CopyAction);
        else if (d->dropAction() != Qt::IgnoreAction)
            d->setDropAction(Qt::MoveAction);
        if (dragFromOutside(d) && (d->possibleActions() & Qt::CopyAction))
            d->setDropAction(Qt::CopyAction);
    }
    return result;
}

// Returns true when a Ctrl+left press must not reach its receiver: when the click handler's answer
// has bit 2 set, or when Alt is held. A Ctrl+left press sets the pending state and any release
// clears it. A release on the pressed widget, when that widget is neither the active popup nor the
// active modal widget, emits requestAutomationAt with the release position.
bool qxApplication::handleAutomationClick(QObject* receiver, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(e);
        // Presses without the left button or Ctrl leave the pending state as it is.
        if (!(m->buttons() & Qt::LeftButton) || !(m->modifiers() & Qt::ControlModifier))
            return false;
        ctrlPressPending = true;
        ctrlPressReceiver = receiver;
        if (clickHandler && (clickHandler->handleClick(receiver, e) & 2)) {
            e->accept();
            return true;
        }
        return altDown();
    }
    if (e->type() == QEvent::MouseButtonRelease) {
        if (ctrlPressPending && receiver == ctrlPressReceiver && receiver->isWidgetType()
            && receiver != QApplication::activePopupWidget() && receiver != QApplication::activeModalWidget())
            Q_EMIT requestAutomationAt(static_cast<QWidget*>(receiver),
                                     static_cast<QMouseEvent*>(e)->localPos().toPoint());
        ctrlPressPending = false;
        ctrlPressReceiver = nullptr;
    }
    return false;
}

namespace {
// The alive flag is cleared when static destruction reaches the holder, so instance() reports null
// afterwards.
struct FilterHolder {
    qxAppNativeEventFilter filter;
    bool alive = true;
    ~FilterHolder() { alive = false; }
};
FilterHolder filterHolder;
} // namespace

qxAppNativeEventFilter* qxAppNativeEventFilter::instance()
{
    return filterHolder.alive ? &filterHolder.filter : nullptr;
}

bool qxAppNativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
    // Only X11 events are considered, and only while a modal widget is active.
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    // The high bit of response_type marks an event sent by a client; masking it treats such events
    // like real ones.
    const uint8_t type = static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f;
    if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE)
        return false;
    const auto* button = static_cast<const xcb_button_press_event_t*>(message);
    // Only buttons 1 to 9 on windows that are not Qt widgets are swallowed. For example, a left
    // press on a host window activates the modal dialog's window instead.
    if (button->detail < 1 || button->detail > 9 || QWidget::find(WId(button->event)))
        return false;
    QWidget* window = modal->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (result)
        *result = 1;
    return true;
}

void initApplicationFolders()
{
    // The filter is installed only while both it and an event dispatcher exist.
    if (qxAppNativeEventFilter* filter = qxAppNativeEventFilter::instance())
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->installNativeEventFilter(filter);
    QCoreApplication::setAttribute(Qt::AA_NativeWindows);
}
