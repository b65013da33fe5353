/*
 * Tests the toolbar pieces: tap tempo from tap times, the BPM field's drag, alt-click, typed text
 * and hover hint, the tempo item's layout, the fixed 4/4 play head, and the factory's items and
 * icons. TapTempo reads time through a clock function, so tapAt drives it with a captured counter
 * and records what onBpmChanged reports after each tap. The TempoField fixture routes the field's
 * onValueChange into a play head, so each test can check both the shown text and the tempo that
 * reaches the play head. Mouse events are built by hand and passed straight to the field's
 * handlers.
 */
#include "PX31PlayHead.h"
#include "TapTempo.h"
#include "ToolbarItems.h"
#include "TolvaneFixtures.h"

#include <gtest/gtest.h>

namespace toolbar_test {

using namespace tolvane;

namespace {
// Taps at the given intervals after a first tap at `start`; the tempo reported
// after each tap (0 while none).
std::vector<float> tapAt(std::uint32_t start, const std::vector<std::int64_t>& intervals)
{
    // now is captured by reference in the clock lambda, so changing it between taps moves
    // TapTempo's time.
    std::uint32_t now = start;
    TapTempo tempo([&] { return now; });
    std::vector<float> reported;
    float last = 0.0f;
    tempo.onBpmChanged = [&](float bpm) { last = bpm; };
    tempo.tap();
    reported.push_back(last);
    for (auto i : intervals) {
        // Adding through int64 lets a negative interval step the 32-bit clock backwards.
        now = std::uint32_t(std::int64_t(now) + i);
        // last is reset before each tap, so a tap that reports nothing records 0 instead of the
        // previous tempo.
        last = 0.0f;
        tempo.tap();
        reported.push_back(last);
    }
    return reported;
}
} // namespace

// The tempo is 60000 divided by the mean of the latest three gaps in whole milliseconds (4999
// case: 5999 / 3 = 1999), clamped to 20..999, and is first reported on the fourth tap. A gap of
// 5000 ms or more, or a clock stepping back, makes that tap the first of a new count, so three
// more taps are needed.
TEST(TapTempo, TempoFromTapsTable)
{
    struct Case {
        const char* what;
        std::uint32_t start;
        std::vector<std::int64_t> intervals;
        std::vector<float> expected; // after each tap, 0 = nothing reported
    } cases[] = {
        {"500 ms apart: from the 4th tap", 100000, {500, 500, 500, 500}, {0, 0, 0, 120.0f, 120.0f}},
        {"400/500/600 average", 100000, {400, 500, 600}, {0, 0, 0, 120.0f}},
        {"5000 ms restarts the count", 100000, {500, 500, 5000, 500, 500, 500}, {0, 0, 0, 0, 0, 0, 120.0f}},
        {"4999 ms still counts", 100000, {500, 500, 4999}, {0, 0, 0, 60000.0f / 1999.0f}},
        {"60 ms gives the maximum", 100000, {60, 60, 60}, {0, 0, 0, 999.0f}},
        {"61 ms", 100000, {61, 61, 61}, {0, 0, 0, 60000.0f / 61.0f}},
        {"same instant", 100000, {0, 0, 0}, {0, 0, 0, 999.0f}},
        {"4 s gives the minimum", 100000, {4000, 4000, 4000}, {0, 0, 0, 20.0f}},
        {"clock backwards restarts", 100000, {500, 500, -10, 500, 500, 500}, {0, 0, 0, 0, 0, 0, 120.0f}},
        {"latest four taps only", 100000, {1000, 1000, 1000, 500, 500, 500}, {0, 0, 0, 60.0f, 60000.0f / 833.0f, 60000.0f / 666.0f, 120.0f}},
    };
    for (const auto& c : cases) {
        auto got = tapAt(c.start, c.intervals);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 0.005f) << c.what << " tap " << i + 1;
    }
    // The text the field shows for 61 ms.
    EXPECT_EQ(juce::String(60000.0f / 61.0f, 2), "983.61");
}

