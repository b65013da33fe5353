// The plug-in's application object: automation clicks, the Alt supply, key
// steering and filtering, tool tips, drops, repaint flushes after events,
// and the native filter that keeps a modal dialog in front.

#include "PainterFixtures.h"
#include "ToolkitApplication.h"
#include "qxHelpers.h"
#include "qxProductSettings.h"

#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace application_test {

using namespace toolkittest;

namespace {

// The held-modifier state the application reads: the fixture installs heldKeys as the key state
// provider, so a test holds Alt by assigning keysDown.
Qt::KeyboardModifiers keysDown;
Qt::KeyboardModifiers heldKeys() { return keysDown; }
// The application's clock, advanced by hand; the fixture jumps it forward each test and the arrow
// test steps it in milliseconds.
int64_t clockNow = 0;
int64_t testClock() { return clockNow; }

// One recorded input event: modifiers and pos are filled only for mouse events, key only for key
// events.
struct Seen {
    QEvent::Type type;
    Qt::KeyboardModifiers modifiers;
    QPointF pos;
    int key;
};

// Records the input events that reach it.
template <typename Base>
class Recorder : public Base {
public:
    using Base::Base;
    std::vector<Seen> seen;
    int count(QEvent::Type t) const
    {
        int n = 0;
        for (const Seen& s : seen)
            n += s.type == t;
        return n;
    }

protected:
    // Mouse and key events are recorded and still passed to the base; a tool tip is recorded and
    // accepted here, so its count reflects only whether the application let it through.
    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            seen.push_back({e->type(), m->modifiers(), m->localPos(), 0});
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            seen.push_back({e->type(), {}, {}, static_cast<QKeyEvent*>(e)->key()});
            break;
        case QEvent::ToolTip:
            seen.push_back({e->type(), {}, {}, 0});
            return true;
        default:
            break;
        }
        return Base::event(e);
    }
};

// Returns sendEvent's result, which tests may ignore when only the recorder's view matters.
bool sendKey(QObject* to, int key, QEvent::Type type = QEvent::KeyPress)
{
    QKeyEvent e(type, key, Qt::NoModifier);
    return QApplication::sendEvent(to, &e);
}

class Application : public ::testing::Test {
protected:
    // Each test gets a fresh 200 by 100 window with two recorders side by side, the knob focused
    // in the active window.
    Application()
    {
        keysDown = Qt::NoModifier;
        setKeyStateProvider(&heldKeys);
        qxApplication::setClock(&testClock);
        clockNow += 100000; // no arrow of an earlier test is recent
        window.resize(200, 100);
        knob.setGeometry(10, 10, 30, 30);
        other.setGeometry(50, 10, 30, 30);
        knob.setObjectName("knob");
        // StrongFocus lets the knob take keys without a click, the "strong focus" case of the key
        // filter test.
        knob.setFocusPolicy(Qt::StrongFocus);
        window.show();
        QApplication::processEvents();
        QApplication::setActiveWindow(&window);
        knob.setFocus();
        // Forget any list view an earlier test pressed into.
        sendMouse(&other, QEvent::MouseButtonPress, {1, 1}, Qt::RightButton, Qt::NoModifier);
        sendMouse(&other, QEvent::MouseButtonRelease, {1, 1}, Qt::RightButton, Qt::NoModifier);
        // The setup's own clicks are cleared so each test counts only the events it sends.
        knob.seen.clear();
        other.seen.clear();
    }
    ~Application() override
    {
        // The application outlives the test, so the provider, the clock and the tool-tip switch
        // are put back for the next test.
        setKeyStateProvider(nullptr);
        qxApplication::setClock(nullptr);
        toolTipsShown = true;
    }

    // Declared before the widgets, so the shared application exists before window and the
    // recorders are constructed.
    qxApplication& app = toolkitApplication();
    QWidget window;
    Recorder<QWidget> knob{&window};
    Recorder<QWidget> other{&window};
};

