/*
 * Keeps a process-wide, mutex-guarded table of file and folder mappings and applies it to stored
 * names. It also chains the lookups used when a name does not point to an existing file.
 * mapFilePath takes a snapshot of the table under the lock, cleans the name lexically, then finds
 * an exact key or the longest mapped folder, using hash lookups or a linear scan depending on
 * table size. resolveFilePath tries the disk, the factory's directory cache and then the
 * replaceable resolver hook, which starts out as findInContentFolder.
 */
#include "File/PathMapping.h"

#include <QHash>
#include <QStringList>
#include <atomic>
#include <mutex>

#include "File/AudioFactory.h"
#include "File/FileContext.h"

namespace {
struct MappingTable {
    std::mutex mutex;
    QHash<QString, QString> entries; // lower-cased key -> replacement
};

MappingTable& table()
{
    static MappingTable* t = new MappingTable; // lives until the process ends
    return *t;
}

// Atomic so the hook can be swapped while other threads resolve names; null means no resolver.
std::atomic<FileResolver> resolverHook{&findInContentFolder};

// Lower-cases character by character, so that positions in the result are
// positions in the original.
QString lowerKey(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        c = c.toLower();
    return out;
}

bool isSeparator(QChar c) { return c == '/' || c == '\\'; }

// Resolves "." and ".." steps between "/" separators without touching the
// file system. A ".." that would climb above the start (or a root or drive)
// is kept. A name without such steps comes back unchanged.
QString lexicallyClean(const QString& name)
{
    // Splits only on "/", so backslash steps pass through untouched and are left for climbsOut.
    const QStringList parts = name.split('/');
    bool hasDots = false;
    for (const QString& p : parts)
        if (p == "." || p == "..")
            hasDots = true;
    if (!hasDots)
        return name;

    QStringList out;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& p = parts[i];
        const bool last = i == parts.size() - 1;
        if (p == ".") {
            // A trailing "." keeps the name a folder: "a/." becomes "a/".
            if (last)
                out.append(QString()); // keep the final "/"
            continue;
        }
        if (p == "..") {
            // Nothing is popped at the start, after an empty part (a leading "/" or "//"), after a
            // kept "..", or when the only part so far is a drive such as "C:". So "../x" and
            // "C:/.." stay as they are, while "a/b/../c" becomes "a/c".
            const bool canPop = !out.isEmpty() && !out.back().isEmpty() && out.back() != ".." &&
                                !(out.size() == 1 && out.back().endsWith(':'));
            if (canPop) {
                out.removeLast();
                // "a/b/.." becomes "a/", so the result still names a folder.
                if (last)
                    out.append(QString());
                continue;
            }
        }
        out.append(p);
    }
    return out.join('/');
}

bool climbsOut(const QString& rest)
{
    int start = 0;
    for (int i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || isSeparator(rest.at(i))) {
            // Each component between "/" or "\" separators is checked, including the last.
            if (rest.mid(start, i - start) == "..")
                return true;
            start = i + 1;
        }
    }
    return false;
}
} // namespace

void addPathMapping(const QString& from, const QString& to)
{
    MappingTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries.insert(lowerKey(from), to); // detaches when a search holds the table
}

void clearPathMappings()
{
    MappingTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries.clear();
}

QString mapFilePath(const QString& name)
{
    QHash<QString, QString> entries;
    {
        MappingTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        entries = t.entries; // shared, not copied
    }
    // With no mappings the name comes back without lexical cleaning.
    if (entries.isEmpty())
        return name;

    const QString path = lexicallyClean(name);
    const QString key = lowerKey(path);
    int folderLength = -1;
    QString replacement;

    // Above seven entries, the key and each enclosing folder are looked up by hash; otherwise
    // every key is scanned.
    if (entries.size() > 7) {
        auto exact = entries.constFind(key);
        if (exact != entries.constEnd())
            return exact.value();
        // Starts at the key's folder part and walks outward. "d:/music/x/y.wav" tries
        // "d:/music/x/", then "d:/music/", then "d:/", and stops at the first hit, which is the
        // longest.
        QString folder = key.endsWith('/') ? key : key.left(key.lastIndexOf('/') + 1);
        while (!folder.isEmpty()) {
            auto found = entries.constFind(folder);
            if (found != entries.constEnd()) {
                folderLength = int(folder.size());
                replacement = found.value();
                break;
            }
            if (folder.size() < 2)
                break;
            folder = folder.left(folder.lastIndexOf('/', int(folder.size()) - 2) + 1);
        }
    } else {
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            const QString& k = it.key();
            // Keeps the longest folder key the name starts with; an exact file key returns at
            // once.
            if (k.endsWith('/')) {
                if (key.startsWith(k) && int(k.size()) > folderLength) {
                    folderLength = int(k.size());
                    replacement = it.value();
                }
            } else if (k == key) {
                return it.value();
            }
        }
    }

    if (folderLength < 0)
        return name;
    // lowerKey keeps positions, so folderLength cuts the original-case path at the same place.
    const QString rest = path.mid(folderLength);
    // A ".." left in the rest, such as "..\x" which lexicallyClean does not touch, would leave the
    // mapped folder, so the name comes back unmapped.
    if (climbsOut(rest))
        return name;
    return replacement + rest;
}

QString resolveFilePath(const QString& name)
{
    // Names shorter than three characters skip the disk check but still try the cache and the
    // hook.
    if (name.size() >= 3 && FileContext::instance().audioFactory->fileExists(name))
        return name;
    if (AudioFactory::findFileInDirectoryCache(name))
        return name;
    if (FileResolver hook = resolverHook.load(std::memory_order_acquire)) {
        QString found = hook(name);
        // An empty answer from the hook falls through to the name itself.
        if (!found.isEmpty())
            return found;
    }
    return name;
}

QString lookupFilePath(const QString& name) { return resolveFilePath(name); }

QString findInContentFolder(const QString& name)
{
    FileContext& context = FileContext::instance();
    if (context.contentFolder.isEmpty())
        return QString();
    // Finds the text after the last "/" or "\"; a name ending in a separator leaves it empty and
    // gives no candidate.
    int cut = int(name.size());
    while (cut > 0 && !isSeparator(name.at(cut - 1)))
        --cut;
    const QString fileName = name.mid(cut);
    if (fileName.isEmpty() || fileName == "." || fileName == "..")
        return QString();
    // The content folder is joined as it is, with no separator added.
    const QString candidate = context.contentFolder + fileName;
    if ((candidate.size() >= 3 && context.audioFactory->fileExists(candidate)) ||
        AudioFactory::findFileInDirectoryCache(candidate))
        return candidate;
    return QString();
}

// exchange hands back the previous hook in the same atomic step.
FileResolver setFileResolverHook(FileResolver hook) { return resolverHook.exchange(hook); }

FileResolver fileResolverHook() { return resolverHook.load(std::memory_order_acquire); }

bool isForeignAbsolutePath(const QString& path)
{
    // A leading backslash covers both "\\server\..." and "\...". Otherwise a drive letter and
    // colon must be alone or followed by a separator: "C:" and "C:/x" count, "C:x" does not.
    if (path.startsWith('\\'))
        return true;
    return path.size() >= 2 && path.at(1) == ':' && path.at(0).isLetter() &&
           (path.size() == 2 || isSeparator(path.at(2)));
}
