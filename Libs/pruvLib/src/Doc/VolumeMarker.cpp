/*
 * Evaluates one envelope segment, from a point to the next, and multiplies audio blocks by it.
 * valueWith turns a position into a fraction of the segment, bends it with StretchHor, picks the
 * curve by Type and bends the result with StretchVer; slopeAt gives the unbent derivative. The
 * exponential curve (Type 1) needs a preparation from computeExponential, which exponential()
 * keeps in the point's atomic cache so repeated evaluations and whole blocks reuse it. apply
 * multiplies frames by the segment, and the corner functions replace the frames within a
 * half-width of a point by a cubic that joins its two segments with matching value and slope.
 */
#include "Doc/VolumeMarker.h"

#include <algorithm>
#include <cmath>

#include "Doc/LibraryContext.h"
#include "File/ChannelBuffer.h"

namespace {

// The threshold as a float, so float gains are compared with the same rounded value throughout
// computeExponential.
constexpr float kThresholdF = float(VolumeMarker::kExpThreshold);
constexpr double kPi = 3.14159265358979323846;

// Clamps a factor to 0..maxGain: limit(3.0, 2.0f) gives 2.0f and limit(-0.5, 2.0f) gives 0.0f, so
// negative curve values silence samples rather than invert them.
inline float limit(double value, float maxGain)
{
    // Written so that a NaN value stays NaN rather than turning into a bound.
    if (value < 0.0)
        return 0.0f;
    if (value > double(maxGain))
        return maxGain;
    return float(value);
}

inline double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// The channels the loops may touch: the request cut to what the buffer reports, so a request of 8
// on a two-channel buffer gives 2.
inline int32_t usableChannels(ChannelBuffer* buffer, int32_t channels)
{
    return std::min(channels, buffer->channels());
}

} // namespace

// Only the five stored fields are copied; the cache atomics keep their initial values with mode 0,
// so the copy's first exponential() lookup misses and recomputes.
VolumeMarker::VolumeMarker(const VolumeMarker& other) noexcept
    : Locator(other.Locator), Type(other.Type), Gain(other.Gain), StretchHor(other.StretchHor),
      StretchVer(other.StretchVer)
{
}

VolumeMarker& VolumeMarker::operator=(const VolumeMarker& other) noexcept
{
    if (this != &other) {
        Locator = other.Locator;
        Type = other.Type;
        Gain = other.Gain;
        StretchHor = other.StretchHor;
        StretchVer = other.StretchVer;
        // Drops any preparation this point held, so the next lookup recomputes from the new
        // fields.
        resetCache();
    }
    return *this;
}

bool VolumeMarker::operator==(const VolumeMarker& other) const
{
    return Locator == other.Locator && Type == other.Type && Gain == other.Gain &&
           StretchHor == other.StretchHor && StretchVer == other.StretchVer;
}

// Mode 0 never passes the lookup test in exponential(), so clearing it alone empties the cache.
void VolumeMarker::resetCache() { _cacheMode.store(0, std::memory_order_relaxed); }

// ---------------------------------------------------------------- exponential

