#pragma once
#include <QByteArray>
#include <QString>

#include "File/RefCount.h"

class QeltProgramDoc;

// The program stored in a sample archive ("zelp": the compressed
// "QeltProgram" text), with its sample references resolved inside the
// archive: "@prgpath@/" names the archive's folder, "@prg@/" the archive
// itself. The new archive replaces any cached one of the path in the
// loader's cache, where it stays for streaming. Program loader's thread.

// Null when the archive does not parse, has no program or the program
// does not parse; the sample-file load is closed again in every case.
ref_ptr<QeltProgramDoc> loadEmbeddedProgram(const QString& archivePath);
// The program's text, or null. A text comes with the sample-file load
// opened (beginSampleFileLoad) and the two mappings set: the caller ends
// the load (SampleFileLoadLock with std::adopt_lock).
QByteArray readEmbeddedProgramXml(const QString& archivePath);
// The folder as an absolute path with "/" separators and one final "/".
QString normalizeFolderPath(const QString& folder);
