// Painted widgets: the repaint queue and the cached images composed from a
// parent's image and the widget's layers.

#include "PainterFixtures.h"
#include "ToolkitApplication.h"

#include <QHBoxLayout>
#include <QSplitter>

#include <gtest/gtest.h>

#include <memory>

namespace painter_test {

using namespace toolkittest;

namespace {

// Layer 0 artwork for `top`; AChildShowsItsParentsImage compares `top`'s cache with it pixel for
// pixel.
const char* const kBack = "png/Test/Paint/back.png";
// %02d pads to two digits, so chip(3) is "png/Test/Paint/chip03.png".
QString chip(int i) { return QString::asprintf("png/Test/Paint/chip%02d.png", i); }

class Painting : public ::testing::Test {
protected:
    // `child` sits at (10, 5) with size 20x20 inside the 80x60 `top`; tests take that same
    // rectangle from top.cache as the backdrop a child shows.
    Painting()
    {
        top.resize(80, 60);
        top.layers[0].setPixmapAnimation(kBack);
        child.setGeometry(10, 5, 20, 20);
    }
    ~Painting() override
    {
        // Nothing of one test may stay queued for the next.
        RepaintScheduler::flushRepaints();
    }
    // Every painter valid, nothing queued.
    void settle()
    {
        // The order matters: both widgets are shown, both caches are built, the queue is emptied,
        // and pending events are processed, so a test starts with no paint still to come.
        showAndSettle(top);
        top.updateCache();
        child.updateCache();
        RepaintScheduler::flushRepaints();
        QApplication::processEvents();
    }

