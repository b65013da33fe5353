/*
 * Checks where MainComponent places the toolbar, a plug-in's editor and the on-screen keyboard,
 * and how its size follows the editor, using FakePlugin editors of chosen sizes so no X server is
 * needed. Each test builds its own MainComponent over the fixture's temporary XDG folders,
 * recorded alerts and fake MIDI inputs. The cases pin the window's height to the editor's height
 * plus 36 for the toolbar and 60 for the keyboard, and the key width to the window width divided
 * by 40 and truncated. Button clicks arrive through the message loop, so those checks pump until
 * the layout changes.
 */
#include "TolvaneFixtures.h"

#include <gtest/gtest.h>

namespace layout_test {

using namespace tolvane;

namespace {
const char* kValuePath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brisvale\\Brevando\\VST64 Location";
}

class Layout : public ::testing::Test {
protected:
    void SetUp() override { test::startJuce(); }
    // startPlugin gets a FakePlugin with no inputs and an editor of w x h. The callers check the
    // layout right away, without pumping.
    std::unique_ptr<MainComponent> withEditor(int w, int h)
    {
        auto main = std::make_unique<MainComponent>("Brevando", kValuePath, test::testOptions(alerts, midi, folders));
        main->startPlugin(std::make_unique<test::FakePlugin>(0, w, h));
        return main;
    }
    test::TempFolders folders;
    test::RecordingAlerts alerts;
    test::FakeMidiInputs midi;
};

TEST_F(Layout, EditorBetweenToolbarAndKeyboard)
{
    struct Case {
        int width, keyWidth;
    } cases[] = {{800, 20}, {799, 19}, {860, 21}, {39, 0}};
    for (const auto& c : cases) {
        auto main = withEditor(c.width, 488);
        EXPECT_EQ(main->getWidth(), c.width);
        EXPECT_EQ(main->getHeight(), 488 + 96);
        EXPECT_EQ(int(main->keyboard.getKeyWidth()), c.keyWidth) << c.width;
        ASSERT_NE(main->getEditor(), nullptr);
        EXPECT_EQ(main->getEditor()->getBounds(), juce::Rectangle<int>(0, 36, c.width, 488));
        EXPECT_EQ(main->keyboard.getBounds(), juce::Rectangle<int>(0, 524, c.width, 60));
        EXPECT_EQ(main->toolbar->getBounds(), juce::Rectangle<int>(0, 0, c.width, 36));
    }
}

TEST_F(Layout, KeyboardButtonHidesAndShowsTheKeyboard)
{
    auto main = withEditor(860, 488);
    auto* button = main->toolbarFactory.keyboardButton.getComponent();
    ASSERT_NE(button, nullptr);
    // The click is queued rather than handled at once, so the checks pump until the keyboard's
    // visibility changes.
    button->triggerClick(); // delivered by the message loop
    EXPECT_TRUE(test::pumpUntil([&] { return !main->keyboard.isVisible(); }));
    EXPECT_TRUE(button->getToggleState());
    // With the keyboard hidden, only the 36-pixel toolbar is added to the editor's height.
    EXPECT_EQ(main->getHeight(), 488 + 36);
    button->triggerClick();
    EXPECT_TRUE(test::pumpUntil([&] { return main->keyboard.isVisible(); }));
    EXPECT_EQ(main->getHeight(), 488 + 96);
}

TEST_F(Layout, EditorResizeFollows)
{
    auto main = withEditor(860, 488);
    // The host follows the editor's resize synchronously: 600 + 96 = 696 high, and 1000 / 40 = 25
    // for the key width.
    main->getEditor()->setSize(1000, 600);
    EXPECT_EQ(main->getWidth(), 1000);
    EXPECT_EQ(main->getHeight(), 696);
    EXPECT_EQ(int(main->keyboard.getKeyWidth()), 25);
}

TEST_F(Layout, TapButtonAndTempoFieldReachThePlayHead)
{
    // The injected clock moves 400 ms between taps, and 60000 / 400 = 150 bpm.
    std::uint32_t now = 50000;
    auto options = test::testOptions(alerts, midi, folders);
    options.clock = [&] { return now; };
    MainComponent main("Brevando", kValuePath, std::move(options));
    auto* item = main.toolbarFactory.tempoItem.getComponent();
    ASSERT_NE(item, nullptr);
    for (int i = 0; i < 4; ++i, now += 400) {
        item->tap().triggerClick(); // delivered by the message loop
        test::pump(20);
    }
    EXPECT_FLOAT_EQ(main.playHead.bpm.load(), 150.0f);
    EXPECT_EQ(item->bpm().field().getText(), "150.00");
    // With notification on, the new value reaches the play head without pumping.
    item->bpm().field().setValue(90.0f, true);
    EXPECT_FLOAT_EQ(main.playHead.bpm.load(), 90.0f);
}

} // namespace layout_test
