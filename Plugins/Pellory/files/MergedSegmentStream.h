#pragma once
#include <cstdint>
#include <string>

#include "ErrorCode.h"
#include "dorvDoc/SegmentStreamSource.h"

// The frames a segment's head preloads: the whole segment from factor 10000
// on, else ⌊⌊⌊rate × 0.5⌋ × factor⌋ × global⌋ with both products in single
// precision.
int32_t preloadFramesFor(int32_t rate, float factor, int32_t frames, float globalFactor);

// Builds the stream a merged segment plays through (what
// MergedSegmentDoc::createStreamSegment does with the segment to stream: the
// segment itself, or for one that needs rendering a segment over its merged
// audio while that still matches): a plain segment over a sample or
// compressed file streams straight from it, sharing an open stream segment
// that plays the same frames of the same window with the same regions.
// Loader thread. -930 over the preload budget, -985 when the stream cannot
// be opened otherwise or the segment needs rendering (not available yet;
// logged once).
ErrorCode createSegmentStream(MergedSegmentStreamHolder& merged, const SegmentStreamSource& segment,
                              float preloadFactor);

// Where rendered merged audio lives: "Brevando/merged" in the user's cache
// folder, private to the user (mode 0700) and kept across runs. Empty when
// it cannot be made or is not a private folder of the user's.
std::string mergedAudioFolder();
