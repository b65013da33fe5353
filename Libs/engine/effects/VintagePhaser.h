#pragma once
#include "ModulationEffect.h"
#include "TempoSync.h"

#include <cstdint>

namespace Zel::Q2 {

namespace VintagePhaserParameters {
enum Index : int32_t { Rate = 0, Depth, Feedback, Offset, OffsetType, Model, Mix, Count };
enum PhaserModel : int32_t { Vibe = 0, Stone, Ninety, Tron };
} // namespace VintagePhaserParameters

// Four classic phaser models: "Vibe", "Stone" and "Ninety" run four
// all-pass stages in two alternating coefficient sets with negative feedback
// into the middle; "Tron" runs six stages with positive feedback through a
// low cut. The right channel follows the left LFO at a phase offset or runs
// its own LFO at a rate ratio (Offset Type "Rate").
class VintagePhaser : public ModulationEffect {
public:
    static constexpr int32_t kTick = 64;

    VintagePhaser(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // Offset shows the rate ratio while Offset Type is "Rate".
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;

    // Audio side, for tests.
    float feedbackA() const { return amountA.current; }
    float feedbackB() const { return amountB.current; }
    float leftPhase() const { return phase; }
    float rightPhase() const { return phaseR; }
    float leftIncrement() const { return increment; }
    float rightIncrement() const { return incrementR; }

private:
    void applyParameter(int32_t index, float x) override;
    void applySweep(int32_t model);
    float shape(float p, int32_t model) const;

    AtomicFloat increment{0.0f};
    AtomicFloat incrementR{0.0f};
    AtomicFloat offsetTarget{2.0f};
    AtomicFloat targetA{0.0f};
    AtomicFloat targetB{0.0f};
    AtomicFloat mixValue{0.5f};
    zel::RelaxedAtomic<int32_t> model{2};
    zel::RelaxedAtomic<bool> rateMode{false};
    TempoSync::RateRecords offsetRecords;
    SmoothedValue amountA;
    SmoothedValue amountB;
    SmoothedValue wet;
    SmoothedValue dry;
    float top = 0.0f;
    float span = 0.0f;
    float range = 0.0f;
    float logTwoPiOverRate = 0.0f;
    float lowCut = 0.0f;
    int32_t counter = 1;
    float phase = 0.0f;
    float phaseR = 0.0f;
    float offsetCurrent = 2.0f;
    float coefC[2] = {};
    float coefD[2] = {};
    float stepC[2] = {};
    float stepD[2] = {};
    float stages[2][6] = {};
    float feedbackState[2] = {};
    float lowCutState[2] = {};
};

} // namespace Zel::Q2
