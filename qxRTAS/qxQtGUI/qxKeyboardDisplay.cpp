/*
 * Draws a keyboard for keys lowKey..highKey from ChildPainter layers and turns mouse input into
 * note signals. Layers 0 and 1 draw resting white and black keys, and layers 2 and 3 draw pressed
 * ones. Layer 4 draws the shade where a white key meets a black one, layer 5 the edge of a pressed
 * white key, and a chosen layer's text gives the octave numbers. tinted colours each key by its
 * keyswitch marks, the active range and keyState, and glissando drags move the sounding note from
 * key to key.
 */
#include "qxKeyboardDisplay.h"

#include "qxProductSettings.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// Frames of the white-key layers by key class (C D E F G A B); black keys
// (C# D# F# G# A#) index the black layers.
int whiteFrame(int key)
{
    static const int frames[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
    // The double modulo keeps negative keys in 0..11: -1 gives 11.
    return frames[((key % 12) + 12) % 12];
}

int blackFrame(int key)
{
    static const int frames[12] = {-1, 0, -1, 1, -1, -1, 2, -1, 3, -1, 4, -1};
    return frames[((key % 12) + 12) % 12];
}

} // namespace

qxKeyboardDisplay::qxKeyboardDisplay(QWidget* parent) : QWidget(parent, Qt::WindowFlags()), ChildPainter(this)
{
    // Every byte of keyState becomes 1. In the active range, tinted draws such a key untinted,
    // since the value is nonzero and not 2.
    std::memset(keyState, 1, sizeof keyState);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // With tracking on, moves without a pressed button also reach mouseMoveEvent and emit
    // hoveringKey.
    setAttribute(Qt::WA_MouseTracking);
}

void qxKeyboardDisplay::setCurKeyswitch(int key)
{
    if (key == curKeyswitch)
        return;
    // The old mark is cleared even when the new key is out of range; only an in-range new key
    // triggers a repaint.
    if (inMidiRange(curKeyswitch))
        currentKeyswitchMark[curKeyswitch] = false;
    curKeyswitch = key;
    if (inMidiRange(key)) {
        currentKeyswitchMark[key] = true;
        repaintNow();
    }
}

void qxKeyboardDisplay::testNoteOn(int key, int)
{
    if (inMidiRange(key) && !keyDown[key]) {
        keyDown[key] = true;
        repaintNow();
    }
}

void qxKeyboardDisplay::testNoteOff(int key)
{
    if (inMidiRange(key) && keyDown[key]) {
        keyDown[key] = false;
        repaintNow();
    }
}

namespace {
int whiteKeys(int low, int high)
{
    int whites = 0;
    for (int k = low; k <= high; ++k)
        whites += !qxKeyboardDisplay::isBlack(k);
    return whites;
}
} // namespace

double qxKeyboardDisplay::whiteWidth() const
{
    const int whites = whiteKeys(lowKey, highKey);
    // For example, width 700 with keys 60..71 holds 7 white keys of 100 pixels each; a range with
    // no white key gets the full width.
    return whites > 0 ? double(width()) / whites : double(width());
}

int qxKeyboardDisplay::blackWidth() const
{
    // 60 % of a white key, forced odd: 100 gives 60 | 1 = 61, and 33.3 gives 19.
    return whiteKeys(lowKey, highKey) > 0 ? int(whiteWidth() * 0.6000000000000001) | 1 : width();
}

int qxKeyboardDisplay::blackOffset(int key) const
{
    const int b = blackWidth();
    const int q = std::max(b / 4, 1);
    // Offsets from the boundary where the black key is drawn. With b 61 and q 15, C# and F# start
    // at -45, D# and A# at -15, and G# at -30 (centred), each plus its own adjustment.
    switch (((key % 12) + 12) % 12) {
    case 1:
        return q + 1 - b + blackOffsetCis;
    case 3:
        return -q + blackOffsetDis;
    case 6:
        return q + 1 - b + blackOffsetFis;
    case 8:
        return -(b / 2) + blackOffsetGis;
    case 10:
        return -q + blackOffsetAis;
    default:
        return 0;
    }
}

qxPixmap qxKeyboardDisplay::tinted(const qxPixmap& image, int key) const
{
    const bool black = isBlack(key);
    auto tint = [&](const QColor& c) { return qxPixmap(image, c, c.alpha()); };
    // The first match wins: current keyswitch, then keyswitch, then state 2 in the active range.
    // Other nonzero states there draw the image as it is, and every other key is drawn at
    // inactiveDrawIntensity.
    if (inMidiRange(key) && currentKeyswitchMark[key])
        return tint(black ? curKeyswitchBlackColor : curKeyswitchWhiteColor);
    if (inMidiRange(key) && keyswitchMark[key])
        return tint(black ? keyswitchBlackColor : keyswitchWhiteColor);
    if (inMidiRange(key) && key >= activeLowKey && key <= activeHighKey && keyState[key] != 0)
        return keyState[key] == 2 ? tint(black ? rexBlackColor : rexWhiteColor) : image;
    return qxPixmap(image, qxPixmap::Intensity(), inactiveDrawIntensity);
}

