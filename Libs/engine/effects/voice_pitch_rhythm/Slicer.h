#pragma once
#include "ModulationEffect.h"
#include "SplicePair.h"
#include "WetDryMix.h"

#include <cstdint>

namespace Zel::Q2 {

namespace SlicerParameters {
enum Index : int32_t { Pattern = 0, StepLength, Mix, Count };
} // namespace SlicerParameters

// Keeps the last eight quarters of its input and replays them through a
// slice pattern locked to the song position: each step of a cycle of 8 (6
// for triplet lengths) plays the same or an earlier step, forwards or
// reversed, at the pattern's gain; steps change with a short crossfade.
//
// Threads: setParameter on one control thread at a time; process on the
// audio thread; prepare while nothing processes. Pattern and grid reach the
// audio thread as option indices, taken at each step start.
class Slicer : public ModulationEffect {
public:
    Slicer(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // For tests (audio side, between blocks).
    int32_t bufferLength() const { return ring.length; }

private:
    struct Step {
        float gain = 1.0f, offset = 0.0f, read = 0.0f, speed = 0.0f;
    };

    void applyParameter(int32_t index, float x) override;
    void startStep(double songPosition);

    zel::RelaxedAtomic<int32_t> pattern{0}, grid{3};

    SplicePair ring;
    Step current, previous;
    float samplesLeft = 0.0f, samplesPerQuarter = 22050.0f;
    float phase = 1.0f, increment = 0.0f, nextIncrement = 0.0f;
    WetDryMix mix;
};

} // namespace Zel::Q2
