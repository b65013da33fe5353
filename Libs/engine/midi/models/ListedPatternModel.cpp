/*
 * Serves the one-lane event list and the marked keys from caches. The subclass rebuilds each cache
 * only when its stale flag was set since the last read.
 */
#include "ListedPatternModel.h"

namespace Zel::Q2 {

void ListedPatternModel::freshEvents()
{
    // The flag clears before the rebuild, so a mark set during the rebuild causes another rebuild
    // at the next read.
    if (eventsStale.exchange(false, std::memory_order_relaxed))
        rebuildEvents();
}

void ListedPatternModel::freshSettings()
{
    if (settingsStale.exchange(false, std::memory_order_relaxed))
        rebuildSettings();
}

int32_t ListedPatternModel::getLaneCount()
{
    freshEvents();
    return 1;
}

PatternLaneInfo ListedPatternModel::getLaneInfo(int32_t)
{
    freshEvents();
    return laneInfo;
}

int32_t ListedPatternModel::getEventCount(int32_t)
{
    freshEvents();
    return listedCount;
}

PatternEvent ListedPatternModel::getEvent(int32_t, int32_t index)
{
    freshEvents();
    return index >= 0 && index < listedCount ? events[size_t(index)] : PatternEvent{};
}

PatternEvent ListedPatternModel::getCursorEvent(int32_t)
{
    freshSettings();
    return cursor;
}

PatternKeyList ListedPatternModel::getMarkedKeys()
{
    freshSettings();
    return {int32_t(markedKeys.size()), markedKeys};
}

} // namespace Zel::Q2