void qxKeyboardDisplay::drawKeyImage(QPainter& p, RenderData& layer, int frame, int key, const QRect& r, QPoint at)
{
    const qxPixmap image = layer.framePixmap(frame);
    if (image.isNull())
        return;
    const qxPixmap sized = layer.sizedPixmap(image, r.width(), r.height());
    p.drawImage(at, tinted(sized, key));
}

void qxKeyboardDisplay::drawBackgroundLayers(QPainter& p)
{
    // The mask has bit octaveNoLayer-1 set (7 gives 64), marking the layer that drawWhiteKey uses
    // for octave numbers; it is 0 when no such layer is chosen.
    const int skip = octaveNoLayer >= 1 && octaveNoLayer <= 8 ? 1 << (octaveNoLayer - 1) : 0;
    drawLayers(p, 0, 6, skip);
}

void qxKeyboardDisplay::drawKeys(QPainter& p)
{
    drawBackgroundLayers(p);
    const int W = width(), H = height();
    const double w = whiteWidth();
    const int b = blackWidth();
    double x = 0.0;
    // x advances only on white keys, so drawing left to right, a black key's left is the boundary
    // before the following white key.
    for (int i = 0; i <= highKey - lowKey; ++i) {
        int key, left, right;
        if (drawLeftToRight) {
            key = lowKey + i;
            left = int(x + 0.5);
            right = int(x + w + 0.5);
        } else {
            key = highKey - i;
            left = W - int(x + w + 0.5);
            right = W - int(x + 0.5);
        }
        const bool pressed = keyDownAt(key);
        if (isBlack(key)) {
            const int l = left + blackOffset(key);
            drawBlackKey(p, key, QRect(QPoint(l, 0), QPoint(l + b - 1, 3 * H / 5 - 1)), pressed);
        } else {
            drawWhiteKey(p, key, QRect(QPoint(left, 0), QPoint(right, H - 1)), pressed);
            x += w;
        }
    }
}

void qxKeyboardDisplay::drawBlackKey(QPainter& p, int key, const QRect& r, bool pressed)
{
    RenderData& layer = layers[pressed ? 3 : 1];
    drawKeyImage(p, layer, blackFrame(key), key, r, r.topLeft() + layer.pixmapOffset);
}

void qxKeyboardDisplay::drawWhiteKey(QPainter& p, int key, const QRect& r, bool pressed)
{
    RenderData& layer = layers[pressed ? 2 : 0];
    // Frames 7 and 8 for the lowest and highest key take precedence over the key class.
    const int frame = key == lowestKey ? 7 : key == highestKey ? 8 : whiteFrame(key);
    drawKeyImage(p, layer, frame, key, r, r.topLeft() + layer.pixmapOffset);

    const int d = drawLeftToRight ? 1 : -1;
    const bool atEnd = drawLeftToRight ? (key >= 127 || key == highestKey) : (key <= 0 || key == lowestKey);
    int nextWhite = key + d;
    if (!atEnd && isBlack(key + d)) {
        RenderData& shade = layers[4];
        // The shade frame is 1 when this key is down plus 2 when the black key is down, so this
        // key up and the black key down gives 2.
        const int shadeFrame = (pressed ? 1 : 0) + (keyDownAt(key + d) ? 2 : 0);
        const QPoint at(r.left() + shade.pixmapOffset.x() + blackOffset(key + d) + (d > 0 ? int(whiteWidth()) : 0),
                        r.top() + shade.pixmapOffset.y());
        drawKeyImage(p, shade, shadeFrame, key, r, at);
        nextWhite = key + 2 * d;
    }
    // nextWhite skips the black key, so the edge is drawn only when the next white key in drawing
    // order is up.
    if (pressed && !keyDownAt(nextWhite)) {
        RenderData& edge = layers[5];
        drawKeyImage(p, edge, 0, key, r, r.topLeft() + edge.pixmapOffset);
    }
    // Only C keys other than the lowest and highest get a number. Key 60 with keyboardOctaveBase 3
    // shows 60 / 12 + 3 - 5 = 3.
    if (frame == 0 && octaveNoLayer >= 1 && octaveNoLayer <= 8) {
        const RenderData& numbers = layers[octaveNoLayer - 1];
        p.save();
        p.setPen(numbers.textColor);
        p.setFont(font());
        p.drawText(r.translated(numbers.textOffset), int(textAlignmentFlags(numbers.textAlignment)),
                   QString::number(key / 12 + keyboardOctaveBase - 5));
        p.restore();
    }
}

