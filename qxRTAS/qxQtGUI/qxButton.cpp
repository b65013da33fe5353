/*
 * Paints and drives the toolkit's layered buttons. ChildPainterButton composes each button image
 * from its off, on, disabled and hover layers and paints overlapping visible sibling buttons into
 * it. A timer steps the off/on transition and the hover loop, and paintButton starts or stops that
 * timer after each paint. qxPushButton shows values 0..1 as its checked and tri-state display with
 * signals blocked. It turns clicks, wheel steps and toggles into valueChanged according to its
 * parameter mode, and repaints on geometry, hover and enable changes. qxMultiStateButton picks the
 * shown frame by index and can report right presses.
 */
#include "qxButton.h"

#include "Dispatcher.h"
#include "qxFrame.h"
#include "qxHelpers.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

ChildPainterButton::ChildPainterButton(QWidget* w) : ChildPainter(w)
{
    // The three extra layers report this painter as their owner, which layerIndex then maps to 8,
    // 9 and 10.
    for (RenderData* layer : {&onData, &disabledData, &hoverData})
        layer->owner = this;
}

ChildPainterButton::~ChildPainterButton() = default;

int ChildPainterButton::layerIndex(const RenderData* layer) const
{
    if (layer == &onData)
        return 8;
    if (layer == &disabledData)
        return 9;
    if (layer == &hoverData)
        return 10;
    return ChildPainter::layerIndex(layer);
}

template <typename F>
void ChildPainterButton::forOverlapping(F&& f)
{
    // Without a parent, only this button is painted.
    QWidget* parent = paintWidget->parentWidget();
    if (!parent) {
        f(this);
        return;
    }
    const QRect own = paintWidget->geometry();
    // Children are visited in child order, so later siblings are drawn on top. This button is
    // reached in its own turn among them.
    for (QObject* o : parent->children()) {
        ChildPainterButton* b = o->isWidgetType() ? buttonOf(o) : nullptr;
        if (b && b->paintWidget->testAttribute(Qt::WA_WState_Visible) && b->paintWidget->geometry().intersects(own))
            f(b);
    }
}

void ChildPainterButton::repaintOverlapping()
{
    forOverlapping([](ChildPainterButton* b) { b->repaintNow(); });
}

void ChildPainterButton::paintContent(QPainter& p)
{
    const QPoint own = paintWidget->pos();
    forOverlapping([&](ChildPainterButton* b) {
        // Each button is drawn at its offset from this one. For example, a sibling at (30,10) seen
        // from (20,10) shifts by (10,0), and the shift is undone afterwards.
        const QPoint shift = b->paintWidget->pos() - own;
        p.translate(shift);
        b->paintButton(p);
        p.translate(-shift);
    });
}

void ChildPainterButton::drawState(QPainter& p, RenderData& layer, int frame, bool force)
{
    const qxPixmap image = layer.framePixmap(frame);
    // High-density images stay out of the cache; the paint handler draws them.
    if (force || image.devicePixelRatio() == 1.0)
        layer.drawLayer(p, image, layer.pixmapOffset);
}

void ChildPainterButton::paintOffState(QPainter& p, bool force)
{
    // A tri-state layer 2..7 in the middle state draws frame 0 of layer triStateLayer-1; for
    // example, layer 3 draws layers[2].
    if (triStateLayer >= 2 && triStateLayer <= 7 && triState == 1)
        drawState(p, layers[triStateLayer - 1], 0, force);
    else
        drawState(p, layers[0], stateFrame, force);
}

void ChildPainterButton::paintOnState(QPainter& p, bool force)
{
    // Without on content, the last frame of the off layer stands in for the on image.
    if (hasContent(onData))
        drawState(p, onData, stateFrame, force);
    else
        drawState(p, layers[0], layers[0].frameCount() - 1, force);
}

void ChildPainterButton::paintDisabledState(QPainter& p)
{
    if (hasContent(disabledData))
        drawState(p, disabledData, stateFrame, true);
    else
        drawState(p, layers[0], layers[0].frameCount() - 1, true);
}

