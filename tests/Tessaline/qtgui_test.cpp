/*
 * Tests the start-up of the shared Qt application and the QtGui root widget. startQtApplication
 * creates the application on the first call and only counts another user on later calls.
 * releaseQtApplication counts down and destroys the application with the last user. The QtGui
 * tests reuse one application and check window flags, size reporting, opening and closing, repaint
 * scheduling, and what idle processes.
 */
#include "ChildPainter.h"
#include "QtGui.h"
#include "SharedApplication.h"
#include "qxApplication.h"
#include "qxPixmap.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cstdlib>

namespace qtgui_test {

namespace {

// The application as the plug-in's start-up makes it.
qxApplication* startApplication()
{
    startQtApplication();
    return qobject_cast<qxApplication*>(QCoreApplication::instance());
}

// Every QtGui test calls this first, so the shared application exists before any widget is
// created.
qxApplication& application() { return zeltest::sharedApplication(&startApplication); }

// Counts its paint events.
class CountingWidget : public QWidget {
public:
    using QWidget::QWidget;
    void paintEvent(QPaintEvent*) override { ++paints; }
    int paints = 0;
};

// A skinned widget that counts its paint events.
class CountingPainter : public QWidget, public ChildPainter {
public:
    explicit CountingPainter(QWidget* parent) : QWidget(parent), ChildPainter(this) {}
    void paintContent(QPainter&) override {}
    // Counts the event, then paints through the ChildPainter cache, so the counts show how often
    // each nested painter is redrawn.
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        paintFromCache(e);
    }
    int paints = 0;
};

// Runs with no application. The first start creates one with one user, sets
// QT_ENABLE_HIGHDPI_SCALING to "1", turns off menu and tooltip effects, and reserves an image
// cache. The second start makes nothing new and leaves the variable unset, and two releases
// destroy the application.
TEST(QtStartupTest, SecondStartCountsAUserAndCreatesNothing)
{
    zeltest::NoApplicationScope noApplication;
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    unsetenv("QT_ENABLE_HIGHDPI_SCALING");
    startQtApplication();
    auto* app = qobject_cast<qxApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->userCount, 1);
    EXPECT_STREQ(getenv("QT_ENABLE_HIGHDPI_SCALING"), "1");
    EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateMenu));
    EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_FadeTooltip));
    EXPECT_GE(imageCache().capacity(), 1024u);
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_NativeWindows));

    unsetenv("QT_ENABLE_HIGHDPI_SCALING");
    startQtApplication();
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(app->userCount, 2);
    EXPECT_EQ(getenv("QT_ENABLE_HIGHDPI_SCALING"), nullptr);

    releaseQtApplication();
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(app->userCount, 1);
    releaseQtApplication();
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// At a pixel ratio of 1, getSize matches the widget size. Magenta at both corners shows the root
// fills its whole area.
TEST(QtGuiTest, RootPaintsMagentaAndReportsItsSize)
{
    application();
    zel::QtGui gui;
    EXPECT_TRUE(gui.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(gui.focusPolicy(), Qt::ClickFocus);
    gui.resize(600, 400);
    int32_t w = 0, h = 0;
    gui.getSize(&w, &h);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 400);
    const QImage image = gui.grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 255));
    EXPECT_EQ(image.pixelColor(599, 399), QColor(255, 0, 255));
}

TEST(QtGuiTest, OpenWithoutParentShowsATopLevelWindow)
{
    application();
    zel::QtGui gui;
    gui.resize(100, 80);
    // With no parent, the widget opens as its own window at the given position.
    gui.open(nullptr, 12, 34);
    EXPECT_TRUE(gui.isVisible());
    EXPECT_TRUE(gui.isWindow());
    EXPECT_EQ(gui.getX(), 12);
    EXPECT_EQ(gui.getY(), 34);
    gui.close();
    EXPECT_FALSE(gui.isVisible());
}

// Closing hides an open popup menu and a tool window parented to the gui, but leaves an unrelated
// top-level window alone.
TEST(QtGuiTest, CloseHidesMenusAndTheEditorsOwnWindows)
{
    application();
    zel::QtGui gui;
    gui.open(nullptr, 0, 0);
    QWidget stranger; // another top-level window stays
    stranger.show();
    auto* tool = new QWidget(&gui, Qt::Tool);
    tool->show();
    QMenu menu; // a context menu left open
    menu.addAction(QStringLiteral("Item"));
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(menu.isVisible());
    gui.close();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(tool->isVisible());
    EXPECT_TRUE(stranger.isVisible());
}

