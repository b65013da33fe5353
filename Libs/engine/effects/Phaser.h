#pragma once
#include "ModulationEffect.h"
#include "TempoSync.h"

#include <cstdint>

namespace Zel::Q2 {

namespace PhaserParameters {
enum Index : int32_t { Sync = 0, Rate, Depth, Feedback, LowCut, Centre, Poles, LfoWave, Offset, Mix, Count };
} // namespace PhaserParameters

// Stereo phaser of first-order all-pass stages swept on a logarithmic scale
// by one LFO (free or following the bars), the right channel at a phase
// offset, feedback from the last stage through a low cut. Poles picks the
// topology: 6 and 8 stages in one chain, or 2 and 4 stages mixed into a
// second chain of the same length.
class Phaser : public ModulationEffect {
public:
    static constexpr int32_t kStates = 10;

    Phaser(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;
    // Rate shows the note list while Sync is on (this instance's own record).
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;

    // For tests.
    int32_t tickLength() const { return tick; }
    float lfoPhase() const { return phase; }
    float rightOffset() const { return offsetCurrent; }
    float coefficient(int32_t channel) const { return coefficients[channel]; }
    float stageState(int32_t channel, int32_t k) const { return stages[channel][k]; }

private:
    enum Ramp { Mix_ = 0, Wet, Dry, Fb, kRamps };
    void applyParameter(int32_t index, float x) override;
    void applyRate();
    void applySweep();
    float sweepCoefficient(float p, float w) const;

    AtomicFloat increment{0.0f};
    AtomicFloat cycles2{2.0f};
    AtomicFloat lockConstant{1.0f};
    AtomicFloat wave{0.0f};
    AtomicFloat lowCut{0.0f};
    AtomicFloat offsetTarget{2.0f};
    AtomicFloat targets[kRamps];
    zel::RelaxedAtomic<int32_t> poles{2};
    zel::RelaxedAtomic<bool> sync{false};
    TempoSync::RateRecords rateRecords;
    SmoothedValue ramps[kRamps];
    float span = 0.0f; // D' of the sweep (audio thread)
    float base = 0.0f; // B of the sweep (audio thread)
    float logTwoPiOverRate = 0.0f;
    int32_t tick = 16;
    float inverseTick = 1.0f / 16.0f;
    int32_t counter = 1;
    float phase = 0.0f;
    float offsetCurrent = 2.0f;
    float coefficients[2] = {};
    float coefficientSteps[2] = {};
    float stages[2][kStates] = {};
    float feedbackState[2] = {};
    float lowCutState[2] = {};
};

} // namespace Zel::Q2