VolumeMarker::Exponential VolumeMarker::computeExponential(int32_t l0, float g0, int32_t l1, float g1)
{
    const double t = kExpThreshold;
    Exponential e;
    // Mode 1: both gains at or below the threshold; the curve is a straight line and base holds
    // its slope per sample, for example 0.01 to 0.02 over 100 samples gives 0.0001.
    if (g0 <= kThresholdF && g1 <= kThresholdF) {
        e.mode = 1;
        e.base = double((g1 - g0) / float(l1 - l0));
    } else if ((g0 > kThresholdF && g1 >= kThresholdF) || (g0 == kThresholdF && g1 > kThresholdF)) {
        // Mode 2: both ends above the threshold (the end may sit on it), or a rise starting
        // exactly on it; the value is g0 * base^f, and base = g1 / g0 makes it reach g1 at f = 1,
        // so 0.5 to 1.0 gives base 2.
        e.mode = 2;
        e.base = double(g1) / double(g0);
    } else if (g0 < kThresholdF && g1 > kThresholdF) {
        // Mode 3, a rise out of silence: a line from g0 up to the threshold at breakpoint, then
        // threshold * base^q; since 0.02 * 50 * g1 = g1, the exponential part ends on g1 at l1.
        e.mode = 3;
        e.base = 50.0 * double(g1);
        const double a = double(g0) - t;
        const double k = t * std::log(e.base);
        // The breakpoint makes the line's slope (t - g0) / (b - l0) equal the exponential's
        // starting slope t ln(base) / (l1 - b), solved for b and rounded. Example l0 0, l1 100, g0
        // 0, g1 1: base 50, k about 0.0782, a -0.02, b about 20.4, so 20, giving a line slope of
        // 0.001 against an exponential start slope of about 0.00098.
        e.breakpoint = int32_t((double(l1) * a - double(l0) * k) / (a - k) + 0.5);
        // A breakpoint rounded onto l0 leaves no linear part; slope 0 avoids dividing by zero.
        e.linearSlope = e.breakpoint > l0 ? (t - double(g0)) / double(e.breakpoint - l0) : 0.0;
    } else if (g0 > kThresholdF && g1 < kThresholdF) {
        e.mode = 4;
        // Mode 4, a fall into silence, mirrors mode 3: g0 * base^q falls from g0 to the threshold
        // at breakpoint, since g0 * (t / g0) = t, then a line runs to g1.
        e.base = t / double(g0);
        const double a = double(g1) - t;
        const double k = t * std::log(e.base);
        // The same slope matching at the other end of the curve. Example l0 0, l1 100, g0 1, g1 0:
        // base 0.02, k about -0.0782, b about 79.6, so 80 and a line slope of -0.001.
        e.breakpoint = int32_t((double(l0) * a + double(l1) * k) / (a + k) + 0.5);
        // As in mode 3, a breakpoint rounded onto l1 gives slope 0 instead of a division by zero.
        e.linearSlope = e.breakpoint < l1 ? (double(g1) - t) / double(l1 - e.breakpoint) : 0.0;
    }
    return e; // mode 0: gains that compare with nothing (NaN)
}

VolumeMarker::Exponential VolumeMarker::exponential(const VolumeMarker& next) const
{
    // Sequence lock without fences: the closing read-modify-write orders the
    // field reads before any later writer's opening one.
    const uint32_t before = _cacheSequence.load(std::memory_order_acquire);
    // An odd counter means a writer is between its opening and closing stores; the fields may be
    // mixed, so the cache is skipped and the curve computed.
    if ((before & 1u) == 0) {
        Exponential cached;
        cached.mode = _cacheMode.load(std::memory_order_relaxed);
        const int32_t locator = _cacheLocator.load(std::memory_order_relaxed);
        const float gain = _cacheGain.load(std::memory_order_relaxed);
        const int32_t nextLocator = _cacheNextLocator.load(std::memory_order_relaxed);
        const float nextGain = _cacheNextGain.load(std::memory_order_relaxed);
        cached.breakpoint = _cacheBreakpoint.load(std::memory_order_relaxed);
        cached.base = _cacheBase.load(std::memory_order_relaxed);
        cached.linearSlope = _cacheLinearSlope.load(std::memory_order_relaxed);
        // Re-reading the counter: any change means a writer ran during the reads above, and the
        // entry is discarded even if it looks valid.
        const uint32_t after = _cacheSequence.fetch_add(0, std::memory_order_release);
        // Besides a stable counter, the entry must be non-empty and keyed to the current Locator
        // and Gain of both points; a point moved or given a new gain since it was cached fails
        // here even without resetCache.
        if (after == before && cached.mode != 0 && locator == Locator && gain == Gain &&
            nextLocator == next.Locator && nextGain == next.Gain)
            return cached;
    }

    const Exponential e = computeExponential(Locator, Gain, next.Locator, next.Gain);

    // Publish unless another thread is writing the cache right now; that
    // one stores values for the same or other points, and we use our own.
    uint32_t expected = _cacheSequence.load(std::memory_order_relaxed);
    // Claiming the writer slot moves the counter from even to odd; a failed exchange means another
    // thread claimed it first, and publishing is skipped.
    if ((expected & 1u) == 0 && _cacheSequence.compare_exchange_strong(expected, expected + 1,
                                                                        std::memory_order_acquire,
                                                                        std::memory_order_relaxed)) {
        _cacheLocator.store(Locator, std::memory_order_relaxed);
        _cacheGain.store(Gain, std::memory_order_relaxed);
        _cacheNextLocator.store(next.Locator, std::memory_order_relaxed);
        _cacheNextGain.store(next.Gain, std::memory_order_relaxed);
        _cacheBreakpoint.store(e.breakpoint, std::memory_order_relaxed);
        _cacheBase.store(e.base, std::memory_order_relaxed);
        _cacheLinearSlope.store(e.linearSlope, std::memory_order_relaxed);
        _cacheMode.store(e.mode, std::memory_order_relaxed);
        // Back to even, two above the start, so any reader that began before or during the writes
        // sees a different counter and drops what it read.
        _cacheSequence.store(expected + 2, std::memory_order_release);
    }
    return e;
}

