/*
 * Packs a freshly generated platform unique id into a Uid's four 32-bit words.
 */
#include "Doc/Uid.h"

#include "UniqueId.h"

Uid Uid::create()
{
    const zel::platform::UniqueId id = zel::platform::createUniqueId();
    const auto& b = id.data4;
    Uid uid;
    uid.w0 = id.data1;
    uid.w1 = uint32_t(id.data2) | (uint32_t(id.data3) << 16);
    // b[0] lands in the lowest byte, so bytes 01 02 03 04 give 0x04030201.
    uid.w2 = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    uid.w3 = uint32_t(b[4]) | (uint32_t(b[5]) << 8) | (uint32_t(b[6]) << 16) | (uint32_t(b[7]) << 24);
    return uid;
}
