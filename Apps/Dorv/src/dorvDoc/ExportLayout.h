#pragma once
#include <QString>

#include "File/RefCount.h"

class SegmentDoc;
struct ExportProgramSettings;

// What the program export needs of a segment's layout in an exported file.

// The target (made from the exported file) gets the source's title, five
// ranges, fades, loop crossfade, alternative start, tags and master
// channels at their export positions (all read options, the target's rate);
// with settings.trim every position is measured from the source's Sample
// start. A value the target refuses keeps its old one.
void copySegmentLayout(ref_ptr<SegmentDoc> target, ref_ptr<SegmentDoc> source,
                       const ExportProgramSettings& settings);

// The pattern with "%R" replaced by part; with an index, the same folder
// and base name followed by "-" index + 1 and ".wav".
QString exportFileName(const QString& pattern, const QString& part, int index);
// Where the segment's loop lies in the exported audio: start offset and
// length of the export, loop on/off, loop start and end, crossfade length.
// Always true.
bool exportLoopPositions(ref_ptr<SegmentDoc> segment, const ExportProgramSettings& settings, int& startOffset,
                         int& length, int& loopOn, double& loopStart, double& loopEnd, int& crossfadeLength);
