// How a layer puts its image on a widget: nine-part sizing, colouring,
// alignment, shadow, intensity or hard light, and text images.

#include "RenderData.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace {
// The source rectangle (sx, sy, w, h) unscaled at (x, y); a width or height
// that is not positive reaches to the source's edge.
void draw(QPainter& p, int x, int y, const QImage& src, int sx, int sy, int w, int h)
{
    p.drawImage(QPoint(x, y), src, QRect(sx, sy, w, h));
}

// The band repeated from `from` up to `end` along one axis: f(position, step).
template <typename F>
int repeatBand(int from, int end, int band, F&& f)
{
    // Fills [from, end) in steps of at most band and returns where it stopped: end when from <
    // end, else from. Example: from 10, end 35, band 10 calls f(10,10), f(20,10), f(30,5) and
    // returns 35.
    int at = from;
    while (at < end) {
        const int step = std::min(band, end - at);
        f(at, step);
        at += step;
    }
    return at;
}
} // namespace

QPoint alignmentOffset(QSize inner, QSize outer, int alignment)
{
    // Alignments form a 3x3 grid, where the index is row * 3 + column, and any value outside 1..8
    // acts as top-left. Example: 40x20 inside 100x50 with 4 gives (30, 15).
    const int dx = outer.width() - inner.width(), dy = outer.height() - inner.height();
    switch (alignment) {
    case 1: return {dx / 2, 0};
    case 2: return {dx, 0};
    case 3: return {0, dy / 2};
    case 4: return {dx / 2, dy / 2};
    case 5: return {dx, dy / 2};
    case 6: return {0, dy};
    case 7: return {dx / 2, dy};
    case 8: return {dx, dy};
    default: return {0, 0};
    }
}

Qt::Alignment textAlignmentFlags(int alignment)
{
    static const Qt::Alignment flags[9] = {
        Qt::AlignTop | Qt::AlignLeft,     Qt::AlignTop | Qt::AlignHCenter,     Qt::AlignTop | Qt::AlignRight,
        Qt::AlignVCenter | Qt::AlignLeft, Qt::AlignVCenter | Qt::AlignHCenter, Qt::AlignVCenter | Qt::AlignRight,
        Qt::AlignBottom | Qt::AlignLeft,  Qt::AlignBottom | Qt::AlignHCenter,  Qt::AlignBottom | Qt::AlignRight,
    };
    return alignment >= 0 && alignment < 9 ? flags[alignment] : Qt::Alignment(Qt::AlignJustify);
}

QFont copyFontAttributes(const QFont& font)
{
    QFont f;
    f.setFamily(font.family());
    f.setWeight(font.weight());
    f.setItalic(font.italic());
    f.setBold(font.bold());
    f.setUnderline(font.underline());
    f.setStrikeOut(font.strikeOut());
    f.setStyle(font.style());
    // Qt reports -1 for whichever of point or pixel size was not set, so only a positive one is
    // copied. When both are positive, the pixel size, set last, wins.
    if (font.pointSize() > 0)
        f.setPointSize(font.pointSize());
    if (font.pixelSize() > 0)
        f.setPixelSize(font.pixelSize());
    f.setStretch(font.stretch());
    return f;
}

void renderTextImage(int alignment, QImage& target, const QString& text, QRect rect, const QFont& font,
                     const QColor& colour)
{
    target.fill(0xff000000u);
    {
        QPainter p(&target);
        p.setFont(copyFontAttributes(font));
        p.setPen(Qt::white);
        p.drawText(rect, int(textAlignmentFlags(alignment)), text);
    }
    const uint32_t r = uint32_t(colour.red()), g = uint32_t(colour.green()), b = uint32_t(colour.blue());
    for (int y = 0; y < target.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(target.scanLine(y));
        for (int x = 0; x < target.width(); ++x) {
            const uint32_t p = row[x];
            // Luminance weights red, green and blue as 11, 16 and 5 out of 32, so white gives 255.
            // It becomes the alpha, and each colour channel is scaled by it over 256, keeping
            // channels at or below alpha as premultiplied pixels need. Example: l 128 with red 255
            // gives alpha 128 and red 127.
            const uint32_t l = (16 * ((p >> 8) & 0xff) + 5 * (p & 0xff) + 11 * ((p >> 16) & 0xff)) >> 5;
            row[x] = l == 0 ? 0u : (l << 24 | ((l * r) >> 8) << 16 | ((l * g) >> 8) << 8 | ((l * b) >> 8));
        }
    }
}