class TempoField : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::startJuce();
        item = std::make_unique<BpmAndTapTempoToolbarItem>(kTempoItem);
        field().onValueChange = [this](float v) {
            playHead.bpm = v;
            ++changes;
        };
        field().setBounds(0, 0, 66, 22);
    }
    // The field is reached through the item's bpm component, so these tests use the field as the
    // toolbar item builds it.
    EditNumberSlider& field() { return item->bpm().field(); }
    // at is the event position and down the press position. Event and press share one timestamp,
    // and dragged says whether the mouse has moved since the press.
    juce::MouseEvent mouse(juce::Point<float> at, juce::ModifierKeys mods, juce::Point<float> down,
                           bool dragged = false)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, at, mods, 1.0f, 0, 0, 0, 0, &field(), &field(), now, down, now, 1, dragged);
    }
    std::unique_ptr<BpmAndTapTempoToolbarItem> item;
    PX31PlayHead playHead;
    int changes = 0;
};

TEST_F(TempoField, StartsAt120WithTwoDecimals)
{
    EXPECT_EQ(field().getText(), "120.00");
    EXPECT_EQ(field().getName(), "BPM");
}

// Dragging 100 pixels up, from y 10 to -90, takes 120 to 121, a step of 0.01 per pixel. A huge
// downward drag clamps to the minimum of 20.
TEST_F(TempoField, DragUpRaisesByStepPerPixelAndClamps)
{
    const juce::Point<float> down(10, 10);
    field().mouseDown(mouse(down, {}, down));
    field().mouseDrag(mouse({10, -90}, juce::ModifierKeys::leftButtonModifier, down, true));
    EXPECT_EQ(field().getText(), "121.00");
    EXPECT_FLOAT_EQ(playHead.bpm.load(), 121.0f);
    field().mouseDrag(mouse({10, 10 + 50000}, juce::ModifierKeys::leftButtonModifier, down, true));
    EXPECT_EQ(field().getText(), "20.00");
    field().mouseUp(mouse({10, 10 + 50000}, {}, down, true));
    EXPECT_EQ(field().getCurrentTextEditor(), nullptr) << "a drag never opens the text editor";
}

// Alt-click resets 87.5 to the default 120, passes it through onValueChange to the play head, and
// opens no editor.
TEST_F(TempoField, AltClickSetsDefaultAndPlayHead)
{
    field().setValue(87.5f, true);
    const juce::Point<float> at(5, 5);
    field().mouseDown(mouse(at, juce::ModifierKeys::altModifier, at));
    field().mouseUp(mouse(at, juce::ModifierKeys::altModifier, at));
    EXPECT_EQ(field().getText(), "120.00");
    EXPECT_FLOAT_EQ(playHead.bpm.load(), 120.0f);
    EXPECT_EQ(field().getCurrentTextEditor(), nullptr);
}

// Typed text is clamped to 20..999 and reshown with two decimals: 5 gives 20, 1500 gives 999,
// 133.333 gives 133.33, abc gives 20, and 98.5x gives 98.50. The play head follows each value.
TEST_F(TempoField, TypedTextIsClampedAndReformatted)
{
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {{"5", "20.00"}, {"1500", "999.00"}, {"133.333", "133.33"}, {"abc", "20.00"}, {"98.5x", "98.50"}};
    for (const auto& c : cases) {
        field().showEditor();
        auto* editor = field().getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        editor->setText(c.typed, false);
        field().hideEditor(false); // Return
        EXPECT_EQ(field().getText(), c.shown) << c.typed;
        EXPECT_FLOAT_EQ(playHead.bpm.load(), field().getValue()) << c.typed;
    }
    // Escape keeps the value.
    field().showEditor();
    field().getCurrentTextEditor()->setText("300", false);
    // hideEditor(true) discards the typed 300, so the last case's 98.50 remains.
    field().hideEditor(true);
    EXPECT_EQ(field().getText(), "98.50");
}

// paintHint draws a plus and a minus bar near the right edge in 0xAAAAAA. The checks sample inside
// each bar and the transparent pixels just outside.
TEST_F(TempoField, HoverHintBarsInScaledHintColour)
{
    juce::Image image(juce::Image::ARGB, 66, 22, true);
    {
        juce::Graphics g(image);
        field().paintHint(g);
    }
    const juce::Colour hint(0xFFAAAAAA);
    // inner 20, half 10, e 6, e2 6: plus bar y 7..8 and stem x 60..61 y 5..10; minus bar y 13..14.
    EXPECT_EQ(image.getPixelAt(58, 7), hint);
    EXPECT_EQ(image.getPixelAt(63, 8), hint);
    EXPECT_EQ(image.getPixelAt(60, 5), hint);
    EXPECT_EQ(image.getPixelAt(61, 10), hint);
    EXPECT_EQ(image.getPixelAt(58, 13), hint);
    EXPECT_EQ(image.getPixelAt(63, 14), hint);
    EXPECT_EQ(image.getPixelAt(60, 4).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(58, 11).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(57, 7).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(64, 7).getAlpha(), 0);
}

