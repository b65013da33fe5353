#pragma once
#include "Q2Effect.h"
#include "qxParameterType.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// Feedback delay time: "Linked" (no unit) above 0.99, else exponential.
class qxParameterTypeFbkDel : public qxParameterTypeExp {
public:
    using qxParameterTypeExp::qxParameterTypeExp;
    void getValueText(char* out, size_t size, float x) const override;
    void getUnitText(char* out, size_t size, float x) const override;
};

class FilterTapDelay;

// One tap of the filter tap delay: delay, level, pan and a resonant
// state-variable filter. Targets come from the parameter threads.
struct FilterTapState {
    std::atomic<int32_t> typeTarget{0};
    std::atomic<int32_t> delayTarget{0};
    std::atomic<float> k{0.0f};
    std::atomic<float> q{1.0f};
    std::atomic<float> levelTarget{0.0f};
    std::atomic<float> panTarget{0.0f};
    int32_t type = 0;
    int32_t delayTo = 0, delayFrom = 0;
    float low = 0.0f, band = 0.0f, previous = 0.0f;
    float level = 0.0f, pan = 0.0f;
    float position = 1.0f;
    const FilterTapDelay* owner = nullptr;
    bool restart = false;

    void settle();
    void render(const float* line, int32_t start, int32_t length, float* out0, float* out1, int32_t frames);
};

// Filter tap delay, type "FilterTapDelay": the summed input with feedback
// passes an optional delay-time or pitch modulation and low/high cuts into
// one line; eight taps read it with their own filters, level, phase and pan.
//
// Threads: construction, prepare and destruction on the UI thread; process
// and transportChanged on the audio thread; setParameter, setProperty and
// getParameterDescriptor on any parameter thread.
class FilterTapDelay : public Q2Effect {
public:
    enum Parameter : int32_t {
        Sync, MasterDelay, Feedback, FeedbackDelay, LowCut, HighCut, ModMode, ModRate, ModDepth, MasterCutoff,
        CutoffRate, CutoffDepth, MasterReso, Mix, Tap1,
        kParameterCount = Tap1 + 64
    };
    enum TapField : int32_t { On, Delay, Level, Phase, Pan, Filter, Cutoff, Reso };
    enum ModModes : int32_t { ModOff, ModSine, ModSquare, ModHold, ModSaw, ModPitch };
    static constexpr int32_t kTaps = 8;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();
    static constexpr int32_t tapRow(int32_t tap, int32_t field) { return Tap1 + 8 * tap + field; }

    FilterTapDelay(qxDSP* parent, qxStreamInfo* streamInfo);
    ~FilterTapDelay() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    // NaN is ignored; other values are limited to 0..1.
    void setParameter(int32_t index, float value) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    void transportChanged(uint32_t flags, double amount) override;
    // 'Q2zz' limits the feedback to 0.9.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float baseDelay() const { return base.load(std::memory_order_relaxed); }
    int32_t tapDelayTarget(int32_t tap) const { return taps[tap].delayTarget.load(std::memory_order_relaxed); }
    int32_t feedbackDelayTarget() const { return fbDelayTarget.load(std::memory_order_relaxed); }
    float feedbackTargetValue() const { return feedbackTarget.load(std::memory_order_relaxed); }
    // A tap's audio-thread state (read between blocks).
    const FilterTapState& tapState(int32_t tap) const { return taps[tap]; }

private:
    friend struct FilterTapState;

    void apply(int32_t index);
    void applyMaster();
    void applyFeedbackDelay();
    void applyTap(int32_t tap, int32_t field);
    void applyLevel(int32_t tap);
    void applyCutoff(int32_t tap);
    float samplesPerQuarter() const;
    float modulated(float fbIn);

    qxParameterDescriptor rows[kParameterCount];
    qxParameterDescriptor syncedMaster, syncedFeedback, pitchDepth;

    AudioBuffer modBuffer;
    int32_t modLength = 0, modWrite = 0;
    std::atomic<int32_t> modMode{0};
    float lfoPhase = 0.0f;
    std::atomic<float> lfoIncrement{0.0f}, depthTarget{0.0f};
    float depth = 0.0f, lfoValue = 0.0f, holdPrevious = 0.0f, holdCurrent = 0.0f;
    float accumulator = 0.0f;
    std::atomic<float> pitchA{0.0f}, pitchB{0.0f};
    float window = 0.0f, invHalf = 0.0f;
    int32_t half = 0;

    AudioBuffer line;
    std::atomic<bool> sync{false};
    int32_t lineLength = 0;
    std::atomic<int32_t> fbDelayTarget{0};
    int32_t fbDelay = 0, fbDelayPrevious = 0, lineWrite = 0;
    float fbPosition = 1.0f;

    std::atomic<float> lowCutCoefficient{0.0f}, highCutCoefficient{1.0f};
    float highState = 0.0f, lowState = 0.0f;
    std::atomic<float> mixValue{0.0f}, wetFactor{0.0f};
    float dry = 1.0f, inputGain = 0.0f;
    std::atomic<float> feedbackTarget{0.0f};
    float feedback = 0.0f;
    float cutoffPhase = 0.0f;
    std::atomic<float> cutoffIncrement{0.0f}, cutoffDepth{0.0f};
    float cutoffFactor = 1.0f;
    std::atomic<float> base{0.0f}, cutoffOffset{0.0f}, masterDamping{1.0f};
    FilterTapState taps[kTaps];
    zel::Random15 random{129};
};

} // namespace Zel::Q2
