#pragma once
#include <QString>
#include <cstdint>
#include <map>
#include <memory>

#include "File/AudioFormat.h"
#include "File/RefCount.h"

class CellDoc;
class SegmentDoc;
struct ExportProgramSettings;

// Export preferences: read from the settings store under a group, turned
// into an ExportProgramSettings and an AudioFormat for one segment.
struct ExportSettings {
    QString group; // empty: read changes nothing
    QString reservedText1;
    QString defExtension;
    QString folder;
    QString path;
    QString reservedText2;
    QString keepPath;
    int32_t type = 0;
    int32_t format = 0;
    int32_t compression = 0;
    int32_t samplerate = 0;
    int32_t bits = 0;
    int32_t maxFileSize = 0;
    bool trim = false;

    // Reads the group's keys, each with its field as default.
    void read();
    // "Compressed audio", "Linear Wave" or "Linear Aiff" (the registered
    // type record when there is one) with the rate, channels and sample
    // format for the segment; options gets "bitsPerSample" and becomes the
    // format's header values.
    AudioFormat audioFormat(SegmentDoc& segment, std::map<QByteArray, QByteArray> options = {}) const;
    // Transfers the preferences into settings; cell may be null.
    void applyTo(ExportProgramSettings& settings, SegmentDoc& segment, const CellDoc* cell) const;
};

// Gives target (made from the exported file) the source's layout in
// export positions, trimmed as the preferences say.
void copyExportedSegmentLayout(ref_ptr<SegmentDoc> target, ref_ptr<SegmentDoc> source, const ExportSettings& prefs);
