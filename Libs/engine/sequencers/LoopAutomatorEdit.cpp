/*
 * Handles editor-thread changes to the lane set: applyEditCommand decodes a numbered command, with
 * lane index a counted from viewLane, and either edits points through pointCommand or works on the
 * rectangle selection. Each edit sits between recordBefore, which pushes the pre-edit set to
 * history once, and recordAfter, which publishes the set and pushes it tagged with gestureCounter.
 * Content changes then go through updateLaneContent, which turns lanes gaining or losing their
 * points into Resync or Stop requests for the audio side. Drags and moves keep base copies:
 * dragSnapshot and savedSelection for commands 12, 21 and 20, and moveScratch for commands 45 and
 * 46.
 */
#include "LoopAutomator.h"

#include "zelFourCC.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace LA = LoopAutomatorParameters;
namespace AL = AutomatorLanes;
using zel::fourCC;

namespace {

// A flags word of 0 clears both kSet and kMark, so a step given this point holds nothing.
constexpr AutomationPoint kEmptyPoint = {0, 0.0f};

// NaN becomes 0 and anything else is held to -100..100, e.g. 150 gives 100 and -3.5 stays -3.5.
float clampValue(float v) { return std::isnan(v) ? 0.0f : std::fmin(100.0f, std::fmax(-100.0f, v)); }

// Floor division and its remainder, for packed pairs.
int32_t floorDiv(int32_t k, int32_t n) { return k >= 0 ? k / n : -((-k + n - 1) / n); }
// For n > 0 the remainder is always in 0..n-1: k = -1, n = 256 gives floorDiv -1 and floorMod -1 +
// 256 = 255.
int32_t floorMod(int32_t k, int32_t n) { return k - floorDiv(k, n) * n; }
int32_t clampInt(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }
// A packed offset byte: 0..127 forward, 129.. backward (128 - x).
int32_t offsetOf(int32_t x) { return x < 128 ? x : 128 - x; }

} // namespace

// Editor thread

void LoopAutomator::recordBefore()
{
    // Only the first call pushes the set as it stands before any edit; while firstEditRecorded
    // stays set, later calls return at once.
    if (firstEditRecorded)
        return;
    history->push(reinterpret_cast<const uint8_t*>(&laneSet), -2, 0, true);
    firstEditRecorded = true;
}

void LoopAutomator::recordAfter()
{
    // The set is published before it is pushed, and the push carries the current gestureCounter,
    // so edits made within one gesture share a counter value.
    publishSet();
    history->push(reinterpret_cast<const uint8_t*>(&laneSet), gestureCounter, 0, false);
}

// Rebuilds hasPoints from the kSet flags. A lane that gains its first point notifies "lnct" and,
// if its Lane Active is on, asks for a restarting Resync. Any lane left without points is sent a
// Stop on every call, even if it was already empty.
void LoopAutomator::updateLaneContent()
{
    for (int32_t l = 0; l < kLanes; ++l) {
        AutomationLane& lane = laneSet.lanes[l];
        const bool had = lane.hasPoints != 0;
        lane.hasPoints = lane.countPoints();
        if (!had && lane.hasPoints) {
            notify(fourCC("lnct"));
            if (laneActive[l])
                request(LaneRequest::Resync, l, true);
        } else if (!lane.hasPoints) {
            request(LaneRequest::Stop, l);
        }
    }
}

// Common tail of bulk edits: fix lane content, ask to start all Constant lanes (lane -1), push
// history, then publish.
void LoopAutomator::lanesChanged()
{
    updateLaneContent();
    request(LaneRequest::StartConstant, -1);
    recordAfter();
    publishLanes();
}

// The minimum lane and minimum step are taken separately, so the corner may lie in no single
// rectangle: rects at (step 4, lane 2) and (step 1, lane 5) give lane 2, step 1. An empty
// selection gives 0, 0.
void LoopAutomator::selectionStart(int32_t* lane, int32_t* step) const
{
    *lane = *step = selectionCount ? INT32_MAX : 0;
    for (int32_t i = 0; i < selectionCount; ++i) {
        *lane = std::min(*lane, selection[i].laneStart);
        *step = std::min(*step, selection[i].stepStart);
    }
}

