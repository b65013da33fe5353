/*
 * Turns a Label into a number field: dragging up or down changes the value by one step per pixel,
 * Alt-click resets it to its default, and a plain click without a drag opens the text editor,
 * whose text is parsed back into the value. Every change goes through setValue, which clamps to
 * the range, notifies onValueChange when asked and rewrites the label text with the set number of
 * decimals. While hovered and enabled, a small mark is painted at the right edge.
 */
#include "EditNumberSlider.h"


namespace tolvane {

EditNumberSlider::EditNumberSlider(const juce::String& name) : juce::Label(name)
{
    // Editable on single and double click, with loss of focus discarding changes; mouseUp decides
    // when the single-click editor really opens.
    setEditable(true, true, true);
    setFont(juce::Font(16.0f));
    updateCursor();
}

void EditNumberSlider::setValue(float value, bool notify)
{
    // onValueChange sees the clamped value, so 150 in a range of 0 to 100 notifies 100.
    _value = juce::jlimit(_minimum, _maximum, value);
    if (notify && onValueChange)
        onValueChange(_value);
    updateText();
}

void EditNumberSlider::updateText()
{
    setText(juce::String(_value, _decimals), juce::dontSendNotification);
}

void EditNumberSlider::setRange(float minimum, float maximum, float step)
{
    _minimum = _dragMinimum = minimum;
    _maximum = _dragMaximum = maximum;
    _step = step;
    // Also resets the drag range to the full range, so setDragRange must be called afterwards; the
    // current value is re-clamped without notifying.
    setValue(_value, false);
}

void EditNumberSlider::setDragRange(float minimum, float maximum)
{
    _dragMinimum = minimum;
    _dragMaximum = maximum;
}

void EditNumberSlider::setDecimals(int decimals)
{
    _decimals = decimals;
    updateText();
}

bool EditNumberSlider::enabledWithParent() const
{
    // Only the direct parent is checked.
    return isEnabled() && (getParentComponent() == nullptr || getParentComponent()->isEnabled());
}

void EditNumberSlider::updateCursor()
{
    setMouseCursor(isEnabled() ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
}

void EditNumberSlider::enablementChanged()
{
    updateCursor();
    repaint();
}

void EditNumberSlider::mouseDown(const juce::MouseEvent& e)
{
    if (!enabledWithParent())
        return;
    // The drag then starts from the default.
    if (e.mods.isAltDown())
        setValue(_defaultValue, true);
    _dragStartValue = _value;
    _dragStart = e.getPosition();
    _dragging = true;
    e.source.enableUnboundedMouseMovement(true);
}

void EditNumberSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (!_dragging)
        return;
    // Pixels moved since the press, downward positive: with step 0.5 and a start of 10, 4 pixels
    // down gives 8 and 4 up gives 12; the result is clamped to the full range and then to the drag
    // range.
    const int delta = juce::roundToInt(e.position.y - float(_dragStart.y));
    float v = _dragStartValue - float(delta) * _step;
    v = juce::jlimit(_minimum, _maximum, v);
    v = juce::jlimit(_dragMinimum, _dragMaximum, v);
    setValue(v, true);
}

void EditNumberSlider::mouseUp(const juce::MouseEvent& e)
{
    // The editor opens only for a plain click released inside, with no drag, no Alt and no
    // popup-menu click.
    if (!e.mods.isAltDown() && isEditableOnSingleClick() && enabledWithParent() && contains(e.getPosition())
        && !e.mouseWasDraggedSinceMouseDown() && !e.mods.isPopupMenu())
        showEditor();
    _dragging = false;
}

void EditNumberSlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    juce::Label::mouseDoubleClick(e);
}

juce::TextEditor* EditNumberSlider::createEditorComponent()
{
    auto* editor = juce::Label::createEditorComponent();
    // At most six characters; a decimal point is allowed only when decimals are shown.
    editor->setInputRestrictions(6, _decimals <= 0 ? "-0123456789" : "-0123456789.");
    editor->setFont(getFont());
    return editor;
}

void EditNumberSlider::editorShown(juce::TextEditor* editor)
{
    // The editor is inset by _insets both when shown and on resize, so it keeps the same margins.
    editor->setBounds(_insets.subtractedFrom(getLocalBounds()));
}

void EditNumberSlider::resized()
{
    juce::Label::resized();
    if (auto* editor = getCurrentTextEditor())
        editor->setBounds(_insets.subtractedFrom(getLocalBounds()));
}

// The value is clamped and reformatted, so "3.14159" with two decimals shows 3.14.
void EditNumberSlider::textWasEdited()
{
    // Leading number of the typed text, whatever the locale; none gives 0.
    setValue(getText().getFloatValue(), true);
}

void EditNumberSlider::paint(juce::Graphics& g)
{
    juce::Label::paint(g);
    // isMouseOver(true) counts the editor as part of the hover.
    if (isMouseOver(true) && enabledWithParent())
        paintHint(g);
}

void EditNumberSlider::paintHint(juce::Graphics& g)
{
    const auto c = _hintColour;
    // The hint colour at two thirds of each channel, with alpha kept.
    g.setColour(juce::Colour(juce::uint8(c.getRed() * 2 / 3), juce::uint8(c.getGreen() * 2 / 3),
                             juce::uint8(c.getBlue() * 2 / 3), c.getAlpha()));
    const int w = getWidth(), h = getHeight();
    const int inner = std::max(h - 2, 0), half = inner / 2;
    // Both halves are capped at 6 and made even; for a height of 20 the bars sit at y 6 and 12,
    // the stem runs from y 4 to 10, and the bars span from 8 to 2 pixels left of the right edge.
    const int e = std::min(half, 6) & ~1;
    const int e2 = std::min(inner - half, 6) & ~1;
    g.fillRect(w - 8, half - e / 2, 6, 2);
    g.fillRect(w - 6, 1 + half - e, 2, e);
    g.fillRect(w - 8, half + e2 / 2, 6, 2);
}

} // namespace tolvane