    // Members initialise in declaration order, so the application reference is obtained before
    // either frame is constructed.
    qxApplication& app = toolkitApplication();
    CountingFrame top{nullptr, "top"};
    CountingFrame child{&top, "child"};
};

// The first repaintNow queues top, tells the child once and queues it as well, which gives two
// entries; the second call finds top already queued, adds nothing and does not reach the child
// again.
TEST_F(Painting, ASecondRepaintRequestQueuesNothingMoreAndWalksNoChildren)
{
    settle();
    child.repaintCalls = 0;
    top.repaintNow();
    top.repaintNow();
    EXPECT_EQ(RepaintScheduler::queuedCount(), 2) << "top and its child";
    EXPECT_TRUE(RepaintScheduler::isQueued(&top));
    EXPECT_EQ(child.repaintCalls, 1);
    EXPECT_TRUE(child.invalid);
}

TEST_F(Painting, AHiddenWidgetTurnsInvalidUnqueuedAndStillTellsItsChildren)
{
    CountingFrame grandchild(&child, "grandchild");
    grandchild.setGeometry(0, 0, 5, 5);
    settle();
    grandchild.updateCache();
    child.hide();
    // Cleared by hand so that the check below sees only what repaintNow sets on a hidden widget.
    child.invalid = false;
    child.repaintNow();
    EXPECT_TRUE(child.invalid);
    EXPECT_TRUE(grandchild.invalid);
    EXPECT_EQ(RepaintScheduler::queuedCount(), 0);
}

// repaintNow from top reaches frames inside a layout's widget, a splitter and a widget named as a
// scroll area viewport, as well as direct children; a frame inside a plain child QWidget is not
// told.
TEST_F(Painting, ChildrenAreReachedThroughLayoutsSplittersAndViewports)
{
    QWidget laidOut(&top);
    auto* layout = new QHBoxLayout(&laidOut);
    CountingFrame inLayout(&laidOut);
    layout->addWidget(&inLayout);
    QSplitter splitter(&top);
    // The splitter owns this frame once it is added, and deletes it along with itself.
    auto* inSplitter = new CountingFrame;
    splitter.addWidget(inSplitter);
    QWidget viewport(&top);
    // Only this object name sets this widget apart from `plain` below.
    viewport.setObjectName("qt_scrollarea_viewport");
    CountingFrame inViewport(&viewport);
    QWidget plain(&top);
    CountingFrame inPlain(&plain);
    settle();

    struct Case {
        const char* where;
        CountingFrame* frame;
        int told;
    };
    const Case cases[] = {
        {"layout", &inLayout, 1},
        {"splitter", inSplitter, 1},
        {"viewport", &inViewport, 1},
        {"plain widget", &inPlain, 0},
        {"direct child", &child, 1},
    };
    for (const Case& c : cases)
        c.frame->repaintCalls = 0;
    top.repaintNow();
    for (const Case& c : cases)
        EXPECT_EQ(c.frame->repaintCalls, c.told) << c.where;
}

// Locks nest: the inner release flushes nothing, a flush while a lock is held leaves both entries
// queued, and only the outermost release empties the queue.
TEST_F(Painting, AFlushUnderTheLockLeavesTheQueueAndTheReleaseEmptiesIt)
{
    settle();
    {
        RepaintLock lock;
        {
            RepaintLock inner;
            top.repaintNow();
        }
        EXPECT_EQ(RepaintScheduler::queuedCount(), 2) << "an inner release flushes nothing";
        RepaintScheduler::flushRepaints();
        EXPECT_EQ(RepaintScheduler::queuedCount(), 2);
    }
    EXPECT_EQ(RepaintScheduler::queuedCount(), 0);
}

// A flush empties the queue but only asks for updates; painting happens at processEvents, once for
// each widget.
TEST_F(Painting, EachFlushedWidgetPaintsOnceAtTheNextPump)
{
    settle();
    top.paints = child.paints = 0;
    top.repaintNow();
    RepaintScheduler::flushRepaints();
    EXPECT_EQ(RepaintScheduler::queuedCount(), 0);
    EXPECT_EQ(top.paints, 0) << "nothing paints before the pump";
    QApplication::processEvents();
    EXPECT_EQ(top.paints, 1);
    EXPECT_EQ(child.paints, 1);
    // settle gave top and child one build each, and this paint rebuilds each once more: 1 + 1 + 1
    // + 1 = 4.
    EXPECT_EQ(top.rebuilds + child.rebuilds, 2 + 2) << "settle built each once";
}

// A widget flagged as inside its own paint event is dropped from the queue without an update being
// posted, so the pump paints it zero times.
TEST_F(Painting, AWidgetInsideItsOwnPaintEventLeavesTheQueueWithoutUpdate)
{
    settle();
    top.paints = 0;
    top.repaintNow();
    top.setAttribute(Qt::WA_WState_InPaintEvent);
    RepaintScheduler::flushRepaints();
    top.setAttribute(Qt::WA_WState_InPaintEvent, false);
    EXPECT_FALSE(RepaintScheduler::isQueued(&top));
    QApplication::processEvents();
    EXPECT_EQ(top.paints, 0);
}

// Destroying a queued widget removes its entry; `address` is only compared after the reset and
// never dereferenced.
TEST_F(Painting, ADestroyedWidgetLeavesTheQueue)
{
    auto doomed = std::make_unique<CountingFrame>(&top);
    settle();
    doomed->updateCache();
    doomed->repaintNow();
    QWidget* const address = doomed.get();
    ASSERT_TRUE(RepaintScheduler::isQueued(address));
    doomed.reset();
    EXPECT_FALSE(RepaintScheduler::isQueued(address));
    RepaintScheduler::flushRepaints(); // would touch the dead widget
}

// The child's image is top's cached pixels under its rectangle (10, 5, 20, 20), with the veil
// drawn on top at the layer's offset (4, 6); top's own cache is its background alone.
TEST_F(Painting, AChildShowsItsParentsImageUnderItWithItsOwnLayersOnTop)
{
    child.layers[0].setPixmapAnimation("png/Test/Paint/veil.png");
    child.layers[0].pixmapOffset = QPoint(4, 6);
    settle();
    QImage expected = top.cache.copy(10, 5, 20, 20);
    {
        QPainter p(&expected);
        p.drawImage(4, 6, artwork("png/Test/Paint/veil.png"));
    }
    EXPECT_EQ(differingPixels(grabbed(child), expected), 0);
    EXPECT_EQ(differingPixels(top.cache, artwork(kBack)), 0);
}

// After the one-pixel move nothing is marked invalid, yet grabbing shows top's pixels from the new
// spot (31, 20) under the veil, and the rebuild count goes up by exactly one at that paint.
TEST_F(Painting, MovingAChildOnePixelRebuildsItAtTheNextPaint)
{
    PlainPainter plain(&top);
    plain.setGeometry(30, 20, 10, 10);
    plain.layers[0].setPixmapAnimation("png/Test/Paint/veil.png");
    settle();
    plain.updateCache();
    const int before = plain.rebuilds;
    plain.move(31, 20);
    EXPECT_FALSE(plain.invalid) << "the move alone marks nothing";
    QImage expected = top.cache.copy(31, 20, 10, 10);
    {
        QPainter p(&expected);
        p.drawImage(0, 0, artwork("png/Test/Paint/veil.png"));
    }
    EXPECT_EQ(differingPixels(grabbed(plain), expected), 0);
    EXPECT_EQ(plain.rebuilds, before + 1);
}

// With a parent that is not a painter there is no backdrop: pixels that chip00 covers are its red,
// and uncovered ones such as (20, 20) are 0, fully transparent.
TEST_F(Painting, UncoveredPixelsOfANewImageAreTransparent)
{
    QWidget host;
    host.resize(30, 30);
    PlainPainter orphan(&host); // its parent is no painter
    orphan.resize(30, 30);
    orphan.layers[0].setPixmapAnimation(chip(0));
    orphan.updateCache();
    EXPECT_EQ(orphan.cache.pixel(5, 5), qRgba(255, 0, 0, 255));
    EXPECT_EQ(orphan.cache.pixel(20, 20), 0u);
}

// Layers are drawn from 7 down to `lowest`, so a lower-numbered layer lands on top; bit i of the
// mask skips layer i.
TEST_F(Painting, DrawLayersGoesFromLayerSevenUpAndSkipsMaskedLayers)
{
    CountingFrame top;
    top.resize(40, 10);
    top.layers[4].setPixmapAnimation(chip(3)); // under the mask of every case
    top.layers[4].pixmapOffset = QPoint(30, 0);
    for (int i = 5; i < 8; ++i) {
        top.layers[i].setPixmapAnimation(chip(i - 5));
        top.layers[i].pixmapOffset = QPoint(10 * (i - 5), 0);
    }
    // Layer 7 also lies under layer 6, which covers it where they meet.
    top.layers[7].pixmapOffset = QPoint(15, 0);
    struct Case {
        int lowest;
        int mask;
        QRgb at5, at15, at25;
    };
    const QRgb none = 0, red = qRgba(255, 0, 0, 255), green = qRgba(0, 255, 0, 255), blue = qRgba(0, 0, 255, 255);
    // First case: lowest 6 leaves out layer 5 (nothing at x 5) and 0x40 skips layer 6, so layer
    // 7's blue shows at both 17 and 22. With mask 0, layer 6's green covers layer 7 at 17. 0xe0
    // skips 5 to 7, and 0xf0 also skips layer 4.
    const Case cases[] = {
        {6, 0x40, none, blue, blue},
        {5, 0, red, green, blue},
        {5, 0xe0, none, none, none},
        {0, 0x80, red, green, none},
        {0, 0xf0, none, none, none},
    };
    for (const Case& c : cases) {
        QImage image(40, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(0u);
        {
            QPainter p(&image);
            top.drawLayers(p, 0, c.lowest, c.mask);
        }
        EXPECT_EQ(image.pixel(5, 5), c.at5) << c.lowest << " " << c.mask;
        EXPECT_EQ(image.pixel(17, 5), c.at15) << c.lowest << " " << c.mask;
        EXPECT_EQ(image.pixel(22, 5), c.at25) << c.lowest << " " << c.mask;
    }
}

// Zero and negative drawIntensity both stop the layer completely: drawLayers draws neither image
// nor text, and drawLayerAt returns false.
TEST_F(Painting, ALayerWithoutIntensityNeverDraws)
{
    CountingFrame top;
    top.resize(20, 20);
    RenderData& layer = top.layers[3];
    layer.setPixmapAnimation(chip(1));
    layer.text = "text";
    for (int intensity : {0, -5}) {
        layer.drawIntensity = intensity;
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(0u);
        QPainter p(&image);
        top.drawLayers(p, 0, 3, 0);
        EXPECT_FALSE(top.drawLayerAt(p, 0.5, 3));
        p.end();
        EXPECT_EQ(image.pixel(5, 5), 0u) << intensity;
    }
}

// With four frames the value is scaled by 3 and the nearest frame is taken: 0.16 * 3 = 0.48 gives
// frame 0 (red), 0.17 * 3 = 0.51 gives frame 1 (green), and 1.0 gives frame 3 (yellow).
TEST_F(Painting, DrawLayerAtPicksTheNearestFrame)
{
    CountingFrame top;
    top.resize(10, 10);
    top.layers[2].setPixmapAnimation(chip(0)); // chip00..chip03: four frames
    ASSERT_EQ(top.layers[2].frameCount(), 4);
    const struct {
        double value;
        QRgb colour;
    } cases[] = {{0.0, qRgba(255, 0, 0, 255)}, {0.16, qRgba(255, 0, 0, 255)}, {0.17, qRgba(0, 255, 0, 255)},
                 {1.0, qRgba(255, 255, 0, 255)}};
    for (const auto& c : cases) {
        QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(0u);
        QPainter p(&image);
        EXPECT_TRUE(top.drawLayerAt(p, c.value, 2));
        p.end();
        EXPECT_EQ(image.pixel(5, 5), c.colour) << c.value;
    }
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // Layer 4 has no artwork; the call still returns true, unlike a layer with no intensity.
    EXPECT_TRUE(top.drawLayerAt(p, 0.5, 4)) << "an empty layer draws nothing but is not refused";
}

// The cached image holds only the layer artwork; text is drawn over it at every paint, and a
// change to the font or to the WindowText colour forces one rebuild each.
TEST_F(Painting, TextsAreDrawnAboveTheImageAndTheirStyleRebuildsIt)
{
    child.layers[0].setPixmapAnimation(chip(2));
    child.layers[0].text = "W";
    child.layers[0].textAlignment = 4;
    child.resize(20, 20);
    settle();
    const QImage shown = grabbed(child);
    QImage underText = top.cache.copy(10, 5, 20, 20);
    {
        QPainter p(&underText);
        p.drawImage(0, 0, artwork("png/Test/Paint/chip02.png"));
    }
    EXPECT_EQ(differingPixels(child.cache, underText), 0) << "no text in the image";
    EXPECT_GT(differingPixels(shown, child.cache), 0) << "the text is on the widget";
    const int rebuilt = child.rebuilds;
    child.grab();
    EXPECT_EQ(child.rebuilds, rebuilt) << "texts are drawn at every paint without a rebuild";

    QFont bigger = child.font();
    bigger.setPointSize(bigger.pointSize() + 3);
    child.setFont(bigger);
    child.grab();
    EXPECT_EQ(child.rebuilds, rebuilt + 1) << "a font change rebuilds";
    QPalette pal = child.palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    child.setPalette(pal);
    child.grab();
    EXPECT_EQ(child.rebuilds, rebuilt + 2) << "a window-text colour change rebuilds";
}

} // namespace

} // namespace painter_test
