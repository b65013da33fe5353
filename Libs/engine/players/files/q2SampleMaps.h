#pragma once
#include "q2ContentItem.h"

#include <cstdint>

namespace Zel::Q2 {

// A sample map read from an SFZ text. Samples are loaded through the pool
// (shared, announced); names stay under the map's folder: ".." steps are
// refused and a Windows absolute name is looked up by its file name there.
class SampleMapSFZ : public SampleMap {
public:
    // Takes the text (std::malloc'd) and frees it.
    SampleMapSFZ(const char* path, void* text, int length, ContentPoolInterface* pool);
    SampleZone* findZone(int key, int velocity) override { return zones.find(key, velocity); }

    SampleZoneList zones;
};

// A sample map read from a Halion program inside a VST preset file.
class SampleMapHalion : public SampleMap {
public:
    // Takes the data (std::malloc'd) and frees it.
    SampleMapHalion(const char* path, void* data, int length, ContentPoolInterface* pool);
    SampleZone* findZone(int key, int velocity) override { return zones.find(key, velocity); }

    // The path variant (0..3) that loaded last, tried first for the next zone.
    static int rememberedPathVariant();
    static void setRememberedPathVariant(int variant);

    SampleZoneList zones;
};

// The tuning table of a ".tun" or ".scl" item.
struct TuningTable {
    int32_t period;       // notes per repeat; 127 or more: a full map
    int32_t reserved;     // 0
    float deviation[128]; // semitones from equal temperament per MIDI note
    char name[128];       // terminated
};
static_assert(sizeof(TuningTable) == 648);

// Converts a ".tun" text into a new TuningTable (std::malloc'd). Takes the
// text (std::malloc'd) and frees it; sets length to 648.
void* parseTuningFile(void* text, int* length);

} // namespace Zel::Q2
