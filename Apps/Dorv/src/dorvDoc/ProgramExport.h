#pragma once
#include <QString>
#include <cstdint>
#include <mutex>

#include "File/ErrorCode.h"
#include "File/RefCount.h"
#include "dorvDoc/ProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

class AudioFormat;
struct ExportProgramSettings;

// Renders one segment, as a variation of a keygroup program plays it, into
// a full, a loop and a release file (each optionally split into one mono
// file per channel), with base key, detune and loop markers in the headers.

// Asked when an export makes a file name it made before: true overwrites
// ("Ignore"), false aborts. The default aborts with a logged warning.
using ExportConfirmHook = bool (*)(const QString& title, const QString& text);
// Installs hook (null: the default); answers the one it replaces.
ExportConfirmHook setExportConfirmHook(ExportConfirmHook hook);

// Held for a whole export; callers may hold it around their own export.
std::recursive_mutex& exportMutex();
// The files the current export made; callers empty it before and after an
// export.
void clearExportCreatedFiles();

// program, group, layer and variation may be null (programMixer needs a
// program: -971 without). format, when given, is adjusted in place. -946 for
// no channel, -984 when an output file could not be prepared, -980 for a
// short render, -979 for a short write; a failed export removes the files
// it made.
ErrorCode exportHalionSample(const ref_ptr<ProgramDoc>& program, const ref_ptr<KeyGroupDoc>& group,
                             const ref_ptr<LayerDoc>& layer, const ref_ptr<VariationDoc>& variation,
                             const ref_ptr<SegmentDoc>& segment, const QString& outputPath,
                             const ExportProgramSettings& settings, int32_t unused, AudioFormat* format);

// The output name: "%R" replaced by suffix; with a channel index, the
// absolute folder, the base name, "-" index + 1 and the format's extension.
QString exportOutputName(const QString& path, const QString& suffix, int index, const AudioFormat& format);
