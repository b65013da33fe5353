/*
 * Keeps up to 64 recent triggers in a ring, oldest at head, and classifies each new trigger
 * against the entries with the same event key. advance ages the entries once per block and drops
 * expired ones from the front.
 */
#include "DoubleTriggerGuard.h"

namespace Zel::Q2 {

int32_t DoubleTriggerGuard::check(float time, int32_t eventKey, int32_t value, float* nearest)
{
    if (nearest)
        *nearest = 100.0f;
    for (int32_t i = 0; i < count; ++i) {
        Entry& e = entries[(head + i) % kEntries];
        if (e.eventKey != eventKey)
            continue;
        // This is the gap between the two triggers. An entry made at 0.03 starts with age −0.03, a
        // 0.1 block ages it to 0.07, and a hit at 0.01 then gives 0.08.
        const float since = time + e.age;
        if (nearest && since < *nearest)
            *nearest = since;
        if (since < window) {
            e.age = 0.0f;
            if (e.value == value)
                return SameValue;
            e.value = value;
            return DifferentValue;
        }
    }
    // Full: the oldest slot takes the new entry.
    if (count == kEntries)
        head = (head + 1) % kEntries;
    else
        ++count;
    entries[(head + count - 1) % kEntries] = Entry{eventKey, value, -time};
    return NewTrigger;
}

void DoubleTriggerGuard::advance(float elapsed)
{
    for (int32_t i = 0; i < count; ++i)
        entries[(head + i) % kEntries].age += elapsed;
    while (count > 0 && entries[head].age >= window) {
        head = (head + 1) % kEntries;
        --count;
    }
}

} // namespace Zel::Q2
