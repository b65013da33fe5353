/*
 * A windowed-sinc table is built once during static initialisation. Each added step reads 16 taps
 * spaced kPhases entries apart, interpolated linearly between neighbouring entries by the
 * sub-phase fraction. Tap j goes into the ring slot that read() reaches j samples later. addStep
 * limits x, then picks a unit step, a scaled step, or no addition.
 */
#include "zelBlepBuffer.h"

#include <array>
#include <cmath>

namespace Zel::Q2 {

namespace {

using Table = std::array<float, BlepBuffer::kTableSize>;

// A Blackman-windowed sinc over 1024 entries of 1/64 sample, centred between
// entries 511 and 512. The zero spacing (1.0737 samples) sets the phases'
// tap sum against the peak; the gain sets the peak.
Table makeTable()
{
    constexpr int32_t n = BlepBuffer::kTaps * BlepBuffer::kPhases;
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kZeroSpacing = 1.0736770563;
    constexpr double kPeak = 0.908135;
    double raw[n];
    for (int32_t i = 0; i < n; ++i) {
        // These are the Blackman window coefficients spread over n - 1, so the window is 0 at both
        // ends.
        const double a = 2.0 * kPi * double(i) / double(n - 1);
        const double window = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
        // The centre is 511.5, so t is never zero and sin(t)/t never divides by zero.
        const double t = kPi * (double(i) - 511.5) / (64.0 * kZeroSpacing);
        raw[i] = std::sin(t) / t * window;
    }
    // The gain scales entry 512 to exactly kPeak.
    const double gain = kPeak / raw[512];
    Table table{};
    // Entries 0 and n - 1 are skipped, so both ends stay exactly 0.
    for (int32_t i = 1; i < n - 1; ++i)
        table[size_t(i)] = float(raw[i] * gain);
    return table; // entries 0, 1023 and the guards stay 0
}

const Table kTable = makeTable();

} // namespace

const float* BlepBuffer::table() { return kTable.data(); }

void BlepBuffer::addScaledStep(float x, float h)
{
    // x = 0.5 gives position 32, d = 32 and f = 0, so the taps read entries 32, 96 and so on. x =
    // 1 gives d = 64, so the last tap reads entry 1024 and t[1] reads 1025; that is why the two
    // guard entries exist.
    const float position = float(kPhases) * x;
    const int32_t d = int32_t(position);
    const float f = position - float(d);
    const float* t = kTable.data() + d;
    // The mask wraps the slot because kTaps is a power of two. Slot _readPos is the next one read.
    for (int32_t j = 0; j < kTaps; ++j, t += kPhases)
        _acc[(_readPos + j) & (kTaps - 1)] += (t[0] + f * (t[1] - t[0])) * h;
}

void BlepBuffer::addUnitStep(float x)
{
    const float position = float(kPhases) * x;
    const int32_t d = int32_t(position);
    const float f = position - float(d);
    const float* t = kTable.data() + d;
    for (int32_t j = 0; j < kTaps; ++j, t += kPhases)
        _acc[(_readPos + j) & (kTaps - 1)] += t[0] + f * (t[1] - t[0]);
}

void BlepBuffer::addStep(float x, float h)
{
    // A NaN fails the first comparison and becomes 0.
    x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; // not-a-number lands on 0
    if (h == 1.0f)
        addUnitStep(x);
    else if (std::fabs(h) > 0.001f)
        addScaledStep(x, h);
}

void BlepBuffer::clear()
{
    // The read position is reset too, so the next read starts at slot 0.
    _readPos = 0;
    for (float& v : _acc)
        v = 0.0f;
}

} // namespace Zel::Q2
