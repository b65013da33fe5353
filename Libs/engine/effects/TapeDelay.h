#pragma once
#include "Q2Effect.h"
#include "WarpedHalfbandFilter.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// Tape echo, type "TapeDelay": the input with the feedback is saturated and
// recorded onto a circular tape whose speed follows Tape Speed, wow and
// flutter; four playback heads at fixed distances read it back with their
// own level, pan and bipolar feedback. A slower tape lengthens every echo
// and bends the pitch of what is already on it. The hidden "Preset" row
// selects a head layout that an editor reads through property 33.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process and transportChanged on the audio
// thread; setParameter, setProperty, getParameterDescriptor and getProperty
// on any parameter thread.
class TapeDelay : public Q2Effect {
public:
    enum Parameter : int32_t {
        Sync, Time, Speed, Input, Output, Feedback, Highpass, Lowpass, FlutRate, Flutter, WowRate, Wow, Mix,
        On1, Del1, Mix1, Pan1, Fbk1,
        Preset = 33,
        kParameterCount
    };
    static constexpr int32_t kHeads = 4;
    static constexpr int32_t kPresets = 5;
    static constexpr uint32_t kPresetProperty = 33;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    TapeDelay(qxDSP* parent, qxStreamInfo* streamInfo);
    ~TapeDelay() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    // NaN is ignored; other values are limited to 0..1.
    void setParameter(int32_t index, float value) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    void transportChanged(uint32_t flags, double amount) override;
    // 'Q2zz' limits every head's feedback to 0.25 either way.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float internalRate() const { return rate; }
    float headDelayTarget(int32_t head) const { return heads[head].target[Delay].load(std::memory_order_relaxed); }

private:
    enum HeadValue : int32_t { Delay, Gain, Pan, Fbk, kHeadValues };
    struct Head {
        std::atomic<float> target[kHeadValues] = {};
        float current[kHeadValues] = {};
    };

    void apply(int32_t index);
    void applyTime();
    void applyMix();
    void applyFeedback();
    void applyHead(int32_t head);
    void settle();
    int32_t row(int32_t head, int32_t field) const { return On1 + 5 * head + field; }

    qxParameterDescriptor rows[kParameterCount];
    qxParameterDescriptor syncedTime;

    float rate = 48000.0f;
    AudioBuffer tape;
    int32_t tapeLength = 0;
    int32_t recordIndex = 0;
    std::atomic<bool> sync{false};
    std::atomic<float> base{0.0f};

    std::atomic<float> speedTarget{1.0f}, inputTarget{1.0f}, dryTarget{1.0f}, wetFactor{1.0f};
    float speed = 1.0f, inputGain = 1.0f, dry = 1.0f;
    std::atomic<float> flutterDepth{0.0f}, flutterCoefficient{0.0f}, wowDepth{0.0f}, wowIncrement{0.0f};
    float flutterState = 1.0f, recordPosition = 0.0f, wowPhase = 0.0f;
    float highState[3] = {};
    std::atomic<float> lowCutCoefficient{0.0f}, highCutFactor{0.7f};
    float lastCutoff = -1.0f;
    float history[3] = {};
    WarpedHalfbandFilter recordCut, leftCut, rightCut, feedbackCut;
    Head heads[kHeads];
    zel::Random15 random{65};
};

} // namespace Zel::Q2