// The view start is held to 0..8 and stored scaled into 0..1, e.g. 4 gives 0.5; view 8 shows lanes
// 8..11 in the four display blocks.
void LoopAutomator::setViewLane(int32_t v) { setParameter(LA::ViewLane, float(clampInt(v, 0, 8)) / 8.0f); }

// Gathers every held point in the selection, lane by lane then step by step, and their sum. Modes:
// 0 zeroes, 1 randomises, 2 sets all to the mean, 3 and 4 scale each value's distance from the
// mean by 1.5 or 0.7 (truncated, then clamped), 5 and 6 spread values evenly up or down in
// gathering order. Example for mode 3: values 10 and 30 have mean 20 and become 5 and 35.
void LoopAutomator::transformSelection(int32_t mode)
{
    // Sized for every cell of every lane, so n cannot overflow it.
    AutomationPoint* chosen[LaneSet::kLanes * kSteps];
    int32_t n = 0;
    double sum = 0.0;
    for (int32_t l = 0; l < kLanes; ++l)
        for (int32_t s = 0; s < kSteps; ++s)
            if (laneSet.lanes[l].holds(s) && AL::inSelection(selection, selectionCount, l, s)) {
                chosen[n++] = &laneSet.lanes[l].points[s];
                sum += chosen[n - 1]->value;
            }
    // Modes 5 and 6 divide by n - 1, so they need at least two points; with three, mode 5 gives
    // -100, 0 and 100.
    if (n == 0 || ((mode == 5 || mode == 6) && n < 2))
        return;
    const float mean = float(sum / n);
    for (int32_t i = 0; i < n; ++i) {
        float& v = chosen[i]->value;
        switch (mode) {
        case 0: v = 0.0f; break;
        case 1: v = float(rng.next()) * 0.006103702f - 100.0f; break;
        case 2: v = mean; break;
        case 3: v = clampValue(std::trunc((v - mean) * 1.5f) + mean); break;
        case 4: v = clampValue(std::trunc((v - mean) * 0.7f) + mean); break;
        case 5: v = -100.0f + float(i) * 200.0f / float(n - 1); break;
        case 6: v = 100.0f - float(i) * 200.0f / float(n - 1); break;
        default: break;
        }
    }
}

void LoopAutomator::moveSelection(int32_t k, bool copy)
{
    // k packs the step offset in its low byte and the lane offset in its floored high part, each
    // decoded by offsetOf: k = 130 * 256 + 3 gives dx 3 and dy 128 - 130 = -2.
    const int32_t dx = offsetOf(floorMod(k, 256));
    const int32_t dy = offsetOf(floorDiv(k, 256));
    recordBefore();
    // The selection is rebuilt from the one saved by command 21, so each call applies the whole
    // offset from the drag's start instead of adding to the last call.
    selectionCount = savedSelectionCount;
    for (int32_t i = 0; i < savedSelectionCount; ++i) {
        const SelectionRect& r = savedSelection[i];
        selection[i] = {clampInt(r.stepStart + dx, 0, 32), clampInt(r.laneStart + dy, 0, 13),
                        clampInt(r.stepEnd + dx, 0, 32), clampInt(r.laneEnd + dy, 0, 13)};
    }
    // The current hasPoints values survive the restore below, so updateLaneContent compares
    // against the lanes as they were before this call.
    int32_t hasPoints[kLanes];
    for (int32_t l = 0; l < kLanes; ++l)
        hasPoints[l] = laneSet.lanes[l].hasPoints;
    // Every call starts again from the snapshot taken by command 21.
    laneSet = dragSnapshot;
    // Target cells are cleared first, and for a move the source cells too, so sources that overlap
    // targets are still written by the copy below.
    for (int32_t l = 0; l < kLanes; ++l) {
        laneSet.lanes[l].hasPoints = hasPoints[l];
        for (int32_t s = 0; s < kSteps; ++s)
            if (AL::inSelection(selection, selectionCount, l, s) ||
                (!copy && AL::inSelection(savedSelection, savedSelectionCount, l, s)))
                laneSet.lanes[l].points[s].flags &= ~AutomationPoint::kSet;
    }
    // Each snapshot point in the saved selection lands at its offset cell; points pushed outside
    // the 12 by 32 grid are dropped.
    for (int32_t l = 0; l < kLanes; ++l)
        for (int32_t s = 0; s < kSteps; ++s) {
            const int32_t tl = l + dy, ts = s + dx;
            if (dragSnapshot.lanes[l].holds(s) && AL::inSelection(savedSelection, savedSelectionCount, l, s) &&
                tl >= 0 && tl < kLanes && ts >= 0 && ts < kSteps)
                laneSet.lanes[tl].points[ts] = dragSnapshot.lanes[l].points[s];
        }
    updateLaneContent();
    request(LaneRequest::StartConstant, -1);
    recordAfter();
    // Notifies "lnct" whether or not any lane's content changed.
    notify(fourCC("lnct"));
    publishLanes();
}

