#pragma once
#include "BackwardsDelayLine.h"
#include "ModulationEffect.h"

#include <cstdint>

namespace Zel::Q2 {

namespace ChorusParameters {
enum Index : int32_t { Rate = 0, Depth, PreDelay, Feedback, LfoWave, LfoPhase, Mix, Count };
} // namespace ChorusParameters

// Mono-in, stereo-out chorus: both inputs enter one delay line; two taps,
// one per output, follow one LFO with an adjustable offset between them and
// feed back into the line. 'lfo ' reports the falling half of the sweep.
class Chorus : public ModulationEffect {
public:
    Chorus(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // Audio side, for tests: the LFO phases (period two) and the currents.
    float masterPhase() const { return phase; }
    float feedbackTarget() const { return targets[Fb]; }
    float wetTarget() const { return targets[Wet]; }
    float dryTarget() const { return targets[Dry]; }

private:
    enum Pair { Dry = 0, Wet, Fb, Offset, DepthSamples, PreDelaySamples, kPairs };
    void applyParameter(int32_t index, float x) override;
    void applyFeedback();

    AtomicFloat targets[kPairs];
    AtomicFloat increment{0.0f};
    zel::RelaxedAtomic<bool> sine{true};
    SmoothedValue pairs[kPairs];
    BackwardsDelayLine line;
    float phase = 0.0f;
    float leftPhase = 0.0f;
    float wetL = 0.0f;
    float wetR = 0.0f;
};

} // namespace Zel::Q2
