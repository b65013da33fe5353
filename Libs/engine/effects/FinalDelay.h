#pragma once
#include "LatestValue.h"
#include "PeakingBiquad.h"
#include "Q2Effect.h"
#include "Q2StreamManager.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// A stereo delay with a coloured, guarded feedback path, type "FinalDelay":
// every repeat passes a damping low-pass and a resonant peak, and a fast
// limiter keeps the loop bounded so Feedback can reach unity. With the
// ratio centred it is a ping-pong delay, off centre a two-tap delay whose
// longer tap feeds both channels. Time changes crossfade; levels are ramped.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process, midiEvent and transportChanged on the
// audio thread; setParameter, setProperty and getParameterDescriptor on one
// parameter thread at a time.
class FinalDelay : public Q2Effect {
public:
    enum Parameter : int32_t {
        Ratio,
        Sync,
        Time,
        Feedback,
        FdbkFilterFreq,
        FdbkFilterReso,
        FdbkResoFreq,
        LowCut,
        Width,
        Mix,
        kParameterCount,
    };

    // Property id that empties the line at the next block.
    static constexpr uint32_t kClearProperty = 11;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    FinalDelay(qxDSP* parent, qxStreamInfo* streamInfo);
    ~FinalDelay() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    void transportChanged(uint32_t flags, double amount) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    // Controller 120 on channel 1 empties the line at the next block.
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t targetLeftOffset() const { return targetLeft.load(std::memory_order_relaxed); }
    int32_t targetRightOffset() const { return targetRight.load(std::memory_order_relaxed); }
    float leftOutputGain() const { return leftGain.load(std::memory_order_relaxed); }
    float rightOutputGain() const { return rightGain.load(std::memory_order_relaxed); }

private:
    struct Resonance {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    void apply(int32_t index, float x);
    void applyTimes();
    void applyOutputGains();
    void designResonance();
    template <bool kUnequal>
    void run(float** inputs, float** outputs, int32_t n, int32_t offset, float w, bool fade);

    AudioBuffer line;
    PeakingBiquad resonance[2];
    LatestValue<Resonance> resonanceDesign;
    std::atomic<bool> sync{true};
    int32_t lineLength = 0;
    int32_t writeIndex = 0;
    std::atomic<int32_t> targetLeft{0}, targetRight{0};
    int32_t seenChanges = 0;
    int32_t incomingLeft = 0, incomingRight = 0;
    std::atomic<int32_t> changeCount{0};
    int32_t outgoingLeft = 0, outgoingRight = 0;

    std::atomic<float> wetTarget{0.0f}, dryTarget{1.0f}, feedbackValue{0.0f}, widthTarget{0.0f};
    float wet = 0.0f, dry = 1.0f, feedbackGain = 0.0f, width = 0.0f;
    float position = 0.0f, inputGain = 0.0f;
    float lowState[2] = {};
    std::atomic<float> lowCoefficient{0.0f};
    float dampState[2] = {};
    std::atomic<float> dampCoefficient{1.0f};
    std::atomic<bool> unequal{false};
    std::atomic<float> compensation{1.0f};
    float limiter = 0.0f, attack = 0.0f, release = 0.0f;
    std::atomic<float> leftGain{1.0f}, rightGain{1.0f};
    std::atomic<float> resonanceFrequency{1000.0f}, resonanceGain{1.0f};
    std::atomic<bool> clearRequest{false};
    std::atomic<float> lastDelay{22050.0f}; // the last usable delay, kept at an unusable tempo

    qxParameterDescriptor descriptors[kParameterCount];
    qxParameterDescriptor syncedDescriptor;
};

} // namespace Zel::Q2
