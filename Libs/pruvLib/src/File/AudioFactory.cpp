#include "AudioFactory.h"

#include <QFileInfo>

#include "PathMapping.h"

ErrorCode AudioFactory::registerFileTypes(TypeEnumerator types, const QByteArray& extraExtension)
{
    if (!types)
        return Err::InvalidArgument;
    std::lock_guard<std::mutex> lock(_mutex);
    for (int i = 0;; ++i) {
        const AudioFormat* record = types(i);
        if (!record)
            break;
        AudioFormat copy = *record;
        copy.extension += extraExtension;
        _types.push_back(copy);
    }
    return 0;
}

std::optional<AudioFormat> AudioFactory::findFormat(const QByteArray& formatName) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (const AudioFormat& type : _types)
        if (type.formatName == formatName)
            return type;
    return std::nullopt;
}

bool AudioFactory::fileExists(const QString&) const
{
    // No audio file can be registered yet.
    return false;
}

bool AudioFactory::findFileInDirectoryCache(const QString& path)
{
    if (path.isEmpty() || isForeignAbsolutePath(path))
        return false;
    return QFileInfo(path).isFile();
}

bool AudioFactory::findFolderInDirectoryCache(const QString& path)
{
    if (path.isEmpty() || isForeignAbsolutePath(path))
        return false;
    return QFileInfo(path).isDir();
}
