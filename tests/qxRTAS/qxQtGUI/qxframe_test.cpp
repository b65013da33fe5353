// The frame widget base: value to position or text, layers with the
// automation state, texts above the image, signals, binding by "target",
// and the page stacks.

#include "PainterFixtures.h"
#include "ToolkitApplication.h"
#include "ToolkitFixtures.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <vector>

namespace qxframe_test {

using namespace toolkittest;

namespace {

// Pending repaints are flushed in the fixture's destructor. That destructor runs after the test
// body's local frames have been destroyed.
class Frame : public ::testing::Test {
protected:
    ~Frame() override { RepaintScheduler::flushRepaints(); }
    // The application is a member initializer, so it exists before the test body builds its first
    // widget.
    qxApplication& app = toolkitApplication();
};

TEST_F(Frame, AValueRoundsToTheNearestOfTheAnimationsFrames)
{
    qxFrame frame;
    frame.resize(24, 24);
    frame.layers[0].setPixmapAnimation("png/Test/knob0000.png");
    ASSERT_EQ(frame.layers[0].frameCount(), 101);
    // The knob animation has 101 frames, so positions run 0..100 and a value v lands on the
    // nearest frame, round(v*100). For example, 0.004 gives 0.4 and so 0, while 0.005 gives 0.5
    // and rounds up to 1. The last case returns to 0 after 1.0 to show that the position can move
    // back down.
    const struct {
        double value;
        int position;
    } cases[] = {{0.004, 0}, {0.005, 1}, {0.5, 50}, {1.0, 100}, {0.0, 0}};
    for (const auto& c : cases) {
        frame.setValue(c.value);
        EXPECT_EQ(frame.getPosition(), c.position) << c.value;
    }
}

TEST_F(Frame, ASingleFrameWithTextAsksForTheValueText)
{
    qxFrame frame;
    frame.resize(40, 20);
    frame.layers[0].setPixmapAnimation("png/Test/Paint/veil.png");
    frame.layers[0].text = "old";
    std::vector<QString> presets;
    // A single-frame image with text makes setValue ask for a value text instead of moving the
    // position. The slot sees the preset format "%v", not the layer's old text. Its reply, 0.3*10
    // = "3", becomes the layer text, and the position stays 0.
    QObject::connect(&frame, &qxFrame::getValueText, [&](QString& txt, double v) {
        presets.push_back(txt);
        txt = QString::number(v * 10);
    });
    frame.setValue(0.3);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0], "%v");
    EXPECT_EQ(frame.layers[0].text, "3");
    EXPECT_EQ(frame.getPosition(), 0);

    qxFrame silent; // nothing connected: the format comes back
    silent.layers[0].text = "x";
    silent.setValue(0.7);
    EXPECT_EQ(silent.layers[0].text, "%v");
    qxFrame empty; // no frames, no text: nothing happens
    // updateCache runs first so that invalid starts out false. The later check then shows that
    // setValue, on a frame with neither frames nor text, left it unmarked.
    empty.updateCache();
    empty.setValue(0.7);
    EXPECT_FALSE(empty.invalid);
}

TEST_F(Frame, TheSamePositionRepaintsNothing)
{
    CountingFrame frame;
    frame.resize(10, 10);
    frame.setPosition(3);
    frame.updateCache();
    // The counter is reset after the first setPosition(3) and updateCache. Only calls made from
    // here on are counted, so repeating the same position must add none.
    frame.repaintCalls = 0;
    frame.setPosition(3);
    EXPECT_EQ(frame.repaintCalls, 0);
    EXPECT_FALSE(frame.invalid);
    frame.setPosition(4);
    EXPECT_EQ(frame.repaintCalls, 1);
    EXPECT_TRUE(frame.invalid);
}

TEST_F(Frame, SentLayerTextsAreClampedToTheEightLayers)
{
    qxFrame frame;
    for (int i = 0; i < 8; ++i)
        frame.layers[i].text = QString("layer%1").arg(i);
    std::vector<QString> sent;
    QObject::connect(&frame, &qxFrame::sendRenderDataString, [&](QString s) { sent.push_back(s); });
    const struct {
        int state;
        int layer;
    } cases[] = {{9, 7}, {-3, 0}, {7, 7}, {2, 2}};
    for (const auto& c : cases) {
        frame.sendRenderDataState(c.state);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), frame.layers[c.layer].toString()) << c.state;
        EXPECT_TRUE(sent.back().contains(QString("layer%1").arg(c.layer))) << c.state;
    }
    // true and false convert to 1 and 0, so they pick layers 1 and 0.
    frame.sendRenderDataState(true);
    EXPECT_EQ(sent.back(), frame.layers[1].toString());
    frame.sendRenderDataState(false);
    EXPECT_EQ(sent.back(), frame.layers[0].toString());
}

