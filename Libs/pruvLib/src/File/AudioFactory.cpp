/*
 * Keeps one shared AudioFile per lower-cased absolute path, counts its users and deletes it,
 * together with its cached display data, on the last release. Opening first searches the open-file
 * table and then tries the registered types in order. Names holding ".big/" fall back to an
 * installed archive-member lookup. The mutex guards the type list, the open-file table and the
 * display cache. While a thread runs the archive lookup, _lookupThread marks it, so that calls
 * made from inside the lookup skip the mutex this thread already holds instead of blocking on it.
 */
#include "File/AudioFactory.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"
#include "File/DisplayData.h"
#include "File/DisplayFile.h"
#include "File/ErrorLog.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"

namespace {

// Process-wide and shared by every factory; atomic so one thread can swap it while others load it.
std::atomic<AudioFactory::ArchiveMemberLookup> archiveLookup{nullptr};

// Lower-cases character by character, so that positions in the result are
// positions in the original.
QString lowerText(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        c = c.toLower();
    return out;
}

} // namespace

// Takes the factory's mutex, except on the thread that already holds it while
// it asks an archive for a member.
class AudioFactory::LockUnlessLookup {
public:
    // With defer_lock, constructing takes nothing; the lookup thread already holds _mutex through
    // findLocked's caller, and locking a std::mutex twice there would block forever.
    explicit LockUnlessLookup(const AudioFactory& factory) : _lock(factory._mutex, std::defer_lock)
    {
        if (!factory.containerLookup())
            _lock.lock();
    }

private:
    // Owns the mutex only when lock() ran, so its destructor unlocks exactly what this object
    // took.
    std::unique_lock<std::mutex> _lock;
};

AudioFactory::AudioFactory() = default;

AudioFactory::~AudioFactory() = default;

