/*
 * Decodes a groove template blob in place into the layout described in GrooveTemplate.h, reading
 * the header fields of either byte order before any of them is overwritten.
 */
#include "GrooveTemplate.h"

#include "zelByteOrder.h"

#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kTimeScale = 1.0416667e-6f; // 1 / 960000
constexpr float kVelocityScale = 0.007874016f; // 1 / 127

float timeAt(const uint8_t* p, bool bigEndian)
{
    const uint32_t raw = bigEndian ? zel::loadBE32(p) : zel::loadLE32(p);
    // The raw value is read as signed, and 960000 becomes 1.0.
    return float(int32_t(raw)) * kTimeScale;
}

void storeFloat(uint8_t* p, float v) { std::memcpy(p, &v, sizeof v); }

} // namespace

bool GrooveTemplate::decode(uint8_t* blob, size_t size)
{
    if (!blob || size < kHeaderSize)
        return false;
    // Byte 68 chooses the layout, which decides where the count and length are read; the first
    // record sits at 86 plus byte 72.
    const bool bigEndian = blob[68] != 0;
    const int32_t count = bigEndian ? blob[68] : blob[61];
    const size_t first = kHeaderSize + blob[72];
    if (count > 0 && first + size_t(count) * kRecordSize > size)
        return false;
    // All header reads finish here, because from entry 3 onward the entries overwrite bytes 60 and
    // up.
    const float length = bigEndian ? timeAt(blob + 57, true) : timeAt(blob + 53, false);

    blob[0] = blob[39];
    blob[1] = blob[40];
    storeFloat(blob + 4, length);
    std::memcpy(blob + 8, &count, sizeof count);
    // Entries are 16 bytes and records 43, so entry i never reaches a
    // record byte still to be read.
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* record = blob + first + size_t(i) * kRecordSize;
        // Big-endian records place each time 4 bytes later and the velocity at byte 33 instead of
        // 32.
        const size_t at = bigEndian ? 4 : 0;
        const float start = timeAt(record + at, bigEndian);
        const float end = timeAt(record + 8 + at, bigEndian);
        const float target = timeAt(record + 16 + at, bigEndian);
        const float velocity = float(record[bigEndian ? 33 : 32]) * kVelocityScale;
        uint8_t* entry = blob + 12 + size_t(i) * 16;
        storeFloat(entry, start);
        storeFloat(entry + 4, target);
        storeFloat(entry + 8, end);
        storeFloat(entry + 12, velocity);
    }
    return true;
}

} // namespace Zel::Q2
