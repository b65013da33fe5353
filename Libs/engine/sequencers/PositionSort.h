#pragma once
#include <cstdint>
#include <utility>

namespace Zel::Q2 {

// Sorts records by their position field, keeping the order of equal
// positions, in place and without allocating (insertion sort: the step
// lists hold at most a few hundred records, mostly in order already).
template <class T>
void sortByPosition(T* items, int32_t count)
{
    for (int32_t i = 1; i < count; ++i) {
        T item = items[i];
        int32_t j = i;
        for (; j > 0 && item.position < items[j - 1].position; --j)
            items[j] = items[j - 1];
        items[j] = std::move(item);
    }
}

} // namespace Zel::Q2