// Acts on the point at lane L, step b, which the caller has bounds-checked. It returns true when
// the caller must still record and publish (commands 2, 3 and 11), and false when it did so itself
// or changed nothing.
bool LoopAutomator::pointCommand(int32_t command, int32_t L, int32_t b, int32_t k, int32_t d, int32_t e, int32_t f)
{
    AutomationLane& lane = laneSet.lanes[L];
    AutomationPoint& point = lane.points[b];
    const bool held = lane.holds(b);
    const bool had = lane.hasPoints != 0;
    switch (command) {
    case 1:
        if (d == 0) {
            // With d == 0 it removes a point, unless that step was added earlier in this same
            // gesture (command 4 resets lastAddedStep). With d != 0 it sets a held point to 0.
            if (!held || b == lastAddedStep)
                return false;
            recordBefore();
            point.flags &= ~AutomationPoint::kSet;
            lane.hasPoints = lane.countPoints();
            // Stop is requested only when this removal emptied a lane that had points.
            if (had && !lane.hasPoints) {
                request(LaneRequest::Stop, L);
                notify(fourCC("lnct"));
            }
        } else {
            recordBefore();
            if (held)
                point.value = 0.0f;
        }
        publishSet();
        publishLanes();
        recordAfter();
        return false;
    // Command 2 adds a point only on an empty step. Command 13 also sets the value from k,
    // clamped, ends selection drag mode and makes that value the base for later single-point
    // drags.
    case 2:
    case 13:
        if (command == 2 && held)
            return false;
        recordBefore();
        if (command == 13) {
            dragMode = false;
            point.value = clampValue(float(k));
            dragStartValue = point.value;
        }
        if (!held) {
            lastAddedStep = b;
            point.flags |= AutomationPoint::kSet;
            lane.hasPoints = 1;
            if (!had) {
                // A lane's first point asks for a Resync without the restart flag.
                request(LaneRequest::Resync, L);
                notify(fourCC("lnct"));
            }
        }
        if (command == 13) {
            publishLanes();
            recordAfter();
            return false;
        }
        return true;
    // Removes a held point; a lane left empty is stopped and notified.
    case 3:
        if (!held)
            return false;
        recordBefore();
        point.flags &= ~AutomationPoint::kSet;
        lane.hasPoints = lane.countPoints();
        if (!lane.hasPoints) {
            request(LaneRequest::Stop, L);
            notify(fourCC("lnct"));
        }
        return true;
    // Every dragged value is derived from the value at the drag's start (dragStartValue or
    // dragSnapshot), not the current one, so growing k values don't compound. With start 10, k = 5
    // and f = 0 the result is 10 - 5 * 1.93 = 0.35; d != 0 gives 0 instead.
    case 11: {
        recordBefore();
        const float scale = f ? 0.43f : 1.0f;
        auto dragged = [&](float from) { return d ? 0.0f : clampValue(from - float(k) * 1.93f * scale); };
        if (!dragMode) {
            point.value = dragged(dragStartValue);
        } else {
            // In selection drag mode every held point in the selection moves from its own snapshot
            // value.
            for (int32_t l = 0; l < kLanes; ++l)
                for (int32_t s = 0; s < kSteps; ++s)
                    if (laneSet.lanes[l].holds(s) && AL::inSelection(selection, selectionCount, l, s))
                        laneSet.lanes[l].points[s].value = dragged(dragSnapshot.lanes[l].points[s].value);
        }
        return true;
    }
    // Starts a gesture. A press inside the selection starts a selection drag from a snapshot.
    // Outside it, e == 0 starts a single-point drag from the current value, while e != 0 first
    // selects all of lane L (steps 0..32) and then drags it.
    case 12:
        ++gestureCounter;
        if (AL::inSelection(selection, selectionCount, L, b)) {
            dragMode = true;
            dragSnapshot = laneSet;
        } else if (e == 0) {
            dragMode = false;
            dragStartValue = point.value;
        } else {
            selection[0] = {0, L, 32, L + 1};
            selectionCount = 1;
            notify(fourCC("disp"));
            dragMode = true;
            dragSnapshot = laneSet;
            publishLanes();
        }
        return false;
    default:
        return false;
    }
}

