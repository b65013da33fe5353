/*
 * Turns a region's file frames into output frames. readRegionFrames first mirrors a reversed range
 * and clears what falls outside the file. At pitch 1 it reads straight into the destination;
 * otherwise it reads a history block, zeroed where the file has no frames, and resampleFrames
 * interpolates that block through the shared sinc table with a 32.32 phase. The region gain then
 * scales only the frames produced. XFade scales frames by a crossfade curve, straight in apply or
 * bent around a movable centre in applyShaped, and gainFor adds the equal-power bulge.
 */
#include "Doc/ClipResampler.h"

#include <algorithm>
#include <cmath>

#include "File/ChannelBuffer.h"

namespace {

SincTable buildSincTable()
{
    SincTable table{};
    // a runs from -1 at p = 0 to 0 at p = 32 in steps of 1/32. For p = 16 (a = -0.5) the taps sit
    // at x = k - 3.5, so taps 3 and 4 weigh the two frames half a frame on either side.
    for (int p = 0; p <= 32; ++p) {
        std::array<float, 8>& row = table[size_t(p)];
        const double a = p * 0.03125 - 1.0;
        // At a whole a, one tap has x exactly 0 and sin(angle)/angle would divide by zero, so the
        // row is a single 1: tap 3 for p = 0, tap 4 for p = 32.
        if (a == std::floor(a)) {
            row[size_t(int(a) + 4)] = 1.0f;
            continue;
        }
        double sum = 0.0;
        for (int k = 0; k < 8; ++k) {
            const double x = k - 4 - a;
            const double angle = x * M_PI;
            const double value = (0.52 + 0.48 * std::cos(angle * 0.25)) * std::sin(angle) / angle;
            row[size_t(k)] = float(value);
            sum += value;
        }
        // Dividing by the sum keeps each row's gain at 1, so a constant signal passes at its own
        // level.
        const double norm = 1.0 / sum;
        for (float& tap : row)
            tap = float(double(tap) * norm);
    }
    return table;
}

// Fill the table while the library loads, before any read.
[[maybe_unused]] const SincTable& builtAtLoad = sincTable();

constexpr double kTwoPow32 = 4294967296.0;
constexpr double kTwoPowMinus27 = 7.450580596923828e-9;

int32_t framesRead(int32_t answer, int64_t asked)
{
    if (answer < 0)
        return 0;
    return int32_t(std::min<int64_t>(answer, asked));
}

void reverseFrames(float* data, int32_t count)
{
    std::reverse(data, data + count);
}

} // namespace

const SincTable& sincTable()
{
    static const SincTable table = buildSincTable();
    return table;
}

// Example: pitch 1.5 gives whole 1 and fraction 0.5 * 2^32 = 0x80000000, so the step is
// 0x180000000, one and a half input frames per output frame.
uint64_t pitchPhaseStep(float pitch)
{
    const double rate = pitch;
    const double whole = std::floor(rate);
    const uint64_t fraction = uint64_t((rate - whole) * kTwoPow32);
    return (uint64_t(whole) << 32) | (fraction & 0xffffffffu);
}

void resampleFrames(const ChannelBuffer& src, int32_t channels, uint64_t phase, uint64_t step, int32_t count,
                    ChannelBuffer* dst, int32_t index, bool reverse)
{
    const SincTable& table = sincTable();
    for (int32_t c = 0; c < channels; ++c) {
        const float* in = src.channel(c);
        float* out = dst->channel(c);
        uint64_t acc = phase;
        for (int32_t i = 0; i < count; ++i) {
            // The integer part picks the first of the 8 frames the taps read, and the fraction
            // picks the rows. Example: a fraction of 0x84000000 gives row 16 and blend 0x4000000,
            // a weight of 0.5 between rows 16 and 17. row + 1 is at most 32, the table's last row.
            const float* x = in + (acc >> 32);
            const uint32_t row = uint32_t(acc >> 27) & 31u;
            const uint32_t blend = uint32_t(acc) & 0x7ffffffu;
            const std::array<float, 8>& lo = table[row];
            const std::array<float, 8>& hi = table[row + 1];
            float a = 0.0f;
            float b = 0.0f;
            for (int j = 0; j < 8; ++j) {
                a += x[j] * lo[size_t(j)];
                b += x[j] * hi[size_t(j)];
            }
            const float w = float(double(blend) * kTwoPowMinus27);
            out[index + (reverse ? count - 1 - i : i)] = a + (b - a) * w;
            acc += step;
        }
    }
}

