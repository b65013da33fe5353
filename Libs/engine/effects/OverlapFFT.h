#pragma once
#include <cstdint>

namespace zel::signal {
struct RealFftSpec;
}

namespace Zel::Q2 {

// In-place radix-2 complex FFT over n interleaved points (2n floats, real
// then imaginary), n a power of two; no scaling either way. Before an
// inverse transform, with offsets given and amount above 0, bin k (elements
// 2k, 2k + 1) with 2k above startIndex and k < n/2 turns by
// amount x offsets[2k] and its mirror n - k by the opposite angle, so a
// real signal's spectrum stays real: magnitudes unchanged. Allocates
// nothing (audio thread).
void fftInPlace(float* data, int32_t n, bool inverse, const float* offsets = nullptr, float amount = 0.0f,
                int32_t startIndex = 0);

// One channel through three overlapping 2048-point Hann frames: each frame's
// spectrum goes to processSpectrum, back through the inverse transform and
// into the overlap-add. Latency 2048 samples; an unchanged spectrum gives the
// input times about 2.25. init allocates (once) and clears; process runs on
// the owner's audio thread. The owner sets the phase fields between blocks.
//
// The frames go through the signal kit's real transform in double (planned
// in init) or, on request, through fftInPlace. The frame's input is real,
// and only the real part of the inverse is used, so the kit path inverts the
// Hermitian part of the spectrum the subclass leaves: the same result.
class OverlapFFT {
public:
    static constexpr int32_t kLength = 2048;
    static constexpr int32_t kMaxFrames = 4;
    enum class Transform { Kit, Radix2 };

    explicit OverlapFFT(Transform transform = Transform::Kit) : transform(transform) {}
    OverlapFFT(const OverlapFFT&) = delete;
    OverlapFFT& operator=(const OverlapFFT&) = delete;
    virtual ~OverlapFFT();

    void init();
    // Reads inputs[0], writes every sample to outputs[0] and outputs[1].
    void process(float** inputs, float** outputs, int32_t frames);

    float phaseAmount = 0.0f;
    int32_t phaseStartIndex = 0;
    const float* phaseOffsets = nullptr; // N values, owned by the owner

    int32_t frameLength() const { return length; }
    int32_t frameCount() const { return count; }
    int32_t writePosition(int32_t frame) const { return positions[frame]; }
    const float* window() const { return windowValues; }

protected:
    // The forward transform of the windowed frame, bins 0..n-1 interleaved;
    // change it in place (n = 2048).
    virtual void processSpectrum(float* frame, int32_t n) = 0;

private:
    void transformFrame(float* frame);

    Transform transform;
    zel::signal::RealFftSpec* spec = nullptr;
    double* work = nullptr;     // N real values
    double* spectrum = nullptr; // N/2 + 1 bins, interleaved
    int32_t length = 0;
    int32_t count = 0;
    float* windowValues = nullptr;
    float* buffers[kMaxFrames] = {};
    int32_t positions[kMaxFrames] = {};
};

} // namespace Zel::Q2