bool AudioFactory::containerLookup() const
{
    // A default thread::id, stored while no lookup runs, never equals a running thread's id.
    return _lookupThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

QString AudioFactory::absoluteName(const QString& name)
{
    // An empty name stays empty, which fileExists tests to reject it.
    if (name.isEmpty())
        return name;
    return QFileInfo(name).absoluteFilePath();
}

// For example "/Data/Take.WAV" and "/data/take.wav" both give the key "/data/take.wav" and so
// share one entry.
QString AudioFactory::tableKey(const QString& absolute) { return lowerText(absolute); }

ErrorCode AudioFactory::registerFileTypes(TypeEnumerator types, const QByteArray& extraExtension)
{
    if (!types)
        return Err::InvalidArgument;
    std::lock_guard<std::mutex> lock(_mutex);
    // Asks index 0, 1, 2 and so on until the enumerator answers null.
    for (int i = 0;; ++i) {
        const AudioFormat* record = types(i);
        if (!record)
            break;
        AudioFormat copy = *record;
        // The extension text is a dot-separated list that openAudioFile searches, e.g. ".wav" plus
        // ".bwf" gives ".wav.bwf".
        copy.extension += extraExtension;
        _types.push_back(copy);
    }
    // An enumerator that gives no record at all still succeeds.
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

std::vector<AudioFormat> AudioFactory::registeredTypes() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Callers get a copy, so they can run creators without holding the mutex.
    return _types;
}

AudioFactory::ArchiveMemberLookup AudioFactory::setArchiveMemberLookup(ArchiveMemberLookup lookup)
{
    // Answers the previous lookup so that the installer can put it back.
    return archiveLookup.exchange(lookup);
}

// Called with the mutex held (or on the lookup thread).
AudioFile* AudioFactory::findLocked(const QString& absolute)
{
    const QString key = tableKey(absolute);
    auto it = _openFiles.constFind(key);
    if (it != _openFiles.constEnd())
        return it.value();
    // The archive is asked only when the table has no entry for the key.
    return askArchive(absolute);
}

AudioFile* AudioFactory::askArchive(const QString& absolute)
{
    const QString key = tableKey(absolute);
    // Searched in the lower-cased key, so ".BIG/" matches too; positions carry over because
    // lowerText keeps the length.
    const int at = int(key.lastIndexOf(QLatin1String(".big/")));
    if (at < 0)
        return nullptr;
    ArchiveMemberLookup lookup = archiveLookup.load(std::memory_order_acquire);
    // Refusing on the lookup thread stops an archive lookup from recursing into another one.
    if (!lookup || containerLookup())
        return nullptr; // a member lookup never asks an archive again
    const QString archive = absolute.left(at + 4);
    // For "/s/drums.big/kick.wav", at is 8, so archive is "/s/drums.big" and member is "kick.wav".
    const QString member = absolute.mid(at + 5);
    // Marking this thread before the call lets the lookup re-enter the factory without taking the
    // mutex its caller holds; the mark is cleared afterwards.
    _lookupThread.store(std::this_thread::get_id(), std::memory_order_release);
    AudioFile* file = lookup(archive, member);
    _lookupThread.store(std::thread::id(), std::memory_order_release);
    return file;
}

AudioFile* AudioFactory::findAudioFile(const QString& name)
{
    // The path is resolved before the lock is taken.
    const QString absolute = absoluteName(name);
    LockUnlessLookup lock(*this);
    return findLocked(absolute);
}

AudioFile* AudioFactory::useOpenFile(const QString& absolute)
{
    LockUnlessLookup lock(*this);
    AudioFile* file = findLocked(absolute);
    // The count is raised under the same lock as the lookup, so a concurrent last release cannot
    // delete the file in between.
    if (file)
        file->_useCount.fetch_add(1, std::memory_order_acq_rel);
    return file;
}

AudioFile* AudioFactory::registerNewFile(AudioFile* file)
{
    // The key comes from the name the creator stored in the file, not from the caller's string.
    const QString key = tableKey(QString::fromUtf8(file->name));
    LockUnlessLookup lock(*this);
    auto it = _openFiles.find(key);
    // The new file is entered when the key is free, when the entry is already this object, or on
    // the lookup thread, where any other entry is overwritten.
    if (it == _openFiles.end() || it.value() == file || containerLookup()) {
        _openFiles.insert(key, file);
        file->_useCount.fetch_add(1, std::memory_order_acq_rel);
        return file;
    }
    // Another thread opened the same name meanwhile: share its file.
    AudioFile* registered = it.value();
    registered->_useCount.fetch_add(1, std::memory_order_acq_rel);
    delete file;
    return registered;
}

bool AudioFactory::fileExists(const QString& path)
{
    // The folder holding the file (or the archive) must exist.
    const QString absolute = absoluteName(path);
    if (absolute.isEmpty())
        return false;
    // For archive members the on-disk check uses the archive, e.g. "/s/drums.big/kick.wav" checks
    // the folder "/s".
    const int at = int(tableKey(absolute).lastIndexOf(QLatin1String(".big/")));
    const QString onDisk = at >= 0 ? absolute.left(at + 4) : absolute;
    if (!findFolderInDirectoryCache(QFileInfo(onDisk).absolutePath()))
        return false;
    // On the lookup thread the mutex is already held, so taking it here would block.
    if (containerLookup())
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_openFiles.contains(tableKey(absolute)))
        return true;
    return askArchive(absolute) != nullptr;
}

bool AudioFactory::exists(const QString& path)
{
    if (path.size() > 2 && fileExists(path))
        return true;
    return findFileInDirectoryCache(path);
}