TEST_F(TempoField, ItemGeometryPlacesFieldAndTap)
{
    item->contentAreaChanged({2, 2, 130, 32});
    // t = 50, tap at x = 2 + 2 + 80 = 84, 46 x 32; field at (8, 4), 74 x 28.
    EXPECT_EQ(item->tap().getBounds(), juce::Rectangle<int>(84, 2, 46, 32));
    EXPECT_EQ(item->bpm().getBounds(), juce::Rectangle<int>(8, 4, 74, 28));
    item->contentAreaChanged({0, 0, 30, 10});
    // t = 30, tap at 2, 26 x 10; field width max(max(2 - 4, 0) - 4, 0) = 0.
    EXPECT_EQ(item->tap().getBounds(), juce::Rectangle<int>(2, 0, 26, 10));
    // The field keeps a 2-pixel inset at the top and bottom, so a 10-pixel-high area leaves it 6
    // high at y 2.
    EXPECT_EQ(item->bpm().getBounds(), juce::Rectangle<int>(4, 2, 0, 6));
}

// The play head reports the stored tempo, stopped at sample 0 and ppq 0 in 4/4, and cannot control
// transport.
TEST(PlayHead, FourFourAtZeroStoppedAtCurrentTempo)
{
    PX31PlayHead head;
    head.bpm = 87.25f;
    auto pos = head.getPosition();
    ASSERT_TRUE(pos.hasValue());
    EXPECT_DOUBLE_EQ(*pos->getBpm(), 87.25);
    EXPECT_EQ(pos->getTimeSignature()->numerator, 4);
    EXPECT_EQ(pos->getTimeSignature()->denominator, 4);
    EXPECT_EQ(*pos->getTimeInSamples(), 0);
    EXPECT_DOUBLE_EQ(*pos->getPpqPosition(), 0.0);
    EXPECT_FALSE(pos->getIsPlaying());
    EXPECT_FALSE(pos->getIsRecording());
    EXPECT_FALSE(pos->getIsLooping());
    EXPECT_FALSE(head.canControlTransport());
}

TEST(ToolbarFactory, ItemsAndDefaultSet)
{
    test::startJuce();
    ApplicationToolbarItemFactory f;
    juce::Array<int> all, defaults;
    f.getAllToolbarItemIds(all);
    f.getDefaultItemSet(defaults);
    // -2 and -3 are JUCE's spacer and flexible spacer ids. The default set puts item 4 at both
    // ends and flexible spacers around item 3.
    EXPECT_EQ(all, juce::Array<int>({-2, 2, -3, 3, 1, 4}));
    EXPECT_EQ(defaults, juce::Array<int>({4, 2, -3, 3, -3, 1, 4}));
    struct Case {
        int id;
        const char* label;
        int size;
    } cases[] = {{1, "Settings", 36}, {2, "Keyboard Enable/Disable", 36}, {3, "", 134}, {4, "", 4}};
    for (const auto& c : cases) {
        std::unique_ptr<juce::ToolbarItemComponent> item(f.createItem(c.id));
        ASSERT_NE(item, nullptr) << c.id;
        EXPECT_EQ(item->getButtonText(), c.label);
        int p = 0, mn = 0, mx = 0;
        EXPECT_TRUE(item->getToolbarItemSizes(36, false, p, mn, mx));
        EXPECT_EQ(p, c.size);
        EXPECT_EQ(mn, c.size);
        EXPECT_EQ(mx, c.size);
    }
    // An id outside 1..4 creates no item.
    EXPECT_EQ(f.createItem(5), nullptr);
    // Each icon is loaded by file name, and all four share 30 x 26 drawable bounds.
    for (const char* name : {"settings-default.svg", "settings-pressed.svg", "keys-default.svg", "keys-pressed.svg"}) {
        auto icon = toolbarIcon(name);
        ASSERT_NE(icon, nullptr) << name;
        EXPECT_EQ(icon->getDrawableBounds().toNearestInt(), juce::Rectangle<int>(0, 0, 30, 26)) << name;
    }
}

} // namespace toolbar_test
