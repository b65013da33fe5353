#pragma once
// Fields of the engine's event records as the instruments read them: the
// float fields of note, step and bend records, never trusted to be finite.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Zel::Q2 {

inline float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The float at a byte offset of a record; NaN and infinities give the fallback.
inline float recordFloat(const uint8_t* bytes, int32_t at, float fallback = 0.0f)
{
    float v;
    std::memcpy(&v, bytes + at, 4);
    return finiteOr(v, fallback);
}

// A bend record's semitones: the bend (at 4) times the up range (byte 1) or,
// bending down, the down range (byte 2), plus the offset (at 8).
inline float bendSemitones(const uint8_t* bytes)
{
    const float bend = recordFloat(bytes, 4);
    return bend * float(bend > 0.0f ? bytes[1] : bytes[2]) + recordFloat(bytes, 8);
}

} // namespace Zel::Q2
