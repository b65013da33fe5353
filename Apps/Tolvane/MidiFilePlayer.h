#pragma once
// Plays a standard MIDI file in real time into a MIDI collector, on a thread
// of its own (as an input device would).
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>

namespace tolvane {

class MidiFilePlayer : private juce::Thread {
public:
    explicit MidiFilePlayer(juce::MidiMessageCollector& collector) : juce::Thread("Tolvane MIDI file"), _collector(collector) {}
    ~MidiFilePlayer() override { stopThread(2000); }
    // Reads the file; false when it is not a MIDI file.
    bool load(const juce::File& file);
    void start() { startThread(); }
    bool finished() const { return _finished.load(); }

private:
    void run() override;
    juce::MidiMessageCollector& _collector;
    juce::MidiMessageSequence _events;
    std::atomic<bool> _finished{false};
};

} // namespace tolvane
