#pragma once
// The drum sequencer's pattern record, and what its pattern models need of
// the sequencer. The sequencer implements the host and owns the models;
// every call comes from the editor's thread. After a model changed a
// record itself it calls publishPattern, where the sequencer hands the
// complete record to its audio thread.

#include <cstdint>

namespace Zel::Q2 {

struct DrumStep {
    static constexpr int32_t kOn = 1;

    int32_t flags = 0; // bit 0: the step is on
    int32_t level = 2; // -1..2
};

struct DrumLane {
    static constexpr int32_t kStepCount = 16;

    float stepLength = 0.25f; // beats
    int32_t stepCount = kStepCount;
    int32_t hasSteps = 0; // non-zero when a step is on
    DrumStep steps[kStepCount];
};

struct DrumPattern {
    static constexpr int32_t kLaneCount = 10;

    float length = 4.0f; // beats
    int32_t reserved = 0;
    DrumLane lanes[kLaneCount];
};
static_assert(sizeof(DrumLane) == 140, "a drum lane is 140 bytes");
static_assert(sizeof(DrumPattern) == 1408, "a drum pattern is 1,408 bytes");

class DrumSeqHost {
public:
    static constexpr int32_t kPatternCount = 16;
    // Chain requests of selectPattern are this far above the pattern index.
    static constexpr int32_t kChainRequest = 16;

    virtual DrumPattern& pattern(int32_t index) = 0;
    virtual DrumPattern& clipboard() = 0;
    virtual int32_t getCurrentPattern() const = 0;
    // The step grid all lanes play.
    virtual float getStepLength() const = 0;
    virtual int32_t getStepCount() const = 0;
    virtual bool isPlaying() const = 0;
    // The step a lane is at (negative before its first).
    virtual int32_t getLaneStep(int32_t lane) const = 0;
    // 1 or more when patterns chain.
    virtual int32_t getChaining() const = 0;
    // Per pattern its order in the chain, -1 when not chained; 16 entries.
    virtual const int32_t* getChainOrder() const = 0;
    // A pattern to select (0..15) or to toggle in the chain (16..31), at the next idle step.
    virtual void requestPattern(int32_t request) = 0;

    virtual void publishPattern(int32_t index) = 0;
    virtual void updateLaneActivity(int32_t firstLane, int32_t endLane) = 0;
    virtual void clearLanePattern(int32_t lane, int32_t index) = 0;
    virtual void resyncPlayPosition() = 0;
    virtual void notifyPatternChanged() = 0;
    // Tells the change observer, when there is one, that a property changed.
    virtual void reportPropertyChanged(uint32_t id, int32_t kind) = 0;

protected:
    ~DrumSeqHost() = default;
};

} // namespace Zel::Q2
