/*
 * Declares the toolbar item ids, the compiled-in icon lookup and the item components. There is a
 * fixed-size toggle button, a small fixed spacer, the BPM field, the TAP button and the item that
 * puts those two side by side. The factory creates the items and exposes SafePointers to the
 * latest ones so other code can reach their controls.
 */
#pragma once
// The host's toolbar: keyboard button, tempo field with "TAP", settings
// button, and the factory that makes them. Message thread.
#include "EditNumberSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tolvane {

// These ids appear alongside the toolbar's built-in spacer ids in the factory's lists, so they
// must stay distinct from those ids.
enum ToolbarItemId { kSettingsItem = 1, kKeyboardItem = 2, kTempoItem = 3, kSmallSpacerItem = 4 };
// Matches the 36-px fixed size the icon buttons report.
constexpr int kToolbarHeight = 36;

// The four compiled-in icons (SVG, 30 x 26).
std::unique_ptr<juce::Drawable> toolbarIcon(const char* name);

// An icon button that toggles on each click and is always 36 px.
class DrawableImageToolbarButton : public juce::ToolbarButton {
public:
    DrawableImageToolbarButton(int itemId, const juce::String& label, std::unique_ptr<juce::Drawable> normal,
                               std::unique_ptr<juce::Drawable> toggledOn);
    bool getToolbarItemSizes(int, bool, int& preferred, int& minimum, int& maximum) override;
};

// An empty item with a fixed size of 4 px.
class SmallSpacerItem : public juce::ToolbarItemComponent {
public:
    explicit SmallSpacerItem(int itemId) : juce::ToolbarItemComponent(itemId, {}, false) {}
    bool getToolbarItemSizes(int, bool, int& preferred, int& minimum, int& maximum) override;
    void paintButtonArea(juce::Graphics&, int, int, bool, bool) override {}
    void contentAreaChanged(const juce::Rectangle<int>&) override {}
};

// Only horizontal. The toolbar sizes it to between 70 and 300 px, with 70 preferred.
class BpmToolbarComponent : public juce::ToolbarItemComponent {
public:
    explicit BpmToolbarComponent(int itemId);
    bool getToolbarItemSizes(int, bool vertical, int& preferred, int& minimum, int& maximum) override;
    void paintButtonArea(juce::Graphics&, int, int, bool, bool) override {}
    void contentAreaChanged(const juce::Rectangle<int>& area) override;
    EditNumberSlider& field() { return _field; }

private:
    EditNumberSlider _field{"BPM"};
};

// Draws its own "TAP" box, and only in horizontal toolbars.
class TapTempoToolbarButton : public juce::ToolbarItemComponent {
public:
    explicit TapTempoToolbarButton(int itemId);
    bool getToolbarItemSizes(int, bool vertical, int& preferred, int& minimum, int& maximum) override;
    void paintButtonArea(juce::Graphics&, int width, int height, bool over, bool down) override;
    void contentAreaChanged(const juce::Rectangle<int>&) override {}
};

// Holds the BPM field and the TAP button as children created with the same item id. It reports a
// fixed 134 px and places the button on the right.
class BpmAndTapTempoToolbarItem : public juce::ToolbarItemComponent {
public:
    explicit BpmAndTapTempoToolbarItem(int itemId);
    bool getToolbarItemSizes(int, bool, int& preferred, int& minimum, int& maximum) override;
    void paintButtonArea(juce::Graphics&, int width, int height, bool over, bool down) override;
    void contentAreaChanged(const juce::Rectangle<int>& area) override;
    BpmToolbarComponent& bpm() { return _bpm; }
    TapTempoToolbarButton& tap() { return _tap; }

private:
    BpmToolbarComponent _bpm;
    TapTempoToolbarButton _tap;
};

class ApplicationToolbarItemFactory : public juce::ToolbarItemFactory {
public:
    void getAllToolbarItemIds(juce::Array<int>& ids) override;
    void getDefaultItemSet(juce::Array<int>& ids) override;
    juce::ToolbarItemComponent* createItem(int itemId) override;

    // The last of each made (owned by the toolbar).
    juce::Component::SafePointer<DrawableImageToolbarButton> settingsButton, keyboardButton;
    juce::Component::SafePointer<BpmAndTapTempoToolbarItem> tempoItem;
};

} // namespace tolvane