AudioFile* AudioFactory::createAudioFile(const QString& name, const AudioFormat& format)
{
    const QString absolute = absoluteName(name);
    // Checking and creating are separate steps; the table is checked again under the lock at the
    // end.
    if (!containerLookup() && findAudioFile(absolute))
        return nullptr; // an open file is never created a second time
    if (!format.creator)
        return nullptr;
    AudioFile* file = format.creator(absolute.toUtf8());
    if (!file)
        return nullptr;
    if (format.headerValues) {
        for (const auto& [key, value] : *format.headerValues) {
            const ErrorCode rc = file->setHeaderValue(key.constData(), value.constData());
            // Keys the type does not support are skipped; any other failure discards the new file.
            if (rc != 0 && rc != Err::NotSupported) {
                delete file;
                return nullptr;
            }
        }
    }
    if (file->_create(format) != 0) {
        delete file;
        return nullptr;
    }
    file->created = true;

    // Creation ran without the lock, so the name is checked again before the file is entered.
    const QString key = tableKey(QString::fromUtf8(file->name));
    LockUnlessLookup lock(*this);
    auto it = _openFiles.find(key);
    if (it != _openFiles.end() && it.value() != file && !containerLookup()) {
        // Another thread opened or created the name meanwhile.
        delete file;
        return nullptr;
    }
    _openFiles.insert(key, file);
    // The count is stored rather than added to, since the new object has no users yet.
    file->_useCount.store(1, std::memory_order_release);
    return file;
}

AudioFile* AudioFactory::openAudioFile(const QString& name, bool openArgument, bool openNow)
{
    const QString absolute = absoluteName(name);
    if (!containerLookup()) {
        if (AudioFile* open = useOpenFile(absolute))
            return open;
    }

    const QString fileName = QFileInfo(absolute).fileName();
    const int dot = int(fileName.lastIndexOf('.'));
    if (dot < 0)
        return nullptr;
    // For "/a/Take.WAV" the pattern is ".WAV.", which ".wav.aif." contains regardless of case; the
    // dots on both sides keep ".wa" from matching ".wav".
    const QString pattern = "." + fileName.mid(dot + 1) + ".";

    // A copy, so the creators below run without the mutex.
    const std::vector<AudioFormat> types = registeredTypes();
    AudioFile* file = nullptr;
    for (const AudioFormat& type : types) {
        const QString extensions = QString::fromLatin1(type.extension) + ".";
        if (!type.creator || !extensions.contains(pattern, Qt::CaseInsensitive))
            continue;
        AudioFile* candidate = type.creator(absolute.toUtf8());
        if (!candidate)
            continue;
        // Without openNow the first candidate the creator makes is taken unopened.
        if (openNow && candidate->_openExisting(openArgument) != 0) {
            delete candidate;
            continue;
        }
        file = candidate;
        break;
    }
    if (!file)
        return nullptr;
    // Can answer a different object that was registered under the same name meanwhile; the
    // candidate is then deleted.
    return registerNewFile(file);
}

ErrorCode AudioFactory::addAudioFile(AudioFile* file, bool openArgument, bool openFirst)
{
    if (!file)
        return Err::NothingToWorkOn;
    LockUnlessLookup lock(*this);
    if (openFirst) {
        const ErrorCode rc = file->_openExisting(openArgument);
        if (rc != 0)
            return rc;
    }
    // Overwrites any entry already held under this key.
    _openFiles.insert(tableKey(QString::fromUtf8(file->name)), file);
    file->_useCount.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

void AudioFactory::releaseAudioFile(AudioFile* file)
{
    if (!file)
        return;
    DisplayFile* display = nullptr;
    {
        // The count is lowered under the mutex, so that no open can find the
        // file between its last release and its removal.
        LockUnlessLookup lock(*this);
        // Returns the value before the decrement: from 3 it answers 3 and the file stays; from 1
        // it answers 1 and the file is removed below.
        const int32_t before = file->_useCount.fetch_sub(1, std::memory_order_acq_rel);
        if (before <= 0) {
            // A release without a use: keep the count balanced.
            file->_useCount.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        if (before > 1)
            return;
        auto d = _displayFiles.find(file);
        if (d != _displayFiles.end()) {
            display = d->second;
            _displayFiles.erase(d);
        }
        auto it = _openFiles.find(tableKey(QString::fromUtf8(file->name)));
        // Erased only when the entry is this object, since the key may now belong to another file.
        if (it != _openFiles.end() && it.value() == file)
            _openFiles.erase(it);
    }
    // Both deletions run after the lock is released, so the destructors never run under the mutex.
    delete display;
    delete file; // its destructor closes what is open
}

DisplayFile* AudioFactory::cachedDisplayFile(AudioFile* file) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _displayFiles.find(file);
    return it == _displayFiles.end() ? nullptr : it->second;
}

int AudioFactory::displayFileCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return int(_displayFiles.size());
}

