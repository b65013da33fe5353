#pragma once
#include "realtime/AtomicAccess.h"
#include "realtime/DeferredReclaim.h"
#include "realtime/RelaxedAtomic.h"

#include <cstddef>
#include <cstdint>

namespace Zel::Q2 {

struct PartSlot;

// One assignment of a source (controller, knob, keyswitch, ...) to a
// destination parameter. Deleting an assignment deletes the rest of its
// source chain.
class Q2Assignment {
public:
    enum Mode : int32_t {
        Linear = 0,
        Switch = 1,
        Relative = 2,
        Proportional = 3,
        Current = 4,
        Trigger = 5,
        Toggle = 6,
        Held = 7,
        Velocity = 8,
        Glide = 9,
        DrumPad = 10,
    };
    static constexpr int32_t kModeCount = 11;
    static constexpr uint32_t kUnresolved = 0xFFFFFFFFu;
    // Key sources give this on a release.
    static constexpr float kKeyReleased = -1.0f / 126.0f;

    Q2Assignment() = default;
    virtual ~Q2Assignment();
    Q2Assignment(const Q2Assignment&) = delete;
    Q2Assignment& operator=(const Q2Assignment&) = delete;

    // Puts an assignment at the end of this source chain.
    virtual void append(Q2Assignment* assignment);
    // The output for input x, or -1.0 for nothing; updates value.
    float map(float x);
    // The offset a relative assignment adds to its destination.
    float relativeOffset() const { return 2.0f * min + 2.0f * (max - min) * value - 1.0f; }

    // The XML name of a mode (null for linear and unknown modes), and the
    // mode a name stands for, read by its first letter (and "Tr" for Trigger).
    static const char* modeName(int32_t mode);
    static int32_t modeFromName(const char* name);

    // Links the audio thread walks: the UI thread publishes them
    // (zel::publish), the audio thread follows them (zel::follow).
    Q2Assignment* nextInSource = nullptr;      // owned
    Q2Assignment* nextInDestination = nullptr; // relative assignments on one cache entry
    zel::RelaxedAtomic<uint8_t> active{1};
    PartSlot* destination = nullptr;
    uint32_t destinationIndex = kUnresolved;
    float min = 0.0f;
    float max = 1.0f;
    // Written by the audio thread's walk and by the UI thread.
    zel::RelaxedAtomic<float> value{0.5f};
    int32_t mode = Linear;
    // A default the first assignment of its source replaces; the audio
    // thread's walk clears it.
    zel::RelaxedAtomic<uint8_t> provisional{0};
    // Taken out of its chain: a walk standing on it passes over it.
    std::atomic<uint8_t> retired{0};
};

// Low and high ends of a key or velocity range with their fade factors
// (1 / (fade + 1)).
struct FadeRange {
    int32_t low = 0;
    int32_t high = 127;
    float lowFadeFactor = 1.0f;
    float highFadeFactor = 1.0f;

    // 0 outside the range, rising to 1 over the fades inside it.
    float weight(int32_t x) const;
};

// Assignments the UI thread took out of the chains while the audio thread
// may still be walking them. Each is freed once the audio thread has
// finished a block after it was taken out; until then it keeps its links,
// so that a walk standing on it goes on into the live chain. The flag says
// whether the rest of its chain goes with it; otherwise its chain link is
// cut when it is freed. UI thread only.
struct FreeRetiredAssignment {
    void operator()(Q2Assignment* assignment, bool wholeChain) const;
};
using RetiredAssignments = zel::RetiredList<Q2Assignment, FreeRetiredAssignment>;

} // namespace Zel::Q2
