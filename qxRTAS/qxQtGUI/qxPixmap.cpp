/*
 * Implements qxPixmap's image operations as per-pixel passes over 32-bit premultiplied words, plus
 * a cache of images by name. The tint, gradient, Intensity and HardLight constructors start from
 * workCopy and rewrite every word through forEachPixel. The blur is separable: hannLine runs along
 * each padded row into an 8-bit buffer, then along each column. fillSpot stands in when there is
 * no source, and cachedImage loads by name only on a miss in imageCache.
 */
#include "qxPixmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {
constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;
constexpr double kPi = 3.14159265358979323846;

// A detached format-6 copy of source to work on.
QImage workCopy(const QImage& source)
{
    // copy() detaches even when the format already matches, so the per-pixel writes never reach
    // pixels shared with source.
    QImage image = source.format() == kFormat ? source.copy() : source.convertToFormat(kFormat);
    return image;
}

// Calls f(word) for every pixel of a format-6 image.
template <typename F>
void forEachPixel(QImage& image, F&& f)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            f(row[x], x, y);
    }
}

uint32_t channel(uint32_t p, int shift) { return (p >> shift) & 0xffu; }

int clampByte(long long v) { return int(std::clamp<long long>(v, 0, 255)); }

// One premultiplied word of colour at alpha a.
uint32_t shadowPixel(const QColor& colour, int a)
{
    const uint32_t alpha = uint32_t(a);
    // k * 65536 / 255 rescales a byte to 0..65536, so the product shifted by 16 is about k * alpha
    // / 255: k = 255 at alpha 128 gives 128.
    auto c = [&](int k) { return ((alpha * uint32_t(k * 65536 / 255)) >> 16) & 0xffu; };
    return alpha << 24 | c(colour.red()) << 16 | c(colour.green()) << 8 | c(colour.blue());
}

// out(i) = sum over j in -(n-1)..n-1 of (1 + cos(pi j / n)) in(i + j), over
// 2n, with samples outside 0..length-1 as 0. A running sum and a rotating
// complex accumulator keep the cost per sample constant.
void hannLine(const double* in, int length, int n, double* out)
{
    const double c = std::cos(kPi / n);
    const double s = std::sin(kPi / n);
    double sum = 0.0, re = 0.0, im = 0.0;
    // For i = 0 the window holds samples 0..n-1 at offsets j = m, and negative offsets fall
    // outside and count as 0. With n = 1 only j = 0 remains, with weight 2 over 2, so out equals
    // in.
    for (int m = 0; m <= n - 1 && m < length; ++m) {
        sum += in[m];
        re += std::cos(kPi * m / n) * in[m];
        im += std::sin(kPi * m / n) * in[m];
    }
    for (int i = 0; i < length; ++i) {
        out[i] = (sum + re) / (2.0 * n);
        const int leaving = i - (n - 1); // weight exp(-i pi (n-1)/n) = -c - i s
        if (leaving >= 0) {
            sum -= in[leaving];
            re += c * in[leaving];
            im += s * in[leaving];
        }
        const int entering = i + n; // weight exp(i pi) = -1
        if (entering < length) {
            sum += in[entering];
            re -= in[entering];
        }
        const double r = re * c + im * s; // one step along: times exp(-i pi / n)
        im = im * c - re * s;
        re = r;
    }
}

// The soft spot of a null source: corners and edge bands of a sin^2 ramp.
void fillSpot(QImage& r, int n, int intensity, const QColor& colour)
{
    std::vector<long long> ramp(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        // The ramp rises from 0 at the outer edge to just under 1 at k = n - 1. With n = 0 the
        // ramp is empty and band returns -1 everywhere, so the whole image gets intensity.
        const double s = std::sin(kPi * k / (2.0 * n));
        ramp[size_t(k)] = (long long)(255.0 * s * s);
    }
    const int w = r.width(), h = r.height();
    forEachPixel(r, [&](uint32_t& p, int x, int y) {
        // distance from the outer edge within a band, or -1 in the middle
        auto band = [n](int v, int size) { return v < n ? v : (v >= size - n ? size - 1 - v : -1); };
        const int kx = band(x, w), ky = band(y, h);
        long long a;
        if (kx >= 0 && ky >= 0)
            a = (ramp[size_t(kx)] * ramp[size_t(ky)] * intensity) >> 16;
        else if (kx >= 0 || ky >= 0)
            a = (ramp[size_t(std::max(kx, ky))] * intensity) >> 8;
        else
            a = intensity;
        p = shadowPixel(colour, clampByte(a));
    });
}
} // namespace

qxPixmap::qxPixmap(const QString& name) : QImage(QStringLiteral(":/") + name)
{
    // A null load stays null; a loaded image in another format is converted once here.
    if (!isNull() && format() != kFormat)
        QImage::operator=(convertToFormat(kFormat));
}