// Warms the cache for an exponential segment so later evaluations find it; other types need no
// preparation and are ignored.
void VolumeMarker::_prepareExponential(const VolumeMarker& next) const
{
    if (Type == 1)
        (void)exponential(next);
}

// f is the stretched fraction from valueWith; mode 2 and the linear default use it, while modes 3
// and 4 work on the raw position x, so StretchHor does not bend their shape.
double VolumeMarker::exponentialValue(const Exponential& e, const VolumeMarker& next, double x, double f) const
{
    const double g0 = Gain;
    const double g1 = next.Gain;
    switch (e.mode) {
    case 2:
        return g0 * std::pow(e.base, f);
    case 3:
        if (x <= e.breakpoint)
            return g0 + (x - Locator) * e.linearSlope;
        // q runs from 0 at breakpoint to 1 at next.Locator, taking the value from the threshold to
        // threshold * base = g1.
        return kExpThreshold * std::pow(e.base, (x - e.breakpoint) / double(next.Locator - e.breakpoint));
    case 4:
        if (x >= e.breakpoint)
            return kExpThreshold + (x - e.breakpoint) * e.linearSlope;
        // q runs from 0 at Locator to 1 at breakpoint, taking the value from g0 to g0 * base =
        // threshold.
        return g0 * std::pow(e.base, (x - Locator) / double(e.breakpoint - Locator));
    default: // 1, and 0 for gains that cannot be classified
        return g0 + (g1 - g0) * f;
    }
}

// ---------------------------------------------------------------- value and slope

float VolumeMarker::valueAt(const VolumeMarker& next, double x) const
{
    return valueWith(Type == 1 ? exponential(next) : Exponential(), next, x);
}

