#pragma once
#include "LatestValue.h"
#include "MultimodeFilter.h"
#include "Q2Effect.h"

#include <cstdint>

namespace Zel::Q2 {

namespace TransientParameters {
enum Index : int32_t {
    Attack = 0,
    AttackLength,
    Sustain,
    Output,
    Limit,
    FastEnv, // 5 to 9 are not public
    SlowEnv,
    Smooth,
    HPFilterCutoff,
    Curve,
    Count,
    PublicCount = 5,
};
} // namespace TransientParameters

// A transient shaper without a threshold: fast and slow envelopes of the
// high-passed key decide whether the signal is in an attack (its high-passed
// part is raised or lowered) or in its decay (the whole signal is); an
// output gain and an optional hard limit at full scale follow.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time; prepare while the audio thread does not process.
class Transient : public Q2Effect {
public:
    struct Design {
        float attackAmount = 0.0f;
        bool attackCut = false;
        float sustainAmount = 0.0f;
        bool sustainCut = false;
        float c1 = 0.0f, c2 = 0.0f;
        float fast = 1.0f, slow = 1.0f, smooth = 1.0f;
        float outputTarget = 1.0f;
        bool limit = true;
        float curve = 1.0f;
        float cutoff = 0.0f; // cutoff / sample rate
    };

    Transient(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const Design& design() const { return control; }
    // Audio side, read by tests between blocks.
    float peakEnvelope() const { return e0; }

private:
    Design control;
    LatestValue<Design> handover;
    float appliedCutoff = -1.0f;
    float outputSmoothed = 1.0f;
    float e0 = 1.0f, fastA = 1e-8f, slowA = 1e-8f, fastS = 1e-8f, slowS = 1e-8f;
    MultimodeFilter key;
};

} // namespace Zel::Q2
