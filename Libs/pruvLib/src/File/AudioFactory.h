#pragma once
#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>
#include <vector>

#include "AudioFormat.h"
#include "ErrorCode.h"

// The registry of audio files and their types, owned by the library context.
// So far it holds the registered types and the file-existence checks that
// path resolution uses; the open-file table comes with the audio files.
class AudioFactory {
public:
    // Answers the n-th type record of a file kind, null after the last.
    using TypeEnumerator = const AudioFormat* (*)(int index);

    AudioFactory() = default;
    virtual ~AudioFactory() = default;
    AudioFactory(const AudioFactory&) = delete;
    AudioFactory& operator=(const AudioFactory&) = delete;

    // Adds a copy of every record the enumerator gives, with extraExtension
    // appended to its extension text.
    ErrorCode registerFileTypes(TypeEnumerator types, const QByteArray& extraExtension);
    // The first registered type with exactly this format name.
    std::optional<AudioFormat> findFormat(const QByteArray& formatName) const;

    // Whether the registry knows the file (open, or inside an open archive).
    bool fileExists(const QString& path) const;

    // Whether the file or folder exists on disk, asked directly each time.
    // Windows absolute paths from stored data are never looked up as given.
    static bool findFileInDirectoryCache(const QString& path);
    static bool findFolderInDirectoryCache(const QString& path);

    int displayFileLimit = 100;
    int displayMode = 0;

protected:
    mutable std::mutex _mutex;
    std::vector<AudioFormat> _types;
};