float VolumeMarker::valueWith(const Exponential& prepared, const VolumeMarker& next, double x) const
{
    const double g0 = Gain;
    const double g1 = next.Gain;
    const double span = double(next.Locator) - double(Locator);
    // Fraction of the way from this point to next, for example 0.5 at x 150 between Locators 100
    // and 200; a zero-length pair takes the next point's end, f = 1.
    double f = span != 0.0 ? (x - Locator) / span : 1.0;

    // The stretches are defined on 0..1; outside it (positions beyond the
    // pair, rounding) they would raise negative numbers to fractional powers.
    const double s = StretchHor;
    // A negative stretch eases out and a positive one eases in, both with exponent 1 + 2|s|: s
    // -0.5 maps f 0.5 to 0.75, s 0.5 maps it to 0.25.
    if (s < 0.0)
        f = 1.0 - std::pow(1.0 - clamp01(f), 1.0 - 2.0 * s);
    else if (s > 0.0)
        f = std::pow(clamp01(f), 1.0 + 2.0 * s);

    double v;
    switch (Type) {
    case 0:
        v = g0 + (g1 - g0) * f;
        break;
    case 1:
        v = exponentialValue(prepared, next, x, f);
        break;
    case 2:
        // Starts fast and arrives flat: g0 at f 0, g1 at f 1, with zero slope at the end.
        v = g1 + (g0 - g1) * (1.0 - f) * (1.0 - f);
        break;
    case 3:
        v = g0 + (g1 - g0) * f * f;
        break;
    case 4: {
        const double r = (1.0 - f) * (1.0 - f);
        v = g1 + (g0 - g1) * r * r;
        break;
    }
    case 5: {
        const double r = f * f;
        v = g0 + (g1 - g0) * r * r;
        break;
    }
    case 6:
        // Half a cosine period, flat at both ends and halfway at f 0.5.
        v = g0 + (g1 - g0) * (0.5 - 0.5 * std::cos(kPi * f));
        break;
    default:
        // apply returns an error for such types before it evaluates any frame; valueAt gives 0 for
        // them.
        v = 0.0;
        break;
    }

    const double t = StretchVer;
    // Equal gains leave nothing to bend and would make the normalization below divide by zero, so
    // the value is returned unchanged.
    if (t == 0.0 || g0 == g1)
        return float(v);
    // m is the progress of v from g0 to g1, clamped to 0..1, and gets the same power bend as f: g0
    // 0, g1 1, v 0.5 and StretchVer 0.5 give 0.25.
    const double m = clamp01((v - g0) / (g1 - g0));
    if (t < 0.0)
        return float(g0 + (g1 - g0) * (1.0 - std::pow(1.0 - m, 1.0 - 2.0 * t)));
    return float(g0 + (g1 - g0) * std::pow(m, 1.0 + 2.0 * t));
}

// Derivatives per sample of the unstretched curves of valueWith, which corner rounding uses to
// match slopes; a zero-length pair has slope 0.
double VolumeMarker::slopeAt(const VolumeMarker& next, double x) const
{
    const double g0 = Gain;
    const double g1 = next.Gain;
    const double d = double(next.Locator) - double(Locator);
    if (d == 0.0)
        return 0.0;
    const double p = (x - Locator) / d;
    switch (Type) {
    case 0:
        return (g1 - g0) / d;
    case 1: {
        const Exponential e = exponential(next);
        switch (e.mode) {
        case 1:
            // Mode 1 stored its slope per sample directly as base.
            return e.base;
        case 2:
            // d/dx of g0 * base^p with p = (x - Locator) / d.
            return g0 * std::pow(e.base, p) * std::log(e.base) / d;
        case 3: {
            if (x <= e.breakpoint)
                return e.linearSlope;
            const double len = double(next.Locator - e.breakpoint);
            const double q = (x - e.breakpoint) / len;
            // The exponential part spans len samples, from breakpoint to next.Locator, so its
            // derivative divides by len rather than d.
            return kExpThreshold * std::pow(e.base, q) * std::log(e.base) / len;
        }
        case 4: {
            if (x >= e.breakpoint)
                return e.linearSlope;
            const double len = double(e.breakpoint - Locator);
            const double q = (x - Locator) / len;
            return g0 * std::pow(e.base, q) * std::log(e.base) / len;
        }
        default:
            return (g1 - g0) / d;
        }
    }
    case 2:
        // Derivative of g1 + (g0 - g1)(1 - p)^2; the quartic and cosine cases below follow the
        // same rule.
        return 2.0 * (g1 - g0) * (1.0 - p) / d;
    case 3:
        return 2.0 * (g1 - g0) * p / d;
    case 4:
        return 4.0 * (g1 - g0) * (1.0 - p) * (1.0 - p) * (1.0 - p) / d;
    case 5:
        return 4.0 * (g1 - g0) * p * p * p / d;
    case 6:
        return (kPi / 2.0) * std::sin(kPi * p) * (g1 - g0) / d;
    default:
        return 0.0;
    }
}

// ---------------------------------------------------------------- block application

