#pragma once
#include "LatestValue.h"
#include "Q2Effect.h"
#include "WarpedHalfbandFilter.h"

#include <cstdint>

namespace Zel::Q2 {

namespace KillParameters {
enum Index : int32_t { Low = 0, Mid, High, LowGain, LowFreq, MidGain, HighFreq, HighGain, FreqOffset, Output, Count };
} // namespace KillParameters

// A DJ-style three-band EQ: two complementary half-band crossovers split
// each channel into low, mid and high; each band has a gain and a kill
// switch; the crossovers shift together.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time; prepare while the audio thread does not process.
class KillEQ : public Q2Effect {
public:
    struct Design {
        float gains[3] = {}; // low, mid, high targets
        float lowCrossover = 0.0f;  // over the Nyquist frequency
        float highCrossover = 0.0f;
        uint32_t crossoverChanges = 0;
        float outputFactor = 0.0f;
    };

    KillEQ(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const Design& design() const { return control; }
    // Audio side, read by tests between blocks.
    const float* currentGains() const { return current; }
    const WarpedHalfbandFilter& lowCrossover(int32_t channel) const { return filters[channel][0]; }

private:
    void applyGain(int32_t band);
    void applyCrossover(int32_t index);

    Design control;
    LatestValue<Design> handover;
    uint32_t appliedChanges = 0;
    bool changed = false;
    float current[3] = {};
    WarpedHalfbandFilter filters[2][2]; // per channel: low, high crossover
};

} // namespace Zel::Q2
