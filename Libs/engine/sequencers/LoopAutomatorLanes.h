#pragma once
// The loop automator's records and the pure operations on them: loading a
// lane set (both layouts), the editor's display record, selections.

#include <bit>
#include <cstdint>

namespace Zel::Q2 {

static_assert(std::endian::native == std::endian::little, "lane sets are little-endian records");

struct AutomationPoint {
    static constexpr uint32_t kSet = 1;  // the step holds a point
    static constexpr uint32_t kMark = 2; // carried by a move
    uint32_t flags;
    float value; // -100..100
};

struct AutomationLane {
    static constexpr int32_t kSteps = 32;
    static constexpr uint32_t kPingPong = 1;
    static constexpr uint32_t kFollow = 2;

    int32_t hasPoints;
    int32_t unused;
    int32_t stepLengthIndex; // 0-6
    uint32_t laneFlags;
    int32_t interpolation; // 0 or 1
    int32_t loopStart;     // 0-31
    int32_t loopEnd;       // loopStart + 1 to 32
    AutomationPoint points[kSteps];

    bool holds(int32_t step) const { return step >= 0 && step < kSteps && (points[step].flags & AutomationPoint::kSet); }
    bool pingPong() const { return laneFlags & kPingPong; }
    // hasPoints as the points give it.
    int32_t countPoints() const;
};

struct LaneSet {
    static constexpr int32_t kLanes = 12;
    AutomationLane lanes[kLanes];
};

struct SelectionRect {
    int32_t stepStart, laneStart, stepEnd, laneEnd; // ends exclusive
    bool operator==(const SelectionRect&) const = default;
};

static_assert(sizeof(AutomationPoint) == 8, "a point is 8 bytes");
static_assert(sizeof(AutomationLane) == 284, "a lane is 284 bytes");
static_assert(sizeof(LaneSet) == 3408, "a lane set is 3408 bytes");
static_assert(sizeof(SelectionRect) == 16, "a selection rectangle is 16 bytes");

namespace AutomatorLanes {

constexpr int32_t kSetSize = int32_t(sizeof(LaneSet));
constexpr int32_t kOldSetSize = 9552; // 12 lanes of a 28-byte header and 32 points of 24 bytes
constexpr int32_t kStepLengths = 7;
constexpr int32_t kDisplayBlock = 860;
constexpr int32_t kDisplaySize = 4 * kDisplayBlock;
constexpr int32_t kMaxRects = 16;

// Lane quarters per step by index; 0.25 outside the table.
float stepLength(int32_t index);
// Ramp sub-steps per step of length len.
inline int32_t subSteps(float len) { return int32_t(len * 16.0f); }
// The lane as at construction, keeping nothing.
void clearLane(AutomationLane& lane);
// The load check: a lane with an unusable header (interpolation, step
// length, loop) gets the construction's step length, interpolation and
// loop; values are held within -100..100 (NaN gives 0); hasPoints again.
void checkLane(AutomationLane& lane);
// Reads a set of kSetSize bytes, or of the older layout (kOldSetSize or
// more); false, out untouched, for any other size or no data.
bool readSet(const uint8_t* data, uint32_t size, LaneSet& out);

// Fills the display record's blocks for lanes view..view + 3.
void fillDisplay(const LaneSet& set, int32_t view, uint8_t* record);

bool inSelection(const SelectionRect* rects, int32_t count, int32_t lane, int32_t step);
// The cells of lanes 0-11 and steps 0-31 not in the selection, as at most
// kMaxRects rectangles grown step by step, then lane by lane; answers the count.
int32_t invertSelection(const SelectionRect* rects, int32_t count, SelectionRect* out);

} // namespace AutomatorLanes
} // namespace Zel::Q2
