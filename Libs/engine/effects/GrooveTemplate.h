#pragma once
#include <cstddef>
#include <cstdint>

namespace Zel::Q2 {

// A groove template blob as the master-groove part receives it, decoded in
// place. After decoding: two header bytes, the template length (float, at
// byte 4), the entry count (int32, at byte 8) and 16-byte entries from byte
// 12: start, target, end, velocity (floats, native byte order). Times are
// in 1/960000 units of the raw integers, velocities over 127.
struct GrooveTemplate {
    static constexpr size_t kHeaderSize = 86;
    static constexpr size_t kRecordSize = 43;

    // Byte 68 picks the layout (non-zero big-endian). A blob shorter than
    // its header and records is refused (false) and left as it was.
    static bool decode(uint8_t* blob, size_t size);
};

} // namespace Zel::Q2
