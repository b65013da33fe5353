#pragma once
// The phrase randomizer's preset tables.

#include <cstdint>

namespace Zel::Q2::phrase_randomize {

struct Onset {
    float start;
    float length;
};

struct RhythmRow {
    int32_t count;
    Onset onsets[16];
};

extern const RhythmRow kRhythm[22];
extern const int8_t kMelody[32][16];
// Pitch classes of each scale relative to its root, bit k for class k.
extern const uint16_t kScaleMask[14];
// The scale used for snapping, by detected scale and column.
extern const int8_t kScaleChoice[14][14];

} // namespace Zel::Q2::phrase_randomize
