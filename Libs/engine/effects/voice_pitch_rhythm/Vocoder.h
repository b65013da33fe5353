#pragma once
#include "LatticeFilter.h"
#include "ModulationEffect.h"
#include "WarpedHalfbandFilter.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

namespace VocoderParameters {
enum Index : int32_t {
    Modulator = 0,
    Mode,
    Bands,
    LowBand,
    HighBand,
    LogLin,
    Resonance,
    Attack,
    Release,
    Formant,
    ModMix,
    ModHigh,
    VocMix,
    VocHigh,
    CarMix,
    Count
};
} // namespace VocoderParameters

// Two-input vocoder, mono out on both channels: one input is the modulator
// (a voice), the other the carrier. "Digital" is a 48th-order linear
// prediction cross-synthesis on 720-sample frames with 50 % overlap,
// "Analog" a bank of 4 to 24 band-pass pairs with envelope followers. Both
// run at a decimated control rate (every interval-th sample) between
// half-band filters, plus a high band above the half-band cut-off. Serves
// the names "Vocoder" and "MIDIVocoder" alike.
//
// Threads: setParameter on one control thread (atomics and request flags
// only), process on the audio thread (it redesigns the bands and clears the
// engine being left), prepare while nothing processes.
class Vocoder : public ModulationEffect {
public:
    static constexpr int32_t kMaxBands = 24;
    static constexpr int32_t kFrame = LatticeFilter::kBlock; // 720
    static constexpr int32_t kOrder = 48;

    Vocoder(qxDSP* parent, qxStreamInfo* streamInfo, bool midiName = false);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* createMidi(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // For tests (audio side, between blocks).
    int32_t controlInterval() const { return interval; }
    int32_t bandCount() const { return currentBands; }
    float bandEnvelope(int32_t band) const { return bands[band].envelope; }
    int32_t analysisLength() const { return lastAnalysis; }

private:
    struct Band {
        float gc = 0, gc2 = 0;
        float c1 = 0, cl1 = 0, c2 = 0, cl2 = 0;
        float q = 0;
        float gm = 0, gm2 = 0;
        float m1 = 0, ml1 = 0, m2 = 0, ml2 = 0;
        float envelope = 0, attack = 0, release = 0;
        void clear() { c1 = cl1 = c2 = cl2 = m1 = ml1 = m2 = ml2 = envelope = 0.0f; }
    };

    void applyParameter(int32_t index, float x) override;
    void redesign();
    float digitalStep(float c, float m);
    float analogStep(float c, float m);
    void synthesize(const float* modulator, float* carrier);

    // Control side.
    zel::RelaxedAtomic<int32_t> digital{0};
    zel::RelaxedAtomic<int32_t> targetBands{14};
    zel::RelaxedAtomic<bool> modulatorRight{false};
    zel::RelaxedAtomic<float> lowOmega{0.0f}, highOmega{0.0f}, logLin{0.0f}, damping{0.0f};
    zel::RelaxedAtomic<float> attack{0.0f}, release{0.0f}, formantFactor{1.0f};
    zel::RelaxedAtomic<float> modMix{0.0f}, modHigh{0.0f}, vocMix{0.0f}, vocHigh{0.0f}, carMix{0.0f};
    zel::RelaxedAtomic<float> lowCutCoefficient{0.0f};
    std::atomic<bool> redesignWanted{false};
    std::atomic<bool> modeChanged{false};

    // Audio side.
    int32_t currentBands = 0;
    float levelCompensation = 1.0f;
    float highEnvelope = 0.0f;
    int32_t counter = 2, interval = 2;
    float lowCut = 0.0f, held = 0.0f, previousCarrier = 0.0f, previousModulator = 0.0f, nudge = 1e-8f;
    WarpedHalfbandFilter carrierFilter, modulatorFilter, outputFilter;
    Band bands[kMaxBands];
    float carrierA[kFrame] = {}, carrierB[kFrame] = {}, modulatorA[kFrame] = {}, modulatorB[kFrame] = {};
    float window[kFrame] = {};
    float scratch[2 * kFrame] = {};
    int32_t frameA = 0, frameB = kFrame / 2;
    LatticeFilter lattice;
    float latticeGain = 0.0f;
    float reflection[kOrder] = {};
    int32_t bandClear = 0, frameClear = 0;
    int32_t lastAnalysis = 0;
};

} // namespace Zel::Q2
