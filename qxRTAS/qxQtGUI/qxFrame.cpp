/*
 * Implements skinned widgets drawn from layered render data. qxFrame binds itself through a
 * Dispatcher whenever its "target" property changes, turns mouse input into signals, maps a value
 * to an animation frame or a formatted text, and paints the cached image with each layer's text on
 * top. QDesignerWidgetStack is a page stack whose two arrow buttons step through the pages with
 * wrap-around, and qxWidgetStack adds layer painting and a position to it. Move, resize and child
 * events go first to the ChildPainter handlers, and the Qt base handler runs only when that
 * handler returns true.
 */
#include "qxFrame.h"

#include "Dispatcher.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

qxFrame::qxFrame(QWidget* parent, const char* name) : QWidget(parent, Qt::WindowFlags()), ChildPainter(this)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_WState_ExplicitShowHide);
    setAttribute(Qt::WA_NoSystemBackground);
    // Creating the dynamic property sends a DynamicPropertyChange event, so event() already tries
    // the dispatcher binding here, with an empty target.
    setProperty("target", QString());
}

Dispatcher* qxFrame::findDispatcher(QObject* o)
{
    // The search starts at o itself. An invalid, non-pointer or null "dispatcher" property moves
    // it on to the parent, and reaching the top returns null.
    for (; o; o = o->parent()) {
        const QVariant v = o->property("dispatcher");
        if (v.isValid() && v.canConvert<void*>())
            if (void* p = v.value<void*>())
                return static_cast<Dispatcher*>(p);
    }
    return nullptr;
}

bool qxFrame::event(QEvent* e)
{
    // Only a change of "target" rebinds. disconnectObject runs first, and when canConnect returns
    // true for the new target the event ends here. With no dispatcher, or a false result,
    // QWidget::event still sees the event.
    if (e->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target") {
        if (Dispatcher* dispatcher = findDispatcher(this)) {
            e->accept();
            dispatcher->disconnectObject(this);
            if (dispatcher->canConnect(this, property("target").toString()))
                return true;
        }
    }
    return QWidget::event(e);
}

void qxFrame::mousePressEvent(QMouseEvent* e)
{
    // Accepting after the base call keeps a left press from going on to the parent; other buttons
    // keep whatever state the base handler gave them.
    QWidget::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) {
        Q_EMIT clicked();
        e->accept();
    }
}

void qxFrame::enterEvent(QEvent*) { Q_EMIT enteredFrame(); }

void qxFrame::leaveEvent(QEvent*) { Q_EMIT leftFrame(); }

// The signal carries global screen coordinates.
void qxFrame::contextMenuEvent(QContextMenuEvent* e) { Q_EMIT contextMenuRequested(mapToGlobal(e->pos())); }

void qxFrame::paintEvent(QPaintEvent* e)
{
    // qxFrame's own paintFromCache returns false, so QWidget::paintEvent runs only for a subclass
    // whose override returns true.
    if (paintFromCache(e))
        QWidget::paintEvent(e);
}

void qxFrame::moveEvent(QMoveEvent* e)
{
    if (handleMoveEvent(e))
        QWidget::moveEvent(e);
    // repaintNow runs whatever the handler returned.
    repaintNow();
}

void qxFrame::resizeEvent(QResizeEvent* e)
{
    if (handleResizeEvent(e))
        QWidget::resizeEvent(e);
    repaintNow();
}

void qxFrame::childEvent(QChildEvent* e)
{
    if (handleChildEvent(e))
        QWidget::childEvent(e);
}

void qxFrame::setAutomationLayer(int layer)
{
    if (layer != automationLayer) {
        automationLayer = layer;
        repaintNow();
    }
}

void qxFrame::setAutomation(int state)
{
    if (state != automation) {
        automation = state;
        repaintNow();
    }
}

void qxFrame::setPosition(int pos)
{
    // No positionChanged or valueChanged is emitted on this path; only the stored position
    // changes, followed by a repaint.
    if (pos != position)
        setPositionWithoutValue(pos);
}

void qxFrame::setPositionWithoutValue(int pos)
{
    if (pos != position) {
        position = pos;
        repaintNow();
    }
}

void qxFrame::sendRenderDataState(bool on) { Q_EMIT sendRenderDataString(layers[on ? 1 : 0].toString()); }

// The layer index is clamped to 0..7: state 9 sends layer 7's string, and -2 sends layer 0's.
void qxFrame::sendRenderDataState(int state) { Q_EMIT sendRenderDataString(layers[std::clamp(state, 0, 7)].toString()); }

void qxFrame::setValue(double value)
{
    RenderData& layer = layers[0];
    const int n = layer.frameCount();
    // An animated layer 0 (a real pixmap with more than one frame) turns value into the nearest
    // frame. With 11 frames, 0.37 gives int(10 * 0.37 + 0.5) = 4.
    if (!layer.fakePixmap && n > 1) {
        setPosition(int((n - 1) * value + 0.5));
        return;
    }
    // A static layer shows the value only when it already has text; an empty text leaves the
    // widget unchanged.
    if (layer.text.isEmpty())
        return;
    const QString txt = requestValueString(QStringLiteral("%v"), value);
    if (txt != layer.text) {
        layer.text = txt;
        // The owner is repainted only when the text changed, while this widget is repainted every
        // time.
        if (layer.owner)
            layer.owner->repaintNow();
    }
    repaintNow();
}