qxPixmap::qxPixmap(const QImage& source, const QColor& colour, int intensity) : QImage(workCopy(source))
{
    const uint32_t a = uint32_t(intensity);
    // keep = (256 - intensity) * 256, so channel * keep >> 16 leaves channel * (256 - intensity) /
    // 256. Intensity 0 keeps the pixel as it was, and 256 replaces it with colour * alpha / 256.
    const uint32_t keep = uint32_t(256 - intensity) * 256u;
    const uint32_t k[3] = {uint32_t(colour.red()), uint32_t(colour.green()), uint32_t(colour.blue())};
    forEachPixel(*this, [&](uint32_t& p, int, int) {
        const uint32_t alpha = p >> 24;
        if (alpha == 0) {
            p = 0;
            return;
        }
        uint32_t out = alpha << 24;
        for (int i = 0; i < 3; ++i) {
            const int shift = 16 - 8 * i;
            out |= (((channel(p, shift) * keep + a * k[i] * alpha) >> 16) & 0xffu) << shift;
        }
        p = out;
    });
}

qxPixmap::qxPixmap(const QImage& source, const QColor& colourA, const QColor& colourB, double angleDegrees,
                   int intensity)
    : QImage(workCopy(source))
{
    const int w = width(), h = height();
    if (w < 1 || h < 1)
        return;
    double sn = std::sin(angleDegrees * 0.017453292519943295);
    double cs = std::cos(angleDegrees * 0.017453292519943295);
    // Snapping residues such as cos 90° ≈ 6e-17 to 0 stops the sign tests below from acting on
    // rounding.
    if (std::fabs(sn) < 1e-5)
        sn = 0.0;
    if (std::fabs(cs) < 1e-5)
        cs = 0.0;
    // span is the image's extent along the direction, so g runs from 0 to 1. At 0 degrees with
    // width 11, span is 10 and g = x / 10; at 180 degrees dx = -0.1 and t0 = 1, so g = 1 - x / 10.
    const double span = std::fabs(cs) * (w - 1) + std::fabs(sn) * (h - 1);
    // Nothing to run across (one pixel along the direction): colour A.
    const double d = span > 0.0 ? 1.0 / span : 0.0;
    const double dx = d * cs, dy = d * sn;
    double t0 = 0.0;
    if (cs < 0.0)
        t0 -= (w - 1) * dx;
    if (sn < 0.0)
        t0 -= (h - 1) * dy;
    const double a = intensity;
    const double k1[3] = {colourA.red() * a, colourA.green() * a, colourA.blue() * a};
    const double k2[3] = {colourB.red() * a, colourB.green() * a, colourB.blue() * a};
    const uint32_t keep = uint32_t(256 - intensity) * 256u;
    forEachPixel(*this, [&](uint32_t& p, int x, int y) {
        const uint32_t alpha = p >> 24;
        if (alpha == 0) {
            p = 0;
            return;
        }
        const double g = x * dx + y * dy + t0;
        uint32_t out = alpha << 24;
        for (int i = 0; i < 3; ++i) {
            const int shift = 16 - 8 * i;
            const auto v = uint32_t(int64_t((k2[i] - k1[i]) * g + k1[i]));
            out |= (((channel(p, shift) * keep + v * alpha) >> 16) & 0xffu) << shift;
        }
        p = out;
    });
}

qxPixmap::qxPixmap(const QImage& source, Intensity, int intensity) : QImage(workCopy(source))
{
    const uint32_t a = uint32_t(intensity);
    forEachPixel(*this, [&](uint32_t& p, int, int) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= (((a * channel(p, shift)) >> 8) & 0xffu) << shift;
        p = out;
    });
}

qxPixmap::qxPixmap(const QImage& source, HardLight, int intensity) : QImage(workCopy(source))
{
    forEachPixel(*this, [&](uint32_t& p, int, int) {
        const int alpha = int(p >> 24);
        if (alpha == 0)
            return;
        // f is the grey weighted 11, 16, 5 (sum 32) and e = alpha * 16 is half of f's ceiling, so
        // the sign of f - e tells brighter from darker than half alpha. White at alpha 255 with
        // intensity 256 gives m = 1044480 and h = 255.
        const int e = alpha * 16;
        const int f = int(channel(p, 16)) * 11 + int(channel(p, 8)) * 16 + int(channel(p, 0)) * 5;
        const long long m = (long long)intensity * std::abs(f - e);
        const uint32_t h = m > 0xFFFFF ? 255u : (m < 0 ? 0u : uint32_t(m >> 12));
        const uint32_t l = e < f ? h : 0u;
        p = h << 24 | l << 16 | l << 8 | l;
    });
}

