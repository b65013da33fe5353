#pragma once
// The drum sequencer's current pattern as a grid of ten lanes of steps:
// steps switch on and off and carry a level. No undo, randomize or macros.
// Created and owned by the sequencer. Editor thread, except the stale
// flags, which the sequencer's audio thread sets as its lanes advance.

#include "DrumSeqHost.h"
#include "PatternModelInterfaces.h"

#include <atomic>

namespace Zel::Q2 {

class SimpleDrumSeqPatternModel : public AbstractPatternDataModel {
public:
    static constexpr int32_t kLevelKind = 0;
    static constexpr int32_t kOnFlagKind = 1;
    static constexpr float kPlayingCursorValue = 100.0f;

    // The listeners are the pattern-set model's.
    SimpleDrumSeqPatternModel(DrumSeqHost& host, PatternListeners& listeners);
    virtual ~SimpleDrumSeqPatternModel() = default;

    int32_t addListener(PatternListener callback, void* context) override;
    void removeListener(PatternListener callback, void* context) override;
    // Only mark the caches stale; no listener is called.
    void notifyDataChanged() override { markEventsStale(); }
    void notifySettingsChanged() override { markCursorStale(); }
    int32_t getLaneCount() override;
    PatternLaneInfo getLaneInfo(int32_t lane) override;
    int32_t getEventCount(int32_t lane) override;
    int32_t getValueIndex(int32_t) override { return -1; }
    PatternEvent getEvent(int32_t lane, int32_t step) override;
    PatternEvent getCursorEvent(int32_t lane) override;
    PatternKeyList getMarkedKeys() override { return {}; }
    int32_t getCurrentPattern() override { return host.getCurrentPattern(); }
    // Level = trunc(value × 3 − 1); answers 1, or -1 for a step outside the grid.
    int32_t setEventValue(int32_t lane, int32_t step, int32_t kind, float value) override;
    bool setEventFlag(int32_t lane, int32_t step, int32_t kind, bool on) override;
    int32_t setEventLength(int32_t, int32_t, float) override { return -1; }
    int32_t setEventPosition(int32_t, int32_t, float) override { return -1; }
    int32_t setEventPositionAndKey(int32_t, int32_t, float, int32_t, float) override { return -1; }
    int32_t deleteEvent(int32_t, int32_t) override { return -1; }
    int32_t insertEvent(int32_t, float, int32_t) override { return -1; }
    void editState(int32_t) override {}
    void setLoopStart(float) override {}
    void setLoopEnd(float) override {}
    void startPreviewNote(int32_t) override {}
    void stopPreviewNote(int32_t) override {}
    float getPlayPosition() override { return -1.0f; }
    std::vector<float> getLoopRange() override { return {}; }

    // Audio or editor thread.
    void markEventsStale() { eventsStale.store(true, std::memory_order_relaxed); }
    void markCursorStale() { cursorStale.store(true, std::memory_order_relaxed); }

private:
    DrumStep* step(int32_t lane, int32_t index);
    void rebuildEvents();
    void rebuildCursor();

    DrumSeqHost& host;
    PatternListeners& listeners;
    std::atomic<bool> eventsStale{true};
    std::atomic<bool> cursorStale{true};
    int32_t stepCount = DrumLane::kStepCount;
    PatternEvent events[DrumPattern::kLaneCount][DrumLane::kStepCount];
    PatternEvent cursors[DrumPattern::kLaneCount];
    PatternLaneInfo lanes[DrumPattern::kLaneCount];
};

} // namespace Zel::Q2
