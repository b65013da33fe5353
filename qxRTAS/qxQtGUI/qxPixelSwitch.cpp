/*
 * Turns a multi-frame image into a stepped control: the frame count of layer 0 sets the number of
 * positions n, and position / (n - 1) is the value. A press samples a grey-scale map, cached until
 * the size changes, to pick a position, while drags and the wheel step from pressValue or the
 * current value. None of these handlers writes position; each only emits valueChanged.
 */
#include "qxPixelSwitch.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

qxPixelSwitch::qxPixelSwitch(QWidget* parent) : qxFrame(parent) {}

int qxPixelSwitch::positions() const { return layers[0].fakePixmap ? 1 : layers[0].frameCount(); }

double qxPixelSwitch::value() const
{
    const int n = positions();
    return !layers[0].fakePixmap && n > 1 ? double(position) / (n - 1) : 0.5;
}

// With one position there is no index to divide by: the value the switch
// reads, 0.5, instead of 0 / 0.
double qxPixelSwitch::indexValue(int index) const
{
    const int n = positions();
    return n > 1 ? double(index) / (n - 1) : 0.5;
}

void qxPixelSwitch::emitIndexOf(double level)
{
    const int n = positions();
    // The level times n is truncated and capped at the last index. With n = 4, level 0.6 gives 2
    // and the value 2/3, and level 1.0 gives 4, capped to 3. The max with 0 keeps the cap at 0
    // when n is 0.
    const int index = std::min(int(level * n), std::max(n - 1, 0));
    Q_EMIT valueChanged(indexValue(index));
}

void qxPixelSwitch::mousePressEvent(QMouseEvent* e)
{
    QWidget::mousePressEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    pressValue = value();
    pressed = true;
    const QPoint at = e->localPos().toPoint();
    pressY = at.y();
    pressX = at.x();
    // The map is rebuilt only when the size changes. It starts transparent, so with greyScaleLayer
    // outside 1..8 no press picks a position.
    if (greyMap.size() != size()) {
        greyMap = QImage(size(), QImage::Format_ARGB32);
        greyMap.fill(0u);
        if (greyScaleLayer >= 1 && greyScaleLayer <= 8) {
            RenderData& grey = layers[greyScaleLayer - 1];
            QPainter p(&greyMap);
            grey.drawLayer(p, grey.framePixmap(0), grey.pixmapOffset);
        }
    }
    const QRgb a = greyMap.valid(at) ? greyMap.pixel(at) : 0u;
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        Q_EMIT valueChanged(defaultValue);
        pressed = false;
        return;
    }
    if (qAlpha(a) >= 0x7f) {
        // The weights sum to 32, so >> 5 yields a grey of 0..255: white (255, 255, 255) gives 255
        // and f = 1, which picks the last position.
        const int grey = (qRed(a) * 11 + qGreen(a) * 16 + qBlue(a) * 5) >> 5;
        const double f = grey / 255.0;
        emitIndexOf(f);
        pressValue = f;
    }
}

void qxPixelSwitch::mouseMoveEvent(QMouseEvent* e)
{
    const int n = positions();
    if (n < 2 || !pressed)
        return;
    // The step per pixel shrinks as positions grow: with n = 7 each pixel moves 0.01. The larger
    // axis decides the direction, and both upward and rightward movement increase the value.
    const double s = 0.07 / n;
    const QPoint at = e->localPos().toPoint();
    const double dy = at.y() - pressY, dx = at.x() - pressX;
    const double h = std::abs(dy) > std::abs(dx) ? -dy * s : dx * s;
    double l = pressValue + h;
    if (endless) {
        while (l > 1)
            l -= 1;
        while (l < 0)
            l += 1;
    } else {
        l = std::clamp(l, 0.0, 1.0);
    }
    emitIndexOf(l);
}

void qxPixelSwitch::mouseReleaseEvent(QMouseEvent*)
{
    pressed = false;
    Q_EMIT mouseReleased();
}

void qxPixelSwitch::wheelEvent(QWheelEvent* e)
{
    const int n = positions();
    if (n < 2)
        return;
    const QPoint d = e->angleDelta();
    const int delta = d.y() != 0 ? d.y() : d.x();
    // The + 0.01 keeps a value such as 2/3 with n = 4, where 3 * value can land just below 2, on
    // index 2 before stepping.
    int index = int((n - 1) * value() + 0.01) + (delta > 0 ? 1 : -1);
    if (endless) {
        while (index >= n)
            index -= n;
        while (index < 0)
            index += n;
    } else {
        index = std::clamp(index, 0, n - 1);
    }
    Q_EMIT valueChanged(double(index) / (n - 1));
    e->accept();
}

void qxPixelSwitch::paintContent(QPainter& p)
{
    const int greyBit = greyScaleLayer >= 1 && greyScaleLayer <= 8 ? 1 << (greyScaleLayer - 1) : 0;
    drawLayers(p, 0, 0, greyBit | 1);
    const int n = positions();
    drawLayerAt(p, n < 2 || layers[0].fakePixmap ? 0.5 : double(position) / (n - 1), 0);
}

bool qxPixelSwitch::paintFromCache(QPaintEvent* e)
{
    qxFrame::paintFromCache(e);
    RenderData& layer = layers[0];
    if (layer.drawMode == AboveText) {
        const int n = positions();
        const int frame = std::min(int(n * value()), std::max(n - 1, 0));
        QPainter(this).drawImage(layer.pixmapOffset, layer.framePixmap(frame));
    }
    return false;
}
