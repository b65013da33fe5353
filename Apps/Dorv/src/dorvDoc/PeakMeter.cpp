/*
 * Updates per-channel peak meters from blocks of float samples, with no locks or allocation.
 * updateMeters reads the hold and falloff settings once per call. Meters that have a channel run
 * each sample's magnitude through step, and the rest decay as silence. After each block, a level
 * below kSilence or NaN is cleared, and an infinite one sets peak, held peak and level to 1.
 */
#include "dorvDoc/PeakMeter.h"

#include <atomic>
#include <cmath>

#include "File/FileContext.h"

namespace {

constexpr double kSilence = 1e-10;

} // namespace

PeakMeter::Settings PeakMeter::librarySettings()
{
    // The settings may be changed by another thread; read each value whole.
    LibrarySettings& settings = *FileContext::instance().settings;
    // Relaxed atomic loads, so each value is read whole, but the pair may mix an older and a newer
    // setting.
    return {std::atomic_ref<int32_t>(settings.meterHoldFrames).load(std::memory_order_relaxed),
            std::atomic_ref<double>(settings.meterFalloffFactor).load(std::memory_order_relaxed)};
}

void PeakMeter::process(const float* samples, int32_t count, const Settings& s)
{
    int32_t i = 0;
    // Four samples a step, then the rest: the same rule sample by sample.
    for (; i + 4 <= count; i += 4) {
        step(std::fabs(double(samples[i])), s);
        step(std::fabs(double(samples[i + 1])), s);
        step(std::fabs(double(samples[i + 2])), s);
        step(std::fabs(double(samples[i + 3])), s);
    }
    for (; i < count; ++i)
        step(std::fabs(double(samples[i])), s);
    if (!(level >= kSilence))
        level = 0.0;
    else if (std::isinf(level))
        peak = heldPeak = level = 1.0;
}

void PeakMeter::decay(int32_t count, const Settings& s)
{
    // One multiply by factor^count equals count per-frame decays: factor 0.5 and count 3 give
    // level × 0.125.
    level *= integerPower(s.decayFactor, count);
    hold -= count;
    if (hold < 1) {
        heldPeak = level;
        hold = s.holdFrames;
    }
    if (level < kSilence)
        level = 0.0;
}

double integerPower(double x, int32_t n)
{
    // Widened to 64 bits so that negating INT32_MIN cannot overflow.
    int64_t e = n;
    const bool negative = e < 0;
    if (negative)
        e = -e;
    double result = 1.0;
    double base = x;
    while (e > 0) {
        if (e & 1)
            result *= base;
        base *= base;
        e >>= 1;
    }
    return negative ? 1.0 / result : result;
}

ErrorCode updateMeters(std::vector<PeakMeter>& meters, int32_t channels, const float* const* data, int32_t first,
                       int32_t count)
{
    const PeakMeter::Settings s = PeakMeter::librarySettings();
    const int32_t n = std::min(int32_t(meters.size()), channels);
    for (int32_t c = 0; c < n; ++c)
        meters[size_t(c)].process(data[c] + first, count, s);
    // max covers a negative channel count; n is then negative and every meter decays.
    for (size_t c = size_t(std::max(n, 0)); c < meters.size(); ++c)
        meters[c].decay(count, s);
    return 0;
}
