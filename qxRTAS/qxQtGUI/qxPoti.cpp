/*
 * Turns mouse drags and wheel steps into requested values, and paints the knob's layers from the
 * value it was last given. Press, move and release share the gesture state. changing brackets
 * beginValueChange and endValueChange, dragMode picks whether the value, the morph end or both
 * move, and takeReference stores the point and value each later move is measured from. Requested
 * values leave only through emitValueChange, and knobValue is assigned only in setValue, so checks
 * made after an emit see the value the receiver set back. paintContent draws layers by role from
 * index 7 down to 0, and paintFromCache adds text and AboveText layers over the cached picture.
 */
#include "qxPoti.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A point at angle t and distance r from a centre.
QPointF pointAt(double t, double r, QPointF centre) { return {centre.x() - r * std::sin(t), centre.y() + r * std::cos(t)}; }

} // namespace

qxPoti::qxPoti(QWidget* parent) : qxFrame(parent)
{
    setFocusPolicy(Qt::FocusPolicy(4)); // the wheel only: no keyboard focus
}

template <typename T>
void qxPoti::setAndRepaint(T& field, T value)
{
    if (field != value) {
        field = value;
        repaintNow();
    }
}

// Example: 370 gives 10, and -90 gives 360 - 90 = 270.
int qxPoti::normalisedAngle(int a) { return a >= 0 ? a % 360 : 360 - (-a) % 360; }

void qxPoti::setMinAngle(int angle)
{
    minAngle = normalisedAngle(angle);
    repaintNow();
}

void qxPoti::setMaxAngle(int angle)
{
    maxAngle = normalisedAngle(angle);
    repaintNow();
}

void qxPoti::setZeroValue(double value)
{
    zeroValue = clamp01(value);
    repaintNow();
}

// Only Alt-click and snapToDefault read this value, so nothing is repainted.
void qxPoti::setDefaultValue(double value) { defaultValue = clamp01(value); }

void qxPoti::setMinWidth(double width)
{
    minWidth = clamp01(width);
    repaintNow();
}

void qxPoti::setValueOffset(double off)
{
    valueOffset = std::clamp(off, -1.0, 1.0);
    repaintNow();
}

void qxPoti::setCautionLayer(int layer) { storeAndRepaint(cautionLayer, layer); }

void qxPoti::setCaution(int frame) { storeAndRepaint(caution, frame); }

void qxPoti::setMorphLength(double value)
{
    // morphLength only shapes the morph wedge while showMorph is on, so otherwise the new length
    // is stored without a repaint.
    if (value == morphLength)
        return;
    morphLength = value;
    if (showMorph)
        repaintNow();
}

void qxPoti::setShowMorph(bool on) { setAndRepaint(showMorph, on); }
void qxPoti::setMorphEnableLayer(int layer) { setAndRepaint(morphEnableLayer, layer); }
void qxPoti::setMorphDisableLayer(int layer) { setAndRepaint(morphDisableLayer, layer); }
void qxPoti::setMorphOffset(QPoint offset) { setAndRepaint(morphOffset, offset); }
void qxPoti::setKnobOffset(QPoint offset) { setAndRepaint(knobOffset, offset); }
void qxPoti::setKnobRadius(int r) { setAndRepaint(knobRadius, r); }
void qxPoti::setInverted(bool inv) { setAndRepaint(inverted, inv); }
void qxPoti::setCoronaLayer(int layer) { setAndRepaint(coronaLayer, layer); }
void qxPoti::setCoronaBackgroundLayer(int layer) { setAndRepaint(coronaBackgroundLayer, layer); }
void qxPoti::setEnableOffsetCorona(bool enable) { setAndRepaint(enableOffsetCorona, enable); }
void qxPoti::setOffsetCoronaType(OffsetCoronaType type) { setAndRepaint(offsetCoronaType, type); }

int qxPoti::frameSteps() const { return layers[0].fakePixmap ? 1 : layers[0].frameCount(); }

void qxPoti::setValue(double value)
{
    knobValue = clamp01(value);
    // The frame position is the value rounded to the nearest of n steps: with 101 frames, 0.254
    // gives int(25.4 + 0.5) = 25.
    setPositionWithoutValue(int((frameSteps() - 1) * knobValue + 0.5));
    repaintNow();
}

