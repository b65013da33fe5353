/*
 * Presents the host's current drum pattern as cached lanes of fixed-length step events.
 * rebuildEvents fills the lane infos, the events and stepCount, and rebuildCursor fills one cursor
 * per lane. Each getter first rebuilds its cache when the matching stale flag is set. Edits write
 * straight into the host's steps through step(), then publish the current pattern and notify the
 * host. The caches refresh only after something marks them stale. Listeners live in the shared
 * list passed at construction.
 */
#include "SimpleDrumSeqPatternModel.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

bool validLane(int32_t lane) { return lane >= 0 && lane < DrumPattern::kLaneCount; }

PatternValueList oneValue(float v)
{
    PatternValueList values;
    values.count = 1;
    values.value[0] = v;
    return values;
}

} // namespace

SimpleDrumSeqPatternModel::SimpleDrumSeqPatternModel(DrumSeqHost& host, PatternListeners& listeners)
    : host(host), listeners(listeners)
{
}

int32_t SimpleDrumSeqPatternModel::addListener(PatternListener callback, void* context)
{
    return listeners.add(callback, context);
}

void SimpleDrumSeqPatternModel::removeListener(PatternListener callback, void* context)
{
    listeners.remove(callback, context);
}

// Bounds are the full step capacity, not the cached stepCount. Null means there is no valid
// current pattern, lane or index.
DrumStep* SimpleDrumSeqPatternModel::step(int32_t lane, int32_t index)
{
    const int32_t p = host.getCurrentPattern();
    if (p < 0 || p >= DrumSeqHost::kPatternCount || !validLane(lane) || index < 0 || index >= DrumLane::kStepCount)
        return nullptr;
    return &host.pattern(p).lanes[lane].steps[index];
}

void SimpleDrumSeqPatternModel::rebuildEvents()
{
    // The flag is cleared before reading, so a mark the audio thread sets during the rebuild stays
    // set and forces another rebuild. With no valid pattern, the flag is still cleared and the
    // caches keep their old contents.
    eventsStale.store(false, std::memory_order_relaxed);
    const int32_t p = host.getCurrentPattern();
    if (p < 0 || p >= DrumSeqHost::kPatternCount)
        return;
    const float length = host.getStepLength();
    // The clamp keeps the event loop inside the events array whatever step count the host reports.
    stepCount = std::clamp(host.getStepCount(), 0, int32_t(DrumLane::kStepCount));
    const DrumPattern& pattern = host.pattern(p);
    for (int32_t i = 0; i < DrumPattern::kLaneCount; ++i) {
        lanes[i].gridA = 1.0f;
        lanes[i].gridB = length;
        lanes[i].active = pattern.lanes[i].hasSteps != 0 ? 1 : 0;
        for (int32_t j = 0; j < stepCount; ++j) {
            const DrumStep& s = pattern.lanes[i].steps[j];
            // Step j starts at j × length and lasts one step. Its value is (level + 1) / 3, so
            // levels -1..2 map to 0, 1/3, 2/3 and 1. For example, step 3 with length 0.25 starts
            // at 0.75.
            events[i][j] = {float(j) * length, length, s.flags & DrumStep::kOn, oneValue(float(s.level + 1) / 3.0f)};
        }
    }
}

void SimpleDrumSeqPatternModel::rebuildCursor()
{
    cursorStale.store(false, std::memory_order_relaxed);
    const int32_t p = host.getCurrentPattern();
    // When stopped, or with no valid pattern, every lane's cursor sits at -1, off, with value 0.
    const bool playing = host.isPlaying() && p >= 0 && p < DrumSeqHost::kPatternCount;
    const float length = host.getStepLength();
    for (int32_t i = 0; i < DrumPattern::kLaneCount; ++i) {
        if (!playing) {
            cursors[i] = {-1.0f, 0.0f, 0, oneValue(0.0f)};
            continue;
        }
        // The host's lane step is clamped so the steps array is never indexed outside its range.
        const int32_t k = std::clamp(host.getLaneStep(i), 0, DrumLane::kStepCount - 1);
        const float position = float(k) * length;
        const int32_t on = host.pattern(p).lanes[i].steps[k].flags & DrumStep::kOn;
        // The value kPlayingCursorValue marks a running cursor, as opposed to the 0 of a stopped
        // one.
        cursors[i] = {position > 0.0f ? position : 0.0f, length, on, oneValue(kPlayingCursorValue)};
    }
}

int32_t SimpleDrumSeqPatternModel::getLaneCount()
{
    if (eventsStale.load(std::memory_order_relaxed))
        rebuildEvents();
    return DrumPattern::kLaneCount;
}

PatternLaneInfo SimpleDrumSeqPatternModel::getLaneInfo(int32_t lane)
{
    if (eventsStale.load(std::memory_order_relaxed))
        rebuildEvents();
    return validLane(lane) ? lanes[lane] : PatternLaneInfo{};
}

// The lane argument is ignored because every lane has the same stepCount events.
int32_t SimpleDrumSeqPatternModel::getEventCount(int32_t)
{
    if (eventsStale.load(std::memory_order_relaxed))
        rebuildEvents();
    return stepCount;
}

PatternEvent SimpleDrumSeqPatternModel::getEvent(int32_t lane, int32_t index)
{
    if (eventsStale.load(std::memory_order_relaxed))
        rebuildEvents();
    if (!validLane(lane) || index < 0 || index >= DrumLane::kStepCount)
        return {};
    return events[lane][index];
}

PatternEvent SimpleDrumSeqPatternModel::getCursorEvent(int32_t lane)
{
    if (cursorStale.load(std::memory_order_relaxed))
        rebuildCursor();
    return validLane(lane) ? cursors[lane] : PatternEvent{};
}

int32_t SimpleDrumSeqPatternModel::setEventValue(int32_t lane, int32_t index, int32_t kind, float value)
{
    DrumStep* s = step(lane, index);
    if (!s)
        return -1;
    // Other kinds and non-finite values change nothing but still answer 1.
    if (kind != kLevelKind || !std::isfinite(value))
        return 1;
    // The clamp keeps the result in -1..2, and the cast truncates toward zero. Value 1 gives 2,
    // value 0 gives -1, and value 0.2 gives -0.4, which truncates to 0.
    s->level = int32_t(std::clamp(value * 3.0f - 1.0f, -1.0f, 2.0f));
    host.publishPattern(host.getCurrentPattern());
    host.notifyPatternChanged();
    return 1;
}

bool SimpleDrumSeqPatternModel::setEventFlag(int32_t lane, int32_t index, int32_t kind, bool on)
{
    DrumStep* s = step(lane, index);
    if (!s)
        return false;
    if (kind != kOnFlagKind)
        return true;
    // Only the kOn bit changes; all other flag bits are kept.
    s->flags = on ? s->flags | DrumStep::kOn : s->flags & ~DrumStep::kOn;
    // Lane activity is updated for lane through lane + 1 before the pattern is published.
    host.updateLaneActivity(lane, lane + 1);
    host.publishPattern(host.getCurrentPattern());
    host.notifyPatternChanged();
    // A resync is only asked for while playing.
    if (host.isPlaying())
        host.resyncPlayPosition();
    return true;
}

} // namespace Zel::Q2
