/*
 * Holds the filter group's passed keys in a fixed array kept in entry order. Every lookup is a
 * linear scan; enter refreshes an existing entry or appends one, remove closes the gap, and
 * advance ages all held times and, on request, the repeat timers.
 */
#include "FilterGroupState.h"

namespace Zel::Q2 {

FilterGroupState::FilterGroupState()
{
    for (double& t : repeatTimers)
        t = kTimerLimit;
}

int32_t FilterGroupState::indexOf(int32_t key) const
{
    for (int32_t i = 0; i < count; ++i)
        if (entries[i].key == key)
            return i;
    return -1;
}

const FilterGroupState::Entry* FilterGroupState::find(int32_t key) const
{
    const int32_t i = indexOf(key);
    return i >= 0 ? &entries[i] : nullptr;
}

void FilterGroupState::enter(int32_t key, int32_t velocity, float level, const NoteRecord* record)
{
    const int32_t i = indexOf(key);
    if (i >= 0) {
        entries[i].heldTime = 0.0f;
        entries[i].velocity = uint8_t(velocity);
        return;
    }
    // With all kCapacity slots taken, the new key is dropped without notice.
    if (count >= kCapacity)
        return;
    Entry& e = entries[count++];
    e.key = uint8_t(key);
    e.velocity = uint8_t(velocity);
    e.heldTime = 0.0f;
    e.level = level;
    e.hasRecord = record != nullptr;
    e.record = record ? *record : NoteRecord{};
}

bool FilterGroupState::remove(int32_t key)
{
    const int32_t i = indexOf(key);
    if (i < 0)
        return false;
    lastRemoved = entries[i];
    // Shifting rather than swapping keeps the remaining entries in entry order.
    for (int32_t k = i + 1; k < count; ++k)
        entries[k - 1] = entries[k];
    --count;
    if (count == 0)
        lastKey = -1;
    return true;
}

void FilterGroupState::clear()
{
    // Only the count and lastKey reset; the entries stay in memory and the repeat timers keep
    // their values.
    count = 0;
    lastKey = -1;
}

void FilterGroupState::advance(float seconds, bool runTimers)
{
    for (int32_t i = 0; i < count; ++i)
        entries[i].heldTime += seconds;
    if (runTimers)
        for (double& t : repeatTimers)
            t += seconds;
}

} // namespace Zel::Q2
