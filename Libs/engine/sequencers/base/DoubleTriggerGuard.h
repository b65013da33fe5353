#pragma once
#include <cstdint>

namespace Zel::Q2 {

// Remembers the last 64 step triggers and tells a sequencer when the same
// event is triggered again within a short window. Times are in the owner's
// unit (seconds for every sequencer). Audio thread; fixed storage.
class DoubleTriggerGuard {
public:
    static constexpr int32_t kEntries = 64;

    enum Result : int32_t {
        NewTrigger = 0,      // remembered
        SameValue = 1,       // the owner blocks it
        DifferentValue = 2,  // remembered with the new value
    };

    explicit DoubleTriggerGuard(float window = 0.05f) : window(window) {}

    // time: the trigger's time within the current block. nearest, when
    // given, receives the shortest time since a trigger of the same event
    // (100 when there is none).
    int32_t check(float time, int32_t eventKey, int32_t value, float* nearest = nullptr);
    // Once per processed block, with the block's duration.
    void advance(float elapsed);

    int32_t getCount() const { return count; }
    float window;

private:
    struct Entry {
        int32_t eventKey;
        int32_t value;
        float age; // from the trigger to the start of the current block
    };
    Entry entries[kEntries] = {};
    int32_t head = 0;
    int32_t count = 0;
};

} // namespace Zel::Q2
