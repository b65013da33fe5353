#pragma once
// A tiny layer owner around a real widget, and images whose pixels tell
// where they came from.

#include "RenderData.h"

#include <QImage>
#include <QWidget>

namespace toolkittest {

class LayerOwner : public qxLayerOwner {
public:
    explicit LayerOwner(QSize size = QSize(100, 40), const char* name = "roomKnob")
    {
        widget.resize(size);
        widget.setObjectName(name);
    }
    QWidget* layerWidget() const override { return const_cast<QWidget*>(&widget); }
    void repaintNow() override { ++repaints; }
    int layerIndex(const RenderData*) const override { return index; }

    QWidget widget;
    int repaints = 0;
    int index = 0;
};

// Opaque pixels with red = column and green = row.
inline QImage coordinateImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x, y, 0, 255));
    return image;
}

inline QPoint sourceOf(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p)};
}

} // namespace toolkittest
