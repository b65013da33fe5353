#pragma once
#include <QString>

#include "File/RefCount.h"

class AudioFile;
class CellDoc;
class QeltProgramDoc;

// A program over a REX loop: the loop converted into a sample file (see
// SampleConversion.h), one cell per slice on keys 24 up, named after the
// file ("Loop 01", ...). Null when the loop does not load, has more than
// kMaxRexSlices slices or does not convert.
constexpr int kMaxRexSlices = 92;
ref_ptr<QeltProgramDoc> createProgramFromRexFile(const QString& path);
// A cell over frames start .. start + length of the file on one key, all
// layers, no loop mode, neutral detune, full level; not yet in the program.
// Without a file the cell has no segment.
ref_ptr<CellDoc> createSliceCell(const QeltProgramDoc& program, AudioFile* file, int key, int32_t start,
                                 int32_t length, const QString& name);
