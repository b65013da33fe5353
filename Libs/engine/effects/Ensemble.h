#pragma once
#include "BackwardsDelayLine.h"
#include "ModulationEffect.h"
#include "ReadHead.h"

#include <cstdint>

namespace Zel::Q2 {

namespace EnsembleParameters {
enum Index : int32_t { Rate = 0, Depth, Delay, Shimmer, Width, Mix, Count };
} // namespace EnsembleParameters

// Three-voice string-ensemble chorus: the summed input enters one line with
// a fixed 20 % recirculation; three variable-speed heads, each on its own
// phase of one LFO plus a faster shimmer, are summed into both outputs and
// their difference spread by Width. The wet path fades in after prepare.
class Ensemble : public ModulationEffect {
public:
    static constexpr int32_t kVoices = 3;
    static constexpr int32_t kTick = 64;

    Ensemble(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // For tests.
    float wetCurrent() const { return ramped[Wet].current; }
    float headDelay(int32_t k) const { return heads[k].delay(line.write, line.length, false); }

private:
    enum Ramped { WidthFactor = 0, Dry, Wet, kRamped };
    enum Target { DepthSamples = 0, DelaySamples, ShimmerAmount, WidthTarget, DryTarget, WetTarget, kTargets };
    void applyParameter(int32_t index, float x) override;
    void tick();

    AtomicFloat targets[kTargets];
    AtomicFloat tickIncrement{0.0f};
    SmoothedValue ramped[kRamped];
    float depth = 0.0f;
    float delay = 0.0f;
    float shimmer = 0.0f;
    int32_t counter = 1;
    float phase = 0.0f;
    BackwardsDelayLine line;
    ReadHead heads[kVoices];
};

} // namespace Zel::Q2