TEST_F(Application, CtrlClickOnOneWidgetAsksForItsAutomationAtTheReleasePosition)
{
    std::vector<std::pair<QWidget*, QPoint>> asked;
    QObject::connect(&app, &qxApplication::requestAutomationAt, &knob, [&](QWidget* w, QPoint p) { asked.push_back({w, p}); });
    struct Case {
        const char* what;
        Qt::KeyboardModifiers pressMods;
        Qt::MouseButton button;
        QObject* releasedOn;
        bool asks;
    };
    // Only a Ctrl+left press released on the same widget asks; extra Shift does not matter, a
    // right button or a release elsewhere does.
    const Case cases[] = {
        {"ctrl+left, same widget", Qt::ControlModifier, Qt::LeftButton, &knob, true},
        {"released elsewhere", Qt::ControlModifier, Qt::LeftButton, &other, false},
        {"no ctrl", Qt::NoModifier, Qt::LeftButton, &knob, false},
        {"ctrl+right", Qt::ControlModifier, Qt::RightButton, &knob, false},
        {"ctrl+shift+left", Qt::ControlModifier | Qt::ShiftModifier, Qt::LeftButton, &knob, true},
    };
    for (const Case& c : cases) {
        asked.clear();
        sendMouse(&knob, QEvent::MouseButtonPress, {3, 4}, c.button, c.pressMods);
        // The release at (5.6, 7.4) is reported as QPoint(6, 7), the rounded release position
        // rather than the press position (3, 4).
        sendMouse(c.releasedOn, QEvent::MouseButtonRelease, {5.6, 7.4}, c.button, Qt::NoModifier);
        ASSERT_EQ(asked.size(), c.asks ? 1u : 0u) << c.what;
        if (c.asks) {
            EXPECT_EQ(asked[0].first, &knob);
            EXPECT_EQ(asked[0].second, QPoint(6, 7));
        }
        // A second release never asks: the press is forgotten.
        sendMouse(&knob, QEvent::MouseButtonRelease, {1, 1}, c.button, Qt::NoModifier);
        EXPECT_EQ(asked.size(), c.asks ? 1u : 0u) << c.what;
    }
}

// Records who is offered a click and answers with a fixed value.
class Handler : public qxClickHandler {
public:
    int handleClick(QObject* receiver, QEvent*) override
    {
        receivers.push_back(receiver);
        return answer;
    }
    int answer = 0;
    std::vector<QObject*> receivers;
};

TEST_F(Application, AClickHandlerAnsweringTwoConsumesThePress)
{
    Handler handler;
    app.clickHandler = &handler;
    // Answers 2 and 3 have bit 2 set and the knob never sees the press; with 1 and 0 it arrives.
    for (int answer : {2, 3, 1, 0}) {
        handler.answer = answer;
        knob.seen.clear();
        sendMouse(&knob, QEvent::MouseButtonPress, {3, 4}, Qt::LeftButton, Qt::ControlModifier);
        EXPECT_EQ(knob.count(QEvent::MouseButtonPress), (answer & 2) ? 0 : 1) << answer;
        sendMouse(&knob, QEvent::MouseButtonRelease, {3, 4}, Qt::LeftButton, Qt::NoModifier);
    }
    // A plain press is not offered, so the four Ctrl presses are the only receivers.
    sendMouse(&knob, QEvent::MouseButtonPress, {3, 4}, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(handler.receivers.size(), 4u) << "only ctrl+left presses are offered";
    app.clickHandler = nullptr;
}

TEST_F(Application, AltFromTheKeyStateReachesMouseEventsAsACopy)
{
    keysDown = Qt::AltModifier;
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseMove}) {
        knob.seen.clear();
        // Alt held but missing from the event: the knob sees a single event, not the original,
        // with Alt added to Shift and (2.6, 3.2) rounded to (3, 3).
        EXPECT_TRUE(sendMouse(&knob, type, {2.6, 3.2}, Qt::LeftButton, Qt::ShiftModifier));
        ASSERT_EQ(knob.seen.size(), 1u) << type << ": the original is not delivered";
        EXPECT_EQ(knob.seen[0].type, type);
        EXPECT_EQ(knob.seen[0].modifiers, Qt::AltModifier | Qt::ShiftModifier);
        EXPECT_EQ(knob.seen[0].pos, QPointF(3, 3)) << "whole pixels";
    }
    knob.seen.clear();
    // An event that already carries Alt is delivered as is, fractional position included.
    sendMouse(&knob, QEvent::MouseButtonPress, {2.5, 3.5}, Qt::LeftButton, Qt::AltModifier);
    ASSERT_EQ(knob.seen.size(), 1u);
    EXPECT_EQ(knob.seen[0].pos, QPointF(2.5, 3.5)) << "an event with Alt passes unchanged";
    keysDown = Qt::NoModifier;
    knob.seen.clear();
    // With nothing held, modifiers stay empty.
    sendMouse(&knob, QEvent::MouseMove, {2.5, 3.5}, Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(knob.seen.size(), 1u);
    EXPECT_EQ(knob.seen[0].modifiers, Qt::NoModifier);
}

