#pragma once
#include "GrooveOffset.h"
#include "LatestValue.h"
#include "ModulationEffect.h"
#include "TempoSync.h"
#include "TranceGatePatterns.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace TranceGateParameters {
enum Index : int32_t {
    Pattern = 0,
    Rate,
    Swing,
    Attack,
    Gate,
    Release,
    FilterMode,
    Cutoff,
    Reso,
    EnvMod,
    LfoMod,
    LfoSteps,
    Mix,
    PublicCount,
    Pattern1 = PublicCount, // 32 hidden rows: the user patterns' property ids
    Count = Pattern1 + TranceGatePatterns::kPatterns,
};
// Further property ids.
enum Property : uint32_t {
    StepIndex = 46,   // the step playing (4 bytes)
    ChangeCount = 47, // raised by every pattern change (4 bytes)
    StepCount = 48,   // the chosen pattern's step count (set: first byte)
    Edited = 49,      // marks the chosen pattern as edited
    AnyPattern = 50,  // 50 to 81: every pattern's 161 bytes
};
} // namespace TranceGateParameters

// Chops the input into tempo-synced steps of a 32-step pattern: each step
// has its gate length, cutoff, resonance, level and pan; its sound rises
// with an attack ramp, holds for the gate and decays while the previous
// step fades out under it, through a state-variable low, band or high pass
// or a six-stage phaser whose cutoff follows an envelope and a stepped LFO.
//
// Threads: setParameter, setProperty, getProperty, getParameterDescriptor
// and idle on one control thread at a time; process and transportChanged on
// the audio thread; prepare while nothing processes. The pattern store is
// the control thread's; the audio thread adopts complete copies at block
// start and reads a step's bytes when the step starts.
class TranceGate : public ModulationEffect, public GrooveOffset {
public:
    using PatternData = TranceGatePatterns::Pattern;

    TranceGate(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;
    void idle() override;
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // For tests (audio side, between blocks).
    void seedRandom(uint32_t seed) { random.seed(seed); }
    int32_t stepIndex() const { return playingStep; }
    double stepIncrement() const { return increment; }
    double stepPhase() const { return phase; }

private:
    struct Slot {
        float f = 0.0f, q = 0.0f, gain = 0.0f, pan = 0.5f;
        float band[2] = {}, low[2] = {};
        float a = 0.0f, fb = 0.0f, m = 0.0f;
        float s[2][7] = {};
        void clearStates();
    };

    void applyParameter(int32_t index, float x) override;
    void changed() { changeCount.fetch_add(1, std::memory_order_relaxed); }
    void publishPatterns();
    void loadDefaults();
    void startStep(int32_t s, double blockPosition);
    // One sample of the step clock; true when a step started.
    bool clockSample(int32_t s, double blockPosition, float release);
    template <int32_t M>
    void render(float* left, float* right, int32_t frames, double blockPosition);
    void clearFilters(bool svf, bool phaser);

    // Control side.
    TranceGatePatterns::Store patterns{};
    uint8_t userFlags[TranceGatePatterns::kPatterns] = {};
    AtomicFloat stepsPerQuarter{4.0f}, swing{0.0f}, attackSpeed{1.0f}, hold{0.0f}, releaseFactor{0.0f};
    AtomicFloat cutoff{0.0f}, reso{0.0f}, envMod{0.0f}, lfoMod{0.0f}, mixTarget{1.0f};
    zel::RelaxedAtomic<int32_t> mode{1}, lfoLength{0}, patternIndex{0};
    std::atomic<int32_t> changeCount{1}; // host and editor threads both raise it
    zel::RelaxedAtomic<int32_t> shownStep{0};
    zel::RelaxedAtomic<bool> defaultsLoaded{false};
    TempoSync::RateRecords patternRecords;
    int32_t answer = 0;

    // Audio side.
    LatestValue<TranceGatePatterns::Store> shared;
    Slot current, previous;
    double phase = 1.0, increment = 1.0, ramp = 1.0;
    float energy = 1e-8f, holdPoint = 1.0f, attack = 1.0f, mixStep = 0.0f;
    float lastInput[2] = {};
    float smoothedMix = 1.0f;
    float phaserConstant = 0.0f;
    int32_t playingStep = 0;
    zel::Random15 random{1};
};

} // namespace Zel::Q2
