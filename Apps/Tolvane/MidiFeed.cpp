#include "MidiFeed.h"

#include <algorithm>
#include <cmath>

namespace tolvane {
namespace {

double hiResMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Set while the device's notes light the on-screen keys: the keyboard's
// listener leaves them alone, they are in the device's ring already.
thread_local bool lightingKeys = false;

} // namespace

MidiFeed::MidiFeed(juce::MidiKeyboardState& keyboard, Clock clock)
    : _keyboard(keyboard), _clock(clock ? clock : &hiResMs)
{
    _keyboard.addListener(this);
}

MidiFeed::~MidiFeed() { _keyboard.removeListener(this); }

bool MidiFeed::push(Ring& ring, const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    if (size < 1 || size > 3 || message.isSysEx())
        return false;
    Timed t{_clock(), {}, uint8_t(size)};
    std::copy_n(message.getRawData(), size, t.bytes);
    return ring.push(t);
}

void MidiFeed::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    push(_device, message);
    lightingKeys = true;
    _keyboard.processNextMidiEvent(message);
    lightingKeys = false;
}

bool MidiFeed::pushFromPlayer(const juce::MidiMessage& message) { return push(_player, message); }

void MidiFeed::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (!lightingKeys)
        push(_keys, juce::MidiMessage::noteOn(channel, note, velocity));
}

void MidiFeed::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    if (!lightingKeys)
        push(_keys, juce::MidiMessage::noteOff(channel, note, velocity));
}

void MidiFeed::drain(Ring& ring, juce::MidiBuffer& out, int start, int count, double now, double window)
{
    Timed t;
    while (ring.pop(t)) {
        // Where in the window it arrived, as a place in this block.
        const double age = std::clamp(now - t.ms, 0.0, window);
        const int at = std::clamp(int(std::floor((window - age) / window * count)), 0, count - 1);
        out.addEvent(t.bytes, int(t.size), start + at);
    }
}

void MidiFeed::addNextBlock(juce::MidiBuffer& out, int start, int count)
{
    if (count <= 0)
        return;
    const double now = _clock();
    const double blockMs = count * 1000.0 / std::max(1.0, _rate.load(std::memory_order_relaxed));
    // The time since the last block, never shorter than this block: older
    // messages land at its start.
    const double window = _lastBlockMs < 0.0 ? blockMs : std::max(blockMs, now - _lastBlockMs);
    _lastBlockMs = now;
    drain(_device, out, start, count, now, window);
    drain(_keys, out, start, count, now, window);
    drain(_player, out, start, count, now, window);
}

} // namespace tolvane