void composeOver(QSize area, qxPixmap& image, const QImage& textImage, QPoint& pos)
{
    if (image.width() >= textImage.width() && image.height() >= textImage.height()) {
        QPainter p(&image);
        p.drawImage(QPoint(0, 0), textImage);
        return;
    }
    // The image does not cover the text, so both go onto a transparent canvas of area: the image
    // at pos and the text at the origin. pos then points at the canvas origin.
    QImage n(area, QImage::Format_ARGB32_Premultiplied);
    n.fill(0u);
    {
        QPainter p(&n);
        p.drawImage(pos, image);
        p.drawImage(QPoint(0, 0), textImage);
    }
    pos = QPoint(0, 0);
    image = qxPixmap(n);
}

QRect RenderData::bumpRect(const QImage& src) const
{
    // An axis gets a band only when one of its two bumps is set, and otherwise stays 0 long.
    // Example: a source 100 wide with bumpLeft 10 and bumpRight 20 gives columns 10..79, width 70.
    // Bumps summing to the width or more give a width of 0 or less.
    if (bumpLeft < 0 && bumpTop < 0 && bumpRight < 0 && bumpBottom < 0)
        return QRect();
    QRect band(std::max(bumpLeft, 0), std::max(bumpTop, 0), 0, 0);
    if (bumpLeft >= 0 || bumpRight >= 0)
        band.setRight(src.width() - std::max(bumpRight, 0) - 1);
    if (bumpTop >= 0 || bumpBottom >= 0)
        band.setBottom(src.height() - std::max(bumpBottom, 0) - 1);
    return band;
}

qxPixmap RenderData::sizedPixmap(const QImage& src, int width, int height) const
{
    qxPixmap result(src);
    if (bumpLeft >= 0 || bumpTop >= 0 || bumpRight >= 0 || bumpBottom >= 0) {
        const QRect band = bumpRect(src);
        // An axis with a band takes the requested size less bumpShrink, and one without keeps the
        // source size. Zero or less on either axis gives a null pixmap.
        const int tw = band.width() > 0 ? width - bumpShrink.width() : src.width();
        const int th = band.height() > 0 ? height - bumpShrink.height() : src.height();
        if (tw <= 0 || th <= 0)
            return qxPixmap();
        QImage sized(tw, th, QImage::Format_ARGB32_Premultiplied);
        sized.fill(0u);
        {
            QPainter p(&sized);
            drawBumped(p, tw, th, src, band, bumpClipMode);
        }
        result = qxPixmap(sized);
    }
    if (colorIntensity > 0) {
        if (colorTL == colorBR)
            result = qxPixmap(result, colorTL, colorIntensity);
        else
            result = qxPixmap(result, colorTL, colorBR, gradientAngle, colorIntensity);
    }
    return result;
}

