/*
 * Exercises MultiPurposeDisplay inside a shown test editor. A parameter change shows its text at
 * full intensity and starts a hold timer; the timer's expiry starts a fade time line; and the end
 * of the fade hides the display when hideWhenIdle is set. The fixture shortens both timers and
 * records every showingInfoText signal, so tests can either drive onTimer and onTimeLine by hand
 * or let the editor's idle run them.
 */
#include "EditorFixtures.h"
#include "Eventually.h"
#include "ToolkitApplication.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QThread>

namespace display_test {

namespace {

using namespace editortest;
using toolkittest::kAmount;

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        toolkittest::toolkitApplication();
        gui = &rig.makeShowing();
        d = gui->display;
        d->holdTimer.setInterval(20);
        d->fadeTimeLine.setDuration(40);
        d->hideWhenIdle = true;
        d->hide();
        // Each entry is one showingInfoText signal, true when the text appears and false when it
        // goes.
        QObject::connect(d, &MultiPurposeDisplay::showingInfoText, [this](bool on) { shown.push_back(on); });
    }
    void change(float v)
    {
        // The DSP value is set before the signal because the display reads the value from the DSP,
        // not from the signal.
        rig.dsp->setParameter(kAmount, v);
        Q_EMIT gui->dispatcher()->valueChanged(rig.dsp, kAmount, v);
    }

    EditorRig rig;
    TestEditor* gui;
    MultiPurposeDisplay* d;
    std::vector<bool> shown;
};

TEST_F(DisplayTest, ChangeShowsFullyThenFadesAndHides)
{
    change(0.5f);
    EXPECT_EQ(d->text(), "Amount: 50 %");
    EXPECT_EQ(d->intensity(), 255);
    EXPECT_FALSE(d->isHidden());
    EXPECT_TRUE(d->holdTimer.isActive());
    EXPECT_EQ(shown, (std::vector<bool>{true}));

    d->onTimer();
    EXPECT_EQ(d->fadeTimeLine.state(), QTimeLine::Running);
    d->onTimeLine(0.5);
    // Halfway through the fade, 255 × (1 − 0.5) = 127.5, which is shown as 127.
    EXPECT_EQ(d->intensity(), 127);
    EXPECT_FALSE(d->isHidden());
    d->onTimeLine(0.995);
    EXPECT_TRUE(d->isHidden());
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

TEST_F(DisplayTest, HoldTimerAndTimeLineRunInTheIdle)
{
    gui->idle(); // the product name
    d->hide();
    shown.clear();
    change(0.5f);
    // The idle loop must drive both timers on its own; eventually keeps calling idle until the
    // display hides.
    EXPECT_TRUE(tessalinetest::eventually([&] { return d->isHidden(); }, [&] { gui->idle(); }));
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

TEST_F(DisplayTest, ChangeDuringTheFadeRestoresIntensityAndHold)
{
    change(0.5f);
    d->onTimer();
    d->onTimeLine(0.6);
    change(0.25f);
    EXPECT_EQ(d->intensity(), 255);
    EXPECT_EQ(d->text(), "Amount: 25 %");
    EXPECT_NE(d->fadeTimeLine.state(), QTimeLine::Running);
    EXPECT_TRUE(d->holdTimer.isActive());
}

TEST_F(DisplayTest, WithoutHideWhenIdleItFadesButStays)
{
    d->hideWhenIdle = false;
    d->show();
    change(0.5f);
    d->onTimer();
    d->onTimeLine(1.0);
    EXPECT_EQ(d->intensity(), 0);
    EXPECT_FALSE(d->isHidden());
    EXPECT_TRUE(shown.empty());
}

TEST_F(DisplayTest, ClickHidesIt)
{
    change(0.5f);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(d, &press);
    EXPECT_TRUE(d->isHidden());
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

TEST_F(DisplayTest, NothingForIndexMinusOneOrWhileDisabled)
{
    // An index of -1 and a null DSP are both ignored without showing anything.
    d->someValueChanged(rig.dsp, -1);
    d->someValueChanged(nullptr, 3);
    EXPECT_TRUE(shown.empty());
    d->displayEnabled = false;
    change(0.5f);
    d->showText("dropped");
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(d->text().isEmpty());
}

TEST_F(DisplayTest, FindsTheEditorsRouterAndDispatcherAbove)
{
    EXPECT_EQ(d->getRouter(), rig.router);
    MultiPurposeDisplay orphan;
    EXPECT_EQ(orphan.getRouter(), nullptr);
    // Even when enabled, a display outside an editor has no dispatcher to connect to, so the
    // change never reaches it.
    orphan.displayEnabled = true;
    rig.dsp->setParameter(kAmount, 0.5f);
    Q_EMIT gui->dispatcher()->valueChanged(rig.dsp, kAmount, 0.5f);
    EXPECT_TRUE(orphan.text().isEmpty()) << "no Dispatcher was found, nothing connected";
    EXPECT_EQ(d->text(), "Amount: 50 %") << "the value comes from the DSP";
}

} // namespace

} // namespace display_test
