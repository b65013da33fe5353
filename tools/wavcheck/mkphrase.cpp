// mkphrase OUT.mid SECONDS [NOTE...]: a MIDI file repeating the notes in turn,
// each held 0.4 s with 0.1 s between, velocity 100, for about SECONDS.
// Without notes: A4 and A3.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mkphrase OUT.mid SECONDS [NOTE...]\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    std::vector<int> notes;
    for (int i = 3; i < argc; ++i)
        notes.push_back(std::atoi(argv[i]));
    if (notes.empty())
        notes = {69, 57};
    // 120 bpm, 960 ticks per quarter: 1920 ticks per second.
    constexpr double ticksPerSecond = 1920.0;
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    int i = 0;
    for (double t = 0.0; t + 0.4 <= seconds; t += 0.5, ++i) {
        const int note = notes[size_t(i) % notes.size()];
        track.addEvent(juce::MidiMessage::noteOn(1, note, juce::uint8(100)), t * ticksPerSecond);
        track.addEvent(juce::MidiMessage::noteOff(1, note), (t + 0.4) * ticksPerSecond);
    }
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(960);
    file.addTrack(track);
    juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(argv[1]));
    out.deleteFile();
    juce::FileOutputStream stream(out);
    if (!stream.openedOk() || !file.writeTo(stream)) {
        std::fprintf(stderr, "mkphrase: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
