#pragma once
#include <cstdint>

namespace Zel::Q2 {

struct MultimodeFilter;

// One channel's state of the multimode filter. The output pointer names the
// slot the filter's output is read from, secondInput the slot that feeds the
// second section; both point into this record and follow the filter's mode.
struct SvfStage {
    float* output = &low;
    float* secondInput = &low;
    float heldInput = 0.0f;    // previous input plus the filter's input offset
    float low = 0.0f;          // first section: low-pass integrator (s1)
    float band = 0.0f;         // first section: band-pass integrator (s2)
    float highSmoothed = 0.0f; // first-section high-pass node (voice steps only)
    float lowMinusBand = 0.0f; // low - band after the sample (voice steps only)
    float low2 = 0.0f;         // second section: low-pass integrator (t1)
    float band2 = 0.0f;        // second section: band-pass integrator (t2)
    float high2 = 0.0f;        // second-section input node (voice steps only)

    SvfStage() = default;
    // The slots are addressed inside the record, so a copy re-aims them.
    SvfStage(const SvfStage& other) { *this = other; }
    SvfStage& operator=(const SvfStage& other);

    // Clears the record and points both selectors at its low slot.
    static void init(SvfStage& stage);
    // One sample of the four-pole low-pass chain on stage n (0..7) of the
    // filter: a resonant state-variable low-pass fed with x plus the previous
    // input, then a two-pole smoother. Single precision in this order; the
    // chain's gain at zero frequency is 2.
    static inline float tick(MultimodeFilter& filter, int32_t n, float x);
};

// The resonant multimode filter shared by the sampler voices (one per voice,
// stage n for output channel n) and several effects. A plain record: the
// owner sets it up and steps it on one thread.
struct MultimodeFilter {
    using ChannelState = SvfStage;
    static constexpr int32_t kStages = 8;

    // Output selection: 0 LP24, 1 LP12, 2 LP6, 3 BP24, 4 BP12, 5 HP24,
    // 6 HP12; other values select as 0.
    int32_t mode = 1;
    float dampingFloor = 1e-8f; // resonance limiter: tracked signal level
    float bandGain = 0.0f;      // f1: first-section band integrator
    float lowGain = 0.0f;       // f2: first-section low integrator
    float damping = 0.0f;       // k
    float secondGain = 0.0f;    // g: both second-section integrators, min(f1, 1)
    float inputOffset = 1e-8f;  // added to every held input
    SvfStage channels[kStages];

    // Mode 1, limiter level and input offset 1e-8, every stage cleared with
    // its selectors at its low slot; the coefficients stay.
    void init();
    // cutoff: w = cutoff * pi, the cutoff over the Nyquist frequency;
    // resonance 0..1 (negative or not a number counts as 0). Runs the
    // resonance limiter over the stages when the damping is small. Answers
    // 0.8 * the final damping.
    float setCutoffResonance(float cutoff, float resonance);
    // Re-aims every stage's selectors; the same mode changes nothing.
    void setMode(int32_t newMode);
    // Points one stage's selectors by the stored mode.
    void aimStage(SvfStage& stage) const;
};

inline float SvfStage::tick(MultimodeFilter& filter, int32_t n, float x)
{
    SvfStage& s = filter.channels[n];
    const float hp = ((x - s.low) - filter.damping * s.band) + s.heldInput;
    s.band2 = ((s.low - s.low2) - s.band2) * filter.secondGain + s.band2;
    s.band = hp * filter.bandGain + s.band;
    s.low2 = s.band2 * filter.secondGain + s.low2;
    s.low = s.band * filter.lowGain + s.low;
    s.heldInput = x + filter.inputOffset;
    return s.low2;
}

} // namespace Zel::Q2