QString qxFrame::requestValueString(QString format, double value)
{
    QString txt = format;
    // Slots change txt through the reference. With no slot connected, the format comes back
    // unchanged, e.g. "%v".
    Q_EMIT getValueText(txt, value);
    return txt;
}

void qxFrame::paintContent(QPainter& p) { drawLayers(p, position, 0, 0); }

bool qxFrame::paintFromCache(QPaintEvent* e)
{
    ChildPainter::paintFromCache(e);
    drawTexts();
    return false;
}

void qxFrame::drawTexts()
{
    for (RenderData& layer : layers) {
        if (layer.text.isEmpty())
            continue;
        // A prerendered layer draws its stored image at the widget's origin in place of the text,
        // or nothing while that image is null.
        if (layer.prerender) {
            if (!layer.prerenderedImage.isNull())
                QPainter(this).drawImage(0, 0, layer.prerenderedImage);
            continue;
        }
        // Each layer gets a fresh painter, so pen and font settings don't carry over from one
        // layer to the next.
        QPainter p(this);
        drawLayerText(p, layer, layer.text);
    }
}

void qxFrame::drawLayerText(QPainter& p, const RenderData& layer, const QString& text)
{
    layer.drawText(p, *this, text);
}

QDesignerWidgetStack::QDesignerWidgetStack(QWidget* parent)
    : QStackedWidget(parent), prev(new QToolButton(this)), next(new QToolButton(this))
{
    prev->setArrowType(Qt::LeftArrow);
    next->setArrowType(Qt::RightArrow);
    connect(prev, &QToolButton::clicked, this, &QDesignerWidgetStack::prevPage);
    connect(next, &QToolButton::clicked, this, &QDesignerWidgetStack::nextPage);
    // Places the arrows for the initial size; they stay hidden because arrowsShown starts false.
    updateButtons();
}

void QDesignerWidgetStack::setCurrentPage(int i)
{
    // Indexes wrap both ways: with 3 pages, 3 becomes 0 and -1 becomes 2. The upper check runs
    // first, so on an empty stack 0 stays 0 and -1 stays -1.
    if (i >= count())
        i = 0;
    if (i < 0)
        i = count() - 1;
    setCurrentIndex(i);
    updateButtons();
}

QString QDesignerWidgetStack::pageName() const
{
    const QWidget* page = currentWidget();
    return page ? page->objectName() : QString();
}

void QDesignerWidgetStack::setPageName(const QString& name)
{
    if (QWidget* page = currentWidget())
        page->setObjectName(name);
}

void QDesignerWidgetStack::updateButtons()
{
    if (!prev || !next)
        return;
    // The buttons are 15 x 15, one pixel below the top, with next ending one pixel before the
    // right edge. At width 200, prev covers x 169..183 and next covers 184..198.
    prev->setGeometry(QRect(width() - 31, 1, 15, 15));
    next->setGeometry(QRect(width() - 16, 1, 15, 15));
    prev->setVisible(arrowsShown);
    next->setVisible(arrowsShown);
    prev->raise();
    next->raise();
}

void QDesignerWidgetStack::createPage(FormWindow*, const char* name) { createPage(name); }

void QDesignerWidgetStack::createPage(const char* name)
{
    auto* page = new QWidget(this);
    if (name)
        page->setObjectName(QString::fromLatin1(name));
    addWidget(page);
}

void QDesignerWidgetStack::setArrowsVisible(bool Mode)
{
    arrowsShown = Mode;
    updateButtons();
}

void QDesignerWidgetStack::prevPage() { setCurrentPage(currentIndex() - 1); }

void QDesignerWidgetStack::nextPage() { setCurrentPage(currentIndex() + 1); }

void QDesignerWidgetStack::resizeEvent(QResizeEvent* e)
{
    QStackedWidget::resizeEvent(e);
    updateButtons();
}

qxWidgetStack::qxWidgetStack(QWidget* parent) : QDesignerWidgetStack(parent), ChildPainter(this) {}

void qxWidgetStack::paintContent(QPainter& p) { drawLayers(p, position, 0, 0); }

void qxWidgetStack::paintEvent(QPaintEvent* e)
{
    if (paintFromCache(e))
        QDesignerWidgetStack::paintEvent(e);
}

void qxWidgetStack::setPosition(int pos)
{
    if (pos == position)
        return;
    position = pos;
    repaintNow();
    Q_EMIT positionChanged(pos);
}

void qxWidgetStack::raiseWidget(int id)
{
    // lock lives until the function returns, so it covers both the page switch and the hide below.
    RepaintLock lock;
    setCurrentIndex(id);
    for (QObject* o : children())
        if (o->isWidgetType() && o->objectName() == QLatin1String("qt_invisible_widgetstack")) {
            static_cast<QWidget*>(o)->hide();
            break;
        }
}

void qxWidgetStack::raiseWidget(QAction* action)
{
    // The page index comes from the action's data; data that is not a number gives page 0 through
    // toInt.
    if (action)
        raiseWidget(action->data().toInt());
}

void qxWidgetStack::receiveRaiseWidget(int id) { raiseWidget(id); }
