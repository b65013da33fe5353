#pragma once
#include "zelStreamInfo.h"

#include <cmath>
#include <cstdint>

namespace Zel::Q2 {

// The song grid at a block's first frame: quarters per sample and the song
// position from the bar start (negative before the bar). Audio thread.
struct SongClock {
    double quarters = 0.0;
    double fromBar = 0.0;

    // Reads the stream information (none: all 0) at `offset` frames into the
    // block; a given samplesPerQuarter takes its value when it is usable.
    static SongClock at(const qxStreamInfo* info, int32_t offset, float* samplesPerQuarter = nullptr)
    {
        SongClock c;
        if (!info)
            return c;
        c.quarters = info->getQuartersPerSample();
        const double spq = info->getSamplesPerQuarter();
        if (samplesPerQuarter && spq > 1.0 && std::isfinite(spq))
            *samplesPerQuarter = float(spq);
        c.fromBar = info->getPosition() - info->getBarStart() + double(offset) * c.quarters;
        return c;
    }
    double at(int32_t i) const { return fromBar + double(i) * quarters; }
};

// x mod m in [0, m) for any x (song positions before the bar are negative).
template <class T>
T positiveMod(T x, T m)
{
    const T r = std::fmod(x, m);
    return r < T(0) ? r + m : r;
}

} // namespace Zel::Q2
