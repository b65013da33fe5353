#pragma once
#include "BlockRamp.h"
#include "ModulationEffect.h"
#include "SpectralOverlapFFT.h"
#include "TempoSync.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

namespace SpectralParameters {
enum Index : int32_t {
    MinFreq = 0,
    MaxFreq,
    MinLev,
    MaxLev,
    Attack,
    Release,
    Dissolve,
    Sync,
    Rate,
    Stereo,
    StereoLP,
    Harm,
    HarmOn,
    Mix,
    Gain,
    Count,
};
} // namespace SpectralParameters

// A spectral gate on each channel's 2048-point short-time spectrum (see
// SpectralOverlapFFT), with the phases above a corner spread between the
// channels; the wet signal is mixed with the input delayed by the 2048
// samples of latency it reports. Note-ons set the harmonic filter's root.
//
// Threads: setParameter and getParameterDescriptor on one control thread at
// a time; process and midiEvent on the audio thread; prepare while nothing
// processes. Settings reach the processors at block start.
class Spectral : public ModulationEffect {
public:
    static constexpr int32_t kLatency = 2048;

    Spectral(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    // 'ltcy': 2048 (4 bytes); other ids null, size 0.
    void* getProperty(uint32_t id, int32_t* size) override;
    // Rate shows the note list while Sync is on (this instance's record).
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;

    // For tests (audio side, between blocks).
    const SpectralOverlapFFT& processor(int32_t channel) const { return channels[channel & 1]; }
    void seedRandom(uint32_t seed) { random.seed(seed); }
    float root() const { return rootHz; }

private:
    void applyParameter(int32_t index, float x) override;
    void takeSettings();
    int32_t spectrumIndex(float x) const;

    TempoSync::RateRecords rateRecords;
    zel::RelaxedAtomic<bool> sync{false}, harmOn{false};
    zel::RelaxedAtomic<int32_t> low{0}, high{4096}, stereoCorner{0};
    AtomicFloat minPower{0.0f}, maxPower{1.0f}, attack{1.0f}, release{1.0f}, dissolve{0.0f};
    AtomicFloat freeIncrement{1.0f}, syncedQuarters{1.0f}, stereo{0.0f}, threshold{1000.0f};
    AtomicFloat mixTarget{1.0f}, gainTarget{1.0f};
    AtomicFloat rootHz{220.0f};
    int32_t latencyAnswer = kLatency;

    // Audio side.
    float phaseTables[2][2048] = {};
    SpectralOverlapFFT channels[2];
    zel::Random15 random{1};
    AudioBuffer work;
    int32_t chunkFrames = 512;
    float dryRing[2][kLatency] = {};
    int32_t dryWrite = 0;
    SmoothedValue mix, gain;
};

} // namespace Zel::Q2
