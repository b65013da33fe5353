#pragma once
#include "zelMonoNoteStack.h"

#include <cstdint>

namespace Pellory {

// The engine's note-on record (32 bytes) as the patch hands it to a part.
using NoteEventRecord = Zel::Q2::MonoNoteStack::Note;

// A node of a program's dimension tree: what a starting voice reads of the
// nodes on its note's path (the range and its fade widths, inclusive, in
// the node's dimension).
struct DimTreeItem {
    int32_t rangeMin = 0;
    int32_t rangeMax = 127;
    int32_t _rangeFadeMin = 0;
    int32_t _rangeFadeMax = 0;
};

// Dimension codes whose note value is the key or the velocity; other codes
// name a controller.
constexpr uint16_t kDimensionKey = 1;
constexpr uint16_t kDimensionVelocity = 2;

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
    const DimTreeItem* nodes[kMaxLevels + 1] = {};
};

} // namespace Pellory
