#pragma once
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>

#include <boost/container/flat_map.hpp>

// The toolkit's image: 32-bit premultiplied ARGB pixels (format 6) and the
// pixel operations of appearance layers. Each operation builds a new image
// from a source, which is never changed. Intensities use 256 for full
// strength; values outside 0..256 wrap in the byte arithmetic. Colours give
// their red, green and blue; their alpha is not used. GUI thread.
class qxPixmap : public QImage {
public:
    struct Intensity {};
    struct HardLight {};

    qxPixmap() = default;
    qxPixmap(const QImage& source) : QImage(source) {} // shares the pixels
    // ":/" + name from the compiled-in resources, as format 6; null when nothing loads.
    explicit qxPixmap(const QString& name);
    // The colour premultiplied by each pixel's alpha, mixed in by intensity;
    // fully transparent pixels get colour 0.
    qxPixmap(const QImage& source, const QColor& colour, int intensity);
    // A tint from colourA to colourB along angleDegrees (0: left to right,
    // 90: top to bottom), across the whole image.
    qxPixmap(const QImage& source, const QColor& colourA, const QColor& colourB, double angleDegrees, int intensity);
    // Every byte scaled by intensity / 256.
    qxPixmap(const QImage& source, Intensity, int intensity);
    // A white overlay where the source is brighter than half its alpha, a
    // black one where it is darker, opaque in proportion to the distance.
    qxPixmap(const QImage& source, HardLight, int intensity);
    // The source's alpha in colour, blurred by a raised-cosine window of
    // blur (times the device pixel ratio) pixels each side; the result is
    // 2 blur larger in each direction. A null source gives a soft spot.
    qxPixmap(const QImage& source, int blur, int intensity, const QColor& colour);

    // Clears every pixel outside the sector swept from ray centre->a to ray
    // centre->b in the direction of increasing angle (clockwise on the
    // screen); rays and centre stay. Q on ray A clears everything.
    void clearOutsideSector(const QPointF& centre, const QPointF& a, const QPointF& b);
};

// The process-wide cache of loaded images by name. GUI thread.
using ImageCache = boost::container::flat_map<QString, qxPixmap>;
ImageCache& imageCache();
// The cached image of name, loaded and cached (also when it does not load)
// on first use.
qxPixmap cachedImage(const QString& name, bool cacheFailures);
