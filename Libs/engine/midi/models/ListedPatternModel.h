#pragma once
// The part the phrase and chord pattern models share: listeners and a
// cached list of the current pattern's events, rebuilt at the first read
// after the events go stale, and the marked keys, read again after the
// settings go stale. The stale flags may be set from the sequencer's audio
// thread; everything else runs on the editor's thread.

#include "PatternModelInterfaces.h"

#include <atomic>
#include <vector>

namespace Zel::Q2 {

class ListedPatternModel : public AbstractPatternDataModel {
public:
    int32_t addListener(PatternListener callback, void* context) override { return listeners.add(callback, context); }
    void removeListener(PatternListener callback, void* context) override { listeners.remove(callback, context); }
    int32_t getLaneCount() override;
    PatternLaneInfo getLaneInfo(int32_t lane) override;
    int32_t getEventCount(int32_t lane) override;
    PatternEvent getEvent(int32_t lane, int32_t index) override;
    // The unfilled cursor record.
    PatternEvent getCursorEvent(int32_t lane) override;
    PatternKeyList getMarkedKeys() override;

    void markEventsStale() { eventsStale.store(true, std::memory_order_relaxed); }
    void markSettingsStale() { settingsStale.store(true, std::memory_order_relaxed); }

protected:
    ListedPatternModel(int32_t capacity, int32_t listedAtStart) : events(size_t(capacity)), listedCount(listedAtStart) {}
    ~ListedPatternModel() = default;

    // Fill events, listedCount and laneInfo from the current pattern.
    virtual void rebuildEvents() = 0;
    // Fill markedKeys.
    virtual void rebuildSettings() = 0;

    PatternListeners listeners;
    std::vector<PatternEvent> events;
    int32_t listedCount;
    PatternLaneInfo laneInfo;
    std::vector<int32_t> markedKeys;

private:
    void freshEvents();
    void freshSettings();

    std::atomic<bool> eventsStale{true};
    std::atomic<bool> settingsStale{true};
    PatternEvent cursor;
};

} // namespace Zel::Q2
