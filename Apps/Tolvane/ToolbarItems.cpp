/*
 * Builds the toolbar's pieces. The four icons are assembled as SVG text at run time and parsed
 * into Drawables. Each item reports its size to the toolbar and lays out its children when its
 * content area changes. The tempo item combines the BPM field and the tap button. The factory
 * lists the item ids and creates each item, keeping a SafePointer to the latest settings button,
 * keyboard button and tempo item.
 */
#include "ToolbarItems.h"

#include <cstring>

namespace tolvane {
namespace {
const char* const kSvgHead = R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="26" viewBox="0 0 30 26">)";
const char* const kRoundedSquare = "M3 0H27A3 3 0 0 1 30 3V23A3 3 0 0 1 27 26H3A3 3 0 0 1 0 23V3A3 3 0 0 1 3 0Z";
const char* const kGear = "M15 5.5A7.5 7.5 0 1 0 15.01 5.5Z M15 9A4 4 0 1 1 14.99 9Z";
const char* const kKeys = "M7 7H10V19H7Z M11 7H14V19H11Z M16 7H19V19H16Z M20 7H23V19H20Z";

// With cutOut, a single even-odd path in the given colour combines the square and the symbol, so
// the symbol shows as a hole. Without it, a dark square is drawn first and the symbol is painted
// on top in the given colour.
juce::String icon(const char* square, const char* symbol, bool cutOut)
{
    juce::String svg(kSvgHead);
    if (cutOut) {
        // The even-odd fill rule is what makes the symbol's subpaths cut through the square
        // instead of merging with it.
        svg << "<path fill=\"" << square << "\" fill-rule=\"evenodd\" d=\"" << kRoundedSquare << " "
            << symbol << "\"/>";
    } else {
        svg << "<path fill=\"#262629\" d=\"" << kRoundedSquare << "\"/>";
        svg << "<path fill=\"" << square << "\" fill-rule=\"evenodd\" d=\"" << symbol << "\"/>";
    }
    return svg + "</svg>";
}

// Setting all three sizes equal stops the toolbar from stretching or shrinking the item.
void fixedSize(int size, int& preferred, int& minimum, int& maximum)
{
    preferred = minimum = maximum = size;
}
} // namespace

// An unknown name gives nullptr, and so does SVG that fails to parse.
std::unique_ptr<juce::Drawable> toolbarIcon(const char* name)
{
    juce::String svg;
    if (std::strcmp(name, "settings-default.svg") == 0)
        svg = icon("#a2a8ac", kGear, false);
    else if (std::strcmp(name, "settings-pressed.svg") == 0)
        svg = icon("#c6c6c6", kGear, true);
    else if (std::strcmp(name, "keys-default.svg") == 0)
        svg = icon("#a2a8ad", kKeys, false);
    else if (std::strcmp(name, "keys-pressed.svg") == 0)
        svg = icon("#c6c6c6", kKeys, true);
    else
        return nullptr;
    auto xml = juce::parseXML(svg);
    return xml ? juce::Drawable::createFromSVG(*xml) : nullptr;
}

DrawableImageToolbarButton::DrawableImageToolbarButton(int itemId, const juce::String& label,
                                                       std::unique_ptr<juce::Drawable> normal,
                                                       std::unique_ptr<juce::Drawable> toggledOn)
    : juce::ToolbarButton(itemId, label, std::move(normal), std::move(toggledOn))
{
    // Each click flips the toggle state, so the toggledOn drawable shows while the state is on.
    setClickingTogglesState(true);
}

bool DrawableImageToolbarButton::getToolbarItemSizes(int, bool, int& preferred, int& minimum, int& maximum)
{
    fixedSize(36, preferred, minimum, maximum);
    return true;
}

bool SmallSpacerItem::getToolbarItemSizes(int, bool, int& preferred, int& minimum, int& maximum)
{
    fixedSize(4, preferred, minimum, maximum);
    return true;
}

BpmToolbarComponent::BpmToolbarComponent(int itemId)
    : juce::ToolbarItemComponent(itemId, "BPM Toolbar Component", false)
{
    // The 20 to 999 range matches the clamp TapTempo applies to its result.
    _field.setRange(20.0f, 999.0f, 0.01f);
    _field.setDragRange(20.0f, 999.0f);
    _field.setDecimals(2);
    _field.setDefaultValue(120.0f);
    _field.setValue(120.0f, false);
    addAndMakeVisible(_field);
}

bool BpmToolbarComponent::getToolbarItemSizes(int, bool vertical, int& preferred, int& minimum, int& maximum)
{
    // Returning false keeps this item out of vertical toolbars.
    if (vertical)
        return false;
    preferred = 70;
    minimum = 70;
    maximum = 300;
    return true;
}

void BpmToolbarComponent::contentAreaChanged(const juce::Rectangle<int>& area)
{
    // The field is 2 px narrower than the area, with its height capped at 22, and centred. For
    // example, an area of 70 x 34 gives a field of 68 x 22.
    _field.setSize(area.getWidth() - 2, std::min(area.getHeight() - 2, 22));
    _field.setCentrePosition(area.getCentre());
}

// The true argument registers the item as a button, so paintButtonArea receives the pressed state.
TapTempoToolbarButton::TapTempoToolbarButton(int itemId) : juce::ToolbarItemComponent(itemId, {}, true)
{
    setName("TapTempo");
    setButtonText("TAP");
}

