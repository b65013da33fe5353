#pragma once
#include <QByteArray>
#include <QString>
#include <utility>

#include "File/RefCount.h"
#include "KontaktFile.h"

class QeltProgramDocList;
class SegmentDoc;

// One zone of a Kontakt instrument as read from its XML text.
struct KontaktZone {
    int sampleStart = 0, sampleEnd = 0;
    int lowVelocity = 0, highVelocity = 127, lowKey = 0, highKey = 127;
    int fadeLowVelocity = 0, fadeHighVelocity = 0, fadeLowKey = 0, fadeHighKey = 0;
    int rootKey = 64;
    double volume = 1.0, pan = 0.0, tune = 1.0;
    int loopStart = 0, loopLength = 0, loopCount = 9, crossfadeLength = 0;
    QString loopMode;
    QString samplePath;
};

// Reads the instrument's XML text: every group becomes a program of the
// list (its first cell carrying the group's settings), every zone a cell of
// its group's program. False for text that is not well-formed XML; without
// a list, groups and zones are skipped.
bool readKontaktXmlDocument(const QByteArray& xml, const KontaktSource& source, QeltProgramDocList* list,
                            KontaktImportContext& context);
// The "FilterMode" value and the cutoff scale of a filter type; mode 0 for
// an unknown type.
std::pair<double, double> kontaktFilterType(const QString& name);
// A file reference of the instrument ("@bd005Audiof000000kick.wav") as a
// path; other texts as they are.
QString decodeKontaktPath(const QString& reference);
// The file a zone's sample reference names: an embedded sample of the
// instrument, else a path under the instrument's folder (a Windows-style
// absolute path by its file name there).
QString resolveKontaktSamplePath(const QString& reference, const KontaktSource& source,
                                 const KontaktImportContext& context);
// A segment over the zone's sample, or over a silent placeholder when the
// file does not open; null when neither does.
ref_ptr<SegmentDoc> openKontaktZoneSegment(const QString& path, const KontaktZone& zone);
