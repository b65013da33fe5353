// The knob: linear, round and relative drags, the wheel, Alt-click, morph
// drags, its drawing by value, and a binding to a real DSP parameter.

#include "PainterFixtures.h"
#include "ToolkitApplication.h"
#include "ToolkitFixtures.h"
#include "qxHelpers.h"
#include "qxPoti.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace knob_test {

using namespace toolkittest;

namespace {

// Exercises a 40-by-40 qxPoti centred at (20, 20) through mouse, wheel and modifier input,
// recording every valueChanged and changeMorphLength emission. An unbound knob keeps its value
// while it emits, so follow() feeds each emission back through setValue and setMorphLength the way
// a bound parameter would. drag() performs one press, move and release and returns only what that
// gesture emitted. Later tests read the cache image to check the corona, morph wedge and pointer
// drawn from the value, and the last binds a knob to a DSP parameter through a Rig and its
// dispatcher.
constexpr double kPi = 3.14159265358979323846;

Qt::KeyboardModifiers noKeys() { return Qt::NoModifier; }

void mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier,
           Qt::MouseButton button = Qt::LeftButton)
{
    // Reorders the arguments for sendMouse, which takes the button before the modifiers.
    sendMouse(&w, type, at, button, mods);
}

void wheel(QWidget& w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, bool horizontal = false)
{
    // A positive delta scrolls up, or right when horizontal is set.
    sendWheel(&w, horizontal ? QPoint(delta, 0) : QPoint(0, delta), mods);
}

// The point at angle t (clockwise from straight down) and distance r from c;
// the knob reads whole pixels, so angles from it are a few tenths of a
// degree off.
QPointF at(double degrees, double r, QPointF c = {20, 20})
{
    // at(180, 15) is (20, 5), straight above the centre, and at(90, 15) is (5, 20), to its left.
    const double t = degrees * kPi / 180;
    return {c.x() - r * std::sin(t), c.y() + r * std::cos(t)};
}

class Knob : public ::testing::Test {
protected:
    Knob()
    {
        // The provider reports no keys held, so only modifiers passed with each event count; the
        // destructor removes it again.
        setKeyStateProvider(&noKeys);
        knob.resize(40, 40);
        QObject::connect(&knob, &qxFrame::valueChanged, [this](double v) { emitted.push_back(v); });
        QObject::connect(&knob, &qxPoti::changeMorphLength, [this](double v) { morphs.push_back(v); });
    }
    ~Knob() override
    {
        setKeyStateProvider(nullptr);
        RepaintScheduler::flushRepaints();
    }
    // Acts as a bound parameter: every emitted value comes back, rounded to steps.
    void follow(double steps = 0)
    {
        // This connection runs after the fixture's recorder, so emitted still holds the unrounded
        // value; with steps 4 an emitted 0.51 comes back as round(2.04) / 4 = 0.5.
        QObject::connect(&knob, &qxFrame::valueChanged, [this, steps](double v) {
            knob.setValue(steps > 0 ? std::round(v * steps) / steps : v);
        });
        QObject::connect(&knob, &qxPoti::changeMorphLength, [this](double v) { knob.setMorphLength(v); });
    }
    // Press at from, move by (dx, dy), release; what was emitted.
    std::vector<double> drag(QPointF from, QPointF by, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Cleared first so earlier emissions do not count toward this gesture.
        emitted.clear();
        mouse(knob, QEvent::MouseButtonPress, from, mods);
        mouse(knob, QEvent::MouseMove, from + by, mods);
        mouse(knob, QEvent::MouseButtonRelease, from + by, mods);
        return emitted;
    }

    qxApplication& app = toolkitApplication();
    qxPoti knob;
    std::vector<double> emitted;
    std::vector<double> morphs;
};

