/*
 * Skinned radio buttons and button groups that keep buttons under integer ids and report their
 * presses, releases and clicks by id. A qxDesignerRadioButton reads and changes its id through the
 * qxButtonGroup that is its parent. That group's remove and insert keep the id map and the inner
 * QButtonGroup in step. qxButtonGroup turns a clicked id into a position and a 0..1 value.
 */
#include "qxButtonGroup.h"

#include <QContextMenuEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Ids for buttons inserted with an id below -1: -2, -3, ...
int nextAutomaticId = -2;
} // namespace

int qxDesignerRadioButton::buttonGroupId() const
{
    auto* group = qobject_cast<qxButtonGroup*>(parent());
    // const_cast because id() takes a non-const pointer. The result is -1 both when the parent is
    // not a qxButtonGroup and when the group holds no entry for this button.
    return group ? group->id(const_cast<qxDesignerRadioButton*>(this)) : -1;
}

void qxDesignerRadioButton::setButtonGroupId(int id)
{
    // The id changes by removing and inserting again. If insert refuses the button, it ends up in
    // no group with no id. Without a qxButtonGroup parent nothing happens.
    if (auto* group = qobject_cast<qxButtonGroup*>(parent())) {
        group->remove(this);
        group->insert(this, id);
    }
}

qxRadioButton::qxRadioButton(QWidget* parent) : qxDesignerRadioButton(parent), ChildPainterButton(this)
{
    // Both attributes tell Qt that paintEvent covers every pixel, so no background is erased
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&_timer, &QTimer::timeout, this, &qxRadioButton::animationTimerExpired);
}

void qxRadioButton::setDrawHoverBeforeDown(bool on) { storeAndRepaint(drawHoverBeforeDown, on); }

void qxRadioButton::setAnimationSpeed(int speed) { storeAndRepaint(animationSpeed, speed); }

void qxRadioButton::setAutomationLayer(int layer) { storeAndRepaint(automationLayer, layer); }

void qxRadioButton::setAutomation(int state) { storeAndRepaint(automation, state); }

void qxRadioButton::animationTimerExpired()
{
    stepAnimation();
    repaintOverlapping();
}

void qxRadioButton::contextMenuEvent(QContextMenuEvent* e) { Q_EMIT contextMenuRequested(mapToGlobal(e->pos())); }

bool qxRadioButton::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        // Drag and drop events go out by signal and are reported as handled, so the base class
        // never sees them.
        Q_EMIT dragAndDropEvent(e);
        return true;
    case QEvent::EnabledChange:
        // Repaint at once so the enabled or disabled look shows without waiting; the base class
        // still handles the event below.
        repaintNow();
        break;
    default:
        break;
    }
    return qxDesignerRadioButton::event(e);
}

void qxRadioButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    Q_EMIT doubleClicked();
    qxDesignerRadioButton::mouseDoubleClickEvent(e);
}

void qxRadioButton::paintContent(QPainter& p)
{
    // Recorded for paintEvent, which picks its text renderer by this value rather than by
    // isEnabled() at that moment.
    enabledAtPaint = isEnabled();
    ChildPainterButton::paintContent(p);
}

void qxRadioButton::paintEvent(QPaintEvent* e)
{
    paintFromCache(e);
    // Disabled wins over on; otherwise onData when shownOn is set, else layer 0.
    RenderData& state = !enabledAtPaint ? disabledData : shownOn ? onData : layers[0];
    state.drawLiveText(this);
}

qxButtonGroupBase::qxButtonGroupBase(QWidget* parent) : QGroupBox(parent) { updateExclusive(); }

void qxButtonGroupBase::updateExclusive() { group.setExclusive(exclusive || radioButtonExclusive); }

void qxButtonGroupBase::setExclusive(bool on)
{
    exclusive = on;
    updateExclusive();
}

void qxButtonGroupBase::setRadioButtonExclusive(bool on)
{
    radioButtonExclusive = on;
    updateExclusive();
}

int qxButtonGroupBase::insert(QAbstractButton* b, int id)
{
    // A button is taken only if it would be exclusive: any button while exclusive is set, only a
    // QRadioButton while just radioButtonExclusive is.
    if (!exclusive && !(radioButtonExclusive && qobject_cast<QRadioButton*>(b)))
        return -1;
    group.addButton(b, -1);
    if (id < -1) {
        // The counter is at file scope, so all groups draw from one sequence: the first such
        // insert anywhere gets -2, the next -3.
        id = nextAutomaticId--;
    } else if (id == -1) {
        // The lowest id no button of the group holds. (The inner group's
        // own ids are all negative, so they cannot tell which are taken.)
        id = 0;
        // Example: with ids 0, 1 and 3 taken, the loop stops at 2.
        while (buttons.contains(id))
            ++id;
    }
    // An explicit id already in use has its map entry replaced by b.
    buttons[id] = b;
    connect(b, &QAbstractButton::pressed, this, &qxButtonGroupBase::buttonPressed);
    connect(b, &QAbstractButton::released, this, &qxButtonGroupBase::buttonReleased);
    connect(b, &QAbstractButton::clicked, this, &qxButtonGroupBase::buttonClicked);
    return id;
}