void ChildPainterButton::paintButton(QPainter& p)
{
    // Only tri-state layers 2..8 give a bit; for example, layer 3 gives 1 << 2 = 4.
    const int triBit = triStateLayer > 1 && triStateLayer <= 8 ? 1 << (triStateLayer - 1) : 0;
    drawLayers(p, 0, 1, triBit);
    // Blinking shows the on state even when the button is off.
    const bool on = isOn() || blinking;
    // With no animation speed, the shown state jumps straight to the target.
    if (animationSpeed <= 0)
        shownOn = on;
    auto steady = [&] {
        if (!enabledAtPaint)
            paintDisabledState(p);
        else if (on)
            paintOnState(p, false);
        else
            paintOffState(p, false);
    };
    // Deferred means the hover overlay goes under the steady on image instead of over it.
    const bool deferred = shownOn == on && on && drawHoverBeforeDown;
    // During a transition, animationFrame of the on layer is drawn while shownOn and on content
    // exist; otherwise the off layer's frame is drawn.
    if (shownOn != on) {
        RenderData& layer = shownOn && hasContent(onData) ? onData : layers[0];
        layer.drawLayer(p, layer.framePixmap(animationFrame), layer.pixmapOffset);
    } else if (!deferred) {
        steady();
    }
    if (paintWidget->testAttribute(Qt::WA_UnderMouse) && hasImages(hoverData))
        hoverData.drawLayer(p, hoverData.framePixmap(hoverFrame), hoverData.pixmapOffset);
    if (deferred)
        steady();

    // These values let textStyleChanged tell whether the next paint differs from this one.
    needsRebuild = false;
    lastOn = on;
    lastFrame = animationFrame;
    lastHoverFrame = hoverFrame;
    // The timer's interval in milliseconds is animationSpeed; it runs only while a transition or a
    // hover loop is pending.
    if (needsAnimation()) {
        if (!_timer.isActive())
            _timer.start(animationSpeed);
    } else if (_timer.isActive()) {
        _timer.stop();
    }
}

bool ChildPainterButton::needsAnimation() const
{
    if (animationSpeed <= 0)
        return false;
    if (isOn() != shownOn)
        return true;
    return paintWidget->testAttribute(Qt::WA_UnderMouse) && hasImages(hoverData);
}

void ChildPainterButton::stepAnimation()
{
    const bool on = isOn();
    if (animationSpeed <= 0) {
        shownOn = on;
        animationFrame = 0;
        hoverFrame = 0;
        return;
    }
    if (shownOn != on) {
        if (on) {
            // Turning on plays the off layer forward. For example, with 4 frames, steps 1, 2 and 3
            // are drawn, and at 4 the button shows on; the counter restarts at 0 only when on
            // images exist.
            if (++animationFrame >= layers[0].frameCount()) {
                shownOn = true;
                if (hasImages(onData))
                    animationFrame = 0;
            }
        } else if (hasImages(onData)) {
            // Turning off plays the on layer forward to its end when it has images.
            if (++animationFrame >= onData.frameCount()) {
                animationFrame = 0;
                shownOn = false;
            }
        } else if (--animationFrame < 0) {
            shownOn = false;
        }
    }
    // The hover frame loops while the mouse is over the button.
    if (paintWidget->testAttribute(Qt::WA_UnderMouse) && ++hoverFrame >= hoverData.frameCount())
        hoverFrame = 0;
}

bool ChildPainterButton::textStyleChanged()
{
    // Reports a change for any base reason, a pending rebuild, a flipped on state, or a new
    // animation or hover frame while animating.
    return ChildPainter::textStyleChanged() || needsRebuild || isOn() != lastOn
           || (needsAnimation() && (animationFrame != lastFrame || hoverFrame != lastHoverFrame));
}

void ChildPainterButton::setStateFrame(int s)
{
    // An out-of-range frame is ignored, but the overlapping buttons are still repainted.
    if (s < layers[0].frameCount())
        stateFrame = s;
    repaintOverlapping();
}

namespace {
void checkConnected(const QMetaObject::Connection& c, int line, const char* statement)
{
    // A failed signal connection raises a toolkit assertion with the passed location and
    // statement.
    if (!c)
        qxAssertFailed("qxRTAS/qxQtGUI/qxButton", line, statement);
}
} // namespace

qxPushButton::qxPushButton(QWidget* parent) : QPushButton(parent), ChildPainterButton(this)
{
    // The button paints its whole area itself, so Qt clears no background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    checkConnected(connect(&_timer, SIGNAL(timeout()), this, SLOT(animationTimerExpired())), 325,
                   "connect(&_timer, SIGNAL(timeout()), this, SLOT(animationTimerExpired()))");
    checkConnected(connect(this, SIGNAL(toggled(bool)), this, SLOT(buttonToggled(bool))), 326,
                   "connect(this, SIGNAL(toggled(bool)), this, SLOT(buttonToggled(bool)))");
    checkConnected(connect(&_blinkTimer, SIGNAL(timeout()), this, SLOT(blinkTimerExpired())), 327,
                   "connect(&_blinkTimer, SIGNAL(timeout()), this, SLOT(blinkTimerExpired()))");
    // Setting the dynamic "target" property goes through event(), which binds the button to a
    // dispatcher when one is found.
    setProperty("target", QString());
    setFocusPolicy(Qt::NoFocus);
}

qxPushButton::~qxPushButton() = default;

void qxPushButton::setAnimationSpeed(int speed) { storeAndRepaint(animationSpeed, speed); }

