#pragma once
#include <compare>
#include <cstdint>

// A document's 128-bit unique id, seen as four 32-bit words in memory order:
// w0 the id's first field, w1 the second field in its low half and the third
// in its high half, w2 and w3 the last eight bytes, little-endian.
struct Uid {
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    uint32_t w2 = 0;
    uint32_t w3 = 0;

    // A new random id.
    static Uid create();

    friend bool operator==(const Uid&, const Uid&) = default;
    friend auto operator<=>(const Uid&, const Uid&) = default;
};
