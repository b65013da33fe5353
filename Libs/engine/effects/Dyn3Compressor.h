#pragma once
#include "LatestValue.h"
#include "Q2Effect.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace Dyn3Parameters {
enum Index : int32_t { Threshold = 0, Ratio, Knee, Attack, Release, Output, Count };
} // namespace Dyn3Parameters

// A stereo-linked feed-forward compressor computing its gain in base-2
// logarithms: a peak envelope through a log table, a three-segment quadratic
// soft knee and a makeup gain; the curve's coefficients glide every 8
// samples.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time; the meters on the editor thread; prepare while the audio thread
// does not process.
class Dyn3Compressor : public Q2Effect {
public:
    static constexpr int32_t kTableSize = 4097;
    // The gliding values: the three coefficient triples (below, inside,
    // above the knee), the knee's lower edge, its width and the makeup gain.
    enum Glide : int32_t { kTriples = 0, kLow = 9, kWidth = 10, kMakeup = 11, kGlides = 12 };

    struct Design {
        float glides[kGlides] = {};
        float attack = 1.0f;
        float release = 0.0f;
    };

    Dyn3Compressor(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    // log2(i / 4096) for i >= 1, -10 at 0.
    static const float* logTable();
    // The reduction in octaves (<= 0) of a log2 level through a set of
    // gliding values.
    static float reduction(const float* glides, float level);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const Design& design() const { return control; }
    float threshold() const { return theta; }
    float ratio() const { return rho; }
    float knee() const { return kappa; }
    // Audio side, read by tests between blocks.
    float envelope() const { return env; }
    const float* smoothed() const { return glides; }

private:
    void computeKnee();

    Design control;
    LatestValue<Design> handover;
    float theta = 0.0f, rho = 1.0f, kappa = 0.0f;
    // Audio side.
    float glides[kGlides] = {};
    float gamma = 0.0f;
    int32_t updateCounter = 1;
    float env = 0.1f;
    // Meters: held minimum reduction value and output peaks.
    std::atomic<float> minimum{1.0f};
    std::atomic<float> peaks[2] = {0.0f, 0.0f};
    // Editor side.
    float answers[3] = {};
    float lastReduction = 1.0f;
};

} // namespace Zel::Q2
