/*
 * Turns the platform's program-files folder into forward slashes and drops trailing slashes,
 * though a lone "/" is kept.
 */
#include "TessalineContentInterface.h"

#include "Folders.h"

QString programFilesFolder()
{
    QString folder =
        QString::fromStdString(zel::platform::programFilesFolder()).replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}
