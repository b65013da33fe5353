#pragma once
#include <QByteArray>
#include <QString>

#include "File/RefCount.h"
#include "KontaktFile.h"

class CellDoc;
class QeltProgramDoc;

// Readers of other samplers' programs that the program loader calls by the
// detected type.

// Sets the library hooks of these readers (the Kontakt container's XML
// reader); called at start-up beside the other library hooks.
void registerProgramReaders();

// A HALion preset as a program: one cell per sample chunk, named after the
// file. Null when the file is no such preset or its header is cut short.
ref_ptr<QeltProgramDoc> readHalionProgram(const QString& path);
// The cell of the "HaSm" chunk whose body is data[bodyStart ..
// bodyStart + length), not yet in the program. Fields outside the chunk or
// the data read as 0; a sample file that does not open gives an empty
// segment. folder resolves relative and Windows-style sample paths.
ref_ptr<CellDoc> readHalionSampleChunk(const QeltProgramDoc& program, const QByteArray& data, qint64 bodyStart,
                                       qint64 length, const QString& folder);

// The first program (group) of a Kontakt instrument; null when the file
// cannot be read or holds no group.
ref_ptr<QeltProgramDoc> importKontaktProgram(const QString& path, KontaktSource source);
// The engine patch text of a Talmaro program (one "ProSampler" part with
// the program embedded); null when the file is no complete Talmaro program
// or the engine refuses the text.
QString talmaroProgramToPatchXml(const QString& path);
