#pragma once
#include "LatestValue.h"
#include "zelPluginInterfaces.h"

#include <array>
#include <cstdint>

namespace Zel::Q2 {

// The groove timing table of the tempo-synced players and effects: the
// sixteenth steps of the bar and one offset in quarter notes per step, the
// 17th a copy of the first so that interpolation across the bar needs no
// wrap. The table comes from the owner module's 'grve' property.
//
// Threads: pollGroove and fillGroove on the control (idle) thread; the audio
// thread adopts a received table with adoptGroove at the start of a block
// and reads steps, offsets and grooveAt; setBarLength in prepare or on the
// audio thread (transport changes).
class GrooveOffset {
public:
    static constexpr int32_t kSteps = 16;
    static constexpr int32_t kIdleCalls = 10;

    virtual ~GrooveOffset() = default;

    // steps = int(quarters * 4 + 0.1), at least 1.
    void setBarLength(double quarters);
    // Takes the first 16 floats of a block of at least 64 bytes (false and
    // nothing taken otherwise).
    bool fillGroove(const void* data, int32_t size);
    // Every 10th call (the first one included) asks owner for 'grve' and
    // fills from the answer; no answer keeps the table. True when filled.
    bool pollGroove(zelPlugin::IDSPParentInterface* owner);
    // Audio thread: takes a table received since the last call.
    void adoptGroove();
    // Offset at time t (quarters): offsets[k] + (offsets[k+1] - offsets[k]) *
    // frac(4t), k = (floor(4t) mod steps) & 15, non-negative for any t.
    float grooveAt(double t) const;

    int32_t steps = kSteps;
    float offsets[kSteps + 1] = {};

private:
    LatestValue<std::array<float, kSteps + 1>> received;
    int32_t idleCountdown = 1;
};

} // namespace Zel::Q2
