#include "BlurThread.h"
#include "QtApplication.h"
#include "TessalinePage.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPointer>

#include <atomic>
#include <cmath>

// What the blur thread makes (its picture, the queued call's arguments) is
// freed on the GUI thread after Qt's queued delivery, and the thread object
// is deleted there after it finished; Qt's own locks around both are not
// instrumented, so the thread sanitizer cannot see the order.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\nrace:BlurThread::run\n";
}

namespace {

// Records the pictures it is given.
class RecordingPage : public FullScreenPage {
public:
    void setBackground(QImage px) override { blurred.push_back(px); }
    void setUnalteredBackground(QImage px) override { sharp.push_back(px); }
    std::vector<QImage> blurred, sharp;
};

// A generator whose next draw is r.
zel::Random15 drawing(int r)
{
    for (uint32_t seed = 0;; ++seed) {
        zel::Random15 probe(seed);
        if (probe.next() % 6 == r)
            return zel::Random15(seed);
    }
}

QImage filled(QSize size, QRgb word, QImage::Format format = QImage::Format_ARGB32)
{
    QImage img(size, format);
    img.fill(word);
    return img;
}

TEST(BlurTest, UniformOpaqueImageKeepsItsColourApartFromAFifthOfTheSaturation)
{
    const QColor colour(200, 60, 30);
    zel::Random15 none = drawing(2);
    const QImage out = makeBlurredBackground(filled({9, 7}, colour.rgba()), none);
    QColor expected = colour;
    qreal h, s, v, a;
    expected.getHsvF(&h, &s, &v, &a);
    expected.setHsvF(h, s * qreal(0.2f), v, a);
    for (QPoint p : {QPoint(0, 0), QPoint(4, 3), QPoint(8, 6), QPoint(1, 6)}) {
        EXPECT_EQ(out.pixel(p), expected.rgba()) << p.x() << "," << p.y();
    }
    EXPECT_EQ(out.format(), QImage::Format_ARGB32);
}

TEST(BlurTest, TransparentPixelsAreNotDesaturated)
{
    // A transparent pixel with colour bits: the blur alone (no desaturation)
    // leaves a uniform image unchanged, so any change would come from step 1.
    zel::Random15 none = drawing(3);
    const QRgb word = 0x00FF2000u;
    const QImage out = makeBlurredBackground(filled({5, 5}, word), none);
    EXPECT_EQ(out.pixel(2, 2), word);
    EXPECT_EQ(out.pixel(0, 0), word);
}

TEST(BlurTest, CornerPixelIsTheWeightedMeanOfItsThreeByThreeWindow)
{
    QImage img(6, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            img.setPixel(x, y, qRgba(x * 40 + y, y * 50, (x * x * 9 + y * y * 5) % 256, 255 - x * 10));
    const QImage source = img.copy();
    blurImage(img);

    // Byte by byte in memory order, over rows 0..2 and columns 0..2 only.
    for (int c = 0; c < 4; ++c) {
        float sum = 0.0f, weights = 0.0f;
        for (int i = 0; i <= 2; ++i)
            for (int j = 0; j <= 2; ++j) {
                const float w = std::sqrt(1.0f - std::sqrt(float(i * i + j * j)) * 0.35355338f);
                sum += float(source.constScanLine(i)[4 * j + c]) * w;
                weights += w;
            }
        EXPECT_EQ(img.constScanLine(0)[c], uint8_t(std::nearbyint(sum / weights))) << "byte " << c;
    }
    // A window with all 25 places differs from one of 9.
    EXPECT_NE(img.pixel(2, 2), source.pixel(2, 2));
}

TEST(BlurTest, DrawModuloSixPicksDiagonalDarkeningVignetteOrNothing)
{
    const QRgb white = 0xFFFFFFFFu;
    const QSize size(40, 30);
    zel::Random15 diagonal = drawing(0), vignette = drawing(1), nothing = drawing(2);
    const QImage d = makeBlurredBackground(filled(size, white), diagonal);
    const QImage v = makeBlurredBackground(filled(size, white), vignette);
    const QImage n = makeBlurredBackground(filled(size, white), nothing);

    EXPECT_EQ(n.pixel(0, 0), white);
    EXPECT_EQ(n.pixel(20, 15), white);
    // Two opposite corners dark, the middle diagonal untouched.
    EXPECT_LT(qRed(d.pixel(0, 0)), 20);
    EXPECT_LT(qRed(d.pixel(39, 29)), 20);
    EXPECT_GT(qRed(d.pixel(20, 15)), 240);
    // The vignette darkens every corner, the centre hardly.
    EXPECT_GT(qRed(v.pixel(20, 15)), 240);
    for (QPoint p : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 29), QPoint(39, 29)})
        EXPECT_LT(qRed(v.pixel(p)), 200);
}

TEST(BlurTest, PicturesThatCannotBeBlurredComeBackUnblurred)
{
    zel::Random15 none = drawing(4);
    EXPECT_TRUE(makeBlurredBackground(QImage(), none).isNull());
    QImage empty(0, 0, QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(makeBlurredBackground(empty, none).isNull());
    QImage nothing;
    blurImage(nothing);
    EXPECT_TRUE(nothing.isNull());

    // Three bytes a pixel: desaturated (grey stays grey) but not blurred.
    QImage rgb(4, 4, QImage::Format_RGB888);
    rgb.fill(Qt::black);
    rgb.setPixel(1, 1, qRgb(128, 128, 128));
    const QImage out = makeBlurredBackground(rgb, none);
    EXPECT_EQ(out.format(), QImage::Format_RGB888);
    EXPECT_EQ(out.pixel(1, 1), qRgb(128, 128, 128));
    EXPECT_EQ(out.pixel(2, 2), qRgb(0, 0, 0));
}

TEST(BlurThreadTest, RunsOffTheGuiThreadAndDeliversWhenPostedEventsRun)
{
    toolkittest::application();
    auto* page = new RecordingPage;
    auto* thread = new BlurThread(filled({8, 8}, 0xFF336699u));
    QPointer<BlurThread> alive(thread);
    std::atomic<QThread*> emitter{nullptr};
    QObject::connect(thread, &BlurThread::imageGenerated, [&](QImage) { emitter = QThread::currentThread(); });
    QObject::connect(thread, &BlurThread::imageGenerated, page, &FullScreenPage::setBackground);
    thread->start(QThread::InheritPriority);
    ASSERT_TRUE(thread->wait(10000));
    EXPECT_NE(emitter.load(), QThread::currentThread());
    EXPECT_TRUE(page->blurred.empty());

    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(page->blurred.size(), 1u);
    EXPECT_EQ(page->blurred[0].size(), QSize(8, 8));
    EXPECT_TRUE(alive.isNull());
    delete page;
}

TEST(BlurThreadTest, ResultForADeletedPageIsDropped)
{
    toolkittest::application();
    auto* page = new RecordingPage;
    QPointer<RecordingPage> watched(page);
    auto* thread = new BlurThread(filled({8, 8}, 0xFF336699u));
    QPointer<BlurThread> alive(thread);
    QObject::connect(thread, &BlurThread::imageGenerated, page, &FullScreenPage::setBackground);
    thread->start();
    delete page;
    ASSERT_TRUE(thread->wait(10000));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(alive.isNull());
}

} // namespace
