#pragma once
#include "q2Sample.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Zel::Q2 {

// Reads interleaved sample values in a sample's data format: 32 = float,
// 24 = packed three-byte integers in host order, anything else 16-bit.
struct SampleData {
    const void* data;
    int bits;

    static int bytesPer(int bits) { return bits == 32 ? 4 : bits == 24 ? 3 : 2; }

    // Integer data as its integer value (24-bit in 16-bit units), float as is.
    float raw(size_t i) const
    {
        if (bits == 32) {
            float v;
            std::memcpy(&v, static_cast<const uint8_t*>(data) + 4 * i, 4);
            return v;
        }
        if (bits == 24)
            return float(packed24(i)) * (1.0f / 256.0f);
        int16_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(data) + 2 * i, 2);
        return float(v);
    }

    // Full scale 1: float as is, integers scaled by their full scale.
    float unit(size_t i) const
    {
        if (bits == 32)
            return raw(i);
        if (bits == 24)
            return float(packed24(i)) * (1.0f / 8388608.0f);
        return raw(i) * (1.0f / 32768.0f);
    }

    // Integer data in 16-bit units (24-bit shifted down).
    int32_t int16Units(size_t i) const
    {
        if (bits == 24)
            return packed24(i) >> 8;
        int16_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(data) + 2 * i, 2);
        return v;
    }

    int32_t packed24(size_t i) const
    {
        const uint8_t* p = static_cast<const uint8_t*>(data) + 3 * i;
        uint8_t b[3];
        std::memcpy(b, p, 3);
        uint32_t v = 0;
        if constexpr (std::endian::native == std::endian::little)
            v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
        else
            v = uint32_t(b[2]) | uint32_t(b[1]) << 8 | uint32_t(b[0]) << 16;
        return int32_t(v << 8) >> 8;
    }
};

inline SampleData sampleData(const Sample& s) { return {s.data, s.dataFormat}; }

// Frames the sample's data really holds (its frame count at most).
inline int32_t storedFrames(const Sample& s)
{
    if (!s.data || s.channels <= 0 || s.frames <= 0 || s.size <= 0)
        return 0;
    const int64_t frameBytes = int64_t(s.channels) * SampleData::bytesPer(s.dataFormat);
    return int32_t(std::min<int64_t>(s.frames, int64_t(s.size) / frameBytes));
}

} // namespace Zel::Q2