int32_t readRegionFrames(ClipFrameSource* source, const RegionPlayback& region, int32_t position, int32_t count,
                         ChannelBuffer* dst, int32_t index)
{
    if (!source || !dst || count <= 0)
        return 0;
    if (dst->channels() < source->sourceChannels()) {
        // Never write past the caller's channels: read whole, keep what fits.
        ChannelBuffer wide(count);
        wide.setChannels(source->sourceChannels());
        const int32_t n = readRegionFrames(source, region, position, count, &wide, 0);
        dst->copyFrom(index, wide, 0, n);
        return n;
    }

    int32_t pad = 0;
    int64_t from = position;
    // Example: firstsample 100, length 50, position 100, count 10 gives from 140. Frames 140 ..
    // 149 are read and flipped, so the block starts with the region's last frame, 149.
    if (region.reverse) {
        // Mirror the range inside the region. Output frame j plays file frame
        // from + count - 1 - j, so frames before the file's start fall at the
        // block's end and frames past the file's end at its start.
        from = 2 * int64_t(region.firstsample) + region.length - position - count;
        const int64_t fileLength = source->sourceLength();
        int32_t tail = 0;
        // tail counts frames before frame 0, which fall at the block's end and are cleared; head
        // counts frames at or past the file's end, which fall at its start, are cleared, and move
        // index past them.
        if (from < 0) {
            tail = int32_t(std::min<int64_t>(count, -from));
            from += tail;
        }
        const int32_t remaining = count - tail;
        const int32_t head = int32_t(std::clamp<int64_t>(from + remaining - fileLength, 0, remaining));
        dst->clear(index, head);
        dst->clear(index + count - tail, tail);
        count = remaining - head;
        index += head;
        pad = head + tail;
    }

    if (count > 0) {
        const int32_t channels = source->sourceChannels();
        if (region.pitch == 1.0f) {
            const int32_t n = framesRead(source->sourceRead(int32_t(from), count, dst->data(), index), count);
            if (region.reverse && n / 2 > 0)
                for (int32_t c = 0; c < channels; ++c)
                    reverseFrames(dst->channel(c) + index, n);
            count = n;
        } else {
            const float pitch = region.pitch;
            // Source frames needed, and where the region's pitched time starts:
            // the region's first frame stays fixed, distances from it scale.
            int64_t needed = int64_t(float(count) * pitch + 9.0f);
            // Example: firstsample 100, from 110, pitch 2 gives startF 120, so g is 117 and the
            // phase fraction is 0.
            const float startF = float(int32_t(from - region.firstsample)) * pitch + float(region.firstsample);
            const double f = startF;
            const double whole = std::floor(f);
            const int64_t g = int64_t(whole) - 3; // three frames of history for the 8 taps
            const uint64_t phase = uint64_t((f - whole) * kTwoPow32);
            const uint64_t step = pitchPhaseStep(pitch);
            // Never let the taps run past the buffer, whatever the rounding above.
            const int64_t reach = int64_t((phase + uint64_t(count - 1) * step) >> 32) + 8;
            needed = std::max(needed, reach);

            ChannelBuffer history{int32_t(needed)};
            history.setChannels(channels);
            // For g < 0 the first -g frames lie before the file: the read skips them, lands at
            // offset skip, and they keep the buffer's zeros.
            const int64_t skip = g < 0 ? std::min(-g, needed) : 0;
            const int64_t want = needed - skip;
            int32_t got = 0;
            if (want > 0)
                got = framesRead(source->sourceRead(int32_t(g + skip), int32_t(want), history.data(), int32_t(skip)),
                                 want);
            // The buffer starts zeroed: missing history and frames past the
            // file's end are silence.
            history.clear(int32_t(skip + got), int32_t(want - got));

            // phase holds only the fraction because history starts at frame g, so frame whole is
            // history frame 3, the tap that row 0 selects alone.
            resampleFrames(history, channels, phase, step, count, dst, index, region.reverse);
        }
    }

    if (count > 0 && region.gain != 1.0f)
        dst->scale(index, count, region.gain);
    return pad + count;
}

