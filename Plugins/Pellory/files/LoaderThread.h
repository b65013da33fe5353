#pragma once
#include <QString>
#include <mutex>
#include <vector>

#include "RefCount.h"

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

private:
    mutable std::mutex _archiveLock;
    std::vector<ref_ptr<ZelFile>> _archives;
};

// The process's loader, or null before the product made one.
LoaderThread* loaderThreadInstance();
// Installs the loader (null: none) and answers the previous one.
LoaderThread* setLoaderThreadInstance(LoaderThread* loader);