bool qxKeyboardDisplay::paintFromCache(QPaintEvent* e)
{
    ChildPainter::paintFromCache(e);
    QPainter p(this);
    drawKeys(p);
    return true;
}

int qxKeyboardDisplay::keyAtPos(int x, int y) const
{
    const int H = height();
    if (y < 0 || y > H)
        return -1;
    // When the point lies within the top three fifths of the height, black keys are tested too; y
    // outside 0..height gives -1.
    return keyAt(x, width(), y > 3 * H / 5);
}

int qxKeyboardDisplay::keyAt(int x, int, bool belowBlackKeys) const
{
    if (lowKey > highKey)
        return -1;
    const double w = whiteWidth();
    if (!belowBlackKeys) {
        // A black key is hit within half its width on either side of the summed width of the white
        // keys before it, without blackOffset. With w 100 and blackWidth 61, a C# after one white
        // key covers x 70..130.
        const int half = blackWidth() / 2;
        double s = 0.0;
        for (int k = lowKey; k <= highKey; ++k) {
            if (!isBlack(k))
                s += w;
            else if (s - half <= x && x <= s + half)
                return k;
        }
    }
    double f = 0.0;
    for (int k = lowKey; k <= highKey; ++k) {
        if (isBlack(k))
            continue;
        if (f <= x && x < f + w)
            return k;
        f += w;
    }
    return -1;
}

void qxKeyboardDisplay::mousePressEvent(QMouseEvent* e)
{
    const QPoint at = e->localPos().toPoint();
    const int key = keyAtPos(at.x(), at.y());
    // Other buttons emit the key (possibly -1) with the local position and leave the event
    // unaccepted.
    if (e->button() != Qt::LeftButton) {
        Q_EMIT contextMenuRequested(key, at);
        return;
    }
    e->accept();
    // Keys outside the note range are shown but never played.
    if (key < 0 || !inMidiRange(key))
        return;
    const int h = isBlack(key) ? 3 * height() / 5 : height() - 1;
    // Velocity grows toward the bottom of the key. A white key of H 100 uses h 99, so y 49 gives
    // 49 * 127 / 99 = 62, clamped to 1..127.
    const int vel = std::clamp(h > 0 ? at.y() * 127 / h : 127, 1, 127);
    lastVelocity = vel;
    pressedKey = key;
    Q_EMIT noteOn(key, vel);
    if (glissando && !keyswitchMark[key])
        glissandoDrag = true;
    if (key != selectedKey) {
        selectedKey = key;
        repaintNow();
    }
}

void qxKeyboardDisplay::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint at = e->localPos().toPoint();
    // Leaving the widget releases the sounding note but keeps glissandoDrag set until the button
    // is released.
    if (!rect().contains(at)) {
        if (pressedKey != -1) {
            Q_EMIT noteOff(pressedKey);
            pressedKey = -1;
        }
        return;
    }
    const int key = keyAtPos(at.x(), at.y());
    if (key < 0 || !inMidiRange(key))
        return;
    // Each new key under a drag sends noteOff for the old key, then noteOn at the press velocity;
    // keyswitch keys are passed over.
    if (glissandoDrag && key != pressedKey && !keyswitchMark[key]) {
        if (pressedKey != -1)
            Q_EMIT noteOff(pressedKey);
        pressedKey = key;
        Q_EMIT noteOn(key, lastVelocity);
    }
    Q_EMIT hoveringKey(key);
}

void qxKeyboardDisplay::mouseReleaseEvent(QMouseEvent* e)
{
    // Any button release ends the glissando, but only the left button sends noteOff.
    glissandoDrag = false;
    if (e->button() == Qt::LeftButton && pressedKey != -1) {
        Q_EMIT noteOff(pressedKey);
        pressedKey = -1;
    }
}

void qxKeyboardDisplay::paintEvent(QPaintEvent* e)
{
    if (paintFromCache(e))
        QWidget::paintEvent(e);
}

void qxKeyboardDisplay::moveEvent(QMoveEvent* e)
{
    if (handleMoveEvent(e))
        QWidget::moveEvent(e);
    repaintNow();
}

void qxKeyboardDisplay::resizeEvent(QResizeEvent* e)
{
    if (handleResizeEvent(e))
        QWidget::resizeEvent(e);
    repaintNow();
}

void qxKeyboardDisplay::childEvent(QChildEvent* e)
{
    if (handleChildEvent(e))
        QWidget::childEvent(e);
}