void qxPushButton::setDrawHoverBeforeDown(bool on) { storeAndRepaint(drawHoverBeforeDown, on); }

void qxPushButton::setTriStateLayer(int layer) { storeAndRepaint(triStateLayer, layer); }

void qxPushButton::setAutomationLayer(int layer) { storeAndRepaint(automationLayer, layer); }

void qxPushButton::setAutomation(int state) { storeAndRepaint(automation, state); }

bool qxPushButton::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
        // The hover loop restarts from frame 0, and overlapping siblings repaint because the
        // overlay is drawn into their images.
        hoverFrame = 0;
        repaintOverlapping();
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        // Drag and drop events are re-emitted and consumed without reaching QPushButton.
        Q_EMIT dragAndDropEvent(e);
        return true;
    case QEvent::DynamicPropertyChange:
        // A new target first drops the old binding, then asks the dispatcher to connect the button
        // to the new target string.
        if (static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target")
            if (Dispatcher* dispatcher = qxFrame::findDispatcher(this)) {
                dispatcher->disconnectObject(this);
                dispatcher->canConnect(this, property("target").toString());
            }
        break;
    default:
        break;
    }
    return QPushButton::event(e);
}

void qxPushButton::mousePressEvent(QMouseEvent* e)
{
    mousePressed = true;
    wheelAccumulator = 0.0f;
    // In Hold mode the press sends 1 and skips QAbstractButton, so the button is never set down or
    // toggled.
    if (paramChangeMode == Hold) {
        Q_EMIT valueChanged(1.0);
        return;
    }
    QAbstractButton::mousePressEvent(e);
}

void qxPushButton::mouseReleaseEvent(QMouseEvent* e)
{
    mousePressed = false;
    // In OneShot mode, 1 is sent before the base release, which may toggle and emit again through
    // buttonToggled.
    if (paramChangeMode == OneShot)
        Q_EMIT valueChanged(1.0);
    else if (paramChangeMode == Hold)
        Q_EMIT valueChanged(0.0);
    if (paramChangeMode != Hold)
        QAbstractButton::mouseReleaseEvent(e);
}

void qxPushButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // While a press is still recorded, a left release is queued instead of handling the double
    // click; otherwise the double click acts as a press followed by a release.
    if (mousePressed) {
        QCoreApplication::postEvent(this, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(e->localPos().toPoint()),
                                                          QPointF(e->screenPos().toPoint()), Qt::LeftButton,
                                                          e->buttons(), e->modifiers()));
        return;
    }
    mousePressEvent(e);
    mouseReleaseEvent(e);
}

void qxPushButton::mouseMoveEvent(QMouseEvent* e)
{
    if (paramChangeMode != Hold)
        QAbstractButton::mouseMoveEvent(e);
}

void qxPushButton::wheelEvent(QWheelEvent* e)
{
    if (!useWheel) {
        QWidget::wheelEvent(e);
        return;
    }
    const QPoint d = e->angleDelta();
    // The vertical delta is used, or the horizontal one when it is 0. One 120-unit notch adds
    // about 0.02 against the ±0.04 thresholds.
    wheelAccumulator += float((d.y() != 0 ? d.y() : d.x()) * 0.00016666666);
    // Scrolling up reports off through buttonToggled when checked, and scrolling down reports on
    // when unchecked. Crossing either threshold restarts the accumulator.
    if (wheelAccumulator > 0.04f) {
        if (isChecked())
            buttonToggled(false);
        wheelAccumulator = 0.0f;
    } else if (wheelAccumulator < -0.04f) {
        if (!isChecked())
            buttonToggled(true);
        wheelAccumulator = 0.0f;
    }
    e->accept();
}

void qxPushButton::enterEvent(QEvent*) { Q_EMIT enteredPushButton(); }

void qxPushButton::leaveEvent(QEvent*) { Q_EMIT leftPushButton(); }

void qxPushButton::contextMenuEvent(QContextMenuEvent* e) { Q_EMIT contextMenuRequested(mapToGlobal(e->pos())); }

void qxPushButton::changeEvent(QEvent* e)
{
    // Only enable changes repaint, so the disabled image appears; the event is not passed on.
    if (e->type() == QEvent::EnabledChange)
        repaintNow();
}

void qxPushButton::paintEvent(QPaintEvent* e)
{
    // The override below always returns false, so the base QPushButton painting is skipped.
    if (paintFromCache(e))
        QPushButton::paintEvent(e);
}

void qxPushButton::childEvent(QChildEvent* e)
{
    if (handleChildEvent(e))
        QPushButton::childEvent(e);
}

void qxPushButton::moveEvent(QMoveEvent* e)
{
    if (handleMoveEvent(e))
        QPushButton::moveEvent(e);
    // Overlap with siblings depends on geometry, so the image is rebuilt after every move or
    // resize.
    repaintNow();
}

