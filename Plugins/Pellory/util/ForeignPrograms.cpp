#include "ForeignPrograms.h"

#include "File/ErrorLog.h"
#include "dorvDoc/QeltProgramDoc.h"

namespace {

void logNotSupported(const QString& path, const char* type)
{
    logError("%s: %s files are not supported yet", path.toUtf8().constData(), type);
}

} // namespace

ref_ptr<QeltProgramDoc> readHalionProgram(const QString& path)
{
    logNotSupported(path, "Halion");
    return nullptr;
}

ref_ptr<QeltProgramDoc> importKontaktProgram(const QString& path, KontaktSource)
{
    logNotSupported(path, "Kontakt");
    return nullptr;
}

QString talmaroProgramToPatchXml(const QString& path)
{
    logNotSupported(path, "Talmaro");
    return QString();
}
