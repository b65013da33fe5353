#pragma once
#include <array>
#include <cstdint>

namespace zel::platform {

// A random (version 4) 128-bit unique id in the field layout of a GUID:
// data1 32 bits, data2 and data3 16 bits, data4 eight bytes.
struct UniqueId {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    bool isNull() const;
    friend bool operator==(const UniqueId&, const UniqueId&) = default;
};

UniqueId createUniqueId();

} // namespace zel::platform