bool TapTempoToolbarButton::getToolbarItemSizes(int, bool vertical, int& preferred, int& minimum, int& maximum)
{
    if (vertical)
        return false;
    preferred = 50;
    minimum = 10;
    maximum = 300;
    return true;
}

void TapTempoToolbarButton::paintButtonArea(juce::Graphics& g, int, int, bool, bool down)
{
    const auto area = getContentArea();
    g.setOrigin(area.getTopLeft());
    // The size comes from the whole component rather than the content area. For example, a 50 x 36
    // component gives a 40 x 22 rectangle.
    juce::Rectangle<float> r(float(area.getX()), float(area.getY()), float(juce::roundToInt(0.8 * getWidth())),
                             float(juce::roundToInt(0.6 * getHeight())));
    const juce::Colour grey(0xFF666666);
    if (down) {
        g.setColour(juce::Colour(0xFFF8F8FF));
        g.fillRoundedRectangle(r, 3.0f);
        g.setColour(grey);
        g.drawRoundedRectangle(r, 3.0f, 1.0f);
    } else {
        // The outline is inset half a pixel so the 1-px line lands on whole pixels. The max calls
        // keep the size non-negative in very small areas.
        auto inner = r.translated(0.5f, 0.5f);
        inner.setSize(std::max(r.getWidth() - 1.0f, 0.0f), std::max(r.getHeight() - 1.0f, 0.0f));
        g.setColour(grey);
        g.drawRoundedRectangle(inner, 3.0f, 1.0f);
    }
    g.setColour(grey);
    g.drawFittedText("TAP", r.toNearestInt(), juce::Justification::centred, 1);
}

BpmAndTapTempoToolbarItem::BpmAndTapTempoToolbarItem(int itemId)
    : juce::ToolbarItemComponent(itemId, {}, false), _bpm(itemId), _tap(itemId)
{
    addAndMakeVisible(_bpm);
    addAndMakeVisible(_tap);
}

bool BpmAndTapTempoToolbarItem::getToolbarItemSizes(int, bool, int& preferred, int& minimum, int& maximum)
{
    fixedSize(134, preferred, minimum, maximum);
    return true;
}

void BpmAndTapTempoToolbarItem::paintButtonArea(juce::Graphics& g, int width, int height, bool, bool)
{
    g.setColour(juce::Colour(0xFF262629));
    // The background is inset 2 px at the top and bottom, with its size kept non-negative.
    g.fillRoundedRectangle(0.0f, 2.0f, float(std::max(width, 0)), float(std::max(height - 4, 0)), 2.0f);
}

void BpmAndTapTempoToolbarItem::contentAreaChanged(const juce::Rectangle<int>& area)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // The tap button takes at most 50 px from the right side, or the whole width when the area is
    // narrower. For example, x = 0, w = 130, h = 30 gives t = 50 and tapX = 82. The tap button
    // then gets 46 x 30 at x = 82, and the BPM field gets 74 x 26 at x = 6.
    const int t = std::min(w, 50);
    const int tapX = x + 2 + (w - t);
    _tap.setBounds(tapX, y, std::max(t - 4, 0), std::max(h, 0));
    _bpm.setBounds(std::min(x + 4, tapX) + 2, y + 2, std::max(std::max(tapX - (x + 4), 0) - 4, 0),
                   std::max(h - 4, 0));
}

void ApplicationToolbarItemFactory::getAllToolbarItemIds(juce::Array<int>& ids)
{
    // These are the ids a user may place, including the toolbar's own spacer ids.
    for (int id : {int(spacerId), int(kKeyboardItem), int(flexibleSpacerId), int(kTempoItem), int(kSettingsItem),
                   int(kSmallSpacerItem)})
        ids.add(id);
}

void ApplicationToolbarItemFactory::getDefaultItemSet(juce::Array<int>& ids)
{
    // The tempo item sits between two flexible spacers, so it stays centred between the keyboard
    // and settings buttons.
    for (int id : {int(kSmallSpacerItem), int(kKeyboardItem), int(flexibleSpacerId), int(kTempoItem),
                   int(flexibleSpacerId), int(kSettingsItem), int(kSmallSpacerItem)})
        ids.add(id);
}

juce::ToolbarItemComponent* ApplicationToolbarItemFactory::createItem(int itemId)
{
    switch (itemId) {
    case kSettingsItem: {
        auto* b = new DrawableImageToolbarButton(itemId, "Settings", toolbarIcon("settings-default.svg"),
                                                 toolbarIcon("settings-pressed.svg"));
        // Only the newest item is remembered, so creating another replaces the pointer to an
        // earlier one.
        settingsButton = b;
        return b;
    }
    case kKeyboardItem: {
        auto* b = new DrawableImageToolbarButton(itemId, "Keyboard Enable/Disable", toolbarIcon("keys-default.svg"),
                                                 toolbarIcon("keys-pressed.svg"));
        keyboardButton = b;
        return b;
    }
    case kTempoItem: {
        auto* item = new BpmAndTapTempoToolbarItem(itemId);
        tempoItem = item;
        return item;
    }
    case kSmallSpacerItem:
        return new SmallSpacerItem(itemId);
    // Any id not handled above, including the built-in spacer ids, gives nullptr here; the toolbar
    // creates its own spacers.
    default:
        return nullptr;
    }
}

} // namespace tolvane
