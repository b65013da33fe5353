// How a layer sizes, colours, places and draws its image, and its text image.

#include "LayerFixtures.h"
#include "QtApplication.h"
#include "RenderData.h"

#include <QFontDatabase>
#include <QPainter>

#include <gtest/gtest.h>

#include <random>

namespace layers_test {

using namespace toolkittest;

namespace {

// Tests RenderData's image pipeline on its own. sizedPixmap cuts a source into fixed borders and
// repeating bands set by the bump margins, then applies clip mode, shrink, stretch and colour tint
// or gradient. drawLayer places the result by alignment with shadow, intensity and draw mode, and
// renderTextImage and renderWithText build text images. Sources from coordinateImage let sourceOf
// name the source pixel behind each output pixel, so expectations are lists of source rows or
// columns built with rowsOf, range and join. A seeded random sweep at the end sends out-of-range
// settings through every path.
class Layers : public ::testing::Test {
protected:
    QApplication& app = application(); // before any widget
    // Source rows (or columns) each target row (column) came from; -1 transparent.
    static std::vector<int> rowsOf(const QImage& image, int x = 0)
    {
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y)
            rows.push_back(qAlpha(image.pixel(x, y)) ? sourceOf(image, x, y).y() : -1);
        return rows;
    }
    static std::vector<int> range(int from, int to)
    {
        // Both ends are included, so range(0, 39) has 40 entries.
        std::vector<int> v;
        for (int i = from; i <= to; ++i)
            v.push_back(i);
        return v;
    }
    static std::vector<int> join(std::vector<int> a, const std::vector<int>& b)
    {
        // a is taken by value, so the caller's vector stays unchanged.
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

TEST_F(Layers, AHorizontalBandRepeatsBetweenFixedBorders)
{
    RenderData r;
    r.bumpLeft = 10;
    r.bumpRight = 10;
    const QImage src = coordinateImage(30, 20);
    // With no top or bottom margin the rect has zero height, its bottom at -1 above top 0.
    EXPECT_EQ(r.bumpRect(src), QRect(QPoint(10, 0), QPoint(19, -1)));
    const qxPixmap sized = r.sizedPixmap(src, 100, 40);
    // No vertical band exists, so the height stays at the source's 20 rather than the requested
    // 40.
    ASSERT_EQ(sized.size(), QSize(100, 20));
    for (int x = 0; x < 100; ++x) {
        // x 50 maps to 10 + 40 % 10 = 10, and x 89 to 99 copy source columns 19 to 29: the last
        // band column, then the right border.
        const int expected = x < 10 ? x : (x < 89 ? 10 + (x - 10) % 10 : 19 + (x - 89));
        ASSERT_EQ(sourceOf(sized, x, 5), QPoint(expected, 5)) << x;
    }
    r.bumpShrink = QSize(-1, -1);
    // A negative shrink grows the target: width 100 - (-1) = 101.
    EXPECT_EQ(r.sizedPixmap(src, 100, 40).size(), QSize(101, 20));
    r.bumpShrink = QSize(100, 0);
    EXPECT_TRUE(r.sizedPixmap(src, 100, 40).isNull()) << "nothing left after shrinking";
}

TEST_F(Layers, AShortTargetFollowsTheClipMode)
{
    const QImage src = coordinateImage(4, 100);
    struct Case {
        int mode;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {0, join(range(0, 39), range(59, 78))},
        {1, join(range(0, 29), range(70, 99))},
        {2, join(range(21, 39), range(59, 99))},
        {5, std::vector<int>(60, -1)},
    };
    for (const Case& c : cases) {
        RenderData r;
        r.bumpTop = 40;
        r.bumpBottom = 40;
        r.bumpClipMode = c.mode;
        EXPECT_EQ(r.bumpRect(src).top(), 40);
        EXPECT_EQ(r.bumpRect(src).bottom(), 59);
        const qxPixmap sized = r.sizedPixmap(src, 4, 60);
        ASSERT_EQ(sized.size(), QSize(4, 60));
        EXPECT_EQ(rowsOf(sized), c.rows) << "mode " << c.mode;
    }
    // A tall enough target tiles the band in every mode but the stretch.
    for (int mode : {0, 5}) {
        RenderData r;
        r.bumpTop = 40;
        r.bumpBottom = 40;
        r.bumpClipMode = mode;
        const qxPixmap sized = r.sizedPixmap(src, 4, 130);
        // 130 rows are 40 border rows, band rows 40 to 59 twice, 9 more band rows, then the 41
        // rows from 59 to 99.
        EXPECT_EQ(rowsOf(sized), join(join(join(range(0, 39), range(40, 59)), join(range(40, 59), range(40, 48))),
                                      range(59, 99)))
            << "mode " << mode;
    }
}

TEST_F(Layers, BothBandsKeepTheCorners)
{
    RenderData r;
    r.bumpLeft = r.bumpTop = r.bumpRight = r.bumpBottom = 2;
    const QImage src = coordinateImage(6, 6);
    const qxPixmap sized = r.sizedPixmap(src, 9, 8);
    ASSERT_EQ(sized.size(), QSize(9, 8));
    EXPECT_EQ(sourceOf(sized, 0, 0), QPoint(0, 0));
    EXPECT_EQ(sourceOf(sized, 8, 7), QPoint(5, 5));
    EXPECT_EQ(sourceOf(sized, 8, 0), QPoint(5, 0));
    EXPECT_EQ(sourceOf(sized, 0, 7), QPoint(0, 5));
    // The band holds columns 2 and 3; target x 2 and 3 copy them, and x 4 starts over at 2.
    EXPECT_EQ(sourceOf(sized, 4, 4), QPoint(2, 2)) << "the band repeats from its start";
}

TEST_F(Layers, StretchModeScalesTheWholeImage)
{
    RenderData r;
    r.bumpLeft = r.bumpTop = r.bumpRight = r.bumpBottom = 0;
    r.bumpClipMode = 3;
    QImage src(2, 2, QImage::Format_ARGB32_Premultiplied);
    src.fill(0xff0000ffu);
    const qxPixmap sized = r.sizedPixmap(src, 20, 10);
    ASSERT_EQ(sized.size(), QSize(20, 10));
    // A solid source shows that every corner and the centre are covered after scaling.
    for (QPoint p : {QPoint(0, 0), QPoint(19, 9), QPoint(10, 5)})
        EXPECT_EQ(sized.pixel(p), 0xff0000ffu);
}

TEST_F(Layers, AlignmentOffsets)
{
    struct Case {
        QSize inner, outer;
        int alignment;
        QPoint offset;
    };
    // Alignments 0 to 8 form a 3-by-3 grid, column by alignment % 3 and row by alignment / 3;
    // centring gives (15 - 10) / 2 = 2. Alignment 9 acts like 0, and a larger inner size gives
    // negative offsets, (15 - 20) / 2 = -2.
    const Case cases[] = {
        {{10, 10}, {15, 15}, 0, {0, 0}},  {{10, 10}, {15, 15}, 1, {2, 0}},   {{10, 10}, {15, 15}, 2, {5, 0}},
        {{10, 10}, {15, 15}, 3, {0, 2}},  {{10, 10}, {15, 15}, 4, {2, 2}},   {{10, 10}, {15, 15}, 5, {5, 2}},
        {{10, 10}, {15, 15}, 6, {0, 5}},  {{10, 10}, {15, 15}, 7, {2, 5}},   {{10, 10}, {15, 15}, 8, {5, 5}},
        {{10, 10}, {15, 15}, 9, {0, 0}},  {{20, 10}, {15, 15}, 4, {-2, 2}},  {{20, 21}, {15, 15}, 8, {-5, -6}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alignmentOffset(c.inner, c.outer, c.alignment), c.offset) << c.alignment;
    EXPECT_EQ(textAlignmentFlags(4), Qt::AlignVCenter | Qt::AlignHCenter);
    EXPECT_EQ(textAlignmentFlags(12), Qt::Alignment(Qt::AlignJustify));
}

TEST_F(Layers, ColourKeysTintOrRunTheGradient)
{
    QImage src(4, 1, QImage::Format_ARGB32_Premultiplied);
    src.fill(0xffffffffu);
    RenderData r;
    EXPECT_EQ(r.sizedPixmap(src, 4, 1).pixel(0, 0), 0xffffffffu) << "no colouring by default";
    r.colorIntensity = 256;
    r.colorTL = r.colorBR = QColor(255, 0, 0);
    const qxPixmap tinted = r.sizedPixmap(src, 4, 1);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(tinted.pixel(x, 0), 0xfffe0000u);
    r.colorBR = QColor(0, 0, 255);
    r.gradientAngle = 180;
    const qxPixmap gradient = r.sizedPixmap(src, 4, 1);
    // The tint gives 254, not 255, in its channel, and the same holds at both ends of the
    // gradient.
    EXPECT_EQ(gradient.pixel(3, 0), 0xfffe0000u) << "180 degrees runs right to left";
    EXPECT_EQ(gradient.pixel(0, 0), 0xff0000feu);
}

qxPixmap drawn(RenderData& r, const QImage& image, QSize area = QSize(30, 30))
{
    QImage out(area, QImage::Format_ARGB32_Premultiplied);
    out.fill(0u);
    QPainter p(&out);
    // The image is drawn at the layer's own pixmapOffset.
    r.drawLayer(p, qxPixmap(image), r.pixmapOffset);
    // Painting is ended before the image is copied into the result.
    p.end();
    return qxPixmap(out);
}

TEST_F(Layers, DrawingWithShadowIntensityAndHardLight)
{
    LayerOwner owner(QSize(30, 30));
    QImage src(10, 10, QImage::Format_ARGB32_Premultiplied);
    src.fill(0xffc0c0c0u);
    RenderData r(&owner);
    // (30 - 10) / 2 = 10 on both axes.
    r.pixmapAlignment = 4; // centred: at (10, 10)
    const qxPixmap plain = drawn(r, src);
    EXPECT_EQ(plain.pixel(10, 10), 0xffc0c0c0u);
    EXPECT_EQ(plain.pixel(9, 9), 0u);

    r.shadowBlur = 4;
    r.shadowOffset = QPoint(3, 3);
    EXPECT_EQ(drawn(r, src), plain) << "intensity 0 draws no shadow";
    r.shadowIntensity = 256;
    // The image ends at 19, so alpha at (22, 22) can only come from the shadow.
    EXPECT_NE(qAlpha(drawn(r, src).pixel(22, 22)), 0) << "the shadow reaches beyond the image";

    RenderData hard(&owner), subtract(&owner);
    hard.drawMode = Hardlight;
    subtract.drawMode = Subtract;
    // Hardlight and Subtract draw the same pixels here; neither has a shadow.
    EXPECT_EQ(drawn(hard, src), drawn(subtract, src));
    EXPECT_NE(drawn(hard, src), drawn(r, src));

    RenderData strong(&owner);
    strong.drawIntensity = 300;
    EXPECT_EQ(drawn(strong, src).pixel(0, 0), 0xffc0c0c0u) << "above 256 the image is unchanged";
    strong.drawIntensity = 128;
    // Intensity 128 halves alpha and the premultiplied channels, 0xc0 becoming 0x60.
    EXPECT_EQ(drawn(strong, src).pixel(0, 0), 0x7f606060u);
    strong.drawIntensity = 0;
    EXPECT_EQ(drawn(strong, src).pixel(0, 0), 0u);
}

TEST_F(Layers, TextImagesComeFromWhiteOnBlackLuminance)
{
    QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    const QColor colour(200, 100, 50);
    QImage text(60, 20, QImage::Format_ARGB32_Premultiplied);
    renderTextImage(4, text, "Hi 42", QRect(0, 0, 60, 20), font, colour);

    QImage reference(60, 20, QImage::Format_ARGB32_Premultiplied);
    reference.fill(0xff000000u);
    {
        QPainter p(&reference);
        p.setFont(copyFontAttributes(font));
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 60, 20), Qt::AlignCenter, "Hi 42");
    }
    int lit = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            const QRgb p = reference.pixel(x, y);
            const int l = (16 * qGreen(p) + 5 * qBlue(p) + 11 * qRed(p)) >> 5;
            // Luminance weights green 16, red 11 and blue 5 out of 32; a white pixel gives 255, so
            // red is (255 × 200) >> 8 = 199 with alpha 255. The channels are premultiplied by l.
            const QRgb expected = l == 0 ? 0u : qRgba((l * 200) >> 8, (l * 100) >> 8, (l * 50) >> 8, l);
            // Raw scanline words are compared, so the stored premultiplied values are checked
            // directly.
            ASSERT_EQ(reinterpret_cast<const QRgb*>(text.constScanLine(y))[x], expected) << x << "," << y;
            lit += l > 0;
        }
    // More than 20 lit pixels shows the text was really drawn.
    EXPECT_GT(lit, 20);
}

TEST_F(Layers, RenderWithTextMergesTextAndImage)
{
    LayerOwner owner(QSize(40, 20));
    owner.widget.setFont(QFont("DejaVu Sans", 9));
    RenderData r(&owner);
    r.pixmapAlignment = 8;
    QImage src(10, 10, QImage::Format_ARGB32_Premultiplied);
    src.fill(0xff00ff00u);
    QPoint pos(1, 1);
    const qxPixmap alone = r.renderWithText(qxPixmap(src), QString(), pos);
    EXPECT_EQ(alone.size(), QSize(10, 10));
    // Bottom-right alignment puts the 10-pixel image at (30, 10), and the passed (1, 1) is added.
    EXPECT_EQ(pos, QPoint(31, 11)) << "the aligned position";

    pos = QPoint(1, 1);
    r.textOffset = QPoint(2, 3);
    const qxPixmap merged = r.renderWithText(qxPixmap(src), "8", pos);
    EXPECT_EQ(merged.size(), QSize(40, 20));
    // Text and image are merged into one owner-sized image, so the draw position becomes the
    // origin.
    EXPECT_EQ(pos, QPoint(0, 0));
    EXPECT_EQ(merged.pixel(35, 15), 0xff00ff00u) << "the image at its aligned position";
    int textPixels = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            textPixels += qAlpha(merged.pixel(x, y)) != 0;
    EXPECT_GT(textPixels, 0);
}

TEST_F(Layers, RandomSizesAndBumpsNeverReadOutside)
{
    // The fixed seed makes every run use the same 300 setting combinations.
    std::mt19937 random(5);
    for (int n = 0; n < 300; ++n) {
        RenderData r;
        r.bumpLeft = int(random() % 14) - 3;
        r.bumpTop = int(random() % 14) - 3;
        r.bumpRight = int(random() % 14) - 3;
        r.bumpBottom = int(random() % 14) - 3;
        r.bumpClipMode = int(random() % 5);
        r.bumpShrink = QSize(int(random() % 7) - 3, int(random() % 7) - 3);
        r.colorIntensity = int(random() % 300) - 20;
        r.colorBR = QColor(int(random() % 256), 0, 0);
        r.gradientAngle = int(random() % 720) - 360;
        const QImage src = coordinateImage(1 + int(random() % 12), 1 + int(random() % 12));
        const qxPixmap sized = r.sizedPixmap(src, int(random() % 40) - 5, int(random() % 40) - 5);
        (void)sized;

        // The whole drawing, with offsets, shadows and modes.
        LayerOwner owner(QSize(1 + int(random() % 30), 1 + int(random() % 30)));
        r.owner = &owner;
        r.pixmapAlignment = int(random() % 11) - 1;
        r.pixmapOffset = QPoint(int(random() % 40) - 20, int(random() % 40) - 20);
        r.shadowOffset = QPoint(int(random() % 10) - 5, int(random() % 10) - 5);
        r.shadowBlur = int(random() % 8) - 1;
        r.shadowIntensity = int(random() % 400) - 50;
        r.drawIntensity = int(random() % 400) - 50;
        r.drawMode = int(random() % 5);
        // Nothing is asserted; the test fails only if a call crashes on these sizes, margins and
        // offsets.
        drawn(r, src, owner.widget.size());
        QPoint pos = r.pixmapOffset;
        r.renderWithText(qxPixmap(src), random() % 2 ? QStringLiteral("x") : QString(), pos);
    }
}

} // namespace

} // namespace layers_test
