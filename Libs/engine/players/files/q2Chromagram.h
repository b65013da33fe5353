#pragma once
#include <cstdint>

namespace Zel::Q2 {

// Energy per pitch class of an audio block (index 0 = C, rising by
// semitones) and the triad that best explains it. A plain record; one thread.
class Chromagram {
public:
    struct Result {
        uint8_t minor = 0;
    };
    static constexpr int32_t kClasses = 12;

    virtual ~Chromagram() = default;

    // The root pitch class (0..count - 1) of the best-scoring triad template;
    // result.minor tells a minor chord. The energies are not changed.
    int32_t analyse(Result& result) const;

    int32_t count = kClasses;
    float energies[kClasses] = {};
};

} // namespace Zel::Q2
