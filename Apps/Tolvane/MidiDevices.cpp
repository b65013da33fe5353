/*
 * Watches MIDI inputs and draws the on-screen keyboard. MidiDevicePoller starts a one-second
 * timer; poll compares the current input list with the last one and tells each listener about
 * every added and removed device. A removal during a notification only nulls the slot, and the
 * slots are compacted afterwards. MissingMidiDeviceAlerter listens until the first device arrives,
 * then closes its alert if it is open and stops listening. The keyboard class paints white keys,
 * black keys and octave buttons in fixed colours, with scaledColour for shaded edges.
 */
#include "MidiDevices.h"

#include <algorithm>

namespace tolvane {
namespace {
// Both name and identifier must match, so a renamed device counts as one removed and one added.
bool sameDevice(const juce::MidiDeviceInfo& a, const juce::MidiDeviceInfo& b)
{
    return a.name == b.name && a.identifier == b.identifier;
}

bool contains(const juce::Array<juce::MidiDeviceInfo>& list, const juce::MidiDeviceInfo& d)
{
    return std::any_of(list.begin(), list.end(), [&](const auto& x) { return sameDevice(x, d); });
}
} // namespace

// Scales each colour channel by num/den with integer division and keeps alpha: 5/6 of 0xFF gives
// 212.
juce::Colour scaledColour(juce::Colour c, int num, int den)
{
    return juce::Colour(juce::uint8(c.getRed() * num / den), juce::uint8(c.getGreen() * num / den),
                        juce::uint8(c.getBlue() * num / den), c.getAlpha());
}

MidiDevicePoller::MidiDevicePoller(MidiInputs& inputs) : _inputs(inputs)
{
    startTimer(1000);
}

MidiDevicePoller::~MidiDevicePoller()
{
    stopTimer();
}

void MidiDevicePoller::removeListener(Listener* l)
{
    auto it = std::find(_listeners.begin(), _listeners.end(), l);
    // Nulling instead of erasing keeps the indexes of a running notify loop valid.
    if (it != _listeners.end())
        *it = nullptr; // compacted after the current notification
}

void MidiDevicePoller::notify(const juce::MidiDeviceInfo& d, bool added)
{
    // Last registered first; a listener may remove itself (or another) meanwhile.
    for (size_t i = _listeners.size(); i-- > 0;) {
        if (i >= _listeners.size() || !_listeners[i])
            continue;
        if (added)
            _listeners[i]->deviceAdded(d);
        else
            _listeners[i]->deviceRemoved(d);
    }
    // Removes the slots nulled during the loop.
    _listeners.erase(std::remove(_listeners.begin(), _listeners.end(), nullptr), _listeners.end());
}

void MidiDevicePoller::poll()
{
    auto current = _inputs.list();
    // Reports added devices before removed ones.
    for (const auto& d : current)
        if (!contains(_lastDevices, d))
            notify(d, true);
    for (const auto& d : _lastDevices)
        if (!contains(current, d))
            notify(d, false);
    _lastDevices = current;
}

MissingMidiDeviceAlerter::MissingMidiDeviceAlerter(MidiDevicePoller& poller, AlertPresenter& alerts,
                                                   const juce::String& productName)
    : _poller(poller), _alerts(alerts), _productName(productName)
{
    _poller.addListener(this);
}

MissingMidiDeviceAlerter::~MissingMidiDeviceAlerter()
{
    if (_listening)
        _poller.removeListener(this);
    // _shown is shared with the alert's callback, which clears it on dismissal; an alert still
    // open is closed here.
    if (*_shown)
        _alerts.closeAlert(0);
}

juce::String MissingMidiDeviceAlerter::message() const
{
    return "A MIDI keyboard was not detected on startup.\n\nPlease plug a keyboard into your computer to play "
           + _productName + ".";
}

void MissingMidiDeviceAlerter::show()
{
    *_shown = true;
    // The callback captures _shown rather than this, so a late dismissal touches no freed alerter.
    _alerts.showAlert("Missing MIDI Device", message(), "Ok", [shown = _shown](int) { *shown = false; });
}

void MissingMidiDeviceAlerter::deviceAdded(const juce::MidiDeviceInfo&)
{
    // Any arriving device closes an open alert, and after the first one the alerter stops
    // listening.
    if (*_shown)
        _alerts.closeAlert(0);
    if (_listening) {
        _listening = false;
        _poller.removeListener(this);
    }
}

void MidiKeyboardComponentWithNoKeypress::drawWhiteNote(int note, juce::Graphics& g, juce::Rectangle<float> area,
                                                        bool isDown, bool isOver, juce::Colour, juce::Colour)
{
    const int x = int(area.getX()), y = int(area.getY()), w = int(area.getWidth()), h = int(area.getHeight());
    const juce::Colour fill(isDown ? 0xFFE0FFFF : isOver ? 0xFFD3D3D3 : 0xFFFFFFFF);
    g.setColour(fill);
    g.fillRect(x, y, w, h);
    // A shaded strip of up to 4 pixels at the bottom of the key, with one shaded pixel above each
    // of its ends.
    const int m = std::min(h, 4);
    g.setColour(scaledColour(fill, 5, 6));
    g.fillRect(x, y + h - m, w, m);
    g.fillRect(x + 1, y + h - m - 1, 1, 1);
    g.fillRect(x + w - 2, y + h - m - 1, 1, 1);
    g.setColour(juce::Colour(0xFF000000));
    g.drawRect(x, y, w, h, 1);
    const auto text = getWhiteNoteText(note);
    if (text.isNotEmpty()) {
        g.setColour(scaledColour(fill, 5, 7));
        // Font size is 0.9 of the key width, capped at 12: a 20-pixel key gives 12 and a 10-pixel
        // key gives 9.
        g.setFont(std::min(0.9f * float(w), 12.0f));
        g.drawText(text, x + 1, y, std::max(w - 1, 0), std::max(h - 5, 0), juce::Justification::centredBottom,
                   false);
    }
}

void MidiKeyboardComponentWithNoKeypress::drawBlackNote(int, juce::Graphics& g, juce::Rectangle<float> area,
                                                        bool isDown, bool isOver, juce::Colour)
{
    const int x = int(area.getX()), y = int(area.getY()), w = int(area.getWidth()), h = int(area.getHeight());
    const juce::Colour key(isDown ? 0xFF008B8B : isOver ? 0xFF555555 : 0xFF333333);
    g.setColour(juce::Colour(0xFF000000));
    g.fillRoundedRectangle(area, 2.0f);
    // The key fill runs from y 0 to 2 pixels above the area's bottom: y 0 and h 40 give 38.
    const int hh = std::max(std::max(h - 4, 0) + y + 2, 0);
    g.setColour(key);
    g.fillRoundedRectangle(float(x + 2), 0.0f, float(std::max(w - 4, 0)), float(hh), 2.0f);
    g.setColour(scaledColour(key, 5, 6));
    g.fillRect(x + 2, hh - std::min(hh, 4), std::max(w - 4, 0), std::min(hh, 4));
    if (x + w > 0) {
        g.setColour(juce::Colour(0xFF000000));
        // A one-pixel black line along the top, up to the key's right edge.
        g.fillRect(0, 0, x + w, 1);
    }
}

void MidiKeyboardComponentWithNoKeypress::drawUpDownButton(juce::Graphics& g, int w, int h, bool isMouseOver,
                                                           bool isButtonPressed, bool movesOctavesUp)
{
    const juce::Colour bg = isButtonPressed ? juce::Colour(0xFFE0FFFF)
                            : isMouseOver   ? scaledColour(juce::Colour(0xFFE0FFFF), 5, 7)
                                            : juce::Colour(0xFFD3D3D3);
    g.fillAll(bg);
    g.setColour(juce::Colour(0xFF000000));
    g.fillRect(movesOctavesUp ? 0 : w - 1, 0, 1, h);
    g.fillRect(0, 0, w, 1);

    // Angles are fractions of a turn. The triangle points right at 0 and left at 0.5; vertical
    // keyboards use quarter turns.
    float angle = movesOctavesUp ? 0.0f : 0.5f;
    const auto orientation = getOrientation();
    if (orientation == verticalKeyboardFacingLeft)
        angle = movesOctavesUp ? 0.25f : 0.75f;
    else if (orientation == verticalKeyboardFacingRight)
        angle = movesOctavesUp ? 0.75f : 0.25f;
    juce::Path arrow;
    arrow.addTriangle(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    arrow.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::twoPi * angle, 0.5f, 0.5f));
    const float alpha = isButtonPressed ? 1.0f : isMouseOver ? 0.6f : 0.4f;
    g.setColour(scaledColour(bg, 5, 9).withAlpha(alpha));
    // The arrow is scaled to fit inside a 2-pixel inset of the button, keeping its proportions.
    g.fillPath(arrow, arrow.getTransformToScaleToFit(2.0f, 2.0f, float(w - 4), float(h - 4), true));
}

} // namespace tolvane
