#pragma once
// Records the pattern models hand to a pattern editor, by value.

#include <cstdint>
#include <string>
#include <vector>

namespace Zel::Q2 {

// The values of one event, in the order the model's getValueIndex gives.
struct PatternValueList {
    static constexpr int32_t kCapacity = 8;

    int32_t count = 0;
    float value[kCapacity] = {};

    int32_t size() const { return count; }
    float operator[](int32_t i) const { return value[i]; }
    bool empty() const { return count == 0; }
};

struct PatternEvent {
    float position = 0.0f; // beats from the pattern start
    float length = 0.0f;   // beats
    int32_t state = 0;     // per model: 1 sounding, 2 muted (phrase, chord); the step's on bit (drum)
    PatternValueList values;
};

struct PatternLaneInfo {
    float gridA = 0.0f;
    float gridB = 0.0f;
    float reserved = 0.0f;
    float loopStart = 0.0f; // beats
    float loopEnd = 0.0f;   // beats
    int32_t active = 0;
};
static_assert(sizeof(PatternLaneInfo) == 24, "lane info is six 32-bit fields");

struct PatternKeyList {
    int32_t count = 0;
    std::vector<int32_t> keys;
};

struct RandomizeGroup {
    std::string name;
    int32_t id = 0;
    float value = 0.0f; // the group's switch, 0 or 1
};

struct MacroAction {
    std::string name;
    int32_t id = 0;
};

} // namespace Zel::Q2
