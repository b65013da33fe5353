#pragma once
#include "ModulationEffect.h"
#include "SlewClipper.h"
#include "TempoSync.h"

#include <cstdint>

namespace Zel::Q2 {

namespace FuzzWahParameters {
enum Index : int32_t {
    Mix = 0,
    Order,
    Fuzz,
    FuzzMix,
    Drive,
    Tone,
    Output,
    Wah,
    WahMix,
    Pedal,
    MinFreq,
    MaxFreq,
    MinReso,
    MaxReso,
    FilterMode,
    ModMode,
    ModRate,
    ModDepth,
    Count
};
} // namespace FuzzWahParameters

// A mono fuzz (emphasis, level limit, the anti-aliased clipper, tone filter,
// soft clip, DC removal) and a stereo wah (a resonant filter whose frequency
// and resonance follow a pedal that a bar-locked LFO or an envelope follower
// moves; low-pass, band-pass or high-pass), in either order.
//
// Threads: setParameter, setProperty and getParameterDescriptor on one
// control thread at a time; process and transportChanged on the audio
// thread; prepare while nothing processes.
class FuzzWah : public ModulationEffect {
public:
    FuzzWah(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;
    // ModRate shows the note list in LFO mode and a percent in envelope
    // mode (this instance's own records).
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    // 'PTCC': envelope mode (parameter 15 set to 1 and reported); other ids
    // answer false.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;

    // For tests.
    float driveTarget() const { return driveGoal; }
    float slowFactor() const { return slow; }
    float fuzzMixCurrent() const { return fuzzMix.current; }
    bool fuzzRunning() const { return fuzzActive; }
    float fuzzLevel() const { return fuzzEnvelope; }
    float fuzzToneLow() const { return toneLow; }
    float lfoPhase() const { return phase; }
    float frequencyCoefficient() const { return f2; }

private:
    void applyParameter(int32_t index, float x) override;
    void applyRate();
    void applyFrequencies();
    void reset();
    float pedalCoefficient(float p) const;
    float fuzz(float s);

    // Control side.
    AtomicFloat mixTarget{1.0f}, outputTarget{1.0f}, driveGoal{0.0f}, toneTarget{0.0f}, fuzzMixTarget{1.0f},
        wahMixTarget{1.0f};
    AtomicFloat bias{-0.125f};
    AtomicFloat pedal{0.5f};
    AtomicFloat lowCoefficient{0.0f}, logRatio{0.0f};
    AtomicFloat minReso{0.0f}, maxReso{0.0f};
    AtomicFloat responseGain{0.178f}, bassCoefficient{0.0f};
    AtomicFloat slow{0.0f}, decay{0.0f}, controlSmoothing{0.0f}, increment{0.0f}, cycles{1.0f};
    AtomicFloat depth{0.0f};
    zel::RelaxedAtomic<bool> fuzzOn{false}, wahOn{true}, fuzzFirst{true}, highPass{false}, envelopeMode{false};
    zel::RelaxedAtomic<int32_t> response{1};
    TempoSync::RateRecords rateRecords;

    // Audio side.
    SmoothedValue mix, output, drive, tone, fuzzMix, wahMix;
    bool fuzzActive = false, wahActive = true;
    float emphasis = 0.0f, fuzzEnvelope = 0.0f, toneBand = 0.0f, toneLow = 0.0f, dc = 0.0f;
    SlewClipper clipper;
    int32_t countdown = 0;
    float phase = 0.0f;
    float peak = 0.0f, fast = 0.0f, slowEnvelope = 0.0f;
    float resonance = 0.0f, f1 = 0.0f, f2 = 0.0f;
    float j = 0.0f, jStep = 0.0f, differenceGain = 0.0f;
    float band[2] = {}, low[2] = {}, previous[2] = {}, bass[2] = {};
    float detectorBand = 0.0f, detectorLow = 0.0f;
    float emphasisCoefficient = 0.0f, envelopeCoefficient = 0.0f, detectorCoefficient = 0.0f, jFactor = 0.0f;
};

} // namespace Zel::Q2
