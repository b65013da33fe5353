/*
 * Maps a source value onto a destination value for each assignment mode, names the modes for XML,
 * weights keys and velocities over fading ranges, and frees assignment chains. Each assignment
 * owns the rest of its chain through nextInSource. append publishes a new last link for the audio
 * thread, while the destructor and FreeRetiredAssignment decide how much of a chain goes with a
 * deleted assignment.
 */
#include "Q2Assignment.h"

namespace Zel::Q2 {

Q2Assignment::~Q2Assignment()
{
    // The rest of the chain goes too, one by one rather than recursively.
    Q2Assignment* next = nextInSource;
    // Each follower's link is cut before its delete, so its own destructor stops at itself and the
    // walk stays flat however long the chain.
    nextInSource = nullptr;
    while (next) {
        Q2Assignment* after = next->nextInSource;
        next->nextInSource = nullptr;
        delete next;
        next = after;
    }
}

void Q2Assignment::append(Q2Assignment* assignment)
{
    Q2Assignment* last = this;
    while (last->nextInSource)
        last = last->nextInSource;
    // Published whole: a reader on another thread sees null or the complete object.
    zel::publish(last->nextInSource, assignment);
}

float Q2Assignment::map(float x)
{
    // An inactive assignment answers -1 (nothing) and leaves value as it is.
    if (!active)
        return -1.0f;
    if (provisional)
        provisional = 0;
    switch (mode) {
    case Linear:
        // Linear with min 0.2, max 0.6 and x 0.5 gives 0.4. Switch gives max from x 0.5 upward.
        value = x;
        return min + (max - min) * x;
    case Switch:
        value = x;
        return x >= 0.5f ? max : min;
    case Relative:
        value = x;
        return -1.0f;
    case Current:
        // A negative x, such as kKeyReleased, gives nothing in Current, Trigger, Toggle and
        // Velocity; Trigger and Velocity also reset value to 0.
        if (x < 0.0f)
            return -1.0f;
        value = 1.0f;
        return max;
    case Trigger:
        if (x < 0.0f) {
            value = 0.0f;
            return -1.0f;
        }
        value = 1.0f;
        return max;
    case Toggle:
        if (x < 0.0f)
            return -1.0f;
        // Toggle alternates on the stored value: one press gives max with value 1, the next gives
        // min with value 0.
        if (value != 1.0f) {
            value = 1.0f;
            return max;
        }
        value = 0.0f;
        return min;
    case Held:
        value = x >= 0.0f ? 1.0f : 0.0f;
        return x >= 0.0f ? max : min;
    case Velocity:
        if (x < 0.0f) {
            value = 0.0f;
            return -1.0f;
        }
        value = 1.0f;
        return min + (max - min) * x;
    // x passes through unchanged, and value is left alone.
    default: // Proportional, Glide, DrumPad
        return x;
    }
}

const char* Q2Assignment::modeName(int32_t mode)
{
    static const char* const names[kModeCount] = {nullptr,   "Switch", "Relative", "Proportional",
                                                  "Current", "Trigger", "Toggle",  "Held",
                                                  "Velocity", "Glide",  "DrumPad"};
    // Mode 0 and out-of-range modes give null.
    return mode > 0 && mode < kModeCount ? names[mode] : nullptr;
}

int32_t Q2Assignment::modeFromName(const char* name)
{
    if (!name)
        return Linear;
    // "& ~0x20" upper-cases an ASCII letter, so the first letter decides, and for "T" the second
    // one: "Trigger" against "Toggle". Null or unknown names give Linear.
    switch (name[0] & ~0x20) {
    case 'S':
        return Switch;
    case 'R':
        return Relative;
    case 'P':
        return Proportional;
    case 'C':
        return Current;
    case 'T':
        return (name[1] & ~0x20) == 'R' ? Trigger : Toggle;
    case 'H':
        return Held;
    case 'V':
        return Velocity;
    case 'G':
        return Glide;
    case 'D':
        return DrumPad;
    default:
        return Linear;
    }
}

float FadeRange::weight(int32_t x) const
{
    // With low 10, high 20 and lowFadeFactor 0.25, x 10 gives 0.25 and 12 gives 0.75. From 13 the
    // low fade reaches 1, and the high side (factor 1) caps the weight at 1.
    if (x < low || x > high)
        return 0.0f;
    float w = float(x - low + 1) * lowFadeFactor;
    if (w < 1.0f)
        return w;
    w = float(high - x + 1) * highFadeFactor;
    return w < 1.0f ? w : 1.0f;
}

// Retired assignments

void FreeRetiredAssignment::operator()(Q2Assignment* assignment, bool wholeChain) const
{
    // Without wholeChain, the link is cut so the destructor frees this assignment alone.
    if (!wholeChain)
        assignment->nextInSource = nullptr;
    delete assignment;
}

} // namespace Zel::Q2
