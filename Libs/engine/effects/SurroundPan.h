#pragma once
#include "Q2Effect.h"
#include "qxParameterType.h"
#include "TempoSync.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace SurroundPanParameters {
enum Index : int32_t {
    LRCmix = 0,
    FrontDivergence,
    RearDivergence,
    FrontRearDivergence,
    Center,
    MasterDivergence,
    RearOrder,
    LFELevel,
    Rotate,
    Auto,
    Sync,
    Rate,
    Count
};
} // namespace SurroundPanParameters

// 1 - 1.225 t^2 + 0.225 t^4 inside |t| < 1, else 0.
inline float panWindow(float t)
{
    const float t2 = t * t;
    return t2 < 1.0f ? 1.0f - 1.225f * t2 + 0.225f * t2 * t2 : 0.0f;
}

// Six channel buffers (L, R, Ls, Rs, C, LFE) in and out.
inline bool surroundChannelsPresent(float** inputs, float** outputs)
{
    if (!inputs || !outputs)
        return false;
    for (int32_t c = 0; c < 6; ++c)
        if (!inputs[c] || !outputs[c])
            return false;
    return true;
}

// The free LFO rate of the surround panners in Hz: 0.01 at 0, 1 at 0.5,
// 10 at 1.
inline float panLfoRate(float x)
{
    const float y = x - 0.5f;
    return y >= 0.0f ? (64.08f * y * y + 1.98f) * y + 1.0f : 1.98f * y + 1.0f;
}

// The option lists both surround panners share: "LR|RL" and "Off|Left|Right".
namespace SurroundPanTypes {
const qxParameterTypeString& rearOrder();
const qxParameterTypeString& autoTurn();
} // namespace SurroundPanTypes

// The rotation LFO of the surround panners: a phase in (-1, 1] turned once
// per update interval by a free rate or locked to the song position. Sync
// and the step are written by the control thread; the phase belongs to the
// audio thread.
class RingRotation {
public:
    std::atomic<bool> sync{false};
    float phase = 1.0f;

    // Rate value x (Hz, or the note list when synced): the step per update
    // interval of `frames` frames.
    void setRate(float x, int32_t frames, float sampleRate, const qxStreamInfo* info);
    // A skipped block: the free phase keeps turning by frames/interval steps.
    void skip(int32_t frames, float inverseInterval);
    // Block start: the synced phase taken from the song position.
    void lock(const qxStreamInfo* info);
    // One update interval.
    void tick()
    {
        phase += step.load(std::memory_order_relaxed);
        if (phase > 1.0f)
            phase -= 2.0f;
    }
    // The turn added by the LFO for an auto speed of -0.5, 0 or +0.5; with
    // 0 the phase rests at 1.
    float turn(float autoSpeed)
    {
        if (autoSpeed == 0.0f) {
            phase = 1.0f;
            return 0.0f;
        }
        return (phase + 1.0f) * autoSpeed;
    }
    void reset()
    {
        sync.store(false);
        phase = 1.0f;
        step.store(0.0f);
        syncedRate.store(0.0f);
    }

private:
    std::atomic<float> step{0.0f};
    std::atomic<float> syncedRate{0.0f};
};

// Turns the five main channels of a 5.1 signal around a ring of speakers,
// spreads them (divergence), folds the centre into left and right and feeds
// left plus right into the LFE. One 5x5 matrix, recomputed every interval
// and interpolated per frame.
//
// Threads: process and transportChanged on the audio thread; setParameter
// and getParameterDescriptor on one control thread at a time; prepare while
// the audio thread does not process.
class SurroundPan : public Q2Effect {
public:
    // Inputs and outputs in matrix order.
    enum Channel : int32_t { L = 0, R, Ls, Rs, C, kMain };

    // Gains of the ring positions 0, 0.2, ... 0.8 turns for an angle in
    // turns, the two sounding ones scaled by `amplitude`.
    static void ringGains(float angle, float g[kMain], float amplitude = 1.0f);

    SurroundPan(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void transportChanged(uint32_t flags, double amount) override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t interval() const { return intervalFrames; }
    // Current gain from input k to output j (matrix order), and to the LFE.
    float gain(int32_t k, int32_t j) const { return current[k][j]; }
    float lfeGain() const { return currentLfe; }

private:
    void updateMatrix(bool reset);

    TempoSync::RateRecords rateRecords;
    // Derived values: written by setParameter, read at interval boundaries.
    std::atomic<float> mix{1.0f}, frontDiv{1.0f}, rearDiv{1.0f}, frontRearDiv{1.0f}, centre{100.0f}, master{1.0f};
    std::atomic<float> lfeTarget{0.0f}, rotate{0.0f}, autoSpeed{0.0f};
    std::atomic<bool> rearSwapped{false};
    RingRotation rotation;

    int32_t intervalFrames = 64;
    float inverseInterval = 1.0f / 64.0f;
    int32_t countdown = 1;
    bool resetPending = false;
    float current[kMain][kMain] = {};
    float step[kMain][kMain] = {};
    float currentLfe = 0.0f, stepLfe = 0.0f;
};

} // namespace Zel::Q2
