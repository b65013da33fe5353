/*
 * Provides pure operations on lane records: testing a lane for points, loading a set from either
 * byte layout and checking it, encoding the editor's display record for four lanes, and
 * hit-testing and inverting rectangle selections. readSet always passes each lane through
 * checkLane, which keeps header values and point values in range and recomputes hasPoints.
 */
#include "LoopAutomatorLanes.h"

#include "zelByteOrder.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

// Gives 1 at the first set point and 0 otherwise, a presence flag rather than a count.
int32_t AutomationLane::countPoints() const
{
    for (const AutomationPoint& p : points)
        if (p.flags & AutomationPoint::kSet)
            return 1;
    return 0;
}

namespace AutomatorLanes {

namespace {

// Quarters per step by index; index 2 (0.25) is what clearLane and checkLane fall back to.
constexpr float kStepLength[kStepLengths] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 1.0f};
// 9552 / 12 = 796 bytes per older lane, i.e. 28 + 32 * 24.
constexpr int32_t kOldLaneSize = kOldSetSize / LaneSet::kLanes;
constexpr int32_t kHeaderSize = 28;

void put(uint8_t* at, int32_t value) { zel::storeLE32(at, uint32_t(value)); }

// Steps from j to the next point walking forward through the loop (wrapping
// from loopEnd to loopStart); 0 when there is none but j.
int32_t stepsToNext(const AutomationLane& lane, int32_t j, int32_t* next)
{
    // Walks up to kSteps moves, wrapping at loopEnd. Loop 0..8 with points at 2 and 6, from j = 6:
    // steps 7, 0, 1, 2 give next 2 and 4. A lone point j inside the loop is met again after the
    // loop's length, which is returned with next = j; 0 comes only when no held step is met at
    // all.
    int32_t k = j;
    for (int32_t n = 1; n <= AutomationLane::kSteps; ++n) {
        k = k + 1 >= lane.loopEnd ? lane.loopStart : k + 1;
        if (lane.holds(k)) {
            *next = k;
            return n;
        }
    }
    *next = j;
    return 0;
}

} // namespace

float stepLength(int32_t index) { return index >= 0 && index < kStepLengths ? kStepLength[index] : 0.25f; }

void clearLane(AutomationLane& lane)
{
    // Zeroes everything, points included, then sets step length index 2 and loop 0..16.
    std::memset(&lane, 0, sizeof lane);
    lane.stepLengthIndex = 2;
    lane.loopEnd = 16;
}

void checkLane(AutomationLane& lane)
{
    // One bad header field resets the step length, interpolation and loop together, e.g. loopStart
    // 5 with loopEnd 5 gives 0..16; laneFlags and points are kept.
    if (uint32_t(lane.interpolation) > 1 || uint32_t(lane.stepLengthIndex) >= uint32_t(kStepLengths) ||
        lane.loopStart < 0 || lane.loopStart >= AutomationLane::kSteps || lane.loopEnd <= lane.loopStart ||
        lane.loopEnd > AutomationLane::kSteps) {
        lane.stepLengthIndex = 2;
        lane.interpolation = 0;
        lane.loopStart = 0;
        lane.loopEnd = 16;
    }
    for (AutomationPoint& p : lane.points)
        p.value = std::isnan(p.value) ? 0.0f : std::fmin(100.0f, std::fmax(-100.0f, p.value));
    lane.hasPoints = lane.countPoints();
}

bool readSet(const uint8_t* data, uint32_t size, LaneSet& out)
{
    // The exact new size is copied raw; any other size from kOldSetSize up is read as the older
    // layout, ignoring extra bytes.
    if (!data || (size != uint32_t(kSetSize) && size < uint32_t(kOldSetSize)))
        return false;
    if (size == uint32_t(kSetSize)) {
        std::memcpy(&out, data, sizeof out);
    } else {
        for (int32_t l = 0; l < LaneSet::kLanes; ++l) {
            const uint8_t* from = data + l * kOldLaneSize;
            AutomationLane& lane = out.lanes[l];
            // The 28 header bytes match the new header's seven 32-bit fields and are copied
            // unchanged.
            std::memcpy(&lane, from, kHeaderSize);
            for (int32_t s = 0; s < AutomationLane::kSteps; ++s) {
                // Of each 24-byte older point only the flags at offset 0 and the value at offset
                // 20 are kept.
                const uint8_t* point = from + kHeaderSize + 24 * s;
                std::memcpy(&lane.points[s].flags, point, 4);
                std::memcpy(&lane.points[s].value, point + 20, 4);
            }
        }
    }
    for (AutomationLane& lane : out.lanes)
        checkLane(lane);
    return true;
}

