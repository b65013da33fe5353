// Pixel operations of appearance layers, checked on exact pixel values.

#include "qxPixmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <cstdint>
#include <random>
#include <vector>

namespace pixmap_test {

namespace {

// Every source image here uses this format, and the first test checks that each result keeps it.
constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

// `word` is the raw premultiplied ARGB value, with alpha in the top byte.
QImage filled(int w, int h, uint32_t word)
{
    QImage image(w, h, kFormat);
    image.fill(word);
    return image;
}

// Reads the stored word straight from the scanline, with no conversion by QImage::pixel, so
// expectations are the exact stored bytes.
uint32_t at(const QImage& image, int x, int y) { return reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x]; }
int alphaAt(const QImage& image, int x, int y) { return int(at(image, x, y) >> 24); }

// One table row: a uniform source word, the operation to apply, and the word expected at every
// pixel.
struct PixelCase {
    const char* name;
    uint32_t source;
    std::function<qxPixmap(const QImage&)> operation;
    uint32_t expected;
};

TEST(Pixmap, OperationsGiveTheseExactPixels)
{
    const QColor red(255, 0, 0), blue(0, 0, 255);
    // Worked values: intensity 128 on 0xff in each byte gives 255 * 128 / 256 = 127.5, stored as
    // 0x7f, alpha included; intensity 512 gives 510 = 0x1fe, whose low byte 0xfe is kept; a full
    // red tint gives 0xfe for red, not 0xff.
    const PixelCase cases[] = {
        {"tint full", 0xffffffff, [&](const QImage& s) { return qxPixmap(s, red, 256); }, 0xfffe0000},
        {"tint none", 0xffffffff, [&](const QImage& s) { return qxPixmap(s, red, 0); }, 0xffffffff},
        {"tint half alpha", 0x80808080, [&](const QImage& s) { return qxPixmap(s, red, 256); }, 0x807f0000},
        {"tint transparent", 0x00ffffff, [&](const QImage& s) { return qxPixmap(s, red, 0); }, 0x00000000},
        {"intensity 128", 0xffffffff, [](const QImage& s) { return qxPixmap(s, qxPixmap::Intensity(), 128); },
         0x7f7f7f7f},
        {"intensity 256", 0x80402010, [](const QImage& s) { return qxPixmap(s, qxPixmap::Intensity(), 256); },
         0x80402010},
        {"intensity wraps", 0xffffffff, [](const QImage& s) { return qxPixmap(s, qxPixmap::Intensity(), 512); },
         0xfefefefe},
        {"hard light white", 0xffffffff, [](const QImage& s) { return qxPixmap(s, qxPixmap::HardLight(), 256); },
         0xffffffff},
        {"hard light black", 0xff000000, [](const QImage& s) { return qxPixmap(s, qxPixmap::HardLight(), 256); },
         0xff000000},
        {"hard light middle", 0xff808080, [](const QImage& s) { return qxPixmap(s, qxPixmap::HardLight(), 256); },
         0x01010101},
        {"hard light transparent", 0x00123456,
         [](const QImage& s) { return qxPixmap(s, qxPixmap::HardLight(), 256); }, 0x00123456},
        {"gradient start", 0xffffffff, [&](const QImage& s) { return qxPixmap(s, red, blue, 0.0, 256); },
         0xfffe0000},
        {"gradient transparent", 0x00ffffff, [&](const QImage& s) { return qxPixmap(s, red, blue, 0.0, 256); },
         0x00000000},
    };
    // The source is uniform, so pixel (0, 0) stands for all of it; the last check proves the
    // operation wrote into a new image.
    for (const PixelCase& c : cases) {
        const QImage source = filled(3, 2, c.source);
        const qxPixmap result = c.operation(source);
        EXPECT_EQ(result.format(), kFormat) << c.name;
        EXPECT_EQ(at(result, 0, 0), c.expected) << c.name << std::hex << " got " << at(result, 0, 0);
        EXPECT_EQ(at(source, 0, 0), c.source) << c.name << ": the source is never changed";
    }
}

// Angle 0 runs from colour A at the left to colour B at the right, 180 reverses that, 90 runs top
// to bottom, 270 bottom to top, and 45 runs corner to corner; A ends as 0xfffe0000 and B as
// 0xff0000fe.
TEST(Pixmap, GradientRunsAlongTheAngle)
{
    const QColor red(255, 0, 0), blue(0, 0, 255);
    struct Case {
        int w, h;
        double angle;
        QPoint first, last; // pixels that get colour A and colour B
    };
    const Case cases[] = {
        {2, 1, 0.0, {0, 0}, {1, 0}},
        {2, 1, 180.0, {1, 0}, {0, 0}},
        {1, 2, 90.0, {0, 0}, {0, 1}},
        {1, 2, 270.0, {0, 1}, {0, 0}},
        {5, 5, 45.0, {0, 0}, {4, 4}},
    };
    for (const Case& c : cases) {
        const qxPixmap g(filled(c.w, c.h, 0xffffffff), red, blue, c.angle, 256);
        EXPECT_EQ(at(g, c.first.x(), c.first.y()), 0xfffe0000u) << c.angle;
        EXPECT_EQ(at(g, c.last.x(), c.last.y()), 0xff0000feu) << c.angle;
    }
    // At 90 degrees the colour depends only on y: each row is uniform and neighbouring rows
    // differ.
    const qxPixmap rows(filled(4, 3, 0xffffffff), red, blue, 90.0, 256);
    for (int y = 0; y < 3; ++y)
        for (int x = 1; x < 4; ++x)
            EXPECT_EQ(at(rows, x, y), at(rows, 0, y));
    EXPECT_NE(at(rows, 0, 0), at(rows, 0, 1));
    // one pixel along the direction: colour A, no division by zero
    for (const QSize size : {QSize(1, 4), QSize(1, 1)}) {
        const qxPixmap flat(filled(size.width(), size.height(), 0xffffffff), red, blue, 0.0, 256);
        EXPECT_EQ(at(flat, 0, size.height() - 1), 0xfffe0000u);
    }
}

// With blur 0 the size stays 10x10 and intensity 128 scales every byte of white: 255 * 128 / 256
// gives 0x7f in all four.
TEST(Pixmap, ShadowWithoutBlurScalesTheAlpha)
{
    const qxPixmap s(filled(10, 10, 0xffffffff), 0, 128, QColor(255, 255, 255));
    ASSERT_EQ(s.size(), QSize(10, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(at(s, x, y), 0x7f7f7f7fu);
    const qxPixmap black(filled(4, 4, 0x80000000), -3, 256, QColor(0, 0, 0));
    EXPECT_EQ(at(black, 1, 1), 0x80000000u) << "a negative blur is none";
}

// Blur 3 grows each side by 3, so 10 + 6 = 16; the outermost ring has alpha 0, and alpha rises
// towards the centre, which is close to 255.
TEST(Pixmap, BlurredShadowGrowsAndFadesToTheEdge)
{
    const qxPixmap s(filled(10, 10, 0xffffffff), 3, 256, QColor(0, 0, 0));
    ASSERT_EQ(s.size(), QSize(16, 16));
    EXPECT_GE(alphaAt(s, 8, 8), 250);
    EXPECT_LE(alphaAt(s, 8, 8), 255);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(alphaAt(s, i, 0), 0);
        EXPECT_EQ(alphaAt(s, i, 15), 0);
        EXPECT_EQ(alphaAt(s, 0, i), 0);
        EXPECT_EQ(alphaAt(s, 15, i), 0);
    }
    EXPECT_LT(alphaAt(s, 3, 8), alphaAt(s, 5, 8)) << "rising towards the inside";
}

// The running sums against the window summed directly.
std::vector<double> directHann(const std::vector<double>& in, int n)
{
    std::vector<double> out(in.size(), 0.0);
    for (int i = 0; i < int(in.size()); ++i) {
        double sum = 0.0;
        for (int j = -(n - 1); j <= n - 1; ++j)
            if (i + j >= 0 && i + j < int(in.size()))
                sum += (1.0 + std::cos(M_PI * j / n)) * in[size_t(i + j)];
        out[size_t(i)] = sum / (2.0 * n);
    }
    return out;
}

// Reference result: the alpha plane, padded by n on each side, is blurred along rows, truncated to
// int, blurred along columns, then scaled by intensity 200 / 256 and clamped to 0..255; every
// pixel of the qxPixmap must be within 1 of it.
TEST(Pixmap, ShadowBlurEqualsTheDirectWindowSum)
{
    // A fixed seed gives the same random alphas on every run.
    std::mt19937 random(3);
    QImage source(23, 17, kFormat);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const uint32_t a = random() % 256;
            reinterpret_cast<uint32_t*>(source.scanLine(y))[x] = a << 24;
        }
    for (int blur : {1, 2, 7, 20}) {
        const int n = blur, w = source.width(), h = source.height(), rw = w + 2 * n, rh = h + 2 * n;
        const qxPixmap s(source, blur, 200, QColor(0, 0, 0));
        ASSERT_EQ(s.size(), QSize(rw, rh));
        std::vector<std::vector<int>> rows(size_t(rh), std::vector<int>(size_t(rw), 0));
        for (int y = 0; y < h; ++y) {
            std::vector<double> in(size_t(rw), 0.0);
            for (int x = 0; x < w; ++x)
                in[size_t(n + x)] = alphaAt(source, x, y);
            const auto out = directHann(in, n);
            for (int x = 0; x < rw; ++x)
                rows[size_t(n + y)][size_t(x)] = int(out[size_t(x)]);
        }
        int worst = 0;
        for (int x = 0; x < rw; ++x) {
            std::vector<double> in(static_cast<size_t>(rh));
            for (int y = 0; y < rh; ++y)
                in[size_t(y)] = rows[size_t(y)][size_t(x)];
            const auto out = directHann(in, n);
            for (int y = 0; y < rh; ++y) {
                const int expected = std::clamp(int(out[size_t(y)] * 200 / 256.0), 0, 255);
                worst = std::max(worst, std::abs(alphaAt(s, x, y) - expected));
            }
        }
        EXPECT_LE(worst, 1) << "blur " << blur;
    }
}

// With device pixel ratio 2, blur 2 grows each side by 2 * 2 = 4 pixels, giving 6 + 8 by 4 + 8,
// and the result keeps ratio 2.
TEST(Pixmap, ShadowBlurFollowsTheDevicePixelRatio)
{
    QImage source = filled(6, 4, 0xff000000);
    source.setDevicePixelRatio(2.0);
    const qxPixmap s(source, 2, 256, QColor(0, 0, 0));
    EXPECT_EQ(s.size(), QSize(6 + 8, 4 + 8));
    EXPECT_EQ(s.devicePixelRatio(), 2.0);
    const qxPixmap plain(source, 0, 256, QColor(0, 0, 0));
    EXPECT_EQ(plain.devicePixelRatio(), 1.0) << "only a blurred shadow takes the ratio";
}

// A null source with blur 3 gives a 6x6 spot, 2 * 3 on each axis, fading to 0 at its edge; with
// blur 0 a null source stays null.
TEST(Pixmap, ANullSourceGivesASoftSpot)
{
    const qxPixmap spot(QImage(), 3, 256, QColor(255, 255, 255));
    ASSERT_EQ(spot.size(), QSize(6, 6));
    EXPECT_EQ(alphaAt(spot, 0, 0), 0);
    // ramp(2) = 255 sin^2(pi/3) = 191: (191 * 191 * 256) >> 16 = 142
    EXPECT_EQ(alphaAt(spot, 2, 2), 142);
    EXPECT_EQ(alphaAt(spot, 3, 3), 142) << "symmetric from the other edge";
    EXPECT_TRUE(qxPixmap(QImage(), 0, 256, QColor()).isNull());
}

TEST(Pixmap, SectorsKeepWhatTheRaysSweep)
{
    const QPointF o(10, 10);
    // Counts the pixels still non-zero after clearing everything outside the sector at o that runs
    // from ray a to ray b, on a 21x21 opaque image centred on (10, 10).
    auto kept = [&](QPointF a, QPointF b) {
        qxPixmap image(filled(21, 21, 0xffffffff));
        image.clearOutsideSector(o, a, b);
        int count = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x)
                count += at(image, x, y) != 0;
        return count;
    };
    // The y axis grows downwards, so `down` lies 90 degrees clockwise from `right` on screen.
    const QPointF right(20, 10), down(10, 20), left(0, 10), up(10, 0);
    EXPECT_EQ(kept(right, QPointF(15, 10)), 0) << "Q on ray A";
    // Q opposite P: the lower half plane, both rays included (11 rows of 21)
    EXPECT_EQ(kept(right, left), 11 * 21);
    // 0 to 270 degrees: three quarters; the upper right quadrant's inside goes
    EXPECT_EQ(kept(right, up), 21 * 21 - 10 * 10);
    // 0 to 90 degrees: the lower right quadrant
    EXPECT_EQ(kept(right, down), 11 * 11);
    // Point checks for the right-to-down case: inside the lower right quadrant is kept; the lower
    // left and upper right are cleared.
    qxPixmap image(filled(21, 21, 0xffffffff));
    image.clearOutsideSector(o, right, down);
    EXPECT_NE(at(image, 15, 15), 0u);
    EXPECT_EQ(at(image, 5, 15), 0u);
    EXPECT_EQ(at(image, 15, 5), 0u);
    // pixels already transparent stay as they are
    qxPixmap odd(filled(3, 3, 0x00ff00ff));
    odd.clearOutsideSector(QPointF(1, 1), QPointF(2, 1), QPointF(1, 2));
    EXPECT_EQ(at(odd, 0, 0), 0x00ff00ffu);
}

