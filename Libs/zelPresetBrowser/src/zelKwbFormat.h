#pragma once
// Settings-file layout: 56-byte big-endian chunk headers, back to back.
#include <cstdint>

namespace zelKwb {
constexpr int32_t kHeaderSize = 56;
constexpr int32_t kVersion = 1;
constexpr uint32_t kVendor = 0x51786D6F;    // 'Qxmo'
constexpr uint32_t kValuesTag = 0x656C636B; // 'elck'
constexpr uint32_t kValuesMarker = 0x01010101;
constexpr int32_t kValueEntrySize = 12;
} // namespace zelKwb
