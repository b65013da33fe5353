// Push buttons: values in and out, tri-state, Hold and OneShot, the wheel,
// state frames, the disabled look, overlapping siblings and animation.

#include "PainterFixtures.h"
#include "ToolkitApplication.h"
#include "qxButton.h"
#include "qxHelpers.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace button_test {

using namespace toolkittest;

namespace {

Qt::KeyboardModifiers noKeys() { return Qt::NoModifier; }

// Pixel colours the tests expect from the on, disabled and middle images; every check compares
// them with one pixel of the button's cached image.
const QRgb kOn = qRgba(0, 200, 0, 255), kDisabled = qRgba(100, 0, 0, 255), kMiddle = qRgba(0, 0, 200, 255);
// Expected colour of off frame i: a grey that rises by 40 per frame, so frame 0 is 40 and frame 3
// is 160; the tests reach offFrame(3), so the off image is read as having at least four frames.
QRgb offFrame(int i) { return qRgba(40 * (i + 1), 40 * (i + 1), 40 * (i + 1), 255); }

// Fixture: one checkable push button in a shown page, with its value, click and toggle signals all
// written to log in the order they arrive.
class Button : public ::testing::Test {
protected:
    Button()
    {
        // Set before any event is sent, so key-dependent behaviour in the button sees no modifier;
        // the destructor removes it again.
        setKeyStateProvider(&noKeys);
        page.resize(100, 40);
        // The button covers page pixels 0..19 by 0..9, so the default sample point (5,5) lies
        // inside it.
        button.setGeometry(0, 0, 20, 10);
        button.setCheckable(true);
        button.layers[0].setPixmapAnimation("png/Test/Button/off00.png");
        button.onData.setPixmapAnimation("png/Test/Button/on.png");
        // Values are logged as the first three characters of std::to_string, so 0.5 becomes "0.5"
        // and 1.0 becomes "1.0".
        QObject::connect(&button, &qxPushButton::valueChanged, [this](double v) { log.push_back(std::to_string(v).substr(0, 3)); });
        QObject::connect(&button, &QAbstractButton::clicked, [this] { log.push_back("clicked"); });
        QObject::connect(&button, &QAbstractButton::toggled, [this](bool on) { log.push_back(on ? "toggled on" : "toggled off"); });
        // Showing the page and processing events first means the button is on screen before any
        // test paints or sends input.
        page.show();
        QApplication::processEvents();
    }
    ~Button() override
    {
        setKeyStateProvider(nullptr);
        // Repaints queued during the test are flushed while the widgets still exist.
        RepaintScheduler::flushRepaints();
    }
    // Rebuilds the cache first, so the pixel read reflects the newest state and not the last
    // paint.
    QRgb shown(qxPushButton& b, QPoint at = {5, 5})
    {
        b.updateCache();
        return b.cache.pixel(at);
    }

