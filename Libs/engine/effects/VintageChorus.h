#pragma once
#include "BackwardsDelayLine.h"
#include "ModulationEffect.h"

#include <cstdint>

namespace Zel::Q2 {

namespace VintageChorusParameters {
enum Index : int32_t { Rate = 0, Depth, Mix, Feedback, Count };
} // namespace VintageChorusParameters

// A bucket-brigade chorus: the summed input passes a four-pole low pass into
// a short line; one tap swept by a smoothed triangle is read with cubic
// interpolation; Mix/Width crossfades from a mono chorus to a stereo
// vibrato (dry left, wet right); the hidden Feedback recirculates the tap
// and adds a fixed 5 ms tap on the left. 'lfo ' reports the falling half.
class VintageChorus : public ModulationEffect {
public:
    VintageChorus(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // For tests.
    float antiAliasCoefficient() const { return k; }
    float lfoPhase() const { return phase; }

private:
    enum Pair { DL = 0, DR, WL, WR, TL, Fb, DepthSamples, kPairs };
    void applyParameter(int32_t index, float x) override;
    void applyMix();

    AtomicFloat targets[kPairs];
    AtomicFloat increment{0.0f};
    SmoothedValue pairs[kPairs];
    BackwardsDelayLine line;
    float phase = 0.0f;
    float lfo = 0.0f;
    float k = 0.0f;
    float y[4] = {};
};

} // namespace Zel::Q2