DisplayFile* AudioFactory::takeDisplayFile(AudioFile* file)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The caller takes ownership of the display file removed here.
    auto it = _displayFiles.find(file);
    if (it == _displayFiles.end())
        return nullptr;
    DisplayFile* display = it->second;
    _displayFiles.erase(it);
    return display;
}

void AudioFactory::removeDisplayFile(AudioFile* file) { delete takeDisplayFile(file); }

DisplayFile* AudioFactory::displayFile(AudioFile* file, const QString& displayDataFileName, bool rebuildIfInvalid)
{
    if (!file)
        return nullptr;
    DisplayFile* evicted = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Reserves the slot with null; an entry that is already filled is returned as it is.
        auto [entry, inserted] = _displayFiles.try_emplace(file, nullptr);
        if (entry->second)
            return entry->second;
        // Counted after the new slot: with the limit at 100, the 101st entry makes one older entry
        // go.
        if (int(_displayFiles.size()) > displayFileLimit) {
            auto oldest = _displayFiles.end();
            for (auto it = _displayFiles.begin(); it != _displayFiles.end(); ++it) {
                DisplayFile* d = it->second;
                // Placeholders, display files still pinned by holders and display files with an
                // active writer are never evicted.
                if (!d || d->refCount() != 0 || d->writer())
                    continue;
                if (oldest == _displayFiles.end() || d->lastUse() < oldest->second->lastUse())
                    oldest = it;
            }
            if (oldest != _displayFiles.end()) {
                evicted = oldest->second;
                _displayFiles.erase(oldest);
            }
        }
    }
    delete evicted;

    ProgressCallback* callback = progressCallback;
    // Only the outermost generation reports progress; nested ones run inside its begin/end.
    if (callback && generationDepth.load() == 0)
        callback->begin(QCoreApplication::translate("AudioFactory", "Generiere Darstellungsdaten..."),
                        file->Length());

    DisplayFile* display = file->createDisplayFile();
    if (!display)
        display = new DisplayFile;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Entered before opening, so a nested displayFile call for this file during generation
        // returns it instead of starting again.
        _displayFiles[file] = display;
    }
    generationDepth.fetch_add(1);
    const ErrorCode rc = display->open(file, callback, displayDataFileName, displayMode, rebuildIfInvalid);
    // fetch_sub answers the previous depth, so 1 means the outermost generation has just ended.
    if (generationDepth.fetch_sub(1) == 1 && callback)
        callback->end();
    if (rc == 0)
        return display;

    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _displayFiles.find(file);
        // Removed only if the slot still holds this display file.
        if (it != _displayFiles.end() && it->second == display)
            _displayFiles.erase(it);
    }
    delete display;
    return nullptr;
}

void AudioFactory::setName(AudioFile* file, const QString& absolute)
{
    // The old key is taken before the name changes.
    const QString oldKey = tableKey(QString::fromUtf8(file->name));
    const QByteArray newName = absolute.toUtf8();
    std::lock_guard<std::mutex> lock(_mutex);
    file->name = newName;
    const QString newKey = tableKey(absolute);
    // A change only in letter case, e.g. "/a/x.wav" to "/a/X.wav", keeps the same key, so only the
    // name is updated.
    if (newKey == oldKey)
        return;
    auto it = _openFiles.find(oldKey);
    if (it != _openFiles.end() && it.value() == file)
        _openFiles.erase(it);
    _openFiles.insert(newKey, file);
}

