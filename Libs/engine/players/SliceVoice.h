#pragma once
#include <cstdint>

namespace Zel::Q2 {

// The sample reader of the stretch and slice voices: two pairs of read heads
// over interleaved mono or stereo data, an outgoing pair (A) and an incoming
// pair (B), cross-faded by `phase`. Each head is read twice per output frame
// at half the rate and the two linear interpolations are summed; `scale`
// (or the curve, which carries it) averages them.
//
// Indices are sample indices (frame x channels). A head never reads at its
// pair's boundary: it wraps by the loop or ends the reader on arrival, so
// the next sample in its direction always lies inside the data.
//
// Audio thread only; the data must outlive the reader. The owner sets every
// field before the first render and may change heads, gains, steps,
// fadeRate and loopLength between render calls.
class SliceVoice {
public:
    int32_t channels = 1;
    int32_t endFrame = 0;   // frames of the region; the last readable is endFrame - 1
    int32_t loopLength = 0; // frames; 0: a boundary ends the reader
    int32_t posA1 = 0, posA2 = 0;
    int32_t posB1 = 0, posB2 = 0;
    float fracA1 = 0.0f, fracA2 = 0.0f, fracB1 = 0.0f, fracB2 = 0.0f;
    int32_t stepA = 1, stepB = 1; // +channels forwards, -channels backwards
    float gainA1 = 1.0f, gainA2 = 0.0f, gainB1 = 1.0f, gainB2 = 0.0f;
    float phase = -0.5f;   // -0.5 all outgoing .. 0.5 all incoming
    float fadeRate = 0.0f; // per source frame; 0 plays A1 alone
    bool ended = false;
    bool checkRange = false;
    const float* floatData = nullptr;
    const int16_t* shortData = nullptr;
    const uint8_t* packedData = nullptr; // 24-bit packed, host order
    float curve0 = 0.0f, curve1 = 0.0f, curve2 = 0.0f, curve3 = 0.0f;
    float scale = 0.5f;

    // Output scale for a sample format: 0.5 for float, 1/65536 for integer
    // data (24-bit is read in 16-bit units).
    static float scaleFor(int bits) { return bits == 32 ? 0.5f : 1.0f / 65536.0f; }

    // Points the reader at data of a format (32 float, 24 packed, else 16).
    void setData(const void* data, int bits);
    // Crossfade coefficients from a shape c (0 cubic, 1 near equal power)
    // and the scale z.
    void setCurve(float c, float z);
    // Outgoing and incoming weights at a phase.
    float outgoingWeight(float x) const { return curve0 + curve2 * x * x - x * (curve1 + curve3 * x * x); }
    float incomingWeight(float x) const { return curve0 + curve2 * x * x + x * (curve1 + curve3 * x * x); }

    // Writes up to n frames at rate r (source frames per output frame), the
    // right output only for stereo data. Fewer than n when a crossfade
    // completed (the owner sets up the next incoming pair) or the reader ended.
    int32_t render(float* left, float* right, int32_t n, float r);
    // Head 1 = A1, 2 = B1, 3 = A2, 4 = B2: back by a loop length in its
    // direction; without a loop the reader ends (false).
    bool wrapHead(int which);
    // A head at or beyond its pair's boundary in its direction of travel.
    bool isOutOfRange(int32_t boundaryA, int32_t boundaryB) const;
    // The incoming pair becomes the outgoing pair; phase drops by 1 + e.
    void finishCrossfade(float e);

    int32_t boundary(int32_t step) const { return step > 0 ? (endFrame - 1) * channels : 0; }
};

} // namespace Zel::Q2