TEST_F(Frame, TheAutomationLayerShowsTheAutomationFrameOrNothing)
{
    qxFrame frame;
    frame.resize(10, 10);
    frame.layers[4].setPixmapAnimation("png/Test/Paint/chip00.png"); // red, green, blue, yellow
    frame.layers[3].setPixmapAnimation("png/Test/Paint/chip00.png");
    frame.layers[3].pixmapOffset = QPoint(5, 0); // layer 3 covers the right half
    frame.setAutomationLayer(5);
    // The cases show two things. First, layer 4 takes the automation frame: nothing at -1, so the
    // left pixel stays transparent, and blue (frame 2) at automation 2. Second, layer 3, shifted 5
    // pixels right, follows the position: frame 1 is green, 0 is red and 3 is yellow. The pixel at
    // x=2 is covered only by layer 4, and the one at x=7 shows layer 3.
    const struct {
        int automation;
        int position;
        QRgb left, right;
    } cases[] = {
        {-1, 1, 0u, qRgba(0, 255, 0, 255)},
        {2, 0, qRgba(0, 0, 255, 255), qRgba(255, 0, 0, 255)},
        {2, 3, qRgba(0, 0, 255, 255), qRgba(255, 255, 0, 255)},
    };
    for (const auto& c : cases) {
        frame.setAutomation(c.automation);
        frame.setPosition(c.position);
        frame.repaintNow();
        frame.updateCache();
        EXPECT_EQ(frame.cache.pixel(2, 5), c.left) << c.automation << " " << c.position;
        EXPECT_EQ(frame.cache.pixel(7, 5), c.right) << c.automation << " " << c.position;
    }
}

TEST_F(Frame, OnlyALeftPressClicks)
{
    qxFrame frame;
    int clicks = 0;
    QObject::connect(&frame, &qxFrame::clicked, [&] { ++clicks; });
    // Right and middle presses go first, so a count of 1 shows that only the left press emits
    // clicked. Each event's button and buttons are the same.
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton, Qt::LeftButton}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), button, button, Qt::NoModifier);
        QApplication::sendEvent(&frame, &press);
    }
    EXPECT_EQ(clicks, 1);
}

