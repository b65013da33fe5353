#pragma once
#include "qxDSP.h"

#include <cmath>
#include <cstdint>

namespace Zel::Q2::TempoSync {

// The synced rate's note list ("8/4" ... "16"): index of a normalized value.
inline int32_t noteIndex(float x)
{
    const int32_t i = int32_t(15.0f * x + 0.5f);
    return i < 0 ? 0 : (i > 15 ? 15 : i);
}

// LFO cycles per quarter note of each entry.
inline float cyclesPerQuarter(int32_t index)
{
    static constexpr float kCycles[16] = {0.125f, 1.0f / 6.0f, 0.2f,  0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f,
                                          0.75f,  1.0f,        4.0f / 3.0f, 1.5f, 2.0f, 8.0f / 3.0f, 3.0f, 4.0f};
    return kCycles[index < 0 ? 0 : (index > 15 ? 15 : index)];
}

// increment = quarters per sample x cycles per quarter x scale (2 for
// bipolar and period-two phases). A result that is not finite is refused
// and `increment` keeps its value.
inline bool syncedIncrement(double quartersPerSample, float cycles, float scale, float& increment)
{
    const float v = float(quartersPerSample * double(cycles) * double(scale));
    if (!std::isfinite(v))
        return false;
    increment = v;
    return true;
}

// Transport lock: the block increment that pulls a bipolar phase towards
// the bar grid with a quarter-second time constant. c2 is the doubled
// cycles per quarter, k the module's constant, tickFrames the LFO's tick.
inline float lockedIncrement(double position, double barStart, float c2, float k, float phase, float increment,
                             int32_t tickFrames, float inverseSampleRate)
{
    float t = float(std::fmod(std::fabs(position - barStart) * double(c2) + double(k), 2.0)) - 1.0f;
    if (!std::isfinite(t))
        return increment;
    if (phase >= 0.0f && t < phase - 1.0f)
        t += 2.0f;
    else if (phase < 0.0f && t > phase + 1.0f)
        t -= 2.0f;
    return increment + (t - phase) * 4.0f * float(tickFrames) * inverseSampleRate;
}

// The rate row of a synced module, one copy per instance: the free row and
// the same row showing the note list. Nothing is rewritten after init, so
// every thread may read either record.
class RateRecords {
public:
    void init(const qxParameterDescriptor& row, const qxParameterType* noteList)
    {
        free = row;
        synced = row;
        synced.type = noteList;
    }
    const qxParameterDescriptor* record(bool sync) const { return sync ? &synced : &free; }

private:
    qxParameterDescriptor free{};
    qxParameterDescriptor synced{};
};

} // namespace Zel::Q2::TempoSync
