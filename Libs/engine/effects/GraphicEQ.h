#pragma once
#include "LatestValue.h"
#include "Q2Effect.h"

#include <cstdint>

namespace Zel::Q2 {

namespace GraphicParameters {
enum Index : int32_t { Band31 = 0, Band63, Band125, Band250, Band500, Band1k, Band2k, Band4k, Band8k, Band16k, Output, Count };
} // namespace GraphicParameters

// A ten-band octave graphic EQ: a parallel bank of two-pole resonators and a
// low path, with neighbour compensation on cuts and a slow gain glide that
// moves one slot per sample.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time; prepare while the audio thread does not process.
class GraphicEQ : public Q2Effect {
public:
    static constexpr int32_t kBands = 10;
    static constexpr int32_t kSlots = 11; // the ten bands and the output

    struct Design {
        float targets[kSlots] = {};
        float lowPathGain = -4.0f;
    };
    struct Bank {
        float x1 = 0.0f, x2 = 0.0f;
        float low = 0.0f, lowCoefficient = 0.0f, lowGain = 0.0f;
        float c[kBands] = {}, d[kBands] = {};
        float y1[kBands] = {}, y2[kBands] = {};
        float gains[kSlots] = {};
        float glide = 0.0f;
    };

    GraphicEQ(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    // Correction row 0..5 of a sample rate.
    static int32_t rateRow(float sampleRate);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const Design& design() const { return control; }
    const float* normalisations() const { return norms; }
    // Audio side, read by tests between blocks.
    const Bank& bank(int32_t n) const { return banks[n]; }

private:
    void setUpBanks();

    Design control;
    LatestValue<Design> handover;
    float norms[kSlots] = {};
    Bank banks[2];
    bool settled = false;
};

} // namespace Zel::Q2