// The bounding box of the light pixels of an image.
QRect lightBox(const QImage& image)
{
    // The box starts empty and grows by uniting a 1x1 rectangle for each pixel whose grey level
    // exceeds 128. An image with no light pixel therefore yields an empty rectangle.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST_F(Frame, TextAlignmentsPutTheTextWhereTheirFlagsSay)
{
    qxFrame frame;
    frame.resize(90, 60);
    frame.layers[0].setPixmapAnimation("png/Test/Paint/black.png");
    frame.layers[0].text = "Ab";
    const int w = 90, h = 60;
    // The nine alignments form a 3x3 grid, with column = alignment % 3 (left, centre, right) and
    // row = alignment / 3 (top, middle, bottom). For example, 5 gives column 2 and row 1:
    // right-aligned and vertically centred. Each edge check allows a few pixels of slack.
    for (int alignment = 0; alignment < 9; ++alignment) {
        frame.layers[0].textAlignment = alignment;
        const QRect box = lightBox(grabbed(frame));
        ASSERT_FALSE(box.isEmpty()) << alignment;
        const int column = alignment % 3, row = alignment / 3;
        const int cx = box.center().x(), cy = box.center().y();
        if (column == 0) {
            EXPECT_LT(box.left(), 4) << alignment;
        }
        if (column == 1) {
            EXPECT_NEAR(cx, w / 2, 4) << alignment;
        }
        if (column == 2) {
            EXPECT_GT(box.right(), w - 5) << alignment;
        }
        if (row == 0) {
            EXPECT_LT(box.top(), 6) << alignment;
        }
        if (row == 1) {
            EXPECT_NEAR(cy, h / 2, 5) << alignment;
        }
        if (row == 2) {
            EXPECT_GT(box.bottom(), h - 7) << alignment;
        }
    }
    // With top-left alignment, a text offset of (20, 10) moves the text's light pixels to start at
    // or beyond that point.
    frame.layers[0].textOffset = QPoint(20, 10);
    frame.layers[0].textAlignment = 0;
    const QRect moved = lightBox(grabbed(frame));
    EXPECT_GE(moved.left(), 20);
    EXPECT_GE(moved.top(), 10);
    // The text moves to layer 1, whose drawIntensity is 0, so nothing light may appear.
    frame.layers[0].text.clear();
    frame.layers[1].text = "Ab";
    frame.layers[1].drawIntensity = 0;
    EXPECT_TRUE(lightBox(grabbed(frame)).isEmpty()) << "the text's alpha follows the intensity";
}

TEST_F(Frame, ATargetBindsThroughTheNearestDispatcher)
{
    Rig rig;
    QWidget page;
    // The dispatcher is stored as a void* property on the page, two levels above the frame (page,
    // then group, then frame). Binding therefore has to find it on an ancestor.
    page.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(rig.dispatcher.get())));
    QWidget group(&page);
    qxFrame frame(&group);
    frame.resize(24, 24);
    frame.layers[0].setPixmapAnimation("png/Test/knob0000.png");

    // "ChildA/Amount" binds the frame to childA's kAmount parameter. A DSP value of 0.25 then
    // shows as position 25 on the 101-frame knob.
    frame.setProperty("target", "ChildA/Amount");
    auto bound = rig.dispatcher->getParametersOf(&frame);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].getDSP(), static_cast<zelPlugin::IDSPInterface*>(rig.childA));
    EXPECT_EQ(bound[0].getIndex(), kAmount);
    rig.childA->setParameter(kAmount, 0.25f);
    EXPECT_EQ(frame.getPosition(), 25) << "the DSP's value comes back through setValue";

    // Retargeting replaces the binding rather than adding one, so a later change on childA (0.75)
    // no longer reaches the frame.
    frame.setProperty("target", "ChildB/Level");
    bound = rig.dispatcher->getParametersOf(&frame);
    ASSERT_EQ(bound.size(), 1u) << "the old binding went first";
    EXPECT_EQ(bound[0].getDSP(), static_cast<zelPlugin::IDSPInterface*>(rig.childB));
    rig.childA->setParameter(kAmount, 0.75f);
    EXPECT_NE(frame.getPosition(), 75);

    qxFrame loose; // no dispatcher above it
    loose.setProperty("target", "ChildA/Amount");
    EXPECT_TRUE(rig.dispatcher->getParametersOf(&loose).empty());
    // Even a property that holds a null pointer must not bind anything.
    page.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(nullptr)));
    qxFrame underNull(&page); // a null pointer is no dispatcher
    underNull.setProperty("target", "ChildA/Amount");
    EXPECT_TRUE(rig.dispatcher->getParametersOf(&underNull).empty());
}

TEST_F(Frame, WidgetStacksWrapAround)
{
    QDesignerWidgetStack stack;
    for (const char* name : {"one", "two", "three"})
        stack.createPage(name);
    const struct {
        int asked;
        int shown;
    } cases[] = {{3, 0}, {-1, 2}, {1, 1}, {7, 0}};
    for (const auto& c : cases) {
        stack.setCurrentPage(c.asked);
        EXPECT_EQ(stack.currentPage(), c.shown) << c.asked;
    }
    stack.setCurrentPage(0);
    // prevPage from the first page goes to the last ("three"), and nextPage from the last goes
    // back to the first. setPageName then renames the current page, page 0.
    stack.prevPage();
    EXPECT_EQ(stack.pageName(), "three");
    stack.nextPage();
    EXPECT_EQ(stack.pageName(), "one");
    stack.setPageName("first");
    EXPECT_EQ(stack.widget(0)->objectName(), "first");

    qxWidgetStack painted;
    painted.createPage("a");
    painted.createPage("b");
    QWidget hidden(&painted);
    // raiseWidget must hide a child carrying this object name while it switches the current index
    // to 1.
    hidden.setObjectName("qt_invisible_widgetstack");
    hidden.show();
    painted.raiseWidget(1);
    EXPECT_EQ(painted.currentIndex(), 1);
    EXPECT_TRUE(hidden.isHidden());
}

} // namespace

} // namespace qxframe_test
