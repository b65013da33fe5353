#pragma once
#include <QString>

#include "File/RefCount.h"

class QeltProgramDoc;

// Readers of other samplers' programs that the program loader calls by the
// detected type. Not supported yet: each logs one line naming the file and
// its type and gives no program (or no patch text).

// Where a Kontakt file is read from: the file and its folder.
struct KontaktSource {
    QString filePath;
    QString folder;
};

ref_ptr<QeltProgramDoc> readHalionProgram(const QString& path);
ref_ptr<QeltProgramDoc> importKontaktProgram(const QString& path, KontaktSource source);
// The engine patch text of a Talmaro program; null.
QString talmaroProgramToPatchXml(const QString& path);