TEST_F(Application, ArrowRepeatsCloserThanTenMillisecondsAreDropped)
{
    struct Step {
        int64_t advance;
        int key;
        QEvent::Type type;
        bool delivered;
    };
    // Traced on the clock: a Down press 5 ms after the last is dropped, one 10 ms later passes; a
    // Down release 1 ms after a Down press still arrives, while an Up release 9 ms after an Up
    // release is dropped; Left presses pass with no time between them.
    const Step steps[] = {
        {0, Qt::Key_Down, QEvent::KeyPress, true},   {5, Qt::Key_Down, QEvent::KeyPress, false},
        {10, Qt::Key_Down, QEvent::KeyPress, true},  {1, Qt::Key_Down, QEvent::KeyRelease, true},
        {1, Qt::Key_Up, QEvent::KeyRelease, true},   {9, Qt::Key_Up, QEvent::KeyRelease, false},
        {0, Qt::Key_Left, QEvent::KeyPress, true},   {0, Qt::Key_Left, QEvent::KeyPress, true},
    };
    // The clock advances before each send, so advance is the gap since the previous step.
    for (const Step& s : steps) {
        clockNow += s.advance;
        knob.seen.clear();
        sendKey(&knob, s.key, s.type);
        EXPECT_EQ(knob.seen.size(), s.delivered ? 1u : 0u) << s.key << " +" << s.advance;
    }
}

TEST_F(Application, AfterAPressIntoAListsViewportArrowsGoToTheList)
{
    Recorder<QListWidget> list(&window);
    list.setGeometry(100, 10, 80, 80);
    list.addItems({"a", "b", "c"});
    Recorder<QLineEdit> edit(&window);
    edit.setGeometry(10, 60, 60, 20);
    list.show();
    edit.show();
    // A full click into the list's viewport is what arms the steering; the list widget itself is
    // not clicked.
    sendMouse(list.viewport(), QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::NoModifier);
    sendMouse(list.viewport(), QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoModifier);
    knob.setFocus();
    knob.seen.clear();
    list.seen.clear();
    // The Down is sent to the knob but lands on the list instead.
    sendKey(&knob, Qt::Key_Down);
    EXPECT_EQ(list.count(QEvent::KeyPress), 1);
    EXPECT_EQ(knob.count(QEvent::KeyPress), 0);
    sendKey(&knob, Qt::Key_Space);
    EXPECT_EQ(list.count(QEvent::KeyPress), 1) << "Space stays with its receiver";
    EXPECT_EQ(knob.count(QEvent::KeyPress), 1);
    sendKey(&edit, Qt::Key_A);
    EXPECT_EQ(edit.count(QEvent::KeyPress), 1) << "a line edit keeps its keys";
    // Any press elsewhere disarms it, so the later key stays with the knob.
    sendMouse(&other, QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::NoModifier);
    sendKey(&knob, Qt::Key_A);
    EXPECT_EQ(list.count(QEvent::KeyPress), 1) << "a press elsewhere ends it";
    EXPECT_EQ(knob.count(QEvent::KeyPress), 2);
}

TEST_F(Application, KeysReachOnlyWidgetsThatMayTakeThem)
{
    Recorder<QLineEdit> edit(&window);
    Recorder<QListWidget> list(&window);
    Recorder<QComboBox> combo(&window);
    combo.addItems({"x", "y"});
    Recorder<QWidget> clickOnly(&window);
    // ClickFocus on all four, so only the knob has strong focus.
    for (QWidget* w : std::initializer_list<QWidget*>{&edit, &list, &combo, &clickOnly}) {
        w->setFocusPolicy(Qt::ClickFocus);
        w->show();
    }
    struct Case {
        const char* what;
        QWidget* focus;
        std::function<int()> received;
        bool comboOpen;
        bool activeWindow;
        bool delivered;
    };
    // A closed combo box refuses keys, an open one takes them; a click-focus widget gets keys only
    // while a window is active.
    const Case cases[] = {
        {"strong focus", &knob, [&] { return knob.count(QEvent::KeyPress); }, false, true, true},
        {"line edit", &edit, [&] { return edit.count(QEvent::KeyPress); }, false, true, true},
        {"item view", &list, [&] { return list.count(QEvent::KeyPress); }, false, true, true},
        {"closed combo box", &combo, [&] { return combo.count(QEvent::KeyPress); }, false, true, false},
        {"open combo box", &combo, [&] { return combo.count(QEvent::KeyPress); }, true, true, true},
        {"click focus, active window", &clickOnly, [&] { return clickOnly.count(QEvent::KeyPress); }, false, true, true},
        {"no active window", &clickOnly, [&] { return clickOnly.count(QEvent::KeyPress); }, false, false, false},
    };
    for (const Case& c : cases) {
        // Every case starts from an active window and focus; the last case then drops activation
        // after focusing.
        QApplication::setActiveWindow(&window);
        c.focus->setFocus();
        if (c.comboOpen)
            combo.showPopup();
        if (!c.activeWindow)
            QApplication::setActiveWindow(nullptr);
        // Counts are compared before and after, since the recorders keep events across cases.
        const int before = c.received();
        sendKey(c.focus, Qt::Key_A);
        EXPECT_EQ(c.received() - before, c.delivered ? 1 : 0) << c.what;
        if (c.comboOpen)
            combo.hidePopup();
    }
}

