#pragma once
#include "HilbertTransformer.h"
#include "ModulationEffect.h"

#include <cstdint>

namespace Zel::Q2 {

namespace FrequencyShifterParameters {
enum Index : int32_t { Mode = 0, Freq, Feedback, Mix, Count };
enum ShiftMode : int32_t { Up = 0, Down, UpAndDown, Stereo };
} // namespace FrequencyShifterParameters

// Single-sideband shifter: each channel's quadrature pair times a
// fixed-point oscillator, summed for an upward or differenced for a downward
// shift; "Up & Down" is a ring modulator. Feedback returns the DC-blocked
// result. A mode change fades the wet path out, resets and fades back in.
class FrequencyShifter : public ModulationEffect {
public:
    FrequencyShifter(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The oscillator's values at a 32-bit phase: c(n) ~ -cos(2 pi n / 2^32).
    static float oscillator(uint32_t phase);

    // For tests.
    uint32_t phaseIncrement() const { return increment; }
    int32_t appliedMode() const { return applied; }
    float mixCurrent() const { return mix.current; }
    const HilbertTransformer& transformer(int32_t channel) const { return hilbert[channel]; }

private:
    void applyParameter(int32_t index, float x) override;
    void reset();

    zel::RelaxedAtomic<int32_t> mode{0};
    zel::RelaxedAtomic<uint32_t> increment{0};
    AtomicFloat feedbackTarget{0.0f};
    AtomicFloat mixTarget{1.0f};
    HilbertTransformer hilbert[2];
    SmoothedValue mix;
    int32_t applied = 0;
    uint32_t phase = 0;
    float feedback = 0.0f;
    float state[2] = {};
    float dc[2] = {};
    float dcCoefficient = 0.0f;
};

} // namespace Zel::Q2
