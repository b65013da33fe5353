#pragma once
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

// A ring of randomizer results to step back and forth through, plus the
// state from before the first randomization (base), which owners copy back
// before each new randomization. Editor thread.
class RandomizerHistory {
public:
    RandomizerHistory(int32_t capacity, int32_t snapshotSize);

    void push(const uint8_t* state);
    // Forgets the base and every step; the next push is the new base. The
    // snapshot buffers are kept.
    void restart();
    // False without a first push, or when the slot stepped to was never
    // written (current has moved all the same). Owners call them only while
    // getBackSteps(), respectively getForwardSteps(), is above 0.
    bool back(uint8_t* destination);
    bool forward(uint8_t* destination);

    bool hasBase() const { return baseSet; }
    const uint8_t* getBase() const { return base.get(); }
    int32_t getBackSteps() const { return backSteps; }
    int32_t getForwardSteps() const { return forwardSteps; }
    int32_t getCurrent() const { return current; }
    int32_t getSnapshotSize() const { return snapshotSize; }

private:
    bool step(int32_t direction, uint8_t* destination);

    int32_t capacity;
    int32_t snapshotSize;
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> slots;
    std::unique_ptr<uint8_t[]> base;
    bool baseSet = false;
    int32_t current = 0;
    int32_t writeIndex = 0;
    int32_t backSteps = 0;
    int32_t forwardSteps = 0;
};

} // namespace Zel::Q2