ErrorCode VolumeMarker::apply(const VolumeMarker& rMarker, int32_t start, int32_t len, ChannelBuffer* dstchannels,
                              int32_t offset, int32_t channels, float maxGain) const
{
    // Without a buffer there is nothing to multiply; the channel count is cut to what the buffer
    // holds.
    if (!dstchannels)
        return Err::InvalidArgument;
    return apply(rMarker, start, len, dstchannels->data(), offset, usableChannels(dstchannels, channels), maxGain);
}

ErrorCode VolumeMarker::apply(const VolumeMarker& rMarker, int32_t start, int32_t len, float* const* dst,
                              int32_t offset, int32_t channels, float maxGain) const
{
    // Equal gains make every curve flat at Gain, so the factor is constant and Type is not
    // consulted; a factor of 1 leaves the samples untouched.
    if (Gain == rMarker.Gain) {
        const float factor = limit(Gain, maxGain);
        if (factor == 1.0f)
            return 0;
        for (int32_t c = 0; c < channels; ++c) {
            float* samples = dst[c] + offset;
            for (int32_t i = 0; i < len; ++i)
                samples[i] *= factor;
        }
        return 0;
    }
    // Checked only after the equal-gain case, so an unknown Type with equal gains still succeeds.
    if (Type < 0 || Type > 6)
        return Err::BadMarkerType;

    // A plain line steps its value by the slope per frame instead of evaluating each position:
    // Gain 0 at 0 and 1 at 100 with start 50 gives factors 0.5, 0.51, 0.52 and so on.
    if (Type == 0 && StretchHor == 0.0f && StretchVer == 0.0f) {
        const double slope = (double(rMarker.Gain) - double(Gain)) / (double(rMarker.Locator) - double(Locator));
        double value = double(Gain) + (double(start) - double(Locator)) * slope;
        for (int32_t i = 0; i < len; ++i) {
            const float factor = limit(value, maxGain);
            for (int32_t c = 0; c < channels; ++c)
                dst[c][offset + i] *= factor;
            value += slope;
        }
        return 0;
    }

    // The exponential preparation is looked up once per block.
    const Exponential prepared = Type == 1 ? exponential(rMarker) : Exponential();
    for (int32_t i = 0; i < len; ++i) {
        // Frame i of the block is evaluated at position start + i and sits at buffer frame offset
        // + i.
        const float factor = limit(valueWith(prepared, rMarker, double(start) + i), maxGain);
        for (int32_t c = 0; c < channels; ++c)
            dst[c][offset + i] *= factor;
    }
    return 0;
}

// ---------------------------------------------------------------- corner rounding

std::array<double, 4> VolumeMarker::_cornerCoefficients(const VolumeMarker& corner, const VolumeMarker& next,
                                                        int32_t halfWidth) const
{
    const double h = halfWidth;
    const double u0 = valueAt(corner, double(corner.Locator) - h);
    const double s0 = slopeAt(corner, double(corner.Locator) - h);
    const double u1 = corner.valueAt(next, double(corner.Locator) + h);
    const double s1 = corner.slopeAt(next, double(corner.Locator) + h);
    return {(s0 - s1) * h / 4.0 + (u0 + u1) / 2.0, 3.0 * (u1 - u0) / (4.0 * h) - (s0 + s1) / 4.0,
            (s1 - s0) / (4.0 * h), (h * (s0 + s1) + u0 - u1) / (4.0 * h * h * h)};
}

int32_t VolumeMarker::cornerHalfWidth(const VolumeMarker& corner, const VolumeMarker& next) const
{
    // Integer halves of both gaps bound the zone, so the zones of neighbouring corners cannot
    // overlap: setting 64 with gaps 100 and 30 gives min(64, 50, 15) = 15. Zero or less means no
    // rounding.
    const int32_t setting = FileContext::instance().settings->markerSmoothingLength;
    return std::min({setting, (corner.Locator - Locator) / 2, (next.Locator - corner.Locator) / 2});
}

