#pragma once
#include <cstdint>

namespace Zel::Q2 {

// A 16-sample look-ahead accumulator of band-limited impulses. A caller adds
// an impulse at the fractional time of each discontinuity of its naive
// waveform and reads one value per output sample; integrating the reads
// turns each impulse into a band-limited step, about 8 samples late.
//
// Real time: no allocation, no locks. One owner thread (the audio thread).
class BlepBuffer {
public:
    static constexpr int32_t kTaps = 16;
    static constexpr int32_t kPhases = 64;
    // 16 taps x 64 phases (entry 64 j + p is tap j at phase p) plus two
    // guard entries of 0. Symmetric, zero at both ends, peak 0.908135 at
    // entries 511 and 512; the taps of every phase sum to 0.97511.
    static constexpr int32_t kTableSize = kTaps * kPhases + 2;
    static const float* table();

    // Height h at fraction x (0..1) of the current sample; x is not checked.
    void addScaledStep(float x, float h);
    void addUnitStep(float x);
    // x limited to 0..1; h = 1 is a unit step, |h| <= 0.001 adds nothing.
    void addStep(float x, float h);

    // The value for this output sample; its slot is cleared for reuse.
    float read()
    {
        const float v = _acc[_readPos];
        _acc[_readPos] = 0.0f;
        _readPos = (_readPos + 1) & (kTaps - 1);
        return v;
    }
    void clear();

    int32_t readPosition() const { return _readPos; }
    float slot(int32_t k) const { return _acc[k & (kTaps - 1)]; }

private:
    int32_t _readPos = 0;
    float _acc[kTaps] = {};
};

} // namespace Zel::Q2
