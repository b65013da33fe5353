// The pixel switch: positions from a grey-scale map, drags, the wheel and
// Alt-click.

#include "PainterFixtures.h"
#include "ToolkitApplication.h"
#include "qxHelpers.h"
#include "qxPixelSwitch.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <vector>

namespace switch_test {

using namespace toolkittest;

namespace {

// Installed as the key-state provider so that any modifier query the switch makes outside an event
// reads as no modifier, whatever keys are held on the machine running the test.
Qt::KeyboardModifiers noKeys() { return Qt::NoModifier; }

// Patch centres of the grey-scale map.
enum Patch { kBlack = 5, kGrey84 = 15, kGrey86 = 25, kGrey128 = 35, kWhite = 45, kAlpha7E = 55, kAlpha7F = 65 };

// Each test gets a fresh 70×10 switch. Layer 1 holds the grey-scale map and layer 0 sets the
// number of positions. Every valueChanged lands in emitted, and every mouseReleased bumps
// releases.
class Switch : public ::testing::Test {
protected:
    Switch()
    {
        // Set first and cleared in the destructor, so no test leaves the provider installed for
        // the next one.
        setKeyStateProvider(&noKeys);
        // A width of 70 fits the seven patch centres 5, 15, … 65 in one row, and every click
        // samples that row at y = 5.
        sw.resize(70, 10);
        sw.layers[1].setPixmapAnimation("png/Test/Switch/greys.png");
        QObject::connect(&sw, &qxFrame::valueChanged, [this](double v) { emitted.push_back(v); });
        QObject::connect(&sw, &qxPixelSwitch::mouseReleased, [this] { ++releases; });
    }
    ~Switch() override { setKeyStateProvider(nullptr); }
    void positions(int n)
    {
        // ASSERT_EQ inside this void helper returns only from the helper, so a wrong frame count
        // is reported but the calling test keeps running.
        sw.layers[0].setPixmapAnimation(n == 2 ? "png/Test/a0000000.png" : "png/Test/led00.png");
        ASSERT_EQ(sw.positions(), n);
    }
    // Clears emitted first, so the returned vector holds only what this press and release
    // produced. The modifiers go on the press only.
    std::vector<double> click(int x, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        emitted.clear();
        sendMouse(&sw, QEvent::MouseButtonPress, QPoint(x, 5), Qt::LeftButton, mods);
        sendMouse(&sw, QEvent::MouseButtonRelease, QPoint(x, 5));
        return emitted;
    }