void RenderData::drawBumped(QPainter& p, int tw, int th, const QImage& src, QRect band, int mode) const
{
    const int sw = src.width(), sh = src.height();
    const int x1 = band.left(), y1 = band.top(), x2 = band.right(), y2 = band.bottom();
    const int bandW = x2 - x1 + 1, bandH = y2 - y1 + 1;
    // Neither axis has a band, so the source is copied at the origin whatever the mode.
    if (bandW <= 0 && bandH <= 0) {
        draw(p, 0, 0, src, 0, 0, -1, -1);
        return;
    }
    // Mode 3 scales instead of repeating: corners keep their size, edges stretch along one axis
    // and the middle along both. save and restore keep the smoothing hint off the caller's
    // painter.
    if (mode == 3) {
        const int L = std::max(bumpLeft, 0), R = std::max(bumpRight, 0);
        const int T = std::max(bumpTop, 0), B = std::max(bumpBottom, 0);
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        auto part = [&](QRect target, QRect source) { p.drawImage(target, src, source); };
        if (bumpLeft > 0) {
            part({0, T, L, th - B - T}, {0, T, L, sh - B - T});
            if (bumpTop > 0)
                part({0, 0, L, T}, {0, 0, L, T});
            if (bumpBottom > 0)
                part({0, th - B, L, B}, {0, sh - B, L, B});
        }
        if (bumpRight > 0) {
            part({tw - R, T, R, th - B - T}, {sw - R, T, R, sh - B - T});
            if (bumpTop > 0)
                part({tw - R, 0, R, T}, {sw - R, 0, R, T});
            if (bumpBottom > 0)
                part({tw - R, th - B, R, B}, {sw - R, sh - B, R, B});
        }
        if (bumpTop > 0)
            part({L, 0, tw - R - L, T}, {L, 0, sw - R - L, T});
        if (bumpBottom > 0)
            part({L, th - B, tw - R - L, B}, {L, sh - B, sw - R - L, B});
        p.drawImage(QRectF(L, T, tw - R - L, th - B - T), src, QRectF(L, T, sw - R - L, sh - B - T));
        p.restore();
        return;
    }
    if (bandW <= 0) {
        // Both fixed parts fit: the top is copied, the band repeated, and the source from y2 down
        // fills the rest. Example: sh 30, band rows 10..19, th 50 draws rows 0..9, the band at 10,
        // 20 and 30, then source rows 19..29 at 39..49.
        if (th >= sh - bandH) {
            draw(p, 0, 0, src, 0, 0, sw, y1);
            const int y = repeatBand(y1, y2 + th - sh, bandH, [&](int at, int step) { draw(p, 0, at, src, 0, y1, sw, step); });
            draw(p, 0, y, src, 0, y2, sw, th - y);
            return;
        }
        // Too short for both fixed parts. Mode 0 keeps the top that fits, then rows from y2. Mode
        // 1 splits th by the fixed parts' ratio: sh 30, band 10, y1 10, th 15 gives 7 top rows and
        // the source's last 8. Mode 2 keeps the bottom whole and fills above it from rows just
        // above the band.
        if (mode == 0) {
            const int top = std::min(y1, th);
            draw(p, 0, 0, src, 0, 0, sw, top);
            if (th > top)
                draw(p, 0, top, src, 0, y2, sw, th - top);
        } else if (mode == 1) {
            const int top = (y1 * th) / (sh - bandH);
            draw(p, 0, 0, src, 0, 0, sw, top);
            if (th > top)
                draw(p, 0, top, src, 0, sh - (th - top), sw, th - top);
        } else if (mode == 2) {
            const int bottom = sh - y2;
            if (bottom < th) {
                draw(p, 0, 0, src, 0, y1 - (th - bottom), sw, th - bottom);
                draw(p, 0, th - bottom, src, 0, y2, sw, bottom);
            } else {
                draw(p, 0, 0, src, 0, sh - th, sw, th);
            }
        }
        return;
    }
    if (bandH <= 0) {
        // Mirrors the vertical cases, with columns in place of rows.
        if (tw >= sw - bandW) {
            draw(p, 0, 0, src, 0, 0, x1, sh);
            const int x = repeatBand(x1, x2 + tw - sw, bandW, [&](int at, int step) { draw(p, at, 0, src, x1, 0, step, sh); });
            draw(p, x, 0, src, x2, 0, tw - x, sh);
            return;
        }
        if (mode == 0) {
            const int left = std::min(x1, tw);
            draw(p, 0, 0, src, 0, 0, left, sh);
            if (tw > left)
                draw(p, left, 0, src, x2, 0, tw - left, sh);
        } else if (mode == 1) {
            const int left = (x1 * tw) / (sw - bandW);
            draw(p, 0, 0, src, 0, 0, left, sh);
            if (tw > left)
                draw(p, left, 0, src, sw - (tw - left), 0, tw - left, sh);
        } else if (mode == 2) {
            const int right = sw - x2;
            if (right < tw) {
                draw(p, 0, 0, src, x1 - (tw - right), 0, tw - right, sh);
                draw(p, tw - right, 0, src, x2, 0, right, sh);
            } else {
                draw(p, 0, 0, src, sw - tw, 0, tw, sh);
            }
        }
        return;
    }
    // Both bands: corners fixed, edges and middle repeated.
    const int endX = x2 + tw - sw, endY = y2 + th - sh;
    auto row = [&](int y, int sy, int rows) {
        draw(p, 0, y, src, 0, sy, x1, rows);
        const int x = repeatBand(x1, endX, bandW, [&](int at, int step) { draw(p, at, y, src, x1, sy, step, rows); });
        draw(p, x, y, src, x2, sy, tw - x, rows);
    };
    row(0, 0, y1);
    const int y = repeatBand(y1, endY, bandH, [&](int at, int rows) { row(at, y1, rows); });
    row(y, y2, th - y);
}

