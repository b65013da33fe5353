/*
 * Hooks the sampler into the audio-file registry and finds samples whose stored paths do not exist
 * as written. samplerOpenAudioFile turns a name into an absolute forward-slash path, reuses an
 * open file, sends the library's own kinds to the registered-type open, and wraps any other
 * existing file. resolveContainerSamplePath first asks resolveSampleInContent: the previous
 * resolver, then folder-tree searches under the content folder, then climbs from a "samples"
 * element. Only after that does it look for a Zel or Kontakt container at an ancestor of the path.
 * Calls between beginSampleFileLoad and endSampleFileLoad share a recursive lock, the path
 * mappings and the miss caches, and both ends empty the mappings and caches.
 */
#include "SamplerFiles.h"

#include "AudioFile.h"
#include "File/FileContext.h"
#include "LoaderThread.h"
#include "OldQ2File.h"
#include "PathMapping.h"
#include "ProgramFileType.h"
#include "SampleFileTypes.h"
#include "SamplerLibrary.h"
#include "ZelFile.h"

#include <QFileInfo>
#include <QSet>
#include <mutex>

namespace {

// Handed to the library by address in installSamplerFileHooks; this file only reads it.
FileResolver previousResolver = nullptr;

// Recursive, so a thread already inside a load can begin a nested one; each lock must be matched
// by an unlock on the same thread.
std::recursive_mutex& loadLock()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Misses remembered for one program load.
struct ResolverCaches {
    // Every read and write of either set goes through has, add or clear under this lock.
    std::mutex lock;
    QSet<QString> folderMisses;  // folder "?" directory, lower-cased
    QSet<QString> nonContainers; // lower-cased sample folders
    // The set is passed by reference so one lock covers whichever of the two sets is asked.
    bool has(QSet<QString>& set, const QString& key)
    {
        std::lock_guard<std::mutex> guard(lock);
        return set.contains(key);
    }
    void add(QSet<QString>& set, const QString& key)
    {
        std::lock_guard<std::mutex> guard(lock);
        set.insert(key);
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        folderMisses.clear();
        nonContainers.clear();
    }
};

ResolverCaches& caches()
{
    static ResolverCaches c;
    return c;
}

// Both ask the registry's directory cache, not the file system.
bool fileThere(const QString& path) { return AudioFactory::findFileInDirectoryCache(path); }
bool folderThere(const QString& path) { return AudioFactory::findFolderInDirectoryCache(path); }

QString folderOf(const QString& path)
{
    // "/a/b.wav" gives "/a"; a path with no slash gives empty, and so does "/x".
    const int slash = int(path.lastIndexOf('/'));
    return slash < 0 ? QString() : path.left(slash);
}
QString withSlash(const QString& folder) { return folder.endsWith('/') ? folder : folder + "/"; }
// One folder up: cut after the "/" before the last character; empty at the top.
QString folderUp(const QString& folder)
{
    // The search starts before the last character so a trailing slash is skipped. "/a/b/" gives
    // "/a/", "/a/" gives "/", and "/" gives empty.
    const int slash = folder.size() < 2 ? -1 : int(folder.lastIndexOf('/', folder.size() - 2));
    return slash < 0 ? QString() : folder.left(slash + 1);
}
QString suffixOf(const QString& path)
{
    // Only the last path element is searched, so a dot in a folder name is ignored: "a.d/x" gives
    // empty and "x.tar.wav" gives "wav".
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    const int dot = int(name.lastIndexOf('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

AudioFactory* registry() { return FileContext::instance().audioFactory.get(); }
bool registryKnows(const QString& path)
{
    AudioFactory* factory = registry();
    return factory && path.size() >= 3 && factory->findAudioFile(path) != nullptr;
}

void installLookup() { AudioFactory::setArchiveMemberLookup(&openArchiveMember); }

} // namespace

void installSamplerFileHooks()
{
    SamplerLibraryHooks& hooks = samplerLibraryHooks();
    installSampleFileTypes();
    hooks.openAudioFile = &samplerOpenAudioFile;
    hooks.fileResolver = &resolveContainerSamplePath;
    hooks.previousFileResolver = &previousResolver;
    hooks.installSampleLookup = &installLookup;
}

AudioFile* openArchiveMember(const QString& archivePath, const QString& memberName)
{
    ref_ptr<ZelFile> archive = ZelFile::open(archivePath);
    return archive ? archive->openSample(memberName) : nullptr;
}

AudioFile* samplerOpenAudioFile(SamplerAudioFactory& factory, const QString& name, bool openArgument, bool openNow)
{
    // Backslashes become slashes so a name spelled either way maps to one registered path.
    QString p = QString(name).replace('\\', '/');
    // A program's "@prg@/" or "@prgpath@/" reference that no mapping took
    // (one that steps out of its archive) names no file on disk.
    const int prefixEnd = int(p.indexOf('@', 1));
    // "@prg@/x.wav": the second "@" is at 4 and the first "/" at 5, so it is marked. "@a/b@" is
    // not, because its "/" comes first. This is worked out before the path is made absolute, which
    // would bury the "@".
    const bool unmappedReference = p.startsWith('@') && prefixEnd > 0 && prefixEnd + 1 == p.indexOf('/');
    // A drive path such as "C:/x" counts as absolute alongside a leading "/". Anything else is
    // made absolute against the current directory.
    const bool drive = p.size() >= 2 && p[1] == ':';
    if (!p.startsWith('/') && !drive)
        p = QFileInfo(p).absoluteFilePath();
    // When containerLookup() reports true, the reuse of an already-open file is skipped.
    if (!factory.containerLookup()) {
        if (AudioFile* open = factory.useOpenFile(p))
            return open;
    }
    const QString suffix = suffixOf(p).toLower();
    // These kinds go to the registered-type open even when nothing exists on disk and even for
    // unmapped references, because the check comes later.
    if (suffix == "mem" || suffix == "alg" || suffix == "multi")
        return factory.openRegisteredType(p, openArgument, openNow);
    if (unmappedReference || !fileThere(p))
        return nullptr;
    // Any other existing path, whatever its suffix, becomes an OldQ2File. With openNow false it is
    // registered unopened.
    auto* file = new OldQ2File(p.toUtf8());
    // A failed open deletes the file before it is registered.
    if (openNow && file->_openExisting(openArgument) != Err::Ok) {
        delete file;
        return nullptr;
    }
    return factory.registerNewFile(file);
}

void beginSampleFileLoad()
{
    // The lock is taken before clearing so no other thread's load has its mappings emptied under
    // it. A nested begin on the same thread still empties them mid-load.
    loadLock().lock();
    clearPathMappings();
    caches().clear();
}

void endSampleFileLoad()
{
    // Clearing before the unlock lets the next load, on any thread, start with empty caches.
    caches().clear();
    clearPathMappings();
    loadLock().unlock();
}

QString findSampleInFolderTree(const QString& path, const QString& folder)
{
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    QString dir = withSlash(folderOf(path));
    // The key is lower-cased so case differences share one miss. A miss is recorded only when no
    // candidate folder existed; if a folder existed but lacked the file, the walk repeats on the
    // next call.
    const QString key = (folder + "?" + dir).toLower();
    ResolverCaches& c = caches();
    if (!c.has(c.folderMisses, key)) {
        bool existed = false;
        while (dir.contains('/')) {
            // For path "/x/Drums/Kick.wav" and folder "/c/", dir steps "x/Drums/" then "Drums/",
            // and the empty remainder stops the loop. The candidates are "/c/x/Drums/Kick.wav" and
            // "/c/Drums/Kick.wav".
            dir = dir.mid(dir.indexOf('/') + 1);
            if (dir.isEmpty())
                break;
            // Stored folders may climb out of the content folder.
            if (dir.split('/').contains(QStringLiteral("..")))
                continue;
            if (folderThere(folder + dir)) {
                existed = true;
                if (fileThere(folder + dir + name))
                    return folder + dir + name;
            }
        }
        if (!existed)
            c.add(c.folderMisses, key);
    }
    // The bare name directly in the folder is tried even when the miss cache skipped the walk; the
    // name ".." is refused.
    if (name != QLatin1String("..") && fileThere(folder + name))
        return folder + name;
    return QString();
}

QString findSampleInFolder(const QString& path, const QString& folder)
{
    // A missing folder also skips the suffix retries below.
    if (!folderThere(folder))
        return QString();
    QString found = findSampleInFolderTree(path, folder);
    if (!found.isEmpty())
        return found;
    static const QSet<QString> audio = {"aifc", "aiff", "aif", "alaw", "au",  "avi", "cda", "dig", "dls",  "its",
                                        "ra",   "raw",  "sd",  "sd2",  "snd", "ulaw", "voc", "vox", "wav", "wma"};
    const QString e = suffixOf(path).toLower();
    // The suffix is stripped only when it is a listed audio suffix. "kick.wav" tries "kick.aif"
    // and "kick.aiff". "kick.xyz" keeps its suffix and tries "kick.xyz.wav", ".aif" and ".aiff".
    const QString s = audio.contains(e) ? "." + e : QString();
    const QString base = path.left(path.size() - s.size());
    for (const char* other : {".wav", ".aif", ".aiff"}) {
        if (s == QLatin1String(other))
            continue;
        found = findSampleInFolderTree(base + other, folder);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

QString resolveSampleInContent(const QString& path)
{
    // A resolver installed before this one wins whenever it finds anything.
    if (previousResolver) {
        const QString found = previousResolver(path);
        if (!found.isEmpty())
            return found;
    }
    const QString content = FileContext::instance().contentFolder;
    if (content.isEmpty())
        return QString();
    // The content folder is joined to "Samples/" and to relative paths without a separator, so it
    // is expected to end in "/".
    for (const QString& folder : {content, content + "Samples/"}) {
        const QString found = findSampleInFolder(path, folder);
        if (!found.isEmpty())
            return found;
    }
    QString f = path;
    for (;;) {
        // For "/old/My Samples/Pads/a.wav", the cut after the slash before "Samples" leaves "My
        // Samples/Pads/a.wav". That is tried in the content folder and each folder above it. Then
        // "Pads/a.wav" holds no "samples", so the next round stops.
        const int h = int(f.indexOf(QLatin1String("samples"), 0, Qt::CaseInsensitive));
        if (h < 0)
            break;
        const int slash = int(f.lastIndexOf('/', h));
        if (slash >= 0)
            f = f.mid(slash + 1);
        // Candidates with a ".." element are not tried but are still shortened below.
        if (!f.split('/').contains(QStringLiteral(".."))) {
            for (QString s = content; !s.isEmpty(); s = folderUp(s)) {
                if (fileThere(s + f))
                    return s + f;
                // Stops once the root has been tried.
                if (s.size() < 2)
                    break;
            }
        }
        const int first = int(f.indexOf('/'));
        if (first < 0)
            break;
        f = f.mid(first + 1);
    }
    return QString();
}

QString resolveContainerSamplePath(const QString& path)
{
    QString found = resolveSampleInContent(path);
    if (!found.isEmpty())
        return found;
    LoaderThread* loader = loaderThreadInstance();
    // Container lookup needs the loader's archive cache; without a loader only the content search
    // applies.
    if (!loader)
        return QString();
    ResolverCaches& c = caches();
    const QString d = folderOf(path);
    // A folder already found to lie in no usable container is skipped for the rest of the load.
    if (c.has(c.nonContainers, d.toLower()))
        return QString();
    QString s = withSlash(d);
    QString container;
    // An ancestor is the container when it exists as a file or the content search resolves it. For
    // "/lib/Pack/Sub/a.wav" with "/lib/Pack" a file, s climbs from "/lib/Pack/Sub/" to
    // "/lib/Pack/". The member path then ends in "Sub/a.wav".
    while (!s.isEmpty() && container.isEmpty()) {
        const QString b = s.left(s.size() - 1);
        if (fileThere(b))
            container = b;
        else if (!resolveSampleInContent(b).isEmpty())
            container = b;
        else
            s = folderUp(s);
    }
    // Records the sample's folder, not the container, so later samples in that folder skip the
    // climb.
    auto miss = [&] {
        if (!d.isEmpty())
            c.add(c.nonContainers, d.toLower());
        return QString();
    };
    if (container.isEmpty())
        return miss();
    const QByteArray type = getFileType(container);
    const bool zel = type.startsWith("Zel");
    if (!zel && !type.startsWith("Kontakt"))
        return miss();
    // The cache is keyed by the lower-cased container path, so one parsed archive serves every
    // sample inside it.
    ref_ptr<ZelFile> archive = loader->findArchive(container.toLower());
    if (!archive) {
        archive = new ZelFile(container, container.toLower());
        const bool read = zel ? archive->readFile(container.toUtf8().constData()) : archive->loadKontaktContainer();
        // A failed read is a miss, and the archive is not cached.
        if (!read)
            return miss();
        loader->addArchive(archive.get());
    }
    // The registry's table, not the disk: the member's folder is inside a file.
    const QString member = container + "/" + path.mid(s.size());
    if (registryKnows(member))
        return member;
    // A big archive's member may have to be opened by its lower-cased name first; it counts only
    // if the registry then knows it.
    if (archive->big()) {
        const QString name = member.mid(member.lastIndexOf('/') + 1).toLower();
        if (archive->openSample(name) && registryKnows(member))
            return member;
    }
    if (suffixOf(member).compare("wav", Qt::CaseInsensitive) != 0) {
        // "Pack/Sub/a.aif" becomes "Pack/Sub/a.wav" by cutting the suffix and its dot; a member
        // with no suffix just gets ".wav" appended.
        const QString wav = member.left(member.size() - suffixOf(member).size() - (suffixOf(member).isEmpty() ? 0 : 1)) + ".wav";
        if (registryKnows(wav))
            return wav;
    }
    return QString();
}