// A zero-sized rectangle stands for the whole area, so every widget, nested or not, repaints at
// the next idle.
TEST(QtGuiTest, InvalidateOfAnEmptyRectangleRepaintsTheWholeTree)
{
    application();
    zel::QtGui gui;
    gui.resize(200, 100);
    auto* left = new CountingWidget(&gui);
    left->setGeometry(0, 0, 50, 50);
    auto* inner = new CountingWidget(left);
    inner->setGeometry(5, 5, 20, 20);
    auto* right = new CountingWidget(&gui);
    right->setGeometry(150, 50, 50, 50);
    gui.open(nullptr, 0, 0);
    gui.idle();
    left->paints = inner->paints = right->paints = 0;

    gui.invalidate(0, 0, 0, 0);
    gui.idle();
    EXPECT_GE(left->paints, 1);
    EXPECT_GE(inner->paints, 1);
    EXPECT_GE(right->paints, 1);
    gui.close();
}

TEST(QtGuiTest, InvalidatePaintsNothingAtOnceAndEachPainterOnceAtIdle)
{
    application();
    zel::QtGui gui;
    gui.resize(200, 100);
    auto* outer = new CountingPainter(&gui);
    outer->setGeometry(0, 0, 120, 100);
    auto* middle = new CountingPainter(outer);
    middle->setGeometry(10, 10, 80, 80);
    auto* inner = new CountingPainter(middle);
    inner->setGeometry(10, 10, 40, 40);
    auto* plain = new CountingWidget(&gui);
    plain->setGeometry(150, 0, 50, 50);
    gui.open(nullptr, 0, 0);
    // Showing paints the window; idle until a round paints nothing more.
    for (int round = 0, before = -1; round < 10 && before != outer->paints; ++round) {
        before = outer->paints;
        gui.idle();
    }
    outer->paints = middle->paints = inner->paints = plain->paints = 0;

    // invalidate only schedules the repaint. The paints happen at idle, and each nested painter
    // paints exactly as often as the outermost one.
    gui.invalidate(0, 0, 200, 100);
    EXPECT_EQ(outer->paints + middle->paints + inner->paints + plain->paints, 0) << "scheduled, not painted";
    gui.idle();
    // Every widget paints with its window's frames, a nested one no more
    // often than the painters above it.
    EXPECT_GE(outer->paints, 1);
    EXPECT_EQ(middle->paints, outer->paints);
    EXPECT_EQ(inner->paints, outer->paints);
    EXPECT_EQ(plain->paints, outer->paints);
    gui.close();
}

// A single idle runs queued calls and zero-delay timers and performs deferred deletes.
TEST(QtGuiTest, IdleRunsQueuedCallsTimersAndDeferredDeletes)
{
    application();
    zel::QtGui gui;
    int queued = 0, timer = 0;
    QMetaObject::invokeMethod(&gui, [&] { ++queued; }, Qt::QueuedConnection);
    QTimer::singleShot(0, &gui, [&] { ++timer; });
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    gui.idle();
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(timer, 1);
    EXPECT_TRUE(doomed.isNull());
}

// The mode is stored as given, and the application value becomes an application property. This
// widget has no state and no parameter under any point.
TEST(QtGuiTest, StoresModeAndApplicationValueAnswersNoState)
{
    application();
    zel::QtGui gui;
    gui.setMode(3);
    EXPECT_EQ(gui.getMode(), 3);
    gui.setApplicationValue(int64_t(1) << 40);
    EXPECT_EQ(QCoreApplication::instance()->property("applicationValue").toLongLong(), int64_t(1) << 40);
    int32_t bytes = -1;
    EXPECT_EQ(gui.getState(&bytes), nullptr);
    EXPECT_EQ(bytes, 0);
    EXPECT_FALSE(gui.setState("x", 1, false));
    EXPECT_EQ(gui.getParameterIndexAt(1, 1), -1);
}

} // namespace

} // namespace qtgui_test
