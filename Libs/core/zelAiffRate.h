#pragma once
#include <cmath>
#include <cstdint>

#include "zelByteOrder.h"

namespace zel {

// The sample rate of an AIFF "COMM" chunk: an 80-bit IEEE 754 extended
// number, a 16-bit exponent (bias 16383) and a 64-bit mantissa, big-endian.

// Reads the rate from its 10 bytes using the top 24 bits of the mantissa.
// A value that is not a plausible rate (not finite, negative, above 10 MHz)
// reads as 0.
inline double aiffRateFromExtended(const uint8_t* p)
{
    int exponent = loadBE16(p);
    uint32_t mantissa = uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
    double rate = std::ldexp(double(mantissa), exponent - 16406);
    return std::isfinite(rate) && rate >= 0.0 && rate <= 1.0e7 ? rate : 0.0;
}

// Writes a positive whole rate into 10 bytes; 0 and below write zeros.
inline void aiffRateToExtended(double rate, uint8_t* p)
{
    int exponent = rate >= 1.0 ? int(std::floor(std::log2(rate))) : 0;
    uint64_t mantissa = rate >= 1.0 ? uint64_t(rate * std::ldexp(1.0, 63 - exponent)) : 0;
    storeBE16(p, rate >= 1.0 ? uint16_t(16383 + exponent) : 0);
    storeBE64(p + 2, mantissa);
}

} // namespace zel