// Each lane's block starts at k * kDisplayBlock; lanes outside 0..11 leave their block untouched.
// Step cells start at 92 + 24 * j, so 32 cells end at 860, the block size.
void fillDisplay(const LaneSet& set, int32_t view, uint8_t* record)
{
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t l = view + k;
        if (l < 0 || l >= LaneSet::kLanes)
            continue;
        const AutomationLane& lane = set.lanes[l];
        uint8_t* b = record + k * kDisplayBlock;
        const bool has = lane.hasPoints != 0;
        put(b, 0);
        b[4] = has ? 1 : 0;
        put(b + 8, 0);
        put(b + 12, lane.loopStart);
        put(b + 16, lane.loopEnd);
        put(b + 20, lane.stepLengthIndex);
        put(b + 24, lane.pingPong() ? 1 : 0);
        put(b + 28, lane.interpolation);
        put(b + 32, (lane.laneFlags & AutomationLane::kFollow) ? 1 : 0);
        // Only the first block carries the view index.
        put(b + 36, k == 0 ? view : 0);
        int32_t inLoop = 0;
        int32_t lowest = -1;
        for (int32_t j = 0; j < AutomationLane::kSteps; ++j) {
            uint8_t* cell = b + 92 + 24 * j;
            // Every cell of a lane without points shows empty, and empty cells keep their other
            // bytes as they were.
            cell[0] = has && lane.holds(j) ? 1 : 0;
            if (!cell[0])
                continue;
            if (lowest < 0)
                lowest = j;
            const AutomationPoint& p = lane.points[j];
            put(cell + 4, int32_t(p.value));
            std::memcpy(cell + 20, &p.value, 4);
            // Points outside the loop get distance -1 and next value 0.
            if (j < lane.loopStart || j >= lane.loopEnd) {
                put(cell + 12, -1);
                put(cell + 16, 0);
                continue;
            }
            ++inLoop;
            int32_t next = j;
            const int32_t n = stepsToNext(lane, j, &next);
            const int32_t w = int32_t(p.value);
            const int32_t w2 = int32_t(lane.points[next].value);
            put(cell + 16, w2);
            // When the next point lies later, no wrap is involved and the distance is n. A lone
            // point has next == j and takes the wrap branch, with n equal to the loop length.
            if (next > j) {
                put(cell + 12, n);
                continue;
            }
            // The last point before the wrap.
            const int32_t a = lane.loopEnd - j;
            put(cell + 12, a);
            if (lane.pingPong()) {
                put(b + 48, w);
            } else {
                put(b + 48, int32_t(float(a) / float(n) * float(w2 - w)) + w);
                put(b + 60, w2);
            }
            put(b + 56, n - a);
        }
        put(b + 40, inLoop);
        // With ping-pong, the lowest held step's value is stored, even if that step lies outside
        // the loop.
        if (lane.pingPong() && lowest >= 0)
            put(b + 72, int32_t(lane.points[lowest].value));
    }
}

// Rectangles are half-open in both directions; a count of 0 never matches.
bool inSelection(const SelectionRect* rects, int32_t count, int32_t lane, int32_t step)
{
    for (int32_t i = 0; i < count; ++i) {
        const SelectionRect& r = rects[i];
        if (step >= r.stepStart && step < r.stepEnd && lane >= r.laneStart && lane < r.laneEnd)
            return true;
    }
    return false;
}

// Each unmarked cell, scanned by step and then lane, starts a rectangle. It grows across lanes
// while the cells are free, then down through steps while the whole lane span stays free, and its
// cells are then marked. Output stops at kMaxRects, leaving any further free cells uncovered.
// Selecting all of lane 0 inverts to one rectangle, steps 0..32 by lanes 1..12.
int32_t invertSelection(const SelectionRect* rects, int32_t count, SelectionRect* out)
{
    constexpr int32_t kRows = AutomationLane::kSteps;
    constexpr int32_t kColumns = LaneSet::kLanes;
    bool marked[kRows][kColumns] = {};
    for (int32_t s = 0; s < kRows; ++s)
        for (int32_t l = 0; l < kColumns; ++l)
            marked[s][l] = inSelection(rects, count, l, s);
    int32_t n = 0;
    for (int32_t s = 0; s < kRows && n < kMaxRects; ++s) {
        for (int32_t l = 0; l < kColumns && n < kMaxRects; ++l) {
            if (marked[s][l])
                continue;
            int32_t l1 = l + 1;
            while (l1 < kColumns && !marked[s][l1])
                ++l1;
            int32_t s1 = s + 1;
            for (; s1 < kRows; ++s1) {
                bool free = true;
                for (int32_t c = l; c < l1 && free; ++c)
                    free = !marked[s1][c];
                if (!free)
                    break;
            }
            for (int32_t r = s; r < s1; ++r)
                for (int32_t c = l; c < l1; ++c)
                    marked[r][c] = true;
            out[n++] = {s, l, s1, l1};
        }
    }
    return n;
}

} // namespace AutomatorLanes
} // namespace Zel::Q2
