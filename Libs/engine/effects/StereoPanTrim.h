#pragma once
#include "LatestValue.h"
#include "Q2Effect.h"

#include <cstdint>

namespace Zel::Q2 {

namespace PanTrimParameters {
enum Index : int32_t { LevelL = 0, PanL, PhaseLL, PhaseLR, LevelR, PanR, PhaseRL, PhaseRR, Count };
} // namespace PanTrimParameters

// A 2x2 matrix: each input has a level, a pan between the two outputs and a
// polarity per output, to swap, narrow, mono-sum or invert channels.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time; prepare while the audio thread does not process.
class StereoPanTrim : public Q2Effect {
public:
    // Left to left, left to right, right to left, right to right.
    enum Gain : int32_t { LL = 0, LR, RL, RR, kGains };
    struct Design {
        float gains[kGains] = {};
    };

    StereoPanTrim(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const Design& design() const { return control; }

private:
    Design control;
    LatestValue<Design> handover;
    bool changed = false;
    float current[kGains] = {};
};

} // namespace Zel::Q2
