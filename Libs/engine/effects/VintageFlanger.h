#pragma once
#include "BackwardsDelayLine.h"
#include "ModulationEffect.h"

#include <cstdint>

namespace Zel::Q2 {

namespace VintageFlangerParameters {
enum Index : int32_t { Rate = 0, Depth, Feedback, Headroom, Mix, Count };
} // namespace VintageFlangerParameters

// A bucket-brigade flanger: both channels share one interleaved line and one
// triangle LFO; the delay glides towards the sweep through a slow one-pole;
// the mono feedback is a band pass of the wet sum, clipped on its negative
// side at the Headroom threshold and DC-blocked. 'Q2zz' lowers the feedback
// amount to 0.85.
class VintageFlanger : public ModulationEffect {
public:
    VintageFlanger(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;

    // For tests.
    float feedbackAmount() const { return amount; }
    float inputGainTarget() const { return gainTarget; }
    float clipThreshold() const { return threshold; }
    float bandState() const { return band; }
    float smoothedDelay() const { return delay; }

private:
    void applyParameter(int32_t index, float x) override;

    AtomicFloat increment{0.0f};
    AtomicFloat minimumDelay{0.0f};
    AtomicFloat span{0.0f};
    AtomicFloat amount{0.0f};
    AtomicFloat gainTarget{1.0f};
    AtomicFloat threshold{-0.05f};
    AtomicFloat mixTarget{0.5f};
    SmoothedValue gain;
    SmoothedValue mix;
    BackwardsDelayLine line;
    float phase = 0.0f;
    float delay = 0.0f;
    float band = 0.0f;
    float low = 0.0f;
    float dc = 0.0f;
};

} // namespace Zel::Q2