TEST_F(Knob, ALinearDragMovesByTheResolutionPerPixel)
{
    struct Case {
        QPointF by;
        Qt::KeyboardModifiers mods;
        double value;
    };
    // The resolution is kept as a float (getResolution equals double(0.005f)), so expectations use
    // the same rounded step.
    const double step = double(0.005f);
    // Each case starts from 0.5 because the unbound knob never takes on what it emits. The axis
    // with the larger movement counts, with up and right increasing: (20, -12) moves 20 steps and
    // (-3, 10) moves 10 steps down. Ctrl moves a tenth as far, and -200 pixels clamps at 1.0.
    const Case cases[] = {
        {{0, -10}, Qt::NoModifier, 0.5 + 10 * step},
        {{0, -10}, Qt::ControlModifier, 0.5 + step},
        {{10, 0}, Qt::NoModifier, 0.5 + 10 * step},
        {{20, -12}, Qt::NoModifier, 0.5 + 20 * step},
        {{-3, 10}, Qt::NoModifier, 0.5 - 10 * step},
        {{0, -200}, Qt::NoModifier, 1.0},
    };
    for (const Case& c : cases) {
        const auto values = drag({20, 20}, c.by, c.mods);
        ASSERT_EQ(values.size(), 1u);
        EXPECT_DOUBLE_EQ(values[0], c.value) << c.by.x() << "," << c.by.y();
    }
    // 0.55 cannot be reached exactly with a float step, hence the tolerance.
    EXPECT_NEAR(drag({20, 20}, {0, -10})[0], 0.55, 1e-6);
}

TEST_F(Knob, UnboundADragEmitsButTheShownFrameStays)
{
    knob.layers[0].setPixmapAnimation("png/Test/knob0000.png");
    knob.setValue(0.5);
    emitted.clear();
    mouse(knob, QEvent::MouseButtonPress, {20, 20});
    mouse(knob, QEvent::MouseMove, {20, 10});
    mouse(knob, QEvent::MouseMove, {20, 0});
    // The second move is 20 pixels above the press, so 20 × 0.005 = 0.1 is added to 0.5.
    EXPECT_NEAR(emitted.at(1), 0.6, 1e-6) << "still measured from the press";
    // Position is the value in hundredths, so the shown frame still follows 0.5.
    EXPECT_EQ(knob.getPosition(), 50);
    EXPECT_EQ(knob.value(), 0.5);
    mouse(knob, QEvent::MouseButtonRelease, {20, 0});
}

TEST_F(Knob, ACircularKnobFollowsThePointerAndTheGapPicksAnEnd)
{
    knob.setKnobMode(qxPoti::Circular);
    struct Case {
        double value;
        QPointF to;
        double emitted;
    };
    // The values span 300 degrees from 30 to 330, so at(105, 15) is (105 - 30) / 300 = 0.25 of the
    // range. In the bottom gap the end depends on the value before the press: from 0.3, (21, 38)
    // gives 0, and from 0.7 the same point gives 1.
    const Case cases[] = {
        {0.3, {20, 2}, 0.5},            // straight above the centre
        {0.3, at(30 + 75, 15), 0.25},   // a quarter of the 300 degrees
        {0.3, {21, 38}, 0.0},           // in the bottom gap
        {0.7, {21, 38}, 1.0},
        {0.5, {19, 38}, 0.0},
    };
    for (const Case& c : cases) {
        knob.setValue(c.value);
        emitted.clear();
        mouse(knob, QEvent::MouseButtonPress, {20, 30});
        EXPECT_TRUE(emitted.empty()) << "a press alone emits nothing";
        mouse(knob, QEvent::MouseMove, c.to);
        mouse(knob, QEvent::MouseButtonRelease, c.to);
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_NEAR(emitted[0], c.emitted, 0.01) << c.value << " to " << c.to.x() << "," << c.to.y();
    }
    knob.setInverted(true);
    // The vector reduces to at(105, 15) minus the press point, so the drag ends at the quarter
    // angle, and inverted that reads 1 - 0.25.
    EXPECT_NEAR(drag({20, 30}, QPointF(20, 2) - QPointF(20, 30) + at(30 + 75, 15) - QPointF(20, 2))[0], 0.75, 0.01);
}

