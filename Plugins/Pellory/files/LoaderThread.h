#pragma once
#include <QString>
#include <mutex>
#include <vector>

#include "RefCount.h"
#include "StreamCache.h"

class ZelFile;

// The sampler's loader: for now the holder of the archive cache, the
// process-wide set of open sample archives that all members of one archive
// share. Any thread may add and find archives; the UI thread releases the
// unused ones.
class LoaderThread {
public:
    LoaderThread();
    // Drops the cache's references (archives nothing else holds close).
    ~LoaderThread();
    LoaderThread(const LoaderThread&) = delete;
    LoaderThread& operator=(const LoaderThread&) = delete;

    // Enters an open archive unless it is there; true.
    bool addArchive(ZelFile* archive);
    // The cached archive whose cache key equals the lower-cased path.
    ref_ptr<ZelFile> findArchive(const QString& lowerCasedPath);
    // Closes every archive none of whose opened files is used by anyone but
    // the archive itself.
    void releaseUnusedArchives();
    int archiveCount() const;

    // The process's stream cache, sized from the stream settings.
    StreamCache& streamCache() { return _streamCache; }
    // Reads n bytes at a file offset; false when nothing arrived. Tells the
    // completion (when given) and got (when given) the bytes that did.
    static bool readAt(int fd, int64_t offset, void* buffer, int64_t n, StreamReadCompletion* completion,
                       int64_t* got = nullptr);

private:
    mutable std::mutex _archiveLock;
    std::vector<ref_ptr<ZelFile>> _archives;
    StreamCache _streamCache;
};

// The process's loader, or null before the product made one.
LoaderThread* loaderThreadInstance();
// Installs the loader (null: none) and answers the previous one.
LoaderThread* setLoaderThreadInstance(LoaderThread* loader);
