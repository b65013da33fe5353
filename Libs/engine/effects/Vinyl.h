#pragma once
#include "ModulationEffect.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace VinylParameters {
enum Index : int32_t { Drive = 0, Freq, Reso, Saturation, Wide, Noise, Density, Tone, Pops, Hold, Release, Count };
} // namespace VinylParameters

// A record player: a resonant band of the input, rectified and shaped, is
// added to the signal, and surface noise (rumble, crackle and pops) follows
// the input: full while it sounds, held for a time after it stops, then
// released. The noise draws on the module's own generator.
//
// Threads: setParameter and setProperty on one control thread at a time;
// process on the audio thread; prepare and seed while nothing processes.
class Vinyl : public ModulationEffect {
public:
    Vinyl(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // 'Q2zz' (the patch fades out): hold at most one second and, with a
    // long Release, a release of e^(-7.3 / rate). Other ids answer false.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;

    // Restarts the noise generator (tests).
    void seed(uint32_t s) { random.seed(s); }

    // For tests.
    float noiseEnvelope() const { return envelope; }
    float damping() const { return driveDamping; }
    int32_t holdSamples() const { return holdLength; }
    float releaseFactor() const { return release; }
    int32_t popCountdown() const { return S; }

private:
    void applyParameter(int32_t index, float x) override;
    void applyDrive();
    float unit() { return random.nextUnit(); }

    zel::Random15 random{1};
    std::atomic<bool> changed{false};
    AtomicFloat driveDamping{1.0f};
    AtomicFloat driveGain{0.0f};
    AtomicFloat driveCoefficient{0.0f};
    AtomicFloat saturation{1.0f};
    AtomicFloat wide{-1.0f};
    AtomicFloat noiseLevel{0.0f};
    AtomicFloat densityFactor{1.0f};
    AtomicFloat clickThreshold{0.0f};
    AtomicFloat spread{0.0f};
    AtomicFloat noiseDamping{0.5f};
    AtomicFloat toneBase{0.0f};
    zel::RelaxedAtomic<int32_t> holdLength{0};
    AtomicFloat release{1.0f};

    // Audio side.
    float driveBand[2] = {}, driveLow[2] = {};
    float envelope = 0.0f;
    int32_t quiet = 0;
    int32_t Q = 0;   // crackle countdown
    int32_t T = -1;  // crackle trigger position
    float K = 0.0f;  // crackle offset
    float E = 0.0f;  // crackle switch
    float I = 0.0f;  // pop amplitude
    float F = 0.0f, G = 0.0f; // rumble band and low
    int32_t S = 0;   // pop countdown
    float M = 0.0f, N = 0.0f; // clicks
    float noiseCoefficient = 0.0f;
    float noiseBand[2] = {}, noiseLow[2] = {};
    float crackleDecay = 0.0f;
    float rumbleCoefficient = 0.0f;
};

} // namespace Zel::Q2