TEST_F(Application, ToolTipsAreSwallowedWhileTheyAreSwitchedOff)
{
    // toolTipsShown is a global switch, reset to true by the fixture's destructor.
    for (bool shown : {false, true}) {
        toolTipsShown = shown;
        knob.seen.clear();
        QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), QPoint(12, 12));
        QApplication::sendEvent(&knob, &tip);
        EXPECT_EQ(knob.count(QEvent::ToolTip), shown ? 1 : 0);
    }
}

// Accepts any drag and records the action the drop carried when it arrived.
class DropTarget : public QWidget {
public:
    using QWidget::QWidget;
    Qt::DropAction seen = Qt::IgnoreAction;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override
    {
        seen = e->dropAction();
        e->acceptProposedAction();
    }
};

TEST_F(Application, AnExternalDropEndsWithCopyingWhenAllowed)
{
    DropTarget target(&window);
    target.setAcceptDrops(true);
    QMimeData data;
    data.setText("file");
    struct Case {
        Qt::DropActions possible;
        Qt::KeyboardModifiers keys;
        Qt::DropAction result;
    };
    // Copy wins whenever it is allowed, with or without Alt; without Copy the proposed Move stays.
    const Case cases[] = {
        {Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, Qt::CopyAction},
        {Qt::MoveAction, Qt::NoModifier, Qt::MoveAction},
        {Qt::CopyAction | Qt::MoveAction, Qt::AltModifier, Qt::CopyAction},
        {Qt::MoveAction | Qt::LinkAction, Qt::NoModifier, Qt::MoveAction},
    };
    for (const Case& c : cases) {
        keysDown = c.keys;
        // Qt hands a drop to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(3, 3), c.possible, &data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &enter);
        QDropEvent drop(QPointF(3, 3), c.possible, &data, Qt::NoButton, Qt::NoModifier);
        // Every drop is sent proposing Move, so a Copy result can come only from the application.
        drop.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(&target, &drop);
        EXPECT_EQ(drop.dropAction(), c.result) << int(c.possible) << " " << int(c.keys);
        // For these cases the widget already receives Copy, not just the final result.
        if (c.possible & Qt::CopyAction) {
            EXPECT_EQ(target.seen, Qt::CopyAction) << "an external drop arrives as a copy";
        }
    }
}

// Queues a painter while handling a user event, then sends a nested event.
class Nester : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            // Queues the frame from inside an outer user event, then sends a nested one and checks
            // the queue before the outer event returns.
            frame->repaintNow();
            QEvent nested(QEvent::Type(QEvent::User + 1));
            QApplication::sendEvent(this, &nested);
            queuedAfterNested = RepaintScheduler::isQueued(frame);
            return true;
        }
        return QObject::event(e);
    }
    qxFrame* frame = nullptr;
    bool queuedAfterNested = false;
};

TEST_F(Application, OutermostEventsExceptPaintsFlushTheRepaintQueue)
{
    qxFrame frame(&window);
    frame.setGeometry(100, 50, 20, 20);
    frame.show();
    // The frame gets a cache before the loop, and each case clears invalid before repaintNow.
    frame.updateCache();
    QObject plain;
    const struct {
        QEvent::Type type;
        bool flushes;
    } cases[] = {{QEvent::User, true}, {QEvent::Paint, false}, {QEvent::UpdateRequest, false}, {QEvent::Timer, true}};
    for (const auto& c : cases) {
        frame.invalid = false;
        frame.repaintNow();
        ASSERT_TRUE(RepaintScheduler::isQueued(&frame));
        QEvent e(c.type);
        QApplication::sendEvent(&plain, &e);
        EXPECT_EQ(RepaintScheduler::isQueued(&frame), !c.flushes) << c.type;
    }
    // The queue is emptied first so the nested check starts from nothing queued.
    RepaintScheduler::flushRepaints();
    frame.invalid = false;
    Nester nester;
    nester.frame = &frame;
    QEvent outer(QEvent::User);
    QApplication::sendEvent(&nester, &outer);
    EXPECT_TRUE(nester.queuedAfterNested) << "a nested event flushes nothing";
    // The flush happens once the outer event finishes.
    EXPECT_FALSE(RepaintScheduler::isQueued(&frame));
}