// The bulge vanishes at e = 0 and e = 1, so the ends stay 0 and 1, and it is largest at e = 0.5.
// It is symmetric in e, so In and Out share it around their straight parts.
double XFade::gainFor(Direction direction, double e) const
{
    if (equalPower > 0.0) {
        const float bulge = float((e - e * e) * equalPower * 0.828427);
        return direction == In ? bulge + e : bulge + (1.0 - e);
    }
    return direction == In ? e : 1.0 - e;
}

namespace {

void scaleFrame(const ChannelBuffer& src, ChannelBuffer& dst, int32_t srcFrame, int32_t dstFrame, double gain)
{
    for (int32_t c = 0; c < src.channels(); ++c)
        dst.channel(c)[dstFrame] = float(double(src.channel(c)[srcFrame]) * gain);
}

// Clamps to 0 .. 1; anything that is not a number becomes 0.
double unitClamp(double t)
{
    return t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0;
}

} // namespace

int32_t XFade::apply(Direction direction, const ChannelBuffer& src, ChannelBuffer& dst, int32_t p, int32_t T,
                     int32_t count, int32_t srcIndex, int32_t dstIndex) const
{
    if (steep != 0.0 || offCenter != 0.0 || leftLength != rightLength)
        return applyShaped(direction, src, dst, p, T, count, srcIndex, dstIndex);
    if (T <= 0)
        return 0;
    // Example: T = 4, p = 1, count 3 gives u = 0.25, 0.5, 0.75; Out then scales the frames by
    // 0.75, 0.5, 0.25.
    const double du = 1.0 / T;
    double u = double(p) / T;
    for (int32_t j = 0; j < count; ++j) {
        scaleFrame(src, dst, srcIndex + j, dstIndex + j, gainFor(direction, unitClamp(u)));
        u += du;
    }
    return count;
}

int32_t XFade::applyShaped(Direction direction, const ChannelBuffer& src, ChannelBuffer& dst, int32_t p,
                           int32_t T, int32_t count, int32_t srcIndex, int32_t dstIndex) const
{
    if (T < 1)
        return 0;
    // Example: steep 0 gives o = 0, so w = 0 and exponent 1, and t = (m + 1) / 2 is a straight
    // line. Steep 9 gives o = 10, w = 1 and exponent 0.1, a sine curve that rises fast near the
    // centre.
    double o = 10.0 * std::log10(steep + 1.0);
    if (!std::isfinite(o))
        o = 0.0; // a steepness of -1 or less has no curve: straight line
    const double w = std::min(o, 1.0);
    const double exponent = 1.0 / std::max(o, 1.0);
    const double k = offCenter >= 0.0 ? rightLength : leftLength;
    // centre uses the -1 .. 1 scale of x. Example: lengths of 50 and T = 100 give centre 0 at
    // offCenter 0, and centre 0.5 at offCenter 0.5 with rightLength 50.
    const double centre = (2.0 * k * offCenter + 2.0 * leftLength) / T - 1.0;
    const double dx = 2.0 / T;
    double x = 2.0 * p / T - 1.0;
    for (int32_t j = 0; j < count; ++j) {
        const double m = x >= centre ? (x - centre) / (1.0 - centre) : (x + 1.0) / (centre + 1.0) - 1.0;
        const double r = std::sin(std::pow(std::fabs(m), exponent) * 1.5707963267948966);
        const double sign = m > 0.0 ? 1.0 : (m < 0.0 ? -1.0 : 0.0);
        const double t = unitClamp((r * sign * w + m * (1.0 - w) + 1.0) * 0.5);
        scaleFrame(src, dst, srcIndex + j, dstIndex + j, gainFor(direction, t));
        x += dx;
    }
    return count;
}
