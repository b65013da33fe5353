/*
 * Loads content by path and keeps shared items in a pool. load normalizes the path and hands it to
 * loadFile, or to renderRegion for region text. loadFile reuses a matching item from the _items
 * list, or opens the file through the path handler and has the readers build a REX loop, a sample,
 * an instrument map or a tuning table; other files are kept as raw bytes. Shared items are pushed
 * onto the front of _items, counted in _totalBytes and announced to the listener. releaseDeferred
 * queues items whose release() runs in drainReleaseQueue, and purge then ages items whose refCount
 * fell below 1 until it unloads them.
 */
#include "Q2ContentPool.h"

#include "Q2ContentPoolReaders.h"
#include "q2File.h"
#include "q2Sample.h"
#include "zelLogging.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace Zel::Q2 {
namespace {

constexpr int kPathCapacity = 1024;
constexpr int kMaxRegionSuffix = 999;


// "/" first, or a character from "A" up to 0x7f followed by ":".
bool isAbsolute(const char* path)
{
    unsigned char c = static_cast<unsigned char>(path[0]);
    return c == '/' || (c >= 'A' && c <= 0x7f && path[1] == ':');
}

// The last four characters, lower-cased; empty for shorter paths.
std::string extensionOf(const char* path)
{
    // "LOOP.REX" gives ".rex"; "a.b" gives an empty string.
    size_t n = std::strlen(path);
    if (n < 4)
        return {};
    std::string ext(path + n - 4, 4);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool isRexExtension(const std::string& ext) { return ext == ".rcy" || ext == ".rex" || ext == ".rx2"; }

// The rest of the file from its position (std::malloc'd, NUL after the
// bytes); null when nothing could be read.
void* readWholeFile(Q2File& file, int& count)
{
    count = 0;
    // A length below 1 is asked for once more before giving up.
    int length = file.length();
    if (length < 1)
        length = file.length();
    if (length < 1)
        return nullptr;
    auto* bytes = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!bytes)
        return nullptr;
    // count is what read answered, which can be less than length; the NUL goes after the bytes
    // actually read.
    int got = file.read(bytes, length);
    if (got < 1) {
        std::free(bytes);
        return nullptr;
    }
    bytes[got] = 0;
    count = got;
    return bytes;
}

bool fileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

// ---------------------------------------------------------------- ContentEntry

ContentEntry::ContentEntry(const char* entryName, const char* entryText)
    : name(entryName), text(entryText)
{
}

ContentEntry::~ContentEntry()
{
    // Followers are unlinked before their delete, so each destructor frees one entry and the chain
    // is walked flat.
    ContentEntry* rest = next;
    while (rest) {
        ContentEntry* following = rest->next;
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
}

// --------------------------------------------------------------------- content

content::content()
    : _pathHandler(DefaultQ2PathHandler::create()), _readers(std::make_unique<ContentPoolReaders>())
{
    q2Print(1, "content %p", static_cast<void*>(this));
}

content::~content()
{
    q2Print(1, "~content %p", static_cast<void*>(this));
    // Queued releases run first, while the pool is still whole. Then each item is unloaded from
    // the head with a kUnloaded notice, before kPoolDestroyed.
    drainReleaseQueue();
    while (_items)
        unload(_items, nullptr);
    notify(ContentListener::kPoolDestroyed, nullptr);
    delete _pathHandler;
}

void content::setPathHandler(Q2PathHandler* handler)
{
    // The pool owns the handler and deletes the old one, so setting the current handler again must
    // not delete it. Null puts back a default handler.
    if (handler == _pathHandler)
        return;
    delete _pathHandler;
    _pathHandler = handler ? handler : DefaultQ2PathHandler::create();
}

void content::setReaders(ContentPoolReaders* readers)
{
    // Null puts back default readers.
    _readers.reset(readers ? readers : new ContentPoolReaders);
}

void content::notify(int event, const char* path)
{
    if (listener)
        listener->notify(event, path);
}

// Counting releases lets purge skip its walk when nothing was released since a walk found every
// item in use.
void content::itemReleased(Q2ContentItem*) { ++_releaseCount; }

bool content::isRetimed(const Q2ContentItem* item) const
{
    return std::find(_retimedItems.begin(), _retimedItems.end(), item) != _retimedItems.end();
}

// The short form loads REX files with slices back to back, so they are not retimed.
Q2ContentItem* content::load(const char* path, bool share, bool preview) { return load(path, share, preview, true); }

Q2ContentItem* content::load(const char* path, bool share, bool preview, bool rexSlicesBackToBack)
{
    if (!path || !*path)
        return nullptr;
    size_t length = std::strlen(path);
    // The buffer holds at least 1024 bytes, so the path handler can rewrite the path in place up
    // to capacity.
    int capacity = int(std::max<size_t>(kPathCapacity, length + 1));
    std::unique_ptr<char[]> buffer(new char[size_t(capacity)]);
    std::memcpy(buffer.get(), path, length + 1);
    // Backslashes become "/" before any lookup, so both spellings of a path share one item.
    std::replace(buffer.get(), buffer.get() + length, '\\', '/');

    // A first byte of 0x01 marks region text, not a path.
    if (static_cast<unsigned char>(buffer[0]) == 0x01)
        return renderRegion(buffer.get(), share);
    return loadFile(buffer.get(), capacity, share, preview, rexSlicesBackToBack);
}

Q2ContentItem* content::findShared(const char* path, bool retimedRex)
{
    // A match needs the exact path (case matters), a refCount not yet aged below -3 by purge, and
    // the same retimed state. The retimed and back-to-back forms of one REX file therefore stay
    // separate items.
    for (Q2ContentItem* item = _items; item; item = item->next)
        if (item->refCount >= -3 && item->path && std::strcmp(item->path, path) == 0 && isRetimed(item) == retimedRex)
            return item;
    return nullptr;
}

Q2ContentItem* content::loadFile(char* path, int capacity, bool share, bool preview, bool rexBackToBack)
{
    q2Print(32, "  content::load %s", path);
    if (isAbsolute(path)) {
        // Only absolute paths go through resolvePath; the forced NUL keeps the rewritten path
        // terminated within capacity.
        _pathHandler->resolvePath(path, capacity);
        path[capacity - 1] = 0;
    }

    const std::string ext = extensionOf(path);
    const bool rex = isRexExtension(ext);
    const bool retimed = rex && !rexBackToBack;

    if (Q2ContentItem* item = findShared(path, retimed)) {
        // An item aged to 0 or below by purge is revived at 1; a live one gains a reference.
        item->refCount = item->refCount > 0 ? item->refCount + 1 : 1;
        q2Print(32, "    content already loaded - will be shared");
        // An item first loaded for a preview is announced on its first use that is not a preview.
        if (item->unannounced && !preview) {
            item->unannounced = false;
            notify(ContentListener::kLoaded, item->path);
        }
        return item;
    }

    std::unique_ptr<Q2File> file(_pathHandler->open(path));
    if (!file) {
        q2Print(32, "Could not open file");
        // A failed preview load sends the listener no notice.
        if (!preview)
            notify(ContentListener::kOpenFailed, path);
        return nullptr;
    }

    if (rex) {
        int count = 0;
        void* bytes = readWholeFile(*file, count);
        // The whole file is in memory, so the file is closed before the loop is read.
        file.reset();
        if (!bytes) {
            notify(ContentListener::kReadFailed, path);
            return nullptr;
        }
        std::string error;
        Sample* loop = _readers->readRexLoop(path, bytes, count, rexBackToBack, error);
        // A non-empty error counts as failure even when a loop came back.
        if (!loop || !error.empty()) {
            q2Print(0, "%s", error.empty() ? "REX file could not be read" : error.c_str());
            notify(ContentListener::kReadFailed, path);
            delete loop;
            return nullptr;
        }
        if (share) {
            registerItem(loop, preview);
            // Retimed REX items are recorded so that findShared can tell them from back-to-back
            // ones.
            if (retimed)
                _retimedItems.push_back(loop);
        }
        return loop;
    }

    // Sample files first; what the reader does not know is other content.
    {
        auto* sample = new Sample(path);
        std::string message;
        // Preview reads are limited to kPreviewSeconds; other reads pass a limit of 0.
        const float limit = preview ? kPreviewSeconds : 0.0f;
        bool ok = _readers->readSampleFile(*sample, *file, allow32BitSamples, limit, message);
        if (!message.empty())
            q2Print(32, "%s", message.c_str());
        if (ok) {
            file.reset();
            // A sample with frames left out is answered but not shared, so a later load does not
            // find it.
            if (share && sample->framesLeftOut == 0)
                registerItem(sample, preview);
            return sample;
        }
        delete sample;
        // Failure with a message means a sample file that could not be read. Failure without a
        // message falls through to the other content kinds, using the same open file.
        if (!message.empty()) {
            file.reset();
            notify(ContentListener::kReadFailed, path);
            return nullptr;
        }
    }

    int length = file->length();
    if (length < 1)
        length = file->length();
    if (length > kMaxFileBytes) {
        q2Print(32, "File is too big");
        return nullptr;
    }
    // The sample reader may have moved the position, so reading restarts at the beginning.
    if (file->position() != 0)
        file->seek(0);
    int count = 0;
    void* bytes = readWholeFile(*file, count);
    file.reset();
    if (!bytes) {
        q2Print(32, "Could not read file");
        return nullptr;
    }

    Q2ContentItem* item;
    if (ext == ".fxp" || ext == ".sfz") {
        item = ext == ".fxp" ? _readers->readHalion(path, bytes, count, *this)
                             : _readers->readSfz(path, bytes, count, *this);
        if (!item)
            return nullptr;
    } else if (ext == ".scl") {
        // The Scala text is freed after conversion, and the table is kept with a fixed size of
        // 648.
        void* table = convertScalaTuning(static_cast<const char*>(bytes), count);
        std::free(bytes);
        if (!table)
            return nullptr;
        item = new Q2ContentItem(path, table, 648);
    } else if (ext == ".tun") {
        // readTuningFile sets count to the size of the table it answers.
        void* table = _readers->readTuningFile(bytes, &count);
        if (!table)
            return nullptr;
        item = new Q2ContentItem(path, table, count);
    } else {
        // Any other extension keeps the raw bytes as the item.
        item = new Q2ContentItem(path, bytes, count);
    }
    if (share)
        registerItem(item, preview);
    return item;
}

void content::registerItem(Q2ContentItem* item, bool preview)
{
    item->owner = this;
    // Insertion is at the front, so _items runs from newest to oldest.
    _totalBytes += item->size;
    item->next = _items;
    _items = item;
    if (preview)
        item->unannounced = true;
    else
        notify(ContentListener::kLoaded, item->path);
}

Q2ContentItem* content::renderRegion(const char* regionText, bool share)
{
    std::unique_ptr<Sample> region(_readers->buildRegion(regionText));
    if (!region || region->frames <= 0)
        return nullptr;

    const char* session = _pathHandler->getNamedPath("%Session");
    if (!session || !*session) {
        q2Print(0, "Render PT regions: No session path");
        return nullptr;
    }

    // Session folder, the region's name (no separators, no leading dots:
    // the file stays inside the folder) and ".wav"; the name is shortened
    // so that a numbered suffix still fits the path buffer.
    std::string folder = session;
    // A "/" is added only when the folder lacks one.
    if (folder.back() != '/')
        folder += '/';
    std::string name = _readers->regionFileName(regionText);
    const std::string extension = ".wav";
    // room is 1024 - 1 - 4 (".999") - 4 (".wav") = 1015 characters for folder plus name. The name
    // is cut to what the folder leaves, so even stem.999.wav fits in 1023 characters.
    const size_t room = kPathCapacity - 1 - std::strlen(".999") - extension.size();
    if (folder.size() >= room || name.empty()) {
        q2Print(0, "Render PT regions: Could not create %s", (folder + name + extension).c_str());
        return nullptr;
    }
    name.resize(std::min(name.size(), room - folder.size()));
    const std::string stem = folder + name;

    std::string target = stem + extension;
    // Names already taken are skipped: stem.wav, then stem.1.wav, stem.2.wav and so on; past
    // stem.999.wav the render gives up.
    for (int n = 1; fileExists(target); ++n) {
        if (n > kMaxRegionSuffix) {
            q2Print(0, "Render PT regions: Could not create %s", (stem + extension).c_str());
            return nullptr;
        }
        target = stem + "." + std::to_string(n) + extension;
    }

    if (!_readers->writeWav(*region, target.c_str(), !allow32BitSamples)) {
        q2Print(0, "Render PT regions: Could not create %s", target.c_str());
        return nullptr;
    }

    char buffer[kPathCapacity];
    // The region's own path is used when it has one, otherwise the written file's path. The
    // handler then resolves it within the buffer.
    std::snprintf(buffer, sizeof buffer, "%s", region->path ? region->path : target.c_str());
    _pathHandler->resolvePath(buffer, kPathCapacity);
    buffer[kPathCapacity - 1] = 0;
    region->setPath(buffer);

    Sample* item = region.release();
    // A shared render is registered like registerItem but always announced, since it is never a
    // preview.
    if (share) {
        item->owner = this;
        _totalBytes += item->size;
        item->next = _items;
        _items = item;
        notify(ContentListener::kLoaded, item->path);
    }
    return item;
}

bool content::releaseDeferred(Q2ContentItem* item) noexcept
{
    // A null item counts as done. False means the queue did not take the item, so it was not
    // released.
    return !item || _releases.push(item);
}

void content::drainReleaseQueue()
{
    Q2ContentItem* item = nullptr;
    while (_releases.pop(item))
        item->release();
}

void content::unload(Q2ContentItem* item, Q2ContentItem* previous)
{
    q2Print(32, "  unload shared content: %s", item->path ? item->path : "");
    // The listener is told while the path is still valid. previous is null when item is the head
    // of _items.
    notify(ContentListener::kUnloaded, item->path);
    (previous ? previous->next : _items) = item->next;
    item->next = nullptr;
    _totalBytes -= item->size;
    _retimedItems.erase(std::remove(_retimedItems.begin(), _retimedItems.end(), item), _retimedItems.end());
    item->owner = nullptr;
    delete item;
}

void content::purge()
{
    drainReleaseQueue();

    // The walk is skipped when no release came since a walk found every item in use.
    if (_releaseCount != _purgedCount) {
        bool allInUse = true;
        Q2ContentItem* previous = nullptr;
        Q2ContentItem* item = _items;
        while (item) {
            Q2ContentItem* following = item->next;
            if (item->refCount >= 1) {
                previous = item;
            } else {
                allInUse = false;
                // Each purge ages an unused item by one. From refCount 0 it goes to -1, -2, -3 and
                // -4; the fifth purge makes it -5 and unloads it. From -4 on, findShared no longer
                // reuses it.
                if (--item->refCount < -4) {
                    unload(item, previous);
                    // Unloading a map releases its samples; the list past
                    // this point is unchanged, so the walk goes on from here.
                } else {
                    previous = item;
                }
            }
            item = following;
        }
        // Only a walk that finds every item in use records the release count; otherwise later
        // purges keep walking and aging.
        if (allInUse)
            _purgedCount = _releaseCount;
    }

    // Every kPurgesPerReport + 1 calls, the total is logged, but only when it changed.
    if (++_purgeCalls > kPurgesPerReport) {
        _purgeCalls = 0;
        if (_totalBytes != _reportedBytes) {
            q2Print(32, "  content = %ld bytes (was: %ld)", long(_totalBytes), long(_reportedBytes));
            _reportedBytes = _totalBytes;
        }
    }
}

} // namespace Zel::Q2
