#include "ClipXml.h"

#include <QDir>
#include <QFileInfo>

#include "LibraryContext.h"
#include "LibraryHelpers.h"
#include "PathMapping.h"
#include "zelNumberText.h"

QString clipRegionFileNameToWrite(const QString& fileName)
{
    QString name = fileName;
    if (LibrarySwitches::relativeClipPaths.load() && !name.isEmpty() && isInFolder(name, QString()))
        name = QFileInfo(name).fileName();
    return mapFilePath(name);
}

QString clipRegionFileNameFromXml(const QString& stored)
{
    if (!LibrarySwitches::relativeClipPaths.load() || stored.isEmpty())
        return stored;
    // Names from another platform's absolute form are looked up by the region.
    if (isForeignAbsolutePath(stored) || !QFileInfo(stored).isRelative())
        return stored;
    const LibraryContext& context = LibraryContext::instance();
    QString folder = context.contentFolder.isEmpty() ? context.projectFolder : context.contentFolder;
    if (folder.isEmpty())
        return stored;
    folder = QDir::cleanPath(folder) + '/';
    const QString joined = QDir::cleanPath(folder + stored);
    // A name that climbs out of the folder is taken by its file name only.
    if (!joined.startsWith(folder))
        return folder + QFileInfo(stored).fileName();
    return joined;
}

bool readEqualPowerText(const QByteArray& text, double& value)
{
    const QByteArray lower = text.toLower();
    if (lower == "true") {
        value = 1.0;
        return true;
    }
    if (lower == "false") {
        value = 0.0;
        return true;
    }
    double number = 0.0;
    if (!zel::parseDouble(std::string_view(text.constData(), size_t(text.size())), number))
        return false;
    value = number;
    return true;
}

QByteArray clipCreationText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
}

bool readClipCreationText(const QByteArray& text, QDateTime& time)
{
    if (text.isEmpty())
        return false;
    QDateTime parsed = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    if (!parsed.isValid())
        return false;
    time = parsed.toLocalTime();
    return true;
}

int32_t clipColorToXml(uint32_t argb)
{
    return int32_t(argb | 0xff000000u);
}

uint32_t clipColorFromXml(int32_t value)
{
    return uint32_t(value) | 0xff000000u;
}
