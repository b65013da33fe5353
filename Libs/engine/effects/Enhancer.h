#pragma once
#include "LatestValue.h"
#include "Q2Effect.h"
#include "WarpedHalfbandFilter.h"

#include <cstdint>

namespace Zel::Q2 {

namespace EnhancerParameters {
enum Index : int32_t { LowGain = 0, LowFreq, HighGain, HighFreq, Harmonics, HarmPhase, Output, Count };
} // namespace EnhancerParameters

// Stereo exciter: a low-passed mono bass component, a resonant treble
// emphasis and rectified, band-limited harmonics per channel are added to
// the dry signal, then the output gain. Amount changes ramp over the
// following blocks; frequency changes apply at the next block start.
//
// Threads: process on the audio thread; setParameter on one control thread
// at a time, handing its targets over without locks; prepare while the
// audio thread does not process.
class Enhancer : public Q2Effect {
public:
    // What setParameter hands to the audio thread.
    struct Targets {
        float low = 0.0f;      // 2 x^2
        float output = 1.0f;   // x^2
        float high = 0.0f;     // 0.75 x^2
        float harmonics = 0.0f; // +-4 H^2
        float lowCoefficient = 0.0f;
        float highFrequency = 0.0f; // f / sample rate
        int32_t highChanges = 0;
    };
    // The smoothed amounts in the order they ramp.
    enum Amount { AmountLow = 0, AmountOutput, AmountHigh, AmountHarmonics, kAmounts };

    Enhancer(qxDSP* parent, qxStreamInfo* streamInfo);
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Control side: the latest targets. Audio side: the current amounts and
    // the treble coefficients.
    const Targets& controlTargets() const { return control; }
    float currentAmount(int32_t amount) const { return current[amount]; }
    float highCoefficient() const { return g; }
    float highCompensation() const { return a; }

private:
    struct Channel {
        WarpedHalfbandFilter pre;
        WarpedHalfbandFilter post;
        float S = 0.0f;
        float Q = 0.0f;
    };
    void publish();
    void applyHighFrequency(float h);
    void snapAmounts();
    float targetOf(int32_t amount) const;

    Targets control;
    LatestValue<Targets> handover;
    const Targets* targets = &control;
    int32_t appliedHighChanges = 0;
    bool changed = false;
    float t1 = 0.0f;
    float t2 = 0.0f;
    float current[kAmounts] = {0.0f, 1.0f, 0.0f, 0.0f};
    float increment[kAmounts] = {};
    float g = 0.0f; // treble integrator coefficient
    float a = 0.0f; // treble compensation
    Channel channels[2];
};

} // namespace Zel::Q2
