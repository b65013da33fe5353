#pragma once
#include "StringifyData.h"
#include "qxPixmap.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

class QPainter;
class QWidget;
class RenderData;

// What a layer needs of the painter that holds it. GUI thread.
class qxLayerOwner {
public:
    virtual ~qxLayerOwner() = default;
    // The widget the layers draw (size, font, object name); may be null.
    virtual QWidget* layerWidget() const = 0;
    // Rebuilds and repaints the widget's image at once.
    virtual void repaintNow() = 0;
    // The layer's position among the owner's layers (0..7, then 8..10).
    virtual int layerIndex(const RenderData* layer) const = 0;
};

enum RenderMode : int { Normal = 0, Hardlight = 1, Subtract = 2, AboveText = 3 };

// Layer alignments 0..8, TopLeft to BottomRight.
int alignmentFromName(const QString& name);
QString alignmentName(int alignment);
// Where an inner size sits in an outer one; negative when it is larger.
QPoint alignmentOffset(QSize inner, QSize outer, int alignment);
Qt::Alignment textAlignmentFlags(int alignment);
// A default font with font's family, style, sizes and stretch.
QFont copyFontAttributes(const QFont& font);
// Draws text white on black into target, then turns the luminance into the
// alpha of colour.
void renderTextImage(int alignment, QImage& target, const QString& text, QRect rect, const QFont& font,
                     const QColor& colour);
// Puts textImage over image; when image is smaller, both go onto a new
// image of area (image at pos) and pos becomes (0, 0).
void composeOver(QSize area, qxPixmap& image, const QImage& textImage, QPoint& pos);

// One appearance layer of a skinned widget: an image or an animation of
// numbered images from the compiled-in resources, where and how to draw it,
// and a text. Set from and written to a "#OBJECT#RenderData:" string.
// GUI thread.
class RenderData : public StringifyData {
public:
    explicit RenderData(qxLayerOwner* owner = nullptr) : owner(owner) {}

    const char* getClassName() const override { return "RenderData"; }
    QString toString() const override;
    // The owner repaints afterwards, whatever the text held.
    int fromString(const QString& text, bool withPrefix) override;
    bool setEntry(const QString& key, const QString& type, QTextStream& value) override;
    // "FormFolder": the form's folder, ending in "/".
    bool setInfo(const QString& key, const QString& type, QTextStream& value) override;
    // "PRERENDER" writes the layer's image below the form folder; "CLEARCACHE"
    // empties the image cache.
    bool runCommand(const QString& command) override;

    // Loads frame 0, 1, ... of a numbered name (zero runs become the number)
    // up to the first that does not load, at most 1000; with prerender set,
    // the pre-rendered image instead.
    void setPixmapAnimation(const QString& name);
    void setTransparentFakePixmap(bool on);
    // Frame n (the last one beyond the end), or the blank image of a fake layer.
    qxPixmap framePixmap(int n);
    int frameCount() const;
    // "prerendered" [index + 1] "_" object name ".png".
    QString prerenderedFileName() const;
    // Frame 0 drawn as the layer draws it, on a transparent image of the widget's size.
    qxPixmap renderLayerImage();

    // Drawing (see the .cpp of the layer painting).
    QRect bumpRect(const QImage& src) const;
    qxPixmap sizedPixmap(const QImage& src, int width, int height) const;
    void drawBumped(QPainter& p, int width, int height, const QImage& src, QRect band, int mode) const;
    qxPixmap sizedAlignedPixmap(const QImage& src, QPoint& pos, QSize target) const;
    void drawLayer(QPainter& p, const qxPixmap& image, QPoint pos) const;
    void drawWithShadow(QPainter& p, const qxPixmap& image, QPoint pos) const;
    qxPixmap renderWithText(const qxPixmap& image, const QString& text, QPoint& pos) const;
    void renderTextOnto(qxPixmap& image, const QString& text, QPoint& pos) const;
    // text in the layer's colour (alpha from drawIntensity), font size,
    // place and alignment, on w.
    void drawText(QPainter& p, const QWidget& w, const QString& text) const;
    // The layer's text (or its pre-rendered image) on w, with an AboveText
    // layer's frame 0 over it; false when there is no text or no intensity.
    bool drawLiveText(QWidget* w);
    // The owner widget's size; (-1, -1) without one.
    QSize widgetSize() const;

    QVector<qxPixmap> frames;
    QString pixmapAnimation;
    qxPixmap fakeImage;
    bool fakePixmap = false;
    bool transparentFakePixmap = false;
    bool prerender = false;
    qxPixmap prerenderedImage;
    QPoint pixmapOffset;
    QPoint shadowOffset;
    int shadowBlur = 0;
    int shadowIntensity = 0;
    int drawIntensity = 256;
    int drawMode = Normal;
    int pixmapAlignment = 0;
    int textAlignment = 0;
    QString text;
    QPoint textOffset;
    QColor shadowColor{0, 0, 0};
    QColor textColor{255, 255, 255};
    QColor colorTL{0, 0, 0};
    QColor colorBR{255, 255, 255};
    int colorIntensity = 0;
    int gradientAngle = 0;
    int bumpLeft = -1;
    int bumpTop = -1;
    int bumpRight = -1;
    int bumpBottom = -1;
    int bumpClipMode = 0;
    QSize bumpShrink{0, 0};
    qxLayerOwner* owner;
    QString formFolder;
    int8_t textPointSize = 0;

private:
    QWidget* widget() const;
};
