#include "EXSImport.h"

#include "File/ErrorLog.h"

QString convertEXSToPatch(const QString& exsPath, QString* errorText)
{
    logError("%s: EXS files are not supported yet", exsPath.toUtf8().constData());
    if (errorText)
        *errorText = QStringLiteral("not supported yet");
    return QString();
}
