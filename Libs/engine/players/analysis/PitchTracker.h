#pragma once
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

// Pitch period of one frame by windowed, normalised autocorrelation. resize
// allocates (control side); analyse allocates nothing and may run on the
// audio thread. One thread at a time.
class PitchTracker {
public:
    // Window length N and largest lag m: arrays of N, N and m + 1 floats, the
    // Hann window 0.5 - 0.5 cos(2 pi (i + 1) / (N + 1)).
    void resize(int32_t windowLength, int32_t largestLag);

    // Reads N + lagCount - 1 samples from x and answers the period in samples
    // for lags 3 .. lagCount - 1 (at most the largest lag + 1); lagCount itself
    // with confidence 0 when no peak qualifies.
    float analyse(const float* x, int32_t lagCount, float* confidence);

    int32_t length() const { return windowLength; }
    int32_t largestLag() const { return lags; }
    const float* correlation() const { return corr.get(); }

private:
    int32_t windowLength = 0;
    int32_t lags = 0;
    std::unique_ptr<float[]> windowed;
    std::unique_ptr<float[]> window;
    std::unique_ptr<float[]> corr;
};

} // namespace Zel::Q2