qxPixmap::qxPixmap(const QImage& source, int blur, int intensity, const QColor& colour)
{
    int n = int(blur * source.devicePixelRatio());
    if (n < 1)
        n = 0;
    const int w = source.width(), h = source.height();
    QImage r(w + 2 * n, h + 2 * n, kFormat);
    // A null source with n = 0 makes r 0 x 0 and therefore null, so the constructor returns null
    // here before reaching fillSpot.
    if (r.isNull()) {
        QImage::operator=(r);
        return;
    }
    if (source.isNull()) {
        fillSpot(r, n, intensity, colour);
        QImage::operator=(r);
        return;
    }
    const QImage s = source.format() == kFormat ? source : source.convertToFormat(kFormat);
    auto sourceAlpha = [&s](int x, int y) { return int(reinterpret_cast<const uint32_t*>(s.constScanLine(y))[x] >> 24); };
    if (n == 0) {
        forEachPixel(r, [&](uint32_t& p, int x, int y) {
            p = shadowPixel(colour, clampByte((long long)(sourceAlpha(x, y) * intensity) >> 8));
        });
        QImage::operator=(r);
        return;
    }

    const int rw = w + 2 * n, rh = h + 2 * n;
    // The row pass fills only the h source rows; the n padding rows above and below stay 0, which
    // is also their blurred value.
    std::vector<uint8_t> rows(size_t(rw) * size_t(rh), 0); // the row pass, 8 bits
    std::vector<double> in(size_t(std::max(rw, rh))), out(in.size());
    for (int y = 0; y < h; ++y) {
        std::fill(in.begin(), in.end(), 0.0);
        for (int x = 0; x < w; ++x)
            in[size_t(n + x)] = sourceAlpha(x, y);
        hannLine(in.data(), rw, n, out.data());
        for (int x = 0; x < rw; ++x)
            rows[size_t(n + y) * size_t(rw) + size_t(x)] = uint8_t(std::clamp(int(out[size_t(x)]), 0, 255));
    }
    for (int x = 0; x < rw; ++x) {
        for (int y = 0; y < rh; ++y)
            in[size_t(y)] = rows[size_t(y) * size_t(rw) + size_t(x)];
        hannLine(in.data(), rh, n, out.data());
        for (int y = 0; y < rh; ++y) {
            const long long a = (long long)(out[size_t(y)] * intensity / 256.0);
            reinterpret_cast<uint32_t*>(r.scanLine(y))[x] = shadowPixel(colour, clampByte(a));
        }
    }
    r.setDevicePixelRatio(source.devicePixelRatio());
    QImage::operator=(r);
}

void qxPixmap::clearOutsideSector(const QPointF& centre, const QPointF& a, const QPointF& b)
{
    // side is the signed distance from the ray's line, positive clockwise of it on a y-down
    // screen, and along is the distance along the ray. A ray that points to its own origin has
    // side 0 and along equal to the plain distance.
    struct Ray {
        QPointF o, u;
        bool degenerate;
        Ray(const QPointF& o, const QPointF& t) : o(o)
        {
            const QPointF d = t - o;
            const double length = std::hypot(d.x(), d.y());
            degenerate = !(length > 0.0);
            u = degenerate ? QPointF() : d / length;
        }
        double side(const QPointF& x) const
        {
            return degenerate ? 0.0 : (x.y() - o.y()) * u.x() - (x.x() - o.x()) * u.y();
        }
        double along(const QPointF& x) const
        {
            return degenerate ? std::hypot(x.x() - o.x(), x.y() - o.y())
                              : (x.y() - o.y()) * u.y() + (x.x() - o.x()) * u.x();
        }
    };
    const Ray rayA(centre, a), rayB(centre, b);
    const double u = rayA.side(b), t = rayA.along(b);
    // u is a perpendicular distance, so this tests whether b lies within 1e-4 pixel of ray A's
    // line and in front of centre.
    if (t >= 0.0 && std::fabs(u) < 1e-4) {
        fill(0u);
        return;
    }
    forEachPixel(*this, [&](uint32_t& p, int x, int y) {
        if ((p >> 24) == 0)
            return;
        const QPointF X(x, y);
        const double sA = rayA.side(X), dA = rayA.along(X), sB = rayB.side(X), dB = rayB.along(X);
        bool keep;
        // Worked case: with A pointing right and B pointing straight down, u > 0. A lower-right
        // pixel has sA > 0 and sB < 0 and stays; an upper-right pixel has sA < 0 and is cleared.
        if (dA < 0.0)
            keep = dB >= 0.0 ? sB <= 0.0 : u < 0.0;
        else if (dB < 0.0)
            keep = sA >= 0.0;
        else if (t < 0.0 || u >= 0.0)
            keep = sA >= 0.0 && sB <= 0.0;
        else
            keep = sA >= 0.0 || sB <= 0.0;
        if (!keep)
            p = 0;
    });
}

ImageCache& imageCache()
{
    static ImageCache cache;
    return cache;
}

qxPixmap cachedImage(const QString& name, bool cacheFailures)
{
    ImageCache& cache = imageCache();
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    qxPixmap image(name);
    // Without cacheFailures a failed load is not stored, so the next call tries to load the image
    // again.
    if (cacheFailures || (image.width() > 0 && image.height() > 0))
        cache[name] = image;
    return image;
}
