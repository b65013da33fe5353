#pragma once
#include "q2Sample.h"

#include <cstdint>
#include <string>

namespace Zel::Q2 {

// A host session region mixed from pieces of audio files into one float
// sample. The description text starts with the byte 0x01, the rate and the
// region's name; each further line is "position start end", a tab and a
// file path. An unusable description leaves the region empty (frames 0).
class ProToolsRegion : public Sample {
public:
    explicit ProToolsRegion(const char* description);

    // Regions above this many bytes of float data stay empty.
    static constexpr int64_t kMaxBytes = int64_t(512) << 20;
};

// The file name for a region description: its name made safe for a file name
// ("/", "\", ":" and control characters become "_", leading dots and
// blanks are dropped); "Region" when nothing is left. No extension.
std::string regionFileName(const char* description);

// Adds frames start..end of the audio file at path to destination, one
// value every stride floats, never more than capacityFrames values.
void mixRegionPiece(const char* path, int start, int end, float* destination, int stride, int capacityFrames);

// Adds count big- or little-endian 24-bit samples (× 2^-23) at the stride.
void mixBigEndian24(const uint8_t* bytes, int count, bool bigEndian, float* destination, int stride);

} // namespace Zel::Q2
