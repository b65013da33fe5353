#pragma once
#include "Q2Patch.h"

#include <cstdint>

namespace Zel::Q2::DirectChildren {

// The direct children of a part's entry in the parts array (not their own
// children), in list order. Audio thread safe: no allocation.
inline int32_t count(const PartEntry* own)
{
    if (!own)
        return 0;
    int32_t n = 0;
    for (int32_t k = 1; k <= own->childCount && own[k].slot; k += own[k].childCount + 1)
        ++n;
    return n;
}

// Delivers the record to direct child `index` unless it is missing, takes no
// MIDI or is muted. True when delivered.
inline bool sendTo(const PartEntry* own, int32_t index, const uint8_t* bytes)
{
    if (!own || index < 0)
        return false;
    int32_t i = 0;
    for (int32_t k = 1; k <= own->childCount && own[k].slot; k += own[k].childCount + 1, ++i) {
        if (i != index)
            continue;
        PartSlot* slot = own[k].slot;
        if (!slot->part || !slot->receivesMidi || slot->muted.load(std::memory_order_relaxed))
            return false;
        slot->part->midiEvent(bytes, 0, 0);
        return true;
    }
    return false;
}

} // namespace Zel::Q2::DirectChildren
