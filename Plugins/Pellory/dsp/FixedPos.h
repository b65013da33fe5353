#pragma once
#include <cstdint>

namespace Pellory {

// A 32.32 fixed-point frame position or increment: the high 32 bits are the
// whole frames (signed), the low 32 bits the fraction in units of 2^-32
// frame. Positions add and subtract as 64-bit integers, wrapping.
using FixedPos = uint64_t;

constexpr FixedPos kFixedOne = FixedPos(1) << 32;

constexpr int32_t fixedWhole(FixedPos p)
{
    return int32_t(uint32_t(p >> 32));
}

constexpr uint32_t fixedFraction(FixedPos p)
{
    return uint32_t(p);
}

constexpr FixedPos fixedFromParts(int32_t whole, uint32_t fraction)
{
    return (FixedPos(uint32_t(whole)) << 32) | fraction;
}

// Whole part = x truncated, fraction = (x - whole part) * 2^32 truncated;
// for a negative x the two parts add up as signed values.
constexpr FixedPos fixedFromDouble(double x)
{
    const int64_t whole = int64_t(x);
    const int64_t fraction = int64_t((x - double(whole)) * 4294967296.0);
    return FixedPos(whole * int64_t(kFixedOne) + fraction);
}

} // namespace Pellory
