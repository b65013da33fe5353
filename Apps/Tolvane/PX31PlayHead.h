#pragma once
// The host's play head: 4/4, position 0, stopped, at the toolbar's tempo.
// bpm is written on the message thread and read on the audio thread.
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace tolvane {

class PX31PlayHead : public juce::AudioPlayHead {
public:
    std::atomic<float> bpm{120.0f};

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(double(bpm.load(std::memory_order_relaxed)));
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(0);
        info.setTimeInSeconds(0.0);
        info.setEditOriginTime(0.0);
        info.setPpqPosition(0.0);
        info.setPpqPositionOfLastBarStart(0.0);
        info.setLoopPoints(LoopPoints{0.0, 0.0});
        info.setIsPlaying(false);
        info.setIsRecording(false);
        info.setIsLooping(false);
        return info;
    }
};

} // namespace tolvane
