#pragma once
#include "ModulationEffect.h"

#include <cstdint>

namespace Zel::Q2 {

namespace TubeDriveParameters {
enum Index : int32_t { Drive = 0, Headroom, Saturation, Output, Count };
} // namespace TubeDriveParameters

// A stereo tube-style saturator: highs boosted against a low-pass of the
// input, an odd polynomial with a fixed negative bias (even harmonics), DC
// removal, output gain and de-emphasis.
//
// Threads: setParameter on one control thread at a time; process on the
// audio thread; prepare while nothing processes.
class TubeDrive : public ModulationEffect {
public:
    // The level that silence settles to after the bias, and the DC
    // estimate's start.
    static constexpr float kRestingLevel = -0.21891f;

    TubeDrive(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    enum Pair { DrivePair = 0, OutputPair, EmphasisPair, DeEmphasisPair, kPairs };
    // For tests.
    float target(Pair p) const { return targets[p]; }
    float headroomGain() const { return headroom; }
    // The loudness factor c of a drive value d.
    static float loudness(float d);
    // The shaper: limit at ±2, then y = v + v³ (0.002914 v² - 0.1025).
    static float shape(float v);

private:
    void applyParameter(int32_t index, float x) override;
    void applyDrive();

    AtomicFloat targets[kPairs];
    AtomicFloat headroom{1.0f};
    AtomicFloat inverseScale{1.0f};
    SmoothedValue pairs[kPairs];
    float emphasis[2] = {};
    float dc[2] = {kRestingLevel, kRestingLevel};
    float deEmphasis[2] = {};
    float dcCoefficient = 0.0f;
};

} // namespace Zel::Q2