void LoopAutomator::applyEditCommand(int32_t command, int32_t a, int32_t b, int32_t k, int32_t d, int32_t e, int32_t f)
{
    // Commands outside 1..47 and negative steps are ignored here; the lane bounds are checked per
    // case, since view commands don't use L.
    if (b < 0 || command < 1 || command > 47)
        return;
    const int32_t L = viewLane + a;
    const bool laneOk = L >= 0 && L < kLanes;
    switch (command) {
    case 1:
    case 2:
    case 3:
    case 11:
    case 12:
    case 13:
        if (!laneOk || b >= kSteps)
            return;
        if (pointCommand(command, L, b, k, d, e, f)) {
            recordAfter();
            publishLanes();
        }
        return;
    // Ends a gesture: the next edit gets a new counter value, and no step counts as just added.
    case 4:
        ++gestureCounter;
        lastAddedStep = -1;
        return;
    case 5:
    case 6:
    case 7:
        if (!laneOk)
            return;
        recordBefore();
        // Command 7 flips interpolation between 0 and 1; 5 and 6 flip the ping-pong and follow
        // flags.
        if (command == 7)
            laneSet.lanes[L].interpolation ^= 1;
        else
            laneSet.lanes[L].laneFlags ^= command == 5 ? AutomationLane::kPingPong : AutomationLane::kFollow;
        recordAfter();
        publishLanes();
        return;
    case 8:
        // setViewLane clamps, so stepping below 0 or above 8 has no effect.
        setViewLane(viewLane - 1);
        return;
    case 9:
        setViewLane(viewLane + 1);
        return;
    case 10:
        setViewLane(a);
        return;
    case 14:
    case 15:
    case 17: {
        // Command 17 rejects a k outside the step-length table.
        if (!laneOk || (command == 17 && (k < 0 || k >= AL::kStepLengths)))
            return;
        AutomationLane& lane = laneSet.lanes[L];
        recordBefore();
        // Start stays below the end and the end above the start, at most 32: with loopEnd 16, b =
        // 20 as a new start gives 15.
        if (command == 14)
            lane.loopStart = clampInt(b, 0, lane.loopEnd - 1);
        else if (command == 15)
            lane.loopEnd = clampInt(b, lane.loopStart + 1, 32);
        else
            lane.stepLengthIndex = k;
        recordAfter();
        // Resync is asked for only when process last showed this lane running.
        if (shownRunning[L].load())
            request(LaneRequest::Resync, L);
        publishLanes();
        return;
    }
    case 16:
        return;
    case 18: {
        if (!laneOk)
            return;
        // k packs the width in its low byte and the height in its floored high part: 2 * 256 + 4
        // selects 4 steps by 2 lanes from (b, L). A zero width or a height below 1 clears the
        // selection.
        const int32_t sw = floorMod(k, 256);
        const int32_t sh = floorDiv(k, 256);
        if (sw == 0 || sh < 1) {
            selectionCount = 0;
        } else {
            selection[0] = {b, L, b + sw, L + sh};
            selectionCount = 1;
        }
        notify(fourCC("disp"));
        return;
    }
    case 19:
        // Scrolls are throttled: after each one the countdown is set to a tenth of the sample rate
        // in frames, process subtracts each block's frames, and scrolls are ignored until it falls
        // below 1.
        if (scrollCountdown.load() >= 1)
            return;
        if (k < 1 ? viewLane - 1 >= 0 : viewLane + 1 <= 8)
            setViewLane(k < 1 ? viewLane - 1 : viewLane + 1);
        // The countdown restarts even when the view was already at its end.
        scrollCountdown = int32_t(shownSampleRate.load() * 0.1f);
        return;
    case 20:
        moveSelection(k, d != 0);
        return;
    case 21:
        // Captures the lane set and selection that later command 20 moves start from.
        dragSnapshot = laneSet;
        savedSelectionCount = selectionCount;
        std::memcpy(savedSelection, selection, sizeof selection);
        return;
    case 22:
        ++gestureCounter;
        // Restores points from savedLaneSet inside the selection, or in every cell when nothing is
        // selected.
        recordBefore();
        for (int32_t l = 0; l < kLanes; ++l)
            for (int32_t s = 0; s < kSteps; ++s)
                if (selectionCount == 0 || AL::inSelection(selection, selectionCount, l, s))
                    laneSet.lanes[l].points[s] = savedLaneSet.lanes[l].points[s];
        lanesChanged();
        return;
    case 30:
        // Selects all 12 lanes over steps 0..32.
        selection[0] = {0, 0, 32, 12};
        selectionCount = 1;
        notify(fourCC("disp"));
        return;
    case 31: {
        SelectionRect inverted[AL::kMaxRects];
        selectionCount = AL::invertSelection(selection, selectionCount, inverted);
        // The whole array is copied, including entries past the returned count.
        std::memcpy(selection, inverted, sizeof inverted);
        notify(fourCC("disp"));
        return;
    }
    case 32:
        selectionCount = 0;
        notify(fourCC("disp"));
        return;
    case 45: {
        // Records the selection's corner and a scratch set in which selected cells carry kMark,
        // empty ones too, and all other cells are emptied.
        selectionStart(&moveFirstLane, &moveFirstStep);
        moveScratch = laneSet;
        for (int32_t l = 0; l < kLanes; ++l)
            for (int32_t s = 0; s < kSteps; ++s) {
                AutomationPoint& p = moveScratch.lanes[l].points[s];
                if (AL::inSelection(selection, selectionCount, l, s))
                    p.flags |= AutomationPoint::kMark;
                else
                    p = kEmptyPoint;
            }
        return;
    }
    case 46: {
        // Pastes at the current selection's corner minus the recorded one. Marked cells without
        // kSet become empty at the target, so blanks in the copied area overwrite points there.
        ++gestureCounter;
        int32_t firstLane = 0, firstStep = 0;
        selectionStart(&firstLane, &firstStep);
        const int32_t dLane = firstLane - moveFirstLane, dStep = firstStep - moveFirstStep;
        recordBefore();
        for (int32_t l = 0; l < kLanes; ++l)
            for (int32_t s = 0; s < kSteps; ++s) {
                const AutomationPoint& p = moveScratch.lanes[l].points[s];
                const int32_t tl = l + dLane, ts = s + dStep;
                if (!(p.flags & AutomationPoint::kMark) || tl < 0 || tl >= kLanes || ts < 0 || ts >= kSteps)
                    continue;
                AutomationPoint& to = laneSet.lanes[tl].points[ts];
                to = (p.flags & AutomationPoint::kSet) ? AutomationPoint{p.flags & ~AutomationPoint::kMark, p.value}
                                                       : kEmptyPoint;
            }
        lanesChanged();
        return;
    }
    case 47:
        // Empties every selected cell.
        ++gestureCounter;
        recordBefore();
        for (int32_t l = 0; l < kLanes; ++l)
            for (int32_t s = 0; s < kSteps; ++s)
                if (AL::inSelection(selection, selectionCount, l, s))
                    laneSet.lanes[l].points[s] = kEmptyPoint;
        lanesChanged();
        return;
    default:
        // Commands 23..29 map to transform modes 0..6.
        if (command >= 23 && command <= 29) {
            ++gestureCounter;
            recordBefore();
            transformSelection(command - 23);
            lanesChanged();
        } else if (command >= 33 && command <= 44) {
            selection[0] = {0, command - 33, 32, command - 32};
            selectionCount = 1;
            notify(fourCC("disp"));
        }
        return;
    }
}

} // namespace Zel::Q2
