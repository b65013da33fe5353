#pragma once
#include "Q2Effect.h"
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
    void applyRate();
    void updateMatrix(bool reset);

    TempoSync::RateRecords rateRecords;
    // Derived values: written by setParameter, read at interval boundaries.
    std::atomic<float> mix{1.0f}, frontDiv{1.0f}, rearDiv{1.0f}, frontRearDiv{1.0f}, centre{100.0f}, master{1.0f};
    std::atomic<float> lfeTarget{0.0f}, rotate{0.0f}, autoSpeed{0.0f};
    std::atomic<float> phaseStep{0.0f}, syncedRate{0.0f};
    std::atomic<bool> rearSwapped{false}, sync{false};

    int32_t intervalFrames = 64;
    float inverseInterval = 1.0f / 64.0f;
    int32_t countdown = 1;
    float phase = 1.0f;
    bool resetPending = false;
    float current[kMain][kMain] = {};
    float step[kMain][kMain] = {};
    float currentLfe = 0.0f, stepLfe = 0.0f;
};

} // namespace Zel::Q2
