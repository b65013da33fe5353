#pragma once
#include "Q2Effect.h"
#include "Q2StreamManager.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

// A small stereo reverb for low processor load, type "EconomyReverb": the
// summed input is band-limited, diffused by six allpass stages that share
// one input line, delayed by the pre-delay and fed into a four-line feedback
// network read at six taps for a decorrelated stereo tail. Size and
// Pre-Delay changes move the taps only while the wet path is muted.
//
// Threads: construction, prepare and destruction on the UI thread while the
// module is not processed; process on the audio thread; setParameter on any
// parameter thread. setParameter posts changes through atomics; process owns
// the hold counter, the pending flag and the taps.
class EconomyReverb : public Q2Effect {
public:
    enum Parameter : int32_t { PreDelay, RevTime, LowCut, HighCut, Damping, Size, Width, Mix, kParameterCount };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static const qxParameterDescriptor* parameterTable();

    EconomyReverb(qxDSP* parent, qxStreamInfo* streamInfo);
    ~EconomyReverb() override;

    // Sizes and clears the lines, applies every stored value at once and
    // lays the taps out.
    bool prepare(qxStreamInfo* streamInfo) override;
    // NaN is ignored; other values are limited to 0..1.
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Audio-side state, for tests.
    bool changePending() const { return pending; }
    int32_t holdFrames() const { return hold; }
    float currentWet() const { return wet; }
    float wetTarget() const { return wetGoal.load(std::memory_order_relaxed); }
    float dryTarget() const { return dryGoal.load(std::memory_order_relaxed); }
    float decayGain() const { return decay.load(std::memory_order_relaxed); }
    float baseNetworkDelay() const { return networkDelay; }
    // The eight input-line positions: write, six stages, pre-delay tap.
    const int32_t* linePositions() const { return positions; }

private:
    static constexpr int32_t kPositions = 8;

    void apply(int32_t index, float x, bool announce);
    void applyMix();
    void layTaps();

    AudioBuffer inputLine;
    AudioBuffer lines[4];
    int32_t inputLength = 0;
    int32_t networkWrite = 0;
    int32_t networkLength = 0;
    int32_t positions[kPositions] = {};
    int32_t wrap = 0;
    float lowState = 0.0f, highState = 0.0f;
    float networkDelay = 0.0f;
    float damping[4] = {};
    float wet = 0.0f, dry = 0.0f, widthTerm = 0.0f;
    int32_t hold = 0;
    bool pending = false;

    // Parameter side to audio side.
    std::atomic<float> lowCut{0.0f}, highCut{1.0f}, dampingCut{1.0f};
    std::atomic<float> allpass1{0.0f}, allpass2{0.0f}, decay{0.0f};
    std::atomic<float> wetGoal{0.0f}, dryGoal{1.0f}, widthGoal{0.0f};
    std::atomic<float> sizeValue{1.0f}, preDelayMs{0.0f}, widthValue{0.5f}, mixValue{0.5f};
    // Largest hold asked for since the last block, in frames (0: none).
    std::atomic<int32_t> holdRequest{0};

    qxParameterDescriptor descriptors[kParameterCount];
};

} // namespace Zel::Q2
