/*
 * Holds a float value on a juce::Label and shows it as text. The value can be changed by dragging
 * with the mouse or by typing into the label's editor, and the mouse handlers work together with
 * the editor hooks. It keeps a typing range and a separate drag range, a step, a number of
 * decimals, a default value and a hint colour, and it reports changes through onValueChange.
 */
#pragma once
// A number shown as text, changed by dragging vertically or by typing.
// Message thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tolvane {

class EditNumberSlider : public juce::Label {
public:
    explicit EditNumberSlider(const juce::String& name = {});

    void setValue(float value, bool notify);
    float getValue() const { return _value; }
    void setRange(float minimum, float maximum, float step);
    void setDragRange(float minimum, float maximum);
    void setDecimals(int decimals);
    void setDefaultValue(float value) { _defaultValue = value; }
    void setHintColour(juce::Colour c) { _hintColour = c; }
    void setEditorInsets(juce::BorderSize<int> insets) { _insets = insets; }
    void updateText();

    std::function<void(float)> onValueChange;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    // The hover hint: a plus above and a minus below the middle, right edge.
    void paintHint(juce::Graphics&);
    void resized() override;
    void enablementChanged() override;

protected:
    juce::TextEditor* createEditorComponent() override;
    void textWasEdited() override;
    void editorShown(juce::TextEditor*) override;

private:
    bool enabledWithParent() const;
    void updateCursor();

    float _value = 0.0f;
    // The typing range and the drag range are set separately, by setRange and setDragRange; both
    // start at 1 to 100.
    float _minimum = 1.0f, _maximum = 100.0f;
    float _dragMinimum = 1.0f, _dragMaximum = 100.0f;
    float _step = 0.5f;
    int _decimals = 1;
    float _defaultValue = 0.0f;
    juce::Colour _hintColour{0xFFFFFFFF};
    // Border applied to the text editor that the label creates for typing.
    juce::BorderSize<int> _insets{0};
    // Drag state kept between the mouse handlers: the value and the mouse position where the drag
    // began, and whether a drag is running.
    float _dragStartValue = 0.0f;
    juce::Point<int> _dragStart;
    bool _dragging = false;
};

} // namespace tolvane