    // Declared before page, so the application object exists before any widget member is
    // constructed.
    qxApplication& app = toolkitApplication();
    QWidget page;
    qxPushButton button{&page};
    std::vector<std::string> log;
};

// Half is the threshold and it counts as checked: 0.5 checks and 0.4999 does not; value() then
// reads back only 1.0 or 0.0.
TEST_F(Button, SetValueChecksFromAHalfWithoutASignal)
{
    const struct {
        double value;
        bool checked;
    } cases[] = {{0.5, true}, {0.4999, false}, {1.0, true}, {0.0, false}};
    for (const auto& c : cases) {
        button.setValue(c.value);
        EXPECT_EQ(button.isChecked(), c.checked) << c.value;
        EXPECT_EQ(button.value(), c.checked ? 1.0 : 0.0);
        EXPECT_EQ(shown(button), c.checked ? kOn : offFrame(0)) << c.value;
    }
    // setValue changes the state without emitting valueChanged, clicked or toggled.
    EXPECT_TRUE(log.empty());
    button.setValue(0.3);
    button.setValueOffset(0.3);
    EXPECT_TRUE(button.isChecked()) << "0.3 + 0.3";
    // With the corona on, 0.25 plus the 0.3 offset gives 0.55, which is above the half, so the
    // button checks.
    button.setEnableOffsetCorona(true);
    button.setValue(0.25);
    EXPECT_TRUE(button.isChecked()) << "0.25 + the offset";
    // With the corona off the same 0.25 leaves the button unchecked.
    button.setEnableOffsetCorona(false);
    button.setValue(0.25);
    EXPECT_FALSE(button.isChecked());
    EXPECT_TRUE(log.empty());
}

// With a tri-state layer, each toggle moves off, then middle, then on, then back to off.
TEST_F(Button, ATriStateButtonStepsThroughItsMiddle)
{
    button.layers[2].setPixmapAnimation("png/Test/Button/middle.png");
    button.setTriStateLayer(3);
    EXPECT_EQ(shown(button), offFrame(0)) << "the middle layer is no decoration";
    std::vector<QRgb> looks;
    for (int i = 0; i < 3; ++i) {
        button.toggle();
        looks.push_back(shown(button));
    }
    std::vector<std::string> values;
    // Drops the "toggled ..." entries, which begin with 't', keeping only the logged values.
    for (const std::string& s : log)
        if (s[0] != 't')
            values.push_back(s);
    EXPECT_EQ(values, (std::vector<std::string>{"0.5", "1.0", "0.0"}));
    EXPECT_EQ(looks, (std::vector<QRgb>{kMiddle, kOn, offFrame(0)}));
    // Setting exactly 0.5 from outside selects the middle state, which counts as unchecked; 0.2
    // falls back to off.
    button.setValue(0.5);
    EXPECT_EQ(button.triState, 1);
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(shown(button), kMiddle);
    button.setValue(0.2);
    EXPECT_EQ(shown(button), offFrame(0));
}

// In Hold mode a press sends 1.0 and a release sends 0.0, with no sunken state, nothing for the
// move, and no check left behind.
TEST_F(Button, HoldSendsPressAndReleaseOnly)
{
    button.setParamChangeMode(qxPushButton::Hold);
    sendMouse(&button, QEvent::MouseButtonPress, {5, 5});
    EXPECT_FALSE(button.isDown());
    sendMouse(&button, QEvent::MouseMove, {5, 5});
    sendMouse(&button, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_EQ(log, (std::vector<std::string>{"1.0", "0.0"}));
    EXPECT_FALSE(button.isChecked());
}

TEST_F(Button, OneShotSendsOneBeforeQtsRelease)
{
    button.setParamChangeMode(qxPushButton::OneShot);
    sendMouse(&button, QEvent::MouseButtonPress, {5, 5});
    sendMouse(&button, QEvent::MouseButtonRelease, {5, 5});
    // The release's 1.0, then Qt's toggle (its value goes out first, being
    // connected first) and click.
    EXPECT_EQ(log, (std::vector<std::string>{"1.0", "1.0", "toggled on", "clicked"}));
    // In None mode the click toggles the button left checked by the OneShot click, so only 0.0
    // goes out.
    log.clear();
    button.setParamChangeMode(qxPushButton::None);
    sendMouse(&button, QEvent::MouseButtonPress, {5, 5});
    sendMouse(&button, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_EQ(log, (std::vector<std::string>{"0.0", "toggled off", "clicked"}));
}

// The wheel toggles only after three notches of 120, and the checked state waits for setValue.
TEST_F(Button, TheThirdWheelNotchSwitchesAndTheButtonWaitsForItsValue)
{
    button.setValue(1.0);
    sendWheel(&button, {0, 120});
    EXPECT_TRUE(log.empty()) << "the wheel is off";
    button.setUseWheel(true);
    sendWheel(&button, {0, 120});
    sendWheel(&button, {0, 120});
    EXPECT_TRUE(log.empty());
    // Third notch: the sum reaches 360, and from on the button asks for 0.0.
    sendWheel(&button, {0, 120});
    EXPECT_EQ(log, std::vector<std::string>{"0.0"});
    EXPECT_TRUE(button.isChecked()) << "until the parameter answers";
    button.setValue(0.0);
    EXPECT_FALSE(button.isChecked());
    log.clear();
    // Downward notches also count: three of -120 from off ask for 1.0.
    for (int i = 0; i < 3; ++i)
        sendWheel(&button, {0, -120});
    EXPECT_EQ(log, std::vector<std::string>{"1.0"});
    log.clear();
    // One notch, then a press; the two notches after it would make three without the reset, yet
    // nothing is sent.
    sendWheel(&button, {0, 120});
    sendMouse(&button, QEvent::MouseButtonPress, {5, 5}); // a press clears the sum
    sendMouse(&button, QEvent::MouseButtonRelease, {5, 5});
    log.clear();
    button.setValue(1.0);
    sendWheel(&button, {0, 120});
    sendWheel(&button, {0, 120});
    EXPECT_TRUE(log.empty());
}

// A multi-state button with only three frames, so indices 0..2 pick a frame.
TEST_F(Button, AStateIndexBeyondTheFramesKeepsTheFrame)
{
    qxMultiStateButton multi(&page);
    multi.setGeometry(30, 0, 20, 10);
    multi.layers[0].setPixmapAnimation("png/Test/Button/off00.png");
    multi.layers[0].frames.resize(3);
    multi.show();
    multi.setStateIndex(2);
    EXPECT_EQ(shown(multi), offFrame(2));
    // Index 5 is stored as it is, but the picture stays on the last frame, 2.
    multi.setStateIndex(5);
    EXPECT_EQ(multi.property("stateIndex").toInt(), 5);
    EXPECT_EQ(shown(multi), offFrame(2));

    int right = 0;
    QObject::connect(&multi, &qxMultiStateButton::rightPressed, [&] { ++right; });
    // With the special right click, a right press emits rightPressed and leaves the button up; the
    // release closes the press pair.
    multi.setSpecialRightClick(true);
    sendMouse(&multi, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton);
    EXPECT_EQ(right, 1);
    EXPECT_FALSE(multi.isDown());
    sendMouse(&multi, QEvent::MouseButtonRelease, {5, 5}, Qt::RightButton);
}

// A disabled button with no disabled image shows off frame 3; once the image is set it shows at
// once, without being enabled again.
TEST_F(Button, ADisabledButtonWithoutItsImageShowsTheLastOffFrame)
{
    button.setEnabled(false);
    EXPECT_EQ(shown(button), offFrame(3));
    button.disabledData.setPixmapAnimation("png/Test/Button/disabled.png");
    EXPECT_EQ(shown(button), kDisabled);
    button.setEnabled(true);
    EXPECT_EQ(shown(button), offFrame(0));
}

// With drops accepted, enter and leave are both handled and passed on through dragAndDropEvent.
TEST_F(Button, DragEventsAreReportedInstead)
{
    std::vector<QEvent::Type> reported;
    QObject::connect(&button, &qxPushButton::dragAndDropEvent, [&](QEvent* e) { reported.push_back(e->type()); });
    button.setAcceptDrops(true);
    QMimeData data;
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    // The cast reaches the public QObject::event, which dispatches to the button's override.
    EXPECT_TRUE(static_cast<QObject&>(button).event(&enter));
    QDragLeaveEvent leave;
    EXPECT_TRUE(static_cast<QObject&>(button).event(&leave));
    EXPECT_EQ(reported, (std::vector<QEvent::Type>{QEvent::DragEnter, QEvent::DragLeave}));
}

// The second button spans page x 10..29, so button pixel (15,5) is second's (5,5), and second's
// (2,5) is page x 12, inside the overlap.
TEST_F(Button, OverlappingVisibleSiblingsPaintIntoEachOthersImagesInChildOrder)
{
    qxPushButton second(&page);
    second.setGeometry(10, 0, 20, 10);
    second.layers[0].setPixmapAnimation("png/Test/Button/disabled.png"); // red off image
    second.show();
    // Never shown, so its middle image must not appear in the button, even though it covers the
    // button completely.
    qxPushButton hidden(&page);
    hidden.setGeometry(0, 0, 20, 10);
    hidden.layers[0].setPixmapAnimation("png/Test/Button/middle.png");
    button.repaintNow(); // a sibling's arrival alone repaints nothing
    EXPECT_EQ(shown(button, {5, 5}), offFrame(0));
    EXPECT_EQ(shown(button, {15, 5}), kDisabled) << "the later sibling lies on top";
    EXPECT_EQ(shown(second, {2, 5}), kDisabled);
    // Once second is hidden, the overlap shows the button's own off frame again.
    second.hide();
    button.repaintNow();
    EXPECT_EQ(shown(button, {15, 5}), offFrame(0));
}

TEST_F(Button, TransitionsStepOneFramePerTimeoutAndTheHoverLoops)
{
    // The timer is too slow to fire during the test, so each animation step comes from an explicit
    // animationTimerExpired call.
    button.setAnimationSpeed(100000); // long: no pump fires it
    button.hoverData.setPixmapAnimation("png/Test/Button/hover00.png");
    EXPECT_EQ(shown(button), offFrame(0));
    // Checking starts the timer; four steps pass through off frames 1..3 to the on image, and then
    // the timer stops.
    button.setChecked(true);
    std::vector<QRgb> frames{shown(button)};
    EXPECT_TRUE(button._timer.isActive());
    for (int i = 0; i < 4; ++i) {
        button.animationTimerExpired();
        frames.push_back(shown(button));
    }
    EXPECT_EQ(frames, (std::vector<QRgb>{offFrame(0), offFrame(1), offFrame(2), offFrame(3), kOn}));
    EXPECT_FALSE(button._timer.isActive()) << "nothing left to animate";

    // Under the mouse, the hover image loops: three steps return to the first colour, and the
    // timer stays active.
    button.setAttribute(Qt::WA_UnderMouse);
    button.repaintNow();
    const QPoint mark(17, 1);
    std::vector<QRgb> hovers{shown(button, mark)};
    for (int i = 0; i < 3; ++i) {
        button.animationTimerExpired();
        hovers.push_back(shown(button, mark));
    }
    EXPECT_EQ(hovers, (std::vector<QRgb>{qRgba(255, 0, 255, 255), qRgba(0, 255, 255, 255), qRgba(255, 255, 0, 255),
                                         qRgba(255, 0, 255, 255)}));
    EXPECT_TRUE(button._timer.isActive());
    button.setAttribute(Qt::WA_UnderMouse, false);

    // Without on frames the off frames play forwards to on and backwards to off.
    button.setChecked(false);
    // With the on image cleared, each wait is bounded to six steps while shownOn catches up with
    // the checked state.
    button.onData.setPixmapAnimation("");
    for (int i = 0; i < 6 && button.shownOn; ++i)
        button.animationTimerExpired();
    ASSERT_FALSE(button.shownOn);
    button.setChecked(true);
    for (int i = 0; i < 6 && !button.shownOn; ++i)
        button.animationTimerExpired();
    ASSERT_TRUE(button.shownOn);
    EXPECT_EQ(shown(button), offFrame(3)) << "on without an on image: the last off frame";
    // Leaving on shows frame 3 for one more step, then frames 2, 1, 0, and then holds frame 0.
    button.setChecked(false);
    frames = {shown(button)};
    for (int i = 0; i < 5; ++i) {
        button.animationTimerExpired();
        frames.push_back(shown(button));
    }
    EXPECT_EQ(frames, (std::vector<QRgb>{offFrame(3), offFrame(3), offFrame(2), offFrame(1), offFrame(0), offFrame(0)}));
    EXPECT_FALSE(button.shownOn);
}

} // namespace

} // namespace button_test