void qxPoti::setPosition(int pos)
{
    // The position is set first, then setValue derives it again from the value, so an out-of-range
    // pos is clamped: with 101 frames, 150 gives 1.49, clamped to 1, and position 100.
    if (pos != position)
        setPositionWithoutValue(pos);
    const int n = frameSteps();
    // With a fake layer 0, or at most one frame, the value is 0.
    setValue(!layers[0].fakePixmap && n > 1 ? double(pos) / (n - 1) : 0.0);
}

void qxPoti::emitValueChange(double v)
{
    // In drag mode 3 the requested value is the morph end, so only the new length relative to the
    // knob is emitted: knob 0.4 and end 0.7 give 0.3.
    if (dragMode == 3) {
        Q_EMIT changeMorphLength(v - knobValue);
        return;
    }
    // before lets mode 2 shift the morph length by however much the receiver moved the value
    // during the emit, which keeps the end in place. Example: knob 0.4, length 0.2, new value 0.5
    // emits 0.2 + 0.4 - 0.5 = 0.1, and the end stays at 0.6.
    const double before = knobValue;
    Q_EMIT valueChanged(v);
    if (dragMode == 2)
        Q_EMIT changeMorphLength(morphLength + before - knobValue);
}

void qxPoti::emitValueChangedBy(double by) { Q_EMIT valueChangedBy(0.0, by); }

double qxPoti::pointAngle(double x, double y) const
{
    // atan2 gives the mathematical angle with y pointing up; the two branches turn it into a
    // clockwise angle from straight down in (0, 2 pi]. A point left of centre gives pi/2, above
    // gives pi, right gives 3 pi/2, and straight below gives 2 pi rather than 0.
    const double a = std::atan2(height() / 2.0 - y, x - width() / 2.0);
    return a >= -kPi / 2 ? 3 * kPi / 2 - a : -kPi / 2 - a;
}

double qxPoti::valueAngle(double v) const
{
    const double lo = minAngle * kPi / 180;
    double hi = maxAngle * kPi / 180;
    // A range that passes straight down (maxAngle below minAngle) is unwrapped by a full turn, and
    // the result is wrapped back. Example: min 300, max 60 and v 0.5 give 300 + 60 = 360 degrees,
    // returned as 0.
    if (hi < lo)
        hi += 2 * kPi;
    double angle = lo + (hi - lo) * v;
    if (angle >= 2 * kPi)
        angle -= 2 * kPi;
    return angle;
}

int qxPoti::dragModeFrom(Qt::KeyboardModifiers mods) const
{
    const bool shift = mods & Qt::ShiftModifier, alt = mods & Qt::AltModifier;
    // Shift alone moves the morph end. With no Shift or Alt (Ctrl plays no part here) and the
    // morph shown, both move and the end is kept. Anything else, Alt included, moves the value
    // only.
    if (shift && !alt)
        return 3;
    return showMorph && !shift && !alt ? 2 : 1;
}

double qxPoti::dragBase() const { return knobValue + (dragMode == 3 ? morphLength : 0.0); }

void qxPoti::takeReference(QPoint at)
{
    pressX = at.x();
    pressY = at.y();
    pressValue = dragBase();
}

void qxPoti::mousePressEvent(QMouseEvent* e)
{
    // Any button starts a gesture, but only the left one emits clicked; beginValueChange is
    // emitted once until the release clears changing.
    QWidget::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) {
        Q_EMIT clicked();
        e->accept();
    }
    if (!changing)
        Q_EMIT beginValueChange();
    changing = true;
    dragMode = dragModeFrom(e->modifiers());
    // Exactly Alt with the left button held resets: with the morph shown it is unassigned,
    // otherwise the default is requested as a normal change.
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        if (showMorph)
            Q_EMIT unassignMorph();
        else
            emitValueChange(defaultValue);
    }
    // The reference is taken after any reset, so pressValue reads the value the receiver set back.
    takeReference(e->localPos().toPoint());
}

