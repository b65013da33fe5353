#pragma once
#include "BackwardsDelayLine.h"
#include "LatticeFilter.h"
#include "ModulationEffect.h"
#include "ReadHead.h"
#include "qxParameterType.h"

#include <cstdint>

namespace Zel::Q2 {

// Lo/Hi balance: a 0 to 100 float shown as the two shares, "50:50".
class qxParameterTypeLoHiBal : public qxParameterTypeFloat {
public:
    qxParameterTypeLoHiBal() : qxParameterTypeFloat("%.0f", nullptr, 0.0f, 100.0f) {}
    void getValueText(char* out, size_t size, float x) const override;
};

namespace RotarySpeakerParameters {
enum Index : int32_t { Speed = 0, Slow, Fast, Xover, Balance, Drive, Width, Mix, Model, Chorus, FlaDepth, ChoDepth, Count };
enum SpeedOption : int32_t { SlowSpeed = 0, Stop, FastSpeed };
} // namespace RotarySpeakerParameters

// Two-rotor rotating speaker: the summed input is overdriven, coloured by a
// cabinet (model A: two filters; model B: an all-pole lattice) and split;
// the drum's turn moves two gains on the low band, the horn's turn moves two
// delay taps on the high band (Doppler and level through a 16-point
// profile). Rotors accelerate and brake at fixed rates and park in Stop.
class RotarySpeaker : public ModulationEffect {
public:
    static constexpr int32_t kOrder = 20;

    RotarySpeaker(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Audio side, for tests.
    float hornPhase() const { return horn.phase; }
    float drumPhase() const { return drum.phase; }
    float hornSpeed() const { return horn.speed; }
    int32_t latticeSets() const { return lattice.getRows(); }
    bool highRateCabinet() const { return highRate; }
    float hornDelayA() const { return headA.delay(line.write, line.length, false); }
    float hornGainA() const { return gainA; }

private:
    struct Rotor {
        float phase = 0.0f;
        float speed = 0.0f;
        float accel = 0.0f;
        void turn(float target)
        {
            speed += speed < target ? accel : -accel;
        }
    };
    enum Ramp { MixR = 0, DriveR, ShaperR, kRamps };

    void applyParameter(int32_t index, float x) override;
    void applySpeeds();
    void tick();

    AtomicFloat hornTarget{0.0f};
    AtomicFloat drumTarget{0.0f};
    AtomicFloat crossover{0.0f};
    AtomicFloat balanceTarget{0.5f};
    AtomicFloat targets[kRamps];
    AtomicFloat shaperLowPass{0.0f};
    AtomicFloat widthFactor{0.0f};
    AtomicFloat sweep{0.0f};
    AtomicFloat damping{0.0f};
    zel::RelaxedAtomic<bool> modelB{false};

    LatticeFilter lattice;
    float latticeCoefficients[kOrder] = {};
    float latticeGain = 0.0f;
    bool highRate = false;
    BackwardsDelayLine line;
    ReadHead headA;
    ReadHead headB;
    Rotor horn;
    Rotor drum;
    SmoothedValue ramps[kRamps];
    int32_t counter = 1;
    int32_t startCounter = 2;
    float baseDelay = 0.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float balance = 0.5f;
    float cross = 0.0f;
    float direct = 0.0f;
    float gainA = 0.0f, gainB = 0.0f, stepA = 0.0f, stepB = 0.0f;
    float drumTargetL = 0.0f, drumTargetR = 0.0f, drumL = 0.0f, drumR = 0.0f;
    float shaper = 0.0f;
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    float xa = 0.0f, xb = 0.0f;
    float e = 0.0f, f = 0.0f, p = 0.0f;
};

} // namespace Zel::Q2