    // Declared before sw so the application exists before the widget member is constructed.
    qxApplication& app = toolkitApplication();
    qxPixelSwitch sw;
    std::vector<double> emitted;
    int releases = 0;
};

// Each case pairs a patch with a position count. The pairs 84/86 and 7E/7F sit on either side of
// where the outcome changes. An empty list means the press picked no position and emitted nothing.
TEST_F(Switch, TheGreyUnderAPressPicksThePosition)
{
    struct Case {
        int positions;
        int x;
        std::vector<double> emitted;
    };
    const Case cases[] = {
        {2, kBlack, {0.0}},   {2, kGrey128, {1.0}}, {2, kWhite, {1.0}},
        {3, kGrey84, {0.0}},  {3, kGrey86, {0.5}},  {3, kWhite, {1.0}},
        {3, kAlpha7E, {}},    {3, kAlpha7F, {1.0}},
    };
    for (const Case& c : cases) {
        positions(c.positions);
        EXPECT_EQ(click(c.x), c.emitted) << c.positions << " positions at " << c.x;
    }
}

TEST_F(Switch, ADragStepsFromThePressedGrey)
{
    positions(2);
    emitted.clear();
    sendMouse(&sw, QEvent::MouseButtonPress, {kBlack, 5});
    // At 0.035 per pixel, 15 pixels up from black gives 0.525, past half-way, so position 1 (1.0).
    // The next move is 14 pixels, which gives 0.49 and drops back to 0.
    sendMouse(&sw, QEvent::MouseMove, {kBlack, 5 - 15});
    sendMouse(&sw, QEvent::MouseMove, {kBlack, 5 - 14});
    sendMouse(&sw, QEvent::MouseButtonRelease, {kBlack, 5 - 14});
    EXPECT_EQ(emitted, (std::vector<double>{0.0, 1.0, 0.0})) << "0.035 per pixel from the press";
    // The button is already released, so this move must emit nothing.
    sendMouse(&sw, QEvent::MouseMove, {kBlack, 5 - 30});
    EXPECT_EQ(emitted.size(), 3u) << "no drag after the release";

    positions(3);
    emitted.clear();
    sendMouse(&sw, QEvent::MouseButtonPress, {kAlpha7E, 5}); // no grey: the drag starts at the value
    sendMouse(&sw, QEvent::MouseMove, {kAlpha7E - 20, 5 - 2});
    sendMouse(&sw, QEvent::MouseButtonRelease, {kAlpha7E, 5});
    EXPECT_EQ(emitted, std::vector<double>{0.0}) << "left lowers: 0 - 20 * 0.07 / 3, clamped";
    sw.setValue(0.5);
    emitted.clear();
    sendMouse(&sw, QEvent::MouseButtonPress, {kAlpha7E, 5});
    sendMouse(&sw, QEvent::MouseMove, {kAlpha7E + 20, 5});
    sendMouse(&sw, QEvent::MouseButtonRelease, {kAlpha7E, 5});
    EXPECT_EQ(emitted, std::vector<double>{1.0}) << "0.5 + 20 * 0.07 / 3 = 0.967";
}

// With three positions, value 1.0 is position 2. The first notch, before setEndless, still emits
// but stays at 1.0. Once endless, an upward notch wraps to 0.0. The last part shows the downward
// wrap from 0.0 to 1.0.
TEST_F(Switch, TheWheelWrapsOnlyWhenEndless)
{
    positions(3);
    sw.setValue(1.0);
    ASSERT_EQ(sw.getPosition(), 2);
    emitted.clear();
    sendWheel(&sw, {0, 120});
    sw.setEndless(true);
    sendWheel(&sw, {0, 120});
    sendWheel(&sw, {0, -480}); // one position whatever the delta
    sendWheel(&sw, {120, 0});
    EXPECT_EQ(emitted, (std::vector<double>{1.0, 0.0, 0.5, 0.0}));
    sw.setValue(0.0);
    emitted.clear();
    sendWheel(&sw, {0, -120});
    EXPECT_EQ(emitted, std::vector<double>{1.0});
}

// The Alt-click emits the default 0.5 instead of the 1.0 the white patch gives with three
// positions. The second press checks that no drag follows.
TEST_F(Switch, AltClickEmitsTheDefaultAndEndsTheDrag)
{
    positions(3);
    sw.setDefaultValue(0.5);
    EXPECT_EQ(click(kWhite, Qt::AltModifier), std::vector<double>{0.5});
    emitted.clear();
    sendMouse(&sw, QEvent::MouseButtonPress, {kWhite, 5}, Qt::LeftButton, Qt::AltModifier);
    sendMouse(&sw, QEvent::MouseMove, {kWhite, -20});
    EXPECT_EQ(emitted, std::vector<double>{0.5}) << "no drag after an Alt-click";
    sendMouse(&sw, QEvent::MouseButtonRelease, {kWhite, -20});
}

// Right and middle presses count too. The loop makes three releases, and the left click makes a
// fourth while emitting once.
TEST_F(Switch, EveryReleaseIsReported)
{
    positions(2);
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        sendMouse(&sw, QEvent::MouseButtonPress, {kWhite, 5}, b);
        sendMouse(&sw, QEvent::MouseButtonRelease, {kWhite, 5}, b);
    }
    EXPECT_EQ(releases, 3);
    EXPECT_EQ(click(kBlack).size(), 1u);
    EXPECT_EQ(releases, 4);
}

// The first click reads the map at 70×10. After the resize, layer 1 is moved down by 10, so y = 5
// falls on empty map and y = 15 on the white patch.
TEST_F(Switch, TheGreyMapFollowsAResize)
{
    positions(2);
    click(kBlack);
    EXPECT_EQ(sw.greyScaleMap().size(), QSize(70, 10));
    sw.resize(70, 20);
    sw.layers[1].pixmapOffset = QPoint(0, 10);
    EXPECT_EQ(click(kWhite), std::vector<double>{}) << "rebuilt: the upper half is empty now";
    EXPECT_EQ(sw.greyScaleMap().size(), QSize(70, 20));
    emitted.clear();
    sendMouse(&sw, QEvent::MouseButtonPress, {kWhite, 15});
    sendMouse(&sw, QEvent::MouseButtonRelease, {kWhite, 15});
    EXPECT_EQ(emitted, std::vector<double>{1.0});
}

// With one position, the press emits the 0.5 it reads and stores it as the value, while the wheel
// and a drag emit nothing.
TEST_F(Switch, ASinglePositionEmitsTheValueItReads)
{
    sw.layers[0].setPixmapAnimation("png/Test/Footer/SetupOff.png");
    ASSERT_EQ(sw.positions(), 1);
    EXPECT_EQ(click(kWhite), std::vector<double>{0.5});
    EXPECT_EQ(sw.value(), 0.5);
    emitted.clear();
    sendWheel(&sw, {0, 120});
    sendMouse(&sw, QEvent::MouseButtonPress, {kBlack, 5});
    sendMouse(&sw, QEvent::MouseMove, {kBlack, -20});
    sendMouse(&sw, QEvent::MouseButtonRelease, {kBlack, -20});
    EXPECT_EQ(emitted, std::vector<double>{0.5}) << "the press only: no wheel, no drag";
}

// chip00 has four positions, so 2/3 selects position 2 (blue) and 1.0 selects position 3 (yellow).
// The cache pixel under the white patch stays zero, so layer 1 is read for hit-testing but never
// painted. grabbed checks the rendered widget as well as the cache.
TEST_F(Switch, LayerZeroShowsThePositionAndTheGreyMapIsNeverDrawn)
{
    sw.layers[0].setPixmapAnimation("png/Test/Paint/chip00.png"); // four positions, solid colours
    sw.setValue(2.0 / 3);
    sw.updateCache();
    EXPECT_EQ(sw.cache.pixel(5, 5), qRgba(0, 0, 255, 255));
    EXPECT_EQ(sw.cache.pixel(kWhite, 5), 0u) << "no grey-scale layer in the image";
    sw.setValue(1.0);
    sw.updateCache();
    EXPECT_EQ(grabbed(sw).pixel(5, 5), qRgba(255, 255, 0, 255));
}

} // namespace

} // namespace switch_test