void qxPoti::mouseMoveEvent(QMouseEvent* e)
{
    QWidget::mouseMoveEvent(e);
    // Moves with exactly Alt, outside a gesture, or without the left button held change nothing.
    if (e->modifiers() == Qt::AltModifier || !changing || !(e->buttons() & Qt::LeftButton))
        return;
    const QPoint at = e->localPos().toPoint();
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    // Circular without Ctrl: the pointer's angle sets the value directly.
    if (knobMode == Circular && !ctrl) {
        const double lo = minAngle * kPi / 180;
        double hi = maxAngle * kPi / 180;
        if (hi < lo)
            hi += 2 * kPi;
        double t = pointAngle(at.x(), at.y());
        // Angles below lo are lifted by a full turn, which places them inside a range that passes
        // straight down. Outside the range the value goes to the end nearer its current value.
        // With the default 30..330, straight below (2 pi) lies past 330 degrees, so a value above
        // 0.5 goes to 1 and any other goes to 0. Straight up gives (pi - pi/6) / (5 pi/3) = 0.5.
        if (t < lo && t > 0)
            t += 2 * kPi;
        if (t < lo || t > hi)
            t = dragBase() > 0.5 ? hi : lo;
        double v = (t - lo) / (hi - lo);
        if (inverted)
            v = 1 - v;
        emitValueChange(clamp01(v));
        takeReference(at);
    } else if (knobMode == Circular || knobMode == RelativeCircular) {
        double d = pointAngle(at.x(), at.y()) - pointAngle(pressX, pressY);
        if (d > kPi)
            d -= 2 * kPi;
        else if (d < -kPi)
            d += 2 * kPi;
        if (ctrl)
            d *= 0.1;
        if (inverted)
            d = -d;
        emitValueChange(clamp01(dragBase() + d * 2 / (3 * kPi)));
        takeReference(at);
    } else {
        // Linear: the axis moved further decides, and right and up raise the value. Moving 10 px
        // right gives h = -10 and, at resolution 0.005, pressValue + 0.05.
        const int dx = at.x() - pressX, dy = at.y() - pressY;
        const int h = std::abs(dx) > std::abs(dy) ? -dx : dy;
        const double step = ctrl ? resolution * 0.1 : resolution;
        double v = pressValue - h * step;
        if (continuousDial) {
            // A continuous dial wraps past either end, with a margin of half a step when steps are
            // set. With 8 steps the margin is 0.0625, so 1.1 becomes 0.1; with -1, any value above
            // 1 wraps.
            const double r = continuousDialSteps == -1 ? 0.0 : 0.5 / continuousDialSteps;
            if (v > 1 + r)
                v -= 1;
            else if (v < -r)
                v += 1;
        }
        emitValueChange(clamp01(v));
        emitValueChangedBy(-h * step);
        // Until the value moves, small moves add up from the old reference.
        if (pressValue != dragBase())
            takeReference(at);
    }
}

void qxPoti::mouseReleaseEvent(QMouseEvent* e)
{
    QWidget::mouseReleaseEvent(e);
    // snapToDefault both sets the default and requests it, whatever button was released.
    if (releaseMode == snapToDefault) {
        setValue(defaultValue);
        Q_EMIT valueChanged(defaultValue);
    }
    if (changing) {
        Q_EMIT endValueChange();
        changing = false;
    }
    if (e->button() == Qt::LeftButton)
        Q_EMIT displayValueRequested();
    // Outside a gesture the mode goes back to moving the value, keeping the morph end when the
    // morph is shown.
    dragMode = showMorph ? 2 : 1;
}

void qxPoti::wheelEvent(QWheelEvent* e)
{
    // The wheel takes its drag mode from the modifiers as a press does, so Shift turns the morph
    // end. It emits no beginValueChange or endValueChange.
    dragMode = dragModeFrom(e->modifiers());
    const QPoint delta = e->angleDelta();
    const bool horizontal = delta.y() == 0 && delta.x() != 0;
    // A standard notch of 120 eighths of a degree gives a step of 0.01, or 0.001 with Ctrl. A
    // horizontal delta is used only when there is no vertical one, and its direction is reversed.
    double step = (horizontal ? delta.x() : delta.y()) / 12000.0;
    if (e->modifiers() & Qt::ControlModifier)
        step *= 0.1;
    if (horizontal)
        step = -step;
    // wheelCount multiplies a notch in its own direction, and a reversal resets it. Trace with
    // 0.01 steps on a coarse parameter: notch 1 gives 0.01 and count 1, notch 2 gives 0.01 and
    // count 2, notch 3 gives 0.02, and so on until the value moves.
    if (wheelCount * step > 0)
        step *= std::abs(wheelCount);
    else
        wheelCount = 0;
    const double base = dragBase();
    emitValueChange(clamp01(base + step));
    emitValueChangedBy(step);
    // Coarse parameters: repeated notches grow until the value moves.
    if (dragBase() == base)
        wheelCount += step > 0 ? 1 : -1;
    else
        wheelCount = 0;
    e->accept();
}

