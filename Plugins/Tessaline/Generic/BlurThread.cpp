/*
 * Turns a picture into a muted background: makeBlurredBackground desaturates it, averages each
 * pixel over a 5 x 5 weighted window, then may darken it in a shape chosen by one random draw.
 * BlurThread runs that on its own thread over a copy of its image and emits the result. It counts
 * live thread objects in a shared atomic until each deletes itself.
 */
#include "BlurThread.h"

#include <QColor>
#include <QTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kRadius = 2;
constexpr float kSaturationScale = 0.2f;

using Kernel = std::array<std::array<float, 2 * kRadius + 1>, 2 * kRadius + 1>;

const Kernel& kernel()
{
    // Built once: the weight is sqrt(1 - d / sqrt(8)) at distance d from the centre, so 1 at the
    // centre, about 0.80 one step across and 0.54 two steps across.
    static const Kernel k = [] {
        Kernel w{};
        for (int i = -kRadius; i <= kRadius; ++i)
            for (int j = -kRadius; j <= kRadius; ++j)
                w[size_t(i + kRadius)][size_t(j + kRadius)] =
                    std::sqrt(1.0f - std::sqrt(float(i * i + j * j)) * 0.35355338f);
        return w;
    }();
    return k;
}

uint8_t toByte(float v)
{
    // Rounds to nearest, then clamps to 0..255.
    const float r = std::nearbyint(v);
    return uint8_t(std::clamp(r, 0.0f, 255.0f));
}

QRgb desaturated(QRgb word)
{
    QColor c = QColor::fromRgba(word);
    qreal h, s, v, a;
    c.getHsvF(&h, &s, &v, &a);
    // Only saturation changes, to a fifth; hue, value and alpha stay.
    c.setHsvF(h, s * qreal(kSaturationScale), v, a);
    return c.rgba();
}

// 32-bit pictures word by word; others through their pixel conversion.
void desaturate(QImage& image)
{
    const bool words = image.depth() == 32;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb word = words ? row[x] : image.pixel(x, y);
            // Words with alpha 0 are left as they are.
            if (word <= 0x00FFFFFFu)
                continue;
            if (words)
                row[x] = desaturated(word);
            else
                image.setPixel(x, y, desaturated(word));
        }
    }
}

// Black of opacity a over one pixel, source-over.
QRgb blackOver(QRgb px, float a)
{
    // Black over the pixel: out alpha is a + alpha(1 - a), and colour channels are scaled by
    // alpha(1 - a) / out. Half-opaque black over an opaque pixel keeps alpha 255 and halves the
    // channels.
    const float alpha = float(qAlpha(px)) / 255.0f;
    const float out = a + alpha * (1.0f - a);
    if (out <= 0.0f)
        return px;
    const float keep = alpha * (1.0f - a) / out;
    auto channel = [&](int c) { return int(std::nearbyint(float(c) * keep)); };
    return qRgba(channel(qRed(px)), channel(qGreen(px)), channel(qBlue(px)), int(std::nearbyint(out * 255.0f)));
}

// r % 6 == 0: opaque black at two opposite corners, clear along the other
// diagonal; 1: a vignette, clear in the centre, opaque at the height's
// distance. Computed here rather than with a painter, so that no paint
// engine state of this thread outlives it.
void darken(QImage& image, int r)
{
    // Only draws with r % 6 of 0 or 1 change the picture.
    if (r % 6 > 1)
        return;
    const float w = float(image.width());
    const float h = float(image.height());
    const float length2 = w * w + h * h;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            float a;
            if (r % 6 == 0) {
                // t is the pixel centre's projection onto the diagonal, 0 at the top left and 1 at
                // the bottom right, so a is 1 at those corners and 0 where t is 0.5.
                const float t = (px * w + py * h) / length2;
                a = t < 0.5f ? 1.0f - 2.0f * t : 2.0f * t - 1.0f;
            } else {
                // Distance from the centre over the height: 0 in the middle, 1 at a distance of h.
                a = std::hypot(px - w * 0.5f, py - h * 0.5f) / h;
            }
            a = std::clamp(a, 0.0f, 1.0f);
            if (a > 0.0f)
                image.setPixel(x, y, blackOver(image.pixel(x, y), a));
        }
    }
}

} // namespace

void blurImage(QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    // The total bytes over height and width must come to 4, else nothing is done.
    if (image.isNull() || w <= 0 || h <= 0 || image.sizeInBytes() / h / w != 4)
        return;
    const Kernel& k = kernel();
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        // The window is clipped at the edges and the sum divided by the weights actually used, so
        // edge pixels are not darkened by missing neighbours.
        const int top = y < kRadius ? -y : -kRadius;
        const int bottom = y + kRadius >= h - 1 ? h - 1 - y : kRadius;
        uint8_t* dst = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int left = x < kRadius ? -x : -kRadius;
            const int right = x + kRadius >= w - 1 ? w - 1 - x : kRadius;
            std::array<float, 4> sum{};
            float weights = 0.0f;
            for (int i = top; i <= bottom; ++i) {
                const uint8_t* src = image.constScanLine(y + i);
                for (int j = left; j <= right; ++j) {
                    const float wt = k[size_t(i + kRadius)][size_t(j + kRadius)];
                    const uint8_t* px = src + 4 * (x + j);
                    for (int c = 0; c < 4; ++c)
                        sum[size_t(c)] += float(px[c]) * wt;
                    weights += wt;
                }
            }
            for (int c = 0; c < 4; ++c)
                dst[4 * x + c] = toByte(sum[size_t(c)] / weights);
        }
    }
    image = out;
}

QImage makeBlurredBackground(QImage image, zel::Random15& rng)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return image;
    desaturate(image);
    blurImage(image);
    // One draw of rng picks the darkening.
    darken(image, rng.next());
    return image;
}

BlurThread::BlurThread(QImage picture)
    : image(std::move(picture)), seed(uint32_t(QTime::currentTime().msecsSinceStartOfDay()))
{
    // Counted up here and down in the destructor; deleteLater on finished ends the object's life
    // after run.
    live.fetch_add(1, std::memory_order_acq_rel);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

BlurThread::~BlurThread() { live.fetch_sub(1, std::memory_order_acq_rel); }

void BlurThread::run()
{
    zel::Random15 rng(seed);
    // Works on a copy, so image is not changed by the thread.
    Q_EMIT imageGenerated(makeBlurredBackground(image.copy(), rng));
}
