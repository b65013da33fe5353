#pragma once
#include "zelCurves.h"
#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

class Q2StreamManager;

// The level, pan, output-bus and send stage of a patch or part: adds the
// owner's rendered block into its output bus and the four send buses, with
// per-sample gain ramps towards the gains the parameters give.
//
// Parameters may change on any thread; they rewrite the target gains, which
// process (audio thread) ramps towards. process allocates nothing.
class Q2SendAndOutput {
public:
    enum Parameter : int32_t {
        kLevel = 0,
        kPan = 1,
        kOutputBus = 2,
        kSend1On = 3, // send k (0-3): on, pre and level at 3 + 3k, 4 + 3k, 5 + 3k
        kSend1Pre = 4,
        kSend1Level = 5,
        kSendsEnabled = 15,
        kOutputEnabled = 16,
        kLevelTrim = 17,
        kBusTrim = 18,
    };
    static constexpr int32_t kSends = 4;
    // Gains closer than this to their target snap to it.
    static constexpr float kSnapDistance = 1e-4f;

    Q2SendAndOutput();
    virtual ~Q2SendAndOutput();
    Q2SendAndOutput(const Q2SendAndOutput&) = delete;
    Q2SendAndOutput& operator=(const Q2SendAndOutput&) = delete;

    // Booleans are value >= 0.5; other indices are ignored.
    void setParameter(int32_t index, float value);

    // Adds channels (channelCount of them, 1 to 8) from offset for frames into
    // the sends and the output. destination: the owner's buffers for output
    // bus 0 ("Patch"), or null for the stream manager's scratch set A. A
    // channel count of 0 only ends every ramp.
    void process(float** channels, int32_t frames, int32_t offset, int32_t channelCount, float** destination);

    // Owner set-up.
    void setStreamManager(Q2StreamManager* manager) { streamManager = manager; }
    // The flag the stage sets when it writes into the owner's buffers; null
    // when it must not write there.
    void setOwnerMixFlag(bool* flag);
    void setTrimOnFirstOut(bool on);
    // Fraction of a gain difference covered per sample.
    void setRampRate(float rate) { rampRate = rate; }
    // -1 fixes the bus (the output-bus parameter is then ignored); the output
    // then goes to the main bus, bypassing the stream manager's capture.
    void setOutputBus(int32_t bus);
    // Current gains take their targets (no ramp left). Not while processing.
    void jumpToTargets();

    int32_t getOutputBus() const { return outputBus.load(std::memory_order_relaxed); }
    float getLevel() const { return level; }
    float getPan() const { return pan; }
    float getRampRate() const { return rampRate; }
    float getTargetLeft() const { return targetLeft.load(std::memory_order_relaxed); }
    float getTargetCentre() const { return targetCentre.load(std::memory_order_relaxed); }
    float getTargetRight() const { return targetRight.load(std::memory_order_relaxed); }
    float getTargetSend(int32_t k) const { return targetSend[k].load(std::memory_order_relaxed); }
    float getCurrentLeft() const { return currentLeft; }
    float getCurrentCentre() const { return currentCentre; }
    float getCurrentRight() const { return currentRight; }
    float getCurrentSend(int32_t k) const { return currentSend[k]; }

private:
    float _effectiveLevel() const;
    void _computeOutputGains();
    void _computeSendGain(int32_t k);
    void _computePostFaderSends();
    void _mixSends(float** channels, int32_t frames, int32_t offset, int32_t channelCount);
    void _mixOutput(float** channels, int32_t frames, int32_t offset, int32_t channelCount, float** destination);

    Q2StreamManager* streamManager = nullptr;
    bool* ownerMixFlag = nullptr;
    bool sendsEnabled = true;
    bool outputEnabled = true;
    bool trimOnFirstOut = false;
    bool sendOn[kSends] = {};
    bool sendPre[kSends] = {};
    float sendLevel[kSends] = {};
    std::atomic<int32_t> outputBus{0};
    float level = 1.0f;
    float pan = 0.5f;
    float levelTrim = 1.0f;
    float busTrim = 1.0f;
    float rampRate = zel::fadeStep(zel::kDefaultSampleRate, 0);
    std::atomic<float> targetLeft{0.0f};
    std::atomic<float> targetCentre{0.0f};
    std::atomic<float> targetRight{0.0f};
    std::atomic<float> targetSend[kSends] = {};
    float currentLeft = 0.0f;
    float currentCentre = 0.0f;
    float currentRight = 0.0f;
    float currentSend[kSends] = {};
    // A new output bus was chosen: the output gains jump at the next block.
    std::atomic<bool> _jumpOutput{false};
};

} // namespace Zel::Q2
