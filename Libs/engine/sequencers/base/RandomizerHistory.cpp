/*
 * Keeps a ring of randomizer results plus a separate base copy taken by the first push after
 * construction or restart. Each push writes at writeIndex, makes that slot current and clears the
 * forward steps. back and forward move current around the ring and copy its slot out. They then
 * put writeIndex just after current, so the next push overwrites the results that lay ahead.
 */
#include "RandomizerHistory.h"

#include <algorithm>
#include <cstring>

namespace Zel::Q2 {

RandomizerHistory::RandomizerHistory(int32_t capacity, int32_t snapshotSize)
    : capacity(capacity > 0 ? capacity : 1), snapshotSize(snapshotSize > 0 ? snapshotSize : 0),
      slots(new std::unique_ptr<uint8_t[]>[size_t(this->capacity)]), base(new uint8_t[size_t(this->snapshotSize)]())
{
}

void RandomizerHistory::push(const uint8_t* state)
{
    if (!state)
        return;
    if (!baseSet) {
        current = writeIndex = 0;
        // Starts at -1 so the first push, which also becomes the base, leaves no step back.
        backSteps = -1;
        forwardSteps = 0;
        std::memcpy(base.get(), state, size_t(snapshotSize));
        baseSet = true;
    }
    auto& slot = slots[size_t(writeIndex)];
    if (!slot)
        slot.reset(new uint8_t[size_t(snapshotSize)]());
    std::memcpy(slot.get(), state, size_t(snapshotSize));
    current = writeIndex;
    writeIndex = (writeIndex + 1) % capacity;
    // Saturates at capacity: older results are overwritten in the ring.
    backSteps = std::min(backSteps + 1, capacity);
    forwardSteps = 0;
}

void RandomizerHistory::restart()
{
    baseSet = false;
    backSteps = forwardSteps = 0;
}

bool RandomizerHistory::step(int32_t direction, uint8_t* destination)
{
    if (!baseSet)
        return false;
    // Wraps both ways: capacity 4, current 0 and direction -1 give 3.
    current = ((current + direction) % capacity + capacity) % capacity;
    const auto& slot = slots[size_t(current)];
    if (!slot)
        return false;
    if (destination)
        std::memcpy(destination, slot.get(), size_t(snapshotSize));
    backSteps = std::clamp(backSteps + direction, 0, capacity);
    forwardSteps = std::clamp(forwardSteps - direction, 0, capacity);
    // The next push lands after the slot stepped to.
    writeIndex = (current + 1) % capacity;
    return true;
}

bool RandomizerHistory::back(uint8_t* destination) { return step(-1, destination); }

bool RandomizerHistory::forward(uint8_t* destination) { return step(1, destination); }

} // namespace Zel::Q2