qxPixmap RenderData::sizedAlignedPixmap(const QImage& src, QPoint& pos, QSize target) const
{
    const qxPixmap result = sizedPixmap(src, target.width(), target.height());
    pos += alignmentOffset(result.size(), target, pixmapAlignment);
    return result;
}

void RenderData::drawLayer(QPainter& p, const qxPixmap& image, QPoint pos) const
{
    // Zero or negative intensity draws nothing, not even the shadow. Without an owner widget the
    // target is (-1, -1), so a banded layer sizes to a null pixmap.
    if (drawIntensity <= 0)
        return;
    const QSize target = widgetSize();
    const qxPixmap sized = sizedPixmap(image, target.width(), target.height());
    pos += alignmentOffset(sized.size(), target, pixmapAlignment);
    drawWithShadow(p, sized, pos);
}

void RenderData::drawWithShadow(QPainter& p, const qxPixmap& image, QPoint pos) const
{
    // The shadow comes from the image before intensity or hard light and is drawn first, under it.
    // Hardlight and Subtract both take the hard-light form, and other modes fade only below 256.
    const qxPixmap shadow = shadowIntensity != 0 ? qxPixmap(image, shadowBlur, shadowIntensity, shadowColor) : qxPixmap();
    qxPixmap drawn = image;
    if (drawMode == Hardlight || drawMode == Subtract)
        drawn = qxPixmap(image, qxPixmap::HardLight(), drawIntensity);
    else if (drawIntensity < 256)
        drawn = qxPixmap(image, qxPixmap::Intensity(), drawIntensity);
    if (!shadow.isNull())
        p.drawImage(pos + shadowOffset, shadow);
    if (!drawn.isNull())
        p.drawImage(pos, drawn);
}

qxPixmap RenderData::renderWithText(const qxPixmap& image, const QString& txt, QPoint& pos) const
{
    qxPixmap result = sizedAlignedPixmap(image, pos, widgetSize());
    renderTextOnto(result, txt, pos);
    return result;
}

void RenderData::renderTextOnto(qxPixmap& image, const QString& txt, QPoint& pos) const
{
    QWidget* w = owner ? owner->layerWidget() : nullptr;
    if (txt.isEmpty() || !w)
        return;
    QImage t(w->size(), QImage::Format_ARGB32_Premultiplied);
    // The text image is the widget's size, so composeOver either writes onto an image at least
    // that large or grows the image to the widget's size.
    renderTextImage(textAlignment, t, txt, QRect(textOffset, w->size()), w->font(), textColor);
    composeOver(w->size(), image, t, pos);
}

void RenderData::drawText(QPainter& p, const QWidget& w, const QString& txt) const
{
    QColor colour = textColor;
    // The default intensity 256 becomes alpha 255.
    colour.setAlpha(std::min(drawIntensity, 255));
    p.setPen(colour);
    QFont f = w.font();
    if (textPointSize != 0)
        f.setPointSize(textPointSize);
    p.setFont(f);
    p.drawText(w.rect().translated(textOffset), int(Qt::TextSingleLine | textAlignmentFlags(textAlignment)), txt);
}

bool RenderData::drawLiveText(QWidget* w)
{
    if (text.isEmpty() || drawIntensity <= 0 || !w)
        return false;
    QPainter p(w);
    // A pre-rendered image stands in for both the text and any AboveText frame.
    if (prerender && !prerenderedImage.isNull()) {
        p.drawImage(0, 0, prerenderedImage);
        return true;
    }
    drawText(p, *w, text);
    // The frame is drawn unscaled, with no shadow or intensity.
    if (drawMode == AboveText)
        p.drawImage(pixmapOffset, framePixmap(0));
    return true;
}
