#pragma once
// Records the audio callback's output to a WAV file: the audio thread pushes
// into a lock-free ring, a writer thread empties it to disk.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tolvane {

class OutputRecorder : private juce::Thread {
public:
    // Two channels at the given rate; ring of about two seconds.
    OutputRecorder(const juce::File& file, double sampleRate);
    ~OutputRecorder() override; // stops, writes what is left, closes the file
    bool isOpen() const { return _writer != nullptr; }

    // Audio thread: copies the block's first two channels; drops what does not fit.
    void push(const juce::AudioBuffer<float>& buffer, int start, int count);
    std::int64_t framesDropped() const { return _dropped.load(); }

private:
    void run() override;
    void drain();

    std::unique_ptr<juce::AudioFormatWriter> _writer;
    juce::AbstractFifo _fifo;
    // Plain samples, channel after channel: both threads touch only the
    // parts the fifo hands them (an AudioBuffer would share its clear flag).
    std::vector<float> _ring;
    juce::AudioBuffer<float> _chunk;
    std::atomic<std::int64_t> _dropped{0};
};

} // namespace tolvane