void VolumeMarker::multiplyCubic(const VolumeMarker& corner, const std::array<double, 4>& c, int32_t from,
                                 int32_t count, float* const* dst, int32_t offset, int32_t channels) const
{
    for (int32_t i = 0; i < count; ++i) {
        // t is relative to the corner, and the cubic is evaluated in Horner form.
        const double t = double(from + i) - double(corner.Locator);
        const float factor = float(c[0] + t * (c[1] + t * (c[2] + t * c[3])));
        for (int32_t ch = 0; ch < channels; ++ch)
            dst[ch][offset + i] *= factor;
    }
}

int32_t VolumeMarker::_smoothAfter(const VolumeMarker& corner, const VolumeMarker& next, int32_t start, int32_t len,
                                   ChannelBuffer* dstchannels, int32_t offset, int32_t channels) const
{
    // A missing buffer answers 0 frames done rather than an error.
    if (!dstchannels)
        return 0;
    return _smoothAfter(corner, next, start, len, dstchannels->data(), offset, usableChannels(dstchannels, channels));
}

int32_t VolumeMarker::_smoothAfter(const VolumeMarker& corner, const VolumeMarker& next, int32_t start, int32_t len,
                                   float* const* dst, int32_t offset, int32_t channels) const
{
    const int32_t h = cornerHalfWidth(corner, next);
    if (h <= 0)
        return 0;
    // The zone after the corner is [corner, corner + h); 64-bit sums keep positions near INT32_MAX
    // from wrapping.
    const int64_t zoneEnd = int64_t(corner.Locator) + h;
    if (start >= zoneEnd)
        return 0;
    // Frames from start up to the block's end or the zone's end, whichever comes first; a block
    // starting at the corner with h 10 and len 15 gives 10.
    const int32_t count = int32_t(std::min<int64_t>(int64_t(start) + len, zoneEnd) - start);
    if (count <= 0)
        return 0;
    multiplyCubic(corner, _cornerCoefficients(corner, next, h), start, count, dst, offset, channels);
    return count;
}

int32_t VolumeMarker::_smoothBefore(const VolumeMarker& corner, const VolumeMarker& next, int32_t start, int32_t len,
                                    ChannelBuffer* dstchannels, int32_t offset, int32_t channels) const
{
    if (!dstchannels)
        return 0;
    return _smoothBefore(corner, next, start, len, dstchannels->data(), offset,
                         usableChannels(dstchannels, channels));
}

int32_t VolumeMarker::_smoothBefore(const VolumeMarker& corner, const VolumeMarker& next, int32_t start, int32_t len,
                                    float* const* dst, int32_t offset, int32_t channels) const
{
    const int32_t h = cornerHalfWidth(corner, next);
    if (h <= 0)
        return 0;
    // The zone before the corner is [corner - h, corner); the block is expected to end at or
    // before the corner, as applyEnvelope cuts its blocks at the next point.
    const int64_t zoneStart = int64_t(corner.Locator) - h;
    const int64_t blockEnd = int64_t(start) + len;
    if (zoneStart >= blockEnd)
        return 0;
    const int64_t from = std::max<int64_t>(zoneStart, start);
    const int32_t count = int32_t(blockEnd - from);
    if (count <= 0)
        return 0;
    // The buffer offset shifts by the frames skipped before the zone, so the cubic lands on the
    // block's last count frames.
    multiplyCubic(corner, _cornerCoefficients(corner, next, h), int32_t(from), count, dst,
                  offset + int32_t(from - start), channels);
    return count;
}

// Integral from 0 to x of g0 * e^(d s): with g0 1 and g1 2 over 100 samples, d is 0.01 and x 100
// gives about 171.8.
double VolumeMarker::gainIntegral(const VolumeMarker& next, double x) const
{
    const double g0 = Gain;
    const double g1 = next.Gain;
    if (g0 == g1)
        return g0 * x;
    const double d = (g1 - g0) / (double(next.Locator) - double(Locator));
    return g0 * (std::exp(d * x) - 1.0) / d;
}