void qxPoti::drawWedge(QPainter& p, RenderData& layer, double start, double end, QPoint centreOffset)
{
    // Only frame 0 of the layer is used, with its text rendered on; a null result draws nothing.
    QPoint pos = layer.pixmapOffset;
    qxPixmap prepared = layer.renderWithText(layer.framePixmap(0), layer.text, pos);
    if (prepared.isNull())
        return;
    // The sector's edge points lie at the widget's larger side from the centre, which is the
    // prepared pixmap's centre moved by centreOffset.
    const double r = std::max(width(), height());
    const QPointF centre = QPointF(prepared.width() / 2.0, prepared.height() / 2.0) + centreOffset;
    prepared = prepared.copy(); // the frame stays as loaded
    // start and end are values in 0..1, so the sector runs between their knob angles.
    prepared.clearOutsideSector(centre, pointAt(valueAngle(start), r, centre), pointAt(valueAngle(end), r, centre));
    layer.drawWithShadow(p, prepared, pos);
}

void qxPoti::paintContent(QPainter& p)
{
    const double dv = inverted ? 1 - knobValue : knobValue;
    // Index 7 is drawn first, so layer 0 ends up over the others. k is the 1-based number the
    // *Layer properties hold, so 0 and -1 select no layer.
    for (int i = 7; i >= 0; --i) {
        RenderData& layer = layers[i];
        const int k = i + 1;
        // Layers with no intensity are skipped, and AboveText layers are left for paintFromCache.
        if (layer.drawIntensity <= 0 || layer.drawMode == AboveText)
            continue;
        const int n = layer.frameCount();
        const bool hasImage = layer.fakePixmap || n > 0;
        auto drawFrame = [&](int frame, QPoint at) { layer.drawLayer(p, layer.framePixmap(frame), at); };

        // Each role below ends with continue, so a layer is drawn only by the first role it
        // matches.
        if (k == automationLayer) {
            if (automation >= 0 && (!layer.framePixmap(automation).isNull() || !layer.text.isEmpty()))
                drawFrame(automation, layer.pixmapOffset);
            continue;
        }
        if (k == cautionLayer) {
            if (caution >= 0 && !layer.framePixmap(caution).isNull())
                drawFrame(caution, layer.pixmapOffset);
            continue;
        }
        if (k == coronaBackgroundLayer && (layer.fakePixmap || n > 0)) {
            // The background shows frame 1 while the offset corona is on and the layer has a
            // second frame, else frame 0.
            drawFrame(!layer.fakePixmap && n > 1 && enableOffsetCorona ? 1 : 0, layer.pixmapOffset);
            continue;
        }
        if (k == coronaLayer && hasImage) {
            // With several frames the corona is drawn as an animation through drawLayerAt;
            // otherwise a wedge is cut. Relative spans knobValue to knobValue + valueOffset.
            // Absolute spans zeroValue to that sum and is at least minWidth wide around zeroValue:
            // zero 0.5, width 0.02, knob 0.3 and offset 0.4 give 0.49..0.7.
            if (!enableOffsetCorona)
                continue;
            if (!layer.fakePixmap && n > 1) {
                drawLayerAt(p, dv, i);
            } else if (offsetCoronaType == Relative) {
                const double a = clamp01(knobValue), b = clamp01(knobValue + valueOffset);
                drawWedge(p, layer, std::min(a, b), std::max(a, b), QPoint());
            } else {
                const double vv = clamp01(knobValue + valueOffset);
                const double start = clamp01(std::min(zeroValue - minWidth / 2, vv));
                const double end = std::min(1.0, std::max(start, std::max(zeroValue + minWidth / 2, vv)));
                drawWedge(p, layer, start, end, QPoint());
            }
            continue;
        }
        // Only the morph layer matching showMorph gets a wedge; the other is skipped below.
        // Without morph the wedge is the absolute corona wedge. With morph it spans the offset
        // value to the morph end, widened about its middle to minWidth: 0.5 with length 0.01 gives
        // 0.495..0.515.
        if (hasImage && k == (showMorph ? morphEnableLayer : morphDisableLayer)) {
            const double vv = clamp01(knobValue + valueOffset);
            double start = clamp01(std::min(zeroValue - minWidth / 2, vv));
            double end = std::min(1.0, std::max(start, std::max(zeroValue + minWidth / 2, vv)));
            if (showMorph) {
                start = std::min(vv, vv + morphLength);
                end = std::max(vv, vv + morphLength);
                if (end - start < minWidth) {
                    const double mid = (start + end) / 2;
                    start = mid - minWidth / 2;
                    end = mid + minWidth / 2;
                }
                start = clamp01(start);
                end = clamp01(end);
            }
            // Inverted mirrors the wedge: 0.2..0.3 becomes 0.7..0.8.
            if (inverted)
                std::tie(start, end) = std::make_pair(1 - end, 1 - start);
            drawWedge(p, layer, start, end, morphOffset);
            continue;
        }
        if (k == (showMorph ? morphDisableLayer : morphEnableLayer))
            continue;
        // A layer with no frames shows only its text, through frame 0.
        if (!hasImage) {
            if (!layer.text.isEmpty())
                drawFrame(0, layer.pixmapOffset);
            continue;
        }
        // The frame is the displayed value rounded to the nearest of n frames: 64 frames and 0.5
        // give int(31.5 + 0.5) = 32.
        const int frame = int((n - 1) * dv + 0.5);
        // With knobRadius of 1 or more, the frame orbits the widget centre moved by knobOffset, at
        // the value's angle and that radius.
        if (knobRadius < 1) {
            drawFrame(frame, layer.pixmapOffset);
        } else {
            const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + knobOffset;
            const QPoint at = pointAt(valueAngle(dv), knobRadius, centre).toPoint() + layer.pixmapOffset;
            drawFrame(frame, at);
        }
    }
}