TEST_F(Knob, ARelativeTurnOf270DegreesCoversTheRange)
{
    follow();
    for (bool inverted : {false, true}) {
        knob.setKnobMode(qxPoti::RelativeCircular);
        knob.setInverted(inverted);
        // Inverted, the turn starts at 1 and runs down to 0.
        knob.setValue(inverted ? 1.0 : 0.0);
        emitted.clear();
        mouse(knob, QEvent::MouseButtonPress, at(0, 15));
        for (int degrees = 10; degrees <= 270; degrees += 10)
            mouse(knob, QEvent::MouseMove, at(degrees, 15));
        mouse(knob, QEvent::MouseButtonRelease, at(270, 15));
        // With follow() the changes accumulate: each of the 27 ten-degree moves adds 1/27, so 270
        // degrees cover the range.
        ASSERT_EQ(emitted.size(), 27u);
        EXPECT_NEAR(knob.value(), inverted ? 0.0 : 1.0, 1e-9) << inverted;
        EXPECT_NEAR(emitted[0], inverted ? 1 - 1 / 27.0 : 1 / 27.0, 0.01) << "pointer positions are whole pixels";
    }
    knob.setInverted(false);
    knob.setValue(0.5);
    emitted.clear();
    mouse(knob, QEvent::MouseButtonPress, at(0, 15), Qt::ControlModifier);
    mouse(knob, QEvent::MouseMove, at(90, 15), Qt::ControlModifier);
    // 90 degrees would move a third of the range; with Ctrl it moves a tenth of that.
    EXPECT_NEAR(emitted.at(0), 0.5 + 0.1 / 3, 0.002) << "Ctrl turns a tenth as far";
    mouse(knob, QEvent::MouseButtonRelease, at(90, 15));
}

TEST_F(Knob, AContinuousDialWrapsPastTheEndsByHalfAStep)
{
    knob.setcontinuousDial(true);
    knob.setcontinuousDialSteps(10);
    knob.setValue(1.0);
    // With 10 steps the margin is half a step, 0.05: 1.0 + 0.06 wraps to 0.06, while 1.0 + 0.04
    // stays at 1.0.
    EXPECT_NEAR(drag({20, 20}, {0, -12}).at(0), 0.06, 1e-6);
    EXPECT_EQ(drag({20, 20}, {0, -8}).at(0), 1.0);
    knob.setValue(0.0);
    EXPECT_NEAR(drag({20, 20}, {0, 12}).at(0), 0.94, 1e-6);
    knob.setcontinuousDialSteps(-1);
    knob.setValue(1.0);
    // Without steps any overshoot wraps, so 1.0 + 0.01 gives 0.01.
    EXPECT_NEAR(drag({20, 20}, {0, -2}).at(0), 0.01, 1e-6) << "no margin without steps";
}

TEST_F(Knob, WheelNotchesGrowUntilACoarseParameterMoves)
{
    // The knob keeps 0.5 until an emission rounds to 0.75, that is, until one reaches 0.625.
    follow(4); // steps of 0.25
    knob.setValue(0.5);
    for (int i = 0; i < 4; ++i)
        wheel(knob, 120);
    ASSERT_EQ(emitted.size(), 4u);
    // The first two notches move 0.01 and later ones grow, since rounding keeps pulling the value
    // back to 0.5.
    const double expected[4] = {0.51, 0.51, 0.52, 0.53};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(emitted[i], expected[i], 1e-9) << i;
    // The 40-emission limit keeps the loop from running forever if the steps stop growing.
    while (knob.value() == 0.5 && emitted.size() < 40)
        wheel(knob, 120);
    EXPECT_EQ(knob.value(), 0.75);
    emitted.clear();
    wheel(knob, 120);
    EXPECT_NEAR(emitted.at(0), 0.76, 1e-9) << "moving reset the count";
    wheel(knob, 120);
    emitted.clear();
    wheel(knob, -120);
    EXPECT_NEAR(emitted.at(0), 0.74, 1e-9) << "reversing resets it";
    emitted.clear();
    // Ctrl makes the notch a tenth of 0.01; the horizontal notch then emits 0.74, measured from
    // the rounded value 0.75.
    wheel(knob, 120, Qt::ControlModifier);
    wheel(knob, 120, Qt::NoModifier, true);
    EXPECT_NEAR(emitted.at(0), 0.751, 1e-9);
    EXPECT_NEAR(emitted.at(1), 0.74, 1e-9) << "a horizontal wheel turns the other way";
}

