#pragma once
#include <cstdint>

namespace Zel::Q2 {

class Q2VoiceUser;

// Base of every voice object. Each voice lives in a fixed-size slot of the
// instance's voice manager; a module keeps its own voice class in that slot
// (Q2VoiceManager::emplace). The fields below are the pool's bookkeeping.
class Q2Voice {
public:
    // Level of a voice that has not rendered yet: never the quietest.
    static constexpr float kFreshLevel = 999999.9f;

    Q2Voice() = default;
    virtual ~Q2Voice() = default;
    Q2Voice(const Q2Voice&) = delete;
    Q2Voice& operator=(const Q2Voice&) = delete;

    virtual float getReportedValue1() const { return reportedValue1; }
    virtual float getReportedValue2() const { return reportedValue2; }

    int32_t state = 0;       // 4 after allocation; 0 or below: passed over by limit scans
    float level = 0.0f;      // loudness as the voice class measures it
    float stamp = 0.0f;      // patch stamp base + owner's stamp offset
    Q2Voice* nextInUser = nullptr;
    Q2Voice* nextInPatch = nullptr;
    Q2VoiceUser* owner = nullptr; // null while free
    int32_t slotIndex = 0;
    float reportedValue1 = 0.0f;
    float reportedValue2 = 0.0f;
    int32_t group = 0;       // mute group, 0 = none, 1-8

    // Copies the bookkeeping fields (not the voice class's own state).
    static void copyFields(Q2Voice& to, const Q2Voice& from)
    {
        to.state = from.state;
        to.level = from.level;
        to.stamp = from.stamp;
        to.nextInUser = from.nextInUser;
        to.nextInPatch = from.nextInPatch;
        to.owner = from.owner;
        to.slotIndex = from.slotIndex;
        to.reportedValue1 = from.reportedValue1;
        to.reportedValue2 = from.reportedValue2;
        to.group = from.group;
    }
};

} // namespace Zel::Q2
