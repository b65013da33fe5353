#pragma once
#include "EQBandFilter.h"
#include "ModulationEffect.h"
#include "MultimodeFilter.h"
#include "Q2StreamManager.h"

#include <cstdint>

namespace Zel::Q2 {

namespace DiodeClipParameters {
enum Index : int32_t { InHP = 0, EnvRate, OutHP, OutLP, Wide, Solo, Oversampling, Level, Count };
} // namespace DiodeClipParameters

// An extreme clipper: after two input high-pass bands each channel becomes
// a square wave of the channel's envelope whose sign follows the signal's
// low-frequency content, optionally smoothed at twice the rate, shaped by an
// output high-pass and low-pass band and added to (or, soloed, put in place
// of) the dry signal.
//
// Threads: setParameter on one control thread at a time; process on the
// audio thread; prepare while nothing processes. Blocks longer than the
// prepared block size are processed in parts.
class DiodeClip : public ModulationEffect {
public:
    DiodeClip(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // For tests.
    float envelope(int32_t channel) const { return channels[channel].envelope; }
    const MultimodeFilter& antiAlias() const { return smoother; }
    // The square-wave stage alone (audio thread): replaces two buffers of
    // input-band output by the wet values before the output bands.
    void squareStage(float* left, float* right, int32_t frames);

private:
    struct Channel {
        float envelope = 1e-8f;
        float held = 0.0f;
        float dc = 0.0f;
        float previousV = 0.0f;
    };
    void applyParameter(int32_t index, float x) override;
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);

    AudioBuffer scratch[2];
    int32_t capacity = 0;
    EQBandFilter inputBand1, inputBand2, outputHighPass, outputLowPass;
    MultimodeFilter smoother;
    Channel channels[2];
    AtomicFloat envelopeCoefficient{0.0f};
    AtomicFloat levelTarget{0.0f};
    AtomicFloat dryGain{1.0f};
    zel::RelaxedAtomic<bool> wide{false};
    zel::RelaxedAtomic<bool> oversampling{true};
    float level = 0.0f;
    int32_t countdown = 1;
    int32_t reload = 32;
    float holdPhase = 0.5f;
    float holdPeriod = 1.0f;
    float logPeriod = 0.0f;
    float maxPeriod = 100.0f;
    float dcCoefficient = 0.0f;
};

} // namespace Zel::Q2
