#pragma once
#include "ModulationEffect.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

namespace GrainCloudParameters {
enum Index : int32_t {
    RateSync = 0,
    Rate,
    Length,
    Attack,
    Direction,
    Probability,
    RandomPan,
    Pitch,
    RandomPitch,
    PitchQuantize,
    DelaySync,
    Delay,
    RandomDelay,
    AltDelay,
    Feedback,
    FeedbackDelay,
    LowCut,
    HighCut,
    Mix,
    Count,
};
} // namespace GrainCloudParameters

// A granular delay: the input goes into a 16-second ring; at a set rate and
// probability up to eight grains start, each reading the ring from a delay
// with its own pitch (optionally on a scale), direction, pan and a smooth
// envelope. The grains' sum passes a low cut and a high cut and may be fed
// back into the ring. The two sync switches are stored and shown only.
//
// Threads: setParameter on one control thread at a time; process and
// transportChanged on the audio thread; prepare while nothing processes.
class GrainCloud : public ModulationEffect {
public:
    static constexpr int32_t kGrains = 8;

    GrainCloud(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;

    // Target semitone of a raw pitch s (-12 to 12) under a quantise option.
    static float quantise(int32_t option, float s);

    // For tests (audio side, between blocks).
    void seedRandom(uint32_t seed) { random.seed(seed); }
    int32_t activeGrains() const;
    int32_t grainsStarted() const { return started; }

private:
    struct Grain {
        float envelope = 0.0f, increment = 0.0f, releaseIncrement = 0.0f;
        float fraction = 0.0f, speed = 0.0f, left = 1.0f, right = 1.0f;
        int32_t read = 0;
    };

    void applyParameter(int32_t index, float x) override;
    void applyTiming();
    void applyDelays();
    void startGrain(Grain& g);
    void grainSample(Grain& g, float& sumLeft, float& sumRight);

    // Control side.
    AtomicFloat grainLength{2.0f}, triggerIncrement{0.0f}, feedbackFactor{0.0f}, attackShare{0.5f};
    AtomicFloat probability{1.0f}, randomPan{0.0f}, pitch{0.0f}, randomPitch{0.0f};
    AtomicFloat delay{1.0f}, randomDelay{0.0f}, altDelay{0.0f};
    AtomicFloat lowCut{0.0f}, highCut{1.0f}, wet{1.0f}, dry{0.0f};
    zel::RelaxedAtomic<int32_t> direction{0}, quantiseOption{0}, feedbackDistance{2};
    bool rateSync = false, delaySync = false; // stored and shown only

    // Audio side.
    AudioBuffer ring;
    int32_t ringLength = 2, writePosition = 0;
    Grain grains[kGrains];
    float highLeft = 0.0f, highRight = 0.0f, lowLeft = 0.0f, lowRight = 0.0f;
    float phase = 0.0f;
    int32_t nextGrain = 0, started = 0;
    bool toggle = false;
    zel::Random15 random{1};
};

} // namespace Zel::Q2