TEST_F(Knob, AltClickEmitsTheDefaultAndAltDragsNothing)
{
    knob.setDefaultValue(0.3);
    int unassigned = 0;
    QObject::connect(&knob, &qxPoti::unassignMorph, [&] { ++unassigned; });
    // A plain Alt-click emits only the default, and the drag adds nothing.
    EXPECT_EQ(drag({20, 20}, {0, -10}, Qt::AltModifier), std::vector<double>{0.3});
    knob.setShowMorph(true);
    // With the morph shown, Alt-click emits no value and signals unassignMorph once instead.
    EXPECT_TRUE(drag({20, 20}, {0, -10}, Qt::AltModifier).empty());
    EXPECT_EQ(unassigned, 1);
    EXPECT_TRUE(drag({20, 20}, {0, -10}, Qt::AltModifier | Qt::ShiftModifier).size() == 1u)
        << "only exactly Alt is an Alt-click";
}

TEST_F(Knob, AMorphDragKeepsTheMorphEnd)
{
    follow();
    knob.setShowMorph(true);
    knob.setMorphLength(0.2);
    knob.setValue(0.5);
    drag({20, 20}, {0, -10});
    // The morph end 0.7 is kept, so the length shrinks from 0.2 to 0.15 as the value rises by
    // 0.05.
    EXPECT_NEAR(knob.value(), 0.55, 1e-6);
    EXPECT_NEAR(knob.getMorphLength(), 0.15, 1e-6);
    morphs.clear();
    EXPECT_TRUE(drag({20, 20}, {0, -10}, Qt::ShiftModifier).empty()) << "Shift moves only the morph end";
    ASSERT_EQ(morphs.size(), 1u);
    EXPECT_NEAR(morphs[0], 0.2, 1e-6); // end 0.7 + 0.05 minus the value 0.55
}

TEST_F(Knob, GesturesPairBeginAndEndAndReleasesMaySnap)
{
    std::vector<std::string> order;
    QObject::connect(&knob, &qxFrame::beginValueChange, [&] { order.push_back("begin"); });
    QObject::connect(&knob, &qxFrame::endValueChange, [&] { order.push_back("end"); });
    QObject::connect(&knob, &qxPoti::displayValueRequested, [&] { order.push_back("display"); });
    QObject::connect(&knob, &qxFrame::valueChanged, [&](double) { order.push_back("value"); });
    mouse(knob, QEvent::MouseButtonPress, {20, 20});
    mouse(knob, QEvent::MouseButtonDblClick, {20, 20});
    mouse(knob, QEvent::MouseMove, {20, 19});
    mouse(knob, QEvent::MouseButtonRelease, {20, 19});
    // The double click adds no second begin, and the display request follows the end.
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "value", "end", "display"}));
    mouse(knob, QEvent::MouseMove, {20, 10});
    EXPECT_EQ(order.size(), 4u) << "no move after the release";
    knob.setReleaseMode(qxPoti::snapToDefault);
    knob.setDefaultValue(0.2);
    knob.setValue(0.9);
    emitted.clear();
    mouse(knob, QEvent::MouseButtonPress, {20, 20}, Qt::NoModifier, Qt::RightButton);
    mouse(knob, QEvent::MouseButtonRelease, {20, 20}, Qt::NoModifier, Qt::RightButton);
    // Unlike a drag, the snap also sets the knob's own value, since value() is 0.2 without
    // follow().
    EXPECT_EQ(knob.value(), 0.2);
    EXPECT_EQ(emitted, std::vector<double>{0.2});
}

