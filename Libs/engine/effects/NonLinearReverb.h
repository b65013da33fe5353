#pragma once
#include "Q2Effect.h"
#include "Q2StreamManager.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// The gated and reverse reverb, type "NonLinearReverb": one reverb line
// holds chains of allpass stages; "Gated" adds a section of running
// differences that cuts the burst off, "Reverse" feeds a long chain whose
// output swells. The dry signal can be delayed by up to 1.5 s so that it
// follows a reverse swell. Layout changes move the positions only while the
// wet path is muted; dry delay changes mute the dry path.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process on the audio thread; setParameter and
// setProperty on any parameter thread. setParameter posts requests through
// atomics; process owns the hold counter, the pending flags and the layout.
class NonLinearReverb : public Q2Effect {
public:
    enum Parameter : int32_t {
        DryDelay,
        PreDelay,
        RevTime,
        Diffusion,
        LowCut,
        HighCut,
        Width,
        Shape,
        Mix,
        kParameterCount,
    };
    static constexpr int32_t kGateRows = 7;
    // A multiplier and five spacings in samples per row.
    static const int32_t kGateTable[kGateRows][6];

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    NonLinearReverb(qxDSP* parent, qxStreamInfo* streamInfo);
    ~NonLinearReverb() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    // NaN is ignored; other values are limited to 0..1.
    void setParameter(int32_t index, float value) override;
    // 'PTCC': fully wet, this instance only.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Audio-side state, for tests.
    bool reverse() const { return reversed; }
    int32_t gateRow() const { return row; }
    int32_t gateMultiplier() const { return multiplier; }
    bool gateActive() const { return gateOn; }
    bool layoutPending() const { return layoutWaiting; }
    bool dryDelayPending() const { return dryWaiting; }
    int32_t holdFrames() const { return hold; }
    int32_t dryDelayFrames() const { return dryOffset / 2; }
    const int32_t* reverbPositions() const { return positions; }
    int32_t lineLength() const { return length; }

private:
    static constexpr int32_t kPositions = 18;

    void apply(int32_t index, float x, bool changed);
    void applyMix();
    void layOut();
    float plain(int32_t index) const;
    int32_t dryDelayOffset() const;
    float widthAim() const;

    bool reversed = false;
    AudioBuffer dryLine, line;
    int32_t dryWrite = 1;
    int32_t dryWrap = 1;
    int32_t preOffset = 0, dryOffset = 0;
    int32_t length = 0;
    int32_t positions[kPositions] = {};
    int32_t wrap = 0;
    int32_t lastPosition = 11; // the wrap pointer's last stop
    int32_t row = 0, multiplier = 1;
    float lowState = 0.0f, highState1 = 0.0f, highState2 = 0.0f;
    float gateSpacing = 0.005f;
    float wet = 0.0f, dry = 1.0f, widthTerm = 0.0f;
    int32_t hold = 0;
    bool dryWaiting = false, layoutWaiting = false, gateOn = true;

    // Parameter side to audio side.
    std::atomic<float> stored[kParameterCount] = {};
    std::atomic<float> lowCut{0.0f}, highCut{1.0f};
    std::atomic<float> wetGoal{0.0f}, dryGoal{1.0f}, widthGoal{0.0f};
    std::atomic<bool> dryRequest{false}, layoutRequest{false};
    std::atomic<int32_t> holdRequest{-1}; // -1: none

    qxParameterDescriptor descriptors[kParameterCount];
};

} // namespace Zel::Q2
