/*
 * Loads a MIDI file into one merged sequence timed in seconds, then replays it on its own thread.
 * Each non-meta event is pushed into the feed once the high-resolution clock reaches its time,
 * measured from when run() started.
 */
#include "MidiFilePlayer.h"

namespace tolvane {

bool MidiFilePlayer::load(const juce::File& file)
{
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    if (!in.openedOk() || !midi.readFrom(in))
        return false;
    midi.convertTimestampTicksToSeconds();
    _events.clear();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        _events.addSequence(*midi.getTrack(t), 0.0);
    _events.updateMatchedPairs();
    return true;
}

void MidiFilePlayer::run()
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < _events.getNumEvents() && !threadShouldExit(); ++i) {
        auto message = _events.getEventPointer(i)->message;
        if (message.isMetaEvent())
            continue;
        const double due = start + message.getTimeStamp() * 1000.0;
        while (!threadShouldExit()) {
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (now >= due)
                break;
            // The wait is capped near 51 ms so that an exit request is noticed promptly, and the
            // +1 avoids a zero wait. For example, 3.7 ms left gives int(3.7) + 1 = 4 ms.
            wait(int(std::min(due - now, 50.0)) + 1);
        }
        // The result is ignored, so a message that finds the feed's ring full is lost.
        _feed.pushFromPlayer(message);
    }
    _finished = true;
}

} // namespace tolvane
