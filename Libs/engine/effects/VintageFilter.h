#pragma once
#include "ModulationEffect.h"
#include "TempoSync.h"

#include <cstdint>

namespace Zel::Q2 {

namespace VintageFilterParameters {
enum Index : int32_t {
    Mode = 0,
    Cutoff,
    Resonance,
    Fat,
    EnvDepth,
    Attack,
    Release,
    LfoDepth,
    LfoRate,
    LfoSync,
    Output,
    Count
};
} // namespace VintageFilterParameters

// A stereo four-stage ladder with saturating resonance feedback, run at
// twice the rate and decimated by a half-band filter. Its responses (LP24,
// LP18, LP12, BP, HP) are ladder taps; a change walks through the ones in
// between with crossfades. An envelope follower and an LFO (free or
// following the bars) move the cutoff at a control rate of about 2 kHz.
//
// Threads: setParameter and getParameterDescriptor on one control thread at
// a time; process and transportChanged on the audio thread; prepare while
// nothing processes.
class VintageFilter : public ModulationEffect {
public:
    static constexpr float kMaxCoefficient = 0.4535f;

    VintageFilter(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void transportChanged(uint32_t flags, double amount) override;
    // LfoRate shows the note list while LfoSync is on (this instance's own
    // record).
    const qxParameterDescriptor* getParameterDescriptor(int32_t index) override;

    // Audio side, for tests.
    int32_t currentResponse() const { return current; }
    float crossfadeValue() const { return crossfade; }
    float coefficient() const { return g; }
    float lfoPhase() const { return phase; }
    float cutoffTarget() const { return cutoff; }

private:
    struct Channel {
        float s[4] = {};
        float previousInput = 0.0f;
        float a1 = 0.0f, a2 = 0.0f;           // half-band branch 0.155
        float m = 0.0f, b1 = 0.0f, b2 = 0.0f; // half-band branch 0.6092
        float highPass = 0.0f;
    };
    void applyParameter(int32_t index, float x) override;
    void applyRate();
    float barPhase() const;
    void walkResponse(int32_t frames);

    AtomicFloat cutoff{0.0f};
    AtomicFloat resonance{0.5f};
    AtomicFloat fat{1.0f};
    AtomicFloat envDepth{0.0f};
    AtomicFloat lfoDepth{0.0f};
    AtomicFloat attack{0.0f};
    AtomicFloat release{0.0f};
    AtomicFloat increment{0.0f};
    AtomicFloat syncRate{2.0f};
    AtomicFloat outputTarget{1.0f};
    zel::RelaxedAtomic<int32_t> targetResponse{0};
    zel::RelaxedAtomic<bool> synced{false};
    TempoSync::RateRecords rateRecords;

    // Audio side.
    int32_t current = 0;
    float crossfade = 0.0f;
    float crossfadeStep = 0.0f;
    float smoothedCutoff = 0.0f;
    float g = 0.45f;
    float gStep = 0.0f;
    int32_t countdown = 1;
    int32_t interval = 22;
    float inverseInterval = 1.0f / 22.0f;
    float envelope = 1e-4f;
    float accumulator = 1e-4f;
    float detector = 0.0f;
    float phase = 0.0f;
    SmoothedValue output;
    Channel channels[2];
    float highPassCoefficient = 0.0f;
    float detectorCoefficient = 0.0f;
};

} // namespace Zel::Q2
