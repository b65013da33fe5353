#pragma once
#include "ModulationEffect.h"
#include "SlewClipper.h"

#include <cstdint>

namespace Zel::Q2 {

namespace DistortionParameters {
enum Index : int32_t { Mode = 0, PreShape, Drive, Headroom, Bias, HighCut, Output, Stereo, Mix, Count };
} // namespace DistortionParameters

// A clipper effect: a pre-shape filter, drive and bias, a slope limiter,
// the anti-aliased clipper at 0.25, an optional polynomial shaper ("Soft",
// "Wrap"), DC removal, output gain, a high cut and a dry/wet mix. Mono mode
// runs one wet signal for both channels.
//
// Threads: setParameter on one control thread at a time; process on the
// audio thread; prepare while nothing processes.
class Distortion : public ModulationEffect {
public:
    Distortion(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    enum Pair { MixPair = 0, PreShapePair, BiasPair, DrivePair, ModePair, OutputPair, HighCutPair, kPairs };
    // For tests.
    float target(Pair p) const { return targets[p]; }
    float current(Pair p) const { return pairs[p].current; }

private:
    struct Channel {
        float band = 0.0f, low = 0.0f;      // pre-shape filter
        float envelope = 0.0f, previousP = 0.0f; // slope limiter
        SlewClipper clipper;
        float dc = 0.0f;
        float highCut = 0.0f;
    };
    void applyParameter(int32_t index, float x) override;
    void applyGains();
    float shaped(float q, float m) const;

    AtomicFloat targets[kPairs];
    zel::RelaxedAtomic<bool> stereo{false};
    SmoothedValue pairs[kPairs];
    Channel channels[2];
    float preCoefficient = 0.0f;
    float slopeCoefficient = 0.0f;
    float slopeScale = 0.0f;
    float dcCoefficient = 0.0f;
    bool firstBlock = true;
};

} // namespace Zel::Q2