TEST_F(Knob, AnglesPositionsAndFocus)
{
    const struct {
        int in, stored;
    } angles[] = {{-30, 330}, {725, 5}, {-360, 360}, {360, 0}, {45, 45}};
    for (const auto& a : angles) {
        knob.setMinAngle(a.in);
        EXPECT_EQ(knob.getMinAngle(), a.stored) << a.in;
        EXPECT_EQ(knob.property("maxAngle").toInt(), 330);
    }
    knob.layers[0].setPixmapAnimation("png/Test/knob0000.png");
    // Positions run from 0 to 100, so 3 stands for 0.03, and setValue clamps 1.7 to 1.0, position
    // 100.
    knob.setPosition(3);
    EXPECT_EQ(knob.getPosition(), 3);
    EXPECT_NEAR(knob.value(), 0.03, 1e-12);
    knob.setValue(1.7);
    EXPECT_EQ(knob.value(), 1.0);
    EXPECT_EQ(knob.getPosition(), 100);
    EXPECT_EQ(int(knob.focusPolicy()), 4);
    EXPECT_EQ(knob.getResolution(), double(0.005f));
}

// The cache pixel at an angle and distance from the centre.
QRgb pixelAt(const QImage& image, double degrees, double r)
{
    const QPoint p = at(degrees, r).toPoint();
    return image.pixel(p);
}

TEST_F(Knob, CoronaAndMorphWedgesSpanTheirValues)
{
    const QRgb cyan = qRgba(0, 255, 255, 255), none = 0u;
    knob.layers[1].setPixmapAnimation("png/Test/Knob/corona.png");
    knob.setCoronaLayer(2);
    knob.setEnableOffsetCorona(true);
    knob.setValue(0.5); // 180 degrees: straight up
    struct Case {
        const char* what;
        qxPoti::OffsetCoronaType type;
        double valueOffset;
        double in, out1, out2; // angles inside and outside the wedge
    };
    // At value 0.5 the value sits at 180 degrees, and an offset of 0.25 spans 0.25 × 300 = 75
    // degrees. The relative wedge runs from the value toward the offset, while the absolute wedge
    // starts at the 30-degree minimum.
    const Case cases[] = {
        {"relative +0.25: up to 255", qxPoti::Relative, 0.25, 220, 150, 300},
        {"relative -0.25: 105 to up", qxPoti::Relative, -0.25, 140, 200, 80},
        {"absolute: 30 to up", qxPoti::Absolute, 0.0, 100, 200, 10},
    };
    for (const Case& c : cases) {
        knob.setOffsetCoronaType(c.type);
        knob.setValueOffset(c.valueOffset);
        knob.repaintNow();
        knob.updateCache();
        EXPECT_EQ(pixelAt(knob.cache, c.in, 12), cyan) << c.what;
        EXPECT_EQ(pixelAt(knob.cache, c.out1, 12), none) << c.what;
        EXPECT_EQ(pixelAt(knob.cache, c.out2, 12), none) << c.what;
    }
    knob.setEnableOffsetCorona(false);
    knob.updateCache();
    EXPECT_EQ(pixelAt(knob.cache, 100, 12), none) << "no corona without the offset corona";

    knob.setCoronaLayer(-1);
    knob.setMorphEnableLayer(2);
    knob.setShowMorph(true);
    knob.setMorphLength(0.25);
    knob.setValueOffset(0);
    // The morph wedge spans from the value 0.25 (105 degrees) to value plus length 0.5 (180
    // degrees).
    knob.setValue(0.25); // 105 to 180 degrees
    knob.updateCache();
    EXPECT_EQ(pixelAt(knob.cache, 140, 12), cyan);
    EXPECT_EQ(pixelAt(knob.cache, 200, 12), none);
    EXPECT_EQ(pixelAt(knob.cache, 80, 12), none);
    EXPECT_EQ(grabbed(knob).pixel(at(140, 12).toPoint()), cyan) << "the grab shows the cache";
    knob.setShowMorph(false);
    knob.updateCache();
    EXPECT_EQ(pixelAt(knob.cache, 140, 12), none) << "the enable layer hides without morph";
}

