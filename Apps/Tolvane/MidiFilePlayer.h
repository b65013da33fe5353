#pragma once
// Plays a standard MIDI file in real time into the host's MIDI feed, on a
// thread of its own (as an input device would).
#include "MidiFeed.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>

namespace tolvane {

class MidiFilePlayer : private juce::Thread {
public:
    explicit MidiFilePlayer(MidiFeed& feed) : juce::Thread("Tolvane MIDI file"), _feed(feed) {}
    ~MidiFilePlayer() override { stopThread(2000); }
    // Reads the file; false when it is not a MIDI file.
    bool load(const juce::File& file);
    void start() { startThread(); }
    bool finished() const { return _finished.load(); }

private:
    void run() override;
    MidiFeed& _feed;
    juce::MidiMessageSequence _events;
    std::atomic<bool> _finished{false};
};

} // namespace tolvane
