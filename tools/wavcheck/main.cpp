// wavcheck FILE [WINDOW_SECONDS]: prints the peak of each channel, then one
// line per window: start time, peak left, peak right, pitch in Hz.
#include "WavAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: wavcheck FILE [WINDOW_SECONDS]\n");
        return 2;
    }
    // Windows default to 0.25 s; text that atof cannot parse gives 0, which the step below raises
    // to one frame.
    const double window = argc > 2 ? std::atof(argv[2]) : 0.25;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(juce::String(argv[1]))), true));
    if (!reader) {
        std::fprintf(stderr, "wavcheck: cannot read %s\n", argv[1]);
        return 1;
    }
    const int frames = int(reader->lengthInSamples);
    // The buffer always has two channels and at least one frame, so the right-channel peak and a
    // zero-length file still work. It is cleared so a channel that is not read stays silent.
    juce::AudioBuffer<float> audio(2, std::max(frames, 1));
    audio.clear();
    reader->read(&audio, 0, frames, 0, true, reader->numChannels > 1);
    const double rate = reader->sampleRate;
    std::printf("peak %.4f %.4f\n", wavcheck::peak(audio.getReadPointer(0), frames),
                wavcheck::peak(audio.getReadPointer(1), frames));
    // Frames per window, e.g. 12000 for 0.25 s at 48 kHz. A trailing partial window is not
    // printed, and pitch uses the left channel only.
    const int step = std::max(1, int(window * rate));
    for (int start = 0; start + step <= frames; start += step)
        std::printf("%.3f %.4f %.4f %.2f\n", start / rate, wavcheck::peak(audio.getReadPointer(0, start), step),
                    wavcheck::peak(audio.getReadPointer(1, start), step),
                    wavcheck::pitch(audio.getReadPointer(0, start), step, rate));
    return 0;
}
