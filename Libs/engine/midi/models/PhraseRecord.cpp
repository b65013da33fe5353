/*
 * Parses the phrase wire form in two passes. The first checks the count, the sizes and every float
 * field; the second copies, so a rejected input leaves the record as it was.
 */
#include "PhraseRecord.h"

#include "zelByteOrder.h"

#include <bit>
#include <cmath>

namespace Zel::Q2 {

namespace {

float loadFloat(const uint8_t* p) { return std::bit_cast<float>(zel::loadLE32(p)); }

} // namespace

bool PhraseRecord::readWireForm(const uint8_t* data, int32_t size)
{
    if (!data || size < kHeaderSize)
        return false;
    // Count first, then loop end and loop start. Each note takes 32 bytes after the 12-byte
    // header, so 3 notes need 12 + 96 = 108 bytes.
    const int32_t n = int32_t(zel::loadLE32(data));
    if (n < 0 || n > kMaxNotes || size < kHeaderSize + 32 * n)
        return false;
    const float end = loadFloat(data + 4);
    const float begin = loadFloat(data + 8);
    if (!std::isfinite(end) || !std::isfinite(begin))
        return false;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* e = data + kHeaderSize + 32 * i;
        // The six float fields of a note; the key at 8 and the flags at 28 are integers and take
        // any value.
        for (int32_t f : {0, 4, 12, 16, 20, 24})
            if (!std::isfinite(loadFloat(e + f)))
                return false;
    }
    count = n;
    loopEnd = end;
    loopStart = begin;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* e = data + kHeaderSize + 32 * i;
        PhraseNote& note = notes[i];
        note.start = loadFloat(e);
        note.length = loadFloat(e + 4);
        note.key = int32_t(zel::loadLE32(e + 8));
        note.velocity = loadFloat(e + 12);
        note.param1 = loadFloat(e + 16);
        note.param2 = loadFloat(e + 20);
        note.param3 = loadFloat(e + 24);
        note.flags = zel::loadLE32(e + 28);
    }
    return true;
}

} // namespace Zel::Q2
