#pragma once
#include <array>
#include <atomic>
#include <cfloat>
#include <cstdint>

#include "File/ErrorCode.h"

class ChannelBuffer;

// One point of a volume, pan or speed envelope. Between this point and the
// next one the envelope follows the curve chosen by Type, bent by the two
// stretch values:
//   0 linear, 1 exponential with linear parts near silence, 2 quadratic fast
//   start, 3 quadratic slow start, 4 quartic fast start, 5 quartic slow
//   start, 6 cosine S-curve.
// All gains are linear factors.
//
// A point is a value: copies carry the five stored fields and start with an
// empty evaluation cache. The cache (exponential curve only) is written
// while lists are read under a shared lock, so it is published with a
// sequence counter and keyed by both points' Locator and Gain: concurrent
// evaluations of one point either use a complete entry or compute their own.
// A block application looks the preparation up once.
class VolumeMarker {
public:
    VolumeMarker() = default;
    VolumeMarker(int32_t locator, float gain, int32_t type, float stretchHor = 0.0f, float stretchVer = 0.0f)
        : Locator(locator), Type(type), Gain(gain), StretchHor(stretchHor), StretchVer(stretchVer)
    {
    }
    VolumeMarker(const VolumeMarker& other) noexcept;
    VolumeMarker& operator=(const VolumeMarker& other) noexcept;

    // Compares the five stored fields; the cache is never compared.
    bool operator==(const VolumeMarker& other) const;

    int32_t Locator = 0;     // position in samples
    int32_t Type = 0;        // curve towards the next point, 0..6
    float Gain = 1.0f;       // envelope value at Locator
    float StretchHor = 0.0f; // bend along the time axis, 0 = none
    float StretchVer = 0.0f; // bend along the value axis, 0 = none

    // Forgets the exponential preparation. Call after changing a field.
    void resetCache();

    // The curve's value at x, stretches included.
    float valueAt(const VolumeMarker& next, double x) const;
    // The curve's derivative per sample at x, stretches ignored.
    double slopeAt(const VolumeMarker& next, double x) const;
    // Prepares the exponential curve towards next (Type 1 only).
    void _prepareExponential(const VolumeMarker& next) const;

    // Multiplies len frames (from buffer frame offset) of the first channels
    // channels by the curve at positions start .. start + len - 1, each factor
    // limited to 0..maxGain. -951 when the gains differ and Type is not 0..6.
    ErrorCode apply(const VolumeMarker& rMarker, int32_t start, int32_t len, ChannelBuffer* dstchannels,
                    int32_t offset, int32_t channels, float maxGain = FLT_MAX) const;
    // The same on plain per-channel arrays.
    ErrorCode apply(const VolumeMarker& rMarker, int32_t start, int32_t len, float* const* dst, int32_t offset,
                    int32_t channels, float maxGain = FLT_MAX) const;

    // The cubic c0 + c1 t + c2 t^2 + c3 t^3 (t = x - corner.Locator) that rounds
    // the corner at corner; called on the point before the corner. It meets
    // the curve this -> corner at t = -halfWidth and the curve corner -> next
    // at t = +halfWidth with equal value and slope.
    std::array<double, 4> _cornerCoefficients(const VolumeMarker& corner, const VolumeMarker& next,
                                              int32_t halfWidth) const;
    // Half-width of the rounding zone at corner: the library's marker
    // smoothing length, limited to half the distance to either neighbour.
    int32_t cornerHalfWidth(const VolumeMarker& corner, const VolumeMarker& next) const;

    // Applies the corner cubic to the frames of a block (start, len) that lie
    // in the zone after the corner; answers the frames done (the first ones
    // of the block). Called on the point before the corner.
    int32_t _smoothAfter(const VolumeMarker& corner, const VolumeMarker& next, int32_t start, int32_t len,
                         ChannelBuffer* dstchannels, int32_t offset, int32_t channels) const;
    int32_t _smoothAfter(const VolumeMarker& corner, const VolumeMarker& next, int32_t start, int32_t len,
                         float* const* dst, int32_t offset, int32_t channels) const;
    // The same for the zone before the corner; the frames done are the last
    // ones of the block.
    int32_t _smoothBefore(const VolumeMarker& corner, const VolumeMarker& next, int32_t start, int32_t len,
                          ChannelBuffer* dstchannels, int32_t offset, int32_t channels) const;
    int32_t _smoothBefore(const VolumeMarker& corner, const VolumeMarker& next, int32_t start, int32_t len,
                          float* const* dst, int32_t offset, int32_t channels) const;

    // g0 * x for equal gains, else g0 * (e^(d x) - 1) / d with d the linear
    // slope towards next.
    double gainIntegral(const VolumeMarker& next, double x) const;

    // Silence threshold of the exponential curve (about -34 dB).
    static constexpr double kExpThreshold = 0.02;

    // The prepared exponential curve: mode 0 none, 1 linear, 2 exponential,
    // 3 rise out of silence, 4 fall into silence.
    struct Exponential {
        int32_t mode = 0;
        int32_t breakpoint = 0;
        double base = 0.0;
        double linearSlope = 0.0;
    };
    // The preparation towards next, from the cache or computed (and cached).
    Exponential exponential(const VolumeMarker& next) const;
    // The preparation as computed from the two points, without the cache.
    static Exponential computeExponential(int32_t l0, float g0, int32_t l1, float g1);

private:
    // valueAt with the exponential preparation already at hand.
    float valueWith(const Exponential& prepared, const VolumeMarker& next, double x) const;
    double exponentialValue(const Exponential& e, const VolumeMarker& next, double x, double f) const;
    void multiplyCubic(const VolumeMarker& corner, const std::array<double, 4>& c, int32_t from, int32_t count,
                       float* const* dst, int32_t offset, int32_t channels) const;

    // Evaluation cache, published under a sequence counter (odd while being
    // written). Keyed by both points' Locator and Gain.
    mutable std::atomic<uint32_t> _cacheSequence{0};
    mutable std::atomic<int32_t> _cacheMode{0};
    mutable std::atomic<int32_t> _cacheLocator{0};
    mutable std::atomic<float> _cacheGain{0.0f};
    mutable std::atomic<int32_t> _cacheNextLocator{0};
    mutable std::atomic<float> _cacheNextGain{0.0f};
    mutable std::atomic<int32_t> _cacheBreakpoint{0};
    mutable std::atomic<double> _cacheBase{0.0};
    mutable std::atomic<double> _cacheLinearSlope{0.0};
};