ErrorCode AudioFactory::reopenAudioFile(AudioFile* file, const QString& name, bool keepDisplayData)
{
    if (!file)
        return Err::NothingToWorkOn;
    // The old name is kept so the file can be reopened under it if the new name fails.
    const QString oldName = QString::fromUtf8(file->name);
    const int32_t oldLength = file->Length();
    DisplayFile* display = cachedDisplayFile(file);

    file->close();
    file->created = false;

    if (display) {
        DisplayFileWriter* writer = display->writer();
        // Length after close minus length before; only growth is filled in.
        const int32_t grown = file->Length() - oldLength;
        if (keepDisplayData && writer && grown > 0) {
            // Silence for the frames the display data do not cover yet.
            const int32_t block = std::min(grown, 64000);
            ChannelBuffer silence(block);
            silence.setChannels(file->Channels());
            for (int32_t done = 0; done < grown; done += block)
                writer->addData(std::min(block, grown - done), silence, 0);
        }
        // The display data are dropped in every case, extended or not.
        removeDisplayFile(file);
    }

    const QString absolute = absoluteName(name);
    setName(file, absolute);
    ErrorCode rc = file->_openExisting(true);
    if (rc == 0)
        return 0;

    setName(file, oldName);
    rc = file->_openExisting(true);
    if (rc != 0) {
        LOG_FAILURE("AudioFactory::reopenAudioFile", "af->_openExisting( true )", rc);
        return rc;
    }
    return Err::CannotOpen;
}

ErrorCode AudioFactory::renameAudioFile(AudioFile* file, const QString& newName)
{
    if (!file)
        return Err::NothingToWorkOn;
    const QString oldName = QString::fromUtf8(file->name);
    QString oldDisplayName;
    // Display data are dropped before the rename; their file name is kept so the data file can be
    // moved along.
    if (DisplayFile* display = takeDisplayFile(file)) {
        oldDisplayName = display->displayDataFileName();
        delete display;
    }

    file->close();
    file->created = false;

    const QString absolute = absoluteName(newName);
    ErrorCode result = 0;
    // On failure the file keeps its old name and is reopened under it below, while result carries
    // the error.
    if (!QFile::rename(oldName, absolute)) {
        result = Err::CannotCreate;
    } else {
        setName(file, absolute);
        QString from = oldDisplayName;
        if (from.isEmpty()) {
            // Without a stored name, the data file is looked for next to the audio file and then
            // in the project directory.
            from = oldName + ".rdd";
            if (!QFileInfo::exists(from))
                from = DisplayFile::s_rddFileInProjectDir(from);
        }
        if (QFileInfo::exists(from)) {
            QString to = absolute + ".rdd";
            if (displayMode == 2 || displayMode == 3)
                to = DisplayFile::s_rddFileInProjectDir(to);
            QFile::rename(from, to); // display data are rebuilt when this fails
        }
    }

    // Reopens under whichever name setName left, old or new.
    ErrorCode rc = file->_openExisting(true);
    if (rc == 0)
        return result;
    setName(file, oldName);
    rc = file->_openExisting(true);
    if (rc != 0) {
        LOG_FAILURE("AudioFactory::renameAudioFile", "af->_openExisting( true )", rc);
        return rc;
    }
    return Err::CannotOpen;
}

QDateTime AudioFactory::audioFileModificationTime(AudioFile* file)
{
    if (!file)
        return QDateTime();
    char text[256] = {};
    if (file->getHeaderValue("ModificationTime", text, int(sizeof text)) == 0) {
        // Forces termination even when the type fills the whole buffer.
        text[sizeof text - 1] = 0;
        return QDateTime::fromString(QString::fromUtf8(text), Qt::TextDate);
    }
    const QString name = QString::fromUtf8(file->name);
    // A file missing on disk gives a null QDateTime.
    if (!findFileInDirectoryCache(name))
        return QDateTime();
    return QFileInfo(name).lastModified();
}

bool AudioFactory::findFileInDirectoryCache(const QString& path)
{
    // Paths for which isForeignAbsolutePath holds are never asked of the file system.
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

void AudioFileRef::reset(AudioFile* file)
{
    AudioFile* old = _file;
    // The new file is held before the old one is given back.
    _file = file;
    if (!old)
        return;
    // Copied before the release, since the release may delete the file object.
    const QString name = QString::fromUtf8(old->name);
    FileContext::instance().audioFactory->releaseAudioFile(old);
    if (removeOnRelease)
        QFile::remove(name);
}