void qxPushButton::resizeEvent(QResizeEvent* e)
{
    if (handleResizeEvent(e))
        QPushButton::resizeEvent(e);
    repaintNow();
}

void qxPushButton::animationTimerExpired()
{
    stepAnimation();
    repaintOverlapping();
}

void qxPushButton::blinkTimerExpired()
{
    // Blinking ends after one timer period and the normal state is repainted.
    blinking = false;
    _blinkTimer.stop();
    repaintNow();
}

void qxPushButton::showValue(double v)
{
    bool on;
    bool triChanged = false;
    // Two states switch at 0.5. Three states split into thirds: for example, 0.5 gives state 1,
    // unchecked, and 0.7 gives state 2, checked.
    if (triStateLayer < 2) {
        on = v >= 0.5;
    } else {
        on = v > 0.666;
        const int state = v > 0.666 ? 2 : v > 0.3333 ? 1 : 0;
        triChanged = state != triState;
        triState = state;
    }
    if (on != isChecked() || triChanged) {
        // Signals are blocked, so setChecked does not echo back through toggled into valueChanged;
        // the earlier blocked state is restored.
        const bool wasBlocked = blockSignals(true);
        setChecked(on);
        repaintNow();
        blockSignals(wasBlocked);
    }
}

void qxPushButton::setValue(double v)
{
    storedValue = v;
    // The raw value is kept; with the corona enabled, the offset is added and the sum clamped. For
    // example, 0.4 plus 0.2 shows 0.6, which is on.
    if (enableOffsetCorona)
        v = std::clamp(v + valueOffset, 0.0, 1.0);
    showValue(v);
}

void qxPushButton::setValueOffset(double off)
{
    // The new offset is shown against the stored value whether or not the corona is enabled, and
    // it is clamped to -1..1 before being kept.
    showValue(std::clamp(off + storedValue, 0.0, 1.0));
    valueOffset = std::clamp(off, -1.0, 1.0);
    repaintNow();
}

void qxPushButton::setEnableOffsetCorona(bool enable)
{
    if (enable != enableOffsetCorona) {
        enableOffsetCorona = enable;
        repaintNow();
    }
}

void qxPushButton::buttonToggled(bool on)
{
    // Two-state buttons send 1 or 0 for the toggled state.
    if (triStateLayer < 2) {
        Q_EMIT valueChanged(on ? 1.0 : 0.0);
        return;
    }
    // Each toggle cycles the tri-state 0 to 1 to 2 and back to 0, sending 0, 0.5 and 1.
    triState = triState == 0 ? 1 : triState == 1 ? 2 : 0;
    static const double values[3] = {0.0, 0.5, 1.0};
    Q_EMIT valueChanged(values[triState]);
    // The checked state shows only the on step.
    const bool wasBlocked = blockSignals(true);
    setChecked(triState == 2);
    repaintNow();
    blockSignals(wasBlocked);
}

void qxPushButton::paintContent(QPainter& p)
{
    // Recorded before painting, since paintButton and paintFromCache choose the disabled image
    // from this flag.
    enabledAtPaint = isEnabled();
    ChildPainterButton::paintContent(p);
}

bool qxPushButton::paintFromCache(QPaintEvent* e)
{
    ChildPainter::paintFromCache(e);
    // High-density on images are skipped while caching, so the steady state is drawn here with
    // force, and only while enabled.
    if (onData.framePixmap(stateFrame).devicePixelRatio() != 1.0) {
        const bool on = isOn() || blinking;
        if (animationSpeed <= 0)
            shownOn = on;
        if (enabledAtPaint) {
            QPainter p(this);
            if (shownOn && on)
                paintOnState(p, true);
            else
                paintOffState(p, true);
        }
    }
    // Live text is drawn on top of the cached image. Layer 3 comes first when it is set above
    // text, then the current state's layer. When that layer draws nothing, layers 1..7 follow
    // until one with prerender draws.
    if (layers[3].drawMode == AboveText)
        layers[3].drawLiveText(this);
    RenderData& state = !enabledAtPaint ? disabledData : shownOn ? onData : layers[0];
    if (!state.drawLiveText(this))
        for (int i = 1; i < 8; ++i)
            if (layers[i].drawLiveText(this) && layers[i].prerender)
                break;
    return false;
}

void qxMultiStateButton::setStateIndex(int s)
{
    // The index is kept even when setStateFrame ignores it as out of range.
    stateIndex = s;
    setStateFrame(s);
}

void qxMultiStateButton::mousePressEvent(QMouseEvent* e)
{
    // With specialRightClick set, a press holding the right button is reported and not handled as
    // a press.
    if ((e->buttons() & Qt::RightButton) && specialRightClick) {
        Q_EMIT rightPressed();
        return;
    }
    qxPushButton::mousePressEvent(e);
}
