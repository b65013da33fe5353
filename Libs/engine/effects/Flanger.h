#pragma once
#include "BackwardsDelayLine.h"
#include "ModulationEffect.h"
#include "TempoSync.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace FlangerParameters {
enum Index : int32_t { Trigger = 0, Sync, Rate, Depth, PreDelay, Feedback, Invert, LowCut, LfoWave, LfoPhase, Mix, Count };
} // namespace FlangerParameters

// Stereo through-zero flanger: one modulated tap per channel in one
// interleaved line, a saturating feedback path behind a low cut, an LFO that
// runs free or follows the host's bars, and a Trigger button that restarts
// the sweep at a 50 % mix. 'Q2zz' limits the feedback to +-3.
class Flanger : public ModulationEffect {
public:
    Flanger(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;
    // Rate shows the note list while Sync is on (this instance's own record).
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;

    // For tests: the LFO phase (bipolar), targets and trigger state.
    float lfoPhase() const { return phase; }
    float feedbackTarget() const { return targets[Fb]; }
    float wetTarget() const { return targets[Wet]; }
    float dryTarget() const { return targets[Dry]; }
    float triggerEnvelope() const { return envelope; }
    float lfoIncrement() const { return increment; }

private:
    enum Pair { PreDelaySamples = 0, Fb, Offset, Wave, Wet, Dry, DepthSamples, kPairs };
    void applyParameter(int32_t index, float x) override;
    void applyGains(float mix);
    void applyRate();
    float barPhase(float c2) const;

    AtomicFloat targets[kPairs];
    AtomicFloat increment{0.0f};
    AtomicFloat cycles2{2.0f}; // doubled cycles per quarter of the chosen note
    AtomicFloat lowCut{0.0f};
    zel::RelaxedAtomic<bool> sync{false};
    zel::RelaxedAtomic<bool> held{false};
    TempoSync::RateRecords rateRecords;
    SmoothedValue pairs[kPairs];
    BackwardsDelayLine line;
    float phase = 0.0f;
    bool latch = false;
    float envelope = 0.0f;
    float lp[2] = {};
    float state[2] = {};
};

} // namespace Zel::Q2
