/*
 * Stores callback and context pairs in a list: add appends, remove erases only the first exact
 * match, and call walks a snapshot, invoking each non-null callback.
 */
#include "PatternListeners.h"

#include <vector>

namespace Zel::Q2 {

int32_t PatternListeners::add(PatternListener callback, void* context)
{
    entries.push_back({callback, context});
    return count();
}

void PatternListeners::remove(PatternListener callback, void* context)
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->callback == callback && it->context == context) {
            entries.erase(it);
            return;
        }
    }
}

void PatternListeners::call(uint8_t flag) const
{
    // A vector copy, so a listener erasing list entries mid-call cannot invalidate this loop.
    const std::vector<Entry> now(entries.begin(), entries.end());
    for (const Entry& e : now)
        if (e.callback)
            e.callback(e.context, flag);
}

} // namespace Zel::Q2
