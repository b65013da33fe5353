#include "BlurThread.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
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
    const float r = std::nearbyint(v);
    return uint8_t(std::clamp(r, 0.0f, 255.0f));
}

QRgb desaturated(QRgb word)
{
    QColor c = QColor::fromRgba(word);
    qreal h, s, v, a;
    c.getHsvF(&h, &s, &v, &a);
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
            if (word <= 0x00FFFFFFu)
                continue;
            if (words)
                row[x] = desaturated(word);
            else
                image.setPixel(x, y, desaturated(word));
        }
    }
}

void darken(QImage& image, int r)
{
    const int w = image.width();
    const int h = image.height();
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (r % 6 == 0) {
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0.0, QColor::fromRgba(0xFF000000u));
        g.setColorAt(0.5, QColor::fromRgba(0x00000000u));
        g.setColorAt(1.0, QColor::fromRgba(0xFF000000u));
        p.fillRect(image.rect(), g);
    } else if (r % 6 == 1) {
        QRadialGradient g(w * 0.5, h * 0.5, h);
        g.setColorAt(0.0, QColor::fromRgba(0x00000000u));
        g.setColorAt(1.0, QColor::fromRgba(0xFF000000u));
        p.fillRect(image.rect(), g);
    }
}

} // namespace

void blurImage(QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    if (image.isNull() || w <= 0 || h <= 0 || image.sizeInBytes() / h / w != 4)
        return;
    const Kernel& k = kernel();
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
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
    darken(image, rng.next());
    return image;
}

BlurThread::BlurThread(QImage picture)
    : image(std::move(picture)), seed(uint32_t(QTime::currentTime().msecsSinceStartOfDay()))
{
    live.fetch_add(1, std::memory_order_acq_rel);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

BlurThread::~BlurThread() { live.fetch_sub(1, std::memory_order_acq_rel); }

void BlurThread::run()
{
    zel::Random15 rng(seed);
    emit imageGenerated(makeBlurredBackground(image.copy(), rng));
}