// A missing file loads as null. cachedImage stores nothing for a missing frame when its second
// argument is false, but stores a null entry when it is true; two lookups of one entry share a
// single pixel buffer.
TEST(Pixmap, LoadingAndTheCache)
{
    EXPECT_TRUE(qxPixmap(QStringLiteral("no/such/image.png")).isNull());
    imageCache().clear();
    EXPECT_TRUE(cachedImage("no/such/frame.png", false).isNull());
    EXPECT_EQ(imageCache().count("no/such/frame.png"), 0u);
    EXPECT_TRUE(cachedImage("no/such/prerendered.png", true).isNull());
    EXPECT_EQ(imageCache().count("no/such/prerendered.png"), 1u);
    imageCache()["shared"] = qxPixmap(filled(2, 2, 0xff102030));
    const qxPixmap a = cachedImage("shared", false), b = cachedImage("shared", false);
    EXPECT_EQ(a.constBits(), b.constBits()) << "cached images share their pixels";
    imageCache().clear();
}

// Sizes run 0 to 8, where a zero side gives a null source, blur -2 to 9, intensity -100 to 499 and
// angle -360 to 359; only the shadow width is checked, equal to the source width (0 when null)
// plus 2 * max(blur, 0). Every other call just has to run without reading outside its image.
TEST(Pixmap, RandomSizesAndValuesNeverReadOutside)
{
    std::mt19937 random(11);
    for (int n = 0; n < 200; ++n) {
        const int w = int(random() % 9), h = int(random() % 9);
        QImage source = w && h ? filled(w, h, random()) : QImage();
        const int blur = int(random() % 12) - 2;
        const int intensity = int(random() % 600) - 100;
        const QColor c(int(random() % 256), int(random() % 256), int(random() % 256));
        qxPixmap(source, c, intensity);
        qxPixmap(source, c, QColor(Qt::white), double(random() % 720) - 360.0, intensity);
        qxPixmap(source, qxPixmap::Intensity(), intensity);
        qxPixmap(source, qxPixmap::HardLight(), intensity);
        const qxPixmap s(source, blur, intensity, c);
        const int grow = 2 * std::max(blur, 0);
        EXPECT_EQ(s.width(), (source.isNull() ? 0 : w) + grow);
        qxPixmap copy(source);
        copy.clearOutsideSector(QPointF(random() % 10, random() % 10), QPointF(random() % 10, random() % 10),
                                QPointF(random() % 10, random() % 10));
    }
}

} // namespace

} // namespace pixmap_test