TEST_F(Knob, APointerOrbitsTheCentreAtTheValuesAngle)
{
    const QRgb magenta = qRgba(255, 0, 255, 255);
    knob.layers[3].setPixmapAnimation("png/Test/Knob/pointer.png");
    knob.setKnobRadius(15);
    const struct {
        double value;
        double degrees;
    } cases[] = {{0.5, 180}, {0.25, 105}, {0.0, 30}, {1.0, 330}};
    for (const auto& c : cases) {
        knob.setValue(c.value);
        knob.updateCache();
        const QPoint corner = at(c.degrees, 15).toPoint();
        // The pointer image's top-left corner sits on the radius-15 orbit at the value's angle,
        // and the count of 16 shows it is drawn once.
        EXPECT_EQ(knob.cache.pixel(corner + QPoint(1, 1)), magenta) << c.value;
        int lit = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                lit += knob.cache.pixel(x, y) == magenta;
        EXPECT_EQ(lit, 16) << c.value;
    }
    knob.setKnobOffset(QPoint(3, -2));
    knob.setValue(0.5);
    knob.updateCache();
    // The offset (3, -2) added to the (1, 1) inset gives (4, -1) from the orbit point.
    EXPECT_EQ(knob.cache.pixel(at(180, 15).toPoint() + QPoint(4, -1)), magenta);
}

TEST_F(Knob, BoundToADSPParameterItDrivesAndShowsIt)
{
    Rig rig;
    // Connecting the dispatcher straight to setParameter lets each value the knob sends reach the
    // DSP object.
    QObject::connect(rig.dispatcher.get(), qOverload<zelPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                     [](zelPlugin::IDSPInterface* dsp, long index, float v) { dsp->setParameter(int32_t(index), v); });
    QWidget page;
    page.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(rig.dispatcher.get())));
    qxPoti bound(&page);
    bound.resize(40, 40);
    bound.layers[0].setPixmapAnimation("png/Test/knob0000.png");
    // Setting the target binds through the page's dispatcher property and pulls the parameter's
    // current value 0.5 at once.
    bound.setProperty("target", "ChildA/Amount");
    EXPECT_EQ(bound.value(), 0.5) << "the parameter's value arrived on binding";

    rig.emitted.clear();
    mouse(bound, QEvent::MouseButtonPress, {20, 20});
    mouse(bound, QEvent::MouseMove, {20, 10});
    mouse(bound, QEvent::MouseButtonRelease, {20, 10});
    std::vector<std::string> names;
    for (const Emitted& e : rig.emitted)
        if (e.signal == "begin" || e.signal == "valueChanged" || e.signal == "end")
            names.push_back(e.signal);
    EXPECT_EQ(names, (std::vector<std::string>{"begin", "valueChanged", "end"}));
    // Ten pixels up from 0.5 gives 0.55 at the DSP, and the position follows it to 55.
    EXPECT_NEAR(rig.childA->getParameter(kAmount), 0.55f, 1e-6);
    EXPECT_EQ(bound.getPosition(), 55);

    std::thread writer([&] { rig.childA->setParameter(kAmount, 0.8f); });
    // The thread has finished before the check, so only the missing pump keeps 0.8 from showing.
    writer.join();
    EXPECT_EQ(bound.getPosition(), 55) << "another thread's change waits for the idle pump";
    rig.pump();
    EXPECT_EQ(bound.getPosition(), 80);
}

} // namespace

} // namespace knob_test
