#pragma once
#include "MultiTapEngine.h"
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// Five-tap delay, type "MultiTapDelay": a filtered mono sum of the input
// runs into a clean line and a feedback line; five taps read them with their
// own delay, level and pan. One tap's signal ("From") is fed back into the
// line at the input or at another tap ("To"). The master delay is free (up
// to 4 s) or synced. The hidden "Preset" row selects a tap layout that an
// editor reads through property 28 and applies itself.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process and transportChanged on the audio
// thread; setParameter, getParameterDescriptor and getProperty on any
// parameter thread.
class MultiTapDelay : public Q2Effect {
public:
    enum Parameter : int32_t {
        Sync, Delay, Feedback, From, To, LowCut, HighCut, Mix,
        Tap1, Tap1Delay, Tap1Level, Tap1Pan,
        Preset = 28,
        kParameterCount
    };
    static constexpr int32_t kTaps = 5;
    static constexpr int32_t kPresets = 17;
    static constexpr uint32_t kPresetProperty = 28; // the selected preset's 20 values
    static constexpr uint32_t kLoopProperty = 30;   // non-null when From is later than To
    static constexpr uint32_t kFitsProperty = 31;   // non-null unless a synced delay was halved

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    MultiTapDelay(qxDSP* parent, qxStreamInfo* streamInfo);
    ~MultiTapDelay() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    // NaN is ignored; other values are limited to 0..1.
    void setParameter(int32_t index, float value) override;
    // Time rows answer this instance's delay type, scaled for sync and the
    // master delay.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    void transportChanged(uint32_t flags, double amount) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float baseDelay() const { return base.load(std::memory_order_relaxed); }
    bool tapFading(int32_t tap) const { return taps[tap].fading(); }

private:
    void apply(int32_t index);
    void applyDelay();
    void applyFrom();
    void applyTo();
    void updateTap(int32_t tap);
    void settle();
    int32_t tapDelaySamples(int32_t tap) const;

    template <bool kFade>
    void runLine(float** inputs, float** outputs, int32_t n, int32_t offset, float dryInc, float gainInc,
                 float feedbackInc, float fadeStep);

    qxParameterDescriptor rows[kParameterCount];
    qxParameterTypeDelay masterType, tapType;

    AudioBuffer feedbackLine, cleanLine;
    int32_t length = 0;
    int32_t writeIndex = 0;

    std::atomic<int32_t> fromTarget{0}, toTarget{0};
    int32_t fromCurrent = 0, toCurrent = 0, fromFade = 0, toFade = 0;
    std::atomic<float> dryTarget{1.0f}, wetFactor{0.0f}, feedbackTarget{0.0f};
    float dry = 1.0f, feedbackGain = 0.0f;
    float position = 0.0f, fadeStep = 0.0f;
    float inputGain = 0.0f;
    std::atomic<float> base{0.0f};
    float inHigh = 0.0f, feedbackHigh = 0.0f, inLow = 0.0f, feedbackLow = 0.0f;
    std::atomic<float> lowCutCoefficient{0.0f}, highCutCoefficient{1.0f};
    std::atomic<bool> sync{true}, fits{true};
    bool idle = false;
    TapVoice<2> taps[kTaps];
};

} // namespace Zel::Q2
