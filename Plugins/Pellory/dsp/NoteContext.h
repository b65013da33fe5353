#pragma once
#include "zelMonoNoteStack.h"

#include <cstdint>

namespace Pellory {

// The engine's note-on record (32 bytes) as the patch hands it to a part.
using NoteEventRecord = Zel::Q2::MonoNoteStack::Note;

class DimTreeItem; // ProgramDimensionMap.h

// The event's round-robin override (0 = none; n selects position n - 1),
// the record's last word.
inline int32_t roundRobinOverride(const NoteEventRecord& event) { return event.word1; }

// Dimension codes whose note value is the key or the velocity; other codes
// name a controller.
constexpr uint16_t kDimensionKey = 1;
constexpr uint16_t kDimensionVelocity = 2;
// Controller n drives the dimensions of code n + 3; the modulation wheel
// also those of code 123.
constexpr uint16_t kDimensionControllerBase = 3;
constexpr uint16_t kDimensionModWheel = 123;

// The part's per-note record, filled on its stack for one note-on and
// handed to every voice it starts. Audio thread.
struct NoteContext {
    static constexpr int kMaxLevels = 16;
    static constexpr uint8_t kMono = 0x1;
    static constexpr uint8_t kGlide = 0x2;

    const NoteEventRecord* event = nullptr;
    int32_t key = 60;      // event key + transpose + the event's key offset
    int32_t velocity = 100;
    float windowGain = 1.0f; // key-window gain x velocity-window gain
    float tempoScale = 1.0f;
    int32_t serial = 0;
    int32_t glideMode = 0;
    int32_t roundRobin = 0;
    uint8_t flags = 0;
    int16_t depth = 0;
    int16_t dimCodes[kMaxLevels] = {};
    // nodes[d]: the range node of level d the walk went through (the one
    // that dimCodes[d]'s value selected); nodes[depth]: where it ended.
    const DimTreeItem* nodes[kMaxLevels + 1] = {};
};

} // namespace Pellory
