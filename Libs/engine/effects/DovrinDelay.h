#pragma once
#include "Q2Effect.h"
#include "Q2StreamManager.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// A compact long stereo echo, type "DovrinDelay": one interleaved line of
// twelve seconds. In stereo mode each channel's echo returns on the other
// side half a delay later; in ping-pong mode the input is summed to mono,
// the left side repeats every delay and the right answers half a delay
// earlier. Every change crossfades.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process and midiEvent on the audio thread;
// setParameter, setProperty and getParameterDescriptor on any parameter
// thread.
class DovrinDelay : public Q2Effect {
public:
    enum Parameter : int32_t { Mode, Sync, Time, Feedback, LowCut, HighCut, Mix, kParameterCount };

    // Property id that empties the line at the next block.
    static constexpr uint32_t kClearProperty = 8;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    DovrinDelay(qxDSP* parent, qxStreamInfo* streamInfo);
    ~DovrinDelay() override;

    // Sizes and clears the twelve-second line and applies every value.
    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    void transportChanged(uint32_t flags, double amount) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    // All Sound Off on channel 1 restarts the tail and the filters; the line
    // keeps its content.
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t lineFloats() const { return lineLength; }

private:
    void apply(int32_t index, float x);
    void applyTime();
    void settle();
    template <bool kPingPong>
    void run(float** inputs, float** outputs, int32_t n, int32_t offset, float inputStep, float w, bool fade);

    AudioBuffer line;
    int32_t lineLength = 0;
    int32_t writeIndex = 0;
    std::atomic<int32_t> targetA{0}, targetB{0};
    int32_t fadeA = 0, fadeB = 0, currentA = 0, currentB = 0;
    std::atomic<int32_t> changeCount{0};
    int32_t seenChanges = 0;
    std::atomic<bool> sync{true};
    std::atomic<bool> pingPong{true};

    enum Level : int32_t { Wet, Dry, FeedbackLeft, FeedbackRight, CrossAmount, kLevels };
    std::atomic<float> target[kLevels] = {};
    float current[kLevels] = {};
    float position = 0.0f;
    float inputGain = 0.0f;
    float highPass[2] = {}, lowPass[2] = {};
    std::atomic<float> lowCutCoefficient{0.0f}, highCutCoefficient{1.0f};
    std::atomic<bool> clearRequest{false};
    std::atomic<bool> filterReset{false};
    std::atomic<float> lastDelay{22050.0f}; // the last usable delay, kept at an unusable tempo

    qxParameterDescriptor descriptors[kParameterCount];
    qxParameterDescriptor syncedDescriptor;
};

} // namespace Zel::Q2
