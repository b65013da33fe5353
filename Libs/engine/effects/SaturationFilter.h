#pragma once
#include "ModulationEffect.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace SaturationFilterParameters {
enum Index : int32_t {
    FilterType = 0,
    FilterAlgorithm,
    DistortionMode,
    DistortionGain,
    CutoffFrequency,
    ResonanceFactor,
    OutputGain,
    Count
};
enum SaturationType : int32_t { Resample = 0, BitCrush, Rectify, HardClip, Distort, Overdrive, kTypes };
} // namespace SaturationFilterParameters

// A bilinear one-pole low-pass or high-pass at f / rate (plain record).
struct BilinearPole {
    float a = 0.0f, gain = 0.0f, x1 = 0.0f, y1 = 0.0f;
    void setLowPass(float frequency, float inverseSampleRate);
    void setHighPass(float frequency, float inverseSampleRate);
    float lowPass(float x);
    float highPass(float x);
    void clear() { x1 = y1 = 0.0f; }
};

// What the two filter cores share: the response mix of the ladder taps, the
// saturation stage with its tone filters, the resample hold. Audio thread.
struct SaturationStage {
    int32_t appliedResponse = -1;
    int32_t appliedType = -1;
    float cutoffTarget = 0.01f, cutoff = 0.01f;
    float drive = 0.0f;
    float inverseRate = 1.0f / 44100.0f;
    float q = 0.0f, k = 0.0f;
    float baseGain = 0.25f, inputGain = 0.25f, dryGain = 4.0f, preGain = 0.0f;
    float offset1 = 0.0f, offset2 = 0.0f, target1 = 0.0f, target2 = 0.0f;
    bool glide = false;
    float directGain = 1.0f, heldGain = 0.0f, rectifyGain = 0.0f;
    float phase = 0.0f, phaseStep = 0.0f, held = 0.0f;
    float antiDenormal = 1e-10f;
    float c[5] = {0, 0, 0, 0, 1};
    uint32_t mask = ~0u;
    BilinearPole toneLow, toneHigh;

    // Response index and the saturation-type switch when they changed.
    void select(int32_t response, int32_t type, bool clearTone);
    // Gains of the applied type with the current drive; the DCF core passes
    // its resonance factor 1 + q.
    void updateCoefficients(float baseFactor);
    // z through the offsets, the clip, the rectifier and the tone high-pass;
    // the alternate tick leaves out the mask and the rectifier.
    float saturate(float z, bool alternate = false);
    // The resample hold of out.
    float resample(float out, float scale);
};

// "DCF": a four-stage ladder with a clipped polynomial input stage and
// frequency-compensated resonance.
struct SaturatingFilterCoreB : SaturationStage {
    float stages[4] = {};
    float feedback = 0.0f, previousY4 = 0.0f, a10 = 0.0f;

    void init(float sampleRate);
    float tick(float x);
};

// "VCF": a nonlinear two-pole resonator feeding a four-stage passive ladder.
struct SaturatingFilterCore : SaturationStage {
    float s1 = 0.0f, s2 = 0.0f, level = 0.0f;
    float ladder[4] = {}, previous[4] = {};
    BilinearPole dcBlock;
    float lowCutoff = 0.0f;

    void init(float sampleRate);
    float tick(float x);
    float alternateTick(float x);

private:
    float resonator(float x, float& t);
};

// A resonant multimode filter (a ladder model of the module's choice and 23
// tap mixes) with a saturation stage; a change of saturation type or model
// fades out, switches and fades back in.
//
// Threads: setParameter on one control thread at a time; process and
// processOneFrame on the audio thread; prepare while nothing processes.
class SaturationFilter : public ModulationEffect {
public:
    // c0 (filter input) and c1..c4 (ladder taps) of each response.
    static const float kResponses[23][5];

    SaturationFilter(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // One frame through the VCF cores' alternate tick, whatever the model,
    // without output gain or fade: inputs[c][0] to outputs[c][0], c = 0, 1.
    void processOneFrame(float** inputs, float** outputs);

    // Audio side, for tests.
    float fadeValue() const { return fade; }
    int32_t fadeState() const { return fadeStage; }
    const SaturatingFilterCoreB& dcf(int32_t channel) const { return dcfCores[channel]; }
    const SaturatingFilterCore& vcf(int32_t channel) const { return vcfCores[channel]; }

private:
    void applyParameter(int32_t index, float x) override;
    void applyResonance();
    void loadCores(bool vcfModel);
    bool smoothStart();

    // Control side, read by the audio thread at block start.
    zel::RelaxedAtomic<int32_t> model{0};
    zel::RelaxedAtomic<int32_t> response{0};
    zel::RelaxedAtomic<int32_t> requestedType{SaturationFilterParameters::Overdrive};
    AtomicFloat cutoffTarget{0.99f};
    AtomicFloat driveTarget{0.0f};
    AtomicFloat outputTarget{1.0f};
    AtomicFloat dcfQ{0.0f}, dcfK{0.0f}, vcfQ{0.0f}, vcfK{0.0f};

    // Audio side.
    SaturatingFilterCoreB dcfCores[2];
    SaturatingFilterCore vcfCores[2];
    SmoothedValue gain, drive;
    int32_t activeModel = 0;
    int32_t appliedType = SaturationFilterParameters::Overdrive;
    float fade = 1.0f;
    float fadeStep = 0.0f;
    int32_t fadeStage = 0; // 0 steady, 1 fading out, 2 switch due
    bool ramping = false;
};

} // namespace Zel::Q2
