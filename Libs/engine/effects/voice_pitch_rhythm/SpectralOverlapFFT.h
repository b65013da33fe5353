#pragma once
#include "OverlapFFT.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

// One channel's spectral gate: every bin of each frame passes or is removed
// by a frequency range, a level window with attack and release, a random
// dissolve mask renewed at an LFO rate and a harmonic filter around a root.
// Ranges are spectrum indices (2 x bin, the spectrum being interleaved).
// Owned by the audio thread; the owner sets the settings between blocks.
class SpectralOverlapFFT : public OverlapFFT {
public:
    static constexpr int32_t kBins = 1024;

    struct Settings {
        int32_t low = 0, high = 4096;
        float minPower = 0.0f, maxPower = 1.0f;
        float attack = 1.0f, release = 1.0f;
        float dissolve = 0.0f, increment = 1.0f;
        bool harmonize = false;
        float threshold = 1000.0f, root = 220.0f;
    };

    SpectralOverlapFFT() : OverlapFFT(Transform::Kit) {}

    // Clears the frames, per-bin state and LFO (allocates once).
    void reset(float sampleRate, zel::Random15* random);

    Settings settings;
    float lfoPhase = 0.0f;

    // For tests.
    float smoothedGain(int32_t bin) const { return gains[bin]; }
    bool dissolved(int32_t bin) const { return dissolveFlags[bin] != 0; }

protected:
    void processSpectrum(float* frame, int32_t n) override;

private:
    float power[kBins] = {};
    float gains[kBins] = {};
    uint8_t dissolveFlags[kBins] = {};
    float inverseSampleRate = 1.0f / 44100.0f;
    zel::Random15* random = nullptr;
};

} // namespace Zel::Q2
