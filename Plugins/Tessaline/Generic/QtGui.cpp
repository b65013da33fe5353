#include "QtGui.h"

#include "ChildPainter.h"
#include "Q2ObserverChain.h"
#include "qxApplication.h"
#include "qxPixmap.h"

#include <QMenu>
#include <QPainter>
#include <QWindow>

#include <atomic>
#include <cstdlib>

namespace {

// Set once the statics made with our application are being destroyed: a
// host that closes its last instance from an exit handler registered before
// it loaded us runs after Qt's own statics are gone, and then the
// application must not be destroyed (the process ends with it anyway).
std::atomic<bool> processExiting{false};
struct ExitWatch {
    ~ExitWatch() { processExiting.store(true, std::memory_order_relaxed); }
};

} // namespace

void startQtApplication()
{
    // The platform plug-in is the host's choice here (xcb, or offscreen in tests).
    if (auto* app = qobject_cast<qxApplication*>(QCoreApplication::instance())) {
        ++app->userCount;
        return;
    }
    if (QCoreApplication::instance()) {
        // A host built on Qt keeps its own application and its settings; the
        // editors run on this thread, whatever thread loaded the library.
        recordGuiThread();
        imageCache().reserve(1024);
        return;
    }
    setenv("QT_ENABLE_HIGHDPI_SCALING", "1", 1);
    new qxApplication;
    // Made after the application's statics, so destroyed before them.
    static ExitWatch exitWatch;
    for (Qt::UIEffect e : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
                           Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
        QApplication::setEffectEnabled(e, false);
    initApplicationFolders();
    imageCache().reserve(1024);
}

void releaseQtApplication()
{
    if (auto* app = qobject_cast<qxApplication*>(QCoreApplication::instance())) {
        if (--app->userCount <= 0 && !processExiting.load(std::memory_order_relaxed))
            delete app;
    }
}

namespace zel {

QtGui::QtGui() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::CustomizeWindowHint)
{
    setFocusPolicy(Qt::ClickFocus);
}

QtGui::~QtGui() { closePopups(); }

void QtGui::release() { delete this; }

int QtGui::pixelRatio() const { return int(devicePixelRatioF()); }

void QtGui::getSize(int32_t* width, int32_t* height)
{
    const int ratio = pixelRatio();
    if (width)
        *width = this->width() * ratio;
    if (height)
        *height = this->height() * ratio;
}

void QtGui::open(void* parentWindow, int32_t x, int32_t y)
{
    posX = x;
    posY = y;
    if (parentWindow)
        embed(parentWindow, x, y);
    else
        detach();
    show();
}

void QtGui::embed(void* parentWindow, int32_t x, int32_t y)
{
    setAttribute(Qt::WA_NativeWindow);
    show();
    QWindow* own = windowHandle();
    if (!own)
        return;
    QWindow* host = QWindow::fromWinId(WId(reinterpret_cast<uintptr_t>(parentWindow)));
    own->setParent(host);
    const int ratio = pixelRatio();
    // The host speaks physical pixels; Qt's window geometry is logical.
    own->setGeometry(x / ratio, y / ratio, width(), height());
    setFocus(Qt::OtherFocusReason);
    setProperty("embedded", true);
}

void QtGui::detach()
{
    if (QWindow* own = windowHandle()) {
        if (QWindow* host = own->parent()) {
            own->setParent(nullptr);
            if (host->type() == Qt::ForeignWindow)
                host->deleteLater();
        }
    }
    setProperty("embedded", false);
}

namespace {
// Across window borders, unlike QWidget::isAncestorOf.
bool descendsFrom(const QWidget* w, const QWidget* ancestor)
{
    for (; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}
} // namespace

void QtGui::closePopups()
{
    if (!QCoreApplication::instance())
        return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this)
            continue;
        if (qobject_cast<QMenu*>(w) || descendsFrom(w, this))
            w->hide();
    }
}

void QtGui::close()
{
    closePopups();
    detach();
    hide();
}

void QtGui::idle()
{
    if (!QCoreApplication::instance())
        return;
    // No event loop runs: timers and native events need processEvents, and a
    // deleteLater outside any loop waits for an explicit delivery.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    RepaintScheduler::flushRepaints();
}

namespace {
// Every visible widget of the tree meets the editor's whole rectangle.
void scheduleTree(QWidget* w)
{
    if (ChildPainter* p = ChildPainter::painterOf(w))
        p->scheduleRepaint();
    else
        w->update();
    for (QObject* o : w->children()) {
        if (auto* child = qobject_cast<QWidget*>(o); child && child->isVisible() && !child->isWindow())
            scheduleTree(child);
    }
}
} // namespace

void QtGui::invalidate(int32_t, int32_t, int32_t, int32_t)
{
    // The host's rectangle is not trusted: the whole editor is repainted.
    scheduleTree(this);
}

void QtGui::setApplicationValue(int64_t value)
{
    if (auto* app = QCoreApplication::instance())
        app->setProperty("applicationValue", qlonglong(value));
}

void QtGui::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(0, 0, width() + 10, height() + 10), QColor(255, 0, 255));
}

} // namespace zel