bool qxPoti::paintFromCache(QPaintEvent* e)
{
    ChildPainter::paintFromCache(e);
    // Text layers come first. The first text layer that is prerendered with an image draws that
    // image and its frame at position, then returns before any further text or AboveText layer.
    const double dv = inverted ? 1 - knobValue : knobValue;
    QPainter p(this);
    for (RenderData& layer : layers) {
        if (layer.text.isEmpty())
            continue;
        if (layer.prerender && !layer.prerenderedImage.isNull()) {
            p.drawImage(0, 0, layer.prerenderedImage);
            p.drawImage(layer.pixmapOffset, layer.framePixmap(position));
            return false;
        }
        p.save();
        // drawIntensity is taken as a fraction of 255 for the text's opacity; save and restore
        // keep it from reaching later layers.
        p.setOpacity(layer.drawIntensity / 255.0);
        drawLayerText(p, layer, formatValueText(layer.text, dv, this));
        p.restore();
    }
    for (int i = 7; i >= 0; --i) {
        RenderData& layer = layers[i];
        if (layer.drawMode != AboveText || layer.prerender)
            continue;
        const qxPixmap image = layer.framePixmap(position);
        const QSize slack = size() - image.size();
        const int sx = slack.width(), sy = slack.height();
        // pixmapAlignment 0..8 picks a cell of a 3 by 3 grid, with column a mod 3 and row a / 3,
        // and places the image at none, half or all of the spare room. For example, 4 with 20 by
        // 10 spare gives (10, 5); any other value places it at the top left.
        static const int fx[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2}, fy[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
        const int a = layer.pixmapAlignment;
        const QPoint place = a >= 0 && a < 9 ? QPoint(fx[a] * sx / 2, fy[a] * sy / 2) : QPoint();
        p.drawImage(place + layer.pixmapOffset, image);
    }
    return false;
}
