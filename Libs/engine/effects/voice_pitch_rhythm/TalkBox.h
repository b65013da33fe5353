#pragma once
#include "LatticeFilter.h"
#include "ModulationEffect.h"
#include "VowelTable.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

namespace TalkBoxParameters {
enum Index : int32_t {
    Vowel = 0,
    Formant,
    LfoSync,
    LfoRate,
    LfoWave,
    LfoDepth,
    EnvThresh,
    EnvAttack,
    EnvRelease,
    EnvDepth,
    Mix,
    Count
};
enum Wave : int32_t { Sine = 0, Tri, Saw, Square, SampleHold, Random, WaveCount };
} // namespace TalkBoxParameters

// A float 0..1 shown as one of 13 vowel names.
class qxParameterTypeVowel : public qxParameterTypeFloat {
public:
    constexpr qxParameterTypeVowel() : qxParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    void getValueText(char* out, size_t size, float x) const override;
};

// Imposes a vowel on a stereo input: both channels run through a 20th-order
// all-pole lattice whose coefficients come from a 42-row vowel table. The
// vowel position is the base vowel plus an LFO plus an envelope follower;
// the row is dithered between neighbours, the coefficients read at a
// stretched index (formant shift) and smoothed, once per control interval
// (about 0.73 ms). Above 64 kHz the lattices interleave more rows, so the
// table's formants stay where they belong.
//
// Threads: setParameter, getParameterDescriptor, getProperty and
// transportChanged on control threads (setParameter writes atomics only),
// process on the audio thread, prepare while nothing processes.
class TalkBox : public ModulationEffect {
public:
    TalkBox(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // Row 3 carries the synced option type while LFO Sync is on.
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;
    void transportChanged(uint32_t flags, double amount) override;
    // Id 12: the current vowel position (4 bytes, 0..1).
    void* getProperty(uint32_t id, int32_t* size) override;

    // For tests.
    int32_t latticeRows() const { return rows; }
    bool highRate() const { return highRateFlag; }
    int32_t controlInterval() const { return interval; }
    float lfoPhase() const { return phase; }
    const float* coefficients() const { return k; }
    float latticeGain() const { return gain; }

private:
    void applyParameter(int32_t index, float x) override;
    void applyRate(float x);
    void controlUpdate();

    // Control side.
    zel::RelaxedAtomic<float> vowel{0.3f}, stretch{1.0f}, syncedRate{1.0f}, increment{0.0f}, depth{0.0f};
    zel::RelaxedAtomic<bool> synced{false};
    zel::RelaxedAtomic<int32_t> wave{0};
    zel::RelaxedAtomic<float> threshold{1.0f}, attack{0.0f}, release{0.0f}, envelopeDepth{1e-8f}, mixTarget{1.0f};
    zel::RelaxedAtomic<float> vowelPosition{0.3f};
    float propertyAnswer = 0.0f;

    // Audio side.
    bool highRateFlag = false;
    int32_t rows = 3;
    int32_t interval = 32, counter = 1;
    float gain = 0.0f;
    float k[kVowelOrder] = {};
    LatticeFilter lattice[2];
    float phase = 0.0f, held = 0.0f, slope = 0.0f;
    float peak = 0.0f, envelope = 0.0f;
    float sigma = 0.0f;
    float mix = 1.0f;
    uint16_t lcg = 1234;
    zel::Random15 random{1};
};

} // namespace Zel::Q2
