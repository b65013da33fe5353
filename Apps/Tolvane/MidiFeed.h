#pragma once
// MIDI for the audio callback from the host's three sources: the input
// device (its MIDI thread), the on-screen keyboard (the thread that plays its
// state, the message thread) and the MIDI file player (its own thread). Each
// source has a ring of its own; the audio thread empties them into its block
// without a lock, an allocation or a wait. Only short messages pass (no
// SysEx); a message that finds its ring full is dropped.
#include "realtime/SpscRing.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>

namespace tolvane {

class MidiFeed : public juce::MidiInputCallback, private juce::MidiKeyboardState::Listener {
public:
    // Milliseconds of a steady clock, callable from any thread without a lock.
    using Clock = double (*)();
    static constexpr uint32_t kCapacity = 1024;

    explicit MidiFeed(juce::MidiKeyboardState& keyboard, Clock clock = nullptr);
    ~MidiFeed() override;
    MidiFeed(const MidiFeed&) = delete;
    MidiFeed& operator=(const MidiFeed&) = delete;

    // The device's MIDI thread (the device manager calls one input at a
    // time). Also lights the on-screen key.
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override;
    // The file player's thread; false when the message was not taken.
    bool pushFromPlayer(const juce::MidiMessage& message);

    // Before audio runs or from the audio thread.
    void setSampleRate(double rate) { _rate.store(rate, std::memory_order_relaxed); }
    // Audio thread: adds what arrived since the last block to out, spread
    // over samples [start, start + count) as it was spread in time, at most
    // one block late.
    void addNextBlock(juce::MidiBuffer& out, int start, int count);

private:
    struct Timed {
        double ms;
        uint8_t bytes[3];
        uint8_t size;
    };
    using Ring = zel::SpscRing<Timed, kCapacity>;

    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    bool push(Ring& ring, const juce::MidiMessage& message);
    void drain(Ring& ring, juce::MidiBuffer& out, int start, int count, double now, double window);

    juce::MidiKeyboardState& _keyboard;
    Clock _clock;
    Ring _device;
    Ring _keys;
    Ring _player;
    std::atomic<double> _rate{44100.0};
    double _lastBlockMs = -1.0; // audio thread
};

} // namespace tolvane
