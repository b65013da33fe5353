#pragma once
// Painted test widgets that count what the painter asks of them, and image
// helpers for comparing grabs.

#include "ChildPainter.h"
#include "qxFrame.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QWidget>

namespace toolkittest {

// A frame that counts its repaint requests, image rebuilds and paints.
class CountingFrame : public qxFrame {
public:
    explicit CountingFrame(QWidget* parent = nullptr, const char* name = nullptr) : qxFrame(parent, name) {}
    void repaintNow() override
    {
        ++repaintCalls;
        qxFrame::repaintNow();
    }
    void paintContent(QPainter& p) override
    {
        ++rebuilds;
        qxFrame::paintContent(p);
    }
    int repaintCalls = 0;
    int rebuilds = 0;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        qxFrame::paintEvent(e);
    }
};

// A painter that does not repaint itself when moved: only the offset check
// of a paint notices the move.
class PlainPainter : public QWidget, public ChildPainter {
public:
    explicit PlainPainter(QWidget* parent) : QWidget(parent), ChildPainter(this) {}
    void paintContent(QPainter& p) override
    {
        ++rebuilds;
        drawLayers(p, 0, 0, 0);
    }
    int rebuilds = 0;

protected:
    void paintEvent(QPaintEvent* e) override { paintFromCache(e); }
};

inline QImage premultiplied(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

inline QImage grabbed(QWidget& w) { return premultiplied(w.grab().toImage()); }

// Pixels that differ, as a count.
inline int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = premultiplied(a), y = premultiplied(b);
    int n = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c)
            n += x.pixel(c, r) != y.pixel(c, r);
    return n;
}

// A test artwork image, as the layers load it.
inline QImage artwork(const char* name) { return premultiplied(QImage(QStringLiteral(":/") + name)); }

// A mouse event with explicit buttons and modifiers, sent through the
// application: a move carries no button of its own but holds button, a
// release holds none.
inline bool sendMouse(QObject* to, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : button, held, mods);
    return QApplication::sendEvent(to, &e);
}

inline void sendWheel(QObject* to, QPoint angleDelta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), angleDelta, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(to, &e);
}

// Shows a top-level widget and lets its first paint happen.
inline void showAndSettle(QWidget& w)
{
    w.show();
    QApplication::processEvents();
    RepaintScheduler::flushRepaints();
    QApplication::processEvents();
}

} // namespace toolkittest
