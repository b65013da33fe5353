/*
 * Implements slots, part arrays and their exchange. A slot owns its part and value cache, and an
 * array owns the slots of its owned entries. When the UI thread frees an array the audio thread
 * never adopted, any slot still in use passes to the array in use. Each adopted array gives every
 * part a pointer to its own entry.
 */
#include "Q2PartArray.h"

#include "zelFourCC.h"

namespace Zel::Q2 {

namespace {
constexpr uint32_t kPartEntryId = zel::fourCC("Q2pc");
} // namespace

// PartSlot

PartSlot::~PartSlot()
{
    // Parts are released through their own release, not deleted.
    if (part)
        part->release();
    part = nullptr;
    delete[] valueCache;
}

// Example with publicCount 10: index 3 gives 3, the mute index gives 10, the solo index gives 11
// and index 10 gives -1. Without a cache every index gives -1.
int32_t PartSlot::cacheIndex(uint32_t index) const
{
    if (!valueCache)
        return -1;
    if (index < uint32_t(publicCount))
        return int32_t(index);
    if (index == kPartMuteIndex)
        return publicCount;
    if (index == kPartSoloIndex)
        return publicCount + 1;
    return -1;
}

// PartArray

PartArray::PartArray(int32_t n) : count(n < 1 ? 1 : n), entries(new PartEntry[size_t(count)]) {}

PartArray::~PartArray()
{
    for (int32_t i = 0; i < count; ++i)
        if (entries[i].owned && entries[i].slot)
            delete entries[i].slot;
    delete[] entries;
}

int32_t PartArray::find(const PartSlot* slot) const
{
    for (int32_t i = 0; i < count && entries[i].slot; ++i)
        if (entries[i].slot == slot)
            return i;
    return -1;
}

// PartArrayExchange

void PartArrayExchange::finishChange(PartArray* array, PartArray* taken)
{
    PublishExchange::finishChange(array);
    if (taken)
        freeUnadopted(taken);
}

void PartArrayExchange::publish(PartArray* array)
{
    PartArray* taken = nullptr;
    beginChange(&taken);
    finishChange(array, taken);
}

void PartArrayExchange::freeUnadopted(PartArray* array)
{
    if (PartArray* used = inUse()) {
        for (int32_t i = 0; i < array->count; ++i) {
            PartEntry& entry = array->entries[i];
            if (!entry.owned || !entry.slot)
                continue;
            const int32_t j = used->find(entry.slot);
            if (j >= 0) {
                entry.owned = false;
                used->entries[j].owned = true;
            }
        }
    }
    delete array;
}

PartArray* PartArrayExchange::adopt()
{
    PartArray* next = PublishExchange::adopt();
    if (!next)
        return nullptr;
    for (int32_t i = 0; i < next->count && next->entries[i].slot; ++i) {
        PartEntry& entry = next->entries[i];
        if (entry.slot->part)
            entry.slot->part->setProperty(kPartEntryId, &entry, sizeof(PartEntry));
    }
    return next;
}

} // namespace Zel::Q2