void qxButtonGroupBase::remove(QAbstractButton* b)
{
    for (auto it = buttons.begin(); it != buttons.end(); ++it)
        if (it.value() == b) {
            buttons.erase(it);
            disconnect(b, nullptr, this, nullptr);
            group.removeButton(b);
            return;
        }
}

// Stored ids are never -1, because insert turns -1 into a free id of zero or more, so -1 here
// means not found.
int qxButtonGroupBase::id(QAbstractButton* b) const { return buttons.key(b, -1); }

int qxButtonGroupBase::selectedId() const
{
    int found = -1, checked = 0;
    // QMap runs in ascending id order, so found ends as the highest checked id, but it is returned
    // only if it is the sole one. Ids 0 and 2 checked give -1.
    for (auto it = buttons.begin(); it != buttons.end(); ++it)
        if (it.value()->isCheckable() && it.value()->isChecked()) {
            found = it.key();
            ++checked;
        }
    return checked == 1 ? found : -1;
}

void qxButtonGroupBase::setButton(int id)
{
    if (QAbstractButton* b = buttons.value(id, nullptr))
        b->setChecked(true);
    repaintButtons();
}

void qxButtonGroupBase::repaintButtons()
{
    // Walks the widget children rather than the id map, so recognised children are repainted even
    // if never inserted.
    for (QObject* o : children())
        if (ChildPainterButton* b = ChildPainterButton::buttonOf(o))
            b->repaintNow();
}

void qxButtonGroupBase::buttonPressed()
{
    // A sender that is not in the map yields -1 and no signal, but the repaint still happens.
    const int i = id(qobject_cast<QAbstractButton*>(sender()));
    if (i != -1)
        Q_EMIT pressed(i);
    repaintButtons();
}

void qxButtonGroupBase::buttonReleased()
{
    const int i = id(qobject_cast<QAbstractButton*>(sender()));
    if (i != -1)
        Q_EMIT released(i);
    repaintButtons();
}

void qxButtonGroupBase::buttonClicked()
{
    const int i = id(qobject_cast<QAbstractButton*>(sender()));
    if (i != -1)
        Q_EMIT clicked(i);
    repaintButtons();
}

qxButtonGroup::qxButtonGroup(QWidget* parent) : qxButtonGroupBase(parent), ChildPainter(this) {}

double qxButtonGroup::value() const
{
    const int n = count();
    // Example: 5 buttons at position 2 give 2 / 4 = 0.5; with one button or none the value is 0.
    return n > 1 ? double(position) / (n - 1) : 0.0;
}

void qxButtonGroup::setPosition(int pos)
{
    if (pos == position)
        return;
    position = pos;
    repaintNow();
    Q_EMIT positionChanged(pos);
}

void qxButtonGroup::setEmitValue(bool on) { emitValue = on; }

void qxButtonGroup::setValue(double v)
{
    const int n = count();
    // Rounds to the nearest position: 0.6 with 5 buttons gives lround(2.4) = 2.
    setPosition(n > 1 ? int(std::lround(v * (n - 1))) : 0);
}

void qxButtonGroup::setAutomationLayer(int layer) { storeAndRepaint(automationLayer, layer); }

void qxButtonGroup::setAutomation(int state) { storeAndRepaint(automation, state); }

void qxButtonGroup::childButtonClicked(int id)
{
    repaintNow();
    // Flushed before any value signal, so the new look is on screen before listeners react.
    RepaintScheduler::flushRepaints();
    if (emitValue) {
        const int n = count();
        // The id goes to a value and back, so an id in range becomes the position: id 3 of 5 gives
        // 0.75, then lround(3.0) = 3.
        setValue(n > 1 ? double(id) / (n - 1) : 0.0);
        Q_EMIT valueChanged(value());
    }
}

void qxButtonGroup::sendRenderDataState(bool on) { Q_EMIT sendRenderDataString(layers[on ? 1 : 0].toString()); }

void qxButtonGroup::sendRenderDataState(int state)
{
    // States outside 0..7 are clamped to the nearest layer.
    Q_EMIT sendRenderDataString(layers[std::clamp(state, 0, 7)].toString());
}

void qxButtonGroup::paintContent(QPainter& p) { drawLayers(p, position, 0, 0); }

void qxButtonGroup::paintEvent(QPaintEvent* e) { paintFromCache(e); }
