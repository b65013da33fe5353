#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "File/AudioFormat.h"
#include "File/ErrorCode.h"

class AudioFile;
class DisplayFile;
class ProgressCallback;

// The registry of audio files, owned by the library context. It knows the
// file types by their extensions, keeps every open file once under its
// lower-cased absolute name so that all users share it, counts the users and
// caches the waveform display data of each file.
class AudioFactory {
public:
    // Answers the n-th type record of a file kind, null after the last.
    using TypeEnumerator = const AudioFormat* (*)(int index);
    // Answers a member of a sample archive (archive path up to and including
    // ".big", member name after ".big/"), or null when the archive or the
    // member is missing. Installed by the sample-archive layer.
    using ArchiveMemberLookup = AudioFile* (*)(const QString& archivePath, const QString& memberName);

    AudioFactory();
    // Frees the registered types; files and display files still registered
    // are left alone.
    virtual ~AudioFactory();
    AudioFactory(const AudioFactory&) = delete;
    AudioFactory& operator=(const AudioFactory&) = delete;

    // A new file made by the format's creator, with a use count of 1; null
    // when a file of that name is open, the format has no creator, a header
    // value is refused or _create fails.
    virtual AudioFile* createAudioFile(const QString& name, const AudioFormat& format);
    // The open file of that name with one more use, else a file of the first
    // registered type whose extensions hold the name's extension (with
    // openNow, the first one that opens). Null when none does.
    virtual AudioFile* openAudioFile(const QString& name, bool openArgument, bool openNow);
    // Registers a file made elsewhere under its name and adds a use. -946
    // without a file; with openFirst, a failing _openExisting registers
    // nothing and answers its code.
    virtual ErrorCode addAudioFile(AudioFile* file, bool openArgument, bool openFirst);
    // Closes the file and opens it again under name; its display data are
    // dropped (with keepDisplayData and a live writer they are first
    // extended to the grown length). -982 when it could only be opened again
    // under its old name.
    virtual ErrorCode reopenAudioFile(AudioFile* file, const QString& name, bool keepDisplayData);
    // Renames the disk file (and its display-data file) and reopens it.
    // -984 when the disk rename fails; the file is then open again under its
    // old name.
    virtual ErrorCode renameAudioFile(AudioFile* file, const QString& newName);
    // Gives one use back; the last one removes the file from the registry and
    // deletes it with its display data.
    virtual void releaseAudioFile(AudioFile* file);

    // Adds a copy of every record the enumerator gives, with extraExtension
    // appended to its extension text.
    ErrorCode registerFileTypes(TypeEnumerator types, const QByteArray& extraExtension);
    // The first registered type with exactly this format name.
    std::optional<AudioFormat> findFormat(const QByteArray& formatName) const;
    std::vector<AudioFormat> registeredTypes() const;

    // The open file registered under the name (letter case ignored), or the
    // member of a sample archive for names holding ".big/"; null otherwise.
    // The use count is not changed.
    AudioFile* findAudioFile(const QString& name);
    // Whether the registry knows the file (open, or a member of an archive).
    // False when the folder of the file (of the archive for archive members)
    // does not exist.
    bool fileExists(const QString& path);
    // Known to the registry (paths of more than 2 characters) or on disk.
    bool exists(const QString& path);

    // The cached display data of the file, made on first use; null when they
    // cannot be opened. The factory owns the display files; holders pin one
    // while they use it.
    DisplayFile* displayFile(AudioFile* file, const QString& displayDataFileName = QString(),
                             bool rebuildIfInvalid = true);
    // Removes and deletes the file's display data.
    void removeDisplayFile(AudioFile* file);
    // The cached display data, without making them.
    DisplayFile* cachedDisplayFile(AudioFile* file) const;
    int displayFileCount() const;

    // The file's "ModificationTime" header value read as a text date, else
    // the modification time of the file on disk.
    static QDateTime audioFileModificationTime(AudioFile* file);

    // Whether the file or folder exists on disk, asked directly each time.
    // Windows absolute paths from stored data are never looked up as given.
    static bool findFileInDirectoryCache(const QString& path);
    static bool findFolderInDirectoryCache(const QString& path);

    // Installs the lookup of archive members (null: none) and answers the
    // previous one.
    static ArchiveMemberLookup setArchiveMemberLookup(ArchiveMemberLookup lookup);

    // True on the thread that is asking an archive for a member. On that
    // thread creation and opening skip the search of the open files, and
    // registration does not take the mutex again.
    bool containerLookup() const;

    int displayFileLimit = 100;
    // Passed to every display file the factory opens.
    int displayMode = 0;
    // Told about display-data generation; no one installs one by default.
    ProgressCallback* progressCallback = nullptr;
    // Display-data generations in progress, nested ones included.
    std::atomic<int> generationDepth{0};

protected:
    // The absolute path of a name, and the table key for it.
    static QString absoluteName(const QString& name);
    static QString tableKey(const QString& absolute);

    // The open file of that name with one more use, or null. Looking up and
    // counting happen under one hold of the mutex, so a concurrent last
    // release cannot delete the file in between.
    AudioFile* useOpenFile(const QString& absolute);
    // Enters a new file with one use. When another file of that name got
    // registered meanwhile, that one gets the use instead and the new file is
    // deleted; the answer is the registered file.
    AudioFile* registerNewFile(AudioFile* file);

    mutable std::mutex _mutex;
    std::vector<AudioFormat> _types;

private:
    class LockUnlessLookup;

    AudioFile* findLocked(const QString& absolute);
    AudioFile* askArchive(const QString& absolute);
    void setName(AudioFile* file, const QString& absolute);
    DisplayFile* takeDisplayFile(AudioFile* file);

    QHash<QString, AudioFile*> _openFiles;
    std::map<AudioFile*, DisplayFile*> _displayFiles;
    std::atomic<std::thread::id> _lookupThread{};
};

// Holds one opened file and gives it back to the library's factory.
class AudioFileRef {
public:
    AudioFileRef() = default;
    explicit AudioFileRef(AudioFile* file, bool removeOnRelease = false)
        : _file(file), removeOnRelease(removeOnRelease)
    {
    }
    ~AudioFileRef() { reset(nullptr); }
    AudioFileRef(const AudioFileRef&) = delete;
    AudioFileRef& operator=(const AudioFileRef&) = delete;

    // Gives the held file back (deleting its disk file when removeOnRelease
    // is set), then holds file.
    void reset(AudioFile* file = nullptr);
    AudioFile* get() const { return _file; }
    AudioFile* operator->() const { return _file; }
    explicit operator bool() const { return _file != nullptr; }

private:
    AudioFile* _file = nullptr;

public:
    // The file is a temporary one whose disk file goes with the release.
    bool removeOnRelease = false;
};

// An AudioFileRef whose temporary mark removes the disk file with the
// release: made files stay only when the mark is cleared.
class AudioFileAutoPtr : public AudioFileRef {
public:
    using AudioFileRef::AudioFileRef;
    void setTemporary(bool temporary) { removeOnRelease = temporary; }
    bool isTemporary() const { return removeOnRelease; }
};