TEST_F(Application, MousePressesAreTracedOnStandardOutput)
{
    testing::internal::CaptureStdout();
    sendMouse(&knob, QEvent::MouseButtonPress, {3.4, 4.6}, Qt::RightButton, Qt::NoModifier);
    // The press at (3.4, 4.6) is traced as "3 5", rounded to whole pixels.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "got MouseButtonPress event for knob de QWidget 3 5\n");
    sendMouse(&knob, QEvent::MouseButtonRelease, {3, 4}, Qt::RightButton, Qt::NoModifier);
}

// A zeroed xcb button event carrying just the type, the button in detail and the target window.
xcb_button_press_event_t buttonEvent(uint8_t type, uint8_t button, uint32_t window)
{
    xcb_button_press_event_t e{};
    e.response_type = type;
    e.detail = button;
    e.event = window;
    return e;
}

TEST_F(Application, AClickOutsideQtWhileAModalDialogIsOpenActivatesTheDialog)
{
    qxAppNativeEventFilter* filter = qxAppNativeEventFilter::instance();
    ASSERT_NE(filter, nullptr);
    // An id treated as a window Qt does not own.
    const uint32_t foreign = 0x7fff0001;
    {
        long result = 0;
        auto e = buttonEvent(XCB_BUTTON_PRESS, 1, foreign);
        // Without a modal dialog even a foreign press passes through.
        EXPECT_FALSE(filter->nativeEventFilter("xcb_generic_event_t", &e, &result)) << "no modal dialog";
    }
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    const uint32_t own = uint32_t(dialog.winId());
    struct Case {
        const char* what;
        const char* eventType;
        uint8_t type;
        uint8_t button;
        uint32_t window;
        bool swallowed;
    };
    // Swallowed: presses and releases of buttons 1 to 9 on a foreign window, including the wheel
    // and events with the sent-event high bit set; not button 10, the dialog's own window, motion
    // or another platform's event type.
    const Case cases[] = {
        {"press on a foreign window", "xcb_generic_event_t", XCB_BUTTON_PRESS, 1, foreign, true},
        {"release", "xcb_generic_event_t", XCB_BUTTON_RELEASE, 3, foreign, true},
        {"wheel", "xcb_generic_event_t", XCB_BUTTON_PRESS, 4, foreign, true},
        {"sent event flag", "xcb_generic_event_t", XCB_BUTTON_PRESS | 0x80, 9, foreign, true},
        {"button 10", "xcb_generic_event_t", XCB_BUTTON_PRESS, 10, foreign, false},
        {"Qt's own window", "xcb_generic_event_t", XCB_BUTTON_PRESS, 1, own, false},
        {"motion", "xcb_generic_event_t", XCB_MOTION_NOTIFY, 1, foreign, false},
        {"another event type", "windows_generic_MSG", XCB_BUTTON_PRESS, 1, foreign, false},
    };
    for (const Case& c : cases) {
        // The main window is made active before each case, so an active dialog afterwards shows
        // the filter activated it.
        QApplication::setActiveWindow(&window);
        long result = 0;
        auto e = buttonEvent(c.type, c.button, c.window);
        EXPECT_EQ(filter->nativeEventFilter(c.eventType, &e, &result), c.swallowed) << c.what;
        EXPECT_EQ(result, c.swallowed ? 1 : 0) << c.what;
        EXPECT_EQ(QApplication::activeWindow() == &dialog, c.swallowed) << c.what;
    }
    auto e = buttonEvent(XCB_BUTTON_PRESS, 1, foreign);
    // A null result pointer is accepted and the press is still swallowed.
    EXPECT_TRUE(filter->nativeEventFilter("xcb_generic_event_t", &e, nullptr)) << "no result to set";
    dialog.hide();
}

} // namespace

} // namespace application_test
